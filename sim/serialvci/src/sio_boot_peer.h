// A serial slave with empty flash as its controller's bootstrap loader and the loaded boot code
// behave. A reset is an RTS pulse: with DTR raised around it the controller starts its
// bootstrap loader, else it restarts and sends its reset answer. The bootstrap loader takes a
// 0x00, then 32 bytes (the first stage, or the first 32 bytes of the boot code), answers its
// boot sync ('V'), takes the rest of the 960 bytes and answers the handshake 'X'. The boot code
// then takes segments (u32 address, u16 length, the data), answers each with its check word
// (the CRC-16 of the data; the PC sends the first byte back) and, after the end segment
// (address and length 0), restarts with the reset answer.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simserial {

struct BootPeerScript {
    uint8_t resetAnswer = 0x93;
    uint8_t sync = 'V';
    bool headInCheck = false; // the check word covers the segment's head too (firmware images)
};

// A segment the boot code took.
struct LoadedSegment {
    uint32_t address;
    std::vector<uint8_t> data;
};

class SioBootPeer {
  public:
    explicit SioBootPeer(const BootPeerScript& script) : script_(script) {}
    // The PC's output lines changed; returns the answer bytes.
    std::vector<uint8_t> lines(bool dtr, bool rts);
    std::vector<uint8_t> data(const uint8_t* bytes, size_t length);
    // "reset", "boot", "sync", "handshake", "segment <address> <length>", "restart".
    std::vector<std::string> takeEvents();
    // In the bootstrap loader or the boot code, or with an echo of its still to come.
    bool busy() const { return state_ != State::Running || echo_ > 0; }
    // What a plain reset and the end of a load answer (default: the reset answer); the second
    // is given the segments loaded.
    std::function<std::vector<uint8_t>()> onReset;
    std::function<std::vector<uint8_t>(const std::vector<LoadedSegment>&)> onLoaded;

  private:
    enum class State { Running, WaitZero, FirstStage, BootCode, Segments };
    std::vector<uint8_t> byte(uint8_t b);

    BootPeerScript script_;
    State state_ = State::Running;
    bool dtr_ = false, rts_ = false, bootPulse_ = false, resetPulse_ = false;
    size_t count_ = 0;
    size_t echo_ = 0;
    std::vector<uint8_t> segment_;
    std::vector<LoadedSegment> loaded_;
    std::vector<std::string> events_;
};

} // namespace simserial
