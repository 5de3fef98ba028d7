// The line model on the virtual clock: byte times, echo, collisions, bursts, the scheduler.
#include "klinesim/LineModel.h"

#include <gtest/gtest.h>
#include <vector>

namespace klinesim {
namespace {

// Checks the line model and its scheduler against exact microsecond times. Ports put bytes on a
// shared line, the virtual clock carries them out, and the line hands each finished event to its
// listeners. Recorder stores these events, so a test compares the whole list and also catches
// events too many.
struct Recorder : IListener {
    std::vector<LineEvent> events;
    void onLine(const LineEvent& e) override { events.push_back(e); }
};

struct TimeRow {
    UartFormat format;
    uint32_t byteUs;
};
class ByteTimes : public ::testing::TestWithParam<TimeRow> {};
TEST_P(ByteTimes, CountStartDataParityAndStopBits) {
    EXPECT_EQ(byteTimeUs(GetParam().format), GetParam().byteUs);
}
// Bits over rate, rounded to the nearest microsecond: 10 bits at 10400 give 961.5, so 962. Parity
// 4 adds no bit, 0 and 1 add one: {10400, 8, 1, 2} has 12 bits, so 1154.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteTimes,
    ::testing::Values(TimeRow{{10400, 8, 4, 1}, 962}, TimeRow{{9600, 8, 4, 1}, 1042},
                      TimeRow{{10400, 7, 0, 1}, 962}, TimeRow{{10400, 8, 1, 2}, 1154},
                      TimeRow{{115200, 8, 4, 1}, 87}, TimeRow{{1200, 9, 0, 2}, 10833}));

class Line : public ::testing::Test {
  protected:
    CScheduler clock;
    CLine line{clock};
    Recorder wire;
    void SetUp() override { line.attach(&wire); }
    // The line holds a pointer to wire, so it is detached before the members go.
    void TearDown() override { line.detach(&wire); }
};

TEST_F(Line, EverySenderHearsItsOwnBytesAfterTheGap) {
    CPort a(line);
    std::vector<LineEvent> heard;
    a.onEvent = [&](const LineEvent& e) { heard.push_back(e); };
    a.transmit({0x81, 0x10, 0xF1}, 100, 5000);
    clock.runUntil(1000000);
    // The gap runs from the end of a byte to the next start: 1062 + 5000 = 6062.
    const std::vector<LineEvent> expect = {{EventKind::Byte, 0x81, 100, 1062},
                                           {EventKind::Byte, 0x10, 6062, 7024},
                                           {EventKind::Byte, 0xF1, 12024, 12986}};
    EXPECT_EQ(wire.events, expect);
    EXPECT_EQ(heard, expect);
    // 100 + 3 * 962 + 2 * 5000: there is no gap after the last byte.
    EXPECT_EQ(a.burstEndUs(100, 3, 5000), 12986u);
    EXPECT_EQ(line.lastActivityUs(), 12986u);
}

TEST_F(Line, BytesStartingTogetherArriveAsTheirAnd) {
    CPort a(line), b(line);
    a.transmit({0xF1}, 0, 0);
    b.transmit({0x3E}, 0, 0);
    clock.runUntil(5000);
    // A low bit wins on the wire: F1 & 3E = 30.
    EXPECT_EQ(wire.events, (std::vector<LineEvent>{{EventKind::Byte, 0x30, 0, 962}}));
}

TEST_F(Line, AByteStartingInsideAnotherBreaksTheFraming) {
    CPort a(line), b(line);
    a.transmit({0xF1}, 0, 0);
    b.transmit({0xF1}, 48, 0); // half a bit at 10400 baud
    clock.runUntil(5000);
    // One event covers both bytes, up to the end of the later one: 48 + 962 = 1010.
    EXPECT_EQ(wire.events, (std::vector<LineEvent>{{EventKind::FramingError, 0xF1, 0, 1010}}));
    // Just inside half a bit still counts as together.
    wire.events.clear();
    a.transmit({0x0F}, 6000, 0);
    b.transmit({0xFF}, 6047, 0);
    clock.runUntil(9000);
    EXPECT_EQ(wire.events, (std::vector<LineEvent>{{EventKind::Byte, 0x0F, 6000, 7009}}));
}

TEST_F(Line, StopDropsTheBytesNotStarted) {
    CPort a(line);
    a.transmit({1, 2, 3}, 0, 1000);
    // Stops in the middle of the first byte, which still completes; the second would have started
    // at 1962.
    clock.runUntil(500);
    a.stopTransmit();
    clock.runUntil(100000);
    EXPECT_EQ(wire.events, (std::vector<LineEvent>{{EventKind::Byte, 1, 0, 962}}));
    EXPECT_FALSE(a.transmitting());
}

TEST_F(Line, LowPhasesAndFiveBaudAreEventsAtTheirEnd) {
    line.holdLow(25000);
    line.fiveBaud(0x33);
    clock.runUntil(3000000);
    // Both start at 0, but the list is ordered by their ends. Five baud takes 10 bits of 200 ms.
    EXPECT_EQ(wire.events, (std::vector<LineEvent>{{EventKind::Low, 0, 0, 25000},
                                                   {EventKind::FiveBaud, 0x33, 0, 2000000}}));
}

TEST(Scheduler, RunsInTimeOrderThenInOrderScheduledAndCancels) {
    CScheduler s;
    std::vector<int> order;
    s.at(20, [&] { order.push_back(3); });
    s.at(10, [&] { order.push_back(1); });
    s.at(10, [&] { order.push_back(2); });
    const uint64_t gone = s.at(15, [&] { order.push_back(99); });
    s.cancel(gone);
    s.runUntil(19);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The clock moves on to the limit, though the last event ran at 10.
    EXPECT_EQ(s.now(), 19u);
    EXPECT_TRUE(s.runUntil([&] { return order.size() == 3; }, 1000));
    // With a condition, the run stops at the event that fulfils it, not at the limit of 1000.
    EXPECT_EQ(s.now(), 20u);
    // An event in the past runs now.
    s.at(5, [&] { order.push_back(4); });
    s.runUntil(20);
    EXPECT_EQ(order.back(), 4);
    // Nothing is left, so the cancelled entry is not waiting either.
    EXPECT_FALSE(s.next());
}

} // namespace
} // namespace klinesim
