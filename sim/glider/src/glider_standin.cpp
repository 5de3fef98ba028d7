// The progress dialog as a stand-in: dialogs are numbers (1, 2, ...), and each call appends one
// line to "glider.log" in VCI_SIM_DIR (the current folder without it):
//   open <n> <title>|<text>      reset <n> <title>|<text>      progress <n> <value>      close <n>
#include "outside/glider.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define SIMGLIDER_API extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<uintptr_t> g_next{1};

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
    const char* d = std::getenv("VCI_SIM_DIR");
    const std::string path = std::string(d && *d ? d : ".") + "/glider.log";
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fclose(f);
}

const char* text(const char* s) {
    return s ? s : "(null)";
}

unsigned number(GliderDialog dialog) {
    return unsigned(reinterpret_cast<uintptr_t>(dialog));
}

} // namespace

SIMGLIDER_API GliderDialog GliderOpen(const char* title, const char* body) {
    const uintptr_t n = g_next.fetch_add(1);
    logLine("open %u %s|%s\n", unsigned(n), text(title), text(body));
    return reinterpret_cast<GliderDialog>(n);
}

SIMGLIDER_API void GliderReset(GliderDialog dialog, const char* title, const char* body) {
    logLine("reset %u %s|%s\n", number(dialog), text(title), text(body));
}

SIMGLIDER_API void GliderProgress(GliderDialog dialog, uint16_t value) {
    logLine("progress %u %u\n", number(dialog), unsigned(value));
}

SIMGLIDER_API void GliderClose(GliderDialog dialog) {
    logLine("close %u\n", number(dialog));
}
