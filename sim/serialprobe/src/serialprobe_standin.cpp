// A stand-in for the outside serial probe library, scripted by "serialprobe.ini" in
// VCI_SIM_DIR: [Ports] COM3=<name of the holding application>. Every call is appended to
// "serialprobe.log" there as "COM<port> <size>".
#include "outside/serial_probe.h"
#include "platform/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : ".";
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t fnSerialProbe(int32_t port, char* buffer,
                                                                        int32_t size) {
    if (FILE* f = std::fopen((simDir() + "/serialprobe.log").c_str(), "a")) {
        std::fprintf(f, "COM%d %d\n", port, size);
        std::fclose(f);
    }
    if (!buffer || size < 1) return 0;
    const std::string name = plat::profileString(simDir() + "/serialprobe.ini", "Ports",
                                                 "COM" + std::to_string(port), "");
    const size_t n = std::min(name.size(), size_t(size - 1));
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return int32_t(n);
}
