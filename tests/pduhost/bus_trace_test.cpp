// The bus trace files of pduhost.so against a scripted engine: the module's own monitoring link
// on link 242, and the monitoring records the engine would send rendered line by line into
// PDU_API_1.asc (CAN) and PDU_API_1.trc (K-Line), a new pair of files for every run.
#include "FakeEngineFixture.h"

#include "testkit/LogWait.h"
#include "vcimsg/vci_msg.h"

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vtest {
namespace {

constexpr uint8_t kMonitorLink = 242;

void put32(Msg* m, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        m->push_back(uint8_t(v >> s));
}

// A CAN record: channel, identifier, timestamp (µs), direction and data.
Msg canRecord(uint8_t channel, uint32_t id, uint32_t us, bool received, const Msg& data,
              uint8_t extraFlag = 0) {
    Msg r = {channel};
    put32(&r, id);
    r.push_back(0);
    put32(&r, us);
    r.push_back(uint8_t(data.size() | (received ? 0x10 : 0) | extraFlag));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// A K-Line record: line, event flags, timestamp and its data byte (or 32-bit value).
Msg klineRecord(uint8_t line, uint16_t flags, uint32_t ts, uint32_t value = 0) {
    Msg r = {line, uint8_t(flags >> 8), uint8_t(flags)};
    put32(&r, ts);
    if (flags == 0x0100 || flags == 0x0040)
        put32(&r, value);
    else
        r.push_back(uint8_t(value));
    return r;
}

Msg joined(const std::vector<Msg>& parts) {
    Msg out;
    for (const Msg& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class BusTraceTest : public FakeEngineFixture {
  protected:
    // The engine messages for the monitoring link, in order.
    std::vector<Msg> monitorMessages() {
        std::vector<Msg> out;
        for (const Msg& m : engine.received())
            if (m.size() >= 2 && m[1] == kMonitorLink) out.push_back(m);
        return out;
    }
    // The primitives sent for the monitoring link (count of them reached within 5 s).
    std::vector<Msg> monitorPrimitives(size_t count) {
        std::vector<Msg> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            out.clear();
            for (const Msg& m : monitorMessages())
                if (m[0] == VCI_CMD_COP) out.push_back(m);
            if (out.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return out;
    }
    void sendMonitorData(const Msg& records) {
        engine.send(CFakeEngine::rsp(kMonitorLink, VCI_HCOP_NONE, records, 0));
    }
    // The lines of a trace file once it has at least `count` of them (or after 5 s).
    std::vector<std::string> traceLines(const std::string& name, size_t count) {
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            lines = testkit::splitLines(host.logFolderFile(name));
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }
};

// ASC header, then one line per CAN record: absolute stamp, the time since the previous CAN
// record, channel + 1, identifier, direction, length and data.
TEST_F(BusTraceTest, CanRecordsBecomeAscLinesWithAbsoluteAndDeltaStamps) {
    ASSERT_NO_FATAL_FAILURE(startWith("CanTrace=on\nCanTraceDelta=on\nLogFlush=on\n"));
    const std::vector<Msg> start = monitorPrimitives(1);
    ASSERT_EQ(start.size(), 1u);
    sendMonitorData(
        joined({canRecord(0, 0x7E0, 12000000, false, {0x3E, 0x00}),
                canRecord(0, 0x7E8, 12345678, true, {0x02, 0x10, 0x03}),
                canRecord(1, 0x18DAF110, 12400000, true, {1, 2, 3, 4, 5, 6, 7, 8}, 0x20),
                // The flag also marks remote frames: an 11-bit identifier stays 11-bit.
                canRecord(0, 0x7E1, 12500000, false, {}, 0x20)}));
    // A record cut short ends the message; the next message goes on.
    Msg cut = canRecord(0, 0x123, 13000000, true, {1, 2, 3, 4});
    cut.resize(cut.size() - 1);
    sendMonitorData(cut);
    sendMonitorData(canRecord(0, 0x100, 4000000000u, true, {}));
    const std::vector<std::string> lines = traceLines("PDU_API_1.asc", 9);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("date \\w{3} \\w{3} [ 0-9]\\d "
                                                      "\\d\\d:\\d\\d:\\d\\d \\d{4}")))
        << lines[0];
    EXPECT_EQ(lines[1], "base hex  timestamps absolute");
    EXPECT_EQ(lines[2], "no internal events logged");
    EXPECT_EQ(lines[3], "// version 7.1.1");
    EXPECT_EQ(lines[4], "  12.000000   12.000000 1 7E0 Tx d 2 3E 00");
    EXPECT_EQ(lines[5], "  12.345678    0.345678 1 7E8 Rx d 3 02 10 03");
    EXPECT_EQ(lines[6], "  12.400000    0.054322 2 18DAF110x Rx d 8 01 02 03 04 05 06 07 08");
    EXPECT_EQ(lines[7], "  12.500000    0.100000 1 7E1 Tx d 0");
    EXPECT_EQ(lines[8], "4000.000000 3987.500000 1 100 Rx d 0");
}

// The K-Line trace: header, then one line per event by its flags; format and value records
// set what later lines print; every tenth byte event adds a 0006 line.
TEST_F(BusTraceTest, KlineRecordsBecomeTrcLinesAndKlineTraceAloneIsEnough) {
    ASSERT_NO_FATAL_FAILURE(startWith("KlineTrace=on\n"));
    ASSERT_EQ(monitorPrimitives(1).size(), 1u);
    std::vector<Msg> records = {klineRecord(2, 0x0200, 100)};
    for (uint32_t i = 0; i < 10; ++i)
        records.push_back(klineRecord(2, i % 2 ? 0x0800 : 0x0400, 200 + i));
    records.push_back(klineRecord(3, 0x0001, 1100, 0x55));
    records.push_back(klineRecord(2, 0x0002, 1200, 0xAA));
    // 8 data bits, parity 0, 1 stop bit: format (1-1)*3 + (8-7)*6 + (2-0) = 8.
    records.push_back(klineRecord(2, 0x0100, 1300, 8u << 16 | 0u << 8 | 1u));
    records.push_back(klineRecord(2, 0x0040, 1400, 10400));
    records.push_back(klineRecord(2, 0x1000, 1500));
    records.push_back(klineRecord(2, 0x0008, 1550)); // an event without a line
    records.push_back(klineRecord(2, 0x2000, 1600));
    records.push_back(canRecord(0, 0x7E8, 1700, true, {0x01})); // CanTrace is off
    records.push_back(Msg{9, 0, 0, 0, 0, 0, 0, 0});             // unknown: ends the message
    records.push_back(klineRecord(2, 0x1000, 1800));
    sendMonitorData(joined(records));
    const std::vector<std::string> lines = traceLines("PDU_API_1.trc", 27);
    ASSERT_EQ(lines.size(), 27u);
    const std::vector<std::string> header = {"[Description]", "Schema=701", "ProductVersion=",
                                             "InterfaceBoard=", "PhysicalInterfaceLink="};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), header);
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("Date=\\d{4}-\\d\\d-\\d\\d"))) << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("Time=\\d\\d:\\d\\d:\\d\\d"))) << lines[6];
    EXPECT_EQ(lines[7], "Limit=0");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "[TraceData]");
    const std::vector<std::string> events = {
        "0033        -        100",         "0031        -        200",
        "0032        -        201",         "0031        -        202",
        "0032        -        203",         "0031        -        204",
        "0032        -        205",         "0031        -        206",
        "0032        -        207",         "0031        -        208",
        "0032        -        209",         "0006        -        209",
        "0004        -       1100 0002 55", "0003        -       1200 0001 AA",
        "0030        -          - 10400 8", "000B        -       1500"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 10, lines.begin() + 26), events);
    EXPECT_TRUE(std::regex_match(
        lines[26],
        std::regex("FF01        -          - \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
        << lines[26];
    EXPECT_EQ(host.logFolderFile("PDU_API_1.asc"), "");
}

// Reconnecting starts a new run: the monitor stops (its own stop primitive, then the close),
// starts again, and the first run's files move to _2.
TEST_F(BusTraceTest, ASecondRunMovesTheFirstRunsFilesToTwo) {
    ASSERT_NO_FATAL_FAILURE(startWith("CanTrace=on\nKlineTrace=on\n"));
    ASSERT_EQ(monitorPrimitives(1).size(), 1u);
    sendMonitorData(
        joined({canRecord(0, 0x7E8, 1000000, true, {0x11}), klineRecord(2, 0x1000, 1000)}));
    ASSERT_EQ(traceLines("PDU_API_1.asc", 5).size(), 5u);
    ASSERT_EQ(traceLines("PDU_API_1.trc", 11).size(), 11u);
    ASSERT_EQ(host.api.ModuleDisconnect(hMod), 0u);
    ASSERT_EQ(host.api.ModuleConnect(hMod), 0u);
    const std::vector<Msg> cops = monitorPrimitives(3);
    ASSERT_EQ(cops.size(), 3u);
    sendMonitorData(
        joined({canRecord(0, 0x7E9, 2000000, true, {0x22}), klineRecord(2, 0x1000, 2000)}));
    // The old files move on only when the new run's first record of their kind comes.
    ASSERT_EQ(traceLines("PDU_API_2.trc", 11).size(), 11u);
    ASSERT_EQ(traceLines("PDU_API_2.asc", 5).size(), 5u);
    const std::vector<std::string> second = traceLines("PDU_API_1.asc", 5);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(second[4], "   2.000000 1 7E9 Rx d 1 22");
    const std::vector<std::string> first = testkit::splitLines(host.logFolderFile("PDU_API_2.asc"));
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[4], "   1.000000 1 7E8 Rx d 1 11");
    ASSERT_EQ(traceLines("PDU_API_1.trc", 11).size(), 11u);
    EXPECT_EQ(testkit::splitLines(host.logFolderFile("PDU_API_1.trc")).back(),
              "000B        -       2000");
    EXPECT_EQ(testkit::splitLines(host.logFolderFile("PDU_API_2.trc")).back(),
              "000B        -       1000");

    // What the engine got for link 242: open, the sets, an endless receive sent as a start
    // of monitoring (0 receive cycles), its stop on cancel, close; then all again.
    std::vector<std::pair<uint8_t, uint8_t>> order; // command, primitive type (sets left out)
    for (const Msg& m : monitorMessages())
        if (m[0] != VCI_CMD_PARAM) order.push_back({m[0], m[0] == VCI_CMD_COP ? m[19] : 0});
    using Step = std::pair<uint8_t, uint8_t>;
    const std::vector<Step> expected = {{VCI_CMD_OPEN, 0},
                                        {VCI_CMD_COP, VCI_COP_START_COMM},
                                        {VCI_CMD_COP, VCI_COP_STOP_COMM},
                                        {VCI_CMD_CLOSE, 0},
                                        {VCI_CMD_OPEN, 0},
                                        {VCI_CMD_COP, VCI_COP_START_COMM}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(VCI_uiGetBe32(cops[0].data() + 10), 0u); // send cycles
    EXPECT_EQ(VCI_uiGetBe32(cops[0].data() + 14), 0u); // receive cycles
    EXPECT_EQ(cops[1].size(), 29u);                    // the stop: no request, no extras
}

TEST_F(BusTraceTest, WithBothSwitchesOffNoMonitoringLinkAndNoFiles) {
    ASSERT_NO_FATAL_FAILURE(startWith(""));
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x3E, 0x00}, &hCoP), 0u);
    host.eventsUntilFinished(hMod, hCll, hCoP);
    ASSERT_EQ(host.api.ModuleDisconnect(hMod), 0u);
    EXPECT_TRUE(monitorMessages().empty());
    EXPECT_EQ(host.logFolderFile("PDU_API_1.asc"), "");
    EXPECT_EQ(host.logFolderFile("PDU_API_1.trc"), "");
}

} // namespace
} // namespace vtest
