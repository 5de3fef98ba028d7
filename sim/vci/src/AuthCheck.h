// The command server's side of the attach handshake: "SECURITY AUTH SEED <20>" is answered
// with a fresh challenge, "SECURITY AUTH KEY <20>" is kept, and "SECURITY AUTH RESULT" answers
// 100 when the key is the one the keys of the key file give for that challenge and the VCI's
// serial, else 290. Per connection; called under the server's lock.
#pragma once
#include "vcicmd/AuthKeys.h"
#include "vcicmd/CommandLine.h"

#include <map>
#include <string>

namespace simvci {

class CAuthCheck {
  public:
    void setKeys(const vcicmd::AuthKeys& keys, std::string serial) {
        keys_ = keys;
        serial_ = std::move(serial);
    }
    std::string command(unsigned session, const vcicmd::CommandLine& c);
    void sessionEnded(unsigned session) { state_.erase(session); }

  private:
    struct State {
        std::string challenge;
        std::string key;
    };
    vcicmd::AuthKeys keys_;
    std::string serial_;
    std::map<unsigned, State> state_;
};

} // namespace simvci
