// The Linux engine pdufw on the VCI: the start-up around the engine's main loop.
#include "crash_report.h"
#include "hw_options.h"
#include "memory_log.h"

#include "engine_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGHUP, SIG_IGN);
    CRASH_vInstall();
    // One argument is read as a number and has no effect: the engine always serves its port.
    if (argc == 2) (void)strtol(argv[1], nullptr, 10);
    CRASH_vRemovePrevious();
    InitCrvHwSwOptions();
    getPidCsd();
    getFreeMemory(1);
    // Lets the process tests prove the crash report on a running engine.
    const char* crash = getenv("PDUFW_TEST_CRASH");
    if (crash && strcmp(crash, "1") == 0) raise(SIGSEGV);
    return ENG_iRunEngine();
}
