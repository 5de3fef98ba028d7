// klined: the simulated K-Lines on a Unix socket. The base driver stand-in of the K-Line module
// and the ECU programs join a line by name. Prints "klined ready" once listening; ends with 0
// on SIGINT or SIGTERM.
#include "klinesim/LineProtocol.h"
#include "klinesim/LineServer.h"

#include "platform/options.h"
#include "platform/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onStop(int) {
    g_stop = 1;
}

const OPT_tOption kOptions[] = {
    {"--socket", "PATH", "the socket the line users join ($VCI_SIM_DIR/klined.sock)"},
    {"--line", "NAME", "a line (repeatable; default kline0 and kline1)"},
};
const OPT_tUsage kUsage = {
    "klined",
    "[options]",
    "The simulated K-Lines of the VCI, with byte timing, echo and break.",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: VCI_SIM_DIR, the folder of the simulated vehicle's sockets.\n"
    "Prints \"klined ready\" once listening; a socket that a running klined serves is left\n"
    "alone. Exit codes: 0 after SIGINT or SIGTERM, 2 bad command line, 3 cannot listen.\n"};

} // namespace

int main(int argc, char** argv) {
    std::string socket;
    std::vector<std::string> lines;
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        (i == 0 ? socket : lines.emplace_back()) = scan.value;
    }
    if (lines.empty()) lines = {"kline0", "kline1"};
    socket = klinesim::wire::socketPath(socket);
    if (socket.empty())
        return OPT_iUsageError(&kUsage, "no socket: set VCI_SIM_DIR or give --socket");
    plat::installStopSignals(onStop);
    klinesim::CLineServer server;
    std::string why;
    if (!server.listen(socket, lines, why)) {
        std::fprintf(stderr, "klined: %s\n", why.c_str());
        return 3;
    }
    std::printf("klined ready\n");
    std::fflush(stdout);
    while (!g_stop)
        server.runOnce(200000);
    return 0;
}
