// The memory report from a fake /proc tree under VCI_ROOT, its percentage in 64 bits, and the
// VCI's forms of IOCTLs 6 (the PC's pin), 131 (zero time, system clock through its seams only)
// and 133 (option flag 11).
#include "FakeCore.h"

#include "hw_options.h"
#include "memory_log.h"
#include "mon_prot.h"
#include "zero_time.h"

#include "pdu_engine.h"
#include "tbvonda/TbvondaControl.h"

#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the memory report and the platform IOCTLs against a temporary root whose files the tests
// write themselves. SetUp points VCI_ROOT there before it detects the options; a test that adds a
// board file later has to detect them again. Results are read from process-wide state: the mem
// table, ConstructTime, the traces of the fake core and the call log of the board library. The
// zero time test replaces the clock functions, and TearDown takes the replacements out again.
class FakeBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = plat::tempDir() + "/englinux_proc_XXXXXX";
        // mkdtemp writes the chosen name over the X characters in place, so root takes the string
        // only after the call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        setenv("VCI_ROOT", root.c_str(), 1);
        fakecore::reset();
        tbvonda::reset();
        InitCrvHwSwOptions();
    }
    void TearDown() override {
        ZT_vSetClockSeams(nullptr, nullptr);
        unsetenv("VCI_ROOT");
        fs::remove_all(root);
    }
    void file(const std::string& path, const std::string& text) {
        fs::path p = root + path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Process 4321 plays the command server and process 1 is another program to be passed over.
    // The VmPeak line before VmSize checks that the size is picked by its label. Calling it again
    // with another value changes just the free memory.
    void procTree(int freeKb) {
        file("/proc/meminfo", "MemTotal:       64000000 kB\nMemFree:        " +
                                  std::to_string(freeKb) + " kB\nBuffers: 1 kB\n");
        // The explicit length keeps the zero bytes between the arguments, 10 + 1 + 6 + 1 = 18
        // here; without it the string would end at the first one.
        file("/proc/1/cmdline", std::string("/sbin/init\0splash\0", 18));
        file("/proc/4321/cmdline", std::string("/csd/bin/csd\0-d\0", 16));
        file("/proc/4321/status", "Name:\tcsd\nVmPeak:\t9999 kB\nVmSize:\t    5555 kB\n");
        file("/proc/self/cmdline", "/csd/bin/csd"); // not a process number: passed over
        file("/proc/" + std::to_string(getpid()) + "/status", "Name:\tpdufw\nVmSize:\t7777 kB\n");
    }
    std::string root;
};

TEST_F(FakeBoard, ReportsOnOpenAndCloseWithTheCommandServerFound) {
    procTree(2000);
    EXPECT_EQ(getPidCsd(), 1);
    EXPECT_EQ(mem[MEM_PID_CSD], 4321);
    getFreeMemory(1);
    EXPECT_EQ(mem[MEM_FREE_AT_START], 2000);

    memoryLogging("open ");
    procTree(3000);
    memoryLogging("close");
    // The percentage relates the free memory now to the value at the start: 3000 x 100 / 2000 =
    // 150. The blank at the end of "open " gives the two blanks in the first line.
    EXPECT_EQ(fakecore::traces(),
              (std::vector<std::string>{
                  "Phys. Memory on open  2000 kB (100%); virtual used by process 7777 kB, by csd "
                  "5555 kB",
                  "Phys. Memory on close 3000 kB (150%); virtual used by process 7777 kB, by csd "
                  "5555 kB"}));
}

TEST_F(FakeBoard, ReportsMinusOneForWhatCannotBeRead) {
    procTree(2000);
    fs::remove_all(root + "/proc/4321");
    EXPECT_EQ(getPidCsd(), 0);
    EXPECT_EQ(mem[MEM_PID_CSD], -1);
    getFreeMemory(1);
    memoryLogging("open ");
    // First just the command server was gone and its figure alone became -1; now nothing can be
    // read, so the percentage is -1 as well.
    fs::remove_all(root + "/proc");
    EXPECT_EQ(getPidCsd(), 0);
    getFreeMemory(1);
    EXPECT_EQ(mem[MEM_FREE_AT_START], -1);
    memoryLogging("close");
    EXPECT_EQ(fakecore::traces(),
              (std::vector<std::string>{
                  "Phys. Memory on open  2000 kB (100%); virtual used by process 7777 kB, by csd "
                  "-1 kB",
                  "Phys. Memory on close -1 kB (-1%); virtual used by process -1 kB, by csd -1 "
                  "kB"}));
}

