// A threaded program that crashes: crash_peer <folder> installs the engine's crash report,
// works in <folder>, keeps a second thread allocating and freeing, and then takes a
// segmentation fault (raised, as the engine's own test switch does, so the sanitizers' checks
// of a bad store do not end it first).
#include "crash_report.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) return 2;
    CRASH_vInstall();
    std::atomic<bool> busy{false};
    std::thread allocator([&busy] {
        for (;;) {
            void* p = std::malloc(64);
            busy = true;
            std::free(p);
        }
    });
    allocator.detach();
    while (!busy.load()) {
    }
    std::printf("crashing\n");
    std::fflush(stdout);
    raise(SIGSEGV);
    return 0;
}
