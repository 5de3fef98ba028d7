// The main job on the simulated vehicle: a CAN bus (canbusd), the K-Lines (klined), an ECU on
// the bus (simecu), the VCI's command server (simvci) and the protocol engine (pdufw) reaching
// the bus through the VCI's CAN driver stand-in. The demo reads the engine version, the battery
// voltage and the cable identity over the engine link, opens an ISO 15765 link and reads the
// VIN (22 F1 90) from the ECU; then the example applications read the VIN again through the
// D-PDU API (pduhost.so) and through the J2534 bridge.
#include "EngineClient.h"
#include "cpsets/comparam_sets.h"
#include "demo_process.h"
#include "platform/options.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace vtest;

namespace {

constexpr const char* kVin = "WVWZZZ1JZ3W386752";

// Hands the link its URID table, as the D-PDU API does after opening a link: the channel's
// request and response identifiers (0x7E0 / 0x7E8), which the transport then listens to.
bool setUridTable(CEngineClient& pc) {
    Bytes urid(ISOTP_DEFAULT_URID_TABLE, ISOTP_DEFAULT_URID_TABLE + CPURID_ISOTP_SIZE);
    if (!pc.send(paramMsg(0, 0x100, VCI_TYP_PARAM_URID, urid, 1))) return false;
    bool ok = false;
    pc.collect([&](const EngineMsg& m) {
        ok = m.m.type == VCI_CMD_ERR && m.m.err.hCoP == 0x100 && m.m.err.code == 0;
        return ok;
    });
    return ok;
}

bool readVin(CEngineClient& pc) {
    CopRequest s;
    s.hCoP = 1;
    s.request = {0x22, 0xF1, 0x90};
    s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x62, 0xFF, 0xF1, 0xFF, 0x90}, {}});
    s.expected.push_back({VCI_RESP_NEGATIVE, 2, {0xFF, 0x7F}, {}});
    if (!pc.send(copMsg(s))) return false;
    bool ok = false;
    for (const EngineMsg& m : pc.collect(
             [](const EngineMsg& m) {
                 return m.m.type == VCI_CMD_ERR && m.m.err.hCoP == 1 && m.m.err.code == 0;
             },
             5000, getenv("VDIAG_TRACE") != nullptr)) {
        if (m.m.type == VCI_CMD_INFO) printf("  trace: %s\n", m.m.info.text);
        if (m.m.type == VCI_CMD_RSP && m.m.rsp.acceptanceId == 1 && m.m.rsp.dataLen > 3) {
            std::string vin(reinterpret_cast<const char*>(m.m.rsp.data) + 3, m.m.rsp.dataLen - 3);
            printf("VIN read from the ECU at 0x%03X (22 F1 90): %s\n", VCI_uiRspRxId(m.m.rsp),
                   vin.c_str());
            ok = true;
        } else if (m.m.type == VCI_CMD_RSP) {
            printf("the ECU answered negatively\n");
        } else if (m.m.type == VCI_CMD_ERR && m.m.err.code != 0 && m.m.err.code < 200) {
            printf("the engine reported error %u\n", m.m.err.code);
        }
    }
    return ok;
}

// The number that follows `key` in a program's ready line, 0 when there is none.
uint16_t portAfter(const std::string& log, const std::string& key) {
    size_t at = log.find(key);
    return at == std::string::npos ? 0
                                   : uint16_t(strtoul(log.c_str() + at + key.size(), nullptr, 10));
}

