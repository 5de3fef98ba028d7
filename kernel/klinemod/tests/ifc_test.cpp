// The device interface: numbers, records, refusals, copy faults, bus parameters, break, open
// and release.
#include "ModuleFixture.h"

#include <chrono>
#include <thread>

namespace klinemod::test {
namespace {

// The numbers lie just below the table, on its reserved entry, just past its end, and on the
// receive number without its upper half. All of them succeed with a null argument, so the argument
// is not needed. The status read at the end still finds the start flag of the received header,
// which shows that none of them consumed it.
TEST_F(ModuleTest, VersionAndNumbersOutsideTheTableDoNothing) {
    uint32_t v = 0;
    EXPECT_EQ(ioctl(IOCTL_GET_VERSION, &v), 0);
    EXPECT_EQ(v, 0x01081000u);
    EXPECT_EQ(ioctl(IOCTL_GET_VERSION, nullptr), -1);
    fakekb::rx(0, {0x81, 0xF1, 0x10});
    std::vector<unsigned long> numbers = {0x20006AFFul, 0x20006B01ul, 0x20006B0Eul, 0x6B06ul};
    // Above 32 bits the number is none of the module's (the kernel sees an unsigned int).
    if (sizeof(unsigned long) > 4) numbers.push_back(static_cast<unsigned long>(0x120006B06ull));
    // If the wide number were cut to 32 bits it would become 0x20006B06, which is IOCTL_RECEIVE,
    // and the null argument would no longer give 0.
    for (unsigned long n : numbers)
        EXPECT_EQ(ioctl(n, nullptr), 0) << std::hex << n;
    EXPECT_EQ(status()[0], KLINE_STATUS_START_MSG);
}

TEST_F(ModuleTest, NumbersAreTheLiteralValues) {
    const unsigned long expect[] = {0x20006B00, 0x20006B01, 0x20006B02, 0x20006B03, 0x20006B04,
                                    0x20006B05, 0x20006B06, 0x20006B07, 0x20006B08, 0x20006B09,
                                    0x20006B0A, 0x20006B0B, 0x20006B0C, 0x20006B0D};
    const unsigned long got[] = {IOCTL_GET_VERSION,   IOCTL_RESERVED_1,     IOCTL_SET_COMPARAMS,
                                 IOCTL_SET_BUSPARAMS, IOCTL_SET_URID_TABLE, IOCTL_SEND,
                                 IOCTL_RECEIVE,       IOCTL_GET_STATUS,     IOCTL_ACTIVATE_CHANNEL,
                                 IOCTL_SEND_BREAK,    IOCTL_GET_BUSPARAMS,  IOCTL_CLEAR_RX_BUFFER,
                                 IOCTL_ACTIVATE_LED,  IOCTL_SET_ZERO_TIME};
    for (size_t i = 0; i < 14; i++)
        EXPECT_EQ(got[i], expect[i]);
    // The pointer-sized word sets the alignment. In the send record three single bytes are padded
    // to 4 or 8 before it, giving 4 + 4 = 8 bytes or 8 + 8 = 16. The channel record has one byte
    // in front and ends up the same size.
    EXPECT_EQ(sizeof(KLineSendRecord), sizeof(void*) == 4 ? 8u : 16u);
    EXPECT_EQ(sizeof(KLineChannelRecord), sizeof(void*) == 4 ? 8u : 16u);
}

TEST_F(ModuleTest, ChannelsBeyondTheTwentyAreRefused) {
    uint8_t urid[4] = {};
    auto set = defaultSet();
    for (uint8_t ch : {20, 21, 255}) {
        EXPECT_EQ(channelIoctl(IOCTL_SET_COMPARAMS, ch, uintptr_t(set.data())), -1);
        EXPECT_EQ(channelIoctl(IOCTL_SET_URID_TABLE, ch, uintptr_t(urid)), -1);
        EXPECT_EQ(channelIoctl(IOCTL_ACTIVATE_CHANNEL, ch, 1), -1);
        EXPECT_EQ(channelIoctl(IOCTL_SEND_BREAK, ch, 0), -1);
        EXPECT_EQ(channelIoctl(IOCTL_CLEAR_RX_BUFFER, ch, 0), -1);
        EXPECT_EQ(send(ch, {0x3E}), -1);
        EXPECT_EQ(receive(ch).result, -1);
    }
    EXPECT_EQ(fakekb::kb().line[0].breaks, 0);
    EXPECT_TRUE(fakekb::kb().line[0].sent.empty());
    // Channel 19 is the last one (line 1's).
    EXPECT_EQ(channelIoctl(IOCTL_ACTIVATE_CHANNEL, 19, 1), 0);
}

// One row names an ioctl, the copy between caller and module that is made to fail, counted from 1,
// and the result expected from the call.
struct FaultRow {
    const char* name;
    int copy; // which copy of the ioctl fails
    int result;
};
class CopyFaults : public ModuleTest, public ::testing::WithParamInterface<FaultRow> {
  protected:
    // Turns a row's name into a valid call, so that the armed copy fault is the only reason for it
    // to fail.
    int run(const std::string& name) {
        static uint8_t urid[4] = {0x10, 0, 0xF1, 0};
        static auto set = defaultSet();
        static uint8_t bus[7] = {0, 0, 0x28, 0x9E, 6, 0, 1};
        static uint8_t out[KLINE_RX_SIZE];
        static uint32_t u32 = 5;
        if (name == "version") return ioctl(IOCTL_GET_VERSION, &u32);
        if (name == "comparams") return channelIoctl(IOCTL_SET_COMPARAMS, 0, uintptr_t(set.data()));
        if (name == "busparams") return ioctl(IOCTL_SET_BUSPARAMS, bus);
        if (name == "get_busparams") return ioctl(IOCTL_GET_BUSPARAMS, bus);
        if (name == "urid") return channelIoctl(IOCTL_SET_URID_TABLE, 0, uintptr_t(urid));
        if (name == "send") return send(0, {0x3E});
        // The comma expression sets the channel byte to 0 before the buffer is passed. The buffer
        // is static and shared with the status call, so it may hold bytes from an earlier case.
        if (name == "receive") return ioctl(IOCTL_RECEIVE, (out[0] = 0, out));
        if (name == "status") return ioctl(IOCTL_GET_STATUS, out);
        if (name == "activate") return channelIoctl(IOCTL_ACTIVATE_CHANNEL, 0, 1);
        if (name == "clear") return channelIoctl(IOCTL_CLEAR_RX_BUFFER, 0, 0);
        if (name == "zero_time") return ioctl(IOCTL_SET_ZERO_TIME, &u32);
        // No row expects 99, so a misspelt name in the table fails its test instead of passing
        // unnoticed.
        return 99;
    }
};

TEST_P(CopyFaults, GiveMinus14) {
    // A complete telegram has to be waiting, or the receive case would have nothing to copy out.
    // Its last byte is the checksum: 0x81 + 0xF1 + 0x10 + 0x7E = 0x200, of which the low byte 0x00
    // remains.
    fakekb::rx(0, {0x81, 0xF1, 0x10, 0x7E, 0x00});
    // The fault is armed only now, because the ioctls in SetUp make copies of their own and one of
    // them would fail instead.
    klinemod_failCopyAt(GetParam().copy);
    EXPECT_EQ(run(GetParam().name), GetParam().result);
    klinemod_failCopyAt(0);
}
// Calls that take a channel record with an address copy twice: first the record, then the data it
// points to. That is why comparams and urid have a row for copy 2. For receive, copy 1 brings in
// the request and copy 2 takes the telegram out.
INSTANTIATE_TEST_SUITE_P(
    Table, CopyFaults,
    ::testing::Values(FaultRow{"version", 1, -14}, FaultRow{"comparams", 1, -14},
                      FaultRow{"comparams", 2, -14}, FaultRow{"busparams", 1, -14},
                      FaultRow{"get_busparams", 1, -14}, FaultRow{"urid", 1, -14},
                      FaultRow{"urid", 2, -14}, FaultRow{"send", 1, -14},
                      FaultRow{"send", 2, -1}, // the data: a telegram that cannot be built
                      FaultRow{"receive", 1, -14}, FaultRow{"receive", 2, -14},
                      FaultRow{"status", 1, -14}, FaultRow{"activate", 1, -14},
                      FaultRow{"clear", 1, -14}, FaultRow{"zero_time", 1, -14}),
    [](const auto& info) {
        // The copy number is part of the name because gtest needs unique names and some ioctls
        // appear twice, as in comparams_1 and comparams_2.
        return std::string(info.param.name) + "_" + std::to_string(info.param.copy);
    });

TEST_F(ModuleTest, CopyFaultMessages) {
    auto set = defaultSet();
    // With copy 2 failing, the channel record has already been read, so the message can name
    // channel 5. The fault is armed again before each later call that is meant to hit it.
    klinemod_failCopyAt(2);
    EXPECT_EQ(channelIoctl(IOCTL_SET_COMPARAMS, 5, uintptr_t(set.data())), -14);
    EXPECT_TRUE(logged("<7>IOCTL_SET_COMPARAMS with channel=5 failed \n"));
    klinemod_failCopyAt(1);
    uint8_t bus[7] = {};
    EXPECT_EQ(ioctl(IOCTL_SET_BUSPARAMS, bus), -14);
    EXPECT_TRUE(logged("<7>IOCTL_SET_BUSPARAMS failed\n"));
    klinemod_failCopyAt(1);
    uint32_t z = 0;
    EXPECT_EQ(ioctl(IOCTL_SET_ZERO_TIME, &z), -14);
    EXPECT_TRUE(logged("<7>IOCTL_SET_ZERO_TIME failed\n"));
    // A null argument gives the same -14 as a failed copy here, whereas IOCTL_GET_VERSION answers
    // null with -1.
    EXPECT_EQ(ioctl(IOCTL_SET_BUSPARAMS, nullptr), -14);
}

TEST_F(ModuleTest, ComParamsSetTheLineTimingsInMilliseconds) {
    const auto& l = fakekb::kb().line[0];
    EXPECT_EQ(l.p4, 50u);
    EXPECT_EQ(l.init, (std::array<unsigned, 7>{300, 25, 50, 300, 20, 20, 50}));
}

TEST_F(ModuleTest, BusParametersReturnTheDriversRate) {
    // The fake driver reports 10417 for the requested 10400, so the read-back shows whether the
    // module returns the driver's rate or merely repeats the request. The last three bytes come
    // back as they were set.
    fakekb::kb().effectiveBaud = 10417;
    uint8_t bus[7] = {0, 0, 0, 0, 6, 0, 1};
    CPS_vPutHost(bus, 4, 10400);
    EXPECT_EQ(ioctl(IOCTL_SET_BUSPARAMS, bus), 0);
    uint8_t out[7] = {};
    EXPECT_EQ(ioctl(IOCTL_GET_BUSPARAMS, out), 0);
    EXPECT_EQ(CPS_u32GetHost(out, 4), 10417u);
    EXPECT_EQ(out[4], 6);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[6], 1);
    // A refused rate only prints; the result is the format's.
    fakekb::kb().baudResult = -22;
    EXPECT_EQ(ioctl(IOCTL_SET_BUSPARAMS, bus), 0);
    EXPECT_TRUE(logged("<3>error on setting baudrate (-22)\n"));
    // The rate is still refused at this point, so the parity message also shows that the format is
    // set even after the rate has failed.
    fakekb::kb().formatResult = -22;
    EXPECT_EQ(ioctl(IOCTL_SET_BUSPARAMS, bus), -22);
    EXPECT_TRUE(logged("<3>error on setting parity (-22)\n"));
}

struct UartRow {
    uint8_t code;
    int bits, parity, stop;
};
class UartCodes : public ModuleTest, public ::testing::WithParamInterface<UartRow> {};
TEST_P(UartCodes, MapToDataBitsParityAndStopBits) {
    uint8_t bus[7] = {0, 0, 0, 0, GetParam().code, 0, 1};
    CPS_vPutHost(bus, 4, 10400);
    ASSERT_EQ(ioctl(IOCTL_SET_BUSPARAMS, bus), 0);
    const auto& l = fakekb::kb().line[0];
    EXPECT_EQ(l.bits, GetParam().bits);
    EXPECT_EQ(l.parity, GetParam().parity);
    EXPECT_EQ(l.stop, GetParam().stop);
}
// The rows follow one pattern: 6 for each data bit above 7, plus 3 for a second stop bit, plus 0,
// 1 or 2 for parity 4, 1 or 0. Code 10 is 6 + 3 + 1, hence 8 data bits, parity 1 and 2 stop bits.
// Codes 18 and 255 lie beyond the last combination, 17, and fall back to the 8N1 of code 6.
INSTANTIATE_TEST_SUITE_P(Table, UartCodes,
                         ::testing::Values(UartRow{0, 7, 4, 1}, UartRow{1, 7, 1, 1},
                                           UartRow{2, 7, 0, 1}, UartRow{3, 7, 4, 2},
                                           UartRow{5, 7, 0, 2}, UartRow{6, 8, 4, 1},
                                           UartRow{10, 8, 1, 2}, UartRow{12, 9, 4, 1},
                                           UartRow{17, 9, 0, 2}, UartRow{18, 8, 4, 1},
                                           UartRow{255, 8, 4, 1}));

TEST_F(ModuleTest, StatusCoversAllTenChannelsAndClearsThem) {
    ASSERT_EQ(send(0, {0x3E}), 0);
    // Sending alone does not complete a telegram. The done flag comes once the transmitted bytes
    // have been read back from the line, which this call plays.
    fakekb::echo(0);
    uint8_t rec[KLINE_STATUS_SIZE];
    ASSERT_EQ(ioctl(IOCTL_GET_STATUS, rec), 0);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(rec[4 * i], i);
        EXPECT_EQ(rec[4 * i + 1], 0);
    }
    EXPECT_EQ(CPS_u32GetHost(rec + 2, 2), KLINE_STATUS_TX_DONE);
    // The first read cleared the flags of all ten channels, so the second one has to be zero
    // throughout.
    EXPECT_EQ(status(), (std::array<uint16_t, 10>{}));
}

