// The serial VCI as its cable and boot loader behave: RING follows DTR through the cable's
// loop-back; DTR and RTS raised, RTS dropped and then DTR dropped resets the VCI into its boot
// loader, which waits for a sync byte 0, takes the check program and answers after byte 32 and
// after byte 116. Without modem lines (a pty) the loader waits for the sync byte from the start.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace simserial {

struct LoaderScript {
    bool loopBack = true;
    bool modemLines = true;
    int answerFirst = 1; // -1: no answer
    int answerFinal = 2; // -1: no answer
    int programLength = 116;
    int firstAfter = 32;
};

class OspreyLoader {
  public:
    explicit OspreyLoader(const LoaderScript& script);
    // The PC's output lines changed (bit 0 DTR, bit 1 RTS).
    void lines(bool dtr, bool rts);
    // Bytes from the PC; returns the answer bytes.
    std::vector<uint8_t> data(const uint8_t* bytes, size_t length);
    bool ring() const { return script_.loopBack && dtr_; }
    // Events for the log: "reset", "sync", "program <n>", ... taken once.
    std::vector<std::string> takeEvents();

  private:
    enum class State { Idle, Sync, Loading };
    LoaderScript script_;
    State state_;
    bool dtr_ = false, rts_ = false, armed_ = false;
    int loaded_ = 0;
    std::vector<std::string> events_;
};

} // namespace simserial
