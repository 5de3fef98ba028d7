// The whole road with the D-PDU API on top: an application (this test) loads pduhost.so, which
// reaches pdufw over the engine link; pdufw reaches canbusd through the CAN driver stand-in and
// the simulated ECU answers. The bus is watched by a participant of its own.
#include "PduHostApi.h"
#include "VehicleTest.h"

#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace vtest {
namespace {

using canbus::CanFrame;

// vinAnswer copies exactly 17 characters from here, so a replacement must keep that length.
// Several tests hand the same text to the simulated ECU as --vin, which keeps the expected and the
// simulated answer in step.
constexpr const char* kVin = "WVWZZZ1JZ3W386752";

// Fixture for the tests that talk to the engine through the loaded library. A test gets hMod from
// the connect, opens a link on it, starts a request and reads that request's events up to the
// finished status. results and findError then sort those events, so a test can count answers apart
// from status events.
class PduHostRoadTest : public VehicleTest {
  protected:
    // The road, then pduhost.so with a TargetIP line naming the engine's address; the
    // simulated network answers the ping for that address.
    void startWithApi(const std::vector<std::vector<std::string>>& ecus,
                      const BusSetup& setup = {}) {
        ASSERT_TRUE(road.startBus(setup)) << road.error();
        for (const auto& args : ecus)
            ASSERT_TRUE(road.startEcuProgram(args)) << road.error();
        ASSERT_TRUE(road.startEngine(false)) << road.error();
        // The library comes after the engine because it is given the road's directory and the
        // engine's port, and the connect on the next lines needs an engine that already runs.
        ASSERT_TRUE(
            host.loadForEngine(PDUHOST_SO, apiDir.path(), road.dir(), road.enginePort(), "DEBUG"))
            << host.error();
        ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    }
    void TearDown() override {
        // Destruct is unset when a test skipped or failed before the library was loaded, hence the
        // check. The library is destructed before its log is read, so the log also holds what it
        // wrote on the way out, and before the base class takes its turn.
        if (host.api.Destruct) host.api.Destruct();
        // Setting VEHICLE_API_LOG to anything, even to nothing, prints the log of passing tests
        // too.
        if (HasFailure() || std::getenv("VEHICLE_API_LOG"))
            std::fprintf(stderr, "%s\n", host.apiLog().c_str());
        VehicleTest::TearDown();
    }

    // Keeps the order of arrival and drops status and error events, so a size of 1 means exactly
    // one answer however many status events surround it.
    static std::vector<PduEvent> results(const std::vector<PduEvent>& events) {
        std::vector<PduEvent> out;
        for (const PduEvent& e : events)
            if (e.itemType == PDU_IT_RESULT) out.push_back(e);
        return out;
    }
    // Returns the first error, or null if there is none. The pointer leads into the caller's
    // vector, which must stay alive and unchanged while it is used; do not pass a temporary.
    static const PduEvent* findError(const std::vector<PduEvent>& events) {
        for (const PduEvent& e : events)
            if (e.itemType == PDU_IT_ERROR) return &e;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the folder declared here outlives the host that
    // works in it.
    testkit::CTempDir apiDir{"api_"};
    CPduHost host;
    uint32_t hMod = 0;
};

// The positive answer to 22 F1 90: the service byte plus 0x40 gives 0x62, the identifier is echoed
// and the VIN follows. That makes 3 + 17 = 20 bytes, too long for a single CAN frame: ISO-TP sends
// 6 bytes in the first frame and 7 + 7 in two consecutive frames, which is why the engine has to
// send a flow control.
Bytes vinAnswer() {
    Bytes b = {0x62, 0xF1, 0x90};
    b.insert(b.end(), kVin, kVin + 17);
    return b;
}

TEST_F(PduHostRoadTest, VinComesBackThroughTheLibraryAsOneResultAndTheFinishedStatus) {
    startWithApi({{"--vin", kVin}});
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    // Only the top four bits of the handle are checked; the lower 28 may be anything.
    EXPECT_EQ(hCll >> 28, 2u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    std::vector<PduEvent> rs = results(ev);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].hCoP, hCoP);
    EXPECT_EQ(rs[0].data, vinAnswer());
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().status, uint32_t(PDU_COPST_FINISHED));
    EXPECT_EQ(findError(ev), nullptr);
    EXPECT_EQ(host.api.DestroyComLogicalLink(hMod, hCll), 0u);
}

