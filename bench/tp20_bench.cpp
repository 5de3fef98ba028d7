// A KWP2000 read over TP 2.0 against the bus's own limit: canbusd at 500 kbit/s paced, simecu
// speaking KWP2000 over TP 2.0, pdufw and the PC client, each its own process. The read is
// 21 01, answered with the 255-byte block (61 01 + 255 bytes: 37 data frames in blocks of 15,
// each block acknowledged); T3 is 0 on both sides, so neither waits between data frames.
// Figures per round and their median:
//   took    from the end of the request's frame to the end of the engine's last acknowledge,
//           on the bus timestamps
//   bus     the bus time of every frame after the request's up to that acknowledge, back to
//           back (exact bit times, stuff bits and intermission included)
//   ratio   took / bus (1.0: the protocol wastes no bus time)
//   round   the primitive as the PC sees it, send to acknowledge
// usage: bench_tp20 [--rounds N]
#include "VehicleRoad.h"

#include "canbus/CanBitTiming.h"
#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vtest;
using canbus::CanFrame;

namespace {

constexpr uint32_t kBitrate = 500000;
constexpr uint8_t kLink = 200;

Bytes fastTp20Altl() {
    Bytes b = joinSets(ZWG_KWP2000_DEFAULT, CPKWP2000_SIZE, ZWG_TP20_DEFAULT, CPTP20_SIZE);
    setAl(&b, CPKWP2000_OFS_P2MAX, 4, 30000);
    setAl(&b, CPKWP2000_OFS_P3MIN, 4, 0);
    setAl(&b, CPKWP2000_SIZE + CPTP20_OFS_ZWTP_T3, 4, 0);
    setAl(&b, CPKWP2000_SIZE + CPTP20_OFS_ZWTP_T_CT, 4, 600000);
    setAl(&b, CPKWP2000_SIZE + CPTP20_OFS_ZWTP_DC_RESPONSETIMEOUT, 4, 1000);
    return b;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int fail(CVehicleRoad& road, const std::string& why) {
    std::fprintf(stderr, "bench_tp20: %s\n%s\n", why.c_str(), road.logs().c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (rounds < 1) rounds = 1;

    CVehicleRoad road;
    if (!road.startBus({.paced = true, .bitrate = kBitrate})) return fail(road, road.error());
    if (!road.startEcuProgram({"--tp20", "--tp20-a1", "0F:8A:00"})) return fail(road, road.error());
    if (!road.startEngine()) return fail(road, road.error());
    canbus::CCanBusClient bus;
    if (!road.joinBus(bus)) return fail(road, road.error());
    if (road.pc.open(kLink) != 0) return fail(road, "open refused");
    const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
    if (road.command(paramMsg(kLink, 0xA000, VCI_TYP_PARAM_ALTL, fastTp20Altl()), 0xA000) != done)
        return fail(road, "sets refused");
    CopRequest start;
    start.link = kLink;
    start.hCoP = 1;
    start.copType = VCI_COP_START_COMM;
    start.sendCycles = 0;
    start.recvCycles = 0;
    if (errCodes(road.primitive(start)) != done) return fail(road, "StartComm failed");
    busFrames(bus, 200);

    std::vector<double> took, busTime, ratio, roundMs;
    std::printf("round  frames  took_us  bus_us  ratio  round_ms\n");
    for (int r = 0; r < rounds; ++r) {
        CopRequest read;
        read.link = kLink;
        read.hCoP = uint32_t(10 + r);
        read.request = {0x21, 0x01};
        read.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x61}, {0xFFFFFFFEu}});
        auto t0 = std::chrono::steady_clock::now();
        std::vector<EngineMsg> got = road.primitive(read, 10000);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        std::vector<EngineMsg> rsp = responses(got);
        if (rsp.size() != 1 || rspData(rsp[0]).size() != 257) return fail(road, "read failed");
        std::vector<CanFrame> frames = busFrames(bus, 150);
        // From the request (the engine's first frame) to its last acknowledge.
        size_t first = frames.size(), last = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].id != 0x740 || frames[i].len == 0) continue;
            if (first == frames.size()) first = i;
            if ((frames[i].data[0] & 0xF0) == 0xB0) last = i;
        }
        if (first >= last) return fail(road, "frames missing on the bus");
        uint64_t ns = 0;
        for (size_t i = first + 1; i <= last; ++i)
            ns += canbus::canFrameTimeNs(frames[i], kBitrate);
        double t = double(frames[last].timestampUs - frames[first].timestampUs);
        double b = double(ns) / 1000.0;
        took.push_back(t);
        busTime.push_back(b);
        ratio.push_back(t / b);
        roundMs.push_back(ms);
        std::printf("%5d  %6zu  %7.0f  %6.0f  %5.2f  %8.2f\n", r + 1, last - first + 1, t, b, t / b,
                    ms);
    }
    std::printf("median        %7.0f  %6.0f  %5.2f  %8.2f\n", median(took), median(busTime),
                median(ratio), median(roundMs));
    std::fflush(stdout);
    return 0;
}
