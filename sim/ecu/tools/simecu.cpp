// simecu: a simulated ECU on a bus of canbusd, answering UDS over ISO 15765-2. Prints one ready
// line once on the bus, serves until SIGINT or SIGTERM, then leaves the bus cleanly.
#include "simecu/SimEcu.h"
#include "simecu/SimEcuCommandLine.h"

#include "platform/clock.h"
#include "platform/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    simecu::SimEcuCommandLine cl;
    std::string error;
    if (!simecu::parseSimEcuCommandLine(args, cl, error)) {
        std::fprintf(stderr, "simecu: %s\n%s", error.c_str(), simecu::simEcuUsage());
        return 2;
    }
    if (cl.help) {
        std::fputs(simecu::simEcuUsage(), stdout);
        return 0;
    }

    plat::installStopSignals(onSignal);

    simecu::CSimEcu ecu(cl.config);
    if (!ecu.start()) {
        std::fprintf(stderr, "simecu: %s\n", ecu.lastError().c_str());
        return 1;
    }
    std::printf("%s\n", ecu.readyLine().c_str());
    std::fflush(stdout);

    while (!g_stop && ecu.running())
        plat::sleepMs(20);
    const bool lost = !ecu.running();
    const std::string why = ecu.lastError();
    ecu.stop();
    if (lost && !g_stop) {
        std::fprintf(stderr, "simecu: stopped: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
