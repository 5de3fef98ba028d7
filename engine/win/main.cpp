// pdufw_win: the protocol engine of the PC, on the Quasar through the legacy driver layer.
#include "engine_main.h"
#include "platform/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns the command line into a setting and hands over to the engine: the single optional port
// operand is checked, written to the environment as PDUFW_PORT, and only then does the engine run,
// its result becoming the exit code.
const OPT_tUsage kUsage = {
    "pdufw_win",
    "[PORT]",
    "The protocol engine of the PC: finds the Quasar on its local dual-port RAM, boots its\n"
    "transport-layer code from pdufw.frm and serves one PC client at a time on the engine\n"
    "link (TCP port 4500), running ISO 15765, TP 2.0, TP 1.6, raw CAN and monitoring on it.",
    nullptr,
    0,
    "PORT is the port to serve (1 to 65535), over PDUFW_PORT.\n"
    "Environment:\n"
    "  PDUFW_PORT           the port (4500; 0: a free one)\n"
    "  PDUFW_BIND           the IPv4 address to listen on (every address)\n"
    "  VCI_SIM_DIR          the folder of the simulated Quasar (its driver's marker file and\n"
    "                       board) and of the Vireo device file\n"
    "  VCI_OUTSIDE_LIB_DIR  the folder of ioPower.so (the program's own folder)\n"
    "Files: pdufw.frm, the firmware file, in the working folder.\n"
    "Prints \"Locating firmware engine\", \"Booting firmware engine\" and \"engine listening on\n"
    "port N\" as it starts. Exit codes: 0 after SIGINT or SIGTERM, 2 bad command line or\n"
    "environment, 3 the port cannot be opened (after a pause of 5 s), 4 the Quasar was not\n"
    "found or did not boot (the text says why).\n"};

// The port of the command line, or false when it is none.
bool portOperand(const char* text, std::string* port) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // An operand such as "80x" leaves end on the x and is refused; a number too large for long
    // comes back clamped and fails the range test. 0 is refused here, though the environment
    // variable accepts it.
    if (!*text || *end != '\0' || v < 1 || v > 65535) return false;
    *port = std::to_string(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering must be set before the first output; otherwise the start messages would sit
    // in the buffer when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    int operands = 0;
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        // operands counts only when the item is an operand, so a second port ends the program here
        // like any other item.
        if (i != OPT_OPERAND || ++operands > 1) return OPT_iExitFor(&kUsage, &scan, i);
        std::string port;
        if (!portOperand(scan.value, &port)) {
            fprintf(stderr, "pdufw_win: '%s' is not a port number (1 to 65535)\n", scan.value);
            return ENG_EXIT_BAD_SETTING;
        }
        // The final 1 overwrites an inherited PDUFW_PORT, giving the command line precedence.
        setenv("PDUFW_PORT", port.c_str(), 1);
    }
    return ENG_iRunEngine();
}
