// The lengths both ends of the slave link read from a command's or a record's head, written out
// as the byte streams carry them.
#include "slwire/sl_commands.h"
#include "slwire/sl_records.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// One row of the record table. The head vector holds exactly the bytes the length is worked out
// from, type byte first, and the length counts the whole record, head included.
struct RecordCase {
    std::vector<uint8_t> head;
    uint8_t headBytes;
    uint32_t length;
};

// The rows mix types whose length follows from the type byte alone with types that carry a length
// in the head. For {2, 0xD0, 0x07} the field is 0x07D0 = 2000, and 3 head bytes make 2003. Type 87
// carries 0xFFFFFFFF, where adding 6 head bytes would wrap to 5, so the largest 32-bit value is
// expected instead.
TEST(SlaveLinkRecords, HeadAndLengthOfEveryForm) {
    const RecordCase cases[] = {
        {{1}, 1, 5},
        {{2, 0xD0, 0x07}, 3, 2003},
        {{3}, 1, 18},
        {{5}, 1, 2},
        {{21}, 1, 2},
        {{96}, 1, 2},
        {{160}, 1, 2},
        {{7}, 1, 161},
        {{51}, 1, 13},
        {{52, 9}, 2, 11},
        {{58}, 1, 4},
        {{82, 0, 0xFF, 0xFF}, 4, 65539},
        {{84, 0, 0x70, 0x11, 0x01, 0x00}, 6, 70006},
        {{87, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 6, 0xFFFFFFFFu},
        {{88}, 1, 6},
        {{90}, 1, 10},
        {{176}, 1, 17},
        {{32}, 1, 42},
        {{33, 58}, 2, 60},
        {{34}, 1, 7},
        {{38}, 1, 3},
        {{64, 0}, 2, 2},
        {{43}, 1, 3},
        {{128, 1, 0, 0, 0x10, 0, 4}, 7, 11},
        {{130, 1, 200}, 3, 203},
        {{131, 2, 255}, 3, 258},
        {{146, 5, 18}, 3, 21},
        {{132, 1, 0, 0, 0, 0, 0xFF, 0xFF}, 8, 65543},
        {{144, 0, 1}, 3, 4},
        {{145, 3, 2}, 3, 5},
        {{147}, 1, 5},
        {{148, 16}, 2, 18},
        {{177}, 1, 81},
        {{178, 36}, 2, 38},
    };
    for (const RecordCase& c : cases) {
        // Cast to int so that a failure prints the type as a number and not as a character.
        SCOPED_TRACE(int(c.head[0]));
        EXPECT_EQ(slwire::recordHeadBytes(c.head[0]), c.headBytes);
        // recordLength gets a bare pointer without a size, so the row must hold the full head
        // before it is called. ASSERT ends the test here on a mismatch.
        ASSERT_EQ(c.head.size(), c.headBytes);
        EXPECT_EQ(slwire::recordLength(c.head.data()), c.length);
    }
}

TEST(SlaveLinkRecords, TypesOutsideTheTableAreInvalid) {
    // Many of these sit right beside a type of the table above, such as 4 between 3 and 5, or 129
    // between 128 and 130.
    for (int type : {0,  4,  8,   15,  22,  31,  40,  45,  49,  53,  60,  63, 65,
                     79, 97, 127, 129, 133, 143, 149, 159, 161, 175, 179, 255}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(slwire::recordHeadBytes(uint8_t(type)), 0);
        // Eight bytes are as many as the longest head above (type 132) needs; those behind the
        // type are zero.
        const uint8_t head[8] = {uint8_t(type)};
        EXPECT_EQ(slwire::recordLength(head), 0u);
    }
}

// The result is 1 when the length is known, 0 when more bytes are needed and -1 when the command
// is rejected; the length counts only with 1.
struct CommandCase {
    std::vector<uint8_t> bytes;
    int result;
    uint32_t length;
};

// Only the head has to be there, not the body: {0x32, 100} already gives 102. For 0x53 the field
// 0x2710 = 10000, the last byte 4 and the 11 head bytes add up to 10015.
TEST(SlaveLinkCommands, LengthOnceTheHeadIsThere) {
    const CommandCase cases[] = {
        {{0x01, 0, 0}, 1, 3},
        {{0x02}, 0, 0},
        {{0x02, 0xCF, 0x07}, 1, 2002},
        {{0x03}, 1, 1},
        {{0x05}, 1, 5},
        {{0x21, 8}, 0, 0},
        {{0x21, 8, 4}, 1, 7},
        {{0x23, 1, 2, 3, 4, 6}, 1, 12},
        {{0x26, 0, 2, 1, 0, 5}, 1, 11},
        {{0x2B, 7, 5, 0x81, 1, 193}, 1, 200},
        {{0x2B, 7, 5, 0x81, 0x81, 244}, 1, 507},
        {{0x30}, 1, 26},
        {{0x31, 3, 'a', 'b', 0}, 0, 0},
        {{0x31, 3, 'a', 'b', 0, 0x10, 0, 9}, 1, 17},
        {{0x32, 100}, 1, 102},
        {{0x3B, 2, 1}, 1, 3},
        {{0x3C}, 1, 3},
        {{0x52}, 1, 1},
        {{0x53, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 1, 4}, 1, 10015},
        {{0x53, 0x10, 0x27}, 0, 0},
        {{0x5D, 0, 11, '#', 'F', 'l', 'a', 's', 'h', 'K', 'e', 'y', '#', 0, 4}, 1, 19},
        {{0x5F, 0, 0, 0, 0, 0xE8, 0x03, 0, 0}, 1, 1009},
        {{0x04}, 1, 1},
        {{0x06, 0, 1, 0, 0, 2, 0, 0xAA, 0xBB, 0x11, 0x22}, 0, 0},
        {{0x06, 0, 1, 0, 0, 2, 0, 0xAA, 0xBB, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0x33, 0x44}, 1, 19},
        {{0x10, 0, 0, 0, 0, 0, 0, 1, 2}, 1, 9},
        {{0x11, 0, 0}, 0, 0},
        {{0x08}, -1, 0},
        {{0x40}, 0, 0},
        {{0x40, 0xEE}, -1, 0},
        {{0x40, 2}, 1, 9},
        {{0x40, 31}, 1, 3},
        {{0x40, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {{0x40, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 1, 26},
        {{0xFF}, -1, 0},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        uint32_t length = 0;
        EXPECT_EQ(slwire::commandLength(c.bytes.data(), c.bytes.size(), &length), c.result);
        if (c.result == 1) {
            EXPECT_EQ(length, c.length);
        }
    }
}

} // namespace
