// The DoIP generic header and the fixed part of each payload: the client and the simulated entity
// read and write the same bytes. Every multi-byte field is big-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace doipwire {

constexpr size_t kHeaderSize = 8;
constexpr uint16_t kDefaultPort = 13400;
constexpr uint16_t kListenerPort = 13401;
// A declared payload above this is refused: no message that large exists, and the reassembly
// buffer must not grow on a peer's say-so.
constexpr uint32_t kMaxPayloadLength = 1000000;

enum PayloadType : uint16_t {
    kHeaderNack = 0x0000,
    kVehicleIdRequest = 0x0001,
    kVehicleIdRequestEid = 0x0002,
    kVehicleIdRequestVin = 0x0003,
    kAnnouncement = 0x0004,
    kRoutingRequest = 0x0005,
    kRoutingResponse = 0x0006,
    kAliveCheckRequest = 0x0007,
    kAliveCheckResponse = 0x0008,
    kDiagnostic = 0x8001,
    kDiagnosticAck = 0x8002,
    kDiagnosticNack = 0x8003,
};

// Generic header NACK codes.
enum NackCode : uint8_t {
    kNackPattern = 0x00,
    kNackUnknownType = 0x01,
    kNackTooLarge = 0x02,
    kNackOutOfMemory = 0x03,
    kNackInvalidLength = 0x04,
};

struct Header {
    uint8_t version = 0;
    uint8_t inverse = 0;
    uint16_t type = 0xFFFF;
    uint32_t length = 0;
};

// The four answers of a header check; the numbers are what callers store and compare.
enum HeaderCheck : int {
    kInvalid = 0,
    kComplete = 1,   // exactly one message
    kIncomplete = 2, // more bytes needed
    kMore = 3,       // one message, then further bytes
};

// Checks the header at `bytes`; fills `out` when at least 8 bytes are there. Fewer than 8 bytes
// are incomplete without the length being read; an inverse version that does not match is
// invalid. The length sum is formed in 64 bits so a length near 2^32 never wraps.
HeaderCheck checkHeader(const uint8_t* bytes, size_t available, Header& out);

// The protocol versions a tester takes from an entity: those of the standard's editions (0x01 to
// 0x03). 0xFF belongs only in a tester's identification request; anything else is a peer that
// does not speak the protocol.
bool isEntityVersion(uint8_t version);

// The check a tester applies to what an entity sends: checkHeader, and also invalid for a
// version it does not support. An invalid header is answered with a generic header NACK 0x00
// (incorrect pattern) and the TCP connection closed; a datagram with one is dropped.
HeaderCheck checkEntityHeader(const uint8_t* bytes, size_t available, Header& out);

// A datagram carries one whole message: a valid header whose payload fills the rest exactly.
bool isWholeEntityDatagram(const uint8_t* bytes, size_t size, Header& out);

// The generic header NACK with this code, in the sender's own version.
std::array<uint8_t, kHeaderSize + 1> headerNackBytes(uint8_t version, NackCode code);

// Writes version, its inverse, type and length into out[0..7].
void writeHeader(uint8_t* out, uint8_t version, uint16_t type, uint32_t length);

// Bytes a payload of this type needs before any field can be read (0 for types without fixed
// fields or unknown types). Optional trailing fields (sync status, OEM words) are not counted.
uint32_t fixedPayloadLength(uint16_t type);

inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace doipwire
