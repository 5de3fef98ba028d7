// TP 2.0 end to end with every part a real process: the PC client on the engine link, pdufw,
// the CAN driver stand-in, canbusd paced at 500 kbit/s and simecu speaking KWP2000 over TP 2.0,
// watched on the bus by a participant of its own. One table: each row scripts the ECU (its
// command line), changes the link's ComParams, runs primitives and names the frames the bus
// must carry, as literal bytes, in order. The ECU's TP 2.0 shares no code with the engine's;
// the service data of every answer are decoded by scapy's KWP2000 layer as well. Times on the
// bus are lower bounds: the engine starts each wait with the frame that ends it on the bus (a
// confirmation, a received frame) and counts it in ticks of its loop, so it can end later on a
// busy machine, never earlier; the exact times are the engine's unit tests', on their manual
// clock.
#include "VehicleTest.h"

#include "canbus/CanBitTiming.h"
#include "cpsets/comparam_sets.h"
#include "testkit/ChildProcess.h"
#include "testkit/Periods.h"
#include "testkit/TempDir.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr uint8_t kLink = 200;
constexpr uint32_t kUrid = 0xFFFFFFFE;

std::string hexText(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}
Bytes hex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        b.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}
std::string describe(const CanFrame& f) {
    char b[8];
    std::snprintf(b, sizeof b, "%03X#", f.id);
    return b + hexText(f.data, f.len);
}

// The link's application (KWP2000) and transport (TP 2.0) sets, engine defaults, with the
// times the table needs: P2max 3 s (a setup that is repeated takes its time), the connection
// test every 60 s (out of the way), the wait for the ECU's disconnect 100 ms.
Bytes tp20Altl() {
    Bytes b = joinSets(ZWG_KWP2000_DEFAULT, CPKWP2000_SIZE, ZWG_TP20_DEFAULT, CPTP20_SIZE);
    setAl(&b, CPKWP2000_OFS_P2MAX, 4, 30000);
    setAl(&b, CPKWP2000_SIZE + CPTP20_OFS_ZWTP_T_CT, 4, 600000);
    setAl(&b, CPKWP2000_SIZE + CPTP20_OFS_ZWTP_DC_RESPONSETIMEOUT, 4, 1000);
    return b;
}
void setTp(Bytes* b, size_t ofs, size_t width, uint32_t v) {
    setAl(b, CPKWP2000_SIZE + ofs, width, v);
}

// Concatenation on and P2max 100 ms, the rest as tp20Altl.
void concatWithP2max100ms(Bytes* b) {
    setAl(b, CPKWP2000_OFS_P2MAX, 4, 1000);
    setTp(b, CPTP20_OFS_ENABLECONCATENATION, 1, 1);
}

struct Prim {
    uint8_t copType = VCI_COP_SEND_RECV;
    const char* request = "";     // KWP2000 request, hex
    std::vector<int> codes;       // VCI_CMD_ERR codes up to the acknowledge
    const char* answer = nullptr; // the response data, hex (null: none)
};
Prim startComm(std::vector<int> codes = {VCI_EVT_EXECUTING, VCI_ACK}) {
    return Prim{VCI_COP_START_COMM, "", std::move(codes), nullptr};
}
Prim stopComm(std::vector<int> codes = {VCI_EVT_EXECUTING, VCI_ACK}) {
    return Prim{VCI_COP_STOP_COMM, "", std::move(codes), nullptr};
}

struct RowRun {
    std::vector<CanFrame> frames;
    std::vector<std::vector<EngineMsg>> msgs; // per primitive, trace texts included
};

struct Row {
    const char* name;
    std::vector<std::string> ecu; // after --tp20
    void (*sets)(Bytes*);
    std::vector<Prim> prims;
    std::vector<std::string> frames; // "ID#bytes"; a leading "..." compares only the start
    void (*check)(const RowRun&) = nullptr;
};
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}
void defaults(Bytes*) {}

