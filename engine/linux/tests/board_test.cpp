// Board functions and hardware options on a board laid out under VCI_ROOT: the board-library
// call sequences of the CAN controllers and the undo of a failed lock, the multiplexer files,
// the option flags, the programming voltage, the Ethernet switch, the command-server
// keep-alive and voltages, and the status LED.
#include "FakeCore.h"

#include "can_ctrl.h"
#include "csd_client.h"
#include "hw_options.h"
#include "module.h"
#include "tbvonda/TbvondaControl.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tbvonda::Call;

// The command server as the board functions see it.
struct CsdFake {
    // In these fakes 1 means success and a negative value an error, as the client's callers see
    // them.
    int32_t openResult = 1;
    int32_t keepAliveResult = 1;
    int opens = 0, keepAlives = 0, closes = 0;
    // A pin without an entry answers -5, so a test makes a voltage unreadable by leaving it out or
    // erasing it.
    std::map<int, std::pair<int32_t, long>> voltages; // pin -> result, mV
};
CsdFake csd;

const std::string kLedFile = "/sys/class/leds/LED_B/brightness";

// One board folder for the whole program: the LED file stays open once used.
testkit::CTempDir& boardFolder() {
    static testkit::CTempDir dir("englinux_board_");
    return dir;
}
std::string root() {
    // The initialiser runs on the first call only, and SetUp makes that call before it touches the
    // board, so VCI_ROOT is set by the time the board functions look for files.
    static const std::string r = [] {
        std::string d = boardFolder().path();
        setenv("VCI_ROOT", d.c_str(), 1);
        return d;
    }();
    return r;
}

} // namespace

// This and the three functions after it take the place of the real client at link time, so no
// socket is opened. The handle 7 is arbitrary; the fakes ignore it.
int32_t CS_Conn_Open(int* connection) {
    ++csd.opens;
    *connection = 7;
    return csd.openResult;
}
int32_t CS_Conn_KeepAlive(int) {
    ++csd.keepAlives;
    return csd.keepAliveResult;
}
int32_t CS_Conn_Close(int) {
    ++csd.closes;
    return 1;
}
int32_t CS_PM_GetVoltage(int, int pinIndex, long* millivolts, int blocking) {
    // Checks in passing that the board functions ask for each voltage in blocking mode.
    EXPECT_EQ(blocking, 1);
    auto it = csd.voltages.find(pinIndex);
    if (it == csd.voltages.end()) return -5;
    *millivolts = it->second.second;
    return it->second.first;
}

