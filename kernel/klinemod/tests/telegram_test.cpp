// Telegrams as the module hands them to the base driver: headers by format, filler, checksum,
// echo, collision and initialisation.
#include "ModuleFixture.h"

namespace klinemod::test {
namespace {

// The expected checksum: all bytes added modulo 256, header included.
uint8_t sum(const Bytes& b) {
    uint8_t s = 0;
    for (uint8_t x : b)
        s = uint8_t(s + x);
    return s;
}

struct HeaderRow {
    const char* name;
    uint8_t format;
    uint8_t addrMode;
    size_t length;
    // An empty header in a row that is not refused means that data and checksum go out alone, as
    // in format 8.
    Bytes header; // empty with refused: refused
    bool refused;
};

class HeaderFormats : public ModuleTest, public ::testing::WithParamInterface<HeaderRow> {};

TEST_P(HeaderFormats, BuildHeaderDataAndChecksum) {
    const HeaderRow& row = GetParam();
    auto set = defaultSet();
    KL_SET(set, HEADERFORMATKW, row.format);
    KL_SET(set, REQUESTADDRMODE, row.addrMode);
    // The record supplies target 0x33 and source 0xF2 for functional addressing; physical rows
    // expect 0x10 and 0xF1 instead. The differing values show which source the module used.
    configure(0, set, {0x33, 0, 0xF2, 0});
    const Bytes data = seq(row.length);
    const int r = send(0, data);
    if (row.refused) {
        EXPECT_EQ(r, -1);
        // A refused length or format must not leave a partial telegram with the driver.
        EXPECT_TRUE(fakekb::kb().line[0].sent.empty());
        return;
    }
    ASSERT_EQ(r, 0);
    ASSERT_EQ(fakekb::kb().line[0].sent.size(), 1u);
    Bytes expect = row.header;
    expect.insert(expect.end(), data.begin(), data.end());
    // The sum is taken before it is appended, so it covers header and data but not itself.
    expect.push_back(sum(expect));
    EXPECT_EQ(fakekb::kb().line[0].sent[0], expect);
}

// The rows sit on both sides of the six-bit length limit. 63 is 0x3F and fits the format byte:
// 0x80 | 0x3F = 0xBF physical, 0xC0 | 0x3F = 0xFF functional. 64 does not fit, so formats 0 and 2
// move it to a length byte with the length bits left at zero, while formats 1 and 4 refuse it.
// Formats 3 and 6 use the length byte even for 3 data bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderFormats,
    ::testing::Values(HeaderRow{"f0_63_phys", 0, 1, 63, {0xBF, 0x10, 0xF1}, false},
                      HeaderRow{"f0_63_func", 0, 2, 63, {0xFF, 0x33, 0xF2}, false},
                      HeaderRow{"f0_64_lengthbyte", 0, 1, 64, {0x80, 0x10, 0xF1, 64}, false},
                      HeaderRow{"f0_64_func_lengthbyte", 0, 2, 64, {0xC0, 0x33, 0xF2, 64}, false},
                      HeaderRow{"f0_255", 0, 1, 255, {0x80, 0x10, 0xF1, 255}, false},
                      HeaderRow{"f0_mode3_is_physical", 0, 3, 2, {0x82, 0x10, 0xF1}, false},
                      HeaderRow{"f5_like_f0", 5, 1, 4, {0x84, 0x10, 0xF1}, false},
                      HeaderRow{"f1_3_no_address", 1, 1, 3, {0x03}, false},
                      HeaderRow{"f1_64_refused", 1, 1, 64, {}, true},
                      HeaderRow{"f2_3", 2, 1, 3, {0x03}, false},
                      HeaderRow{"f2_64_lengthbyte", 2, 1, 64, {0x00, 64}, false},
                      HeaderRow{"f3_always_lengthbyte", 3, 1, 3, {0x00, 3}, false},
                      HeaderRow{"f4_3", 4, 1, 3, {0x83, 0x10, 0xF1}, false},
                      HeaderRow{"f4_64_refused", 4, 1, 64, {}, true},
                      HeaderRow{"f6_always_lengthbyte", 6, 1, 3, {0x80, 0x10, 0xF1, 3}, false},
                      HeaderRow{"f7_refused", 7, 1, 3, {}, true},
                      HeaderRow{"f8_no_header", 8, 1, 3, {}, false},
                      HeaderRow{"f9_refused", 9, 1, 3, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, FillerBytesPadTheDataToTheFillerLength) {
    auto set = defaultSet();
    KL_SET(set, FILLERBYTEHANDLING, 1);
    KL_SET(set, FILLERBYTELENGTH, 8);
    KL_SET(set, FILLERBYTE, 0x55);
    configure(0, set);
    ASSERT_EQ(send(0, {0x21, 0x01, 0x02}), 0);
    // Three data bytes grow by five fillers to eight. The length in 0x88 and the checksum 0x56
    // both count the fillers.
    const Bytes expect = {0x88, 0x10, 0xF1, 0x21, 0x01, 0x02, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56};
    EXPECT_EQ(fakekb::kb().line[0].sent.at(0), expect);
    // Data longer than the filler length is sent as it is.
    fakekb::echo(0);
    // The echo has to be complete before this call, as the line refuses a send while one is
    // pending. Nine bytes exceed the filler length of 8, hence 0x80 | 9 = 0x89.
    ASSERT_EQ(send(0, seq(9)), 0);
    EXPECT_EQ(fakekb::kb().line[0].sent.at(1)[0], 0x89);
}

TEST_F(ModuleTest, TesterPresentEndsWithTheChecksumC0AndEchoEndsTheSend) {
    ASSERT_EQ(send(0, {0x3E}), 0);
    // 0x81 + 0x10 + 0xF1 + 0x3E = 0x1C0, of which the low byte 0xC0 is sent.
    EXPECT_EQ(fakekb::kb().line[0].sent.at(0), (Bytes{0x81, 0x10, 0xF1, 0x3E, 0xC0}));
    // Busy until the last byte came back.
    EXPECT_EQ(send(0, {0x3E}), -1);
    // Four of five bytes have come back. The status stays 0: the module's own header is compared
    // as echo and does not raise the start flag of a received telegram.
    fakekb::rx(0, {0x81, 0x10, 0xF1, 0x3E});
    EXPECT_EQ(status()[0], 0);
    fakekb::rx(0, {0xC0});
    EXPECT_EQ(status()[0], KLINE_STATUS_TX_DONE);
    EXPECT_EQ(send(0, {0x3E}), 0);
}

TEST_F(ModuleTest, ACollisionAbortsTheSendWithTheErrorFlag) {
    ASSERT_EQ(send(0, {0x3E}), 0);
    // The third byte sent was 0xF1 but 0x71 came back. The log names the position, counted from 0,
    // and the byte received.
    fakekb::rx(0, {0x81, 0x10, 0x71});
    EXPECT_EQ(fakekb::kb().line[0].stopSending, 1);
    EXPECT_TRUE(logged("<3>TX collision (2, 0x71)\n"));
    EXPECT_EQ(status()[0], KLINE_STATUS_ERROR);
    // The line is idle again: the rest of the echo is read as a new telegram, not as a flag 1.
    EXPECT_EQ(send(0, {0x3E}), 0);
}

TEST_F(ModuleTest, AFailedDriverSendLeavesTheLineIdle) {
    fakekb::kb().sendResult = -5;
    // The driver's own error code reaches the caller unchanged, unlike the -1 of a refused
    // telegram.
    EXPECT_EQ(send(0, {0x3E}), -5);
    fakekb::kb().sendResult = 0;
    // A second send would get -1 if the failed one had left the line marked busy.
    EXPECT_EQ(send(0, {0x3E}), 0);
}

TEST_F(ModuleTest, TheSendingChannelReceivesTheFlags) {
    configure(3, defaultSet());
    ASSERT_EQ(send(3, {0x3E}), 0);
    fakekb::echo(0);
    const auto f = status();
    EXPECT_EQ(f[3], KLINE_STATUS_TX_DONE);
    // Channel 0 shares the line but did not send, so the finished echo leaves it without a flag.
    EXPECT_EQ(f[0], 0);
}

TEST_F(ModuleTest, FastInitSendsAfterTheWakeUp) {
    // The last argument of 1 asks for an initialisation. The call succeeds while the telegram is
    // still held back until the driver calls fastInitSend.
    ASSERT_EQ(send(0, {0x81}, 1), 0);
    auto& l = fakekb::kb().line[0];
    EXPECT_TRUE(l.sent.empty());
    ASSERT_NE(l.fastInitSend, nullptr);
    l.fastInitSend(0);
    EXPECT_EQ(l.sent.at(0), (Bytes{0x81, 0x10, 0xF1, 0x81, 0x03}));
    fakekb::echo(0);
    EXPECT_EQ(status()[0], KLINE_STATUS_TX_DONE);
}

// The send call has already returned 0 when the driver refuses the telegram, so the failure can
// reach the user only through the status.
TEST_F(ModuleTest, AFailedSendAfterTheWakeUpIsAnError) {
    ASSERT_EQ(send(0, {0x81}, 1), 0);
    fakekb::kb().sendResult = -5;
    fakekb::kb().line[0].fastInitSend(0);
    EXPECT_EQ(status()[0], KLINE_STATUS_ERROR);
}

// Setting 1 chooses the five-baud initialisation. Physical addressing uses 0x01 and functional
// addressing 0x33. The telegram waits until the callback reports the result, where 1 means
// success.
TEST_F(ModuleTest, FiveBaudInitUsesTheAddressOfTheAddressingMode) {
    auto set = defaultSet();
    KL_SET(set, INITIALIZATIONSETTINGS, 1);
    configure(0, set);
    ASSERT_EQ(send(0, {0x81}, 1), 0);
    auto& l = fakekb::kb().line[0];
    EXPECT_EQ(l.fiveBaudAddress, 0x01);
    EXPECT_EQ(l.fiveBaudTimeout, 4000u);
    ASSERT_NE(l.fiveBaudFn, nullptr);
    EXPECT_TRUE(l.sent.empty());
    l.fiveBaudFn(0, 1);
    EXPECT_EQ(l.sent.at(0), (Bytes{0x81, 0x10, 0xF1, 0x81, 0x03}));
    // The echo ends the first send; without it the line would still be busy for the second one
    // below.
    fakekb::echo(0);

    KL_SET(set, REQUESTADDRMODE, 2);
    configure(0, set);
    ASSERT_EQ(send(0, {0x81}, 1), 0);
    EXPECT_EQ(l.fiveBaudAddress, 0x33);
}

TEST_F(ModuleTest, AFailedFiveBaudInitFlagsAnErrorAndFreesTheLine) {
    auto set = defaultSet();
    KL_SET(set, INITIALIZATIONSETTINGS, 1);
    configure(0, set);
    ASSERT_EQ(send(0, {0x81}, 1), 0);
    // A result of 0 means that the initialisation failed, so the waiting telegram is given up.
    fakekb::kb().line[0].fiveBaudFn(0, 0);
    EXPECT_TRUE(fakekb::kb().line[0].sent.empty());
    EXPECT_EQ(status()[0], KLINE_STATUS_ERROR);
    // The installed five-baud callback stops the byte timer first, then the same.
    ASSERT_EQ(send(0, {0x81}, 1), 0);
    // A dummy function makes slot 3 look armed, so that the null pointer checked below proves the
    // timer was stopped.
    fakekb::kb().line[0].slots[3].fn = [](unsigned, long) {};
    fakekb::kb().line[0].fiveBaudDone(0, 1);
    EXPECT_EQ(fakekb::kb().line[0].slots[3].fn, nullptr);
    // One telegram in total: the failed attempt above sent none, this successful one sent its own.
    EXPECT_EQ(fakekb::kb().line[0].sent.size(), 1u);
}

TEST_F(ModuleTest, FiveBaudStartRefusedIsReturned) {
    auto set = defaultSet();
    KL_SET(set, INITIALIZATIONSETTINGS, 1);
    configure(0, set);
    fakekb::kb().fiveBaudResult = -16;
    // The driver's refusal comes back from the send call itself, since no callback will follow.
    EXPECT_EQ(send(0, {0x81}, 1), -16);
    EXPECT_TRUE(logged("<3>5BAUD_INIT failed\n"));
}

// A row with result 0 and sentAtOnce false is a telegram accepted but waiting for its
// initialisation.
struct InitRow {
    uint8_t settings;
    uint8_t initFlag;
    int result;
    bool sentAtOnce;
};
class InitSettings : public ModuleTest, public ::testing::WithParamInterface<InitRow> {};

TEST_P(InitSettings, ChooseTheInitialisation) {
    auto set = defaultSet();
    KL_SET(set, INITIALIZATIONSETTINGS, GetParam().settings);
    configure(0, set);
    EXPECT_EQ(send(0, {0x81}, GetParam().initFlag), GetParam().result);
    EXPECT_EQ(fakekb::kb().line[0].sent.size(), GetParam().sentAtOnce ? 1u : 0u);
    if (GetParam().result == -1) {
        EXPECT_TRUE(logged("<3>Invalid InitializationSettings ComParam (4)\n"));
    }
}
// Setting 3 sends without any initialisation and setting 4 is refused. Flag 0 ignores the setting,
// and flag 2 sends at once even with setting 2. Only setting 2 with flag 1 holds the telegram
// back.
INSTANTIATE_TEST_SUITE_P(Table, InitSettings,
                         ::testing::Values(InitRow{3, 1, 0, true}, InitRow{4, 1, -1, false},
                                           InitRow{2, 2, 0, true}, InitRow{1, 0, 0, true},
                                           InitRow{2, 1, 0, false}));

} // namespace
} // namespace klinemod::test
