// One socketcand connection, as a pure state machine: bytes in (commands may be split over or
// merged into TCP segments), reply text out, bus actions through hooks.
//
// The server greets with "< hi >". Commands, each "< ... >":
//   < open NAME >              join bus NAME                 -> "< ok >"
//   < rawmode >                every bus frame is sent to us -> "< ok >"
//   < bcmmode >                stop sending frames           -> "< ok >"
//   < send ID LEN B0 B1 ... >  one data frame, no reply when sent
//   < echo >                                                 -> "< echo >"
// ID has 1..8 hex digits: eight digits, or a value above 0x7FF, make it 29-bit. LEN is 0..8 and
// exactly LEN data bytes of 1..2 hex digits follow. Raw mode writes each bus frame as
//   "< frame ID SEC.USEC DATA >"  (ID "%03X" or "%08X", DATA hex bytes without spaces)
// A bad or unknown command, or text outside "< >", is answered with "< error TEXT >" and the
// connection stays usable. A command longer than kMaxCommand is dropped with an error.
#pragma once
#include "canbus/CanFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace canbus {

class CSocketcandSession {
  public:
    struct Hooks {
        std::function<bool(std::string_view bus)> open; // false: no such bus
        std::function<bool(const CanFrame&)> transmit;  // false: the bus cannot take it now
    };
    enum class Mode : uint8_t { NoBus, Bcm, Raw };

    static constexpr size_t kMaxCommand = 256;
    static constexpr const char* kGreeting = "< hi >";

    explicit CSocketcandSession(Hooks hooks) : hooks_(std::move(hooks)) {}

    void feed(const uint8_t* data, size_t n, std::string& out);
    // Text for a frame from the bus, wallUs being its wall-clock time; nothing outside raw mode.
    void deliver(const CanFrame& f, uint64_t wallUs, std::string& out) const;
    Mode mode() const { return mode_; }
    size_t partial() const { return command_.size(); }

    static void formatFrame(const CanFrame& f, uint64_t wallUs, std::string& out);

  private:
    void handleCommand(std::string& out);
    static void error(std::string& out, std::string_view text);

    Hooks hooks_;
    Mode mode_ = Mode::NoBus;
    bool inCommand_ = false;
    bool overlong_ = false;
    bool junkReported_ = false;
    std::string command_;
};

} // namespace canbus
