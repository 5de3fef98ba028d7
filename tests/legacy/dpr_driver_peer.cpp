// Another process of the PC that opens the DPRAM driver: "dpr_driver_peer MODE" prints
// "open <result>", holds the driver until SIGTERM, closes it and prints "closed".
#include "legacydpr/dpr_driver.h"

#include "platform/stop_signals.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
std::atomic<bool> g_stop{false};
void onStop(int) {
    g_stop.store(true);
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    plat::installStopSignals(onStop);
    const uint16_t r =
        DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, uint16_t(std::atoi(argv[1])));
    std::printf("open %u\n", unsigned(r));
    std::fflush(stdout);
    while (!g_stop.load())
        usleep(1000);
    DPRAMDriverClose();
    std::printf("closed\n");
    return 0;
}
