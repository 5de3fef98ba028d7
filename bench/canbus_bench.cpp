// Throughput of the simulated CAN bus, through the daemon and two client-library participants
// over its Unix socket:
//   Unpaced: frames per second the daemon moves from one sender to one receiver.
//   Paced500k: 8-byte frames on a 500 kbit/s bus; "utilisation" is the frame rate reached over
//   the theoretical one (the frames' exact bit times back to back), to be at least 0.95.
#include "canbus/CanBitTiming.h"
#include "canbus/CanBusClient.h"
#include "canbus/CanBusDaemon.h"

#include "platform/clock.h"
#include "testkit/TempDir.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace canbus;

// A daemon with one bus in a private folder, a sender and a receiver on it.
struct BusRig {
    testkit::CTempDir dir{"canbus-bench-"};
    CCanBusDaemon daemon;
    CCanBusClient tx, rx;

    BusRig(uint32_t bitrate, bool paced) {
        CanBusDaemonOptions o;
        o.socketPath = dir.file("canbusd.sock");
        o.buses = {{"can0", bitrate}};
        o.paced = paced;
        o.txWindow = 256;
        o.rxQueue = 4096;
        ok = daemon.start(o) && tx.openAt(o.socketPath, "can0") == CanResult::Ok &&
             rx.openAt(o.socketPath, "can0") == CanResult::Ok;
    }
    ~BusRig() {
        tx.close();
        rx.close();
        daemon.stop();
    }
    bool ok = false;
};

CanFrame frameNo(uint32_t i) {
    const uint8_t d[8] = {uint8_t(i),
                          uint8_t(i >> 8),
                          uint8_t(i >> 16),
                          uint8_t(i >> 24),
                          0x55,
                          0xAA,
                          uint8_t(i * 31),
                          0x00};
    return makeCanFrame(0x7E0, d, 8);
}

// Sends n frames and waits until the receiver has them all; false on a loss or an error.
bool pump(BusRig& rig, uint32_t n, uint32_t first) {
    std::atomic<uint32_t> got{0};
    std::thread reader([&] {
        CanFrame f;
        while (got < n && rig.rx.receiveFrame(f, 2000) == CanResult::Ok)
            ++got;
    });
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i)
        ok = rig.tx.send(frameNo(first + i), i, -1) == CanResult::Ok;
    ok = ok && rig.tx.waitAllConfirmed(10000) == CanResult::Ok;
    reader.join();
    // The confirmations pile up in the sender's queue; drop them between rounds.
    CanClientEvent ev;
    while (rig.tx.receive(ev, 0) == CanResult::Ok) {
    }
    return ok && got == n && rig.rx.droppedFrames() == 0;
}

void Unpaced(benchmark::State& state) {
    BusRig rig(500000, false);
    if (!rig.ok) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const uint32_t n = 20000;
    uint32_t first = 0;
    for (auto _ : state) {
        if (!pump(rig, n, first)) {
            state.SkipWithError("frames lost");
            return;
        }
        first += n;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(Unpaced)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void Paced500k(benchmark::State& state) {
    constexpr uint32_t kBitrate = 500000;
    BusRig rig(kBitrate, true);
    if (!rig.ok) {
        state.SkipWithError("daemon did not start");
        return;
    }
    const uint32_t n = uint32_t(state.range(0));
    uint32_t first = 0;
    double busNs = 0, wallNs = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < n; ++i)
            busNs += double(canFrameTimeNs(frameNo(first + i), kBitrate));
        const uint64_t t0 = plat::monoUs();
        if (!pump(rig, n, first)) {
            state.SkipWithError("frames lost");
            return;
        }
        wallNs += double(plat::monoUs() - t0) * 1000.0;
        first += n;
    }
    const double frames = double(state.iterations()) * n;
    const double utilisation = busNs / wallNs;
    state.counters["frames_per_s"] = frames / (wallNs / 1e9);
    state.counters["theoretical_per_s"] = frames / (busNs / 1e9);
    state.counters["utilisation"] = utilisation;
    state.SetLabel(utilisation >= 0.95 ? "at least 95% of the theoretical rate"
                                       : "BELOW 95% of the theoretical rate");
}
BENCHMARK(Paced500k)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
