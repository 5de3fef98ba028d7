// The slave's end of the serial frame dialog: it answers each request header with one byte,
// checks the request's CRC, executes it once (a request repeated with the sequence it last
// executed gets the last reply again), echo-checks nothing, and answers the sync frame
// (0x28, 0x01, 0x61, a byte after each of the first two) with its last reply. Replies carry
// the request's payload back as data, or acknowledge first when asked; faults on demand.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simserial {

struct FramePeerScript {
    int acks = 0;               // acknowledges before the data reply of each new command
    int loseReply = 0;          // the reply to this request (1 = the first) is executed but lost
    int corruptReply = 0;       // the reply to this request goes out with a wrong CRC
    int zeroLength = 0;         // the reply to this request has length byte 0
    int replySize = -1;         // data bytes of every data reply (-1: the request's payload)
    bool longCrc = false;       // every reply carries two CRC bytes
    bool garble = false;        // every reply, the sync frame's too, has a wrong CRC until a reset
    uint8_t resetAnswer = 0x93; // sent when an RTS pulse (a reset) ends
};

// What a slave's code answers a request it executes: data, an acknowledge, or nothing at all;
// `after` goes out behind the reply (the PC does not echo it).
struct FrameAnswer {
    enum Kind { Data, Ack, Nothing } kind = Data;
    std::vector<uint8_t> data;
    std::vector<uint8_t> after;
};
// The code behind the frames: the request's type, its new-command flag and its payload.
using FrameHandler =
    std::function<FrameAnswer(uint8_t type, bool fresh, const std::vector<uint8_t>& payload)>;

class SioFramePeer {
  public:
    explicit SioFramePeer(const FramePeerScript& script) : script_(script) {}
    // Without a handler a request's payload comes back as its data.
    void setHandler(FrameHandler handler) { handler_ = std::move(handler); }
    // As after a reset: no frame in progress, no reply kept.
    void restart();
    // Reply bytes the PC still sends back.
    bool echoing() const { return echoes_ > 0; }
    // The PC's output lines changed; the end of an RTS pulse restarts the slave.
    std::vector<uint8_t> lines(bool dtr, bool rts);
    // Bytes from the PC; returns the answer bytes.
    std::vector<uint8_t> data(const uint8_t* bytes, size_t length);
    // Events for the log ("exec <type> <seq> <n>", "sync", "lost", "corrupt") taken once.
    std::vector<std::string> takeEvents();
    int executed() const { return executed_; }

  private:
    enum class State { Idle, Length, Body, Sync1, Sync2 };
    std::vector<uint8_t> byte(uint8_t b);
    std::vector<uint8_t> request();
    std::vector<uint8_t> frame(uint8_t type, uint8_t seq, const std::vector<uint8_t>& data);

    FramePeerScript script_;
    State state_ = State::Idle;
    std::vector<uint8_t> frame_;
    size_t need_ = 0;
    size_t echoes_ = 0; // reply bytes the PC sends back
    int requests_ = 0;
    int executed_ = 0;
    bool rts_ = false;
    int acksLeft_ = 0;
    int lastSeq_ = -1;
    std::vector<uint8_t> lastReply_;
    std::vector<std::string> events_;
    FrameHandler handler_;
};

} // namespace simserial
