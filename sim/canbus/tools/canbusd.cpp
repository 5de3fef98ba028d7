// canbusd: the simulated CAN bus daemon as a program. Prints one ready line once every socket is
// bound, serves until SIGINT or SIGTERM, then closes down cleanly.
#include "canbus/CanBusDaemon.h"
#include "canbus/CanBusdCommandLine.h"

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
    std::vector<std::string> args(argv + 1, argv + argc);
    canbus::CanBusdCommandLine cl;
    std::string error;
    if (!canbus::parseCanBusdCommandLine(args, cl, error)) {
        return OPT_iUsageError(&canbus::canBusdUsage(), "%s", error.c_str());
    }
    if (cl.help) {
        OPT_vPrintUsage(&canbus::canBusdUsage(), stdout);
        return OPT_EXIT_HELP;
    }

    plat::installStopSignals(onSignal);

    canbus::CCanBusDaemon daemon;
    if (!daemon.start(cl.options)) {
        std::fprintf(stderr, "canbusd: %s\n", daemon.lastError().c_str());
        return 1;
    }
    std::printf("%s\n", daemon.readyLine().c_str());
    std::fflush(stdout);

    while (!g_stop && daemon.running())
        plat::sleepMs(20);
    const bool failed = !daemon.running();
    const std::string why = daemon.lastError();
    daemon.stop();
    if (failed && !g_stop) {
        std::fprintf(stderr, "canbusd: stopped: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
