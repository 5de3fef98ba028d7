// The module on the simulated K-Line with a KWP2000 ECU, every time asserted on the virtual
// clock: fast init and StartCommunication, five-baud init, collision, byte time-out, break and
// bus parameters.
#include "LineFixture.h"

namespace klinemod::linetest {
namespace {

using klinesim::EventKind;
using klinesim::LineEvent;

// 10400 baud, 8N1: 962 us a byte. P4 5 ms between the tester's bytes, P2 25 ms and a 1 ms gap
// between the ECU's.
TEST_F(LineTest, FastInitAndStartCommunication) {
    startEcu();
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    runTo(74809);
    EXPECT_EQ(status0(), 0);
    runTo(74810);
    EXPECT_EQ(status0(), KLINE_STATUS_TX_DONE);
    const std::vector<LineEvent> tester = {
        {EventKind::Low, 0, 0, 25000}, byteAt(0x81, 50000, 50962), byteAt(0x10, 55962, 56924),
        byteAt(0xF1, 61924, 62886),    byteAt(0x81, 67886, 68848), byteAt(0x03, 73848, 74810)};
    EXPECT_EQ(wire.events, tester);

    runTo(112543);
    EXPECT_EQ(status0(), KLINE_STATUS_START_MSG);
    runTo(112544);
    EXPECT_EQ(status0(), KLINE_STATUS_STORED);
    EXPECT_EQ(status0(), 0);
    const std::vector<LineEvent> answer = {
        byteAt(0x83, 99810, 100772),  byteAt(0xF1, 101772, 102734), byteAt(0x10, 103734, 104696),
        byteAt(0xC1, 105696, 106658), byteAt(0xEF, 107658, 108620), byteAt(0x8F, 109620, 110582),
        byteAt(0xC3, 111582, 112544)};
    EXPECT_EQ(bytesSince(99810), answer);

    uint8_t rec[KLINE_RX_SIZE] = {0};
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_RECEIVE, rec), 0);
    EXPECT_EQ(rec[KLINE_RX_OFS_LENGTH], 3);
    EXPECT_EQ(Bytes(rec + 2, rec + 5), (Bytes{0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(rec[KLINE_RX_OFS_HDR_COUNT], 3);
    EXPECT_EQ(Bytes(rec + KLINE_RX_OFS_HEADER, rec + KLINE_RX_OFS_HEADER + 3),
              (Bytes{0x83, 0xF1, 0x10}));
    EXPECT_EQ(rec[KLINE_RX_OFS_CHECKSUM], 0xC3);
    EXPECT_EQ(CPS_u32GetHost(rec + KLINE_RX_OFS_TIMESTAMP, 4), 112544u);
    EXPECT_TRUE(ecu->ecu().inSession());
}

TEST_F(LineTest, TheNextRequestWaitsForNoInitAndUsesTheSession) {
    startEcu();
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    runTo(112544);
    uint8_t rec[KLINE_RX_SIZE] = {0};
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_RECEIVE, rec), 0);
    ASSERT_EQ(rec[KLINE_RX_OFS_LENGTH], 3);
    status0();
    // Tester present without initialisation goes out at once.
    ASSERT_EQ(send({0x3E}, 4), 0);
    const uint64_t end = 112544 + 5 * 962 + 4 * 5000;
    runTo(end);
    EXPECT_EQ(bytesSince(112544).front(), byteAt(0x81, 112544, 113506));
    EXPECT_EQ(status0(), KLINE_STATUS_TX_DONE);
    runTo(end + 25000 + 5 * 962 + 4 * 1000);
    EXPECT_EQ(status0(), KLINE_STATUS_START_MSG | KLINE_STATUS_STORED);
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_RECEIVE, rec), 0);
    EXPECT_EQ(Bytes(rec + 2, rec + 2 + rec[1]), (Bytes{0x7E}));
}

TEST_F(LineTest, FiveBaudInitSendsTheTelegramAfterTheKeyBytes) {
    CPS_vPutHost(set.data() + CP14230_2_OFS_INITIALIZATIONSETTINGS, 1, 1);
    startEcu();
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    // Address 0x01 at 5 baud for 2 s; sync and key bytes W1 = 60 ms after, 10 ms apart; the
    // inverted KB2 W4 / 2 = 25 ms after KB2; the inverted address 25 ms after that.
    runTo(2400000);
    const std::vector<LineEvent> init = {
        byteAt(0x55, 2060000, 2060962), byteAt(0xEF, 2070962, 2071924),
        byteAt(0x8F, 2081924, 2082886), byteAt(0x70, 2107886, 2108848),
        byteAt(0xFE, 2133848, 2134810), byteAt(0x81, 2134810, 2135772)};
    const auto bytes = bytesSince(0);
    ASSERT_GE(bytes.size(), init.size());
    EXPECT_EQ(std::vector<LineEvent>(bytes.begin(), bytes.begin() + 6), init);
    EXPECT_EQ(wire.events.front(), (LineEvent{EventKind::FiveBaud, 0x01, 0, 2000000}));
    EXPECT_EQ(vk.driver(0).keyBytes(), (std::array<uint8_t, 2>{0xEF, 0x8F}));
    EXPECT_EQ(status0(), KLINE_STATUS_TX_DONE | KLINE_STATUS_START_MSG | KLINE_STATUS_STORED);
}