const std::string kSetup = "200#01 C0 00 10 00 03 01";
const std::string kSetupReply = "201#00 D0 00 03 40 07 01";
const std::string kParams = "740#A0 0F 8A FF 32 FF";
const std::string kParamsReply = "300#A1 0F 8A FF 32 FF";
const char* kTwenty = "31 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13";
const char* kTwentyAnswer = "--answer=310102030405060708090A0B0C0D0E0F10111213=7101";

// Gaps between the starts of the engine's data frames on 0x740, in microseconds. The engine
// times a gap from the confirmation of the frame before, which reaches it as that frame goes on
// the bus: so each frame starts at least the wait after the start of the one before.
std::vector<uint64_t> dataGaps(const RowRun& r) {
    std::vector<uint64_t> gaps;
    uint64_t last = 0;
    for (const CanFrame& f : r.frames)
        if (f.id == 0x740 && f.len > 0 && (f.data[0] & 0xC0) == 0) {
            const uint64_t start = f.timestampUs - canbus::canFrameTimeUs(f, 500000);
            if (last) gaps.push_back(start - last);
            last = start;
        }
    return gaps;
}
// The middle of the data gaps (a late stamp shortens one gap: testkit/Periods.h).
uint64_t medianGap(const RowRun& r) {
    return testkit::medianGapUs(dataGaps(r));
}
// Microseconds from the first frame that reads `a` to the next one after it that reads `b`.
int64_t between(const RowRun& r, const std::string& a, const std::string& b) {
    for (size_t i = 0; i < r.frames.size(); ++i)
        if (describe(r.frames[i]) == a)
            for (size_t k = i + 1; k < r.frames.size(); ++k)
                if (describe(r.frames[k]) == b)
                    return int64_t(r.frames[k].timestampUs - r.frames[i].timestampUs);
    return -1;
}
bool traced(const std::vector<EngineMsg>& msgs, const std::string& text) {
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_INFO && std::string(m.m.info.text).find(text) != std::string::npos)
            return true;
    return false;
}

class Tp20Road : public VehicleTest, public ::testing::WithParamInterface<Row> {
  protected:
    RowRun runRow(const Row& row) {
        RowRun run;
        std::vector<std::string> args = {"--tp20"};
        args.insert(args.end(), row.ecu.begin(), row.ecu.end());
        // An option of the form --name=value splits in two.
        std::vector<std::string> split;
        for (const std::string& a : args) {
            size_t eq = a.find('=');
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
                split.push_back(a.substr(0, eq));
                split.push_back(a.substr(eq + 1));
            } else {
                split.push_back(a);
            }
        }
        startRoad({split});
        if (HasFatalFailure()) return run;
        canbus::CCanBusClient bus;
        EXPECT_TRUE(road.joinBus(bus)) << road.error();
        EXPECT_EQ(road.pc.open(kLink), 0);
        Bytes altl = tp20Altl();
        row.sets(&altl);
        const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
        EXPECT_EQ(road.command(paramMsg(kLink, 0xA000, VCI_TYP_PARAM_ALTL, altl), 0xA000), done);
        Bytes urid(ZWG_TP20_DEFAULT_URID_TABLE, ZWG_TP20_DEFAULT_URID_TABLE + CPURID_ZWTP_SIZE);
        EXPECT_EQ(road.command(paramMsg(kLink, 0xA001, VCI_TYP_PARAM_URID, urid, 1), 0xA001), done);
        VCI_tIor ior{};
        EXPECT_TRUE(road.pc.ioctl(kLink, VCI_IOCTL_TRACE_LEVELS, 0xFFFFFFFDu, 0, &ior));
        uint32_t hCoP = 40;
        for (const Prim& p : row.prims) {
            CopRequest c;
            c.link = kLink;
            c.hCoP = ++hCoP;
            c.copType = p.copType;
            c.request = hex(p.request);
            if (p.copType == VCI_COP_SEND_RECV) {
                // The positive answer of the service, or a negative one.
                uint8_t sid = c.request.empty() ? 0 : c.request[0];
                c.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, uint8_t(sid + 0x40)}, {kUrid}});
                c.expected.push_back({VCI_RESP_NEGATIVE, 2, {0xFF, 0x7F}, {kUrid}});
            } else {
                c.sendCycles = 0;
                c.recvCycles = 0;
            }
            EXPECT_TRUE(road.pc.send(copMsg(c)));
            std::vector<EngineMsg> got = road.pc.collect(
                [&](const EngineMsg& m) {
                    return m.m.type == VCI_CMD_ERR && m.m.err.hCoP == c.hCoP &&
                           m.m.err.code == VCI_ACK;
                },
                20000, true);
            std::vector<int> codes;
            for (const EngineMsg& m : got)
                if (m.m.type == VCI_CMD_ERR) codes.push_back(m.m.err.code);
            EXPECT_EQ(codes, p.codes) << "primitive " << c.hCoP;
            std::vector<EngineMsg> rsp = responses(got);
            if (p.answer) {
                EXPECT_EQ(rsp.size(), 1u) << "primitive " << c.hCoP;
                if (!rsp.empty()) {
                    EXPECT_EQ(hexText(rspData(rsp[0]).data(), rspData(rsp[0]).size()),
                              hexText(hex(p.answer).data(), hex(p.answer).size()));
                    answers.push_back(rspData(rsp[0]));
                }
            } else {
                EXPECT_TRUE(rsp.empty()) << "primitive " << c.hCoP;
            }
            run.msgs.push_back(std::move(got));
        }
        run.frames = busFrames(bus, 400);
        return run;
    }
    std::vector<Bytes> answers;
};

