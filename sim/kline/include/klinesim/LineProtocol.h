// The records between the line program (klined) and its clients over a Unix stream socket
// ($VCI_SIM_DIR/klined.sock). Little-endian; every record is a 4-byte header and a payload:
//   header  u8 type, u8 reserved (0), u16 payload length
//
//   type  name      direction         payload
//   1     Hello     client -> line    u16 version, u8 role (1 base driver, 2 ECU), u8 n, name
//   2     HelloAck  line -> client    u16 version, u8 status (HelloStatus)
//   3     Call      driver -> line    u32 tag (0: no reply wanted), u8 op, u32 args[], bytes
//   4     Reply     line -> driver    u32 tag, i32 result, u32 value
//   5     Callback  line -> driver    u8 kind (CallbackKind), u8 value, u64 tag
//   6     Format    ECU -> line       u32 baud, u8 data bits, u8 parity, u8 stop bits
//   7     Transmit  ECU -> line       u64 at (us of the line clock), u32 gap us, bytes (1..300)
//   8     Event     line -> ECU       u8 kind (EventKind), u8 value, u64 start us, u64 end us
//
// One base driver per line; any number of ECUs. The line clock counts microseconds from the
// start of the line program. A record that does not parse ends the connection.
#pragma once
#include "klinesim/LineModel.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace klinesim::wire {

constexpr uint16_t kVersion = 1;
constexpr const char* kSimDirEnv = "VCI_SIM_DIR";
constexpr const char* kSocketFileName = "klined.sock";
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxPayload = 512;
constexpr size_t kMaxName = 32;
constexpr size_t kMaxTransmit = 300;

enum class Type : uint8_t {
    Hello = 1,
    HelloAck = 2,
    Call = 3,
    Reply = 4,
    Callback = 5,
    Format = 6,
    Transmit = 7,
    Event = 8
};
enum class Role : uint8_t { Driver = 1, Ecu = 2 };
enum class HelloStatus : uint8_t { Ok = 0, UnknownLine = 1, DriverTaken = 2, BadHello = 3 };

// The base driver's calls; the u32 arguments in this order.
enum class Op : uint8_t {
    Open = 1,           // -
    Close = 2,          // -
    Send = 3,           // - (bytes)
    StopSending = 4,    // -
    SendBreak = 5,      // lowMs, highMs
    FiveBaud = 6,       // address, timeoutMs
    FastInit = 7,       // -
    SetBaudrate = 8,    // baud; reply value: the rate in effect
    SetFormat = 9,      // bits, parity, stop
    SetInterbyte = 10,  // t100us
    SetInitParams = 11, // seven values in ms
    Timed = 12,         // slot, delay us, tag low, tag high
};
enum class CallbackKind : uint8_t {
    Rx = 1,
    Error = 2,
    FiveBaudDone = 3,
    FastInitSend = 4,
    BreakDone = 5,
    Timed = 6
};

struct Record {
    Type type = Type::Hello;
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> encode(Type type, const std::vector<uint8_t>& payload);
// Takes one whole record from the front of buf: 1 taken, 0 incomplete, -1 malformed.
int take(std::vector<uint8_t>& buf, Record& out);

// A little-endian writer and a bounds-checked reader of payloads.
struct Writer {
    std::vector<uint8_t> b;
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& u64(uint64_t v);
    Writer& bytes(const uint8_t* p, size_t n);
};
struct Reader {
    const std::vector<uint8_t>& b;
    size_t pos = 0;
    bool ok = true;
    explicit Reader(const std::vector<uint8_t>& buf) : b(buf) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    std::vector<uint8_t> rest();
    size_t left() const { return ok ? b.size() - pos : 0; }
};

// The socket path: explicit, else $VCI_SIM_DIR/klined.sock, else empty.
std::string socketPath(const std::string& explicitPath = "");
// A connected client socket after a successful Hello, or -1 (status in *status when it came).
int connectAndHello(const std::string& path, Role role, const std::string& line,
                    HelloStatus* status = nullptr);
// Writes one record (blocking); false when the peer is gone.
bool sendRecord(int fd, Type type, const std::vector<uint8_t>& payload);

} // namespace klinesim::wire
