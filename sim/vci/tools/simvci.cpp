// simvci: the simulated command server of the VCI as a program. Prints its ready line, then one
// line per connection event and per command line received, until SIGINT or SIGTERM.
#include "simvci/SimVciCommandLine.h"
#include "simvci/SimVciServer.h"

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
    setvbuf(stdout, nullptr, _IOLBF, 0);
    simvci::SimVciSettings settings;
    std::string error;
    if (!simvci::parseSimVciCommandLine(std::vector<std::string>(argv + 1, argv + argc), settings,
                                        error)) {
        return OPT_iUsageError(&simvci::simVciUsage(), "%s", error.c_str());
    }
    if (settings.help) {
        OPT_vPrintUsage(&simvci::simVciUsage(), stdout);
        return OPT_EXIT_HELP;
    }
    plat::installStopSignals(onSignal);

    settings.config.onDiscoveryRequest = [](const std::string& request) {
        std::printf("simvci %llu ms discovery: %s\n",
                    static_cast<unsigned long long>(plat::monoMs()), request.c_str());
    };
    // After a restart the VCI may listen elsewhere: the ready line again.
    settings.config.onRestart = [](const std::string& ready) {
        std::printf("%s\n", ready.c_str());
    };
    simvci::CSimVciServer server(settings.config);
    simvci::applySimVciScripts(settings, server);
    server.setObservers(
        [](const simvci::LoggedCommand& c) {
            std::printf("simvci %llu ms conn %u: %s\n", static_cast<unsigned long long>(c.atMs),
                        c.connection, simvci::escapeText(c.line).c_str());
        },
        [](unsigned id, simvci::ConnectionEvent e) {
            std::printf("simvci %llu ms conn %u %s\n",
                        static_cast<unsigned long long>(plat::monoMs()), id,
                        simvci::connectionEventText(e));
        });
    if (!server.start()) {
        std::fprintf(stderr, "simvci: %s\n", server.lastError().c_str());
        return 1;
    }
    std::printf("%s\n", server.readyLine().c_str());
    while (!g_stop)
        plat::sleepMs(20);
    server.stop();
    return 0;
}
