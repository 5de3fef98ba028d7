// A toolkit process for the tests: "instance" initialises, reports whether it was the first
// toolkit process and stays until it is ended; "kill" ends the earlier server programs beside
// it and reports the result.
#include "tkserver/global.h"
#include "tkserver/toolkit_server.h"
#include "vonda/vonda_toolkit.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "instance") == 0) {
        if (VondaToolkitInitialiseToolkit() != 0) return 3;
        tk::CGlobal* root = tk::TkGetGlobal();
        std::printf("first=%d\n", root && root->IsFirstInstance() ? 1 : 0);
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (std::strcmp(argv[1], "kill") == 0) {
        std::printf("kill=%d\n", int(VondaToolkitKillComServer()));
        return 0;
    }
    return 2;
}
