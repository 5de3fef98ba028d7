// A second process for the tests: takes named mutexes, exits with a given code or sleeps.
//   created NAME   exit 1 when this process created the mutex, else 0
//   try NAME       exit 1 when Lock(0) succeeds, else 0
//   hold NAME      lock it, print "held", wait to be killed
//   exit N         exit with N
//   sleep MS       sleep, then exit 0
#include "tkcommon/c_mutex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const char* what = argv[1];
    if (!std::strcmp(what, "created")) return tk::C_Mutex(argv[2]).IsCreated() ? 1 : 0;
    if (!std::strcmp(what, "try")) return tk::C_Mutex(argv[2]).Lock(0u, "peer") ? 1 : 0;
    if (!std::strcmp(what, "hold")) {
        tk::C_Mutex m(argv[2]);
        if (!m.Lock(0u, "peer")) return 2;
        std::printf("held\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    if (!std::strcmp(what, "exit")) return std::atoi(argv[2]);
    if (!std::strcmp(what, "sleep")) {
        usleep(useconds_t(std::atoi(argv[2])) * 1000);
        return 0;
    }
    return 64;
}