TEST(MemoryPercent, ComputedInSixtyFourBits) {
    struct Row {
        int32_t start, now, percent;
    };
    // 30 GB free: now x 100 overflows 32 bits.
    for (Row r : {Row{30000000, 30000000, 100}, Row{30000000, 45000000, 150},
                  Row{2000000000, 1000000000, 50}, Row{3, 1, 33}, Row{10, 2000000000, INT32_MAX},
                  Row{0, 5, -1}, Row{-1, 5, -1}, Row{100, -1, -1}}) {
        mem[MEM_FREE_AT_START] = r.start;
        mem[MEM_FREE_NOW] = r.now;
        // The division truncates, 1 x 100 / 3 = 33, and a result too large is capped: 2000000000 x
        // 100 / 10 gives INT32_MAX. A start of zero or below, or a negative current value, gives
        // -1.
        EXPECT_EQ(MEM_iFreePercent(), r.percent) << r.start << " " << r.now;
    }
}

// Returns whether the platform part took the IOCTL; false leaves the code to the core. The second
// result is dropped.
bool ioctl(uint8_t link, uint8_t code, uint32_t in1, uint32_t in2, uint32_t* r1) {
    uint32_t r2 = 0;
    return PDU_bPlatformIoctl(link, VCI_tIoctl{link, code, in1, in2}, r1, &r2);
}

TEST_F(FakeBoard, TraceLevelsAnswerOptionFlagEleven) {
    uint32_t r1 = 99;
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 5, 0, &r1));
    EXPECT_EQ(r1, 0u);
    file("/proc/atmel/version", "254\n");
    InitCrvHwSwOptions();
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 1, 0, &r1));
    EXPECT_EQ(r1, 1u);
    // Both masks reached the core, whatever the option flag answered.
    EXPECT_EQ(fakecore::traceLevelMasks(), (std::vector<uint32_t>{5, 1}));
    EXPECT_FALSE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VBAT, 0, 0, &r1)); // left to the core
}

TEST_F(FakeBoard, ProgrammingVoltageGoesToThePinOfInputTwo) {
    file("/csd/lib/libtbvonda.so", "");
    InitCrvHwSwOptions();
    uint32_t r1 = 99;
    ASSERT_TRUE(ioctl(0, VCI_IOCTL_SET_PROG_VOLTAGE, 16000, 7, &r1));
    EXPECT_EQ(r1, 0u);
    ASSERT_TRUE(ioctl(0, VCI_IOCTL_SET_PROG_VOLTAGE, 0, 7, &r1));
    EXPECT_EQ(r1, 0u);
    // Other library calls are filtered out. What counts is that the pin is selected before the
    // voltage is switched, for switching on (16000) and off (0) alike.
    std::vector<tbvonda::Call> pins;
    for (const tbvonda::Call& c : tbvonda::calls())
        if (c.op == "SetKLine1Pin" || c.op == "SetupVProg") pins.push_back(c);
    EXPECT_EQ(pins, (std::vector<tbvonda::Call>{{"SetKLine1Pin", {7}, 1},
                                                {"SetupVProg", {1}, 1},
                                                {"SetKLine1Pin", {7}, 1},
                                                {"SetupVProg", {0}, 1}}));
}

int64_t g_clockS = 0;
std::vector<int64_t> g_clockSets;
int64_t readClock() {
    return g_clockS;
}
// Records the request without moving g_clockS, so the test alone decides what readClock() returns.
int setClock(int64_t s) {
    g_clockSets.push_back(s);
    return 0;
}

TEST_F(FakeBoard, ZeroTimeCarriesThePcZeroTimeOverToTheVciClock) {
    ZT_vSetClockSeams(readClock, setClock);
    g_clockSets.clear();
    g_clockS = 1000000;
    uint32_t r1 = 0;
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TIMESTAMP, 999990, 500, &r1));
    EXPECT_EQ(ConstructTime, 510u); // the VCI's clock is 10 s ahead of the PC's
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TIMESTAMP, 1000000, 700, &r1));
    EXPECT_EQ(ConstructTime, 700u);    // the same clocks: the PC's zero time as it is
    EXPECT_EQ(Mon_uiZeroTime(), 700u); // the monitoring link's records count from it too
    g_clockS = 100;
    // The difference of the clocks is added to the PC's zero time: 250 + (100 - 300) = 50.
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TIMESTAMP, 300, 250, &r1));
    EXPECT_EQ(ConstructTime, 50u); // the VCI's clock behind
    EXPECT_TRUE(g_clockSets.empty());

    // Boards without a command server take the PC's time as their clock.
    fs::create_directories(root + "/proc/sys/mux");
    InitCrvHwSwOptions();
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TIMESTAMP, 1234567, 1234000, &r1));
    // The zero time is taken over unchanged although readClock() still returns 100, so no
    // difference is applied here.
    EXPECT_EQ(ConstructTime, 1234000u);
    EXPECT_EQ(g_clockSets, (std::vector<int64_t>{1234567}));
}

} // namespace
