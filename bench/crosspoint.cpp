// C_InitBoard of a 160-port crosspoint board through the maker's card driver (IOCTL variant)
// against the driver stand-in's ISA card: every clock bit is three register writes, and the layer
// adds no waits, so the initialisation must run at the driver's own request rate. The bare rate
// is the same requests (recorded from one initialisation, so the chip does the same work) sent
// in a loop straight to the driver; the goal is a ratio of at least 0.8.
//   accesses   register reads and writes of one initialisation
//   rate       accesses per second, median of the rounds
// usage: bench_crosspoint [--rounds N]
#include "legacydpr/card_access_table.h"
#include "legacydpr/dpr_driver.h"
#include "legacydpr/isa_probe.h"

#include "outside/win_device.h"
#include "testkit/TempDir.h"
#include "windrv/isa_card.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One register access of the initialisation, as the driver gets it.
struct Access {
    uint32_t code;
    uint8_t offset, value;
};
std::vector<Access> g_recorded;
const XpRegisterAccess* g_real = nullptr;

void recordWrite(XpVariant& v, uint8_t board, uint8_t offset, uint8_t value) {
    g_recorded.push_back(
        {board == 2 ? WIN_DPR_PORT_WRITE + WIN_DPR_BOARD2 : WIN_DPR_PORT_WRITE, offset, value});
    g_real->write(v, board, offset, value);
}
uint8_t recordRead(XpVariant& v, uint8_t board, uint8_t offset) {
    g_recorded.push_back(
        {board == 2 ? WIN_DPR_PORT_READ + WIN_DPR_BOARD2 : WIN_DPR_PORT_READ, offset, 0});
    return g_real->read(v, board, offset);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

    testkit::CTempDir dir{"crosspoint-bench-"};
    setenv("VCI_SIM_DIR", dir.path().c_str(), 1);
    std::ofstream(dir.file("CRVdrv")).flush();
    std::ofstream(dir.file("isacard")) << "board=1 chip=0x0000389F\n";
    if (DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER) != 0) {
        std::fprintf(stderr, "no card driver\n");
        return 1;
    }
    SelectCardOps(CARD_KIND_ISA);
    C_ProbeBoardsIoctl(nullptr);
    auto card = windrv::isaCard();
    if (!card || !card->board(1)) {
        std::fprintf(stderr, "no ISA card\n");
        return 1;
    }
    const int32_t handle = DPRAMDriverSnapshot().handle;
    uint16_t pins[CARD_PIN_CONFIG_ENTRIES] = {};
    pins[1] = 1;

    // One initialisation recorded, untimed: the requests the bare loop sends.
    XpVariant& v = XpIoctlVariant();
    const XpRegisterAccess recording{recordWrite, recordRead, true};
    g_real = v.access;
    v.access = &recording;
    const int8_t recorded = CardAccess().C_InitBoard(7, 1, pins);
    v.access = g_real;
    if (recorded != 0) {
        std::fprintf(stderr, "C_InitBoard failed\n");
        return 1;
    }

    std::vector<double> initRates, bareRates;
    uint64_t accesses = 0;
    for (int r = 0; r < rounds; ++r) {
        const uint64_t before = card->board(1)->accesses();
        double t0 = seconds();
        if (CardAccess().C_InitBoard(7, 1, pins) != 0) {
            std::fprintf(stderr, "C_InitBoard failed\n");
            return 1;
        }
        double t1 = seconds();
        accesses = card->board(1)->accesses() - before;
        initRates.push_back(double(accesses) / (t1 - t0));

        uint8_t byte = 0;
        WinDprTransfer t{0, WinDevAddr(uintptr_t(&byte)), 1};
        t0 = seconds();
        for (const Access& a : g_recorded) {
            t.offset = a.offset;
            byte = a.value;
            windev_control(handle, a.code, &t, sizeof t, nullptr, 0, nullptr);
        }
        t1 = seconds();
        bareRates.push_back(double(g_recorded.size()) / (t1 - t0));
    }
    DPRAMDriverClose();

    const double init = median(initRates), bare = median(bareRates), ratio = init / bare;
    std::printf("crosspoint initialisation, 160-port board, %d rounds\n", rounds);
    std::printf("  accesses %llu (about %llu clock bits at 3 writes each), %zu replayed\n",
                (unsigned long long)accesses, (unsigned long long)(accesses / 3),
                g_recorded.size());
    std::printf("  C_InitBoard %.0f accesses/s (%.2f ms), bare requests %.0f/s\n", init,
                1000.0 * double(accesses) / init, bare);
    std::printf("  ratio %.2f (goal: >= 0.80)\n", ratio);
    std::printf("  %s\n", ratio >= 0.8 ? "goal met" : "goal MISSED");
    return 0;
}
