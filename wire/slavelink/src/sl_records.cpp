#include "slwire/sl_records.h"

namespace slwire {
namespace {

// How a record's length is found.
enum class Form : uint8_t { Invalid, Fixed, ByteCount, WordCount, LongCount };
struct Shape {
    Form form;
    uint8_t fixed; // the fixed length, or the part added to the count
    uint8_t at;    // where the count stands
};

constexpr Shape shapeOf(uint8_t type) {
    switch (type) {
    case 1:
        return {Form::Fixed, 5, 0};
    case 2:
        return {Form::WordCount, 3, 1};
    case 3:
        return {Form::Fixed, 18, 0};
    case 5:
    case 6:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 44:
    case 48:
    case 50:
    case 59:
    case 80:
    case 81:
    case 83:
    case 85:
    case 86:
    case 89:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
    case 35:
    case 36:
    case 37:
    case 39:
    case 160:
        return {Form::Fixed, 2, 0};
    case 7:
        return {Form::Fixed, 161, 0};
    case 51:
        return {Form::Fixed, 13, 0};
    case 52:
    case 33:
    case 64:
    case 148:
    case 178:
        return {Form::ByteCount, 2, 1};
    case 58:
        return {Form::Fixed, 4, 0};
    case 82:
        return {Form::WordCount, 4, 2};
    case 84:
    case 87:
        return {Form::LongCount, 6, 2};
    case 88:
        return {Form::Fixed, 6, 0};
    case 90:
        return {Form::Fixed, 10, 0};
    case 176:
        return {Form::Fixed, 17, 0};
    case 32:
        return {Form::Fixed, 42, 0};
    case 34:
        return {Form::Fixed, 7, 0};
    case 38:
    case 43:
        return {Form::Fixed, 3, 0};
    case 128:
        return {Form::ByteCount, 7, 6};
    case 130:
    case 131:
    case 144:
    case 145:
    case 146:
        return {Form::ByteCount, 3, 2};
    case 132:
        return {Form::WordCount, 8, 6};
    case 147:
        return {Form::Fixed, 5, 0};
    case 177:
        return {Form::Fixed, 81, 0};
    default:
        return {Form::Invalid, 0, 0};
    }
}

} // namespace

uint8_t recordHeadBytes(uint8_t type) {
    const Shape s = shapeOf(type);
    switch (s.form) {
    case Form::Invalid:
        return 0;
    case Form::Fixed:
        return 1;
    case Form::ByteCount:
        return uint8_t(s.at + 1);
    case Form::WordCount:
        return uint8_t(s.at + 2);
    case Form::LongCount:
        return uint8_t(s.at + 4);
    }
    return 0;
}

uint32_t recordLength(const uint8_t* head) {
    if (!head) return 0;
    const Shape s = shapeOf(head[0]);
    const uint8_t* c = head + s.at;
    switch (s.form) {
    case Form::Invalid:
        return 0;
    case Form::Fixed:
        return s.fixed;
    case Form::ByteCount:
        return s.fixed + uint32_t(c[0]);
    case Form::WordCount:
        return s.fixed + (uint32_t(c[0]) | uint32_t(c[1]) << 8);
    case Form::LongCount: {
        const uint32_t n =
            uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
        // The body is counted apart from the head, so that a count near 2^32 cannot wrap.
        return n > 0xFFFFFFFFu - s.fixed ? 0xFFFFFFFFu : s.fixed + n;
    }
    }
    return 0;
}

} // namespace slwire