// The flow controls the engine sent for the ECU's answers (request identifier, PCI type 3).
std::vector<Bytes> flowControls(canbus::CCanBusClient& bus) {
    std::vector<Bytes> out;
    // The length check comes first because three bytes are read. Only those three are kept, so
    // padding does not matter: 30 04 05 means continue to send, block size 4, separation time 5.
    for (const CanFrame& f : framesOf(busFrames(bus, 300), 0x7E0))
        if (f.len >= 3 && (f.data[0] >> 4) == 3) out.push_back(Bytes(f.data, f.data + 3));
    return out;
}

TEST_F(PduHostRoadTest, LongRecordAndTwoLinksOnOneModuleEachGetTheirOwnAnswer) {
    // Two hex digits for each of 300 bytes, where byte i has the value i modulo 256. Byte 258, for
    // example, is written as 02.
    std::string did(600, '0');
    for (size_t i = 0; i < 300; ++i) {
        static const char* hex = "0123456789ABCDEF";
        did[2 * i] = hex[(i & 0xFF) >> 4];
        did[2 * i + 1] = hex[i & 0x0F];
    }
    // The second ECU has its own identifiers and a different VIN, so an answer delivered to the
    // wrong link shows up as wrong data.
    startWithApi({{"--vin", kVin, "--did", "0100=" + did},
                  {"--req", "7E1", "--resp", "7E9", "--vin", "WAUZZZ8V0KA012345"}});
    uint32_t a = 0, b = 0, hA = 0, hB = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &a), 0u);
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E1, 0x7E9, &b), 0u);
    EXPECT_NE(a, b);
    // Both requests are started before the events of either are read, so the two exchanges can
    // overlap on the bus.
    ASSERT_EQ(host.startRequest(hMod, a, {0x22, 0x01, 0x00}, &hA), 0u);
    ASSERT_EQ(host.startRequest(hMod, b, {0x22, 0xF1, 0x90}, &hB), 0u);
    std::vector<PduEvent> ra = results(host.eventsUntilFinished(hMod, a, hA));
    std::vector<PduEvent> rb = results(host.eventsUntilFinished(hMod, b, hB));
    ASSERT_EQ(ra.size(), 1u);
    // 3 echoed bytes and 300 of data. After the 6 bytes of the first frame, 297 remain for 43
    // consecutive frames, so the 4-bit sequence number wraps more than once.
    ASSERT_EQ(ra[0].data.size(), 303u);
    EXPECT_EQ(Bytes(ra[0].data.begin(), ra[0].data.begin() + 3), (Bytes{0x62, 0x01, 0x00}));
    for (size_t i = 0; i < 300; ++i)
        ASSERT_EQ(ra[0].data[3 + i], uint8_t(i)) << i;
    ASSERT_EQ(rb.size(), 1u);
    const std::string other = "WAUZZZ8V0KA012345";
    EXPECT_EQ(std::string(rb[0].data.begin() + 3, rb[0].data.end()), other);
}

// Block size and separation reach the engine with an update primitive; a temporary block size
// holds for its own primitive only.
TEST_F(PduHostRoadTest, BlockSizeAndStMinShapeTheEnginesFlowControlTemporaryOnlyForItsPrimitive) {
    startWithApi({{"--vin", kVin}});
    canbus::CCanBusClient bus;
    // The watcher joins before any request, otherwise it could miss the flow controls it has to
    // report.
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    uint32_t hCll = 0, hCoP = 0, hUpd = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.setU32(hMod, hCll, "CP_BlockSize", 4), 0u);
    ASSERT_EQ(host.setU32(hMod, hCll, "CP_StMin", 5), 0u);
    ASSERT_EQ(host.api.StartComPrimitive(hMod, hCll, PDU_COPT_UPDATEPARAM, 0, nullptr, nullptr,
                                         nullptr, &hUpd),
              0u);
    // Waiting for the update to finish makes sure that the first read already runs with block size
    // 4 and separation time 5.
    host.eventsUntilFinished(hMod, hCll, hUpd);
    // Reads the VIN once and returns the number of results. The answer needs just two consecutive
    // frames, so block sizes 4 and 2 both let it through with a single flow control; a longer
    // answer would bring further ones with block size 2 and break the comparisons below.
    auto readVin = [&](bool temp) {
        EXPECT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP, temp), 0u);
        return results(host.eventsUntilFinished(hMod, hCll, hCoP)).size();
    };
    EXPECT_EQ(readVin(false), 1u);
    EXPECT_EQ(flowControls(bus), (std::vector<Bytes>{{0x30, 0x04, 0x05}}));
    // No update primitive follows this change, so the value 2 reaches the engine only with the
    // request started as temporary. The third read, without that flag, must show 4 again.
    ASSERT_EQ(host.setU32(hMod, hCll, "CP_BlockSize", 2), 0u);
    EXPECT_EQ(readVin(true), 1u);
    EXPECT_EQ(flowControls(bus), (std::vector<Bytes>{{0x30, 0x02, 0x05}}));
    EXPECT_EQ(readVin(false), 1u);
    EXPECT_EQ(flowControls(bus), (std::vector<Bytes>{{0x30, 0x04, 0x05}}));
}

