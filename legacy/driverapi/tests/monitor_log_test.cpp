// The bus-monitor log in the working folder, and the identifiers it normalises.
#include "legacy_fixture.h"

#include "legacydrv/tl_monitor_log.h"

#include <fstream>

namespace legacytest {
namespace {

// The lists are copied in order from index 0 with no bounds check, so they must fit the record's
// arrays. Bytes that are not given stay zero, and length counts the data bytes only.
TLCanMonitorRecord record(uint8_t flags, uint32_t stamp, std::initializer_list<uint8_t> id,
                          std::initializer_list<uint8_t> data = {}) {
    TLCanMonitorRecord r{};
    r.flags = flags;
    TLSetMonitorStamp(r, stamp);
    int i = 0;
    for (uint8_t b : id)
        r.id[i++] = b;
    i = 0;
    for (uint8_t b : data)
        r.data[i++] = b;
    r.length = uint8_t(data.size());
    return r;
}

class MonitorLog : public LegacyTest {
  protected:
    void switchOn() { std::ofstream(tmp_.file(kMonitorLogSwitch)) << ""; }
};

TEST_F(MonitorLog, LinesOfTheSwitchedOnLogShowRegisterFormThenIdentifiersArePlain) {
    switchOn();
    // The exact comparison below has no trace of this text, so the first write of a run replaces
    // an old log.
    std::ofstream(tmp_.file(kMonitorLogFile)) << "an earlier log\n";
    TLCanMonitorRecord r[] = {
        record(0x81, 1234, {0x24, 0x60}, {0x11, 0x22}), record(0x01, 0xFFFFFFFF, {0x24, 0x60}),
        record(0x41, 5, {0x91, 0xA2, 0xB3, 0xC0}),      record(0x00, 7, {0x23, 0x01}),
        record(0x42, 8, {0x91, 0xA2, 0xB3, 0xC0}),
    };
    // Lines are written before the identifiers are rewritten in place: the first record logs as
    // 6024, its bytes read low byte first, and only afterwards reads 0x123. The stamp prints as
    // signed, so 0xFFFFFFFF becomes -1.
    TLWriteMonitorLog(r, 5);
    EXPECT_EQ(file(kMonitorLogFile), "OVERRUN\n"
                                     "1234 T(081) 6024 11 22 00 00 00 00 00 00\n"
                                     "-1 T(001) 6024 00 00 00 00 00 00 00 00\n"
                                     "5 T(041) c0b3a291 00 00 00 00 00 00 00 00\n"
                                     "7 R(000) 123 00 00 00 00 00 00 00 00\n"
                                     "8 R(042) c0b3a291 00 00 00 00 00 00 00 00\n");
    // Register form is left-aligned with the high byte first: 0x24 0x60 is 0x2460, and shifted
    // right by 5 it gives 0x123.
    EXPECT_EQ(TLMonitorId(r[0]), 0x123u);
    EXPECT_EQ(TLMonitorId(r[1]), 0x123u);
    // The long form shifts by 3 instead: 0x91A2B3C0 >> 3 is 0x12345678.
    EXPECT_EQ(TLMonitorId(r[2]), 0x12345678u);
    EXPECT_EQ(TLMonitorId(r[3]), 0x0123u) << "received frames keep their identifier";
    EXPECT_EQ(TLMonitorId(r[4]), 0xC0B3A291u) << "error frames keep theirs";

    // The log goes on with the next call.
    TLCanMonitorRecord more = record(0x00, 9, {0x10});
    TLWriteMonitorLog(&more, 1);
    EXPECT_NE(file(kMonitorLogFile).find("9 R(000) 010 00"), std::string::npos);
}

TEST_F(MonitorLog, WithoutTheSwitchFileNothingIsLoggedAndIdentifiersAreStillRewritten) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    TLCanMonitorRecord r = record(0x81, 1234, {0x24, 0x60});
    TLWriteMonitorLog(&r, 1);
    EXPECT_EQ(TLMonitorId(r), 0x123u);
    EXPECT_EQ(access(kMonitorLogFile, F_OK), -1);
    ASSERT_TRUE(viewer->receive(2000)); // the clear
    // The overrun of flags 0x81 reaches the viewer although no log is written.
    EXPECT_EQ(nextLine(*viewer), "SlaveMonOverrun\n");

    // The look is made once: a switch file that comes later changes nothing.
    switchOn();
    TLWriteMonitorLog(&r, 1);
    EXPECT_EQ(access(kMonitorLogFile, F_OK), -1);
}

TEST_F(MonitorLog, NoRecordsOrNoneAtAllWriteNothing) {
    switchOn();
    TLWriteMonitorLog(nullptr, 5);
    TLCanMonitorRecord r = record(0x01, 1, {0x24, 0x60});
    TLWriteMonitorLog(&r, 0);
    // With a count of 0 the record is not touched, so its identifier still reads as the raw bytes
    // 0x24 0x60, low byte first.
    EXPECT_EQ(TLMonitorId(r), 0x6024u);
    EXPECT_EQ(file(kMonitorLogFile), "");
}

} // namespace
} // namespace legacytest
