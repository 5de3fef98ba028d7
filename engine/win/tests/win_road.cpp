/*
 * Runs one engine test against a simulated vehicle: a paced bus, a board process, an optional
 * frame-logging peer and the engine core stepped by a thread in the test process. start() builds
 * these in dependency order, setting the environment before the board is launched and connecting
 * the client before the stepping thread exists. Tests then send through road.pc and collect events
 * up to an acknowledge, or poll the peer's log file as a second view of the bus. TearDown() first
 * stops the stepping thread, since the calls after it close what that thread works on.
 */
#include "win_road.h"

#include "engine_main.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_driver.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacydpr/quasar_device.h"

#include "cpsets/comparam_sets.h"
#include "dprsim/board_file.h"
#include "testkit/BuiltProgram.h"
#include "testkit/LogWait.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace wintest {

// The condition is asked once more after the deadline, so a state reached during the last sleep
// still counts, and a timeout of 0 still gets an answer.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A failed ASSERT returns from this function only, leaving the later steps undone. TearDown()
// still runs and copes through joinable() and engineUp_.
void WinRoad::start(const RoadSetup& setup) {
    ASSERT_TRUE(road.startBus({.paced = true, .bitrate = 500000, .socketcand = true}))
        << road.error();
    const std::string dir = road.dir();
    setenv("VCI_SIM_DIR", dir.c_str(), 1);
    setenv("VCI_GLOBAL_RUNTIME_DIR", dir.c_str(), 1);
    setenv("VCI_OUTSIDE_LIB_DIR", IOPOWER_DIR, 1);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // board starts.
    std::ofstream(dir + "/iopower.ini") << setup.iopower;
    std::ofstream(dir + "/vireo0") << "";
    script_ = dprsim::TlScript::open(dprsim::tlScriptPath(dprsim::boardFilePath(dir, 1)));
    ASSERT_TRUE(script_);
    ASSERT_TRUE(board_.start(testkit::builtProgram("dprfw"),
                             {"--board", "1", "--pages", "1", "--cfg26", "0x08", "--personality",
                              "quasar-tl", "--can1", "can0", "--can2", "can1"},
                             {{"VCI_SIM_DIR", dir}}, dir + "/dprfw1.log"));
    ASSERT_TRUE(board_.waitForLog("dprfw board 1 ready", 20000));
    if (setup.peer) {
        peerFile_ = dir + "/python_can_frames.txt";
        const int rc = road.startPeer(
            "/usr/bin/python3",
            {SOCKETCAND_PEER, std::to_string(road.socketcandPort()), "can0", peerFile_},
            "peer listening");
        // Exit code 77 turns into a skip; it returns here, before the engine is brought up.
        if (rc == 77) GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
        ASSERT_EQ(rc, 0) << road.logs();
    }
    // The transport-layer code runs on the board from the start: the device is located and the
    // slave let out of reset and started in TL mode as the boot would leave it.
    SIQuasarResetProcessState();
    DPRInstallBackendRows();
    TLDeviceContext** device = PDU_ppstEngineDevice();
    ASSERT_EQ(SIQuasarLocate(device, nullptr, nullptr), SI_OK);
    ASSERT_NE(*device, nullptr);
    (*device)->dprReset(*device, 0);
    ASSERT_EQ(TLACConfigureSlave(*device, 0, SI_QUASAR_TL_CHANNELS), SI_OK);
    ASSERT_EQ(ENG_iOpenServer(0, "127.0.0.1"), 0);
    // This one thread both connects and accepts, so the connect comes first and the listening
    // socket's backlog holds it until the accept.
    ASSERT_TRUE(road.pc.connect(ENG_uiServerPort()));
    ASSERT_EQ(ENG_iAcceptClient(), 0);
    // Set only once a client was accepted, so TearDown() does not end a client that never came.
    engineUp_ = true;
    engineThread_ = std::thread([this] {
        while (!stop_.load() && ENG_iStep() == 0) {
        }
    });
}

