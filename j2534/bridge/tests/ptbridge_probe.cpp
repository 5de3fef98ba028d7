// A J2534 application in miniature for the tests: loads the bridge named by its first
// argument and runs the commands that follow, printing one line per result:
//   open | close | close <id> | version | wait (reads one line from standard input)
// Copied under another name it plays a host program (the bridge looks at its own path).
#include "j2534/j2534.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bridge library> <command>...\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::printf("load-failed %s\n", dlerror());
        return 3;
    }
    auto open = reinterpret_cast<PTOPEN>(dlsym(lib, "PassThruOpen"));
    auto close = reinterpret_cast<PTCLOSE>(dlsym(lib, "PassThruClose"));
    auto lastError = reinterpret_cast<PTGETLASTERROR>(dlsym(lib, "PassThruGetLastError"));
    auto version = reinterpret_cast<PTREADVERSION>(dlsym(lib, "PassThruReadVersion"));
    if (!open || !close || !lastError || !version) {
        std::printf("symbols-missing\n");
        return 4;
    }
    uint32_t deviceId = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string cmd = argv[i];
        uint32_t rc = 0;
        if (cmd == "open") {
            rc = open(nullptr, &deviceId);
        } else if (cmd == "close") {
            rc = close(deviceId);
        } else if (cmd == "version") {
            char fw[80], dll[80], api[80];
            version(deviceId, fw, dll, api);
            std::printf("version %s %s %s\n", fw, dll, api);
            std::fflush(stdout);
            continue;
        } else if (cmd == "wait") {
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) return 5;
            continue;
        } else {
            std::printf("unknown %s\n", cmd.c_str());
            return 6;
        }
        char text[80];
        lastError(text);
        std::printf("%s %u %s\n", cmd.c_str(), rc, text);
        std::fflush(stdout);
    }
    return 0;
}
