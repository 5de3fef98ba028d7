// The byte receiver: telegrams parsed into the rings of the channels they are addressed to,
// with their flags, and what is dropped.
#include "ModuleFixture.h"
#include "klinemod_core.h"

namespace klinemod::test {
namespace {

// The checksum is the sum of the bytes before it, modulo 256: 0x83 + 0xF1 + 0x10 + 0xC1 + 0xEF +
// 0x8F = 0x3C3, so 0xC3 closes the telegram. The low six bits of 0x83 announce the three data
// bytes.
TEST_F(ModuleTest, APhysicalAnswerIsStoredWithHeaderChecksumAndTimestamp) {
    fakekb::kb().timeUs = 123456;
    fakekb::rx(0, {0x83, 0xF1, 0x10});
    // The start flag is already up once the header is complete, before a data byte has come in.
    EXPECT_EQ(status()[0], KLINE_STATUS_START_MSG);
    fakekb::rx(0, {0xC1, 0xEF, 0x8F, 0xC3});
    EXPECT_EQ(status()[0], KLINE_STATUS_STORED);
    // Reading the status clears it, so the flag seen on the line above is gone on the second read.
    EXPECT_EQ(status()[0], 0);
    const Rx r = receive(0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.data, (Bytes{0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(r.header, (Bytes{0x83, 0xF1, 0x10}));
    EXPECT_EQ(r.checksum, 0xC3);
    EXPECT_EQ(r.timestamp, 123456u);
    EXPECT_TRUE(receive(0).data.empty());
}

// Zero length bits in 0x80 mean that the fourth byte carries the length. 0x41 is 65, which six
// length bits, ending at 63, could not express.
TEST_F(ModuleTest, ALengthByteHeaderHasFourBytes) {
    Bytes t = {0x80, 0xF1, 0x10, 0x41};
    const Bytes data = seq(65, 0x50);
    t.insert(t.end(), data.begin(), data.end());
    uint8_t s = 0;
    for (uint8_t b : t)
        s = uint8_t(s + b);
    t.push_back(s);
    fakekb::rx(0, t);
    const Rx r = receive(0);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.header, (Bytes{0x80, 0xF1, 0x10, 0x41}));
}

// The two top bits of 0x02 are zero, so the telegram has no address bytes and its header is that
// single byte. With channel 0 deactivated, channel 4 comes before 7 and is the one that gets it.
TEST_F(ModuleTest, FormatBitsZeroGoToTheFirstActiveChannel) {
    ASSERT_EQ(channelIoctl(IOCTL_ACTIVATE_CHANNEL, 0, 0), 0);
    configure(4, defaultSet());
    configure(7, defaultSet());
    fakekb::rx(0, {0x02, 0x7E, 0x00, 0x80});
    const auto f = status();
    EXPECT_EQ(f[4], KLINE_STATUS_STORED);
    EXPECT_EQ(f[7], 0);
    const Rx r = receive(4);
    EXPECT_EQ(r.data, (Bytes{0x7E, 0x00}));
    EXPECT_EQ(r.header, (Bytes{0x02}));
}

TEST_F(ModuleTest, FunctionalAddressingComparesTheUridRecord) {
    auto set = defaultSet();
    KL_SET(set, REQUESTADDRMODE, 2);
    // Answers must come from 0x28 and go to 0xF3, the first and third entries of this record.
    configure(0, set, {0x28, 0, 0xF3, 0});
    // Physical bits, functional mode: the record decides; functional bits likewise.
    fakekb::rx(0, {0x81, 0xF3, 0x28, 0x7E, 0x1A});
    fakekb::rx(0, {0xC1, 0xF3, 0x28, 0x7E, 0x5A});
    // The set's tester address does not count in this mode.
    fakekb::rx(0, {0x81, 0xF1, 0x10, 0x7E, 0x00});
    // Flags of several telegrams are combined until they are read, so two stored telegrams show as
    // one start and one stored flag. The ring still holds both, oldest first.
    EXPECT_EQ(status()[0], KLINE_STATUS_START_MSG | KLINE_STATUS_STORED);
    EXPECT_EQ(receive(0).header, (Bytes{0x81, 0xF3, 0x28}));
    EXPECT_EQ(receive(0).header, (Bytes{0xC1, 0xF3, 0x28}));
    EXPECT_TRUE(receive(0).data.empty());
}

struct DropRow {
    const char* name;
    Bytes telegram;
    // 0 when the header is not accepted for the channel, the start flag when the telegram is
    // dropped only after its header.
    uint16_t flags; // of channel 0 after the telegram
};
class Dropped : public ModuleTest, public ::testing::WithParamInterface<DropRow> {};

TEST_P(Dropped, TelegramsThatReachNoRing) {
    fakekb::rx(0, GetParam().telegram);
    EXPECT_EQ(status()[0], GetParam().flags);
    EXPECT_TRUE(receive(0).data.empty());
    // The line is idle afterwards.
    fakekb::rx(0, {0x81, 0xF1, 0x10, 0x7E, 0x00});
    EXPECT_EQ(receive(0).data, (Bytes{0x7E}));
}
// Only the first row has a wrong checksum; the others add up correctly, so each is dropped for the
// reason in its name. For instance 0x41 + 0xF1 + 0x10 + 0x7E = 0x1C0 ends in 0xC0, and the format
// bits alone decide.
INSTANTIATE_TEST_SUITE_P(
    Table, Dropped,
    ::testing::Values(
        DropRow{"bad_checksum", {0x81, 0xF1, 0x10, 0x7E, 0x01}, KLINE_STATUS_START_MSG},
        DropRow{"format_0x40", {0x41, 0xF1, 0x10, 0x7E, 0xC0}, 0},
        DropRow{"first_data_byte_0", {0x81, 0xF1, 0x10, 0x00, 0x82}, KLINE_STATUS_START_MSG},
        DropRow{"other_tester", {0x81, 0xF2, 0x10, 0x7E, 0x01}, 0},
        DropRow{"functional_bits_physical_mode", {0xC1, 0xF1, 0x10, 0x7E, 0x40}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, TheEleventhTelegramIsDroppedAndTheTenStay) {
    // The three header bytes add up to 0x182, hence the checksum 0x82 + i. Counting starts at 1
    // because a first data byte of 0 would be dropped.
    for (uint8_t i = 1; i <= 11; i++)
        fakekb::rx(0, {0x81, 0xF1, 0x10, i, uint8_t(0x82 + i)});
    EXPECT_TRUE(logged("<3>kwp_DataInd Buffer Overflow\n"));
    // The oldest telegrams survive a full ring: 1 to 10 come out in order and the newcomer, 11, is
    // lost.
    for (uint8_t i = 1; i <= 10; i++)
        EXPECT_EQ(receive(0).data, Bytes{i});
    EXPECT_TRUE(receive(0).data.empty());
}

TEST_F(ModuleTest, ClearingTheRingForgetsItsTelegrams) {
    fakekb::rx(0, {0x81, 0xF1, 0x10, 0x7E, 0x00});
    ASSERT_EQ(channelIoctl(IOCTL_CLEAR_RX_BUFFER, 0, 0), 0);
    EXPECT_TRUE(receive(0).data.empty());
}

TEST_F(ModuleTest, AByteTimeOutFlagsAnErrorAndEndsTheTelegram) {
    // The first byte alone arms the byte timer in slot 3; 200 units of 100 us are 20 ms.
    fakekb::rx(0, {0x83});
    auto& slot = fakekb::kb().line[0].slots[3];
    // CP_P1Max of the line's current channel, in 100 us.
    EXPECT_EQ(slot.time, 200u);
    EXPECT_TRUE(slot.in100us);
    EXPECT_EQ(slot.arg, -14);
    fakekb::rx(0, {0xF1, 0x10, 0xC1});
    // The timer expires after one of the three announced data bytes. The header was complete by
    // then, so the start flag stands beside the error flag.
    fakekb::fireSlot(0, 3);
    EXPECT_TRUE(logged("<7>rx_timeout_cb\n"));
    EXPECT_EQ(status()[0], KLINE_STATUS_START_MSG | KLINE_STATUS_ERROR);
    // This telegram is stored only if the receiver dropped the partial one and takes 0x81 as a new
    // format byte.
    fakekb::rx(0, {0x81, 0xF1, 0x10, 0x7E, 0x00});
    EXPECT_EQ(receive(0).data, (Bytes{0x7E}));
    // The checksum stops the timer; a late expiry changes nothing.
    EXPECT_EQ(fakekb::kb().line[0].slots[3].fn, nullptr);
    // Calling the callback directly plays an expiry that was already under way when the timer was
    // stopped. The error flag must stay out of the status read next.
    rx_timeout_cb(0, -14);
    EXPECT_EQ(status()[0], KLINE_STATUS_START_MSG | KLINE_STATUS_STORED);
}

// A length byte of 0 leaves no data to complete the telegram, so only the byte timer ends it. The
// start flag was cleared by the first read, which leaves the error flag alone in the second.
TEST_F(ModuleTest, AZeroLengthTelegramWaitsForTheTimeOut) {
    fakekb::rx(0, {0x80, 0xF1, 0x10, 0x00});
    EXPECT_EQ(status()[0], KLINE_STATUS_START_MSG);
    fakekb::fireSlot(0, 3);
    EXPECT_EQ(status()[0], KLINE_STATUS_ERROR);
}

TEST_F(ModuleTest, ADriverErrorFlagsTheStatusChannel) {
    configure(2, defaultSet());
    ASSERT_EQ(send(2, {0x3E}), 0);
    fakekb::echo(0);
    fakekb::kb().line[0].err(0);
    EXPECT_TRUE(logged("<3>kbase error callback\n"));
    EXPECT_EQ(status()[2], KLINE_STATUS_TX_DONE | KLINE_STATUS_ERROR);
}

// An error on line 1 before its first send belongs to line 1's first channel.
TEST_F(ModuleTest, AnErrorBeforeTheFirstSendFlagsTheLinesOwnChannel) {
    const int fd2 = klinemod_open("/dev/klinemod/2");
    ASSERT_GE(fd2, 0);
    fakekb::kb().line[1].err(1);
    // The first device's channel 0 stays clean, so the error is not charged to the wrong line.
    EXPECT_EQ(status()[0], 0);
    uint8_t rec[KLINE_STATUS_SIZE];
    ASSERT_EQ(klinemod_ioctl(fd2, IOCTL_GET_STATUS, rec), 0);
    EXPECT_EQ(rec[0], 10);
    // The flags of the first channel are the two bytes at offset 2 of the record.
    EXPECT_EQ(CPS_u32GetHost(rec + 2, 2), KLINE_STATUS_ERROR);
    EXPECT_EQ(klinemod_close(fd2), 0);
}

} // namespace
} // namespace klinemod::test