TEST_F(PduHostRoadTest, SilentEcuGivesTheReceiveTimeoutErrorThenFinished) {
    startWithApi({{"--vin", kVin, "--answer", "22F190="}});
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    EXPECT_TRUE(results(ev).empty());
    // err points into ev, so ev has to stay as it is for the checks that follow.
    const PduEvent* err = findError(ev);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->hCoP, hCoP);
    EXPECT_EQ(err->errorCode, uint32_t(PDU_ERR_EVT_RX_TIMEOUT));
    EXPECT_EQ(err->extraInfo, 307u);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().status, uint32_t(PDU_COPST_FINISHED));
}

// An ISO-TP implementation the project did not write answers: scapy's UDS peer over
// python-can's slcan client.
TEST_F(PduHostRoadTest, ScapyPeersLongAnswerComesBackWhole) {
    // The steps of startWithApi are done by hand here because the peer has to join between the
    // start of the bus and the start of the engine.
    ASSERT_TRUE(road.startBus({.paced = true, .slcan = true})) << road.error();
    const int rc = road.startPeer("/usr/bin/python3",
                                  {VEHICLE_SCAPY_PEER, std::to_string(road.slcanPort()), "0", "00"},
                                  "uds peer ready");
    // Exit status 77 stands for missing Python modules and skips the test; any other status but 0
    // is a failure.
    if (rc == 77) GTEST_SKIP() << "python3-can or scapy is not installed for /usr/bin/python3";
    ASSERT_EQ(rc, 0) << road.error();
    ASSERT_TRUE(road.startEngine(false)) << road.error();
    // Names the address the simulated network answers pings for. It has to match TargetIP1 below
    // and be in place before the connect.
    std::ofstream(road.dir() + "/icmp_hosts") << "127.0.0.1\n";
    // The library runs inside this process and so sees this environment, which must be set before
    // the load. The last argument replaces a value left by an earlier test.
    setenv("VCI_SIM_DIR", road.dir().c_str(), 1);
    setenv("PDUFW_PORT", std::to_string(road.enginePort()).c_str(), 1);
    ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(),
                          "[Logging]\nLogLevel=DEBUG\n[SETTING]\nTargetIP1=127.0.0.1,Podlink\n"))
        << host.error();
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    uint32_t hCll = 0, hCoP = 0;
    // scapy answers from a polling thread: give it time.
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll, {{"CP_P2Max", 2000000}}), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0x00, 0x40}, &hCoP), 0u);
    std::vector<PduEvent> rs = results(host.eventsUntilFinished(hMod, hCll, hCoP, 30000));
    ASSERT_EQ(rs.size(), 1u);
    ASSERT_EQ(rs[0].data.size(), 67u);
    EXPECT_EQ(Bytes(rs[0].data.begin(), rs[0].data.begin() + 3), (Bytes{0x62, 0x00, 0x40}));
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(rs[0].data[3 + i], uint8_t(i));
}

