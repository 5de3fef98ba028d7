// The Linux engine pdufw on the VCI: the start-up around the engine's main loop.
#include "crash_report.h"
#include "hw_options.h"
#include "memory_log.h"

#include "engine_main.h"
#include "platform/options.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const OPT_tUsage kUsage = {
    "pdufw",
    "[NUMBER]",
    "The protocol engine of the VCI: serves one PC client at a time on the engine link (TCP\n"
    "port 4500) and runs its protocols on the VCI's CAN, K-Line and KW1281 devices.",
    nullptr,
    0,
    "NUMBER is read and has no effect: the engine always serves its port.\n"
    "Environment:\n"
    "  PDUFW_PORT      the port (4500; 0: a free one)\n"
    "  PDUFW_BIND      the IPv4 address to listen on (every address)\n"
    "  PDUFW_CSD_PORT  the port of the VCI's command server on 127.0.0.1 (4349)\n"
    "  VCI_SIM_DIR     the folder of the simulated vehicle: canbusd.sock, klined.sock and\n"
    "                  kw1281.sock stand for the VCI's devices\n"
    "  VCI_ROOT        the folder under which it sees the board's /proc, /sys and /csd files\n"
    "                  (/); the drive-control secret is Secret= in [DriveControl] of\n"
    "                  $VCI_ROOT/etc/pdufw.ini\n"
    "Prints \"engine listening on port N\" once serving and its trace lines; a crash writes\n"
    "crash.log in the working folder. Exit codes: 0 after SIGINT or SIGTERM, 1 crash, 2 bad\n"
    "command line or environment, 3 the port cannot be opened (after a pause of 5 s).\n"};

// A command-server port given must be one: the engine would otherwise ask another server.
bool csdPortValid() {
    const char* p = getenv("PDUFW_CSD_PORT");
    if (!p || !*p) return true;
    char* end = nullptr;
    const long v = strtol(p, &end, 10);
    if (*end == '\0' && v > 0 && v <= 65535) return true;
    fprintf(stderr, "pdufw: PDUFW_CSD_PORT '%s' is not a port number (1 to 65535)\n", p);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    int operands = 0;
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i != OPT_OPERAND || ++operands > 1) return OPT_iExitFor(&kUsage, &scan, i);
        // One argument is read as a number and has no effect: the engine always serves its port.
        (void)strtol(scan.value, nullptr, 10);
    }
    if (!csdPortValid()) return ENG_EXIT_BAD_SETTING;
    signal(SIGHUP, SIG_IGN);
    CRASH_vInstall();
    CRASH_vRemovePrevious();
    InitCrvHwSwOptions();
    getPidCsd();
    getFreeMemory(1);
    // Lets the process tests prove the crash report on a running engine.
    const char* crash = getenv("PDUFW_TEST_CRASH");
    if (crash && strcmp(crash, "1") == 0) raise(SIGSEGV);
    return ENG_iRunEngine();
}
