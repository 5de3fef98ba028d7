// The toolkit library's load and unload: its trace lines go to the trace library beside it,
// its windows take their texts from the language file, the process attaches to the library,
// and a server still running at unload is shut down at once. A Linux library has no per-thread
// attach: the trace module name is the process's.
#include "api_frame.h"
#include "library_attach.h"
#include "tkcommon/vxtrace_binding.h"
#include "tkserver/toolkit_ui.h"

namespace {

// The language file's text of a message id; a text it lacks stays empty.
std::string windowText(int32_t messageId) {
    tk::C_String text;
    return tk::TkApiGetTranslation(messageId, "", text) ? std::string(text.GetData())
                                                        : std::string();
}

__attribute__((constructor)) void libraryLoaded() {
    tk::TkBindTraceLibrary();
    tk::TkSetUiTextSource(&windowText);
    tk::TkLibraryAttach(reinterpret_cast<const void*>(&libraryLoaded));
}

__attribute__((destructor)) void libraryUnloaded() {
    tk::TkLibraryDetach();
    tk::TkLetGoOfPluginUi();
    tk::TkSetUiTextSource(nullptr);
}

} // namespace
