// The binary protocol between canbusd and its participants, over a Unix stream socket
// ($VCI_SIM_DIR/canbusd.sock). Shared by the daemon and the client library.
//
// Every record is a 4-byte header and a payload; all numbers are little-endian.
//   header   u8 type, u8 reserved (0), u16 payload length
//   frame    u32 id, u8 flags (kCanFlag*), u8 len, u8 data[8], u64 timestamp_us   (22 bytes)
//
//   type  name       direction         payload
//   1     Hello      client -> daemon  u16 version, u8 name length (1..32), bus name,
//                                      optionally u8 options (kHelloEarly*)
//   2     HelloAck   daemon -> client  u16 version, u8 status (CanResult), u32 bitrate,
//                                      u8 bus flags (bit 0: paced), u16 tx window, u16 rx queue
//   3     Transmit   client -> daemon  u32 tag, frame (timestamp: CLOCK_MONOTONIC µs at which the
//                                      client handed the frame over, 0 when unknown)
//   4     TxDone     daemon -> client  u32 tag, u8 status (CanResult), frame (timestamp: on the
//                                      bus)
//   5     Receive    daemon -> client  frame
//   6     RxOverrun  daemon -> client  u64 frames dropped for this client so far
//   7     Error      daemon -> client  u8 status (CanResult), text (0..200 bytes); then it closes
//
// A session is Hello -> HelloAck (status Ok), then any number of Transmit records; the daemon
// answers each Transmit with exactly one TxDone, matched by tag: frames that went on the bus in
// the order sent, refusals at once. Frames a client may have waiting or on the bus are bounded
// by the tx window of the HelloAck; a Transmit beyond it gets TxDone with QueueFull. Received
// frames beyond the rx queue bound are dropped and counted; the count follows in a RxOverrun record
// once the queue has room again. A record the daemon cannot parse ends the connection with an Error
// record. A Transmit competes for the bus from its hand-over time, not from when the daemon got
// round to reading it (a hand-over time in the future counts as the read; one more than
// kMaxHandOverAgeUs before the read counts as that long before it, so frames handed over in turn
// keep their turn however late the daemon reads them), so the daemon's own wake-ups cost the
// simulated bus nothing.
//
// A client that joins with kHelloEarlyDelivery gets each frame (TxDone for its own, Receive for
// the others') as soon as the frame starts on a paced bus, stamped with its end; it must hold
// it until its CLOCK_MONOTONIC reaches that stamp (CCanBusClient does). Its confirmations then
// come on time without waiting for the daemon's wake-up at the frame's end.
#pragma once
#include "canbus/CanFrame.h"
#include "canbus/CanResult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace canbus::wire {

constexpr uint16_t kVersion = 1;
constexpr const char* kSimDirEnv = "VCI_SIM_DIR";
constexpr const char* kSocketFileName = "canbusd.sock";

constexpr size_t kHeaderSize = 4;
constexpr size_t kFrameSize = 22;
constexpr size_t kBusNameMax = 32;
constexpr size_t kErrorTextMax = 200;
constexpr size_t kMaxPayload = 3 + kErrorTextMax; // the largest record, an Error

constexpr uint8_t kBusFlagPaced = 0x01;
// Hello options.
constexpr uint8_t kHelloEarlyDelivery = 0x01;
// How far back a Transmit's hand-over time may lie behind the daemon's reading of it.
constexpr uint64_t kMaxHandOverAgeUs = 2000;

enum class MsgType : uint8_t {
    Hello = 1,
    HelloAck = 2,
    Transmit = 3,
    TxDone = 4,
    Receive = 5,
    RxOverrun = 6,
    Error = 7,
};

constexpr size_t kHelloAckSize = 2 + 1 + 4 + 1 + 2 + 2;
constexpr size_t kTransmitSize = 4 + kFrameSize;
constexpr size_t kTxDoneSize = 4 + 1 + kFrameSize;
constexpr size_t kReceiveSize = kFrameSize;
constexpr size_t kRxOverrunSize = 8;
static_assert(kHelloAckSize == 12 && kTransmitSize == 26 && kTxDoneSize == 27);

struct Hello {
    uint16_t version = kVersion;
    std::string bus;
    uint8_t options = 0; // kHelloEarly*; sent only when not 0
};
struct HelloAck {
    uint16_t version = kVersion;
    CanResult status = CanResult::Ok;
    uint32_t bitrate = 0;
    uint8_t busFlags = 0;
    uint16_t txWindow = 0;
    uint16_t rxQueue = 0;
};
struct Transmit {
    uint32_t tag = 0;
    CanFrame frame;
};
struct TxDone {
    uint32_t tag = 0;
    CanResult status = CanResult::Ok;
    CanFrame frame;
};
struct Receive {
    CanFrame frame;
};
struct RxOverrun {
    uint64_t totalDropped = 0;
};
struct Error {
    CanResult status = CanResult::ProtocolError;
    std::string text;
};

// Each appends one whole record (header and payload) to out.
void encode(const Hello& m, std::string& out);
void encode(const HelloAck& m, std::string& out);
void encode(const Transmit& m, std::string& out);
void encode(const TxDone& m, std::string& out);
void encode(const Receive& m, std::string& out);
void encode(const RxOverrun& m, std::string& out);
void encode(const Error& m, std::string& out);

// One record as cut from the stream; payload points into the reader's buffer and stays valid
// until the next feed().
struct Record {
    MsgType type{};
    const uint8_t* payload = nullptr;
    size_t length = 0;
};

// Each checks the payload length and the field ranges; false leaves m unspecified.
bool decode(const Record& r, Hello& m);
bool decode(const Record& r, HelloAck& m);
bool decode(const Record& r, Transmit& m);
bool decode(const Record& r, TxDone& m);
bool decode(const Record& r, Receive& m);
bool decode(const Record& r, RxOverrun& m);
bool decode(const Record& r, Error& m);

// Cuts records out of a byte stream that arrives in arbitrary pieces.
class CRecordReader {
  public:
    enum class Status : uint8_t { NeedMore, Ready, Malformed };

    void feed(const uint8_t* data, size_t n);
    // Ready: r holds the next record. Malformed: a header with an unknown type, a non-zero
    // reserved byte or a length over kMaxPayload; the stream cannot be resynchronised.
    Status next(Record& r);
    size_t buffered() const { return buf_.size() - pos_; }

  private:
    std::string buf_;
    size_t pos_ = 0;
};

// A bus name the daemon accepts: 1..32 characters of letters, digits, '_', '-', '.'.
bool validBusName(std::string_view name);

} // namespace canbus::wire
