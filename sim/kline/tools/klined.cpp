// klined: the simulated K-Lines ("kline0" and "kline1" unless --line names others) on a Unix
// socket ($VCI_SIM_DIR/klined.sock unless --socket names one). The base driver stand-in of the
// K-Line module and ECU programs join a line by name. Prints "klined ready" once listening; ends
// with 0 on SIGINT or SIGTERM.
#include "klinesim/LineProtocol.h"
#include "klinesim/LineServer.h"

#include "platform/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onStop(int) {
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    std::string socket;
    std::vector<std::string> lines;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--socket" || a == "--line") && i + 1 < argc) {
            (a == "--socket" ? socket : lines.emplace_back()) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: klined [--socket PATH] [--line NAME]...\n");
            return 2;
        }
    }
    if (lines.empty()) lines = {"kline0", "kline1"};
    socket = klinesim::wire::socketPath(socket);
    if (socket.empty()) {
        std::fprintf(stderr, "klined: no socket (set VCI_SIM_DIR or give --socket)\n");
        return 2;
    }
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