// The example application on pduhost.so, with a settings file whose TargetIP line names the
// engine's address; the simulated network of the private folder answers its ping.
int runExample(const std::string& dir, std::map<std::string, std::string> env, uint16_t port) {
    namespace fs = std::filesystem;
    const std::string bin = plat::dirName(plat::programPath());
    const std::string lib = dir + "/lib/pduhost.so";
    std::error_code ec;
    fs::create_directories(dir + "/lib", ec);
    fs::copy_file(bin + "/../lib/pduhost.so", lib, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fprintf(stderr, "pduhost.so is not built beside the demo\n");
        return 1;
    }
    std::ofstream(dir + "/lib/pduhost.INI")
        << "[Logging]\nLogLevel=INFO\n[SETTING]\nTargetIP1=127.0.0.1,Podlink\n";
    std::ofstream(dir + "/icmp_hosts") << "127.0.0.1\n";
    env["PDUFW_PORT"] = std::to_string(port);
    env["VCI_PROGRAMDATA"] = dir + "/programdata";
    demo::CDemoProcess example;
    const std::string log = dir + "/pdu_vin_example.log";
    if (!example.start("pdu_vin_example", {lib}, env, log)) return 1;
    const int rc = example.wait(30000);
    printf("--- the example application on the D-PDU API (pduhost.so):\n");
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("conntected to", 0) != 0) printf("  %s\n", line.c_str());
    return rc;
}

// The example J2534 application on the bridge under its Podlink name beside the same
// pduhost.so: ISO 15765 channel, PASS filter for 7E8, 22 F1 90 written, the answer read.
int runJ2534Example(const std::string& dir, std::map<std::string, std::string> env, uint16_t port) {
    namespace fs = std::filesystem;
    const std::string bin = plat::dirName(plat::programPath());
    const std::string lib = dir + "/lib/PDK_J2534.so";
    std::error_code ec;
    fs::create_directories(dir + "/run", ec);
    fs::copy_file(bin + "/../lib/ptbridge.so", lib, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fprintf(stderr, "ptbridge.so is not built beside the demo\n");
        return 1;
    }
    std::ofstream(dir + "/lib/PDK_J2534.ini")
        << "[Backend]\nType=PDK\n[DpduSettings]\nDllName=pduhost.so\n"
           "[DeviceFilter]\nDeviceName=Podlink\nSerialNumber=\n"
           "[Profile]\nMode=KAIRO\n[Kairo]\nUseSendRecvIso15765=1\n";
    env["PDUFW_PORT"] = std::to_string(port);
    env["VCI_PROGRAMDATA"] = dir + "/programdata";
    env["VCI_RUNTIME_DIR"] = dir + "/run";
    demo::CDemoProcess example;
    const std::string log = dir + "/j2534_vin.log";
    if (!example.start("j2534_vin", {lib}, env, log)) return 1;
    const int rc = example.wait(30000);
    printf("--- the example application on the J2534 bridge (PDK_J2534.so over pduhost.so):\n");
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        printf("  %s\n", line.c_str());
    return rc;
}

// The first road on its own: over the engine link of an engine that runs already.
int readOverEngineLink(uint16_t port) {
    CEngineClient pc;
    VCI_tIor ver{};
    if (!pc.connect(port) || !pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &ver)) {
        fprintf(stderr, "no engine answers on 127.0.0.1:%u\n", port);
        return 1;
    }
    printf("engine on 127.0.0.1:%u: version 0x%08X, date word 0x%08X\n", port, ver.result1,
           ver.result2);
    VCI_tIor vbat{}, cable{};
    if (pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VBAT, 0, 0, &vbat) &&
        pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_CABLE_ID, 0, 0, &cable))
        printf("battery %u mV, cable %d (from the VCI's command server)\n", vbat.result1,
               int(cable.result1));
    if (getenv("VDIAG_TRACE")) {
        VCI_tIor r{};
        pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 0xFFFFFFFDu, 0, &r);
    }
    const bool ok = pc.open(0) == 0 && setUridTable(pc) && readVin(pc);
    pc.close();
    return ok ? 0 : 1;
}

