// The K-Line lines as shared resources on a board laid out under VCI_ROOT: the board-library
// call sequences of routing a line and releasing it, the undo of a refused lock or route, the
// multiplexer files of options 12 and 13, and one routing for two links on one line.
#include "FakeCore.h"

#include "KLinEx.h"
#include "hw_options.h"
#include "kw1281.h"
#include "tbvonda/TbvondaControl.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tbvonda::Call;

// Opens and closes K-Line channels on a board made of files below a temporary root and checks what
// reached the hardware. The effects show up in two places: the call log of the fake board library
// and the contents of the multiplexer files. A test first calls board(), which lays out the files
// and detects the options again, then registers channels with channel() and opens and closes them.
// Options, call log and fake core are shared by the whole process, so SetUp resets them and
// TearDown detects the options once more without the root.
constexpr uint8_t kLink1 = 220, kLink2 = 221;

class KLineLines : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // private root.
        ASSERT_TRUE(dir.ok());
        setenv("VCI_ROOT", dir.path().c_str(), 1);
        fakecore::reset();
        tbvonda::reset();
        KLine_bInit();
    }
    void TearDown() override {
        unsetenv("VCI_ROOT");
        // The options still describe the temporary root; detecting again once the variable is gone
        // keeps them out of the next test.
        InitCrvHwSwOptions();
    }
    // The path is appended to the root as text, so it must start with a slash. An existing file is
    // truncated, so a call without text empties it.
    void file(const std::string& path, const std::string& text = "") {
        fs::path p = dir.path() + path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // A file that cannot be opened also reads as an empty string.
    std::string read(const std::string& path) {
        std::ifstream in(dir.path() + path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A board of the option: 0 (board library), 12 or 13 (multiplexer files).
    void board(int option) {
        if (option == 0) file("/csd/lib/libkastor.so");
        if (option == 12) {
            file("/proc/sys/velmo_mux/k1_pin");
            file("/proc/sys/velmo_mux/k2_pin");
            file("/proc/sys/velmo_mux/k1_pullup");
        }
        if (option == 13)
            for (const char* f : {"kx_pullup", "k1_en", "k2_en"})
                file(std::string("/proc/sys/mux/") + f);
        // Detection looks at the files, so it has to follow their creation. The call log is
        // cleared last, so that a test's expected list starts with its own open.
        InitCrvHwSwOptions();
        ASSERT_EQ(QueryCrvHwSwOpt(uint32_t(option)), 1);
        tbvonda::clearCalls();
    }
    ProtocolChannel* channel(uint8_t link, uint8_t line) {
        ProtocolChannel* ch = fakecore::addChannel(link, line);
        ch->link = link;
        return ch;
    }
    testkit::CTempDir dir{"englinux_kline_"};
};

TEST_F(KLineLines, BoardLibraryRoutesTheLineAndCloseUndoesIt) {
    board(0);
    ProtocolChannel* ch = channel(kLink1, 0);
    ASSERT_EQ(KLine_bOpenChannel(ch, 7), 1);
    // Each entry is the operation, its arguments and its result. The leading unlock answers 0
    // because the resource is not held yet; both locks come before the pull-up and the route.
    EXPECT_EQ(tbvonda::calls(), (std::vector<Call>{{"UnlockResource", {0}, 0},
                                                   {"LockResource", {0}, 1},
                                                   {"LockResourceOBDPin", {7}, 1},
                                                   {"SetupVProg", {0}, 1},
                                                   {"SetKLine1Pullup", {1}, 1},
                                                   {"SetKLine1Pin", {7}, 1}}));
    tbvonda::clearCalls();
    ASSERT_EQ(KLine_bCloseChannel(ch), 1);
    // The locks go back in reverse order, pin before resource, and only after the pull-up is off
    // and the pin is set to 0.
    EXPECT_EQ(tbvonda::calls(), (std::vector<Call>{{"SetKLine1Pullup", {0}, 1},
                                                   {"SetKLine1Pin", {0}, 1},
                                                   {"UnlockResourceOBDPin", {7}, 1},
                                                   {"UnlockResource", {0}, 1}}));
    EXPECT_TRUE(tbvonda::lockedResources().empty());
    EXPECT_TRUE(tbvonda::lockedPins().empty());
    // Opened again, the line gives back no pin it no longer holds.
    tbvonda::clearCalls();
    ASSERT_EQ(KLine_bOpenChannel(ch, 7), 1);
    EXPECT_EQ(tbvonda::calls(), (std::vector<Call>{{"UnlockResource", {0}, 0},
                                                   {"LockResource", {0}, 1},
                                                   {"LockResourceOBDPin", {7}, 1},
                                                   {"SetupVProg", {0}, 1},
                                                   {"SetKLine1Pullup", {1}, 1},
                                                   {"SetKLine1Pin", {7}, 1}}));
    ASSERT_EQ(KLine_bCloseChannel(ch), 1);
}

TEST_F(KLineLines, ARefusedStepUndoesWhatWasTaken) {
    struct Row {
        const char* what;
        const char* op;
    } rows[] = {
        {"serial resource", "LockResource"},
        {"pin", "LockResourceOBDPin"},
        {"pull-up", "SetKLine1Pullup"},
        {"route", "SetKLine1Pin"},
    };
    // Each row makes one step of the open answer 0. A refused serial resource leaves nothing to
    // undo, while a refused route comes when the resource, the pin and the pull-up are already
    // taken.
    for (const Row& r : rows) {
        tbvonda::reset();
        board(0);
        KLine_bInit();
        tbvonda::setResult(r.op, 0);
        ProtocolChannel* ch = channel(kLink1, 0);
        EXPECT_EQ(KLine_bOpenChannel(ch, 7), 0) << r.what;
        EXPECT_TRUE(tbvonda::lockedResources().empty()) << r.what;
        EXPECT_TRUE(tbvonda::lockedPins().empty()) << r.what;
        // Nothing is held: a close has nothing to release.
        tbvonda::clearCalls();
        // Closing a channel whose open failed still answers 1.
        EXPECT_EQ(KLine_bCloseChannel(ch), 1) << r.what;
        EXPECT_TRUE(tbvonda::calls().empty()) << r.what;
        fakecore::dropChannel(ch);
    }
}

TEST_F(KLineLines, TwoLinksOnOneLineRouteItOnceAndReleaseItWithTheLast) {
    board(0);
    ProtocolChannel* a = channel(kLink1, 0);
    ProtocolChannel* b = channel(kLink2, 0);
    ASSERT_EQ(KLine_bOpenChannel(a, 7), 1);
    tbvonda::clearCalls();
    ASSERT_EQ(KLine_bOpenChannel(b, 12), 1); // the second pin is ignored while the line is held
    EXPECT_TRUE(tbvonda::calls().empty());
    ASSERT_EQ(KLine_bCloseChannel(a), 1);
    EXPECT_TRUE(tbvonda::calls().empty());
    // The hold belongs to the line and not to the link that routed it: pin 7 stays locked although
    // its opener has closed.
    EXPECT_EQ(tbvonda::lockedPins(), (std::vector<int>{7}));
    ASSERT_EQ(KLine_bCloseChannel(b), 1);
    EXPECT_TRUE(tbvonda::lockedPins().empty());
    EXPECT_TRUE(tbvonda::lockedResources().empty());
}

TEST_F(KLineLines, VelmoMuxWritesThePinAndZeroOnTheLastClose) {
    board(12);
    ProtocolChannel* a = channel(kLink1, 1);
    ProtocolChannel* b = channel(kLink2, 1);
    ASSERT_EQ(KLine_bOpenChannel(a, 7), 1);
    EXPECT_EQ(read("/proc/sys/velmo_mux/k2_pin"), "7\n");
    ASSERT_EQ(KLine_bOpenChannel(b, 9), 1);
    EXPECT_EQ(read("/proc/sys/velmo_mux/k2_pin"), "7\n");
    ASSERT_EQ(KLine_bCloseChannel(a), 1);
    EXPECT_EQ(read("/proc/sys/velmo_mux/k2_pin"), "7\n");
    ASSERT_EQ(KLine_bCloseChannel(b), 1);
    EXPECT_EQ(read("/proc/sys/velmo_mux/k2_pin"), "0\n");
    EXPECT_EQ(read("/proc/sys/velmo_mux/k1_pin"), "");
    EXPECT_TRUE(tbvonda::calls().empty());
}

TEST_F(KLineLines, MuxEnablesBothLinesOnTheFirstOpenAndWritesNothingOnClose) {
    board(13);
    ProtocolChannel* ch = channel(kLink1, 0);
    ASSERT_EQ(KLine_bOpenChannel(ch, 7), 1);
    EXPECT_EQ(read("/proc/sys/mux/kx_pullup"), "1\n");
    EXPECT_EQ(read("/proc/sys/mux/k1_en"), "1\n");
    EXPECT_EQ(read("/proc/sys/mux/k2_en"), "1\n");
    // Emptied so that a write during the close becomes visible; writing the same 1 again over the
    // old text would go unnoticed.
    for (const char* f : {"kx_pullup", "k1_en", "k2_en"})
        file(std::string("/proc/sys/mux/") + f);
    ASSERT_EQ(KLine_bCloseChannel(ch), 1);
    for (const char* f : {"kx_pullup", "k1_en", "k2_en"})
        EXPECT_EQ(read(std::string("/proc/sys/mux/") + f), "") << f;
    EXPECT_TRUE(tbvonda::calls().empty());
}

TEST(Kw1281Closed, APollWithoutTheDeviceGivesNothingAndCallsNoDriver) {
    ASSERT_EQ(kwp1281_drv, -1);
    // Length and error start at 99, so the zeros expected below must have been written by the
    // poll.
    uint32_t len = 99, ts = 0;
    uint16_t err = 99;
    // The capture redirects the descriptor and not the stdio buffer: text still buffered from
    // earlier would otherwise end up in the captured output.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    KW1281_DataInd(&len, &err, &ts);
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(out, "KW1281_DataInd drv-1\n");
}

} // namespace
