// One slcan (Lawicel ASCII) connection, as a pure state machine: bytes in, reply text out, frames
// handed to a transmit hook. The daemon wraps it around a TCP connection; tests and the fuzzer
// feed it directly.
//
// Commands end with CR ('\r'); LF bytes are ignored, so CR LF works too.
//   Sn (n 0..8)       bit rate, while closed            -> CR (the bus keeps its own rate)
//   sXXXX, MXXXXXXXX, mXXXXXXXX  BTR/acceptance, while closed -> CR (no effect)
//   O                 open (again while open: CR too)   -> CR
//   L                 open listen-only (again: CR too)  -> CR   (O after L, or L after O: BEL)
//   C                 close (also while closed)         -> CR
//   V / N             version / serial number           -> "V1013" CR / "N0001" CR
//   F                 status flags, while open          -> "F00" CR
//   Z0                time stamps off                   -> CR   (Z1 is refused: no time stamps)
//   tIIIL<data>       11-bit data frame                 -> "z" CR (or CR without acks)
//   TIIIIIIIIL<data>  29-bit data frame                 -> "Z" CR (or CR without acks)
//   rIIIL / RIIIIIIIIL  remote frames                   -> "z" CR / "Z" CR
//   empty line                                          -> CR
// Anything else, a frame while closed or listen-only, a frame the bus refuses, or a line over
// kMaxLine characters -> BEL ('\a'). The connection always stays usable.
#pragma once
#include "canbus/CanFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace canbus {

class CSlcanSession {
  public:
    // Returns false when the bus cannot take the frame now.
    using TransmitFn = std::function<bool(const CanFrame&)>;

    static constexpr size_t kMaxLine = 64;

    explicit CSlcanSession(TransmitFn transmit, bool txAck = true)
        : transmit_(std::move(transmit)), txAck_(txAck) {}

    // Handles every complete command in data (a partial one is kept for the next call) and
    // appends the replies to out.
    void feed(const uint8_t* data, size_t n, std::string& out);
    // Text for a frame from the bus; nothing while the channel is closed.
    void deliver(const CanFrame& f, std::string& out) const;
    bool isOpen() const { return open_; }
    // Bytes of a command started but not yet ended.
    size_t partial() const { return line_.size(); }

    // "tIIIL<data>\r", "TIIIIIIIIL<data>\r", "rIIIL\r" or "RIIIIIIIIL\r".
    static void formatFrame(const CanFrame& f, std::string& out);

  private:
    void handleLine(std::string& out);
    bool parseFrame(CanFrame& f) const;

    TransmitFn transmit_;
    bool txAck_;
    bool open_ = false;
    bool listenOnly_ = false;
    bool overlong_ = false;
    std::string line_;
};

} // namespace canbus
