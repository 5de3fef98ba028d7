// Host-message round trips through a local slave's channel rings: the host writes a host
// message (mode 2), a slave thread takes it (GpdReceiveMessage) and commits it back as a slave
// message (GpdCommitMessage), and the host reads that (mode 3). The host's read and the
// slave's wait each pace at most 2 ms a turn, so the goal is a round trip within that bound.
//   round trips per second, mean and p99 round trip in microseconds, against 2,000 us
// usage: bench_legacy_local_slave [--trips N] [--bytes N]
#include "gpdinterp/gpd_services.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_local_rings.h"
#include "legacydrv/tl_resources.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kCp = 16;
constexpr double kTurnBoundUs = 2000;

struct Result {
    double perSecond, meanUs, p99Us;
};

Result echo(TLCardContext* card, int trips, uint16_t bytes) {
    TLChannelContext* ch = &card->channels[0];
    std::atomic<bool> stop{false};
    std::thread slave([&] {
        TLChannelHandle h{ch};
        uint8_t* out = GpdCommitMessage(&h, 0, 0, nullptr, 0, 0, 0, 0, 0);
        OSPaceState pace{};
        while (!stop.load()) {
            uint16_t length = 0, a = 0, b = 0;
            uint8_t c = 0;
            uint8_t* in = GpdReceiveMessage(&h, &length, &c, &b, &a, nullptr, nullptr);
            if (!in) {
                OSPacedSleep(&pace);
                continue;
            }
            pace = OSPaceState{};
            std::memcpy(out, in, length);
            out = GpdCommitMessage(&h, length, 'L', out, 0, c, b, a, 0);
        }
    });
    std::vector<uint8_t> header(12, 0), data(bytes, 0x5A), back(10 + bytes);
    header[0] = uint8_t(bytes);
    header[1] = uint8_t(bytes >> 8);
    std::vector<double> us;
    us.reserve(size_t(trips));
    const uint64_t start = plat::monoUs();
    for (int i = 0; i < trips; ++i) {
        const uint64_t t0 = plat::monoUs();
        TLDataPiece message[2] = {{header.data(), 12}, {data.data(), bytes}};
        TLDataPiece in{back.data(), uint16_t(10 + bytes)};
        if (TLChannelWrite(card, message, 0, 10000, TL_MODE_HOST_MESSAGE, 2) != 0 ||
            TLChannelRead(card, 0, 10000, TL_MODE_SLAVE_MESSAGE, 1, &in) != 0) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
        us.push_back(double(plat::monoUs() - t0));
    }
    const double totalUs = double(plat::monoUs() - start);
    stop = true;
    slave.join();
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us)
        sum += u;
    return {trips / (totalUs / 1e6), sum / trips, us[size_t(0.99 * double(us.size() - 1))]};
}

} // namespace

int main(int argc, char** argv) {
    int trips = 3000;
    int bytes = 64;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--trips") == 0) trips = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--bytes") == 0) bytes = std::atoi(argv[i + 1]);
    }
    trips = std::max(trips, 10);
    bytes = std::clamp(bytes, 1, 4000);

    TLDeviceContext device{};
    device.letter = TL_LETTER_KESTREL;
    device.localSlave = 1;
    TLCardContext* card = nullptr;
    if (TLAllocateResources(&device, 0, 1, &card) != 0) {
        std::fprintf(stderr, "no card\n");
        return 1;
    }
    *TLCardSlotOfDevice(&device) = card;
    static uint8_t spaces[7][kCp];
    GpdRunContext& r = card->channels[0].local.run;
    r.channel = &card->channels[0];
    r.comParamSize = kCp;
    r.workingA = spaces[0];
    r.workingB = spaces[1];
    r.working = r.workingA;
    r.workingLockA = spaces[2];
    r.workingLockB = spaces[3];
    r.workingLock = r.workingLockA;

    const Result test = echo(card, trips, uint16_t(bytes));
    TLReleaseResources(&device);

    std::printf("legacy local slave, %d host-message round trips of %d bytes (test slave)\n", trips,
                bytes);
    std::printf("  %.0f round trips/s, mean %.0f us, p99 %.0f us (goal: mean <= %.0f us)\n",
                test.perSecond, test.meanUs, test.p99Us, kTurnBoundUs);
    std::printf("  mean / turn bound = %.2f, %s\n", test.meanUs / kTurnBoundUs,
                test.meanUs <= kTurnBoundUs ? "goal met" : "goal MISSED");
    return 0;
}
