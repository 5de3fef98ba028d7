// The slave-link stream in frame dialogs, as the serial slaves that run slave-link firmware
// carry it (the Harrier's server code, the Osprey's slave-link code from RAM): a request (type 1)
// is [acknowledgement: the slave bytes the PC stored of the last reply, the PC's bytes], the
// reply [the PC bytes accepted, up to 249 slave bytes]; what the PC did not store goes again.
// Behind it the simulated slave-link firmware (slavelinksim). Faults: a limit on the bytes
// accepted, one reply that claims more than was sent.
#pragma once
#include "sio_frame_peer.h"

#include "slavelinksim/slave_link.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simserial {

struct SlStreamScript {
    slsim::SlaveConfig slave;
    size_t acceptLimit = 249;
    int overAckAt = 0; // the reply to the n-th request carrying bytes accepts more than sent
};

class SlFrameCode {
  public:
    explicit SlFrameCode(const SlStreamScript& script);
    // As after a reset: no reply kept for the PC (the firmware keeps its state).
    void restart() { unstored_.clear(); }
    // A request of any type; only type 1 carries the stream.
    FrameAnswer frame(uint8_t type, const std::vector<uint8_t>& payload);
    // "sl <command> <length>" for every command the firmware took.
    std::vector<std::string> takeEvents();

  private:
    SlStreamScript script_;
    slsim::SlaveLink slave_;
    int dataRequests_ = 0; // requests that carried PC bytes
    size_t commandsSeen_ = 0;
    std::vector<uint8_t> unstored_; // the slave bytes of the last reply
    std::vector<std::string> events_;
};

} // namespace simserial
