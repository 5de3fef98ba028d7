#include "ConnState.h"

#include "vcicmd/ReplyCodes.h"
#include "vcicmd/ReplyLine.h"

namespace simvci {
namespace {

std::string ok(const std::string& text) {
    return vcicmd::formatReply(vcicmd::RC_OK, text.empty() ? vcicmd::replyText(100) : text);
}

std::string error(int code) {
    return vcicmd::formatReply(code, vcicmd::replyText(code));
}

} // namespace

std::string CConnState::command(unsigned session, const vcicmd::CommandLine& c) {
    if (c.sub == "ATTACH" || c.sub == "REATTACH") {
        if (c.args.size() < 2 || c.args.size() > 3) return error(vcicmd::RC_WRONG_PARAMETER_COUNT);
        if (holder_ && holder_ != session && c.sub == "ATTACH") return error(210);
        holder_ = session;
        client_ = c.args[0];
        application_ = c.args[1];
        return ok("");
    }
    if (c.sub == "GETSTATUS")
        return holder_ ? ok("RESERVED " + client_ + " " + application_) : ok("AVAILABLE");
    if (c.sub == "RESETSTATUS") {
        holder_ = 0;
        return ok("");
    }
    if (c.sub == "STOREINFO") {
        info_ = c.rest;
        return ok("");
    }
    if (c.sub == "READINFO") return ok(info_);
    if (c.sub == "KEEPALIVE") return holder_ == session ? ok("") : error(211);
    if (c.sub == "CLOSE" || c.sub == "CLOSETHREAD") {
        if (holder_ == session) holder_ = 0;
        return ok("");
    }
    return {};
}

void CConnState::sessionEnded(unsigned session) {
    if (holder_ == session) holder_ = 0;
}

} // namespace simvci
