// The Harrier on its RS232 line: a reset with RTS raised around a DTR pulse starts its boot
// loader, which answers the PC's 0x00 with 0xD5; a DTR pulse alone restarts it (0x93). Then the
// frame dialog (request type 1) carries the slave-link stream to the simulated slave-link
// firmware: a request is [acknowledgement: the slave bytes the PC stored of the last reply,
// the PC's bytes], the reply [the PC bytes accepted, up to 249 slave bytes]; what the PC did not
// store goes again. Faults: a limit on the bytes accepted, one reply that claims more than was
// sent, silence after some requests.
#pragma once
#include "sio_frame_peer.h"

#include "slavelinksim/slave_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simserial {

struct HarrierScript {
    slsim::SlaveConfig slave;
    size_t acceptLimit = 249;
    int overAckAt = 0;  // the reply to the n-th request carrying bytes accepts more than sent
    int muteAfter = -1; // after this many data requests nothing answers
};

class HarrierPeer {
  public:
    HarrierPeer(const FramePeerScript& frames, const HarrierScript& script);
    std::vector<uint8_t> lines(bool dtr, bool rts);
    std::vector<uint8_t> data(const uint8_t* bytes, size_t length);
    std::vector<std::string> takeEvents();

  private:
    FrameAnswer frame(uint8_t type, const std::vector<uint8_t>& payload);

    HarrierScript script_;
    SioFramePeer frames_;
    slsim::SlaveLink slave_;
    bool dtr_ = false, rts_ = false, bootWait_ = false;
    int requests_ = 0;
    int dataRequests_ = 0; // requests that carried PC bytes
    size_t commandsSeen_ = 0;
    std::vector<uint8_t> unstored_; // the slave bytes of the last reply
    std::vector<std::string> events_;
};

} // namespace simserial
