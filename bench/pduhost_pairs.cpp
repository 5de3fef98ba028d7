// Single-frame UDS pairs (3E 00 -> 7E 00) per second through pduhost.so against a raw
// chunk-channel client on the same pdufw, canbusd and simecu: the ratio (goal >= 0.9) and the
// latency the library adds to a pair. The two clients take turns in rounds (the engine serves
// one client at a time), so that a loaded machine slows both alike; medians beside the means
// show how much of a difference is the library and how much the odd slow pair.
// usage: bench_pduhost_pairs [--pairs N] [--rounds R]
#include "CallbackPairs.h"
#include "PduHostApi.h"
#include "VehicleRoad.h"

#include "cpsets/comparam_sets.h"
#include "testkit/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vtest;

namespace {

using Clock = std::chrono::steady_clock;

double usSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// The raw client: each primitive sent when the previous one's acknowledge came, on a link
// that wastes no time of its own (no P3 gap, FC at once, no separation). Each pair's time in
// µs goes to `us`; false when a pair failed.
bool rawPairs(CVehicleRoad& road, int pairs, uint32_t firstHandle, std::vector<double>* us) {
    Bytes altl = isoAltl();
    setAl(&altl, CP15765_3_OFS_P3PHYS, 4, 0);
    setAl(&altl, CP15765_3_OFS_P3FUNC, 4, 0);
    setAl(&altl, CP15765_3_OFS_P3MIN, 4, 0xFFFFFFFFu);
    setTl(&altl, CP15765_2_OFS_BR, 4, 0);
    setTl(&altl, CP15765_2_OFS_CS, 4, 0);
    if (!road.openIsoLink(0, altl, {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)})) return false;
    CopRequest s;
    s.request = {0x3E, 0x00};
    s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x7E}, {}});
    for (int i = 0; i < pairs; ++i) {
        const auto t0 = Clock::now();
        s.hCoP = firstHandle + uint32_t(i);
        if (!road.pc.send(copMsg(s))) return false;
        EngineMsg m;
        bool acked = false;
        while (!acked && road.pc.next(&m, 3000))
            acked = m.m.type == VCI_CMD_ERR && m.m.err.code == VCI_ACK && m.m.err.hCoP == s.hCoP;
        if (!acked) return false;
        us->push_back(usSince(t0));
    }
    return true;
}

// The same pairs as an application makes them on the D-PDU API when it reacts inside its "data
// available" callback (the module's, standing in for the link's): it fetches its events there
// and starts the next primitive from the callback thread.
bool apiPairs(CPduHost& host, uint32_t hMod, int pairs, std::vector<double>* us,
              CallbackPairsResult* total) {
    uint32_t hCll = 0;
    if (host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll,
                         {{"CP_P3Phys", 0}, {"CP_P3Func", 0}, {"CP_Br", 0}, {"CP_Cs", 0}}) != 0)
        return false;
    const CallbackPairsResult run =
        CCallbackPairs::run(host, hMod, hCll, pairs, [&](uint32_t* hCoP) {
            return host.startRequest(hMod, hCll, {0x3E, 0x00}, hCoP);
        });
    us->insert(us->end(), run.us.begin(), run.us.end());
    total->errors += run.errors;
    total->fallbacks += run.fallbacks;
    if (total->error.empty()) total->error = run.error;
    return host.api.DestroyComLogicalLink(hMod, hCll) == 0 && run.error.empty();
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 2000, rounds = 4;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
    }
    const double loadBefore = loadAverage();
    CVehicleRoad road;
    if (!road.startBus() || !road.startEcuProgram({}) || !road.startEngine(false)) {
        fprintf(stderr, "road: %s\n", road.error().c_str());
        return 1;
    }
    testkit::CTempDir apiDir("api_");
    CPduHost host;
    uint32_t hMod = 0;
    if (!host.loadForEngine(PDUHOST_SO, apiDir.path(), road.dir(), road.enginePort(), "ERROR")) {
        fprintf(stderr, "pduhost.so: %s\n", host.error().c_str());
        return 1;
    }
    std::vector<double> raw, api;
    CallbackPairsResult run;
    const int perRound = std::max(1, pairs / rounds);
    bool ok = true;
    for (int r = 0; ok && r < rounds; ++r) {
        // The engine serves its next client after the previous one left.
        ok =
            road.reconnectClient() && rawPairs(road, perRound, 1000 + uint32_t(r * perRound), &raw);
        road.pc.close();
        if (!ok) break;
        ok = (r == 0 ? host.constructAndConnect(&hMod) == 0 : host.api.ModuleConnect(hMod) == 0) &&
             apiPairs(host, hMod, perRound, &api, &run) && host.api.ModuleDisconnect(hMod) == 0;
    }
    host.api.Destruct();
    road.stop();
    if (!ok || raw.empty() || api.empty()) {
        fprintf(stderr, "a pair failed%s%s\n", run.error.empty() ? "" : ": ", run.error.c_str());
        return 1;
    }
    const double rawRate = 1e6 / mean(raw), apiRate = 1e6 / mean(api);
    const double ratio = apiRate / rawRate;
    printf(
        "single-frame pairs (%d rounds of %d each): raw chunk client %.0f pairs/s (%.1f us a "
        "pair, median %.1f), pduhost.so %.0f pairs/s (%.1f us a pair, median %.1f; %d errors, %d "
        "fallbacks): ratio %.3f (goal >= 0.9), added latency %.1f us (median %.1f); load "
        "average %.1f -> %.1f\n",
        rounds, perRound, rawRate, mean(raw), median(raw), apiRate, mean(api), median(api),
        run.errors, run.fallbacks, ratio, mean(api) - mean(raw), median(api) - median(raw),
        loadBefore, loadAverage());
    return ratio >= 0.9 && run.errors == 0 ? 0 : 1;
}
