// The string at a file position: up to its zero byte, at most 800 characters.
#include "legacycommon/lc_file.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
    long positionAfter;
};

TEST(FileReadString, StopsAtTheZeroAtTheEndOrAfter800Characters) {
    const std::string long900(900, 'x');
    // The explicit lengths 8 and 4 keep the bytes behind the embedded zero, which a plain literal
    // would lose. "abc" and its zero leave position 4, but 800 characters followed by a zero stop
    // at 800, with that zero still unread.
    const Case cases[] = {
        {"terminated", std::string("abc\0rest", 8), "abc", 4},
        {"empty string", std::string("\0abc", 4), "", 1},
        {"end of file", "tail", "tail", 4},
        {"empty file", "", "", 0},
        {"cut at 800", long900, std::string(800, 'x'), 800},
        {"800 and the zero", std::string(800, 'y') + '\0', std::string(800, 'y'), 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fmemopen wants a non-const buffer and reads it in place, so this copy must outlive the
        // stream.
        std::string data = c.bytes;
        FILE* f = fmemopen(data.empty() ? nullptr : data.data(), data.size(), "rb");
        if (data.empty()) f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        char* s = FileReadString(f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), c.expected);
        EXPECT_EQ(std::ftell(f), c.positionAfter);
        // The caller owns the returned string, even an empty one, and releases it with free.
        std::free(s);
        std::fclose(f);
    }
    EXPECT_EQ(FileReadString(nullptr), nullptr);
}

TEST(FileReadString, LengthOfAnOpenFileKeepsItsPosition) {
    std::string data = "0123456789";
    FILE* f = fmemopen(data.data(), data.size(), "rb");
    ASSERT_NE(f, nullptr);
    // Position 3 is neither the start nor the end, so a length query that moved the position would
    // show.
    ASSERT_EQ(std::fseek(f, 3, SEEK_SET), 0);
    EXPECT_EQ(FileLength(f), 10);
    EXPECT_EQ(std::ftell(f), 3);
    std::fclose(f);
    EXPECT_EQ(FileLength(nullptr), -1);
}

} // namespace
