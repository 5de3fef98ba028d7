// wlanswitch: the tester's WLAN mode as a file. "/connects" switches to mode 1, "/connectw" to
// mode 2, "/mode" reads it (0 before any switch or from an unreadable file); every form exits
// with the mode. The file "wlanswitch_mode" lies in VCI_SIM_DIR, else in the user's runtime
// folder. A wrong command line exits with 255.
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int kUsageExit = 255;

std::string stateFile() {
    const char* dir = std::getenv("VCI_SIM_DIR");
    const std::string base = dir && *dir ? std::string(dir) : plat::runtimeDir();
    return base.empty() ? "" : plat::joinPath(base, "wlanswitch_mode");
}

int readMode(const std::string& path) {
    std::ifstream in(path);
    int mode = 0;
    if (!(in >> mode) || mode < 0 || mode > 2) return 0;
    return mode;
}

} // namespace

int main(int argc, char** argv) {
    // The toolkit's forms are case-blind, as the original tool's switches were.
    const char* arg = argc == 2 ? argv[1] : "";
    int mode = -1;
    if (strcasecmp(arg, "/connects") == 0) mode = 1;
    if (strcasecmp(arg, "/connectw") == 0) mode = 2;
    const bool read = strcasecmp(arg, "/mode") == 0;
    if (mode < 0 && !read) {
        std::fprintf(stderr, "usage: wlanswitch /connects | /connectw | /mode\n");
        return kUsageExit;
    }
    const std::string path = stateFile();
    if (path.empty()) {
        std::fprintf(stderr, "wlanswitch: no folder for the mode file\n");
        return read ? 0 : kUsageExit;
    }
    if (read) return readMode(path);
    std::ofstream out(path, std::ios::trunc);
    if (!(out << mode << "\n")) {
        std::fprintf(stderr, "wlanswitch: cannot write %s\n", path.c_str());
        return kUsageExit;
    }
    return mode;
}