TEST_F(LineTest, AnEcuThatIgnoresTheFiveBaudAddressFailsTheInit) {
    CPS_vPutHost(set.data() + CP14230_2_OFS_INITIALIZATIONSETTINGS, 1, 1);
    klinesim::KwpEcuConfig cfg;
    cfg.faults.push_back({klinesim::EcuFault::Kind::IgnoreInit});
    startEcu(cfg);
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    // No sync within W1 (300 ms) after the address.
    runTo(2299999);
    EXPECT_EQ(status0(), 0);
    runTo(2300000);
    EXPECT_EQ(status0(), KLINE_STATUS_ERROR);
    EXPECT_TRUE(bytesSince(0).empty());
    // The line is idle again.
    CPS_vPutHost(set.data() + CP14230_2_OFS_INITIALIZATIONSETTINGS, 1, 3);
    ASSERT_EQ(channelIoctl(IOCTL_SET_COMPARAMS, 0, uintptr_t(set.data())), 0);
    EXPECT_EQ(send({0x3E}), 0);
}

TEST_F(LineTest, ACollisionGivesTheErrorFlag) {
    klinesim::KwpEcuConfig cfg;
    // The ECU's byte starts with the tester's second byte: the wire shows their AND.
    cfg.faults.push_back({klinesim::EcuFault::Kind::Collide, 1, 0x00, 5000});
    startEcu(cfg);
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    runTo(60000);
    EXPECT_EQ(status0(), KLINE_STATUS_ERROR);
    EXPECT_TRUE(logged("<3>TX collision (1, 0x00)\n"));
    EXPECT_EQ(bytesSince(55962).front(), byteAt(0x00, 55962, 56924));
    // The tester stopped: nothing more of its telegram on the wire.
    runTo(200000);
    EXPECT_EQ(bytesSince(56924).size(), 0u);
}

TEST_F(LineTest, AnAnswerThatStopsGivesTheByteTimeOut) {
    klinesim::KwpEcuConfig cfg;
    cfg.faults.push_back({klinesim::EcuFault::Kind::Truncate, 1, 5});
    startEcu(cfg);
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    // Five answer bytes end at 99810 + 5 * 962 + 4 * 1000 = 108620; CP_P1Max is 20 ms.
    runTo(108620 + 19999);
    EXPECT_EQ(status0(), KLINE_STATUS_TX_DONE | KLINE_STATUS_START_MSG);
    runTo(108620 + 20000);
    EXPECT_EQ(status0(), KLINE_STATUS_ERROR);
    EXPECT_TRUE(logged("<7>rx_timeout_cb\n"));
}

TEST_F(LineTest, ABadChecksumIsDroppedWithoutAFlag) {
    klinesim::KwpEcuConfig cfg;
    cfg.faults.push_back({klinesim::EcuFault::Kind::BadChecksum});
    startEcu(cfg);
    openLine();
    ASSERT_EQ(send({0x81}, 1), 0);
    runTo(200000);
    EXPECT_EQ(status0(), KLINE_STATUS_TX_DONE | KLINE_STATUS_START_MSG);
    uint8_t rec[KLINE_RX_SIZE] = {0};
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_RECEIVE, rec), 0);
    EXPECT_EQ(rec[KLINE_RX_OFS_LENGTH], 0);
}

TEST_F(LineTest, BreakEndsAfterItsLowAndHighTime) {
    openLine();
    EXPECT_EQ(channelIoctl(IOCTL_SEND_BREAK, 0, 0), 0);
    EXPECT_EQ(vk.nowUs(), 11000u);
    EXPECT_EQ(wire.events.back(), (LineEvent{EventKind::Low, 0, 0, 10000}));
}

TEST_F(LineTest, BusParametersReadBackTheRateInEffect) {
    openLine(10000);
    uint8_t out[7] = {};
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_GET_BUSPARAMS, out), 0);
    EXPECT_EQ(CPS_u32GetHost(out, 4), 9984u);
    EXPECT_EQ(out[4], 6);
    // At 9984 baud a byte takes 1002 us.
    CPS_vPutHost(set.data() + CP14230_2_OFS_INITIALIZATIONSETTINGS, 1, 3);
    ASSERT_EQ(channelIoctl(IOCTL_SET_COMPARAMS, 0, uintptr_t(set.data())), 0);
    ASSERT_EQ(send({0x3E}), 0);
    runTo(3000);
    EXPECT_EQ(bytesSince(0).front(), byteAt(0x81, 0, 1002));
    // A refused rate keeps the old one.
    uint8_t bus[7] = {0, 0, 0, 0, 6, 0, 1};
    EXPECT_EQ(klinemod_ioctl(fd, IOCTL_SET_BUSPARAMS, bus), 0);
    EXPECT_TRUE(logged("<3>error on setting baudrate (-22)\n"));
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_GET_BUSPARAMS, out), 0);
    EXPECT_EQ(CPS_u32GetHost(out, 4), 9984u);
}

TEST_F(LineTest, TimestampsCountFromTheTimeZero) {
    startEcu();
    openLine();
    runTo(3000000);
    uint32_t zero = 2;
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_SET_ZERO_TIME, &zero), 0);
    ASSERT_EQ(send({0x81}, 1), 0);
    runTo(3000000 + 112544);
    uint8_t rec[KLINE_RX_SIZE] = {0};
    ASSERT_EQ(klinemod_ioctl(fd, IOCTL_RECEIVE, rec), 0);
    ASSERT_EQ(rec[KLINE_RX_OFS_LENGTH], 3);
    EXPECT_EQ(CPS_u32GetHost(rec + KLINE_RX_OFS_TIMESTAMP, 4), 1000000u + 112544u);
}

} // namespace
} // namespace klinemod::linetest
