// CAN monitoring under full load: canbusd paced at 500 kbit/s, pdufw monitoring both
// controllers (collect time 100 ms, packet size 4096) and the PC client taking the packets,
// each its own process. A sender on each bus keeps it busy with 8-byte 11-bit frames for the
// whole run; every frame carries its bus and a running number.
//   records/frames   monitoring records delivered per frame the buses carried (goal 1.0)
//   lost, repeated   running numbers missing from, or twice in, the records
//   bus load         frames carried per second against what the bus allows for those frames
// usage: bench_monitoring [--seconds N]
#include "MonitoringPackets.h"
#include "VehicleRoad.h"

#include "canbus/CanBitTiming.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace vtest;
using canbus::CanFrame;

namespace {

constexpr uint32_t kBitrate = 500000;
constexpr uint32_t kBusIds[2] = {0x100, 0x200};

CanFrame numbered(uint8_t bus, uint32_t n) {
    uint8_t d[8] = {bus, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    return canbus::makeCanFrame(kBusIds[bus], d, 8, 0);
}

// Keeps a bus busy until stop; the frames it got carried (all confirmed at the end).
uint32_t load(canbus::CCanBusClient* c, uint8_t bus, const std::atomic<bool>* stop) {
    uint32_t n = 0;
    canbus::CanClientEvent ev;
    while (!stop->load()) {
        if (c->send(numbered(bus, n), n, -1) != canbus::CanResult::Ok) break;
        ++n;
        while (c->receive(ev, 0) == canbus::CanResult::Ok) {
        }
    }
    c->waitAllConfirmed(5000);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 3;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: bench_monitoring [--seconds N]\n");
            return 2;
        }
    }
    CVehicleRoad road;
    if (!road.startBus({.paced = true, .bitrate = kBitrate})) {
        fprintf(stderr, "%s\n", road.error().c_str());
        return 1;
    }
    // A board with the board library: its controllers can listen for monitoring.
    std::filesystem::create_directories(road.dir() + "/root/csd/lib");
    if (FILE* f = fopen((road.dir() + "/root/csd/lib/libtbvonda.so").c_str(), "w")) fclose(f);
    if (!road.startEngine()) {
        fprintf(stderr, "%s\n%s\n", road.error().c_str(), road.logs().c_str());
        return 1;
    }
    if (road.pc.open(MONITOR_LINK) != 0 ||
        road.command(paramMsg(MONITOR_LINK, 0xA000, VCI_TYP_PARAM_ALTL,
                              monitoringBlock({.packetSize = 4096, .collectTime = 1000})),
                     0xA000) != std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}) {
        fprintf(stderr, "the monitoring link refused its set\n");
        return 1;
    }
    road.primitive(monitoringCop(0xA001, VCI_COP_START_COMM));

    canbus::CCanBusClient senders[2];
    for (uint8_t b = 0; b < 2; ++b)
        if (!road.joinBus(senders[b], b == 0 ? "can0" : "can1")) {
            fprintf(stderr, "cannot join the buses\n");
            return 1;
        }
    std::atomic<bool> stop{false};
    uint32_t carried[2] = {};
    auto t0 = std::chrono::steady_clock::now();
    std::thread loaders[2];
    for (uint8_t b = 0; b < 2; ++b)
        loaders[b] = std::thread([&, b] { carried[b] = load(&senders[b], b, &stop); });

    // Takes the packets while the buses run and for a while after (the last collect time).
    std::vector<uint8_t> seen[2];
    size_t records[2] = {}, repeated[2] = {}, foreign = 0, packets = 0;
    auto take = [&](int forMs) {
        road.pc.collect(
            [&](const EngineMsg& m) {
                std::vector<MonPacket> p = monitoringPackets({m});
                packets += p.size();
                for (const MonRecord& r : monitoringRecords(p)) {
                    if (r.channel > 1 || r.data.size() != 8 || r.data[0] != r.channel) {
                        ++foreign;
                        continue;
                    }
                    uint32_t n = uint32_t(r.data[4]) << 24 | uint32_t(r.data[5]) << 16 |
                                 uint32_t(r.data[6]) << 8 | r.data[7];
                    std::vector<uint8_t>& s = seen[r.channel];
                    if (s.size() <= n) s.resize(n + 1);
                    if (s[n]++) ++repeated[r.channel];
                    ++records[r.channel];
                }
                return false;
            },
            forMs);
    };
    take(seconds * 1000);
    stop = true;
    for (std::thread& t : loaders)
        t.join();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    take(1000);

    double frameUs = double(canbus::canFrameTimeNs(numbered(0, 0), kBitrate)) / 1000.0;
    printf("monitoring, both controllers at %u bit/s, 8-byte frames, %.1f s\n", kBitrate, took);
    size_t allRecords = 0, allCarried = 0;
    for (int b = 0; b < 2; ++b) {
        size_t lost = 0;
        for (uint32_t n = 0; n < carried[b]; ++n)
            if (n >= seen[b].size() || seen[b][n] == 0) ++lost;
        printf("  CAN%d: frames carried %u, records %zu, lost %zu, repeated %zu, bus load %.3f\n",
               b + 1, carried[b], records[b], lost, repeated[b],
               double(carried[b]) * frameUs / (took * 1e6));
        allRecords += records[b];
        allCarried += carried[b];
    }
    printf("  records/frames %.4f (goal 1.0), packets %zu, foreign records %zu\n",
           allCarried ? double(allRecords) / double(allCarried) : 0.0, packets, foreign);
    std::string unclean = road.stop();
    if (!unclean.empty()) fprintf(stderr, "did not end cleanly: %s\n", unclean.c_str());
    return 0;
}
