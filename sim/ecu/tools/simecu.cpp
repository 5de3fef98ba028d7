// simecu: a simulated ECU on a bus of canbusd, answering UDS over ISO 15765-2 (or, with --tp16
// first, KWP2000 over TP 1.6). Prints one ready line once on the bus, serves until SIGINT or
// SIGTERM, then leaves the bus cleanly.
#include "simecu/SimEcu.h"
#include "simecu/SimEcuCommandLine.h"
#include "simecu/Tp16Ecu.h"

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

template <class Ecu> int serve(Ecu& ecu) {
    plat::installStopSignals(onSignal);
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

int serveTp16(const std::vector<std::string>& args) {
    simecu::Tp16EcuConfig config;
    std::string error;
    bool help = false;
    if (!simecu::parseTp16CommandLine(args, config, error, &help))
        return OPT_iUsageError(&simecu::tp16Usage(), "%s", error.c_str());
    if (help) {
        OPT_vPrintUsage(&simecu::tp16Usage(), stdout);
        return OPT_EXIT_HELP;
    }
    simecu::CTp16Ecu ecu(config);
    return serve(ecu);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--tp16") return serveTp16({args.begin() + 1, args.end()});
    simecu::SimEcuCommandLine cl;
    std::string error;
    if (!simecu::parseSimEcuCommandLine(args, cl, error))
        return OPT_iUsageError(&simecu::simEcuUsage(), "%s", error.c_str());
    if (cl.help) {
        OPT_vPrintUsage(&simecu::simEcuUsage(), stdout);
        return OPT_EXIT_HELP;
    }

    simecu::CSimEcu ecu(cl.config);
    return serve(ecu);
}