TEST_P(Tp20Road, FramesOnTheBus) {
    const Row& row = GetParam();
    RowRun run = runRow(row);
    if (HasFatalFailure()) return;
    std::vector<std::string> got;
    for (const CanFrame& f : run.frames)
        got.push_back(describe(f));
    std::vector<std::string> want = row.frames;
    if (!want.empty() && want.front() == "...") {
        want.erase(want.begin());
        if (got.size() > want.size()) got.resize(want.size());
    }
    EXPECT_EQ(got, want);
    if (row.check) row.check(run);
    // The service data as a KWP2000 implementation the project did not write reads them.
    if (!answers.empty()) {
        testkit::CTempDir tmp;
        std::string file = tmp.path() + "/answers.txt";
        {
            std::ofstream out(file);
            for (const Bytes& a : answers)
                out << hexText(a.data(), a.size()) << "\n";
        }
        testkit::CChildProcess peer;
        ASSERT_TRUE(peer.startPiped({"/usr/bin/python3", KWP_SCAPY_DECODER, file}));
        std::string text = peer.readAll(30000);
        int rc = peer.wait(30000);
        if (rc == 77) GTEST_SKIP() << "scapy's KWP2000 layer is missing: " << text;
        EXPECT_EQ(rc, 0) << text;
        size_t ok = 0;
        for (size_t at = text.find("ok KWP"); at != std::string::npos;
             at = text.find("ok KWP", at + 1))
            ++ok;
        EXPECT_EQ(ok, answers.size()) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Tp20Road,
    ::testing::Values(
        // StartComm: states 1 to 7, reported as done (length 1); StopComm: the engine waits
        // 100 ms for the ECU's disconnect, sends its own, and the channel is idle again.
        Row{"DefaultSetUpAndStopComm",
            {},
            defaults,
            {startComm(), stopComm()},
            {kSetup, kSetupReply, kParams, kParamsReply, "740#A8", "300#A8"},
            [](const RowRun& r) {
                for (int s = 0; s < 7; ++s)
                    EXPECT_TRUE(traced(r.msgs[0], "TP20 state changes. " + std::to_string(s) +
                                                      " -> " + std::to_string(s + 1)))
                        << s;
                EXPECT_TRUE(traced(r.msgs[0], "Connection/Disconnection successful"));
                EXPECT_TRUE(traced(r.msgs[1], "TP20 state changes. 16 -> 0"));
            }},
        Row{"TwentyBytesAtBlockSize15",
            {kTwentyAnswer},
            defaults,
            {startComm(), {VCI_COP_SEND_RECV, kTwenty, {VCI_EVT_EXECUTING, VCI_ACK}, "71 01"}},
            {kSetup, kSetupReply, kParams, kParamsReply, "740#20 00 14 31 01 02 03 04",
             "740#21 05 06 07 08 09 0A 0B", "740#22 0C 0D 0E 0F 10 11 12", "740#13 13", "300#B4",
             "300#10 00 02 71 01", "740#B1"}},
        Row{"TwentyBytesAtBlockSize2WaitForTheAcknowledge",
            {kTwentyAnswer, "--tp20-a1=02:8A:32"},
            defaults,
            {startComm(), {VCI_COP_SEND_RECV, kTwenty, {VCI_EVT_EXECUTING, VCI_ACK}, "71 01"}},
            {kSetup, kSetupReply, kParams, "300#A1 02 8A FF 32 FF", "740#20 00 14 31 01 02 03 04",
             "740#01 05 06 07 08 09 0A 0B", "300#B2", "740#22 0C 0D 0E 0F 10 11 12", "740#13 13",
             "300#B4", "300#10 00 02 71 01", "740#B1"}},
        // Not ready once: the block again, T_Wait (20 ms) later.
        Row{"NotReadyResendsAfterTWait",
            {"--tp20-not-ready=1"},
            [](Bytes* b) { setTp(b, CPTP20_OFS_ZWTP_T_WAIT, 4, 200); },
            {startComm(), {VCI_COP_SEND_RECV, "3E", {VCI_EVT_EXECUTING, VCI_ACK}, "7E"}},
            {kSetup, kSetupReply, kParams, kParamsReply, "740#10 00 01 3E", "300#91",
             "740#10 00 01 3E", "300#B1", "300#10 00 01 7E", "740#B1"},
            [](const RowRun& r) {
                int64_t wait = between(r, "300#91", "740#10 00 01 3E");
                EXPECT_GE(wait, 20000);
                EXPECT_LT(wait, 1000000);
            }},
        // MNTC 10: eleven setups, 50 ms apart (TE + TN), then error 6.
        Row{"SilentEcuGetsElevenSetupsThenError6",
            {"--tp20-silent-setups=100"},
            [](Bytes* b) {
                setTp(b, CPTP20_OFS_ZWTP_TE, 4, 250);
                setTp(b, CPTP20_OFS_ZWTP_TN, 4, 250);
            },
            {startComm({VCI_EVT_EXECUTING, 6, VCI_ACK})},
            std::vector<std::string>(11, kSetup),
            [](const RowRun& r) {
                for (size_t i = 1; i < r.frames.size(); ++i)
                    EXPECT_GE(r.frames[i].timestampUs - r.frames[i - 1].timestampUs, 50000u);
            }},
        Row{"NoResourcesThenTheSetupAgain",
            {"--tp20-d8-setups=1"},
            [](Bytes* b) {
                setTp(b, CPTP20_OFS_ZWTP_TE, 4, 250);
                setTp(b, CPTP20_OFS_ZWTP_TN, 4, 250);
            },
            {startComm()},
            {kSetup, "201#00 D8 00 00 00 00 01", kSetup, kSetupReply, kParams, kParamsReply}},
        // The ECU's T3 of 10 ms (A1 ... 4A) spaces the engine's data frames.
        Row{"EcuT3OfTenMilliseconds",
            {kTwentyAnswer, "--tp20-a1=0F:8A:4A"},
            defaults,
            {startComm(), {VCI_COP_SEND_RECV, kTwenty, {VCI_EVT_EXECUTING, VCI_ACK}, "71 01"}},
            {"...", kSetup, kSetupReply, kParams, "300#A1 0F 8A FF 4A FF"},
            [](const RowRun& r) {
                EXPECT_EQ(dataGaps(r).size(), 3u);
                EXPECT_GE(medianGap(r), 10000u);
            }},
        // Override handling 2 with 200 (20 ms): the larger of both.
        Row{"T3OverrideTakesTheLarger",
            {kTwentyAnswer, "--tp20-a1=0F:8A:4A"},
            [](Bytes* b) {
                setTp(b, CPTP20_OFS_ZWTP_T3ECUOVERRIDEHANDLING, 1, 2);
                setTp(b, CPTP20_OFS_ZWTP_T3ECUOVERRIDEVALUE, 4, 200);
            },
            {startComm(), {VCI_COP_SEND_RECV, kTwenty, {VCI_EVT_EXECUTING, VCI_ACK}, "71 01"}},
            {"...", kSetup, kSetupReply, kParams, "300#A1 0F 8A FF 4A FF"},
            [](const RowRun& r) {
                EXPECT_EQ(dataGaps(r).size(), 3u);
                EXPECT_GE(medianGap(r), 20000u);
            }},
        // A8 in state 3 (instead of the setup reply): error 30, the engine's A8 at once.
        Row{"EcuDisconnectDuringTheSetup",
            {"--tp20-a8-setups=1"},
            defaults,
            {startComm({VCI_EVT_EXECUTING, 30, VCI_ACK})},
            {kSetup, "201#A8", "740#A8"}},
        // A8 in state 14 (the engine waits 5 s for the ECU's disconnect after StopComm): the
        // engine's A8 follows at once.
        Row{"EcuDisconnectWhileTheEngineWaitsForIt",
            {"--tp20-silence-ms=300"},
            [](Bytes* b) { setTp(b, CPTP20_OFS_ZWTP_DC_RESPONSETIMEOUT, 4, 50000); },
            {startComm(), stopComm({VCI_EVT_EXECUTING, 30, VCI_ACK})},
            {kSetup, kSetupReply, kParams, kParamsReply, "300#A8", "740#A8"},
            [](const RowRun& r) {
                int64_t t = between(r, "300#A8", "740#A8");
                EXPECT_GE(t, 0);
                EXPECT_LT(t, 1000000);
                EXPECT_TRUE(traced(r.msgs[1], "TP20 state changes. 14 -> 15"));
            }},
        // The ECU's connection test is answered with the engine's parameters.
        Row{"EcuConnectionTestAnswered",
            {"--tp20-test-ms=100"},
            defaults,
            {startComm(), {VCI_COP_DELAY, "", {VCI_EVT_EXECUTING, VCI_ACK}, nullptr}},
            {"...", kSetup, kSetupReply, kParams, kParamsReply, "300#A3", "740#A1 0F 8A FF 32 FF"}},
        // 7F 21 78 is acknowledged, the channel waits without time-out, the block follows.
        Row{"PendingIsAcknowledgedAndTheAnswerFollows",
            {"--nrc=78:1:300:21"},
            defaults,
            {startComm(),
             {VCI_COP_SEND_RECV,
              "21 01",
              {VCI_EVT_EXECUTING, VCI_ACK},
              "61 01 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 "
              "1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 "
              "36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 "
              "52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D "
              "6E 6F 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F 80 81 82 83 84 85 86 87 88 89 "
              "8A 8B 8C 8D 8E 8F 90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 "
              "A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF C0 C1 "
              "C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD "
              "DE DF E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 "
              "FA FB FC FD FE"}},
            {"...", kSetup, kSetupReply, kParams, kParamsReply, "740#10 00 02 21 01", "300#B1",
             "300#10 00 03 7F 21 78", "740#B1", "300#21 01 01 61 01 00 01 02"},
            [](const RowRun& r) {
                EXPECT_GE(between(r, "300#10 00 03 7F 21 78", "300#21 01 01 61 01 00 01 02"),
                          300000);
            }},
        // An answer in three parts 60 ms apart with P2max 100 ms: longer than P2max in all,
        // it arrives joined (each continuation without its repeated service byte), and every
        // part that announces a continuation restarts the application timer.
        Row{"ConcatenatedAnswerLongerThanP2max",
            {"--tp20-parts=2101=610101+610102+610103@60"},
            concatWithP2max100ms,
            {startComm(),
             {VCI_COP_SEND_RECV, "21 01", {VCI_EVT_EXECUTING, VCI_ACK}, "61 01 01 01 02 01 03"}},
            {"...", kSetup, kSetupReply, kParams, kParamsReply, "740#10 00 02 21 01", "300#B1",
             "300#10 80 03 61 01 01", "740#B1", "300#11 80 03 61 01 02", "740#B2",
             "300#12 00 03 61 01 03", "740#B3"},
            [](const RowRun& r) {
                EXPECT_GE(between(r, "300#10 80 03 61 01 01", "300#12 00 03 61 01 03"), 100000);
                size_t resets = 0;
                for (const EngineMsg& m : r.msgs[1])
                    if (m.m.type == VCI_CMD_INFO &&
                        std::string(m.m.info.text).find("reset application timer") !=
                            std::string::npos)
                        ++resets;
                EXPECT_EQ(resets, 2u);
            }},
        // A continuation that does not come within P2max ends the primitive with the
        // application time-out instead of leaving it waiting.
        Row{"MissingContinuationTimesOutAfterP2max",
            {"--tp20-parts=2101=610101+610102@3000"},
            concatWithP2max100ms,
            {startComm(),
             {VCI_COP_SEND_RECV,
              "21 01",
              {VCI_EVT_EXECUTING, VCI_ERR_APPL_TIMEOUT, VCI_ACK},
              nullptr}},
            {"...", kSetup, kSetupReply, kParams, kParamsReply, "740#10 00 02 21 01", "300#B1",
             "300#10 80 03 61 01 01", "740#B1"}},
        // A request on a closed connection connects first and then goes out.
        Row{"RequestOnAClosedConnectionConnectsFirst",
            {},
            defaults,
            {{VCI_COP_SEND_RECV, "3E", {VCI_EVT_EXECUTING, VCI_EVT_EXECUTING, VCI_ACK}, "7E"}},
            {kSetup, kSetupReply, kParams, kParamsReply, "740#10 00 01 3E", "300#B1",
             "300#10 00 01 7E", "740#B1"},
            [](const RowRun& r) {
                EXPECT_TRUE(traced(r.msgs[0], "TP20 auto StartComm injected"));
            }},
        // Time codes: T1 5000 (0.5 s) is B2, T3 70000 is FF.
        Row{"TimeCodesOfTheParameterFrame",
            {},
            [](Bytes* b) {
                setTp(b, CPTP20_OFS_ZWTP_T1, 4, 5000);
                setTp(b, CPTP20_OFS_ZWTP_T3, 4, 70000);
            },
            {startComm()},
            {kSetup, kSetupReply, "740#A0 0F B2 FF FF FF", kParamsReply}}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest answer TP 2.0 carries: 4094 bytes in 585 frames, blocks of 15 acknowledged.
TEST_F(VehicleTest, LongestAnswerArrivesWhole) {
    std::string lid = "02=";
    for (int i = 0; i < 4092; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", (i * 7 + 3) & 0xFF);
        lid += b;
    }
    startRoad({{"--tp20", "--lid", lid, "--tp20-a1", "0F:8A:00"}});
    ASSERT_EQ(road.pc.open(kLink), 0);
    Bytes altl = tp20Altl();
    setTp(&altl, CPTP20_OFS_ZWTP_T3, 4, 0); // no gap asked of the ECU
    const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
    ASSERT_EQ(road.command(paramMsg(kLink, 0xA000, VCI_TYP_PARAM_ALTL, altl), 0xA000), done);
    CopRequest c;
    c.link = kLink;
    c.hCoP = 7;
    c.request = {0x21, 0x02};
    c.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x61}, {kUrid}});
    std::vector<EngineMsg> got = road.primitive(c, 30000);
    std::vector<EngineMsg> rsp = responses(got);
    ASSERT_EQ(rsp.size(), 1u) << road.logs();
    Bytes data = rspData(rsp[0]);
    ASSERT_EQ(data.size(), 4094u);
    EXPECT_EQ(data[0], 0x61);
    EXPECT_EQ(data[1], 0x02);
    for (size_t i = 2; i < data.size(); ++i)
        ASSERT_EQ(data[i], uint8_t(((i - 2) * 7 + 3) & 0xFF)) << i;
}

} // namespace
} // namespace vtest
