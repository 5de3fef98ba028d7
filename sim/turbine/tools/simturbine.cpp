// simturbine: the simulated engine board of a network VCI on loopback (turbinesim). Prints
// "simturbine ready control=N debug=M" once it listens, a line per control connection and per
// request (code 9 excepted), and runs until SIGINT or SIGTERM.
#include "turbinesim/turbine_board.h"
#include "turbinesim/turbine_server.h"

#include "platform/options.h"
#include "platform/stop_signals.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Written by the signal handler and read by the loop in main(), hence the type that the language
// allows for this.
volatile std::sig_atomic_t stopping = 0;

// main() uses the scanner's result as an index into this table and then compares names, so rows
// may change places, but a new row needs its own branch there or its value is silently ignored.
const OPT_tOption kOptions[] = {
    {"--address", "127.x.y.z", "the listen address ($PDUFW_BIND, else 127.0.0.1)"},
    {"--control-port", "N", "the control port (4000; 0: any free port)"},
    {"--debug-port", "N", "the debug port (4002; 0: any free port)"},
    {"--script", "PATH",
     "the script socket (a Unix socket; default $VCI_SIM_DIR/simturbine.sock\n"
     "when VCI_SIM_DIR is set); its commands: sim/turbine/include/turbinesim/\n"
     "turbine_board.h"},
    {"--store", "DIR", "transferred files are written into this folder"},
    {"--can1", "BUS", "the canbusd bus of the slave's first CAN controller (TL personality)"},
    {"--can2", "BUS", "the canbusd bus of its second CAN controller"},
};
const OPT_tUsage kUsage = {
    "simturbine",
    "[options]",
    "The simulated engine board of a network VCI: the control dialog with its services,\n"
    "transfers, the slave link's stream (to a simulated slave) and the monitoring file.",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: PDUFW_BIND (the address when --address is not given), VCI_SIM_DIR (its\n"
    "canbusd.sock is the CAN buses' socket).\n"
    "Exit codes: 0 after SIGINT or SIGTERM, 1 cannot listen, 2 bad command line.\n"};

// Accepts a whole decimal number from 0 to 65535 and leaves out untouched otherwise: "4000"
// passes, "40x" fails because parsing stops at the x, "70000" is out of range, and empty text is
// refused.
bool port(const char* text, uint16_t& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535) return false;
    out = uint16_t(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    turbsim::ServerConfig server;
    turbsim::BoardConfig board;
    // The environment is read before the options, so --address and --script override it; a
    // variable set to an empty string counts as unset.
    if (const char* bind = std::getenv("PDUFW_BIND"); bind && *bind) server.address = bind;
    if (const char* dir = std::getenv("VCI_SIM_DIR"); dir && *dir)
        server.scriptPath = std::string(dir) + "/simturbine.sock";
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string name = kOptions[i].name;
        bool good = true;
        if (name == "--address")
            server.address = scan.value;
        else if (name == "--control-port")
            good = port(scan.value, server.controlPort);
        else if (name == "--debug-port")
            good = port(scan.value, server.debugPort);
        else if (name == "--script")
            server.scriptPath = scan.value;
        else if (name == "--store")
            board.storeDir = scan.value;
        else if (name == "--can1")
            board.tl.bus[0] = scan.value;
        else if (name == "--can2")
            board.tl.bus[1] = scan.value;
        if (!good) {
            std::fprintf(stderr, "simturbine: bad value for %s: %s\n", name.c_str(), scan.value);
            return OPT_EXIT_USAGE;
        }
    }
    // Installed before the sockets open, so a signal during start-up is remembered and the wait
    // loop below ends at once. The handler does nothing but set the flag.
    plat::installStopSignals([](int) { stopping = 1; });
    // Declared before the server that is built on it, so it is destroyed after it.
    turbsim::CTurbineBoard model(board);
    turbsim::CTurbineServer sockets(model);
    std::string error;
    if (!sockets.start(server, error)) {
        std::fprintf(stderr, "simturbine: %s\n", error.c_str());
        return 1;
    }
    std::printf("simturbine ready control=%u debug=%u\n", sockets.controlPort(),
                sockets.debugPort());
    // Flushed because stdout is usually buffered when piped, and a parent process may be waiting
    // for this line to learn the ports chosen for 0.
    std::fflush(stdout);
    while (!stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Joins the server's threads while the board they call still exists.
    sockets.stop();
    return 0;
}
