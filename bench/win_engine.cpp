// The PC engine pdufw_win against the VCI's engine pdufw in one run, on the same canbusd
// (500 kbit/s, paced) with one simecu for each (same program and options, their own
// identifiers, so that neither engine hears the other's answers). Every figure is a ratio
// Windows / Linux:
//   pairs     single-frame request/answer pairs on one link, sequential: the median time from
//             a request's send to its acknowledge (goal: at most 1.5; the legacy layer's waits
//             pace at up to 2 ms a turn, in two stages: the device's response thread and the
//             engine's receive thread)
//   response  a 4095-byte answer (BS 0, STmin 0): the time from the request's send to its
//             acknowledge (goal: at most 1.2, the bus sets it)
// The engines take turns round by round, so a load of the machine falls on both.
// usage: bench_win_engine [pairs|response ...] [--rounds N]
#include "VehicleRoad.h"

#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vtest;

namespace {

int g_rounds = 5;
constexpr int kPairsPerRound = 100;

struct Engine {
    Engine(const char* n, uint32_t req, uint32_t resp) : name(n), request(req), response(resp) {}
    const char* name;
    uint16_t port = 0;
    uint32_t request, response;
    CEngineClient pc;
};

bool command(CEngineClient& pc, const Bytes& msg, uint32_t hCoP) {
    if (!pc.send(msg)) return false;
    bool acked = false;
    pc.collect(
        [&](const EngineMsg& m) {
            acked = m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK;
            return acked;
        },
        5000);
    return acked;
}

bool openLink(Engine& e) {
    if (!e.pc.connect(e.port) || e.pc.open(0) != 0) return false;
    return command(e.pc, paramMsg(0, 0xA000, VCI_TYP_PARAM_ALTL, fastIsoAltl()), 0xA000) &&
           command(e.pc,
                   paramMsg(0, 0xA001, VCI_TYP_PARAM_URID,
                            uridRecord(VCI_URID_NONE, e.request, e.response), 1),
                   0xA001);
}

// Microseconds from the request's send to its acknowledge; -1 when no answer of `length`
// bytes came.
double timed(Engine& e, const Bytes& request, uint32_t hCoP, size_t length) {
    CopRequest c;
    c.hCoP = hCoP;
    c.request = request;
    c.expected.push_back({VCI_RESP_ANY, 1, {}, {}});
    const auto t0 = std::chrono::steady_clock::now();
    if (!e.pc.send(copMsg(c))) return -1;
    size_t got = 0;
    bool acked = false;
    e.pc.collect(
        [&](const EngineMsg& m) {
            if (m.m.type == VCI_CMD_RSP && m.m.rsp.hCoP == hCoP) got = m.m.rsp.dataLen;
            acked = m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK;
            return acked;
        },
        10000);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    return acked && got == length ? us : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct World {
    CVehicleRoad road;
    Engine vci{"pdufw", 0x7E0, 0x7E8}, win{"pdufw_win", 0x7E1, 0x7E9};
    bool ok = false;
    World() {
        Bytes did(4092);
        for (size_t i = 0; i < did.size(); ++i)
            did[i] = uint8_t(i);
        const std::string answer = "0100=" + hexText(did);
        ok = road.startBus({.paced = true, .bitrate = 500000}) &&
             road.startEcuProgram(
                 {"--req", "7E0", "--resp", "7E8", "--func", "none", "--did", answer}) &&
             road.startEcuProgram(
                 {"--req", "7E1", "--resp", "7E9", "--func", "none", "--did", answer});
        ok = ok && road.startEngine(false);
        vci.port = road.enginePort();
        ok = ok && road.prepareWinEngine() && road.startWinEngine(false);
        win.port = road.enginePort();
        ok = ok && openLink(vci) && openLink(win);
        if (!ok)
            fprintf(stderr, "the road did not start: %s\n%s", road.error().c_str(),
                    road.logs().c_str());
    }
};

bool benchPairs(World& w) {
    std::vector<double> us[2];
    Engine* engines[2] = {&w.vci, &w.win};
    uint32_t h = 1000;
    for (int round = 0; round < g_rounds; ++round)
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < kPairsPerRound; ++i) {
                const double t = timed(*engines[k], {0x3E, 0x00}, h++, 2);
                if (t < 0) {
                    fprintf(stderr, "pairs: %s round %d pair %d failed\n", engines[k]->name, round,
                            i);
                    return false;
                }
                us[k].push_back(t);
            }
    const double l = median(us[0]), wi = median(us[1]);
    printf("pairs: %zu each; median request to acknowledge %.0f us (pdufw), %.0f us "
           "(pdufw_win): ratio %.2f (goal <= 1.5)\n",
           us[0].size(), l, wi, wi / l);
    return wi / l <= 1.5;
}

bool benchResponse(World& w) {
    std::vector<double> us[2];
    Engine* engines[2] = {&w.vci, &w.win};
    uint32_t h = 5000;
    for (int round = 0; round < g_rounds; ++round)
        for (int k = 0; k < 2; ++k) {
            const double t = timed(*engines[k], {0x22, 0x01, 0x00}, h++, 4095);
            if (t < 0) {
                fprintf(stderr, "response: %s round %d failed\n", engines[k]->name, round);
                return false;
            }
            us[k].push_back(t);
            printf("response round %d %-9s %.2f ms\n", round, engines[k]->name, t / 1000.0);
        }
    const double l = median(us[0]), wi = median(us[1]);
    printf("response: 4095-byte answer, median request to acknowledge %.2f ms (pdufw), %.2f ms "
           "(pdufw_win): ratio %.3f (goal <= 1.2)\n",
           l / 1000.0, wi / 1000.0, wi / l);
    return wi / l <= 1.2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> which;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            g_rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "pairs") == 0 || std::strcmp(argv[i], "response") == 0)
            which.push_back(argv[i]);
        else {
            fprintf(stderr, "usage: bench_win_engine [pairs|response ...] [--rounds N]\n");
            return 2;
        }
    }
    if (which.empty()) which = {"pairs", "response"};
    World w;
    if (!w.ok) return 1;
    bool good = true;
    for (const std::string& b : which)
        good = (b == "pairs" ? benchPairs(w) : benchResponse(w)) && good;
    const std::string unclean = w.road.stop();
    if (!unclean.empty()) fprintf(stderr, "unclean end: %s\n", unclean.c_str());
    return good ? 0 : 1;
}
