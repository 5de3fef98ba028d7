/*
 * Tracks in holder_ which session has reserved the VCI; 0 means free, so session numbers have to
 * be nonzero. The client and application names are only reported while holder_ is set, which is
 * why releasing leaves them in place.
 */
#include "ConnState.h"

#include "CommandReply.h"

namespace simvci {

std::string CConnState::command(unsigned session, const vcicmd::CommandLine& c) {
    if (c.sub == "ATTACH" || c.sub == "REATTACH") {
        if (c.args.size() < 2 || c.args.size() > 3)
            return errorReply(vcicmd::RC_WRONG_PARAMETER_COUNT);
        // The holder may ATTACH again to change its names, and REATTACH takes the reservation over
        // from another session.
        if (holder_ && holder_ != session && c.sub == "ATTACH") return errorReply(210);
        holder_ = session;
        client_ = c.args[0];
        application_ = c.args[1];
        return okReply("");
    }
    if (c.sub == "GETSTATUS")
        return holder_ ? okReply("RESERVED " + client_ + " " + application_) : okReply("AVAILABLE");
    if (c.sub == "RESETSTATUS") {
        holder_ = 0;
        return okReply("");
    }
    if (c.sub == "STOREINFO") {
        info_ = c.rest;
        return okReply("");
    }
    if (c.sub == "READINFO") return okReply(info_);
    if (c.sub == "KEEPALIVE") return holder_ == session ? okReply("") : errorReply(211);
    if (c.sub == "CLOSE" || c.sub == "CLOSETHREAD") {
        if (holder_ == session) holder_ = 0;
        return okReply("");
    }
    return {};
}

// After a REATTACH by another session, the former holder's end changes nothing.
void CConnState::sessionEnded(unsigned session) {
    if (holder_ == session) holder_ = 0;
}

} // namespace simvci
