// The engine and the VCI's command server as processes: simvci, canbusd and pdufw with the
// PC-side client on loopback. Voltages and the cable identity through "PM GETVOLTAGE", the
// reply codes as the engine reports them, "CONN CLOSE" when the client leaves, a restarting
// server, the memory report from a fake /proc tree, and IOCTLs 131, 133 and 6.
#include "VehicleTest.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vtest {
namespace {

namespace fs = std::filesystem;

class CommandServerRoad : public VehicleTest {
  protected:
    void start(const std::vector<std::string>& csdArgs) {
        ASSERT_TRUE(road.startBus()) << road.error();
        ASSERT_TRUE(road.startCommandServer(csdArgs)) << road.error();
        ASSERT_TRUE(road.startEngine()) << road.error();
    }
    uint32_t ioctl(uint8_t code, uint32_t in1 = 0, uint32_t in2 = 0, uint8_t link = 255) {
        VCI_tIor r{};
        EXPECT_TRUE(road.pc.ioctl(link, code, in1, in2, &r)) << "IOCTL " << int(code);
        return r.result1;
    }
    // Switches the engine's trace on (level 0 of every protocol).
    void traceOn() { ioctl(VCI_IOCTL_TRACE_LEVELS, 1); }
    // Sends msg; the trace texts up to its answer (an IOR of the code, or the link's
    // acknowledge), and the answer's first result or code in *answer.
    std::vector<std::string> traced(const Bytes& msg, uint32_t* answer = nullptr) {
        std::vector<std::string> texts;
        EXPECT_TRUE(road.pc.send(msg));
        road.pc.collect(
            [&](const EngineMsg& m) {
                if (m.m.type == VCI_CMD_INFO) {
                    texts.emplace_back(m.m.info.text);
                    return false;
                }
                bool ior = m.m.type == VCI_CMD_IOR && msg[0] == VCI_CMD_IOCTL;
                bool ack = m.m.type == VCI_CMD_ERR && m.m.err.hCoP == VCI_HCOP_NONE &&
                           msg[0] != VCI_CMD_IOCTL;
                if (answer && (ior || ack)) *answer = ior ? m.m.ior.result1 : m.m.err.code;
                return ior || ack;
            },
            8000, true);
        return texts;
    }
    static std::string startingWith(const std::vector<std::string>& texts, const char* head) {
        for (const std::string& t : texts)
            if (t.rfind(head, 0) == 0) return t;
        return "<none>";
    }
    void file(const std::string& path, const std::string& text) {
        fs::path p = road.dir() + "/root" + path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
};

TEST_F(CommandServerRoad, BatteryVoltageAndCableIdentityComeFromTheServer) {
    start({"--reply", "PM GETVOLTAGE OBD16 BLOCKING=>100 12345", "--voltage", "ID1=1000",
           "--voltage", "ID2=4000"});
    EXPECT_EQ(ioctl(VCI_IOCTL_VBAT), 12345u);
    EXPECT_TRUE(road.waitForCommandServerLog("conn 1: PM GETVOLTAGE OBD16 BLOCKING"));
    EXPECT_EQ(ioctl(VCI_IOCTL_CABLE_ID), 8001u);
    std::string log = road.commandServerLog();
    EXPECT_NE(log.find("conn 1: PM GETVOLTAGE ID1 BLOCKING"), std::string::npos) << log;
    EXPECT_NE(log.find("conn 1: PM GETVOLTAGE ID2 BLOCKING"), std::string::npos) << log;
}

TEST_F(CommandServerRoad, ClientLeavingSendsConnClose) {
    start({});
    EXPECT_EQ(ioctl(VCI_IOCTL_VBAT), 12000u);
    road.pc.close();
    EXPECT_TRUE(road.waitForCommandServerLog("conn 1: CONN CLOSE"));
    EXPECT_TRUE(road.waitForCommandServerLog("conn 1 closed\n"));
}

// The engine reports the client's result in its programming-voltage trace.
struct CodeRow {
    const char* name;
    std::vector<std::string> script; // simvci arguments for "PM GETVOLTAGE VPRG BLOCKING"
    const char* trace;
};

TEST_F(CommandServerRoad, ReplyCodesAsTheEngineReportsThem) {
    const std::string vprg = "PM GETVOLTAGE VPRG BLOCKING";
    const std::vector<CodeRow> rows = {
        {"ok", {"--reply", vprg + "=>100 16000"}, "csd state: 1, VPrg=16000"},
        {"invalidParameter",
         {"--reply", vprg + "=>203 CSD: Invalid parameter"},
         "csd state: -6, VPrg=0"},
        {"notSupported",
         {"--reply", vprg + "=>260 CSD: Operation not supported by unit"},
         "csd state: -7, VPrg=0"},
        {"generalError", {"--reply", vprg + "=>200 CSD: General error"}, "csd state: -4, VPrg=0"},
        {"unknownCode", {"--reply", vprg + "=>299 what"}, "csd state: -4, VPrg=0"},
        {"noLineFeed", {"--reply-raw", vprg + "=>100 16000"}, "csd state: -5, VPrg=0"},
        {"silence", {"--silent", vprg}, "csd state: -5, VPrg=0"},
    };
    start({});
    for (const CodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row on a new server; the engine connects to it with its next client.
        ASSERT_TRUE(road.restartCommandServer(row.script)) << road.error();
        ASSERT_TRUE(road.reconnectClient()) << road.error();
        traceOn();
        uint32_t r = 0;
        std::vector<std::string> t =
            traced(ioctlMsg(VCI_LINK_ENGINE, VCI_IOCTL_GET_PROG_VOLTAGE), &r);
        EXPECT_EQ(r, std::string(row.name) == "ok" ? 16000u : 0xFFFFFFFFu);
        EXPECT_EQ(startingWith(t, "csd state:"), row.trace);
        // Any connection of the engine's: on a loaded machine the engine may give up waiting
        // for a welcome line and connect again.
        EXPECT_TRUE(road.waitForCommandServerLog(": " + vprg)) << road.commandServerLog();
    }
}

TEST_F(CommandServerRoad, RestartingServerIsSurvived) {
    start({});
    EXPECT_EQ(ioctl(VCI_IOCTL_VBAT), 12000u);
    ASSERT_TRUE(road.restartCommandServer({"--voltage", "OBD16=11500"})) << road.error();
    // The engine's connection went with the old server: the request fails, the engine goes on.
    EXPECT_EQ(ioctl(VCI_IOCTL_VBAT), 0xFFFFFFFFu);
    VCI_tIor ver{};
    EXPECT_TRUE(road.pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &ver));
    EXPECT_EQ(ver.result1, 0x01081000u);
    // Its next client gets a connection to the new server.
    ASSERT_TRUE(road.reconnectClient()) << road.error();
    EXPECT_EQ(ioctl(VCI_IOCTL_VBAT), 11500u);
}

TEST_F(CommandServerRoad, MemoryReportAtOpenAndCloseFromTheProcTree) {
    ASSERT_TRUE(road.startBus()) << road.error();
    ASSERT_TRUE(road.startCommandServer()) << road.error();
    std::string csd = "/proc/" + std::to_string(road.commandServerPid());
    file("/proc/meminfo", "MemTotal: 8000000 kB\nMemFree:    2000000 kB\n");
    file(csd + "/cmdline", std::string("/csd/bin/csd\0--daemon\0", 23));
    file(csd + "/status", "Name:\tcsd\nVmSize:\t    5555 kB\n");
    ASSERT_TRUE(road.startEngine()) << road.error();
    file("/proc/" + std::to_string(road.enginePid()) + "/status", "VmSize:\t7777 kB\n");
    traceOn();
    uint32_t code = 99;
    std::vector<std::string> t = traced(openMsg(0), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(startingWith(t, "Phys. Memory"),
              "Phys. Memory on open  2000000 kB (100%); virtual used by process 7777 kB, by csd "
              "5555 kB");

    // More free than at start, and the command server gone.
    file("/proc/meminfo", "MemFree:    3000000 kB\n");
    fs::remove_all(road.dir() + "/root" + csd);
    t = traced(closeMsg(0), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(startingWith(t, "Phys. Memory"),
              "Phys. Memory on close 3000000 kB (150%); virtual used by process 7777 kB, by csd "
              "-1 kB");
}

TEST_F(CommandServerRoad, MemoryReportWithoutACommandServerProcess) {
    start({});
    traceOn();
    std::vector<std::string> t = traced(openMsg(0));
    EXPECT_EQ(startingWith(t, "Phys. Memory"),
              "Phys. Memory on open  -1 kB (-1%); virtual used by process -1 kB, by csd -1 kB");
}

TEST_F(CommandServerRoad, ZeroTimeRestartsTheCanTimestamps) {
    start({});
    uint32_t now = uint32_t(time(nullptr));
    // The PC's zero time 100 s back: the timestamps count from there.
    uint32_t ts = ioctl(VCI_IOCTL_TIMESTAMP, now, now - 100);
    EXPECT_GE(ts, 99000000u);
    EXPECT_LE(ts, 103000000u);
    // A PC clock 50 s behind the VCI's, its zero time 10 s before its own now.
    now = uint32_t(time(nullptr));
    ts = ioctl(VCI_IOCTL_TIMESTAMP, now - 50, now - 60);
    EXPECT_GE(ts, 9000000u);
    EXPECT_LE(ts, 13000000u);
    now = uint32_t(time(nullptr));
    EXPECT_LE(ioctl(VCI_IOCTL_TIMESTAMP, now, now), 3000000u);
}

TEST_F(CommandServerRoad, TraceLevelsAnswerTheBoardFlagAndTheProgrammingVoltageItsPin) {
    ASSERT_TRUE(road.startBus()) << road.error();
    file("/proc/atmel/version", "254\n");
    ASSERT_TRUE(road.startCommandServer()) << road.error();
    ASSERT_TRUE(road.startEngine()) << road.error();
    EXPECT_EQ(ioctl(VCI_IOCTL_TRACE_LEVELS, 0), 1u);
    EXPECT_EQ(ioctl(VCI_IOCTL_SET_PROG_VOLTAGE, 16000, 7, 0), 0u);
    EXPECT_EQ(ioctl(VCI_IOCTL_SET_PROG_VOLTAGE, 16000, 7, 0), 80u); // already on
    EXPECT_EQ(ioctl(VCI_IOCTL_SET_PROG_VOLTAGE, 0, 7, 0), 0u);
    EXPECT_EQ(ioctl(VCI_IOCTL_SET_PROG_VOLTAGE, 12000, 7, 0), 128u);
}

// A wall-clock smoke test: the exact period is proved on the engine's tick in-process.
TEST_F(CommandServerRoad, KeepAliveAfterThirtySeconds) {
    start({});
    ASSERT_TRUE(road.waitForCommandServerLog("conn 1: CONN KEEPALIVE", 40000))
        << road.commandServerLog();
    std::string log = road.commandServerLog();
    auto msOf = [&](const std::string& what) {
        size_t at = log.find(what);
        size_t line = log.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        return strtoull(log.c_str() + line + 7, nullptr, 10); // "simvci <ms> ms ..."
    };
    unsigned long long opened = msOf("conn 1 opened"), kept = msOf("conn 1: CONN KEEPALIVE");
    // The server notes the connection when its loop gets to it, which a loaded machine delays:
    // the band only tells a 30 s keep-alive from a wrong one.
    EXPECT_GE(kept - opened, 29000u) << log;
    EXPECT_LE(kept - opened, 35000u) << log;
    EXPECT_EQ(log.find("conn 1 dropped"), std::string::npos) << log;
}

} // namespace
} // namespace vtest
