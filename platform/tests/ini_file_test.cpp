/*
 * Pins down how INI files are parsed, how numbers are read from them, and how single keys are
 * rewritten without disturbing the rest of the file. The parsing cases work on text in memory; the
 * others use real files in the fixture's private folder and compare the exact bytes. The last case
 * forks a second writer to show that simultaneous updates do not overwrite each other.
 */
#include "platform/ini_file.h"

#include "private_runtime_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class IniFileTest : public PrivateRuntimeDir {
  protected:
    // Binary mode on both helpers keeps line endings untouched, so the comparisons can tell CRLF
    // from LF.
    std::string write(const std::string& name, const std::string& text) {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST(IniFileRead, FirstOccurrenceCaseBlindTrimmedAndUnquoted) {
    // The text starts with a UTF-8 byte order mark, which must not hide what follows. It also
    // repeats a key and a section in another case, to show that the first of each wins.
    const auto f = plat::IniFile::parse("\xEF\xBB\xBF"
                                        "top=before any section\r\n"
                                        "[Main]\r\n"
                                        "  Key = one  \r\n"
                                        "key=two\r\n"
                                        "; Key=comment\r\n"
                                        "Quoted=\"  spaced  \"\r\n"
                                        "Half=\"open\r\n"
                                        "Inline=x ; not a comment\r\n"
                                        "noequals\r\n"
                                        "[main]\r\n"
                                        "Other=second section is never read\r\n"
                                        "[Empty]\r\n"
                                        "Blank=\r\n");
    EXPECT_EQ(f.get("MAIN", "KEY"), "one");
    // A matched pair of quotes is removed and the blanks inside survive; a lone opening quote, as
    // in Half, stays part of the value.
    EXPECT_EQ(f.get("Main", "Quoted"), "  spaced  ");
    EXPECT_EQ(f.get("Main", "Half"), "\"open");
    EXPECT_EQ(f.get("Main", "Inline"), "x ; not a comment");
    EXPECT_EQ(f.get("Main", "noequals"), std::nullopt);
    EXPECT_EQ(f.get("Main", "Other"), std::nullopt);
    // A key before the first section header belongs to no section, not even to the one with an
    // empty name.
    EXPECT_EQ(f.get("", "top"), std::nullopt);
    // A key with nothing after the equals sign exists and gives an empty string, unlike a missing
    // key, which gives nullopt.
    EXPECT_EQ(f.get("Empty", "Blank"), "");
    EXPECT_EQ(f.get("Missing", "Blank"), std::nullopt);
    // The repeated section is listed once, in the spelling of its first header.
    EXPECT_EQ(f.sectionNames(), (std::vector<std::string>{"Main", "Empty"}));
    EXPECT_EQ(f.keys("main"), (std::vector<std::string>{"Key", "Quoted", "Half", "Inline"}));
}

TEST(IniFileRead, WholeNumbersAsTheProfileCallReadsThem) {
    // The default of 77 applies only to empty text: "abc" gives 0 and "2x" stops after the 2. A
    // leading zero does not mean octal, so "010" is ten, while "0x1F" is read as hexadecimal.
    struct Row {
        const char* text;
        int32_t want;
    } rows[] = {{"1", 1}, {" -1 ", -1}, {"2x", 2},   {"0x1F", 31},  {"abc", 0},
                {"", 77}, {"+5", 5},    {"010", 10}, {"-0x10", -16}};
    for (const auto& r : rows)
        EXPECT_EQ(plat::profileIntOf(r.text, 77), r.want) << r.text;
}

TEST_F(IniFileTest, FileCallsReadAndFallBack) {
    const std::string p = write("a.ini", "[Ignition]\nForceIgnitionOn=0\n");
    EXPECT_EQ(plat::profileInt(p, "ignition", "forceignitionon", -1), 0);
    EXPECT_EQ(plat::profileInt(p, "Ignition", "Absent", -1), -1);
    // A missing file behaves like a missing key: the default comes back.
    EXPECT_EQ(plat::profileInt(dir_ + "/none.ini", "Ignition", "ForceIgnitionOn", -1), -1);
    EXPECT_EQ(plat::profileString(p, "Ignition", "x", "def"), "def");
}

TEST_F(IniFileTest, RewriteChangesOnlyTheLinesConcerned) {
    const std::string p = write("b.ini", "; header comment\r\n"
                                         "[One]\r\n"
                                         "a=1\r\n"
                                         "\r\n"
                                         "[Two]\r\n"
                                         "b=2\r\n");
    // Names match without regard to case, and the replaced line keeps the file's spelling: writing
    // "A" yields "a=10".
    ASSERT_TRUE(plat::writeProfileString(p, "one", "A", "10"));
    // A new key goes after the last key of its section, before the blank line that separates it
    // from the next one.
    ASSERT_TRUE(plat::writeProfileString(p, "ONE", "c", "3"));
    // A new section is added at the end after a blank line, with the CRLF endings the file already
    // uses.
    ASSERT_TRUE(plat::writeProfileString(p, "Three", "d", "4"));
    // A null value deletes the key but leaves its section header in place.
    ASSERT_TRUE(plat::writeProfileString(p, "Two", "b", nullptr));
    EXPECT_EQ(read(p), "; header comment\r\n"
                       "[One]\r\n"
                       "a=10\r\n"
                       "c=3\r\n"
                       "\r\n"
                       "[Two]\r\n"
                       "\r\n"
                       "[Three]\r\n"
                       "d=4\r\n");
    // A null key removes the whole section with its header.
    ASSERT_TRUE(plat::writeProfileString(p, "Two", nullptr, nullptr));
    EXPECT_EQ(plat::IniFile::load(p).sectionNames(), (std::vector<std::string>{"One", "Three"}));

    const std::string fresh = dir_ + "/new.ini";
    ASSERT_TRUE(plat::writeProfileString(fresh, "S", "k", "v"));
    // A file created by the call gets plain LF endings, there being no existing style to follow.
    EXPECT_EQ(read(fresh), "[S]\nk=v\n");
    // Missing folders are not created; the write reports failure.
    EXPECT_FALSE(plat::writeProfileString(dir_ + "/no/such/dir.ini", "S", "k", "v"));
}

// Two processes writing the same file at once: the lock and the atomic replace keep every key.
TEST_F(IniFileTest, ConcurrentWritersOfTwoProcessesLoseNothing) {
    const std::string p = dir_ + "/shared.ini";
    constexpr int kKeys = 40;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    bool ok = true;
    // The write stands before "&& ok", so one failure is remembered without skipping the remaining
    // writes.
    for (int i = 0; i < kKeys; ++i)
        ok = plat::writeProfileString(p, "Keys", (std::string(who) + std::to_string(i)).c_str(),
                                      std::to_string(i).c_str()) &&
             ok;
    // _exit ends the child here, so it does not run the fixture's clean-up or report test results
    // a second time.
    if (child == 0) _exit(ok ? 0 : 1);
    int status = 0;
    // The file is checked only after the child has finished, when both sets of writes are
    // complete.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto f = plat::IniFile::load(p);
    // Each process wrote 40 distinct keys, so a single lost update would leave fewer than 80.
    EXPECT_EQ(f.keys("Keys").size(), size_t(2 * kKeys));
    EXPECT_EQ(f.get("Keys", "child39"), "39");
    EXPECT_EQ(f.get("Keys", "parent0"), "0");
}

} // namespace
