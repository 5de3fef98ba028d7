// K-Line and KW1281 links with every part a real process: the PC client, pdufw with the K-Line
// module's user-space port and the KW1281 driver's stand-in, the line program klined with its
// KWP2000 ECU programs, and the KW1281 ECU program.
#include "MonitoringPackets.h"
#include "VehicleTest.h"

#include "cpsets/comparam_sets.h"
#include "testkit/BuiltProgram.h"
#include "testkit/LogWait.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vtest {
namespace {

using testkit::builtProgram;
using testkit::readFile;

// Link numbers the tests open. Both K-Line links are opened on pin 7 and so share one line; the
// ECU address in their parameter block tells them apart.
constexpr uint8_t kKLine1 = 220, kKLine2 = 221, kKw1281 = 244;
constexpr const char* kVinA = "WVWZZZ1JZ3W386752";
constexpr const char* kVinB = "WAUZZZ8V0KA012345";

// Writes v most significant byte first: width 4 and v 10000 (0x2710) give 00 00 27 10. The caller
// keeps ofs + width within the buffer and width at 4 or less, since a shift of 32 or more on a
// 32-bit value is undefined.
void putBe(Bytes* b, size_t ofs, size_t width, uint32_t v) {
    for (size_t i = 0; i < width; ++i)
        (*b)[ofs + i] = uint8_t(v >> (8 * (width - 1 - i)));
}

// The application and transport sets of a K-Line link for the ECU at `target`, then a count
// of 1 and the URID record naming that ECU: the 216-byte block.
Bytes klineBlock(uint8_t target, bool withUrid = true) {
    // The transport set begins where the application set ends, so an offset within the transport
    // set needs CP15765_3_SIZE added, while an application offset is used as it is.
    Bytes b = joinSets(ISO_15765_3_DEFAULT, CP15765_3_SIZE, ISO_14230_2_DEFAULT, CP14230_2_SIZE);
    b[CP15765_3_SIZE + CP14230_2_OFS_PHYSREQTARGETADDR] = target;
    // A wake-up, the request and a 20-byte answer take about 100 ms on the line: the answer
    // time is made wide, so that a loaded machine never reaches it.
    putBe(&b, CP15765_3_OFS_P2MAX, 4, 10000);
    // Without the URID part the block ends after the two sets, with neither count nor record.
    if (!withUrid) return b;
    Bytes count(4);
    putBe(&count, 0, 4, 1);
    b.insert(b.end(), count.begin(), count.end());
    Bytes urid(KWP_DEFAULT_URID_TABLE, KWP_DEFAULT_URID_TABLE + CPURID_KWP_SIZE);
    // The record carries the same address as the request target above: the ECU answers from the
    // address at which it is asked, and the two must change together.
    urid[CPURID_KWP_OFS_ECURESPSOURCEADDRESS] = target;
    b.insert(b.end(), urid.begin(), urid.end());
    return b;
}

// Builds a primitive that accepts two kinds of answer. The expected bytes are pairs of mask and
// value, so {0xFF, sid} asks for a first byte equal to sid. The acceptance id in a response tells
// which one matched: 7 for the positive answer, 8 for a negative one, which starts with 0x7F.
CopRequest kwpCop(uint8_t link, uint32_t hCoP, Bytes request, uint8_t sid) {
    CopRequest c;
    c.link = link;
    c.hCoP = hCoP;
    c.request = std::move(request);
    c.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, sid}, {}});
    c.expected.push_back({VCI_RESP_NEGATIVE, 8, {0xFF, 0x7F}, {}});
    return c;
}

// The positive answer to request 1A 90: the service plus 0x40 (0x1A becomes 0x5A), the identifier
// repeated, then the VIN's characters.
Bytes vinAnswer(const std::string& vin) {
    const Bytes head = {0x5A, 0x90};
    Bytes b(head.size() + vin.size());
    std::copy(head.begin(), head.end(), b.begin());
    std::copy(vin.begin(), vin.end(), b.begin() + head.size());
    return b;
}

