// Single-frame UDS pairs (3E 00 -> 7E 00) per second through the J2534 bridge (its Podlink
// variant over pduhost.so) against the same exchange through the D-PDU API directly, on the same
// pdufw, canbusd and simecu, one after the other in one run: the time a pair takes through the
// bridge over the time through the D-PDU API (goal <= 1.2).
// usage: bench_j2534_pairs [--pairs N]
#include "PduHostApi.h"
#include "VehicleRoad.h"

#include "testkit/TempDir.h"

#include "j2534/j2534.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace vtest;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The pairs as a D-PDU application makes them, fetching its events at once.
double apiPairsPerSecond(CPduHost& host, uint32_t hMod, int pairs) {
    uint32_t hCll = 0;
    if (host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll) != 0) return 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; ++i) {
        uint32_t hCoP = 0;
        if (host.startRequest(hMod, hCll, {0x3E, 0x00}, &hCoP) != 0) return 0;
        bool finished = false;
        while (!finished) {
            for (const PduEvent& e : host.takeEvents(hMod, hCll))
                finished = finished || (e.itemType == PDU_IT_STATUS && e.hCoP == hCoP &&
                                        e.status == PDU_COPST_FINISHED);
            if (!finished) std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    host.api.DestroyComLogicalLink(hMod, hCll);
    return pairs / secondsSince(t0);
}

template <typename F> F entry(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

// The pairs as a J2534 application makes them: one write, then reads until the answer.
double bridgePairsPerSecond(const std::string& bridgePath, int pairs) {
    void* lib = dlopen(bridgePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    auto open = entry<PTOPEN>(lib, "PassThruOpen");
    auto close = entry<PTCLOSE>(lib, "PassThruClose");
    auto connect = entry<PTCONNECT>(lib, "PassThruConnect");
    auto read = entry<PTREADMSGS>(lib, "PassThruReadMsgs");
    auto write = entry<PTWRITEMSGS>(lib, "PassThruWriteMsgs");
    double rate = 0;
    uint32_t device = 0, channel = 0;
    if (open(nullptr, &device) == 0 && connect(device, ISO15765, 0, 500000, &channel) == 0) {
        static PASSTHRU_MSG request, answer;
        request.ProtocolID = ISO15765;
        request.TxFlags = 0x40;
        const uint8_t bytes[] = {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00};
        std::memcpy(request.Data, bytes, sizeof bytes);
        request.DataSize = sizeof bytes;
        auto t0 = std::chrono::steady_clock::now();
        int done = 0;
        for (; done < pairs; ++done) {
            uint32_t n = 1;
            if (write(channel, &request, &n, 1000) != 0) break;
            bool answered = false;
            for (int tries = 0; tries < 20 && !answered; ++tries) {
                n = 1;
                answered = read(channel, &answer, &n, 100) == 0 && n == 1 && answer.DataSize >= 5 &&
                           answer.Data[4] == 0x7E;
            }
            if (!answered) break;
        }
        if (done == pairs) rate = pairs / secondsSince(t0);
    }
    close(device);
    dlclose(lib);
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, atoi(argv[i + 1]));
    CVehicleRoad road;
    if (!road.startBus() || !road.startEcuProgram({}) || !road.startEngine(false)) {
        fprintf(stderr, "road: %s\n", road.error().c_str());
        return 1;
    }
    double api = 0;
    {
        testkit::CTempDir apiDir("api_");
        CPduHost host;
        uint32_t hMod = 0;
        if (!host.loadForEngine(PDUHOST_SO, apiDir.path(), road.dir(), road.enginePort(),
                                "ERROR") ||
            host.constructAndConnect(&hMod) != 0) {
            fprintf(stderr, "pduhost.so: %s\n", host.error().c_str());
            return 1;
        }
        api = apiPairsPerSecond(host, hMod, pairs);
        host.api.Destruct(); // the engine serves its next client: the bridge's library
    }
    // The application's folder: the bridge under its Podlink name beside pduhost.so.
    namespace fs = std::filesystem;
    const std::string lib = road.dir() + "/pc";
    fs::create_directories(lib);
    fs::create_directories(road.dir() + "/data");
    fs::create_directories(road.dir() + "/run");
    fs::copy_file(PTBRIDGE_SO, lib + "/PDK_J2534.so");
    fs::copy_file(PDUHOST_SO, lib + "/pduhost.so");
    std::ofstream(lib + "/PDK_J2534.ini")
        << "[Backend]\nType=PDK\n[DpduSettings]\nDllName=pduhost.so\n"
           "[DeviceFilter]\nDeviceName=Podlink\nSerialNumber=\n[Logging]\nLogEnabled=0\n"
           "[Profile]\nMode=KAIRO\n[Kairo]\nUseSendRecvIso15765=1\n";
    std::ofstream(lib + "/pduhost.INI") << "[Logging]\nLogLevel=ERROR\n[SETTING]\n"
                                           "TargetIP1=127.0.0.1,Podlink\n";
    setenv("VCI_PROGRAMDATA", (road.dir() + "/data").c_str(), 1);
    setenv("VCI_RUNTIME_DIR", (road.dir() + "/run").c_str(), 1);
    const double bridge = bridgePairsPerSecond(lib + "/PDK_J2534.so", pairs);
    road.stop();
    if (api <= 0 || bridge <= 0) {
        fprintf(stderr, "a pair failed\n");
        return 1;
    }
    const double ratio = api / bridge;
    printf("single-frame pairs: D-PDU API %.0f pairs/s (%.1f us a pair), J2534 bridge %.0f "
           "pairs/s (%.1f us a pair): time ratio %.3f (goal <= 1.2)\n",
           api, 1e6 / api, bridge, 1e6 / bridge, ratio);
    return ratio <= 1.2 ? 0 : 1;
}