TEST_F(ModuleTest, ZeroTimeAndLedReachTheDriver) {
    uint32_t z = 1700000000u;
    EXPECT_EQ(ioctl(IOCTL_SET_ZERO_TIME, &z), 0);
    EXPECT_EQ(fakekb::kb().zeroSeconds, 1700000000u);
    EXPECT_EQ(ioctl(IOCTL_ACTIVATE_LED, nullptr), 0);
    EXPECT_EQ(fakekb::kb().ledActivations, 1);
}

TEST_F(ModuleTest, BreakWaitsForTheDriver) {
    // The hook plays the driver by confirming the break itself and then asks the module's own done
    // function. It can do so because the module hands over its callback before it starts to wait.
    // A lambda without captures is needed, as the hook is a plain function pointer.
    klinemod_setBreakWait(
        [](void*, int (*done)(void), unsigned ms) {
            EXPECT_EQ(ms, 1000u);
            fakekb::kb().breakDone();
            return done() ? 0 : -1;
        },
        nullptr);
    EXPECT_EQ(channelIoctl(IOCTL_SEND_BREAK, 0, 0), 0);
    EXPECT_EQ(fakekb::kb().line[0].breakLow, 10u);
    EXPECT_EQ(fakekb::kb().line[0].breakHigh, 1u);
}