// Fixture that starts the processes of a K-Line road and wraps the link commands. listeningBoard
// and withLine are read by startLine, so a test sets them before calling it. Peers are numbered in
// the order they start: klined comes first, which makes the first ECU program peer 1 in peerLog.
class KLineRoad : public VehicleTest {
  protected:
    // canbusd (the engine's CAN side), klined with line kline0 and its ECU programs, then pdufw.
    void startLine(const std::vector<std::vector<std::string>>& ecus, bool kw1281 = false,
                   const std::vector<std::string>& kwArgs = {}) {
        // The order matters: the bus, the board's files, the line and its ECUs are all there
        // before the engine starts, so that it finds them when it comes up.
        ASSERT_TRUE(road.startBus({.paced = false})) << road.error();
        if (listeningBoard) {
            // A fatal assertion inside a helper returns only from that helper; the macro passes
            // the stop on to this function.
            ASSERT_NO_FATAL_FAILURE(layOutListeningBoard());
        }
        // Without klined there is no line for an ECU program to join, so ecus and kwArgs are
        // ignored on this path and only the engine is started.
        if (!withLine) {
            ASSERT_TRUE(road.startEngine()) << road.error();
            return;
        }
        ASSERT_EQ(road.startPeer(builtProgram("klined"), {}, "klined ready"), 0) << road.error();
        for (const auto& args : ecus)
            ASSERT_EQ(road.startPeer(builtProgram("klineecu"), args, "klineecu ready"), 0)
                << road.error();
        if (kw1281) {
            ASSERT_EQ(road.startPeer(builtProgram("kw1281ecu"), kwArgs, "kw1281ecu ready"), 0)
                << road.error();
        }
        ASSERT_TRUE(road.startEngine()) << road.error();
    }
    // Opens a link and returns the last code the engine gave, or -1 when none came, so a caller
    // can compare it with VCI_ACK directly. The open command belongs to no primitive, hence
    // VCI_HCOP_NONE.
    int openLink(uint8_t link, uint8_t pin, uint8_t controller = 0) {
        uint8_t b[VCI_LEN_OPEN];
        VCI_uiEncodeOpen(b, sizeof b, VCI_tOpen{link, pin, 255, 0, controller});
        std::vector<int> codes = road.command(Bytes(b, b + sizeof b), VCI_HCOP_NONE);
        return codes.empty() ? -1 : codes.back();
    }
    // Returns every code of the command in order; a set that is taken gives the executing event
    // and then the acknowledge. Use paramResult where only the outcome counts.
    std::vector<int> param(uint8_t link, uint32_t hCoP, uint8_t type, const Bytes& data) {
        return road.command(paramMsg(link, hCoP, type, data), hCoP);
    }
    // Opens the link on pin 7 and gives it the default block for one ECU. A test that needs other
    // parameters calls openLink and sends its own block instead.
    void openKLine(uint8_t link, uint8_t target, uint8_t controller = 0) {
        ASSERT_EQ(openLink(link, 7, controller), VCI_ACK);
        ASSERT_EQ(param(link, 0xA000, VCI_TYP_PARAM_ALTL, klineBlock(target)),
                  (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    }
    // Sends the start communication service 0x81 and expects 0xC1 (0x81 + 0x40). The whole message
    // list is returned, not just the answer, because monitoring packets can be among the messages
    // and a caller may need them.
    std::vector<EngineMsg> startComm(uint8_t link, uint32_t hCoP) {
        CopRequest c = kwpCop(link, hCoP, {0x81}, 0xC1);
        c.copType = VCI_COP_START_COMM;
        c.sendCycles = 0;
        return road.primitive(c);
    }
    // Returns result1 of the call. The structure starts zeroed and 0 is also a valid result, so it
    // is the EXPECT_TRUE that tells a real 0 from a call that failed.
    uint32_t ioctl15(uint8_t link) {
        VCI_tIor r{};
        EXPECT_TRUE(road.pc.ioctl(link, VCI_IOCTL_NOP, 0, 0, &r));
        return r.result1;
    }
    // The first code other than "executing" that a ComParam command answers.
    int paramResult(uint8_t link, uint32_t hCoP, uint8_t type, const Bytes& data,
                    uint32_t numUrid = 0) {
        // Stays -1 when the send fails or no final code arrives within 5 s.
        int code = -1;
        if (!road.pc.send(paramMsg(link, hCoP, type, data, numUrid))) return code;
        road.pc.collect(
            [&](const EngineMsg& m) {
                // Messages of other primitives, other message types and the executing event are
                // passed over; returning false keeps the collection going.
                if (m.m.type != VCI_CMD_ERR || m.m.err.hCoP != hCoP ||
                    m.m.err.code == VCI_EVT_EXECUTING)
                    return false;
                code = m.m.err.code;
                return true;
            },
            5000);
        return code;
    }
    std::string engineLog() const { return readFile(road.dir() + "/pdufw.log"); }
    // A board with the board library: its CAN controllers can listen for monitoring.
    void layOutListeningBoard() {
        // The library is represented by an empty file: its presence at this path under the road's
        // root is what makes the board a listening one for these tests.
        std::filesystem::create_directories(road.dir() + "/root/csd/lib");
        FILE* f = fopen((road.dir() + "/root/csd/lib/libtbvonda.so").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    // Opens the monitoring link, sets its parameters, then starts it, in that order. What a test
    // wants to see recorded has to happen after this returns.
    void startMonitoring() {
        ASSERT_EQ(road.pc.open(MONITOR_LINK), 0);
        ASSERT_EQ(param(MONITOR_LINK, 0xB000, VCI_TYP_PARAM_ALTL,
                        monitoringBlock({.packetSize = 0, .collectTime = 500})),
                  (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
        std::vector<EngineMsg> got = road.primitive(monitoringCop(0xB001, VCI_COP_START_COMM));
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(errCodes(got).back(), VCI_ACK);
    }
    // Monitoring records (after those of the packets already seen) until `done` holds for them
    // or timeoutMs passed.
    std::vector<MonRecord> records(std::vector<MonPacket> packets,
                                   const std::function<bool(const std::vector<MonRecord>&)>& done,
                                   int timeoutMs) {
        // What was already collected is examined first. If it satisfies done, waiting for another
        // message could use up the whole time-out for nothing.
        std::vector<MonRecord> recs = monitoringRecords(packets);
        if (done(recs)) return recs;
        road.pc.collect(
            [&](const EngineMsg& m) {
                // New packets are appended to the function's own copy and the records are rebuilt
                // from all of them, so done judges everything seen so far and not just the latest
                // message.
                std::vector<MonPacket> p = monitoringPackets({m});
                packets.insert(packets.end(), p.begin(), p.end());
                recs = monitoringRecords(packets);
                return done(recs);
            },
            timeoutMs);
        // After a time-out this holds whatever was found, so the caller still has to check for the
        // records it needs.
        return recs;
    }
    // Makes startLine lay out the board library before the engine starts.
    bool listeningBoard = false;
    bool withLine = true; // klined runs
    // The number is the start order: with the line running, 1 is the first klineecu, or the
    // kw1281ecu when no klineecu was asked for.
    std::string peerLog(int i) const {
        return readFile(road.dir() + "/peer" + std::to_string(i) + ".log");
    }
};

TEST_F(KLineRoad, StartCommWakesTheLineAndStopCommSendsAtOnce) {
    startLine({{"--log-requests"}});
    openKLine(kKLine1, 0x10);

    // Without data: one telegram after the wake-up, sent and confirmed, which carries no
    // service for the ECU to answer; the primitive ends with the answer time-out.
    CopRequest empty = kwpCop(kKLine1, 9, {}, 0xC1);
    empty.copType = VCI_COP_START_COMM;
    empty.sendCycles = 0;
    std::vector<EngineMsg> none = road.primitive(empty);
    EXPECT_TRUE(responses(none).empty());
    EXPECT_NE(findErr(none, VCI_ERR_APPL_TIMEOUT), nullptr)
        << ::testing::PrintToString(errCodes(none));

    // The ECU program runs without --no-init, so it answers 0x81 only after a wake-up. This real
    // start also shows that the link is usable after the primitive that timed out.
    std::vector<EngineMsg> got = startComm(kKLine1, 1);
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u) << road.logs();
    EXPECT_EQ(rspData(rsp[0]), (Bytes{0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(rsp[0].m.rsp.acceptanceId, 7u);
    EXPECT_EQ(got.back().m.err.code, VCI_ACK);
    // One telegram: the ECU only answers it after the wake-up it requires.
    EXPECT_NE(engineLog().find("KLine_bOpenChannel enter (pin=7)"), std::string::npos);

    CopRequest stop = kwpCop(kKLine1, 2, {0x82}, 0xC2);
    stop.copType = VCI_COP_STOP_COMM;
    rsp = responses(road.primitive(stop));
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rspData(rsp[0]), (Bytes{0xC2}));
    // The ECU was asked exactly the two services.
    EXPECT_TRUE(testkit::waitForLogLine(road.dir() + "/peer1.log", "request 82", 3000));
    // The whole log is compared, so a further request, such as one logged for the empty start
    // above, would fail here. The wait before it is needed because another process writes the log.
    EXPECT_EQ(peerLog(1), "klineecu ready on kline0 (address 0x10)\nrequest 81\nrequest 82\n");
    EXPECT_EQ(road.pc.close(kKLine1), VCI_ACK);
}

// Every K-Line record of a packet, with its bytes on the line (event 1) in order.
Bytes lineBytes(const std::vector<MonRecord>& recs) {
    Bytes out;
    // Channel 2 holds the K-Line records, whose id is an event number and not a CAN identifier.
    // Each event 1 record adds one byte, so a telegram is spread over several records.
    for (const MonRecord& r : recs)
        if (r.channel == 2 && r.id == 1) out.push_back(r.data.at(0));
    return out;
}
// Channel 0 is the CAN bus the tests join; there the id is the frame's identifier.
bool hasCanRecord(const std::vector<MonRecord>& recs, uint32_t id) {
    return std::any_of(recs.begin(), recs.end(),
                       [&](const MonRecord& r) { return r.channel == 0 && r.id == id; });
}

TEST_F(KLineRoad, MonitoringCarriesTheLineBesideTheBuses) {
    listeningBoard = true;
    startLine({{}});
    // Monitoring starts before the link is opened and woken, so that the initialisation event
    // looked for below is among the records.
    ASSERT_NO_FATAL_FAILURE(startMonitoring());
    openKLine(kKLine1, 0x10);
    // Monitoring packets arrive while the line is started: they are kept.
    std::vector<EngineMsg> got = startComm(kKLine1, 1);
    std::vector<EngineMsg> rsp = responses(got);
    // Monitoring packets can arrive as responses too, on their own link; counting only those of
    // kKLine1 leaves the single answer of the ECU.
    EXPECT_EQ(std::count_if(rsp.begin(), rsp.end(),
                            [](const EngineMsg& m) { return m.m.rsp.link == kKLine1; }),
              1)
        << road.logs();
    canbus::CCanBusClient can0;
    ASSERT_TRUE(road.joinBus(can0));
    uint8_t d[2] = {0xBE, 0xEF};
    ASSERT_EQ(can0.send(canbus::makeCanFrame(0x321, d, 2, 0)), canbus::CanResult::Ok);

    const Bytes answer = {0xC1, 0xEF, 0x8F};
    // Packets that came during startComm are handed over, since they may already hold the answer's
    // bytes and will not be delivered again.
    std::vector<MonRecord> recs = records(
        monitoringPackets(got),
        [&](const std::vector<MonRecord>& r) {
            Bytes line = lineBytes(r);
            // The answer is searched for within the bytes because the line also carries the
            // request and the header and checksum around each telegram.
            return hasCanRecord(r, 0x321) && std::search(line.begin(), line.end(), answer.begin(),
                                                         answer.end()) != line.end();
        },
        10000);
    Bytes line = lineBytes(recs);
    EXPECT_NE(std::search(line.begin(), line.end(), answer.begin(), answer.end()), line.end())
        << "the ECU's answer on the line";
    EXPECT_TRUE(hasCanRecord(recs, 0x321)) << "CAN frames beside the line";
    // The initialisation (event 256) carries its four data bytes: line 0, the kind of it.
    auto init = std::find_if(recs.begin(), recs.end(),
                             [](const MonRecord& r) { return r.channel == 2 && r.id == 256; });
    // Must stop the test on failure: init is dereferenced next.
    ASSERT_NE(init, recs.end());
    EXPECT_EQ(init->raw.size(), 11u);
    EXPECT_EQ(init->data[0], 0);
    uint32_t last = 0;
    for (const MonRecord& r : recs) {
        if (r.channel != 2) continue;
        // The condition covers both events, as || binds tighter than the conditional operator.
        // Seven bytes come before the data: 11 in all with four data bytes, 8 with one.
        EXPECT_EQ(r.raw.size(), r.id == 256 || r.id == 64 ? 11u : 8u);
        // Equal timestamps are accepted; only a step back in time fails. CAN records are left out
        // of this comparison.
        EXPECT_GE(r.timestamp, last) << "K-Line records in time order";
        last = r.timestamp;
    }
    EXPECT_EQ(engineLog().find("traceopen failed"), std::string::npos);
}

// The counterpart of the test above: with no klined running, monitoring must still start, carry
// CAN frames and stop, and the engine's log tells why the line is absent.
TEST_F(KLineRoad, WithoutTheTraceDeviceMonitoringIsCanOnly) {
    listeningBoard = true;
    withLine = false;
    startLine({});
    ASSERT_NO_FATAL_FAILURE(startMonitoring());
    canbus::CCanBusClient can0;
    ASSERT_TRUE(road.joinBus(can0));
    uint8_t d[1] = {0x01};
    ASSERT_EQ(can0.send(canbus::makeCanFrame(0x123, d, 1, 0)), canbus::CanResult::Ok);
    std::vector<MonRecord> recs = records(
        {}, [&](const std::vector<MonRecord>& r) { return hasCanRecord(r, 0x123); }, 5000);
    EXPECT_TRUE(hasCanRecord(recs, 0x123));
    for (const MonRecord& r : recs)
        EXPECT_NE(r.channel, 2);
    EXPECT_TRUE(testkit::waitForLogLine(road.dir() + "/pdufw.log", "traceopen failed", 3000));
    // Stopping is acknowledged too, although the trace could not be opened.
    EXPECT_EQ(errCodes(road.primitive(monitoringCop(0xB002, VCI_COP_STOP_COMM))).back(), VCI_ACK);
}

TEST_F(KLineRoad, ConcatenatedFramesOfOneServiceBecomeOneResponse) {
    // 21 01: three 10-byte frames of service 61; 21 02: one of 61, then one of another service.
    const std::string a = "61010203040506070809", b = "61A1A2A3A4A5A6A7A8A9",
                      c = "61B1B2B3B4B5B6B7B8B9", other = "7E000102030405060708";
    // An --answer option repeated for one request adds a further frame to its answer, so 2101 gets
    // three frames and 2102 two. With --no-init the ECU answers without a wake-up, so no start
    // communication is needed.
    startLine({{"--no-init", "--answer", "2101:" + a, "--answer", "2101:" + b, "--answer",
                "2101:" + c, "--answer", "2102:" + a, "--answer", "2102:" + other}});
    ASSERT_EQ(openLink(kKLine1, 7), VCI_ACK);
    // openKLine would send the default block, so the link is opened by hand and gets a block with
    // concatenation switched on.
    Bytes block = klineBlock(0x10);
    block[CP15765_3_SIZE + CP14230_2_OFS_ENABLECONCATENATION] = 1;
    ASSERT_EQ(param(kKLine1, 0xA000, VCI_TYP_PARAM_ALTL, block),
              (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));

    struct Case {
        Bytes request;
        // The first frame is kept whole and the others lose their service byte: 10 + 9 + 9 = 28
        // bytes for 21 01. For 21 02 the second frame has service 7E, so it is not joined and the
        // 10 bytes of the first stand alone.
        Bytes joined;
    } cases[] = {
        {{0x21, 0x01},
         {0x61, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xA1, 0xA2, 0xA3, 0xA4,
          0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9}},
        {{0x21, 0x02}, {0x61, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}},
    };
    uint32_t hCoP = 10;
    for (const Case& k : cases) {
        CopRequest cop = kwpCop(kKLine1, ++hCoP, k.request, 0);
        cop.recvCycles = VCI_RECV_CYCLES_MULTIPLE;
        // Replaces the pairs set by kwpCop, which is why its sid argument is 0. A mask of 0x00
        // ignores the byte, so service 7E is not held back by the filter and the single response
        // is due to the concatenation.
        cop.expected = {{VCI_RESP_POSITIVE, 7, {0x00, 0x00}, {}}}; // every frame
        std::vector<EngineMsg> rsp = responses(road.primitive(cop, 8000));
        ASSERT_EQ(rsp.size(), 1u) << "request " << int(k.request[1]);
        EXPECT_EQ(rspData(rsp[0]), k.joined) << "request " << int(k.request[1]);
    }
}

TEST_F(KLineRoad, TesterPresentGoesOutAtItsTimeWhileCommunicating) {
    startLine({{"--log-requests"}});
    ASSERT_EQ(openLink(kKLine1, 7), VCI_ACK);
    Bytes block = klineBlock(0x10);
    // Times in this set count in units of 100 µs, so 2000 gives 200 ms.
    putBe(&block, CP15765_3_OFS_TESTERPRESENTTIME, 4, 2000); // 200 ms
    block[CP15765_3_OFS_TESTERPRESENTHANDLING] = 1;
    block[CP15765_3_OFS_TESTERPRESENTREQRSP] = 1;
    block[CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN] = 2;
    block[CP15765_3_OFS_TESTERPRESENTMESSAGE] = 0x3E;
    block[CP15765_3_OFS_TESTERPRESENTMESSAGE + 1] = 0x01;
    block[CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN] = 1;
    block[CP15765_3_OFS_TESTERPRESENTEXPPOSRESP] = 0x7E;
    ASSERT_EQ(param(kKLine1, 0xA000, VCI_TYP_PARAM_ALTL, block),
              (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    ASSERT_EQ(responses(startComm(kKLine1, 1)).size(), 1u);

    // They keep coming (the 200 ms cycle itself is the engine's unit tests', on their manual
    // clock), and none comes before communication started.
    auto testerPresents = [](const std::string& log) {
        // Each search resumes one character after the last hit, so the loop moves on and ends at
        // npos.
        size_t n = 0;
        for (size_t at = log.find("request 3E 01"); at != std::string::npos;
             at = log.find("request 3E 01", at + 1))
            ++n;
        return n;
    };
    std::string ecu = peerLog(1);
    const uint64_t until = plat::monoMs() + 10000;
    // The log is read again every 10 ms until three requests are in it. The 10 s limit leaves room
    // for a loaded machine; the check after the loop decides.
    while (testerPresents(ecu) < 3 && plat::monoMs() < until) {
        plat::sleepMs(10);
        ecu = peerLog(1);
    }
    EXPECT_GE(testerPresents(ecu), 3u) << ecu;
    // find gives npos, the largest value, when the text is missing, so a log without "request 81"
    // fails this comparison as well.
    EXPECT_LT(ecu.find("request 81"), ecu.find("request 3E 01"));
    // Tester present answers stay in the engine.
    EXPECT_TRUE(road.pc.silent(300));
}

TEST_F(KLineRoad, LineFaultsAnswerWithTheirCodes) {
    startLine({{"--fault", "truncate:3"}});
    openKLine(kKLine1, 0x10);

    Bytes shortSet(ISO_14230_1_DEFAULT, ISO_14230_1_DEFAULT + 6);
    EXPECT_EQ(paramResult(kKLine1, 0xB001, VCI_TYP_PARAM_PL, shortSet), VCI_ERR_PARAM_SET_LENGTH);
    // A URID table holds at most ten entries.
    Bytes urid(KWP_DEFAULT_URID_TABLE, KWP_DEFAULT_URID_TABLE + CPURID_KWP_SIZE), table;
    // Eleven records are one above the limit. The resize below cuts the same table to ten, so the
    // two calls test both sides of the limit with identical entries.
    for (int i = 0; i < 11; ++i)
        table.insert(table.end(), urid.begin(), urid.end());
    EXPECT_EQ(paramResult(kKLine1, 0xB000, VCI_TYP_PARAM_URID, table, 11), VCI_ERR_URID_REJECTED);
    table.resize(10 * CPURID_KWP_SIZE);
    EXPECT_EQ(paramResult(kKLine1, 0xB010, VCI_TYP_PARAM_URID, table, 10), VCI_ACK);
    EXPECT_EQ(paramResult(kKLine1, 0xB011, VCI_TYP_PARAM_URID, urid, 1), VCI_ACK);

    // A full set reaches the line and reads back as the line has it.
    Bytes set(ISO_14230_1_DEFAULT, ISO_14230_1_DEFAULT + CP14230_1_SIZE);
    // 9600 is written as 00 00 25 80. The set read back is compared in full, so a change to any
    // other field would show too.
    putBe(&set, CP14230_1_OFS_BAUDRATE, 4, 9600);
    EXPECT_EQ(paramResult(kKLine1, 0xB003, VCI_TYP_PARAM_PL, set), VCI_ACK);
    ASSERT_TRUE(road.pc.send(paramMsg(kKLine1, 0xB004, VCI_TYP_PARAM_RESTORE_PL, {})));
    std::vector<EngineMsg> back =
        road.pc.collect([](const EngineMsg& m) { return m.m.type == VCI_CMD_PARAM; }, 5000);
    ASSERT_FALSE(back.empty());
    // The collection may also end by time-out with other messages in the list, so the type is
    // checked before the param fields are read.
    ASSERT_EQ(back.back().m.type, VCI_CMD_PARAM);
    ASSERT_EQ(back.back().m.param.setSize, uint32_t(CP14230_1_SIZE));
    EXPECT_EQ(Bytes(back.back().m.param.data, back.back().m.param.data + CP14230_1_SIZE), set);

    // Each row must end with its own code and without a response. 300 bytes exceed the 255 data
    // bytes a KWP2000 telegram can carry; the second row depends on the ECU's truncate fault.
    struct Row {
        const char* what;
        Bytes request;
        int code;
    } rows[] = {
        {"a request longer than a telegram", Bytes(300, 0x31), 620},
        {"an answer that stops after 3 bytes", {0x81}, 625},
    };
    uint32_t hCoP = 20;
    for (const Row& r : rows) {
        CopRequest c = kwpCop(kKLine1, ++hCoP, r.request, 0xC1);
        // This ECU requires the wake-up, so both rows are sent as start communication.
        c.copType = VCI_COP_START_COMM;
        std::vector<EngineMsg> got = road.primitive(c);
        EXPECT_NE(findErr(got, r.code), nullptr)
            << r.what << ": " << ::testing::PrintToString(errCodes(got));
        EXPECT_TRUE(responses(got).empty()) << r.what;
    }
}

TEST_F(KLineRoad, TwoLinksOnOneLineReachTheirOwnEcus) {
    // The ECU program takes its address in hexadecimal: "10" and "11" are the 0x10 and 0x11 given
    // to the links below. The two VINs show which ECU answered.
    startLine({{"--no-init", "--address", "10", "--vin", kVinA},
               {"--no-init", "--address", "11", "--vin", kVinB}});
    openKLine(kKLine1, 0x10);
    openKLine(kKLine2, 0x11);
    // Two rounds make each link send again after the other has used the line, so a target address
    // left over from the other link would bring the wrong VIN.
    for (int round = 0; round < 2; ++round) {
        std::vector<EngineMsg> a =
            responses(road.primitive(kwpCop(kKLine1, 30 + round, {0x1A, 0x90}, 0x5A)));
        std::vector<EngineMsg> b =
            responses(road.primitive(kwpCop(kKLine2, 40 + round, {0x1A, 0x90}, 0x5A)));
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(rspData(a[0]), vinAnswer(kVinA));
        EXPECT_EQ(rspData(b[0]), vinAnswer(kVinB));
    }
    // Closing one link leaves the other on the line.
    EXPECT_EQ(road.pc.close(kKLine1), VCI_ACK);
    std::vector<EngineMsg> b = responses(road.primitive(kwpCop(kKLine2, 50, {0x1A, 0x90}, 0x5A)));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(rspData(b[0]), vinAnswer(kVinB));
}

TEST_F(KLineRoad, ABreakOnKLineAndNothingOnCan) {
    startLine({{"--no-init"}});
    openKLine(kKLine1, 0x10);
    ASSERT_EQ(road.pc.open(0), VCI_ACK);
    // The same call gives 0 on the K-Line link, where a break is sent, and 1 on the CAN link,
    // where nothing is.
    EXPECT_EQ(ioctl15(kKLine1), 0u);
    EXPECT_EQ(ioctl15(0), 1u);
    // The line still serves after its break.
    EXPECT_EQ(responses(road.primitive(kwpCop(kKLine1, 60, {0x1A, 0x90}, 0x5A))).size(), 1u);
}

TEST_F(KLineRoad, ATemporaryBlockChangesTheEcuForOnePrimitive) {
    startLine({{"--no-init", "--address", "10", "--vin", kVinA},
               {"--no-init", "--address", "11", "--vin", kVinB}});
    openKLine(kKLine1, 0x10);
    CopRequest c = kwpCop(kKLine1, 70, {0x1A, 0x90}, 0x5A);
    c.txFlags = VCI_TXFLAG_TEMP_PARAM_UPDATE;
    // The temporary block names 0x11 both as request target and in its URID record, so the other
    // ECU is addressed and its answer is recognised.
    c.tempParams = klineBlock(0x11);
    ASSERT_EQ(c.tempParams.size(), 216u);
    std::vector<EngineMsg> rsp = responses(road.primitive(c));
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rspData(rsp[0]), vinAnswer(kVinB));
    // The same request without the flag reaches 0x10 again: the temporary block did not replace
    // the link's own parameters.
    rsp = responses(road.primitive(kwpCop(kKLine1, 71, {0x1A, 0x90}, 0x5A)));
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rspData(rsp[0]), vinAnswer(kVinA));
}

// Reuses the K-Line fixture with no klineecu, so the KW1281 ECU program is peer 1.
class Kw1281Road : public KLineRoad {
  protected:
    // Only opens the link. Tests that need parameters send them themselves, and ecuArgs selects
    // how the ECU program misbehaves.
    void openKw1281(const std::vector<std::string>& ecuArgs = {}) {
        startLine({}, true, ecuArgs);
        ASSERT_EQ(openLink(kKw1281, 7), VCI_ACK);
    }
    Bytes set() { return Bytes(MSP_KW1281_DEFAULT, MSP_KW1281_DEFAULT + CPKW1281_SIZE); }
    // The zero mask accepts any first byte, so every block the ECU returns for the request counts
    // as its response, with acceptance id 9.
    CopRequest read(uint32_t hCoP, Bytes request) {
        CopRequest c;
        c.link = kKw1281;
        c.hCoP = hCoP;
        c.request = std::move(request);
        c.expected.push_back({VCI_RESP_POSITIVE, 9, {0x00, 0x00}, {}});
        return c;
    }
};

TEST_F(Kw1281Road, ARequestBlockComesBackAsAResponse) {
    openKw1281();
    // This link takes the KW1281 set alone, not the joined block with a URID record that the
    // K-Line links use.
    ASSERT_EQ(param(kKw1281, 0xA000, VCI_TYP_PARAM_ALTL, set()),
              (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    Bytes pl(ISO_14230_1_DEFAULT, ISO_14230_1_DEFAULT + CP14230_1_SIZE);
    EXPECT_EQ(paramResult(kKw1281, 0xA001, VCI_TYP_PARAM_PL, pl), VCI_ACK);
    std::vector<EngineMsg> got = road.primitive(read(80, {0x29, 0x03}));
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u) << ::testing::PrintToString(errCodes(got));
    EXPECT_EQ(rspData(rsp[0]), (Bytes{0xE7, 0x03, 0x01, 0x64, 0x20}));
    EXPECT_EQ(got.back().m.err.code, VCI_ACK);
    EXPECT_TRUE(testkit::waitForLogLine(road.dir() + "/peer1.log", "request 1: 29 03", 3000));
    EXPECT_EQ(road.pc.close(kKw1281), VCI_ACK);
    // The driver's own close shows in the log, so the acknowledge was not given for the link
    // alone.
    EXPECT_NE(engineLog().find("KW1281_vClose"), std::string::npos);
}

TEST_F(Kw1281Road, DriverRefusalsAreReportedNotSwallowed) {
    openKw1281({"--refuse-comparams"});
    EXPECT_EQ(paramResult(kKw1281, 0xA000, VCI_TYP_PARAM_ALTL, set()), VCI_ERR_COMPARAM_REJECTED);
    // The set has its full length, so the refusal concerns its contents; a short set would give
    // VCI_ERR_PARAM_SET_LENGTH instead.
    Bytes noBaud(CP14230_1_SIZE, 0);
    EXPECT_EQ(paramResult(kKw1281, 0xA001, VCI_TYP_PARAM_PL, noBaud), VCI_ERR_COMPARAM_REJECTED);
    // 256 bytes are one more than a single length byte can express; the code is the same 620 as
    // for an overlong K-Line request.
    std::vector<EngineMsg> got = road.primitive(read(81, Bytes(256, 0x29)));
    EXPECT_NE(findErr(got, 620), nullptr) << ::testing::PrintToString(errCodes(got));
    EXPECT_TRUE(responses(got).empty());
}

TEST_F(Kw1281Road, ABlockLongerThanTheBufferIsNoBlock) {
    openKw1281({"--long-block", "250"});
    std::vector<EngineMsg> got = road.primitive(read(82, {0x29, 0x03}));
    EXPECT_TRUE(responses(got).empty());
    // A missing response could also mean a silent ECU. The logged length of 250 shows that the
    // block did arrive and was turned down for its size.
    EXPECT_NE(engineLog().find("KW1281 error read (length 250)"), std::string::npos);
}

} // namespace
} // namespace vtest
