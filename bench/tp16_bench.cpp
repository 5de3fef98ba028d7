// TP 1.6 against the bus's own limits: canbusd at 500 kbit/s paced, simecu in TP 1.6 mode,
// pdufw and the PC client, each its own process. One figure per round: a KWP2000 read of the
// unit's 255-byte block (21 01) with T3 0 on both sides, from the request's frame on the bus to
// the last frame of the exchange (the engine's acknowledge), divided by the bus time of every
// frame and acknowledge the protocol sends in between (exact bit times, stuffing included).
// usage: bench_tp16 [--rounds N]
#include "VehicleRoad.h"

#include "canbus/CanBitTiming.h"
#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vtest;
using canbus::CanFrame;

namespace {

constexpr uint32_t kBitrate = 500000;
constexpr uint8_t kLink = 210;

Bytes tp16Altl() {
    Bytes b = joinSets(ZWG_KWP2000_DEFAULT, CPKWP2000_SIZE, ZWG_TP16_DEFAULT, CPTP16_SIZE);
    // T3 0: the engine asks for no gap between the unit's frames.
    std::memset(b.data() + CPKWP2000_SIZE + CPTP16_OFS_ZWTP_T3, 0, 4);
    return b;
}

bool run(int rounds) {
    CVehicleRoad road;
    canbus::CCanBusClient bus;
    if (!road.startBus({.paced = true, .bitrate = kBitrate}) ||
        !road.startEcuProgram({"--tp16", "--t3", "00"}) || !road.startEngine() ||
        !road.joinBus(bus)) {
        std::fprintf(stderr, "bench_tp16: %s\n%s", road.error().c_str(), road.logs().c_str());
        return false;
    }
    if (road.pc.open(kLink) != 0) return false;
    const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
    if (road.command(paramMsg(kLink, 1, VCI_TYP_PARAM_ALTL, tp16Altl()), 1) != done) return false;
    Bytes urid(ZWG_TP16_DEFAULT_URID_TABLE, ZWG_TP16_DEFAULT_URID_TABLE + CPURID_ZWTP_SIZE);
    if (road.command(paramMsg(kLink, 2, VCI_TYP_PARAM_URID, urid, 1), 2) != done) return false;
    CopRequest start;
    start.link = kLink;
    start.hCoP = 3;
    start.copType = VCI_COP_START_COMM;
    start.sendCycles = 0;
    start.recvCycles = 0;
    if (responses(road.primitive(start)).size() != 1) {
        std::fprintf(stderr, "bench_tp16: no connection\n%s", road.logs().c_str());
        return false;
    }
    busFrames(bus, 200);
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        CopRequest read;
        read.link = kLink;
        read.hCoP = 10 + uint32_t(r);
        read.request = {0x21, 0x01};
        read.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x61}, {}});
        std::vector<EngineMsg> got = road.primitive(read);
        std::vector<CanFrame> frames = busFrames(bus, 100);
        if (responses(got).size() != 1) {
            std::fprintf(stderr, "bench_tp16: round %d got no answer\n", r);
            return false;
        }
        // From the request (the engine's data frame on 0x740) to the last frame after it.
        size_t from = frames.size();
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].id == 0x740 && frames[i].len > 1) {
                from = i;
                break;
            }
        if (from + 1 >= frames.size()) return false;
        size_t to = frames.size() - 1;
        uint64_t ns = 0;
        for (size_t i = from + 1; i <= to; ++i)
            ns += canbus::canFrameTimeNs(frames[i], kBitrate);
        const double took = double(frames[to].timestampUs - frames[from].timestampUs);
        const double min = double(ns) / 1000.0;
        ratios.push_back(took / min);
        std::printf("round %d: %zu frames, %.0f us on the bus timestamps, %.0f us bus time, "
                    "ratio %.3f\n",
                    r, to - from + 1, took, min, took / min);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("tp16 read 255 bytes: median ratio %.3f (min %.3f, max %.3f)\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    return run(rounds) ? 0 : 1;
}
