// Lines for a debugger watching the library (load, unload, the API object's life). Linux has no
// debugger channel, so they go to standard error, and only when VCI_DEBUG_OUTPUT is set: an
// application's own output stays clean.
#pragma once

namespace pdu {

void debugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace pdu
