/*
 * Classifies received bytes by their generic header and builds the headers that go out. The checks
 * are layered: checkHeader parses and compares the declared length with what has arrived,
 * checkEntityHeader adds the version limit, and isWholeEntityDatagram accepts just one of the four
 * results. Nothing is kept between calls, so a caller can repeat a check as its buffer grows.
 */
#include "doip/doip_header.h"

namespace doipwire {

HeaderCheck checkHeader(const uint8_t* bytes, size_t available, Header& out) {
    // Cleared first, so a short or invalid header leaves type 0xFFFF and length 0 instead of
    // values from an earlier call.
    out = Header{};
    if (available < kHeaderSize) return kIncomplete;
    if (bytes[0] != static_cast<uint8_t>(bytes[1] ^ 0xFF)) return kInvalid;
    out.version = bytes[0];
    out.inverse = bytes[1];
    out.type = get16(bytes + 2);
    out.length = get32(bytes + 4);
    uint64_t total = kHeaderSize + static_cast<uint64_t>(out.length);
    if (total > available) return kIncomplete;
    return total == available ? kComplete : kMore;
}

bool isEntityVersion(uint8_t version) {
    return version >= 0x01 && version <= 0x03;
}

HeaderCheck checkEntityHeader(const uint8_t* bytes, size_t available, Header& out) {
    const HeaderCheck r = checkHeader(bytes, available, out);
    // The version is judged once eight bytes are there, even while the payload is missing, so
    // kIncomplete can become kInvalid here. The size test also keeps bytes[0] unread in an empty
    // buffer.
    if (available >= kHeaderSize && !isEntityVersion(bytes[0])) {
        out = Header{};
        return kInvalid;
    }
    return r;
}

bool isWholeEntityDatagram(const uint8_t* bytes, size_t size, Header& out) {
    return checkEntityHeader(bytes, size, out) == kComplete;
}

std::array<uint8_t, kHeaderSize + 1> headerNackBytes(uint8_t version, NackCode code) {
    std::array<uint8_t, kHeaderSize + 1> m{};
    writeHeader(m.data(), version, kHeaderNack, 1);
    // The one payload byte follows the header at index 8, matching the length of 1 written above.
    m[kHeaderSize] = code;
    return m;
}

void writeHeader(uint8_t* out, uint8_t version, uint16_t type, uint32_t length) {
    out[0] = version;
    out[1] = static_cast<uint8_t>(version ^ 0xFF);
    put16(out + 2, type);
    put32(out + 4, length);
}

uint32_t fixedPayloadLength(uint16_t type) {
    switch (type) {
    case kHeaderNack:
        return 1;
    case kVehicleIdRequestEid:
        return 6;
    case kVehicleIdRequestVin:
        return 17;
    case kAnnouncement:
        return 32;
    case kRoutingRequest:
        return 7;
    case kRoutingResponse:
        return 5;
    case kAliveCheckResponse:
        return 2;
    case kDiagnostic:
        return 4;
    case kDiagnosticAck:
    case kDiagnosticNack:
        return 5;
    default:
        return 0;
    }
}

} // namespace doipwire