// Calls read again on each round, about every 20 ms, so it must fetch the current text and not a
// stored copy. Returns false once the time is over; a timeout of 0 returns false without reading
// at all.
bool waitForText(const std::function<std::string()>& read, const std::string& text,
                 int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (read().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The bus trace on the road: with CanTrace on, what crossed CAN1 (python-can's frames, the
// ECU's answer, the engine's own request and flow control) lands in PDU_API_1.asc in bus
// order, and python-can's ASCReader reads it back frame for frame with its direction.
TEST_F(PduHostRoadTest, CanTraceHoldsWhatCrossedTheBusAndPythonCanReadsItBack) {
    ASSERT_TRUE(road.startBus({.paced = true, .slcan = true})) << road.error();
    // A board whose controllers can listen for monitoring.
    std::filesystem::create_directories(road.dir() + "/root/csd/lib");
    std::ofstream(road.dir() + "/root/csd/lib/libtbvonda.so").close();
    ASSERT_TRUE(road.startEcuProgram({"--vin", kVin})) << road.error();
    ASSERT_TRUE(road.startEngine(false)) << road.error();
    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus)) << road.error();
    ASSERT_TRUE(host.loadForEngine(PDUHOST_SO, apiDir.path(), road.dir(), road.enginePort(),
                                   "TRACE", "CanTrace=on\n"))
        << host.error();
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    // Traffic may start only after this acknowledgement. A frame sent earlier would be seen by the
    // watcher but not by the trace, and the two lists would differ.
    ASSERT_TRUE(
        waitForText([&] { return host.apiLog(); }, "Acknowledge for Monitor StartComm received"));

    // The four frames cover a short one, one without data, a full one of 8 bytes and one with a
    // 29-bit identifier.
    const int rc = road.startPeer("/usr/bin/python3",
                                  {VEHICLE_SLCAN_PEER, std::to_string(road.slcanPort()), "123#0102",
                                   "456#", "7FF#1122334455667788", "18DAF110#0211"},
                                  "frames sent");
    if (rc == 77) GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
    ASSERT_EQ(rc, 0) << road.logs();
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    ASSERT_EQ(results(host.eventsUntilFinished(hMod, hCll, hCoP)).size(), 1u);

    std::vector<std::string> expected;
    // The expectation comes from the independent watcher, in the form the reader script prints:
    // 123#0102 becomes "0 123 Rx 0102". The channel is 0 here but 1 in the file, as python-can
    // counts channels from 0. Only the engine sends 0x7E0 in this test, so that identifier alone
    // marks Tx. A frame without data keeps the space at the end.
    for (const canbus::CanFrame& f : busFrames(bus, 300)) {
        char line[64];
        std::snprintf(line, sizeof line, "0 %X%s %s ", unsigned(f.id), f.extended() ? "x" : "",
                      f.id == 0x7E0 ? "Tx" : "Rx");
        std::string text = line;
        for (uint8_t i = 0; i < f.len; ++i) {
            std::snprintf(line, sizeof line, "%02X", f.data[i]);
            text += line;
        }
        expected.push_back(text);
    }
    // A lower bound, so that a watcher that saw too little cannot make the later comparisons pass
    // on a short list.
    ASSERT_GE(expected.size(), 4u + 4u); // the peer's four, request, first frame, FC, CFs
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The library writes the trace while the test runs, so the whole file is read again until it
    // holds 4 header lines and one line for each frame, or 10 seconds have passed. The equality
    // check after the loop also catches surplus lines.
    while (lines.size() < 4 + expected.size() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lines = testkit::splitLines(host.logFolderFile("PDU_API_1.asc"));
    }
    ASSERT_EQ(lines.size(), 4 + expected.size()) << host.logFolderFile("PDU_API_1.asc");
    // Time with six decimals, channel 1, identifier with x if it has 29 bits, direction, length
    // and data bytes, as in "0.001234 1 18DAF110x Rx d 2 02 11".
    const std::regex form("\\s*\\d+\\.\\d{6} 1 [0-9A-F]+x? (Rx|Tx) d \\d( [0-9A-F]{2})*");
    for (size_t i = 4; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], form)) << lines[i];

    const std::string copy = road.dir() + "/trace.asc";
    // The temporary stream closes at the end of this statement, so the reader finds the complete
    // file.
    std::ofstream(copy) << host.logFolderFile("PDU_API_1.asc");
    testkit::CChildProcess reader;
    ASSERT_TRUE(reader.startPiped({"/usr/bin/python3", VEHICLE_ASC_READER, copy}));
    // The output is read to its end before the wait, so the child cannot block on a full pipe.
    const std::vector<std::string> read = testkit::splitLines(reader.readAll(30000));
    ASSERT_EQ(reader.wait(), 0);
    EXPECT_EQ(read, expected);
}

