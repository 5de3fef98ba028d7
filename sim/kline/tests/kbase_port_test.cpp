// The base driver on the simulated line: rates, formats, idle time before initialisations,
// timed slots, the five-baud handshake with an ECU.
#include "klinesim/KBasePort.h"
#include "klinesim/KwpEcu.h"

#include <gtest/gtest.h>
#include <vector>

namespace klinesim {
namespace {

// Runs the base driver on a virtual clock and checks return codes, callbacks and their exact
// times. The port reports through Sink, which counts or stores each callback; the five-baud,
// fast-init and timer callbacks also stamp lastAt. Nothing happens until a test calls
// clock.runUntil, so times in microseconds can be compared for equality.
struct Sink : IKBaseSink {
    std::vector<uint8_t> bytes;
    int errors = 0, fastSends = 0, breaks = 0;
    std::vector<int> fiveBaud;
    std::vector<std::pair<unsigned, uint64_t>> timers;
    uint64_t lastAt = 0;
    CScheduler* clock = nullptr;
    void rx(uint8_t b) override { bytes.push_back(b); }
    void error() override { errors++; }
    void fiveBaudDone(bool ok) override {
        fiveBaud.push_back(ok);
        lastAt = clock->now();
    }
    void fastInitSend() override {
        fastSends++;
        lastAt = clock->now();
    }
    void breakDone() override { breaks++; }
    void timed(unsigned slot, uint64_t tag) override {
        timers.push_back({slot, tag});
        lastAt = clock->now();
    }
};

class Driver : public ::testing::Test {
  protected:
    // Declared in order of dependence: the line needs the clock, the port needs line and sink, and
    // destruction runs the other way.
    CScheduler clock;
    CLine line{clock};
    Sink sink;
    CKBasePort port{line, sink};
    void SetUp() override {
        sink.clock = &clock;
        ASSERT_EQ(port.open(), 0);
    }
};

struct RateRow {
    unsigned long requested;
    int result;
    unsigned long effective;
};
class Rates : public Driver, public ::testing::WithParamInterface<RateRow> {};
// The accepted rates are 1497600 over a whole number: 10000 gives 149.76, so 150 and 9984. A
// refused rate leaves the earlier 10400 in force.
TEST_P(Rates, FollowTheUartDivider) {
    EXPECT_EQ(port.setBaudrate(GetParam().requested), GetParam().result);
    EXPECT_EQ(port.baudrate(), GetParam().effective);
}
INSTANTIATE_TEST_SUITE_P(Table, Rates,
                         ::testing::Values(RateRow{10400, 0, 10400}, RateRow{9600, 0, 9600},
                                           RateRow{10000, 0, 9984}, RateRow{115200, 0, 115200},
                                           RateRow{1497600, 0, 1497600}, RateRow{0, -22, 10400},
                                           RateRow{1497601, -22, 10400}, RateRow{22, -22, 10400}));

TEST_F(Driver, FormatsOutsideTheUartAreRefused) {
    EXPECT_EQ(port.setFormat(7, 0, 1), 0);
    EXPECT_EQ(port.setFormat(9, 1, 2), 0);
    EXPECT_EQ(port.setFormat(6, 4, 1), -22);
    EXPECT_EQ(port.setFormat(8, 2, 1), -22);
    EXPECT_EQ(port.setFormat(8, 4, 3), -22);
    // The refused calls changed nothing; the 9 is from the last accepted format.
    EXPECT_EQ(port.format().dataBits, 9);
}

TEST_F(Driver, ClosedLinesRefuseAndInitialisationsDoNotOverlap) {
    EXPECT_EQ(port.fastInit(), 0);
    EXPECT_EQ(port.fastInit(), -16);
    EXPECT_EQ(port.fiveBaudAndSync(1, 4000), -16);
    EXPECT_EQ(port.close(), 0);
    const uint8_t b = 1;
    EXPECT_EQ(port.send(&b, 1), -19);
    EXPECT_EQ(port.fastInit(), -19);
    EXPECT_EQ(port.sendBreak(10, 1), -19);
    // The pending fast init would have fired well within this second, so zero sends shows that
    // close() cancelled it.
    clock.runUntil(1000000);
    EXPECT_EQ(sink.fastSends, 0);
}

TEST_F(Driver, FastInitWaitsForTheIdleTimeAfterTraffic) {
    const uint8_t b = 0x55;
    ASSERT_EQ(port.send(&b, 1), 0);
    // Lets the byte finish first; the idle time counts from its end at 962, not from the call at
    // 1000.
    clock.runUntil(1000);
    ASSERT_EQ(port.fastInit(), 0);
    clock.runUntil(2000000);
    // The byte ended at 962; 300 ms idle, then 50 ms of wake-up.
    EXPECT_EQ(sink.lastAt, 962u + 300000u + 50000u);
    EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{0x55}));
}

TEST_F(Driver, TimedSlotsRestartAndStop) {
    port.timed(3, 20000, 7);
    clock.runUntil(10000);
    // Restarting slot 3 at 10000 replaces tag 7, so only tag 8 fires, at 10000 + 20000 = 30000.
    port.timed(3, 20000, 8);
    port.timed(1, 5000, 9);
    // A time of 0 stops the slot, which would have fired at 15000.
    port.timed(1, 0, 0);
    clock.runUntil(100000);
    EXPECT_EQ(sink.timers, (std::vector<std::pair<unsigned, uint64_t>>{{3, 8}}));
    EXPECT_EQ(sink.lastAt, 30000u);
}

TEST_F(Driver, FiveBaudHandshakeWithTheEcuReadsItsKeyBytes) {
    KwpEcuConfig cfg;
    cfg.keyBytes = {0x08, 0x08};
    CEcuOnLine ecu(line, cfg);
    ASSERT_EQ(port.fiveBaudAndSync(0x01, 4000), 0);
    clock.runUntil(5000000);
    EXPECT_EQ(sink.fiveBaud, (std::vector<int>{1}));
    EXPECT_EQ(port.keyBytes(), (std::array<uint8_t, 2>{0x08, 0x08}));
    // Inverted address FE at 2133848..2134810.
    EXPECT_EQ(sink.lastAt, 2134810u);
    // The handshake bytes stay inside the driver and do not reach rx().
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_TRUE(ecu.ecu().inSession());
}

TEST_F(Driver, FiveBaudToAnotherAddressTimesOut) {
    KwpEcuConfig cfg;
    CEcuOnLine ecu(line, cfg);
    ASSERT_EQ(port.fiveBaudAndSync(0x33, 4000), 0);
    clock.runUntil(5000000);
    EXPECT_EQ(sink.fiveBaud, (std::vector<int>{0}));
    // 2 s for the address at five baud (10 bits of 200 ms), then 300 ms without an answer.
    EXPECT_EQ(sink.lastAt, 2300000u);
}

TEST_F(Driver, BreakHoldsTheLineLowThenReports) {
    ASSERT_EQ(port.sendBreak(10, 1), 0);
    // The two arguments add up to 11 ms; one microsecond earlier nothing may be reported.
    clock.runUntil(10999);
    EXPECT_EQ(sink.breaks, 0);
    clock.runUntil(11000);
    EXPECT_EQ(sink.breaks, 1);
}

} // namespace
} // namespace klinesim
