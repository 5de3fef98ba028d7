// The toolkit library's load and unload: its trace lines go to the trace library beside it,
// the process attaches to the library, and a server still running at unload is shut down at
// once. A Linux library has no per-thread attach: the trace module name is the process's.
#include "library_attach.h"
#include "tkcommon/vxtrace_binding.h"

namespace {

__attribute__((constructor)) void libraryLoaded() {
    tk::TkBindTraceLibrary();
    tk::TkLibraryAttach(reinterpret_cast<const void*>(&libraryLoaded));
}

__attribute__((destructor)) void libraryUnloaded() {
    tk::TkLibraryDetach();
}

} // namespace