TEST_F(ModuleTest, ABreakNeverConfirmedFailsAfterTheBound) {
    klinemod_setBreakWait([](void*, int (*)(void), unsigned) { return -1; }, nullptr);
    EXPECT_EQ(channelIoctl(IOCTL_SEND_BREAK, 3, 0), -1);
    EXPECT_TRUE(logged("<7>_sendBreak failed (ch=3)\n"));
    // Here the driver refuses the break outright. The caller still gets -1, and the driver's -5 is
    // not passed on.
    fakekb::kb().breakResult = -5;
    klinemod_setBreakWait(nullptr, nullptr);
    EXPECT_EQ(channelIoctl(IOCTL_SEND_BREAK, 0, 0), -1);
}

// The real wait: woken by the driver's callback from another thread, or ended by the bound.
TEST_F(ModuleTest, TheRealBreakWaitIsWokenOrBounded) {
    std::thread driver([] {
        // The ioctl hands its callback over when it asks for the break.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fakekb::kb().breakDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (fakekb::kb().breakDone) fakekb::kb().breakDone();
    });
    // No hook is installed, so this call blocks in the module's own wait. The thread has to be
    // running beforehand, since nothing after this line executes until the wait ends.
    EXPECT_EQ(channelIoctl(IOCTL_SEND_BREAK, 0, 0), 0);
    driver.join();
    fakekb::kb().breakDone = nullptr;
    // No thread is left to confirm this break, so the call returns only when the bound has passed.
    EXPECT_EQ(channelIoctl(IOCTL_SEND_BREAK, 0, 0), -1);
}

