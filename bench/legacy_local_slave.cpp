// Host-message round trips through a local slave's channel rings: the host writes a host
// message (mode 2), the slave side takes it and commits it back as a slave message, and the
// host reads that (mode 3). The slave side is first a test thread on the services
// (GpdReceiveMessage, GpdCommitMessage), then a gpdasm echo protocol run by the local slave's
// thread in the interpreter (its channel wait, 0xC8, 0xCF and 0xCA). The host's read and the
// slave's wait each pace at most 2 ms a turn, so the goal is a round trip within that bound.
//   round trips per second, mean and p99 round trip in microseconds, against 2,000 us
// usage: bench_legacy_local_slave [--trips N] [--bytes N]
#include "gpdasm/gpdasm.h"

#include "gpdinterp/gpd_services.h"

#include "legacydrv/tl_local_slave_thread.h"

#include "testkit/TempDir.h"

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

// The echo protocol: it reserves its first slave message, then for each host message copies it
// into the reservation and commits it, with the host's values.
const char* kEcho = R"(
.globals 16
.func main autos=8
 push32 0
 push16 0
 push16 0
 push16 0
 push16 0
 push16 0
 push16 0
 push16 0
 op 0xCA
 op 0x79 b 0x03 b 0
 jf wait
got:
 push32 0x3000002
 push32 0x3000004
 push32 0x3000006
 push32 0x3000008
 push32 0
 push32 0
 op 0xC8
 op 0x79 b 0x03 b 4
 op 0x03 b 0
 op 0x03 b 4
 op 0x1A b 2
 op 0xCF
 op 0x03 b 0
 op 0x1A b 2
 push16 'L'
 push16 0
 op 0x19 b 4
 op 0x1A b 6
 op 0x1A b 8
 push16 0
 op 0xCA
 op 0x79 b 0x03 b 0
wait:
 op 0xBC w 0x800
 w .-got
 jb wait
)";

struct Result {
    double perSecond, meanUs, p99Us;
};

Result roundTrips(TLCardContext* card, int trips, uint16_t bytes);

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
    const Result r = roundTrips(card, trips, bytes);
    stop = true;
    slave.join();
    return r;
}

Result roundTrips(TLCardContext* card, int trips, uint16_t bytes) {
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
    bytes = std::clamp(bytes, 1, int(GPD_COMMIT_DEFAULT_MAX)); // a commit keeps at most that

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

    // The same with the echo protocol in the local slave's thread; its load allocates the
    // run-time spaces itself, so the static ones are handed back first.
    for (uint8_t** b : {&r.workingA, &r.workingB, &r.workingLockA, &r.workingLockB})
        *b = nullptr;
    r.working = nullptr;
    r.workingLock = nullptr;
    testkit::CTempDir dir("bench_slave_");
    const std::string path = dir.file("echo.gbf");
    gpdasm::writeFile(path, gpdasm::container({{"Echo", gpdasm::build(kEcho, 399), ""}}));
    GpdInstallLocalSlave();
    if (TLSlaveLoadGPD(card, 0, path.c_str(), "Echo") != 0) {
        std::fprintf(stderr, "the echo protocol did not load\n");
        return 1;
    }
    uint8_t start[7] = {7, 0, 0, 0, 0, 2, 1}, reply[2] = {};
    TLDataPiece command{start, sizeof start}, answer{reply, sizeof reply};
    if (TLChannelWrite(card, &command, 0, 1000, TL_MODE_COMMAND, 1) != 0 ||
        TLChannelRead(card, 0, 1000, TL_MODE_REPLY, 1, &answer) != 0) {
        std::fprintf(stderr, "the echo protocol did not start\n");
        return 1;
    }
    const Result protocol = roundTrips(card, trips, uint16_t(bytes));
    TLReleaseResources(&device);

    std::printf("legacy local slave, %d host-message round trips of %d bytes\n", trips, bytes);
    for (const auto& [name, r] :
         {std::pair{"test slave thread", test}, std::pair{"echo protocol (interpreter)", protocol}})
        std::printf("  %s: %.0f round trips/s, mean %.0f us, p99 %.0f us; mean / turn bound "
                    "(%.0f us) = %.4f, %s\n",
                    name, r.perSecond, r.meanUs, r.p99Us, kTurnBoundUs, r.meanUs / kTurnBoundUs,
                    r.meanUs <= kTurnBoundUs ? "goal met" : "goal MISSED");
    return 0;
}
