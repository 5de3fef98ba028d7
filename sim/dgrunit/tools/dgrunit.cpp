// dgrunit: the brake-and-drive control unit of a vehicle on a roller bench, on a bus of the
// simulated CAN daemon. Prints "dgrunit ready" once on the bus; ends with 0 on SIGINT or
// SIGTERM, 1 when the bus cannot be joined, 2 on bad arguments.
#include "dgrunit/DriveUnit.h"

#include "platform/options.h"
#include "platform/stop_signals.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A signal handler may portably write to this type; the stopping itself is left to main, which
// polls the flag.
volatile std::sig_atomic_t g_stop = 0;
void onStop(int) {
    g_stop = 1;
}

// main finds an option by its name, not its position, so the order is free, but a name added here
// needs a matching branch there or it ends as a bad value.
const OPT_tOption kOptions[] = {
    {"--bus", "NAME", "the bus (can0)"},
    {"--socket", "PATH", "canbusd's socket ($VCI_SIM_DIR/canbusd.sock)"},
    {"--request", "ID", "request identifier (0x100)"},
    {"--response", "ID", "response identifier (0x101)"},
    {"--speed", "ID", "wheel-speed identifier (0x102)"},
    {"--control", "ID", "identifier of the control frames that set its values (0x7F0)"},
    {"--arch", "1|2", "frame layout (1)"},
    {"--transmission", "2|3", "gear bits (2)"},
    {"--period-ms", "N", "response period (20)"},
};
const OPT_tUsage kUsage = {
    "dgrunit",
    "[options]",
    "The brake-and-drive control unit of a roller bench on a bus of canbusd.",
    kOptions,
    OPT_COUNT(kOptions),
    "Identifiers up to 0x7FF, in decimal or 0x hexadecimal.\n"
    "Environment: VCI_SIM_DIR, the folder of canbusd's socket.\n"
    "Prints \"dgrunit ready\" once on the bus. Exit codes: 0 after SIGINT or SIGTERM, 1 the bus\n"
    "cannot be joined, 2 bad command line.\n"};

// Base 0 takes 256 and 0x100 alike. Empty text leaves end at text and trailing characters leave
// *end non-zero: both are refused, and *out stays as it was. A number too large for unsigned long
// comes back as that type's maximum and fails the comparison with the limits used here.
bool number(const char* text, uint32_t max, uint32_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (!end || *end != '\0' || end == text || v > max) return false;
    *out = uint32_t(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    dgrunit::DriveUnitConfig cfg;
    std::string bus = "can0";
    std::string socket = canbus::CCanBusClient::defaultSocketPath();
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        // Negative results other than OPT_END stand for no option and must not index kOptions.
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string a = kOptions[i].name;
        const char* v = scan.value;
        uint32_t n = 0;
        if (a == "--bus") {
            bus = v;
        } else if (a == "--socket") {
            socket = v;
        } else if (a == "--request" && number(v, 0x7FF, &n)) {
            cfg.requestId = n;
        } else if (a == "--response" && number(v, 0x7FF, &n)) {
            cfg.responseId = n;
        } else if (a == "--speed" && number(v, 0x7FF, &n)) {
            cfg.speedId = n;
        } else if (a == "--control" && number(v, 0x7FF, &n)) {
            cfg.controlId = n;
        } else if (a == "--arch" && number(v, 2, &n) && n >= 1) {
            cfg.architecture = uint16_t(n);
        } else if (a == "--transmission" && number(v, 3, &n) && n >= 2) {
            cfg.transmission = uint16_t(n);
        } else if (a == "--period-ms" && number(v, 10000, &n) && n >= 1) {
            cfg.periodMs = n;
        } else {
            // A failed range check makes its whole condition false, so --arch 3 falls through the
            // remaining names and ends here.
            return OPT_iUsageError(&kUsage, "bad value '%s' for %s", v, a.c_str());
        }
    }
    // Tested after the loop, since --socket can make up for an empty default path.
    if (socket.empty())
        return OPT_iUsageError(&kUsage, "no socket: set VCI_SIM_DIR or give --socket");
    // Installed before start(), so a signal that comes while the bus is being joined still leads
    // to the orderly stop below.
    plat::installStopSignals(onStop);
    dgrunit::CDriveUnit unit(cfg);
    if (!unit.start(socket, bus)) {
        std::fprintf(stderr,
                     "dgrunit: cannot join bus %s at %s (no canbusd there, or no such bus)\n",
                     bus.c_str(), socket.c_str());
        return 1;
    }
    std::printf("dgrunit ready\n");
    // Stdout into a pipe is usually buffered in blocks; without the flush a process waiting for
    // this line might not get it while the unit runs.
    std::fflush(stdout);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unit.stop();
    return 0;
}
