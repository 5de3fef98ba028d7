// The Harrier on its RS232 line: a reset with RTS raised around a DTR pulse starts its boot
// loader, which answers the PC's 0x00 with 0xD5; a DTR pulse alone restarts it (0x93). Then the
// frame dialog carries the slave-link stream to the simulated slave-link firmware
// (sl_frame_code.h). Faults: those of the stream, silence after some requests.
//
// The boot loader also takes the RS232 bootstrap: after the 0x00 (answered 0xD5, its id) 960
// bytes of boot code (the sync 'W' after the first 32, the handshake 'X' after the rest), then
// the op-code loader: its greeting word 0x5532, per segment (u32 address, u16 n, n bytes) the
// CRC-16 of head and data, after the PC's 0xAA 0x33 a word, and for the empty segment the end
// word 0x9887, after which the loaded server code answers 0x93 and runs. A word goes low byte
// first; its high byte once the PC has sent the low one back. With an empty flash no server
// code answers frames until a bootstrap has loaded one.
#pragma once
#include "sio_frame_peer.h"
#include "sl_frame_code.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simserial {

struct HarrierScript {
    SlStreamScript stream;
    int muteAfter = -1; // after this many data requests nothing answers
    bool emptyFlash = false;
};

class HarrierPeer {
  public:
    HarrierPeer(const FramePeerScript& frames, const HarrierScript& script);
    std::vector<uint8_t> lines(bool dtr, bool rts);
    std::vector<uint8_t> data(const uint8_t* bytes, size_t length);
    std::vector<std::string> takeEvents();

  private:
    enum class Boot { Off, WaitZero, Code, Segment, Next };
    FrameAnswer frame(uint8_t type, const std::vector<uint8_t>& payload);
    std::vector<uint8_t> bootByte(uint8_t b);
    std::vector<uint8_t> word(uint16_t w, Boot then);

    HarrierScript script_;
    SioFramePeer frames_;
    SlFrameCode code_;
    bool dtr_ = false, rts_ = false;
    Boot boot_ = Boot::Off;
    bool serverLoaded_ = false;
    size_t bootCount_ = 0;
    int echoHigh_ = -1; // the high byte of a word, sent once the low one came back
    Boot afterWord_ = Boot::Off;
    bool endWord_ = false;
    std::vector<uint8_t> segment_;
    size_t segments_ = 0;
    int requests_ = 0;
    std::vector<std::string> events_;
};

} // namespace simserial
