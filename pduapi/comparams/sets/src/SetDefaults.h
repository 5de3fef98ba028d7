// One default ComParam of a set class, named as in the ComParam table.
#pragma once
#include <cstdint>
#include <initializer_list>

#include <pduapi/pdu_api.h>

namespace pdu {

enum class CpKind : uint8_t { kScalar, kBytes, kLongs, kSessionTiming, kAccessTiming };

// Every byte field of a default set has room for 12 bytes.
constexpr uint32_t kDefaultByteRoom = 12;

struct CpValue {
    CpKind kind;
    uint32_t room;
    uint32_t count;
    uint32_t data[4];
};

struct CpDefault {
    const char* name;
    CpValue v;
};

constexpr CpValue value(uint32_t v) {
    return {CpKind::kScalar, 0, 1, {v, 0, 0, 0}};
}
constexpr CpValue bytes(std::initializer_list<uint32_t> b) {
    CpValue r{CpKind::kBytes, kDefaultByteRoom, uint32_t(b.size()), {0, 0, 0, 0}};
    uint32_t i = 0;
    for (uint32_t x : b)
        r.data[i++] = x;
    return r;
}
constexpr CpValue longs(uint32_t room, std::initializer_list<uint32_t> l) {
    CpValue r{CpKind::kLongs, room, uint32_t(l.size()), {0, 0, 0, 0}};
    uint32_t i = 0;
    for (uint32_t x : l)
        r.data[i++] = x;
    return r;
}
constexpr CpValue sessionTiming(uint32_t room) {
    return {CpKind::kSessionTiming, room, 0, {}};
}
constexpr CpValue accessTiming(uint32_t room) {
    return {CpKind::kAccessTiming, room, 0, {}};
}

} // namespace pdu
