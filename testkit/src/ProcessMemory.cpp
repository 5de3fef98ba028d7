/*
 * Reads memory figures from /proc and from the allocator, or from the address sanitizer's runtime
 * in its builds.
 */
#include "testkit/ProcessMemory.h"

#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; GCC installs no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testkit {

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // atol skips the blanks after the label and stops before the unit.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

size_t heapInUseBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks; // every arena's blocks in use
#endif
}

size_t loaderBytesPerLoad() {
#if defined(__SANITIZE_ADDRESS__)
    // 1 KB every third cycle is about 341 bytes per cycle, so 512 bounds the average.
    return 512;
#else
    return 0;
#endif
}

bool mappedInThisProcess(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    // Any part of a line matches, so a partial path is found too.
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos) return true;
    return false;
}

} // namespace testkit
