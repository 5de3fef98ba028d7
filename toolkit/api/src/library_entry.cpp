// What the toolkit library does when it is loaded and unloaded: its trace lines go to the trace
// library beside it, and a server still running at unload is shut down at once.
#include "tkcommon/process_tools.h"
#include "tkcommon/vxtrace_binding.h"

namespace {

__attribute__((constructor)) void libraryLoaded() {
    tk::TkBindTraceLibrary();
}

__attribute__((destructor)) void libraryUnloaded() {
    tk::TkEmergencyShutdown();
}

} // namespace