namespace {

// Removes the board folder once every test has run.
class BoardFolder : public ::testing::Environment {
  public:
    void TearDown() override { boardFolder().remove(); }
};
// Registered while globals are initialised, before the tests run; the variable exists only to make
// the call possible here. GoogleTest owns the environment and deletes it.
const auto* const kBoardFolder = ::testing::AddGlobalTestEnvironment(new BoardFolder);

// Gives each test a bare board: old files removed, fakes cleared and options probed again. The
// board functions keep state of their own between tests, such as the connection and the
// programming voltage, which is why SetUp and TearDown undo that through the real calls.
class Board : public ::testing::Test {
  protected:
    void SetUp() override {
        // The "sys" folder stays because the LED file in it may still be open; after a delete the
        // module would go on writing to a file that text() no longer finds.
        for (const auto& e : fs::directory_iterator(root()))
            if (e.path().filename() != "sys") fs::remove_all(e.path());
        file(kLedFile, "0\n");
        tbvonda::reset();
        fakecore::reset();
        csd = CsdFake{};
        deinitModule(); // no connection of an earlier test is left
        // The close made by deinitModule may have been counted, so the counters start again from
        // zero.
        csd = CsdFake{};
        // Probing without added files resets the options that an earlier test's board had set.
        layout({});
    }
    // The on/off state outlives the fixture. When nothing is on, the call is merely refused.
    void TearDown() override {
        // Switch the programming voltage off again, whatever the test left on.
        PDU_SetProgVoltage(0, 0);
    }
    static void file(const std::string& path, const std::string& text) {
        fs::path p = root() + path;
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the next line reads it.
        std::ofstream(p) << text;
    }
    static std::string text(const std::string& path) {
        std::ifstream f(root() + path);
        // A marker instead of an empty string lets a test tell an absent file from an empty one.
        if (!f) return "<missing>";
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The board's files, then the flags probed from them.
    static void layout(const std::map<std::string, std::string>& files) {
        // Adds to the files already there. A test that needs a different board calls SetUp first,
        // unless it wants both sets present. The content "<dir>" creates a folder instead of a
        // file.
        for (const auto& [path, content] : files) {
            if (content == "<dir>")
                fs::create_directories(root() + path);
            else
                file(path, content);
        }
        InitCrvHwSwOptions();
        // Calls made during the probing are dropped, so the recorded list starts with the test's
        // own actions.
        tbvonda::clearCalls();
    }
    // The file is empty: its presence alone selects the board library.
    static void boardLibraryBoard() { layout({{"/csd/lib/libtbvonda.so", ""}}); }
};

TEST_F(Board, OptionFlagsFollowTheBoardFiles) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> files;
        std::map<uint32_t, uint8_t> flags;
    };
    // Each row lists only the flags it is about. With both libraries present the kastor one wins:
    // flag 0 is set and flag 4 is not. A 2.6 kernel sets flags 2 and 10 together.
    const Row rows[] = {
        {"bare", {}, {{0, 0}, {2, 0}, {4, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}}},
        {"kastor library", {{"/csd/lib/libkastor.so", ""}}, {{0, 1}, {4, 0}}},
        {"tbvonda library", {{"/csd/lib/libtbvonda.so", ""}}, {{0, 0}, {4, 1}}},
        {"both libraries",
         {{"/csd/lib/libkastor.so", ""}, {"/csd/lib/libtbvonda.so", ""}},
         {{0, 1}, {4, 0}}},
        {"2.6 kernel", {{"/proc/version", "Linux version 2.6.33-rc1 (gcc)\n"}}, {{2, 1}, {10, 1}}},
        {"other kernel", {{"/proc/version", "Linux version 3.2.6\n"}}, {{2, 0}, {10, 0}}},
        {"atmel 254", {{"/proc/atmel/version", "254\n"}}, {{11, 1}}},
        {"atmel 253", {{"/proc/atmel/version", "253\n"}}, {{11, 0}}},
        {"velmo multiplexer", {{"/proc/sys/velmo_mux", "<dir>"}}, {{12, 1}, {13, 0}}},
        {"mux multiplexer", {{"/proc/sys/mux", "<dir>"}}, {{12, 0}, {13, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Several boards share one test, so the files of the row before have to be removed by
        // hand.
        SetUp();
        layout(r.files);
        for (const auto& [flag, value] : r.flags)
            EXPECT_EQ(QueryCrvHwSwOpt(flag), value) << "flag " << flag;
        // These flags answer 2 and flag 14 answers 0 whatever the board looks like.
        for (uint32_t never : {1u, 3u, 5u, 6u, 7u, 8u, 9u})
            EXPECT_EQ(QueryCrvHwSwOpt(never), 2) << "flag " << never;
        EXPECT_EQ(QueryCrvHwSwOpt(14), 0);
    }
    // The answers replace the flag numbers in place: with the tbvonda library {4, 14, 1} becomes
    // {1, 0, 2}.
    uint32_t list[3] = {4, 14, 1};
    layout({{"/csd/lib/libtbvonda.so", ""}});
    QueryCrvHwSwOpts(list, 3);
    EXPECT_EQ(list[0], 1u);
    EXPECT_EQ(list[1], 0u);
    EXPECT_EQ(list[2], 2u);
    EXPECT_EQ(ReadValueFromFile("/no/such/file"), -2);
}

TEST_F(Board, ControllerActivationCallsTheBoardLibraryOnFirstAndLastReference) {
    struct Row {
        const char* name;
        uint8_t controller, pin1, pin2, lowSpeed;
        std::vector<Call> on, off;
    };
    // Each call is written as name, arguments and result. CAN1 locks resource 2 and CAN2 resource
    // 3, both followed by the two pins. Low speed uses another transceiver call, adds the
    // multiplexer call and enables the controller with 2 instead of 1. The release gives the locks
    // back before it switches the hardware off.
    const Row rows[] = {
        {"CAN1 high speed",
         0,
         6,
         14,
         0,
         {{"LockResource", {2}, 1},
          {"LockResourceOBDPin", {6}, 1},
          {"LockResourceOBDPin", {14}, 1},
          {"CAN1TranceiverCtrl", {1}, 1},
          {"EnableCAN", {1}, 1}},
         {{"UnlockResource", {2}, 1},
          {"UnlockResourceOBDPin", {6}, 1},
          {"UnlockResourceOBDPin", {14}, 1},
          {"CAN1TranceiverCtrl", {0}, 1},
          {"EnableCAN", {0}, 1}}},
        {"CAN2 high speed",
         1,
         3,
         11,
         0,
         {{"LockResource", {3}, 1},
          {"LockResourceOBDPin", {3}, 1},
          {"LockResourceOBDPin", {11}, 1},
          {"CAN2TranceiverCtrl", {1}, 1},
          {"EnableCAN2", {1}, 1}},
         {{"UnlockResource", {3}, 1},
          {"UnlockResourceOBDPin", {3}, 1},
          {"UnlockResourceOBDPin", {11}, 1},
          {"CAN2TranceiverCtrl", {0}, 1},
          {"EnableCAN2", {0}, 1}}},
        {"CAN2 low speed",
         1,
         1,
         9,
         1,
         {{"LockResource", {3}, 1},
          {"LockResourceOBDPin", {1}, 1},
          {"LockResourceOBDPin", {9}, 1},
          {"CAN2LSTranceiverCtrl", {1}, 1},
          {"CAN2MuxCtrl", {3}, 1},
          {"EnableCAN2", {2}, 1}},
         {{"UnlockResource", {3}, 1},
          {"UnlockResourceOBDPin", {1}, 1},
          {"UnlockResourceOBDPin", {9}, 1},
          {"CAN2LSTranceiverCtrl", {0}, 1},
          {"CAN2MuxCtrl", {3}, 1},
          {"EnableCAN2", {0}, 1}}},
    };
    boardLibraryBoard();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tbvonda::clearCalls();
        EXPECT_EQ(can_bInitInternal(r.controller, r.pin1, r.pin2, r.lowSpeed), 1);
        EXPECT_EQ(tbvonda::calls(), r.on);
        tbvonda::clearCalls();
        // The pins differ from the first call on purpose: they are ignored while the controller is
        // in use. The first release takes the count from 2 to 1 without a board call, and the
        // second reaches 0 and runs the whole off sequence.
        EXPECT_EQ(can_bInitInternal(r.controller, 5, 5, 0), 1); // second reference: nothing
        EXPECT_EQ(can_bDeinitInternal(r.controller), 1);
        EXPECT_TRUE(tbvonda::calls().empty());
        EXPECT_EQ(can_bDeinitInternal(r.controller), 1);
        EXPECT_EQ(tbvonda::calls(), r.off);
        EXPECT_TRUE(tbvonda::lockedResources().empty());
        EXPECT_TRUE(tbvonda::lockedPins().empty());
        EXPECT_EQ(can_uiReferences(r.controller), 0);
    }
    // Controller 0 has no low-speed transceiver.
    EXPECT_EQ(config_can(1, 0, 6, 14, 1), 0);
    // Switching off after the refused activation must leave no pin locked either.
    config_can(0, 0, 0, 0, 1);
    EXPECT_TRUE(tbvonda::lockedPins().empty());
}

TEST_F(Board, FailedLockReleasesWhatWasLockedAndRefuses) {
    // op and arg pick the one lock call that is made to fail; calls is the full sequence expected
    // from a single activation.
    struct Row {
        const char* name;
        const char* op;
        int arg;
        std::vector<Call> calls;
    };
    // All three locks are tried even after one has failed. The undo then releases just those that
    // succeeded: when pin 6 is taken, resource 2 and pin 14 are unlocked and pin 6 is not, because
    // another user holds it.
    const Row rows[] = {
        {"controller taken",
         "LockResource",
         2,
         {{"LockResource", {2}, 0},
          {"LockResourceOBDPin", {6}, 1},
          {"LockResourceOBDPin", {14}, 1},
          {"UnlockResourceOBDPin", {6}, 1},
          {"UnlockResourceOBDPin", {14}, 1}}},
        {"first pin taken",
         "LockResourceOBDPin",
         6,
         {{"LockResource", {2}, 1},
          {"LockResourceOBDPin", {6}, 0},
          {"LockResourceOBDPin", {14}, 1},
          {"UnlockResource", {2}, 1},
          {"UnlockResourceOBDPin", {14}, 1}}},
        {"second pin taken",
         "LockResourceOBDPin",
         14,
         {{"LockResource", {2}, 1},
          {"LockResourceOBDPin", {6}, 1},
          {"LockResourceOBDPin", {14}, 0},
          {"UnlockResource", {2}, 1},
          {"UnlockResourceOBDPin", {6}, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the failure set for the row before, which would otherwise stay in force.
        tbvonda::reset();
        boardLibraryBoard();
        tbvonda::setResultFor(r.op, r.arg, 0);
        EXPECT_EQ(config_can(1, 0, 6, 14, 0), 0);
        EXPECT_EQ(tbvonda::calls(), r.calls);
        EXPECT_TRUE(tbvonda::lockedResources().empty());
        EXPECT_TRUE(tbvonda::lockedPins().empty());
        // The link keeps its reference all the same; its release unlocks nothing more.
        EXPECT_EQ(can_bInitInternal(0, 6, 14, 0), 1);
        // The count is 1 although the lock failed, so the matching release below is still
        // required.
        EXPECT_EQ(can_uiReferences(0), 1);
        tbvonda::clearCalls();
        can_bDeinitInternal(0);
        // rfind with position 0 looks at the start of the name only, so a result of 0 means that
        // the name begins with "Unlock".
        for (const Call& c : tbvonda::calls())
            EXPECT_NE(c.op.rfind("Unlock", 0), 0u) << c.op;
    }
}

TEST_F(Board, MultiplexerBoardsSwitchThroughTheirFiles) {
    // On this board, pins go out as text in one file per controller: 8 and 9 on controller 0
    // become "1+9". Switching controller 1 off writes "0" and sets the transceiver back to "hs",
    // even though low speed is passed again.
    layout({{"/proc/sys/velmo_mux/can1_pins", ""},
            {"/proc/sys/velmo_mux/can2_pins", ""},
            {"/proc/sys/velmo_mux/can2_trans", ""}});
    EXPECT_EQ(config_can(1, 0, 8, 9, 0), 1);
    EXPECT_EQ(text("/proc/sys/velmo_mux/can1_pins"), "1+9\n");
    EXPECT_EQ(config_can(1, 1, 3, 11, 1), 1);
    EXPECT_EQ(text("/proc/sys/velmo_mux/can2_pins"), "3+11\n");
    EXPECT_EQ(text("/proc/sys/velmo_mux/can2_trans"), "ls\n");
    EXPECT_EQ(config_can(0, 1, 0, 0, 1), 1);
    EXPECT_EQ(text("/proc/sys/velmo_mux/can2_pins"), "0\n");
    EXPECT_EQ(text("/proc/sys/velmo_mux/can2_trans"), "hs\n");
    EXPECT_TRUE(tbvonda::calls().empty());

    SetUp();
    // This board has one file per signal. The starting values are the opposite of the expected
    // ones, so each check proves a write. The file can1_en is left out for the last case.
    layout({{"/proc/sys/mux/can2_en", "0\n"},
            {"/proc/sys/mux/can2_act", "0\n"},
            {"/proc/sys/mux/can2_stb", "1\n"},
            {"/proc/sys/mux/can1_act", "0\n"}});
    EXPECT_EQ(config_can(1, 1, 8, 9, 1), 1);
    EXPECT_EQ(text("/proc/sys/mux/can2_en"), "1\n");
    EXPECT_EQ(text("/proc/sys/mux/can2_act"), "1\n");
    EXPECT_EQ(text("/proc/sys/mux/can2_stb"), "0\n");
    // A switch file the board lacks is reported, never created.
    EXPECT_EQ(config_can(1, 0, 6, 14, 0), 1);
    EXPECT_EQ(text("/proc/sys/mux/can1_en"), "<missing>");
    EXPECT_EQ(text("/proc/sys/mux/can1_act"), "1\n");
}

TEST_F(Board, ProgrammingVoltageOnAKLinePin) {
    // The voltage is checked as well as the state: 12000 is refused with 128, while a valid "off"
    // with nothing on gives 80.
    EXPECT_EQ(PDU_SetProgVoltage(12000, 7), 128u);
    EXPECT_EQ(PDU_SetProgVoltage(0, 7), 80u); // nothing on
    tbvonda::clearCalls();
    // Only the low byte of the pin reaches the board: 0x107 becomes 7. The last call carries the
    // level, 2 for 20000 mV and 1 for 16000 mV.
    EXPECT_EQ(PDU_SetProgVoltage(20000, 0x107), 0u);
    EXPECT_EQ(tbvonda::calls(), (std::vector<Call>{{"LockResource", {0}, 1},
                                                   {"SetKLine1Pin", {7}, 1},
                                                   {"EnableVProgKLine1", {1}, 1},
                                                   {"SetupVProg", {2}, 1}}));
    EXPECT_EQ(PDU_SetProgVoltage(16000, 7), 80u); // already on
    tbvonda::clearCalls();
    // 0xFFFFFFFF is -1 as an unsigned value and means off, like 0. The line is unlocked last,
    // after the voltage has been taken away.
    EXPECT_EQ(PDU_SetProgVoltage(0xFFFFFFFFu, 7), 0u);
    EXPECT_EQ(tbvonda::calls(), (std::vector<Call>{{"SetKLine1Pin", {7}, 1},
                                                   {"EnableVProgKLine1", {0}, 1},
                                                   {"SetupVProg", {0}, 1},
                                                   {"UnlockResource", {0}, 1}}));

    // K-Line 1 busy: the second line carries it; both busy: 48.
    ASSERT_EQ(LockResource(0), 1);
    tbvonda::clearCalls();
    // The test itself holds resource 0, so the first lock returns 0 and the same steps follow on
    // the second line.
    EXPECT_EQ(PDU_SetProgVoltage(16000, 12), 0u);
    EXPECT_EQ(tbvonda::calls(), (std::vector<Call>{{"LockResource", {0}, 0},
                                                   {"LockResource", {1}, 1},
                                                   {"SetKLine2Pin", {12}, 1},
                                                   {"EnableVProgKLine2", {1}, 1},
                                                   {"SetupVProg", {1}, 1}}));
    EXPECT_EQ(PDU_SetProgVoltage(0, 12), 0u);
    // This lock succeeds only because the switch-off before it gave the second line back. With
    // both lines held by the test, no line is left.
    ASSERT_EQ(LockResource(1), 1);
    EXPECT_EQ(PDU_SetProgVoltage(16000, 12), 48u);

    layout({{"/proc/sys/mux", "<dir>"}});
    // A board with this multiplexer answers 1 for the request and reads back 0 mV.
    EXPECT_EQ(PDU_SetProgVoltage(16000, 12), 1u);
    EXPECT_EQ(PDU_GetProgVoltage(), 0u);
}

TEST_F(Board, EthernetSwitchByBoard) {
    boardLibraryBoard();
    // With the board library 1 means done and 0 means refused. The multiplexer boards below return
    // 0 even though their files are written, so there the files are what counts.
    EXPECT_EQ(PDU_SetEthSwitchState(1), 1u);
    EXPECT_EQ(PDU_SetEthSwitchState(7), 0u);
    EXPECT_EQ(fakecore::traceCount("Switch ethernet state to 7 failed"), 1);
    tbvonda::clearCalls();
    deinitModule(); // the client goes: the switch goes off
    EXPECT_EQ(tbvonda::calls(), (std::vector<Call>{{"EnableEthernet", {0}, 1}}));
    // Makes the library call itself fail, to show that a valid state is reported and traced in the
    // same way.
    tbvonda::setResult("EnableEthernet", 0);
    EXPECT_EQ(PDU_SetEthSwitchState(1), 0u);
    EXPECT_EQ(fakecore::traceCount("Switch ethernet state to 1 failed"), 1);

    // SetUp is not called here, so the board library's file is still present and the multiplexer
    // takes precedence over it.
    layout({{"/proc/sys/velmo_mux/eth_en", ""}});
    EXPECT_EQ(PDU_SetEthSwitchState(1), 0u);
    EXPECT_EQ(text("/proc/sys/velmo_mux/eth_en"), "on\n");
    EXPECT_EQ(PDU_SetEthSwitchState(0), 0u);
    EXPECT_EQ(text("/proc/sys/velmo_mux/eth_en"), "off\n");

    SetUp();
    layout({{"/proc/sys/mux/vfet_en", "0\n"},
            {"/proc/sys/mux/can2_en", "1\n"},
            {"/proc/sys/mux/eth_act", "0\n"},
            {"/proc/sys/mux/eth_en", "0\n"}});
    // Switching Ethernet on also turns CAN2 off: can2_en goes from 1 to 0 while the other three
    // files go to 1.
    EXPECT_EQ(PDU_SetEthSwitchState(1), 0u);
    EXPECT_EQ(text("/proc/sys/mux/vfet_en"), "1\n");
    EXPECT_EQ(text("/proc/sys/mux/can2_en"), "0\n");
    EXPECT_EQ(text("/proc/sys/mux/eth_act"), "1\n");
    EXPECT_EQ(text("/proc/sys/mux/eth_en"), "1\n");
    EXPECT_TRUE(tbvonda::calls().empty());
}

TEST_F(Board, CommandServerConnectionAndKeepAlive) {
    EXPECT_TRUE(initModule());
    EXPECT_EQ(csd.opens, 1);
    // The argument is the time passed since the last call, in milliseconds, and the calls add up:
    // 29999 sends nothing, and 1 more makes 30000 and sends the keep-alive.
    EXPECT_FALSE(moduleKeepAlive(29999));
    EXPECT_EQ(csd.keepAlives, 0);
    EXPECT_TRUE(moduleKeepAlive(1));
    EXPECT_EQ(csd.keepAlives, 1);
    EXPECT_FALSE(moduleKeepAlive(29999)); // the counter was left at 0
    csd.keepAliveResult = -5;
    // The 29999 before this call was kept, so 1 more is enough for the second keep-alive. Its
    // failure is traced with the code and returned as false.
    EXPECT_FALSE(moduleKeepAlive(1));
    EXPECT_EQ(csd.keepAlives, 2);
    EXPECT_EQ(fakecore::traceCount("CSD keep alive failed with: -5"), 1);
    deinitModule();
    deinitModule(); // teardown and exit: one close
    EXPECT_EQ(csd.closes, 1);

    // After the two teardowns no connection is left, so initModule has to open a new one and meets
    // the failure.
    csd.openResult = -5;
    EXPECT_FALSE(initModule());
    EXPECT_EQ(fakecore::traceCount("opening CSD failed with: -5"), 1);

    // Boards without a command server.
    for (const char* mux : {"/proc/sys/mux", "/proc/sys/velmo_mux"}) {
        SetUp();
        layout({{mux, "<dir>"}});
        EXPECT_TRUE(initModule());
        // Well past the interval, yet nothing is sent: these boards report success without a
        // connection.
        EXPECT_TRUE(moduleKeepAlive(40000));
        deinitModule();
        EXPECT_EQ(csd.opens + csd.keepAlives + csd.closes, 0) << mux;
    }
}

TEST_F(Board, VoltagesCableAndIgnition) {
    csd.voltages[CSD_PIN_OBD16] = {1, 12345};
    EXPECT_EQ(PDU_GetVBAT(), 12345u);
    // An error result is turned into 0xFFFFFFFF, so it cannot be mistaken for a reading of 0 mV.
    csd.voltages[CSD_PIN_OBD16] = {-4, 0};
    EXPECT_EQ(PDU_GetVBAT(), 0xFFFFFFFFu);
    csd.voltages[CSD_PIN_VPRG] = {1, 16020};
    EXPECT_EQ(PDU_GetProgVoltage(), 16020u);
    EXPECT_EQ(fakecore::traceCount("csd state: 1, VPrg=16020"), 1);

    struct Cable {
        long id1, id2;
        bool id2ok;
        uint32_t id;
    };
    // The two readings together select the cable: 2400 and 2490 mV give 8016. When the second
    // cannot be read the answer is -2. Pairs that match no cable give -1 or -2 even though both
    // readings are good.
    const Cable cables[] = {
        {2400, 2490, true, 8016}, {1600, 4400, true, uint32_t(-2)}, {1000, 4000, true, 8001},
        {3000, 3600, true, 8003}, {4000, 4499, true, uint32_t(-1)}, {2000, 0, false, uint32_t(-2)},
    };
    for (const Cable& c : cables) {
        csd.voltages[CSD_PIN_ID1] = {1, c.id1};
        csd.voltages[CSD_PIN_ID2] = {c.id2ok ? 1 : -5, c.id2};
        EXPECT_EQ(PDU_GetCableID(), c.id) << c.id1 << " " << c.id2;
    }

    struct Ignition {
        uint32_t pin;
        long vbat, vign;
        uint32_t state;
    };
    // With 12000 mV on the battery pin, 11000 counts as on and 9999 as off. Pins 0 and 8 are both
    // accepted; pin 5 gives -2 and the trace that is checked after the loop.
    const Ignition ignitions[] = {
        {8, 12000, 11000, 1},
        {0, 12000, 4999, 0},
        {8, 12000, 9999, 0},
        {8, 10000, 11999, 1},
        {5, 12000, 12000, uint32_t(-2)},
    };
    for (const Ignition& g : ignitions) {
        csd.voltages[CSD_PIN_OBD16] = {1, g.vbat};
        csd.voltages[CSD_PIN_OBD8] = {1, g.vign};
        EXPECT_EQ(PDU_GetIgnitionSenseSate(g.pin), g.state) << g.pin << " " << g.vign;
    }
    EXPECT_EQ(fakecore::traceCount("Pin (5) invalid for ignition sense"), 1);
    // Without an entry the fake answers -5, and the missing reading becomes -2 rather than "off".
    csd.voltages.erase(CSD_PIN_OBD8);
    EXPECT_EQ(PDU_GetIgnitionSenseSate(8), uint32_t(-2));

    layout({{"/proc/sys/velmo_mux", "<dir>"}});
    // The fake still holds 12000 mV for the battery pin, so 14000 shows that this board does not
    // ask the command server.
    EXPECT_EQ(PDU_GetVBAT(), 14000u);
    EXPECT_EQ(PDU_GetIgnitionSenseSate(8), uint32_t(-2));
    SetUp();
    layout({{"/proc/sys/mux", "<dir>"},
            {"/proc/sys/baseboard/kl30", "13200\n"},
            {"/proc/sys/baseboard/kl15", "9000\n"}});
    // On this board both values come from files. Pin 3, unlike on a command-server board, need not
    // be the ignition pin.
    EXPECT_EQ(PDU_GetVBAT(), 13200u);
    EXPECT_EQ(PDU_GetIgnitionSenseSate(3), 1u);
    // The options are not probed again, so the changed result shows that the file is read on each
    // call.
    file("/proc/sys/baseboard/kl15", "8000\n");
    EXPECT_EQ(PDU_GetIgnitionSenseSate(3), 0u);
}

TEST_F(Board, StatusLedTogglesWithTrafficAndFallsBack) {
    layout({{"/proc/sys/mux", "<dir>"}});
    SetLED(LED_ON);
    EXPECT_EQ(text(kLedFile), "1\n");
    // Traffic inverts the LED, so it goes dark here because it was lit before.
    SetLED(LED_TRAFFIC);
    EXPECT_EQ(text(kLedFile), "0\n");
    // The traffic state has to last for 1999 refreshes; the loop stops just short of the call that
    // ends it.
    for (int i = 0; i < 1999; ++i)
        SetLED(LED_REFRESH);
    EXPECT_EQ(text(kLedFile), "0\n");
    SetLED(LED_REFRESH); // the 2000th call: back to the connected state
    EXPECT_EQ(text(kLedFile), "1\n");
    SetLED(LED_OFF);
    EXPECT_EQ(text(kLedFile), "0\n");
}

} // namespace
