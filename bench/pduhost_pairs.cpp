// Single-frame UDS pairs (3E 00 -> 7E 00) per second through pduhost.so against a raw
// chunk-channel client on the same pdufw, canbusd and simecu, one after the other in one run:
// the ratio (goal >= 0.9) and the latency the library adds to a pair.
// usage: bench_pduhost_pairs [--pairs N]
#include "PduHostApi.h"
#include "VehicleRoad.h"

#include "cpsets/comparam_sets.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace vtest;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The raw client: each primitive sent when the previous one's acknowledge came, on a link
// that wastes no time of its own (no P3 gap, FC at once, no separation).
double rawPairsPerSecond(CVehicleRoad& road, int pairs) {
    Bytes altl = isoAltl();
    setAl(&altl, CP15765_3_OFS_P3PHYS, 4, 0);
    setAl(&altl, CP15765_3_OFS_P3FUNC, 4, 0);
    setAl(&altl, CP15765_3_OFS_P3MIN, 4, 0xFFFFFFFFu);
    setTl(&altl, CP15765_2_OFS_BR, 4, 0);
    setTl(&altl, CP15765_2_OFS_CS, 4, 0);
    if (!road.openIsoLink(0, altl, {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)})) return 0;
    CopRequest s;
    s.request = {0x3E, 0x00};
    s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x7E}, {}});
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; ++i) {
        s.hCoP = 1000 + uint32_t(i);
        if (!road.pc.send(copMsg(s))) return 0;
        EngineMsg m;
        bool acked = false;
        while (!acked && road.pc.next(&m, 3000))
            acked = m.m.type == VCI_CMD_ERR && m.m.err.code == VCI_ACK && m.m.err.hCoP == s.hCoP;
        if (!acked) return 0;
    }
    return pairs / secondsSince(t0);
}

// The same pairs as an application makes them on the D-PDU API, fetching its events at once.
double apiPairsPerSecond(CPduHost& host, uint32_t hMod, int pairs) {
    uint32_t hCll = 0;
    if (host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll,
                         {{"CP_P3Phys", 0}, {"CP_P3Func", 0}, {"CP_Br", 0}, {"CP_Cs", 0}}) != 0)
        return 0;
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
    return pairs / secondsSince(t0);
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, atoi(argv[i + 1]));
    CVehicleRoad road;
    if (!road.startBus() || !road.startEcuProgram({}) || !road.startEngine()) {
        fprintf(stderr, "road: %s\n", road.error().c_str());
        return 1;
    }
    const double raw = rawPairsPerSecond(road, pairs);
    road.pc.close(); // the engine serves its next client: the library
    testkit::CTempDir apiDir("api_");
    CPduHost host;
    uint32_t hMod = 0;
    if (!host.loadForEngine(PDUHOST_SO, apiDir.path(), road.dir(), road.enginePort(), "ERROR") ||
        host.constructAndConnect(&hMod) != 0) {
        fprintf(stderr, "pduhost.so: %s\n", host.error().c_str());
        return 1;
    }
    const double api = apiPairsPerSecond(host, hMod, pairs);
    host.api.Destruct();
    road.stop();
    if (raw <= 0 || api <= 0) {
        fprintf(stderr, "a pair failed\n");
        return 1;
    }
    const double ratio = api / raw;
    printf("single-frame pairs: raw chunk client %.0f pairs/s (%.1f us a pair), pduhost.so %.0f "
           "pairs/s (%.1f us a pair): ratio %.3f (goal >= 0.9), added latency %.1f us\n",
           raw, 1e6 / raw, api, 1e6 / api, ratio, 1e6 / api - 1e6 / raw);
    return ratio >= 0.9 ? 0 : 1;
}