const OPT_tOption kOptions[] = {
    {"--engine", "PORT",
     "starts nothing: reads over the engine link of the engine that runs\n"
     "on 127.0.0.1:PORT (the first of the three reads)"},
};
const OPT_tUsage kUsage = {
    "vdiag_demo",
    "[options]",
    "The main job on the simulated vehicle: starts canbusd, klined, simecu, simvci and pdufw\n"
    "in a private folder and reads the VIN three times: over the engine link, with the D-PDU\n"
    "API example (pdu_vin_example on pduhost.so) and with the J2534 example (j2534_vin on\n"
    "PDK_J2534.so).",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: TMPDIR (the private folder's parent), VDIAG_TRACE (the engine's traces).\n"
    "Exit codes: 0 all three reads done, 1 one failed (the logs stay in the private folder),\n"
    "2 bad command line.\n"};

} // namespace

int main(int argc, char** argv) {
    unsigned long enginePort = 0;
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        char* end = nullptr;
        enginePort = strtoul(scan.value, &end, 10);
        if (*end != '\0' || enginePort == 0 || enginePort > 65535)
            return OPT_iUsageError(&kUsage, "'%s' is not a port number", scan.value);
    }
    if (enginePort != 0) return readOverEngineLink(uint16_t(enginePort));
    std::string dir = demo::makePrivateFolder();
    if (dir.empty()) {
        fprintf(stderr, "cannot make a private folder under the temporary folder\n");
        return 1;
    }
    std::map<std::string, std::string> env{{"VCI_SIM_DIR", dir}};
    demo::CDemoProcess bus, kline, ecu, csd, engine;
    int rc = 1;
    uint16_t port = 0, csdPort = 0;
    if (!bus.start("canbusd", {"--bus", "can0:500000", "--bus", "can1:500000"}, env,
                   dir + "/canbusd.log") ||
        bus.waitForReady("canbusd ready").empty()) {
        fprintf(stderr, "the CAN bus did not start (see %s/canbusd.log)\n", dir.c_str());
    } else if (!kline.start("klined", {}, env, dir + "/klined.log") ||
               kline.waitForReady("klined ready").empty()) {
        // The engine opens the VCI's K-Lines at every client, as on the VCI.
        fprintf(stderr, "the K-Line did not start (see %s/klined.log)\n", dir.c_str());
    } else if (!ecu.start("simecu", {"--bus", "can0", "--vin", kVin}, env, dir + "/simecu.log") ||
               ecu.waitForReady("simecu ready").empty()) {
        fprintf(stderr, "the ECU did not start (see %s/simecu.log)\n", dir.c_str());
    } else if (!csd.start("simvci", {"--port", "0"}, env, dir + "/simvci.log") ||
               (csdPort = portAfter(csd.waitForReady("simvci ready"), " port=")) == 0) {
        fprintf(stderr, "the command server did not start (see %s/simvci.log)\n", dir.c_str());
    } else {
        // Port 0: the engine takes a free port and names it in its ready line.
        std::map<std::string, std::string> engineEnv = env;
        engineEnv["PDUFW_PORT"] = "0";
        engineEnv["PDUFW_BIND"] = "127.0.0.1";
        engineEnv["PDUFW_CSD_PORT"] = std::to_string(csdPort);
        if (!engine.start("pdufw", {}, engineEnv, dir + "/pdufw.log") ||
            (port = portAfter(engine.waitForReady("listening"), "engine listening on port ")) ==
                0) {
            fprintf(stderr, "the engine did not start (see %s/pdufw.log)\n", dir.c_str());
        } else {
            rc = readOverEngineLink(port);
            // The engine serves its next client: the example application on the D-PDU API.
            if (rc == 0) rc = runExample(dir, env, port);
            if (rc == 0) rc = runJ2534Example(dir, env, port);
        }
    }
    engine.stop();
    csd.stop();
    ecu.stop();
    kline.stop();
    bus.stop();
    if (rc == 0) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (ec) fprintf(stderr, "cannot remove %s\n", dir.c_str());
    } else {
        fprintf(stderr, "the demo did not complete; logs are in %s\n", dir.c_str());
    }
    return rc;
}