// Controller 1's CAN resources after the connect: the engine's answer to the start-up IOCTL
// tells that the board holds its high-speed CAN, and terminal 15 measured over CAN2 takes all
// of its CAN. A resource taken so refuses links (by id and by data) and reports itself not
// available; controller 0 stays free.
struct Can2Row {
    const char* name;
    bool boardHoldsHighSpeed; // the board file behind the engine's answer
    bool kl15ViaCan2;         // the KL15ViaCAN2 setting
    // Expected outcome for controller 1. The board holds only the high-speed CAN, so low speed
    // stays free in that row; terminal 15 takes both.
    bool highSpeedFree, lowSpeedFree;
};

class PduHostCan2Test : public PduHostRoadTest, public ::testing::WithParamInterface<Can2Row> {};

TEST_P(PduHostCan2Test, ControllerOneCanIsRefusedWhileTheBoardOrTerminal15HoldsIt) {
    const Can2Row& row = GetParam();
    ASSERT_TRUE(road.startBus({})) << road.error();
    if (row.boardHoldsHighSpeed) {
        // The file has to exist before the engine starts, since the engine's answer during the
        // connect depends on it.
        std::filesystem::create_directories(road.dir() + "/root/proc/atmel");
        std::ofstream(road.dir() + "/root/proc/atmel/version") << "254\n";
    }
    ASSERT_TRUE(road.startEngine(false)) << road.error();
    ASSERT_TRUE(host.loadForEngine(PDUHOST_SO, apiDir.path(), road.dir(), road.enginePort(),
                                   "DEBUG", "", "127.0.0.1,Podlink",
                                   row.kl15ViaCan2 ? "KL15ViaCAN2=on\n" : ""))
        << host.error();
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    const uint32_t busy = PDU_ERR_RESOURCE_BUSY;
    struct Rsc {
        const char* name;
        bool free;
    };
    // The CAN1 entry is free in every row and shows that controller 0 is not affected. Both CAN2
    // high-speed entries follow the same flag, whatever their protocol.
    for (const Rsc& r :
         {Rsc{"PODLINK_UDS_ON_CAN1_HS", true}, Rsc{"PODLINK_UDS_ON_CAN2_HS", row.highSpeedFree},
          Rsc{"PODLINK_RAWCAN_ON_CAN2_HS", row.highSpeedFree},
          Rsc{"PODLINK_UDS_ON_CAN2_LS", row.lowSpeedFree}}) {
        SCOPED_TRACE(r.name);
        const uint32_t id = host.resourceId(r.name);
        ASSERT_NE(id, PDU_ID_UNDEF);
        // Status 0 is expected for a free resource and 2 for one that is taken; once a link has
        // been created on it, 1.
        EXPECT_EQ(host.resourceStatus(hMod, id), r.free ? 0u : 2u);
        uint32_t hCll = 0;
        const uint32_t got = host.createLinkOn(hMod, id, &hCll);
        EXPECT_EQ(got, r.free ? 0u : busy);
        if (got == 0) {
            EXPECT_EQ(host.resourceStatus(hMod, id), 1u);
            // The link is given back before the next round, because the next entry may use the
            // same CAN: UDS and raw CAN both run on CAN2_HS.
            EXPECT_EQ(host.api.DestroyComLogicalLink(hMod, hCll), 0u);
        }
    }
    // By its data the CAN2 high-speed UDS resource is found and refused the same way.
    uint32_t hCll = 0;
    const uint32_t got = host.createCanLink(hMod, "ISO_15765_3_on_ISO_15765_2", 12, 13, &hCll);
    EXPECT_EQ(got, row.highSpeedFree ? 0u : busy);
    if (got == 0) {
        EXPECT_EQ(host.api.DestroyComLogicalLink(hMod, hCll), 0u);
    }
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, PduHostCan2Test,
    ::testing::Values(Can2Row{"AllFree", false, false, true, true},
                      Can2Row{"BoardHoldsHighSpeed", true, false, false, true},
                      Can2Row{"Terminal15OverCan2", false, true, false, false}),
    [](const ::testing::TestParamInfo<Can2Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vtest
