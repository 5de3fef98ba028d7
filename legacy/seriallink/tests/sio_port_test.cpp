#include "legacysio/sio_link.h"
#include "line_peer.h"

#include "legacydrv/os_layer.h"

#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using siotest::Bytes;
using siotest::LinePeer;
using siotest::virtualMs;

class SioPort : public siotest::SioTest {
  protected:
    void TearDown() override {
        SioClose(&link_);
        SioResetProcessState();
        SioTest::TearDown();
    }
    // Opens link_ on COM<port> at baud as the serial link open leaves it.
    void open(int port, uint8_t kind, uint32_t baud = 115200) {
        link_.portNumber = uint16_t(port);
        link_.kind = kind;
        ASSERT_EQ(SioOpenLink(&link_, baud), 0);
    }

    SioLink link_;
};

TEST(SioTiming, DivisorActualRateAndCharacterTime) {
    struct Row {
        uint32_t baud;
        uint16_t divisor;
        uint32_t actual;
        uint16_t charUs;
    };
    for (const Row& r :
         {Row{115200, 1, 115200, 87}, Row{38400, 3, 38400, 261}, Row{57600, 2, 57600, 174},
          Row{19200, 6, 19200, 521}, Row{100000, 1, 115200, 87}, Row{56000, 2, 57600, 174}}) {
        const SioUartTiming t = SioTimingFor(r.baud);
        EXPECT_EQ(t.divisor, r.divisor) << r.baud;
        EXPECT_EQ(t.actualBaud, r.actual) << r.baud;
        EXPECT_EQ(t.characterTimeUs, r.charUs) << r.baud;
    }
}

TEST_F(SioPort, TevioFlagOnPortThreeOpensTheComPortAtTheRate) {
    LinePeer& com3 = peer(3);
    link_.flags = SIO_FLAG_TRY_TEVIO;
    open(3, SIO_KIND_OSPREY, 38400);
    EXPECT_EQ(link_.flags & SIO_FLAG_TEVIO_IN_USE, 0);
    EXPECT_EQ(link_.open, 1);
    EXPECT_EQ(com3.baud(), 38400u);
    EXPECT_EQ(link_.actualBaud, 38400u);
    EXPECT_EQ(link_.characterTimeUs, 261);
    EXPECT_EQ(link_.responseTimeoutMs, 500u);
    EXPECT_EQ(link_.dialogTimeLimitMs, 15000u);
    // Open again: only the rate changes.
    ASSERT_EQ(SioOpenLink(&link_, 115200), 0);
    EXPECT_EQ(com3.baud(), 115200u);
    // Closed and opened again, the port is taken anew.
    SioClose(&link_);
    EXPECT_EQ(link_.open, 0);
    EXPECT_EQ(link_.port, nullptr);
    ASSERT_EQ(SioOpenLink(&link_, 115200), 0);
}

TEST_F(SioPort, UnmappedPortCannotBeOpened) {
    link_.portNumber = 7;
    EXPECT_EQ(SioOpenLink(&link_, 115200), SIO_PORT_FAILED);
    EXPECT_EQ(link_.open, 0);
}

TEST_F(SioPort, WritesPartsInOrderReadsWithEchoAndTimesOut) {
    LinePeer& com5 = peer(5);
    com5.setOnData([](const Bytes& d) { return d == Bytes{'?'} ? Bytes{1, 2, 3} : Bytes{}; });
    open(5, SIO_KIND_OSPREY);
    ASSERT_EQ(SioWrite(&link_, 2, "ab", 2, "cde", 3), 0);
    EXPECT_EQ(SioWaitTxEmpty(&link_), 0);
    EXPECT_EQ(com5.received(), (Bytes{'a', 'b', 'c', 'd', 'e'}));
    com5.clear();
    ASSERT_EQ(SioWrite(&link_, 1, "?", 1), 0);
    uint8_t got[3] = {};
    ASSERT_EQ(SioReadEcho(&link_, got, 3), 0);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{1, 2, 3}));
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    EXPECT_EQ(com5.received(), (Bytes{'?', 1, 2, 3}));
    // Nothing more comes: the time-out and then the third empty read.
    const uint64_t t0 = virtualMs();
    uint8_t b = 0;
    EXPECT_EQ(SioRead(&link_, &b), SIO_NO_ANSWER);
    EXPECT_GE(virtualMs() - t0, 500u);
    EXPECT_LE(virtualMs() - t0, 503u);
    EXPECT_EQ(SioReadEcho(&link_, got, 1), SIO_NO_ANSWER);
}

