// The PC engine pdufw_win as a process on the road: its start locates the simulated Quasar,
// boots the RAM loader and the transport-layer code of pdufw.frm and serves the engine link;
// the starts that cannot go on end with their text and exit code 4; a VIN read, the board's
// readings over the engine link (never an old value after a failed read), cyclic tester
// present on the bus, and the end on SIGTERM in the middle of a request. canbusd is paced at
// 500 kbit/s; simecu answers; a bus participant reads the bus timestamps.
#include "VehicleTest.h"

#include "cpsets/comparam_sets.h"
#include "dpr/dpr_tl_area.h"
#include "dpr/quasar_tl.h"
#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"
#include "testkit/BuiltProgram.h"
#include "testkit/LogWait.h"
#include "testkit/Periods.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

namespace vtest {
namespace {

constexpr const char* kVin = "WVWZZZ1JZ3W386752";
const std::vector<int> kDone = {VCI_EVT_EXECUTING, VCI_ACK};

Bytes vinAnswer() {
    Bytes b = {0x62, 0xF1, 0x90};
    b.insert(b.end(), kVin, kVin + 17);
    return b;
}

CopRequest readVin(uint32_t hCoP) {
    CopRequest s;
    s.hCoP = hCoP;
    s.request = {0x22, 0xF1, 0x90};
    s.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x62}, {}});
    s.expected.push_back({VCI_RESP_NEGATIVE, 8, {0xFF, 0x7F}, {}});
    return s;
}

std::string builtFirmware() {
    return testkit::readFile(
        (std::filesystem::path(testkit::builtProgram("pdufw_win")).parent_path().parent_path() /
         "firmware/pdufw.frm")
            .string());
}

simfw::Image code(const std::string& name, const std::string& personality) {
    simfw::Image image;
    image.name = name;
    image.version = 312;
    image.segments.push_back(simfw::personalitySegment({personality, {}}));
    simfw::Segment body;
    body.address = 0x2000;
    body.data.assign(256, 0x22);
    image.segments.push_back(body);
    return image;
}

std::string bytesOf(const simfw::Container& c) {
    const std::vector<uint8_t> b = simfw::containerBytes(c);
    return std::string(b.begin(), b.end());
}

