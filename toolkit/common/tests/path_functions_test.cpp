/*
 * Checks the functions that build paths in a caller's buffer, and the making and checking of admin
 * tokens. The path functions share one convention: the result is the length without the
 * terminator, and -1 means failure. Inputs come partly from environment variables, which each test
 * sets before its call. Expected lengths are given as numbers beside the texts, so that a wrong
 * count is noticed even when the text is right.
 */
#include "tkcommon/admin_token.h"
#include "tkcommon/path_functions.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using tk::Quotes;

// One case with the source text, the treatment of quotes and the expected length; for failures
// only the result is compared.
struct ExpandRow {
    const char* source;
    Quotes quotes;
    int result;
    const char* text; // nullptr: nothing to compare
};

class Expand : public ::testing::TestWithParam<ExpandRow> {
  protected:
    void SetUp() override {
        setenv("TEMP", "C:\\T", 1);
        unsetenv("UNDEFINED_NAME");
    }
};

TEST_P(Expand, GivesTextAndLength) {
    const ExpandRow& r = GetParam();
    char out[300] = "unchanged";
    EXPECT_EQ(tk::TkExpandEnvironment(r.source, out, sizeof out, r.quotes), r.result);
    if (r.text) {
        EXPECT_STREQ(out, r.text);
    }
}

// The quotes account for the difference between 8 and 10: the same path is counted without and
// with its two quote characters. A name that is not defined and a single percent sign both fail
// and are not copied through as they stand.
INSTANTIATE_TEST_SUITE_P(
    Edges, Expand,
    ::testing::Values(ExpandRow{"%TEMP%\\x", Quotes::Strip, 6, "C:\\T\\x"},
                      ExpandRow{"%UNDEFINED_NAME%", Quotes::Strip, -1, nullptr},
                      ExpandRow{"a%b", Quotes::Strip, -1, nullptr},
                      ExpandRow{"\"%TEMP%\\y z\"", Quotes::Strip, 8, "C:\\T\\y z"},
                      ExpandRow{"\"%TEMP%\\y z\"", Quotes::Keep, 10, "\"C:\\T\\y z\""},
                      ExpandRow{"", Quotes::Strip, 0, ""}));

TEST(ExpandSize, ZeroAsksForRoomAndTooSmallFails) {
    setenv("TEMP", "C:\\T", 1);
    char out[8] = "keep";
    // With size 0 the call only reports the room needed, six characters plus the terminator, and
    // leaves the buffer alone. Accordingly size 6 is too small and 7 is just enough, with 6 as the
    // result.
    EXPECT_EQ(tk::TkExpandEnvironment("%TEMP%\\x", out, 0), 7);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(tk::TkExpandEnvironment("%TEMP%\\x", out, 6), -1);
    EXPECT_EQ(tk::TkExpandEnvironment("%TEMP%\\x", out, 7), 6);
    EXPECT_STREQ(out, "C:\\T\\x");
    // A null buffer is refused when a size is given with it.
    EXPECT_EQ(tk::TkExpandEnvironment("%TEMP%\\x", nullptr, 7), -1);
}

TEST(ExpandSize, ResultOverThePathLimitFails) {
    std::string longValue(200, 'a');
    setenv("LONGV", longValue.c_str(), 1);
    char out[600];
    EXPECT_EQ(tk::TkExpandEnvironment("%LONGV%", out, sizeof out), 200);
    // The 400 characters would fit into the buffer of 600, so the failure comes from the
    // function's own path limit.
    EXPECT_EQ(tk::TkExpandEnvironment("%LONGV%%LONGV%", out, sizeof out), -1);
}

// Each case sets the temporary folder it needs and puts the outer one back.
class TempFilePath : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* t = std::getenv("TMPDIR");
        // Copied into a string, because the pointer from getenv may no longer be valid once the
        // test calls setenv. Without an outer value, TearDown sets /tmp.
        outer_ = t ? t : "/tmp";
    }
    void TearDown() override { setenv("TMPDIR", outer_.c_str(), 1); }
    std::string outer_;
};

TEST_F(TempFilePath, TakesTheNameBehindTheLastSeparator) {
    setenv("TMPDIR", "/var/tmpx", 1);
    char out[300];
    // Backslash and slash both count as separators. The folder with its slash has 10 characters
    // and file.txt has 8, which gives 18.
    EXPECT_EQ(tk::TkGetTempFilePath("C:\\dir\\file.txt", out, sizeof out), 18);
    EXPECT_STREQ(out, "/var/tmpx/file.txt");
    EXPECT_EQ(tk::TkGetTempFilePath("a/b/c.log", out, sizeof out), 15);
    EXPECT_STREQ(out, "/var/tmpx/c.log");
}

TEST_F(TempFilePath, WithoutANameGivesAFreshNameThatDoesNotExist) {
    char a[300], b[300];
    // A null pointer and an empty text both mean that no name was given, and each call has to
    // produce a different one.
    ASSERT_GT(tk::TkGetTempFilePath(nullptr, a, sizeof a), 0);
    ASSERT_GT(tk::TkGetTempFilePath("", b, sizeof b), 0);
    EXPECT_NE(std::string(a), std::string(b));
    EXPECT_NE(std::string(a).find("/crv"), std::string::npos);
    // Only the name is handed out; the caller has to create the file.
    EXPECT_NE(access(a, F_OK), 0);
}

TEST(ProgramDataPath, JoinsFolderAndFileUnderTheApplicationDataFolder) {
    setenv("VCI_PROGRAMDATA", "/data/pd", 1);
    char out[300];
    // An empty folder adds no second slash: 9 characters for /data/pd/ and 11 for the file name
    // give 20. With the folder of 21 characters and its slash, the total is 42.
    EXPECT_EQ(tk::TkGetProgramDataPath("", "toolkit.ini", out, sizeof out), 20);
    EXPECT_STREQ(out, "/data/pd/toolkit.ini");
    EXPECT_EQ(tk::TkGetProgramDataPath("Corvid Marrow/Toolkit", "toolkit.ini", out, sizeof out),
              42);
    EXPECT_STREQ(out, "/data/pd/Corvid Marrow/Toolkit/toolkit.ini");
    EXPECT_EQ(tk::TkGetProgramDataPath(nullptr, nullptr, out, sizeof out), 0);
    // The text itself has 20 characters, so a buffer of 20 lacks the place for the terminator.
    EXPECT_EQ(tk::TkGetProgramDataPath(nullptr, "toolkit.ini", out, 20), -1);
}

TEST(AdminToken, MadeTokensPassAndAnyChangedHighBitFails) {
    for (int i = 0; i < 3; ++i) {
        const uint32_t t = tk::TkCreateAdminToken();
        EXPECT_TRUE(tk::TkCheckAdminToken(t));
        // Flips each of the upper 16 bits singly, bits 16 to 31, and every one of these tokens
        // must be refused. The unsigned 1u is needed for the shift into bit 31.
        for (int bit = 16; bit < 32; ++bit)
            EXPECT_FALSE(tk::TkCheckAdminToken(t ^ (1u << bit)));
    }
}

} // namespace
