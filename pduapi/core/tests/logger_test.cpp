// The API log: line form, levels, marks, cut lines, rotation and the file-name check.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "CoreFixture.h"

using namespace pdu;
using pdutest::readFile;
using pdutest::writeFile;

namespace {

// A newline at the end of the text adds no empty element, so a log of three finished lines gives
// exactly 3 and the tests can compare whole counts.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The message part of a line (behind "[tid] ").
std::string message(const std::string& line) {
    // Cuts at the first "] ", so a mark such as "01 " or "Cb " stays in the result. A line without
    // it comes back whole, which shows up in a failed comparison.
    const size_t at = line.find("] ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

} // namespace

class LoggerTest : public pdutest::CoreFixture {
  protected:
    // The name handed to start() carries no number. The logger puts one before the extension, so
    // PDU_API.log is written as PDU_API_1.log, and _1 is the active file.
    std::string base() const { return dir.file("logs/PDU_API.log"); }
    std::string file(int n) const { return dir.file("logs/PDU_API_" + std::to_string(n) + ".log"); }
    // An ASSERT in a helper leaves only the helper, so after a failed start the test body still
    // runs on and reports further failures.
    void start(const char* level = "ALL", const char* filesMax = "3") {
        std::filesystem::create_directories(dir.file("logs"));
        ASSERT_TRUE(log.start(base(), level, filesMax, "on"));
    }
    // Mostly called while the log is still open, so these tests also rely on each line being in
    // the file when the log call returns.
    std::vector<std::string> activeLines() { return lines(readFile(file(1))); }

    CLogger log;
};

TEST_F(LoggerTest, LineFormAndStartStopLines) {
    start("INFO");
    log.log(kLevelError, "hello %d", 5);
    ASSERT_TRUE(log.stop());
    const auto l = activeLines();
    // The start line, the one message and the stop line.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        l[1],
        std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ERROR   \[\d{4,}\] hello 5)")))
        << l[1];
    EXPECT_EQ(message(l[0]), "PDUAPI LOG STARTED (DLL path=" + libraryPath() +
                                 " ,LogLevel=INFO, LogFileName=" + base() + ", LogFilesMax=3)");
    // Date (10), space, time with milliseconds (12) and another space put the level name at offset
    // 24. It is padded to 7 characters and followed by a space.
    EXPECT_EQ(l[0].substr(24, 8), "INFO    ");
    EXPECT_EQ(message(l[2]), "PDUAPI LOG STOPPED");
    EXPECT_FALSE(log.stop()); // no file open any more
}

TEST_F(LoggerTest, LevelsFilterAndEngineTextsAlwaysPass) {
    start("ERROR");
    log.log(kLevelWarning, "dropped");
    // Passes a threshold that drops the warning just before it, so engine texts do not take part
    // in the level comparison.
    log.log(kLevelFirmware, "engine says");
    log.log(kLevelFatal, "fatal");
    const auto l = activeLines(); // the start line (INFO) is below the level too
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(message(l[0]), "engine says");
    EXPECT_EQ(l[0].substr(24, 7), "FIRMW  ");
    EXPECT_EQ(message(l[1]), "fatal");
}

TEST_F(LoggerTest, LevelNames) {
    // Lower case and the short form "err" are accepted. An unknown name yields 0 and no error, so
    // a caller that must reject it has to ask isValidLevelName.
    EXPECT_EQ(CLogger::levelFromName("debug"), kLevelDebug);
    EXPECT_EQ(CLogger::levelFromName("err"), kLevelError);
    EXPECT_EQ(CLogger::levelFromName(""), kLevelOff);
    EXPECT_EQ(CLogger::levelFromName("bogus"), 0u);
    EXPECT_EQ(CLogger::levelFromName("FIRMW"), 0u); // cannot be set by name
    EXPECT_FALSE(CLogger::isValidLevelName("bogus"));
    // The range is 1 to 1000 with both ends allowed, and the whole text must be a number: "3x"
    // fails although it begins with one.
    EXPECT_TRUE(CLogger::isValidFilesMax("1000"));
    EXPECT_FALSE(CLogger::isValidFilesMax("0"));
    EXPECT_FALSE(CLogger::isValidFilesMax("1001"));
    EXPECT_FALSE(CLogger::isValidFilesMax("3x"));
}

TEST_F(LoggerTest, OffOpensNothing) {
    std::filesystem::create_directories(dir.file("logs"));
    // OFF counts as a successful start: even a fatal message creates no file, and stop() still
    // answers true, unlike a second stop() after a real log.
    EXPECT_TRUE(log.start(base(), "OFF", "3", "on"));
    log.log(kLevelFatal, "x");
    EXPECT_FALSE(std::filesystem::exists(file(1)));
    EXPECT_TRUE(log.stop());
}

TEST_F(LoggerTest, FileNameCheckLeavesAnExistingLogAlone) {
    writeFile(dir.file("keep.log"), "old lines\n");
    EXPECT_EQ(CLogger::checkFileName(dir.file("keep.log")), 0);
    EXPECT_EQ(readFile(dir.file("keep.log")), "old lines\n");
    // A usable new name is also 0, and the check leaves no file of that name behind.
    EXPECT_EQ(CLogger::checkFileName(dir.file("fresh.log")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("fresh.log")));
    // Each refusal has its own code: 2 for an empty name, 3 for no extension, 4 for a name with %d
    // in it, 5 for a folder that does not exist.
    EXPECT_EQ(CLogger::checkFileName(""), 2);
    EXPECT_EQ(CLogger::checkFileName(dir.file("noext")), 3);
    EXPECT_EQ(CLogger::checkFileName(dir.file("a%d.log")), 4);
    EXPECT_EQ(CLogger::checkFileName(dir.file("no/such/dir.log")), 5);
}

TEST_F(LoggerTest, RelativeNamesLieInTheFolderOfTheSettingsFile) {
    writeDataSettings("[Logging]\n");
    // The name is appended directly, so getFolder() has to end with a separator.
    EXPECT_EQ(CLogger::resolveFileName("x.log"), CSettings::getInstance().getFolder() + "x.log");
    EXPECT_EQ(CLogger::resolveFileName("logs/x.log"),
              CSettings::getInstance().getFolder() + "logs/x.log");
    EXPECT_EQ(CLogger::resolveFileName("/abs/x.log"), "/abs/x.log");
}

TEST_F(LoggerTest, LongMessagesAreCutWithDots) {
    start();
    const std::string big(9000, 'x');
    log.log(kLevelError, "%s", big.c_str());
    const auto l = activeLines();
    ASSERT_EQ(l.size(), 2u);
    const std::string m = message(l[1]);
    // The dots count towards the limit: they take the last three places of the kLineBuffer - 1
    // characters and are not added behind them.
    EXPECT_EQ(m.size(), CLogger::kLineBuffer - 1);
    EXPECT_EQ(m.substr(m.size() - 4), "x...");
}

TEST_F(LoggerTest, LinkAndThreadMarks) {
    start();
    log.log(kLevelError, "before any link");
    log.logForLink(kLevelError, 0x20010001, "link a");
    log.logForLink(kLevelError, 0x20010002, "link b");
    log.logForLink(kLevelError, 0x20010001, "link a again");
    // An undefined link takes no new number. The line repeats this thread's last mark, 01 from
    // "link a again"; a new number would have been 03.
    log.logForLink(kLevelError, 0xFFFFFFFF, "no link");
    std::thread other([&] {
        log.log(kLevelError, "other thread");
        // From here on the thread's mark is Cb, which wins over the link number: link 0x20010001
        // would otherwise print 01.
        log.setCallbackThreadId(currentThreadId());
        log.logForLink(kLevelError, 0x20010001, "callback thread");
    });
    // Joined before the file is read, so that both lines of the other thread are in it.
    other.join();
    const auto l = activeLines();
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(message(l[1]), "before any link");
    EXPECT_EQ(message(l[2]), "01 link a");
    EXPECT_EQ(message(l[3]), "02 link b");
    EXPECT_EQ(message(l[4]), "01 link a again");
    EXPECT_EQ(message(l[5]), "01 no link");
    EXPECT_EQ(message(l[6]), "other thread"); // a thread that numbered nothing
    EXPECT_EQ(message(l[7]), "Cb callback thread");
}

TEST_F(LoggerTest, ServiceThreadMarksWidenWithTheLinkNumbers) {
    start();
    std::thread rx([&] {
        log.setRxThreadId(currentThreadId());
        log.log(kLevelError, "receive");
    });
    rx.join();
    std::thread tx([&] {
        log.setTxThreadId(currentThreadId());
        log.log(kLevelError, "send");
    });
    tx.join();
    // With 100 as the next number, marks need three places, so a Tx line written afterwards is
    // padded to " Tx" while the lines already written keep their width.
    for (uint32_t key = 1; key <= 99; ++key) // links 1..99: the next number is 100
        log.logForLink(kLevelError, 0x20000000 + key, "n");
    std::thread tx2([&] {
        log.setTxThreadId(currentThreadId());
        log.log(kLevelError, "send wide");
    });
    tx2.join();
    const auto l = activeLines();
    EXPECT_EQ(message(l[1]), "Rx receive");
    EXPECT_EQ(message(l[2]), "Tx send");
    EXPECT_EQ(message(l[3]), "01 n");
    EXPECT_EQ(message(l[101]), "99 n");
    EXPECT_EQ(message(l.back()), " Tx send wide");
}

TEST_F(LoggerTest, OverwriteStartsTheActiveFileEmpty) {
    // Has to be in the settings before start(), which opens the active file.
    writeDataSettings("[Logging]\nLogOverwrite=on\n");
    writeFile(file(1), "old line\n");
    start();
    EXPECT_EQ(readFile(file(1)).find("old line"), std::string::npos);
}

// Writes lines of one size until the active file rotates; answers the size it reached.
static uintmax_t fillUntilRotation(CLogger& log, const std::string& active) {
    const std::string text(4000, 'r');
    uintmax_t last = std::filesystem::file_size(active);
    // 5000 texts of 4000 characters are 20,000,000 bytes, far past the 8,388,608 limit, so the 0
    // behind the loop means that no rotation took place.
    for (int i = 0; i < 5000; ++i) {
        log.log(kLevelError, "%s", text.c_str());
        const uintmax_t now = std::filesystem::file_size(active);
        // The active file only grows until a rotation puts a new one under the same name, so a
        // smaller size is the sign of it.
        if (now < last) return last;
        last = now;
    }
    return 0;
}

TEST_F(LoggerTest, RotatesPastEightMiBOverTheFilesKept) {
    // Filled beforehand so that the shift can be followed by content: "second" must end up in _3
    // and "third" must be gone.
    writeFile(file(2), "second\n");
    writeFile(file(3), "third\n");
    start("ALL", "3");
    const uintmax_t before = fillUntilRotation(log, file(1));
    ASSERT_GT(before, 0u);
    // The old active file is now _2 and is exactly as long as when it passed 8,388,608 bytes.
    const uintmax_t rotated = std::filesystem::file_size(file(2));
    const uintmax_t lineSize = lines(readFile(file(2))).back().size() + 1;
    EXPECT_GT(rotated, 8388608u);
    // Without its last line the file was still within the limit, so exactly one line went past it
    // and lines are not split between files.
    EXPECT_LE(rotated - lineSize, 8388608u);
    EXPECT_EQ(readFile(file(3)), "second\n"); // _3 was deleted, _2 moved up
    EXPECT_FALSE(std::filesystem::exists(file(4)));
    // At most one line long: the new active file has taken no more than the line written around
    // the rotation.
    EXPECT_LT(std::filesystem::file_size(file(1)), lineSize + 1);
}

TEST_F(LoggerTest, OneFileKeptStartsTheActiveFileAnew) {
    // With one file kept there is no _2 to move to, so the content is discarded and logging goes
    // on under the same name.
    start("ALL", "1");
    ASSERT_GT(fillUntilRotation(log, file(1)), 0u);
    EXPECT_FALSE(std::filesystem::exists(file(2)));
    log.log(kLevelError, "fresh");
    EXPECT_EQ(message(activeLines().back()), "fresh");
}