class WinEngineRoad : public VehicleTest {
  protected:
    void startWorld(const WinEngineSetup& setup = {}, std::vector<std::string> ecu = {}) {
        ASSERT_TRUE(road.startBus()) << road.error();
        ecu.insert(ecu.begin(), {"--vin", kVin});
        ASSERT_TRUE(road.startEcuProgram(ecu)) << road.error();
        ASSERT_TRUE(road.prepareWinEngine(setup)) << road.error();
    }
    void openLink(uint8_t link, const Bytes& altl = isoAltl()) {
        ASSERT_TRUE(road.openIsoLink(link, altl, {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
            << road.error();
    }
    dprsim::TlQuasarScript& q() { return road.quasarScript()->area().quasar; }
};

// The start: locate, the RAM loader and the TL code of pdufw.frm, then the engine link; a VIN
// read goes through the booted code.
TEST_F(WinEngineRoad, StartsOnTheBootedQuasarAndReadsTheVin) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
    ASSERT_TRUE(road.startWinEngine()) << road.error();
    const std::string log = road.winEngineLog();
    EXPECT_LT(log.find("Locating firmware engine\n"), log.find("Booting firmware engine\n"));
    EXPECT_LT(log.find("Booting firmware engine\n"), log.find("engine listening on port"));
    char started[33] = {};
    dprsim::TlScript::copyOut(
        reinterpret_cast<uint8_t*>(started),
        reinterpret_cast<const uint8_t*>(road.quasarScript()->area().boot.started), 32);
    EXPECT_STREQ(started, "quasar-tl");
    ASSERT_NO_FATAL_FAILURE(openLink(0));
    const auto got = road.primitive(readVin(5));
    EXPECT_EQ(errCodes(got), kDone);
    ASSERT_EQ(responses(got).size(), 1u);
    EXPECT_EQ(rspData(responses(got)[0]), vinAnswer());
}

struct FailedStart {
    const char* name;
    WinEngineSetup setup;
    const char* text;
};
void PrintTo(const FailedStart& c, std::ostream* os) {
    *os << c.name;
}

WinEngineSetup noCard() {
    WinEngineSetup s;
    s.card = false;
    return s;
}
WinEngineSetup noFirmware() {
    WinEngineSetup s;
    s.noFirmware = true;
    return s;
}
WinEngineSetup wrongCheckWord() {
    simfw::Container c;
    c.images = {code("QUASAR_RAMLOAD", "ramloader"), code("QUASAR_TL_OPERATING_CODE", "quasar-tl")};
    c.images[1].segments[1].check = 0x1234;
    WinEngineSetup s;
    s.firmware = bytesOf(c);
    return s;
}
WinEngineSetup truncated() {
    WinEngineSetup s;
    const std::string all = builtFirmware();
    s.firmware = all.substr(0, all.size() / 2);
    return s;
}
WinEngineSetup withoutTlCode() {
    simfw::Container c;
    c.images = {code("QUASAR_RAMLOAD", "ramloader"), code("QUASAR_CS_OPERATING_CODE", "quasar-cs")};
    WinEngineSetup s;
    s.firmware = bytesOf(c);
    return s;
}
WinEngineSetup silentLoader() {
    WinEngineSetup s;
    s.personality = "idle";
    return s;
}

class WinEngineStart : public WinEngineRoad, public ::testing::WithParamInterface<FailedStart> {};

// Each start that cannot go on ends with its numbered text and exit code 4, within the boot's
// own time-outs.
TEST_P(WinEngineStart, EndsWithItsTextAndCode4) {
    ASSERT_NO_FATAL_FAILURE(startWorld(GetParam().setup));
    EXPECT_FALSE(road.startWinEngine());
    EXPECT_EQ(road.winEngineExit(), 4);
    const std::string log = road.winEngineLog();
    EXPECT_NE(log.find(GetParam().text), std::string::npos) << log;
    EXPECT_EQ(log.find("engine listening"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WinEngineStart,
    ::testing::Values(
        FailedStart{"no_card", noCard(), "Locating firmware engine failed (0"},
        FailedStart{"no_firmware_file", noFirmware(), "Booting firmware engine failed (0"},
        FailedStart{"wrong_crc", wrongCheckWord(), "Booting firmware engine failed (0"},
        FailedStart{"truncated_file", truncated(), "Booting firmware engine failed (0"},
        FailedStart{"no_tl_code", withoutTlCode(), "Booting firmware engine failed (0"},
        FailedStart{"loader_never_answers", silentLoader(), "Booting firmware engine failed (0"}),
    [](const auto& info) { return std::string(info.param.name); });

// IOCTLs 5 and 14: the battery voltage the booted firmware reports and the cable identity of
// the power library's coding voltages; a failed read answers its fixed value, never the one
// read before.
TEST_F(WinEngineRoad, BatteryAndCableOverTheEngineLinkNeverStale) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
    ASSERT_TRUE(road.startWinEngine()) << road.error();
    VCI_tIor ior{};
    ASSERT_TRUE(road.pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VBAT, 0, 0, &ior));
    EXPECT_EQ(ior.result1, 12600u);
    ASSERT_TRUE(road.pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_CABLE_ID, 0, 0, &ior));
    EXPECT_EQ(ior.result1, 8016u);
    // The firmware has no battery reading any more: after the layer's wait for one, 65535,
    // not the 12600 read before.
    ASSERT_TRUE(road.quasarScript()->setWords(DPR_TL_NOT_MEASURED, 12400, 0));
    ASSERT_TRUE(road.pc.send(ioctlMsg(VCI_LINK_ENGINE, VCI_IOCTL_VBAT)));
    EngineMsg m;
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i)
        answered = road.pc.next(&m, 2000) && m.m.type == VCI_CMD_IOR;
    ASSERT_TRUE(answered);
    EXPECT_EQ(m.m.ior.code, VCI_IOCTL_VBAT);
    EXPECT_EQ(m.m.ior.result1, 65535u);
}

