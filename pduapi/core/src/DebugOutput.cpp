/*
 * Prints one formatted line to stderr if VCI_DEBUG_OUTPUT is set and not empty, checking the
 * environment on each call.
 */
#include "pducore/DebugOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace pdu {

void debugOutput(const char* format, ...) {
    const char* on = std::getenv("VCI_DEBUG_OUTPUT");
    if (!on || !*on) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // namespace pdu
