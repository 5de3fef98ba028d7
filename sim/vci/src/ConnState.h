// The CONN bookkeeping of a command server: one client at a time may reserve the VCI with
// CONN ATTACH; CONN GETSTATUS names the state and the holder; the reservation ends with the
// holder's CONN CLOSE, its connection's end or CONN RESETSTATUS. Called under the server's lock.
#pragma once
#include "vcicmd/CommandLine.h"

#include <string>

namespace simvci {

class CConnState {
  public:
    // The reply lines of one CONN command of connection `session`; empty for other commands.
    std::string command(unsigned session, const vcicmd::CommandLine& c);
    void sessionEnded(unsigned session);
    bool reserved() const { return holder_ != 0; }

  private:
    unsigned holder_ = 0;
    std::string client_;
    std::string application_;
    std::string info_;
};

} // namespace simvci