TEST_F(ModuleTest, ReleaseSucceedsWhenTheDriverCannotClose) {
    // The driver's error is logged at two levels but does not reach the caller: the first close
    // gives 0 and the descriptor is gone, so closing it again gives -1.
    fakekb::kb().closeResult = -5;
    EXPECT_EQ(klinemod_close(fd), 0);
    EXPECT_TRUE(logged("<3>error on kbase_Close (-5)\n"));
    EXPECT_TRUE(logged("<3>error on _close(): -5"));
    EXPECT_EQ(klinemod_close(fd), -1);
    // Opening again shows that the failed close did not leave the device occupied, and it gives
    // TearDown a valid descriptor.
    fd = klinemod_open("/dev/klinemod/1");
    EXPECT_GE(fd, 0);
}

TEST_F(ModuleTest, OpenReportsTheDriversRefusalAndUnknownDevices) {
    // The driver's negative code turns into the usual pair of -1 and a positive errno, here 16.
    fakekb::kb().openResult = -16;
    EXPECT_EQ(klinemod_open("/dev/klinemod/2"), -1);
    EXPECT_EQ(errno, 16);
    EXPECT_TRUE(logged("<3>error on kbase_Open (-16)\n"));
    EXPECT_TRUE(logged("<3>error on _open() (-16)\n"));
    // The driver would still answer -16, yet these names give ENODEV, so the name is checked
    // before the driver is asked. The entry 1x shows that the whole name has to match, not just
    // its beginning.
    for (const char* p : {"/dev/klinemod/0", "/dev/klinemod/3", "/dev/klinemod/1x", "/dev/can/0"}) {
        EXPECT_EQ(klinemod_open(p), -1) << p;
        EXPECT_EQ(errno, ENODEV);
    }
    EXPECT_EQ(klinemod_open(nullptr), -1);
    EXPECT_EQ(klinemod_ioctl(12345, IOCTL_GET_VERSION, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
} // namespace klinemod::test
