// dprfw as its own process behind the driver stand-in: the board it makes, what it writes into
// its pages, and its slave's firmware running only while the reset line is released.
#include "windrv_fixture.h"

#include "dprsim/personality.h"
#include "testkit/BuiltProgram.h"
#include "testkit/LogWait.h"
#include "testkit/ChildProcess.h"
#include "testkit/RealClock.h"

#include <atomic>
#include <functional>
#include <sys/stat.h>

using windrvtest::WindrvTest;

namespace {

// Runs the dprfw program as a child process and looks at its board from two sides: through the
// driver's requests and the mapped window, and through the board file in the test's own folder.
// The first test goes from the query and the ports to the pages, then releases and asserts the
// reset line while it watches a counter in the window. The second starts the program with one bad
// argument list after another. Because the child works at its own pace, changes it makes are
// polled each millisecond against a deadline.
bool waitFor(const std::function<bool()>& condition, unsigned ms = 10000) {
    const uint64_t end = testkit::realMs() + ms;
    while (!condition()) {
        if (testkit::realMs() > end) return false;
        testkit::realSleepMs(1);
    }
    return true;
}

// The bytes are loaded atomically because another process owns their writing. Without a zero byte
// the text ends after 64 characters.
std::string text(uint8_t* w, uint32_t offset) {
    std::string s;
    for (uint32_t i = offset; i < offset + 64; ++i) {
        const char c = char(std::atomic_ref<uint8_t>(w[i]).load());
        if (!c) break;
        s += c;
    }
    return s;
}

} // namespace

TEST_F(WindrvTest, DprfwBoardShowsItsPagesAndRunsItsFirmwareOnlyOutOfReset) {
    marker("CRVdrv");
    testkit::CChildProcess fw;
    ASSERT_TRUE(
        fw.start(testkit::builtProgram("dprfw"),
                 {"--board", "1", "--pages", "3", "--cfg26", "0x4A", "--personality", "heartbeat"},
                 {}, dir_.file("dprfw.log")));
    // The child makes the board at its own time, so no request goes out before its ready line.
    ASSERT_TRUE(fw.waitForLog("dprfw board 1 ready"));
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    WinDprBoardQuery q{};
    ASSERT_TRUE(control(h, WIN_DPR_BOARD_QUERY, &q, sizeof q, &q, sizeof q));
    EXPECT_EQ(q.ioBase, 0xE000u);
    EXPECT_EQ(q.memoryAddress, 0xFEB00000u);
    uint16_t config = 0;
    ASSERT_TRUE(transfer(h, WIN_DPR_PORT_READ, DPR_PORT_CONFIG, &config, 1));
    // The port gives back what --cfg26 was set to.
    EXPECT_EQ(config, 0x4Au);
    uint8_t* w = map(h);
    ASSERT_NE(w, nullptr);
    // Page 1 shows although no page has been selected yet.
    EXPECT_EQ(text(w, 0x10), "dprfw board 1 page 1");
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 3));
    EXPECT_EQ(text(w, 0x10), "dprfw board 1 page 3");
    // The counter below is read through the window, so the page must be 1 again first.
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 1));

    // Each call loads afresh, so it sees what the child's firmware has written since.
    auto beat = [&] {
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(w + dprsim::kHeartbeatOffset))
            .load();
    };
    auto card = dprsim::BoardFile::open(dprsim::boardFilePath(dir_.path(), 1));
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->firmwareRunning(1)) << "held in reset from the start";
    EXPECT_EQ(beat(), 0u);
    ASSERT_TRUE(writePort(h, DPR_PORT_CONTROL, DPR_RESET_RELEASE));
    // Waiting for more than 3 proves a counter that keeps moving, where a single write could
    // satisfy a test for non-zero.
    ASSERT_TRUE(waitFor([&] { return beat() > 3; }));
    EXPECT_TRUE(card->firmwareRunning(1));
    ASSERT_TRUE(writePort(h, DPR_PORT_CONTROL, DPR_RESET_ASSERT));
    // The firmware stops in the other process, so its state is polled after the port write.
    ASSERT_TRUE(waitFor([&] { return !card->firmwareRunning(1); }));

    EXPECT_EQ(fw.stop(SIGTERM), 0);
    struct stat st {};
    EXPECT_NE(stat(dprsim::boardFilePath(dir_.path(), 1).c_str(), &st), 0)
        << "the board goes with its program";
}

TEST_F(WindrvTest, DprfwRefusesWhatNoBoardCanBe) {
    struct Row {
        std::vector<std::string> args;
        const char* says;
    };
    const Row rows[] = {
        {{"--board", "3"}, "dprfw: --board takes 1 or 2"},
        {{"--pages", "7"}, "dprfw: --pages takes 1 to 6"},
        {{"--pages", "0"}, "dprfw: --pages takes 1 to 6"},
        {{"--cfg26", "0x10000"}, "dprfw: bad value '0x10000' for --cfg26"},
        {{"--board", "1x"}, "dprfw: bad value '1x' for --board"},
        {{"--personality", "nosuch"}, "dprfw: unknown personality 'nosuch' (there are idle, "},
        {{"--pages"}, "dprfw: --pages needs a value (P)"},
        {{"--frob", "1"}, "dprfw: unknown option '--frob'"},
        {{"--dir", ""}, "dprfw: no folder: set VCI_SIM_DIR or give --dir"},
    };
    // Each row gets a process of its own, which must end by itself with exit code 2.
    for (const Row& r : rows) {
        testkit::CChildProcess fw;
        const std::string log = dir_.file("bad.log");
        ASSERT_TRUE(fw.start(testkit::builtProgram("dprfw"), r.args, {}, log));
        EXPECT_EQ(fw.wait(), 2) << r.says;
        // A row is searched for as a part of the log, so it may quote just the start of a message,
        // as the personality row does.
        EXPECT_NE(testkit::readFile(log).find(r.says), std::string::npos) << testkit::readFile(log);
    }
    struct stat st {};
    EXPECT_NE(stat(dprsim::boardFilePath(dir_.path(), 1).c_str(), &st), 0);
}