void WinRoad::TearDown() {
    stop_.store(true);
    if (engineThread_.joinable()) engineThread_.join();
    road.pc.close();
    if (engineUp_) ENG_vEndClient(false);
    ENG_vCloseServer();
    closeFirmwareEngine();
    DPRAMDriverClose();
    const int boardExit = board_.stop(SIGTERM);
    EXPECT_EQ(boardExit, 0) << "the simulated board ends cleanly";
    // Logs are gathered before road.stop() and printed only for a failed test.
    std::string logs = road.logs();
    if (!road.dir().empty())
        logs += "---- dprfw1.log\n" + testkit::readFile(road.dir() + "/dprfw1.log");
    road.stop();
    if (HasFailure()) std::fprintf(stderr, "%s\n", logs.c_str());
    script_.reset();
    unsetenv("VCI_SIM_DIR");
    unsetenv("VCI_GLOBAL_RUNTIME_DIR");
    unsetenv("VCI_OUTSIDE_LIB_DIR");
    SIQuasarResetProcessState();
}

bool WinRoad::startEcu(std::vector<std::string> args) {
    return road.startEcuProgram(args);
}

void WinRoad::traceAll() {
    VCI_tIor ior{};
    ASSERT_TRUE(road.pc.ioctl(0, VCI_IOCTL_TRACE_LEVELS, 0xFFFFFFFFu, 0, &ior));
}

// Events of other primitives are collected too but do not end the wait; only an acknowledge
// carrying this hCoP does.
std::vector<EngineMsg> WinRoad::untilAck(uint32_t hCoP, int timeoutMs, bool keepInfo) {
    return road.pc.collect(
        [&](const EngineMsg& m) {
            return m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK;
        },
        timeoutMs, keepInfo);
}

// A request that could not be sent gives an empty list without waiting.
std::vector<EngineMsg> WinRoad::primitive(const CopRequest& c, int timeoutMs, bool keepInfo) {
    if (!road.pc.send(vtest::copMsg(c))) return {};
    return untilAck(c.hCoP, timeoutMs, keepInfo);
}

// Parses the whole log on each call. The line "1.5 7E8 3 62F190" gives 1.5 s, identifier 0x7E8 and
// the bytes 62 F1 90. A line lacking time, identifier or length is skipped; one lacking only the
// data is kept with empty data.
std::vector<PeerFrame> WinRoad::peerFrames() {
    std::vector<PeerFrame> frames;
    std::ifstream in(peerFile_);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        PeerFrame f{};
        std::string id, data;
        unsigned length = 0;
        if (!(s >> f.seconds >> id >> length)) continue;
        s >> data;
        f.id = uint32_t(strtoul(id.c_str(), nullptr, 16));
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            f.data.push_back(uint8_t(strtoul(data.substr(i, 2).c_str(), nullptr, 16)));
        frames.push_back(f);
    }
    return frames;
}

bool WinRoad::peerSaw(const std::function<bool(const PeerFrame&)>& match, int timeoutMs) {
    return waitUntil(
        [&] {
            for (const PeerFrame& f : peerFrames())
                if (match(f)) return true;
            return false;
        },
        timeoutMs);
}

// Linux lists one directory per thread here; the test on the first character drops "." and "..".
int WinRoad::threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

Bytes vinAnswer(const std::string& vin) {
    Bytes b = {0x62, 0xF1, 0x90};
    b.insert(b.end(), vin.begin(), vin.end());
    return b;
}

// The positive answer opens with 0x22 + 0x40 = 0x62 and repeats the identifier F1 90, as
// vinAnswer() builds it; 0x7F opens a UDS negative response.
CopRequest readVin(uint8_t link, uint32_t hCoP, int32_t recvCycles) {
    CopRequest s;
    s.link = link;
    s.hCoP = hCoP;
    s.recvCycles = recvCycles;
    s.request = {0x22, 0xF1, 0x90};
    s.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x62, 0xFF, 0xF1, 0xFF, 0x90}, {}});
    s.expected.push_back({VCI_RESP_NEGATIVE, 8, {0xFF, 0x7F}, {}});
    return s;
}

// One format byte serves both the request and the USDT response. The UUDT identifier is written
// big-endian, as endpointAt() reads it.
Bytes isoUrid(uint32_t urid, uint32_t req, uint32_t resp, uint8_t format, uint32_t uudt) {
    Bytes r = vtest::uridRecord(urid, req, resp);
    r[CPURID_ISOTP_OFS_CANPHYSREQFORMAT] = format;
    r[CPURID_ISOTP_OFS_CANRESPUSDTFORMAT] = format;
    VCI_vPutBe32(r.data() + CPURID_ISOTP_OFS_CANRESPUUDTID, uudt);
    return r;
}

bool hasInfo(const std::vector<EngineMsg>& msgs, const std::string& text) {
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_INFO && std::string(m.m.info.text).find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace wintest
