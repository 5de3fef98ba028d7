// The module's user-space port with the base driver joined to the line program, against the
// ECU program: the same exchange as on the virtual clock, in real time between processes.
#include "TestSupport.h"

#include "kline_dev.h"
#include "klinemod/klinemod_dev.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "cpsets/comparam_sets.h"

#include <gtest/gtest.h>
#include <array>
#include <cstdlib>
#include <ftw.h>
#include <signal.h>
#include <string>
#include <vector>

namespace klinemod::programtest {
namespace {

using Bytes = std::vector<uint8_t>;
using testkit::CChildProcess;

// Each test runs the line and, if it asks for one, the ECU as child processes, with the module in
// the test process. Time is real here, so tests wait for flags with a limit and do not check exact
// times. The directory is declared first and is therefore removed last, after the process objects
// that use it.
class Programs : public ::testing::Test {
  protected:
    testkit::CTempDir dir{"klinemod-test-"};
    CChildProcess line, ecu;
    int fd = -1;

    void SetUp() override {
        // The variable set next points at this directory and must be in place before the first
        // child starts, since a child inherits the environment as it is at that moment.
        ASSERT_TRUE(dir.ok());
        ::setenv("VCI_SIM_DIR", dir.path().c_str(), 1);
        klinemod_reset();
        klinemod_setLogSink([](void*, const char*) {}, nullptr);
        ASSERT_TRUE(line.startPiped({KLINED_PATH}));
        std::string l;
        // Waits for the line program to report that it is ready. Starting the ECU or opening the
        // device earlier could find no line to join.
        ASSERT_TRUE(line.readLine(l));
        ASSERT_EQ(l, "klined ready");
    }
    void TearDown() override {
        if (fd >= 0) {
            EXPECT_EQ(klinemod_close(fd), 0);
        }
        klinemod_setLogSink(nullptr, nullptr);
        // The ECU is stopped before the line it is attached to, and the module has let go of the
        // line by then. The pid check passes over a process that was never started, such as the
        // ECU in tests without one. A stop result other than 0 within 5 seconds fails the test.
        for (CChildProcess* c : {&ecu, &line}) {
            if (c->pid() > 0) {
                EXPECT_EQ(c->stop(SIGTERM, 5000), 0);
            }
        }
    }
    void startEcu(std::vector<std::string> args = {}) {
        // The program path goes in front because the list is the complete command line; a test
        // passes only the options.
        args.insert(args.begin(), KLINEECU_PATH);
        ASSERT_TRUE(ecu.startPiped(args));
        std::string l;
        ASSERT_TRUE(ecu.readLine(l));
        ASSERT_EQ(l, "klineecu ready on kline0 (address 0x10)");
    }
    void openLine() {
        fd = klinemod_open("/dev/klinemod/1");
        ASSERT_GE(fd, 0);
        uint8_t bus[7] = {0, 0, 0, 0, 6, 0, 1};
        CPS_vPutHost(bus, 4, 10400);
        ASSERT_EQ(klinemod_ioctl(fd, IOCTL_SET_BUSPARAMS, bus), 0);
        std::array<uint8_t, KLINE_COMPARAMS_SIZE> set{};
        CPS_iWireToHost(CPS_SET_ISO14230_2, set.data(), ISO_14230_2_DEFAULT);
        uint8_t urid[4] = {0x10, 0, 0xF1, 0};
        // Zero initialisation selects channel 0, so one record serves all three calls and only its
        // word changes. The word is an address for the first two requests and the plain value 1
        // for the activation.
        KLineChannelRecord r{};
        r.uptrWord = uintptr_t(set.data());
        ASSERT_EQ(klinemod_ioctl(fd, IOCTL_SET_COMPARAMS, &r), 0);
        r.uptrWord = uintptr_t(urid);
        ASSERT_EQ(klinemod_ioctl(fd, IOCTL_SET_URID_TABLE, &r), 0);
        r.uptrWord = 1;
        ASSERT_EQ(klinemod_ioctl(fd, IOCTL_ACTIVATE_CHANNEL, &r), 0);
    }
    int send(const Bytes& data, uint8_t init) {
        KLineSendRecord r{};
        r.u8InitFlag = init;
        r.u8Length = uint8_t(data.size());
        r.uptrData = uintptr_t(data.data());
        return klinemod_ioctl(fd, IOCTL_SEND, &r);
    }
    // Polls channel 0's status as the engine does, once a millisecond, until all of `want`
    // came or the time is up; the flags seen.
    uint16_t awaitFlags(uint16_t want, int timeoutMs = 3000) {
        // Each status read clears the flags, and in real time they arrive over several polls, so
        // they have to be gathered. If one poll sees TX_DONE and a later one STORED, the result
        // holds both. It may also hold flags that were not asked for, and after a time-out it
        // holds whatever came until then.
        uint16_t seen = 0;
        const uint64_t deadline = plat::monoMs() + uint64_t(timeoutMs);
        while ((seen & want) != want && plat::monoMs() < deadline) {
            uint8_t rec[KLINE_STATUS_SIZE];
            EXPECT_EQ(klinemod_ioctl(fd, IOCTL_GET_STATUS, rec), 0);
            seen = uint16_t(seen | CPS_u32GetHost(rec + KLINE_STATUS_OFS_FLAGS, 2));
            plat::sleepMs(1);
        }
        return seen;
    }
    Bytes receive(Bytes* header = nullptr, uint8_t* checksum = nullptr) {
        // The zeroed first byte asks for channel 0. If no telegram is waiting the length is 0 and
        // the result is an empty vector.
        uint8_t rec[KLINE_RX_SIZE] = {0};
        EXPECT_EQ(klinemod_ioctl(fd, IOCTL_RECEIVE, rec), 0);
        if (header)
            header->assign(rec + KLINE_RX_OFS_HEADER,
                           rec + KLINE_RX_OFS_HEADER + rec[KLINE_RX_OFS_HDR_COUNT]);
        if (checksum) *checksum = rec[KLINE_RX_OFS_CHECKSUM];
        return Bytes(rec + KLINE_RX_OFS_DATA, rec + KLINE_RX_OFS_DATA + rec[KLINE_RX_OFS_LENGTH]);
    }
};

TEST_F(Programs, FastInitStartCommunicationAndTesterPresent) {
    startEcu();
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    // Waiting for these flags and then comparing for equality also shows that no error flag came
    // in the meantime.
    EXPECT_EQ(awaitFlags(KLINE_STATUS_TX_DONE | KLINE_STATUS_START_MSG | KLINE_STATUS_STORED),
              KLINE_STATUS_TX_DONE | KLINE_STATUS_START_MSG | KLINE_STATUS_STORED);
    Bytes header;
    uint8_t checksum = 0;
    EXPECT_EQ(receive(&header, &checksum), (Bytes{0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(header, (Bytes{0x83, 0xF1, 0x10}));
    EXPECT_EQ(checksum, 0xC3);
    // The first receive took the telegram out of the buffer, so a second one finds nothing.
    EXPECT_TRUE(receive().empty());

    ASSERT_EQ(send({0x3E}, 4), 0);
    // Only two flags are awaited, but the start flag is expected as well, because an answer has to
    // begin before it can be stored.
    EXPECT_EQ(awaitFlags(KLINE_STATUS_TX_DONE | KLINE_STATUS_STORED),
              KLINE_STATUS_TX_DONE | KLINE_STATUS_START_MSG | KLINE_STATUS_STORED);
    EXPECT_EQ(receive(), (Bytes{0x7E}));
}

TEST_F(Programs, AnAnswerThatStopsGivesTheByteTimeOut) {
    // The full answer has seven bytes: three of header, three of data and the checksum. After five
    // of them the module waits in vain for the next, reports the error and keeps nothing for
    // receive.
    startEcu({"--fault", "truncate:5"});
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    EXPECT_EQ(awaitFlags(KLINE_STATUS_ERROR),
              KLINE_STATUS_TX_DONE | KLINE_STATUS_START_MSG | KLINE_STATUS_ERROR);
    EXPECT_TRUE(receive().empty());
}

TEST_F(Programs, WithoutAnEcuNothingAnswersAndWithoutTheLineNothingOpens) {
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    // The stored flag never comes without an ECU, so this call uses its full 300 ms. The done flag
    // comes all the same, since it depends only on the tester's own bytes.
    EXPECT_EQ(awaitFlags(KLINE_STATUS_STORED, 300), KLINE_STATUS_TX_DONE);
    EXPECT_EQ(klinemod_close(fd), 0);
    // Marks the descriptor as closed; otherwise TearDown would close it a second time and fail its
    // check.
    fd = -1;
    EXPECT_EQ(line.stop(SIGTERM, 5000), 0);
    EXPECT_EQ(klinemod_open("/dev/klinemod/1"), -1);
}

// The engine's device seam reaches the same port.
TEST_F(Programs, TheEnginesSeamReadsTheVersion) {
    // The descriptor is kept apart from fd, which stays -1, so the test closes it through the same
    // seam and TearDown has nothing to close.
    const int d = kline_devOpen("/dev/klinemod/1");
    ASSERT_GE(d, 0);
    uint32_t v = 0;
    EXPECT_EQ(kline_devIoctl(d, IOCTL_GET_VERSION, &v), 0);
    EXPECT_EQ(v, KLINEMOD_VERSION);
    EXPECT_EQ(kline_devIoctl(d, IOCTL_GET_VERSION, nullptr), -1);
    EXPECT_EQ(kline_devClose(d), 0);
}

} // namespace
} // namespace klinemod::programtest
