#include "testkit/ProcessMemory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace testkit {

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace testkit
