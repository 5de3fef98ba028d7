/*
 * Splits the slave's byte stream into records by working out each record's length from its first
 * bytes. A reader takes the type byte, asks how many head bytes hold the length, gathers those,
 * and then asks for the whole length. Both answers come from one table, so they cannot disagree
 * about where a count stands. No state is kept between calls.
 */
#include "slwire/sl_records.h"

namespace slwire {
namespace {

// How a record's length is found.
enum class RecordForm : uint8_t { Invalid, Fixed, ByteCount, WordCount, LongCount };
struct RecordShape {
    RecordForm form;
    uint8_t fixed; // the fixed length, or the part added to the count
    uint8_t at;    // where the count stands
};

// In the counted forms `fixed` equals the position of the count plus its width, so the count
// covers just the bytes behind it. Type 132 has its u16 at 6, hence 6 + 2 = 8. A new counted type
// must keep to this, and kRecordHeadMax must cover its head.
constexpr RecordShape recordShape(uint8_t type) {
    switch (type) {
    case 1:
        return {RecordForm::Fixed, 5, 0};
    case 2:
        return {RecordForm::WordCount, 3, 1};
    case 3:
        return {RecordForm::Fixed, 18, 0};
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
        return {RecordForm::Fixed, 2, 0};
    case 7:
        return {RecordForm::Fixed, 161, 0};
    case 51:
        return {RecordForm::Fixed, 13, 0};
    case 52:
    case 33:
    case 64:
    case 148:
    case 178:
        return {RecordForm::ByteCount, 2, 1};
    case 58:
        return {RecordForm::Fixed, 4, 0};
    case 82:
        return {RecordForm::WordCount, 4, 2};
    case 84:
    case 87:
        return {RecordForm::LongCount, 6, 2};
    case 88:
        return {RecordForm::Fixed, 6, 0};
    case 90:
        return {RecordForm::Fixed, 10, 0};
    case 176:
        return {RecordForm::Fixed, 17, 0};
    case 32:
        return {RecordForm::Fixed, 42, 0};
    case 34:
        return {RecordForm::Fixed, 7, 0};
    case 38:
    case 43:
        return {RecordForm::Fixed, 3, 0};
    case 128:
        return {RecordForm::ByteCount, 7, 6};
    case 130:
    case 131:
    case 144:
    case 145:
    case 146:
        return {RecordForm::ByteCount, 3, 2};
    case 132:
        return {RecordForm::WordCount, 8, 6};
    case 147:
        return {RecordForm::Fixed, 5, 0};
    case 177:
        return {RecordForm::Fixed, 81, 0};
    default:
        return {RecordForm::Invalid, 0, 0};
    }
}

} // namespace

uint8_t recordHeadBytes(uint8_t type) {
    const RecordShape s = recordShape(type);
    switch (s.form) {
    case RecordForm::Invalid:
        return 0;
    // The type byte alone settles the length, so nothing more need be gathered first.
    case RecordForm::Fixed:
        return 1;
    case RecordForm::ByteCount:
        return uint8_t(s.at + 1);
    case RecordForm::WordCount:
        return uint8_t(s.at + 2);
    case RecordForm::LongCount:
        return uint8_t(s.at + 4);
    }
    return 0;
}

// Takes no byte count: the caller must already hold the full head, or the count is read from bytes
// that have not arrived.
uint32_t recordLength(const uint8_t* head) {
    if (!head) return 0;
    const RecordShape s = recordShape(head[0]);
    // For fixed and invalid types `at` is 0 and `c` is not read.
    const uint8_t* c = head + s.at;
    switch (s.form) {
    case RecordForm::Invalid:
        return 0;
    case RecordForm::Fixed:
        return s.fixed;
    case RecordForm::ByteCount:
        return s.fixed + uint32_t(c[0]);
    case RecordForm::WordCount:
        return s.fixed + (uint32_t(c[0]) | uint32_t(c[1]) << 8);
    case RecordForm::LongCount: {
        // With `fixed` 6, a count of 0xFFFFFFF9 still fits exactly; from 0xFFFFFFFA on the result
        // stays at 0xFFFFFFFF instead of wrapping to a tiny length.
        const uint32_t n =
            uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
        // The body is counted apart from the head, so that a count near 2^32 cannot wrap.
        return n > 0xFFFFFFFFu - s.fixed ? 0xFFFFFFFFu : s.fixed + n;
    }
    }
    return 0;
}

} // namespace slwire