// Cyclic tester present runs inside the booted code once communication starts: its messages
// follow each other on the bus at the period the code carries. They are read while a request
// waits for an answer that never comes, as the engine's own tester present waits for it then.
TEST_F(WinEngineRoad, CyclicTesterPresentOnTheBusAtItsPeriod) {
    ASSERT_NO_FATAL_FAILURE(startWorld({}, {"--answer", "2201="}));
    ASSERT_TRUE(road.startWinEngine()) << road.error();
    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    Bytes altl = isoAltl();
    setAl(&altl, CP15765_3_OFS_P2MAX, 4, 20000); // 2 s for the request that waits
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTHANDLING, 1, 1);
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTADDRMODE, 1, 0);
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTREQRSP, 1, 1);
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTTIME, 4, 50); // 5 ms: 5 in the code
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTMESSAGE, 2, 0x3E00);
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, 1, 2);
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP, 2, 0x7E00);
    setAl(&altl, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN, 1, 2);
    ASSERT_NO_FATAL_FAILURE(openLink(0, altl));
    CopRequest start;
    start.hCoP = 40;
    start.copType = VCI_COP_START_COMM;
    start.sendCycles = 0;
    start.recvCycles = 0;
    const std::vector<EngineMsg> started = road.primitive(start);
    EXPECT_EQ(errCodes(started), kDone);
    CopRequest silent = readVin(41);
    silent.request = {0x22, 0x01};
    ASSERT_TRUE(road.pc.send(copMsg(silent)));
    // The device counts the code's times in 10 ms (wire/dpr/tl_control_elements.h): 50 ms.
    constexpr uint64_t kPeriodUs = 50000;
    std::vector<uint64_t> at;
    bool requestSeen = false;
    int frames = 0, earlier = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (at.size() < 9 && std::chrono::steady_clock::now() < end) {
        canbus::CanFrame f;
        if (bus.receiveFrame(f, 100) != canbus::CanResult::Ok || f.id != 0x7E0 || f.len < 3)
            continue;
        ++frames;
        if (f.data[0] == 0x02 && f.data[1] == 0x22) requestSeen = true;
        if (f.data[0] == 0x02 && f.data[1] == 0x3E) {
            if (requestSeen)
                at.push_back(f.timestampUs);
            else
                ++earlier;
        }
    }
    // What the engine said of its tester present, for a failure's message.
    const std::vector<EngineMsg> answered = road.untilAck(41, 5000);
    std::string texts;
    for (const std::vector<EngineMsg>* said : {&started, &answered})
        for (const EngineMsg& m : *said)
            if (m.m.type == VCI_CMD_INFO &&
                std::string(m.m.info.text).find("tester pres") != std::string::npos)
                texts += std::string(m.m.info.text) + "\n";
    ASSERT_EQ(at.size(), 9u) << frames << " frames to the ECU, " << earlier
                             << " tester presents before the request, request "
                             << (requestSeen ? "seen" : "not seen") << "; the engine said:\n"
                             << texts;
    // The device counts each period from its last hand-over, so a late wake-up of its own delays
    // every later frame; and a frame the bus daemon reads late is stamped late, which shortens
    // the next gap. So the typical gap is never short, and the least gap, which a late stamp
    // only shortens, shows that it is the period and no longer one.
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < at.size(); ++i)
        gaps.push_back(at[i] - at[i - 1]);
    EXPECT_GE(testkit::medianGapUs(gaps), kPeriodUs - 1000) << "median gap";
    EXPECT_LT(*std::min_element(gaps.begin(), gaps.end()), kPeriodUs + kPeriodUs / 2)
        << "least gap";
}

// SIGTERM while a request waits for its answer: the engine ends within 2 s, the links closed
// first, so the card's stand-in sees its channels closed.
TEST_F(WinEngineRoad, SigtermDuringARequestClosesTheChannelsAndEnds) {
    ASSERT_NO_FATAL_FAILURE(startWorld({}, {"--answer", "22F190="}));
    ASSERT_TRUE(road.startWinEngine()) << road.error();
    ASSERT_NO_FATAL_FAILURE(openLink(0));
    const uint32_t seq = dprsim::TlScript::get(q().recordNext);
    ASSERT_TRUE(road.pc.send(copMsg(readVin(6))));
    for (int i = 0; i < 10000 && dprsim::TlScript::get(q().messagesSent) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(dprsim::TlScript::get(q().messagesSent), 1u);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(road.winEnginePid(), SIGTERM), 0);
    EXPECT_EQ(road.winEngineExit(2000), 0) << "ended within 2 s";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
    int closes = 0;
    for (const auto& r : road.quasarScript()->quasarRecordsAfter(seq))
        closes += r.command == QTL_CMD_CLOSE ? 1 : 0;
    EXPECT_EQ(closes, 2) << "the ISO 15765 channel and CAN1's frame channel";
}

} // namespace
} // namespace vtest