// Line bytes of the PC: DTR 1, RTS 2, BREAK 4.
struct ResetRow {
    const char* name;
    uint8_t kind;
    int boot;
    std::vector<uint8_t> lines; // every line state the far end sees, in order
    uint32_t elapsedMs;         // on the virtual clock, up to the last line change
};

class SioResets : public SioPort, public ::testing::WithParamInterface<ResetRow> {};

TEST_P(SioResets, LineSequenceTimingAndAnswer) {
    const ResetRow& row = GetParam();
    LinePeer& com4 = peer(4);
    const size_t last = row.lines.size() - 1;
    // The slave answers 0x93 once the last line change of a reset without boot flag came.
    com4.setOnLines(
        [&](uint8_t, size_t index) { return index == last && !row.boot ? Bytes{0x93} : Bytes{}; });
    open(4, row.kind);
    // Let the open's line change go before the counting starts.
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    SioPurge(&link_);
    com4.clear();
    const uint64_t t0 = virtualMs();
    EXPECT_EQ(SioResetByKind(&link_, row.boot), 0);
    if (row.boot) {
        EXPECT_EQ(virtualMs() - t0, row.elapsedMs);
    }
    SioPurge(&link_); // settles the line
    EXPECT_EQ(com4.lines(), row.lines);
    EXPECT_EQ(link_.kind, row.kind); // 0x93 keeps the kind
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SioResets,
    ::testing::Values(ResetRow{"rts_boot", 0x11, 1, {1, 3, 1, 0}, 253},
                      ResetRow{"rts", 0x11, 0, {2, 0}, 0},
                      ResetRow{"osprey", SIO_KIND_OSPREY, 0, {2, 0}, 0},
                      ResetRow{"dtr_boot", SIO_KIND_DTR, 1, {2, 3, 2, 0}, 203},
                      ResetRow{"dtr", SIO_KIND_DTR, 0, {1, 0}, 0},
                      ResetRow{"break_boot", SIO_KIND_BREAK, 1, {0, 4, 6, 6, 2, 0}, 301},
                      ResetRow{"break", SIO_KIND_BREAK, 0, {0, 4, 6, 6, 2, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnswerRow {
    const char* name;
    Bytes answer; // what the slave sends when RTS falls
    int16_t result;
    uint8_t kindAfter;
    Bytes echoed; // what the PC sends back
};

class SioResetAnswers : public SioPort, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(SioResetAnswers, KindAndResult) {
    const AnswerRow& row = GetParam();
    LinePeer& com4 = peer(4);
    com4.setOnLines([&](uint8_t lines, size_t index) {
        return index > 0 && lines == 0 ? row.answer : Bytes{}; // RTS fell after the pulse
    });
    open(4, 0x11);
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    com4.clear();
    link_.echoByte = 0x77;
    const uint64_t t0 = virtualMs();
    EXPECT_EQ(SioReset(&link_, 0), row.result);
    EXPECT_EQ(link_.kind, row.kindAfter);
    EXPECT_EQ(link_.responseTimeoutMs, 500u); // restored
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    EXPECT_EQ(com4.received(), row.echoed);
    if (row.result == SIO_NO_ANSWER) {
        // 253 ms of the pulse, then twice the reset answer time and the last empty reads.
        EXPECT_GE(virtualMs() - t0, 253u + 1600u);
        EXPECT_LE(virtualMs() - t0, 253u + 1603u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SioResetAnswers,
    ::testing::Values(AnswerRow{"fa_break_kind", {0xFA}, 0, SIO_KIND_BREAK, {}},
                      AnswerRow{"93_kind_kept", {0x93}, 0, 0x11, {}},
                      AnswerRow{"28_alone_osprey", {0x28}, 0, SIO_KIND_OSPREY, {}},
                      AnswerRow{"e5_after_noise", {0x00, 0x41, 0xE5}, 0, SIO_KIND_OSPREY, {}},
                      AnswerRow{"28_with_more_waiting", {0x28, 0x93}, 0, 0x11, {}},
                      AnswerRow{"35_echoes", {0x35, 0x35, 0xF5}, 0, SIO_KIND_OSPREY, {0x77, 0x77}},
                      AnswerRow{"silent", {}, SIO_NO_ANSWER, 0x11, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SioPort, ChatteringLineEndsTheResetAnswerWithinItsBound) {
    LinePeer& com4 = peer(4);
    // Every echo brings another 0x35 a millisecond later: the line never falls silent.
    com4.setOnLines([](uint8_t lines, size_t index) {
        return index > 0 && lines == 0 ? Bytes{0x35} : Bytes{};
    });
    com4.setOnData([](const Bytes&) {
        siotest::advanceUs(1000);
        return Bytes{0x35};
    });
    open(4, 0x11);
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    const uint64_t t0 = virtualMs();
    EXPECT_EQ(SioReset(&link_, 0), SIO_NO_ANSWER);
    EXPECT_GE(virtualMs() - t0, 253u + 1600u);
    EXPECT_LE(virtualMs() - t0, 253u + 1601u);
}

TEST_F(SioPort, SecondConcurrentReadReturnsOneWithoutTouchingThePort) {
    LinePeer& com5 = peer(5);
    com5.setOnData([](const Bytes&) { return Bytes{0x42}; });
    open(5, 0x11);
    SioLink other;
    other.portNumber = 6;
    LinePeer& com6 = peer(6);
    ASSERT_EQ(SioOpenLink(&other, 115200), 0);
    ASSERT_EQ(SioWaitTxEmpty(&other), 0);
    com6.clear();

    com5.hold(); // the first read waits inside for the far end's acknowledgement
    int16_t first = -99;
    uint8_t byte = 0;
    std::thread reader([&] {
        SioWriteBytes(&link_, "x", 1);
        first = SioRead(&link_, &byte);
    });
    ASSERT_TRUE(com5.waitReceived(1));
    // Once the first read is inside, a read of the other link does not start.
    for (const uint64_t end = testkit::realMs() + 10000; !SioReadBusy(); testkit::realSleepMs(1))
        ASSERT_LT(testkit::realMs(), end) << "the first read never started";
    EXPECT_EQ(SioRead(&other, &byte), SIO_REENTERED);
    com5.release();
    reader.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(byte, 0x42);
    EXPECT_TRUE(com6.received().empty());
    SioClose(&other);
}

TEST_F(SioPort, LineControlAndModemStatus) {
    LinePeer& com4 = peer(4);
    open(4, 0x11);
    ASSERT_EQ(SioWaitTxEmpty(&link_), 0);
    com4.clear();
    EXPECT_EQ(SioLineControl(&link_, SIO_LINE_SET_DTR | SIO_LINE_SET_RTS | SIO_LINE_SET_BREAK), 0);
    EXPECT_EQ(SioLineControl(&link_, SIO_LINE_CLEAR_DTR | SIO_LINE_CLEAR_BREAK), 0);
    EXPECT_EQ(SioSetDtr(&link_, true), 0);
    // The peer's acknowledgement carries no modem lines: CTS is low, the status says so.
    EXPECT_EQ(SioModemStatus(&link_), 0);
    EXPECT_TRUE(SioCtsLow(&link_));
    EXPECT_EQ(com4.lines(), (std::vector<uint8_t>{1, 3, 7, 6, 2, 3}));
    SioClose(&link_);
    EXPECT_EQ(SioModemStatus(&link_), 0xFFF0);
    EXPECT_TRUE(SioCtsLow(&link_));
    EXPECT_EQ(SioLineControl(&link_, SIO_LINE_SET_DTR | SIO_LINE_SET_RTS), -1);
}

// The Tevio path on the driver stand-in's 16550 model, whose port 1 is the line of COM1.
class SioTevio : public SioPort {
  protected:
    void SetUp() override {
        SioPort::SetUp();
        std::ofstream(dir_.file("Tevcom1")) << "";
    }
    void openTevio(uint32_t baud) {
        link_.portNumber = 1;
        link_.kind = 0x11;
        link_.flags = SIO_FLAG_TRY_TEVIO;
        ASSERT_EQ(SioOpenLink(&link_, baud), 0);
        ASSERT_TRUE(link_.flags & SIO_FLAG_TEVIO_IN_USE);
    }
};

TEST_F(SioTevio, DivisorGivesTheLineItsRate) {
    LinePeer& com1 = peer(1);
    struct Row {
        uint32_t baud, onLine;
        uint16_t charUs;
    };
    for (const Row& r : {Row{115200, 115200, 87}, Row{38400, 38400, 261}, Row{56000, 57600, 174}}) {
        openTevio(r.baud);
        SioPurge(&link_);
        EXPECT_EQ(link_.characterTimeUs, r.charUs);
        EXPECT_EQ(link_.actualBaud, r.onLine);
        const uint64_t end = testkit::realMs() + 10000;
        while (com1.baud() != r.onLine && testkit::realMs() < end)
            SioRxPending(&link_); // the line settles at each status read
        EXPECT_EQ(com1.baud(), r.onLine) << r.baud;
    }
}

TEST_F(SioTevio, BytesResetAndReopen) {
    LinePeer& com1 = peer(1);
    com1.setOnData([](const Bytes& d) { return d == Bytes{'?'} ? Bytes{'Z', 'Y'} : Bytes{}; });
    com1.setOnLines([](uint8_t lines, size_t index) {
        return index > 0 && lines == 0 ? Bytes{0xFA} : Bytes{};
    });
    openTevio(115200);
    ASSERT_EQ(SioWrite(&link_, 2, "hi", 2, "?", 1), 0);
    uint8_t b = 0;
    ASSERT_EQ(SioRead(&link_, &b), 0);
    EXPECT_EQ(b, 'Z');
    uint8_t echoed = 0;
    ASSERT_EQ(SioReadEcho(&link_, &echoed, 1), 0);
    EXPECT_EQ(echoed, 'Y');
    EXPECT_EQ(SioRxPending(&link_), 0);
    EXPECT_EQ(com1.received(), (Bytes{'h', 'i', '?', 'Y'}));
    // The RTS pulse through the modem-control register; the answer 0xFA makes it a break link.
    com1.clear();
    EXPECT_EQ(SioReset(&link_, 0), 0);
    EXPECT_EQ(link_.kind, SIO_KIND_BREAK);
    EXPECT_EQ(com1.lines(), (std::vector<uint8_t>{2, 0}));
    // Nothing more comes: the polled wait gives up after the time-out and four more polls.
    EXPECT_EQ(SioRead(&link_, &b), SIO_TX_TIMEOUT);
    // Closed, the driver is opened anew; without it a link that used it cannot go on.
    SioClose(&link_);
    EXPECT_EQ(link_.open, 0);
    openTevio(115200);
    SioClose(&link_);
    std::remove(dir_.file("Tevcom1").c_str());
    EXPECT_EQ(SioOpenLink(&link_, 115200), SIO_TEVIO_LOST);
}

} // namespace
