// The frame of the toolkit exports: the glue through which an export reaches the process's
// server object, the process-wide API state (lock, initialisation counter, configuration
// object, module version) and the helpers for the arrays the list exports pass around.
#pragma once
#include "tkcommon/c_api_call.h"
#include "tkcommon/c_string.h"
#include "tkcommon/configuration_base.h"
#include "tkcommon/information_data.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device_data.h"

#include <cstdint>

namespace tk {

class CToolkit;

// The process's server object for the length of one call, handed back when it ends; without
// a connection, record holds the connection error. check rebuilds a lost server object.
class TkApiConnection {
  public:
    explicit TkApiConnection(C_ApiCall& record, bool check = false);
    ~TkApiConnection();
    TkApiConnection(const TkApiConnection&) = delete;
    TkApiConnection& operator=(const TkApiConnection&) = delete;
    CToolkit* operator->() const { return server_; }
    explicit operator bool() const { return server_ != nullptr; }

  private:
    CToolkit* server_;
};

// No exception leaves an export: one that escapes is traced and answered with the fallback
// (the public code of a server exception; the flag and number exports answer 0).
template <class R, class Body> R TkApiGuarded(const char* name, R fallback, Body body) {
    try {
        return body();
    } catch (...) {
        TkTrace(kTraceError, "%s: exception caught", name);
        return fallback;
    }
}

// A missing required argument: 599 stored, its public code returned.
inline int32_t TkApiRefused(C_ApiCall& record) {
    record.SetResult(kPublicAccessViolation);
    return record.GetPublicResult();
}

// A text argument as the traces show it.
inline const char* TkApiShown(const char* text) {
    return text ? text : "<NULL>";
}

// The most a text goes into a caller's buffer whose size the caller does not pass, with its
// terminating zero.
constexpr int32_t kTkApiTextCap = 4096;

// A text argument of TkApiDispatchValues: the text sent (null sends an empty one) and, only
// when the export owns a writable buffer, that buffer and its size for the text coming back.
struct TkApiText {
    const char* text = nullptr;
    char* buffer = nullptr;
    int32_t size = 0;
};
// A text that goes to the server only.
inline TkApiText TkApiIn(const char* text) {
    return TkApiText{text, nullptr, 0};
}
// A buffer of the export that is sent and receives the server's text, cut to fit.
inline TkApiText TkApiInOut(char* buffer, int32_t size) {
    return TkApiText{buffer, buffer, size};
}

// Each glue operation stores the raw result of the server call in record; without a server
// connection it calls nothing and record holds the connection error.
bool TkApiSetValue(int32_t channel, int32_t command, int32_t value, C_ApiCall& record);
// *value is 0 unless the call succeeds.
bool TkApiGetValue(int32_t channel, int32_t command, int32_t* value, C_ApiCall& record);
bool TkApiSetString(int32_t channel, int32_t command, const char* text, C_ApiCall& record);
// *out is null unless the call succeeds; then a caller-owned copy (VondaToolkitDeleteChar).
bool TkApiGetString(int32_t channel, int32_t command, char** out, C_ApiCall& record);
// The values come back whatever the result; the texts only on success and only into the
// buffers given, cut to their sizes. True when the server was reached and succeeded.
bool TkApiDispatchValues(int32_t channel, int32_t command, int32_t* value1, int32_t* value2,
                         int32_t* value3, const TkApiText& text1, const TkApiText& text2,
                         const TkApiText& text3, C_ApiCall& record);
// Registers the process for the call when it is not; the public result.
int32_t TkApiGetFilePath(int32_t id, C_String& out);
// From the API's configuration object; true when found.
bool TkApiGetTranslation(int32_t id, const char* widget, C_String& out);
// Copies text into a buffer of size bytes (cut, always terminated); nothing for size < 1.
void TkApiCopyText(char* buffer, int32_t size, const char* text);

// Null-terminated C-heap arrays of data objects: each object and the array are freed and the
// caller's pointer is cleared.
void TkApiFreeDeviceArray(IDeviceData*** array);
void TkApiFreeInfoArray(IInformationData*** array);
template <class T> void TkApiClearPointer(T** slot) {
    if (slot) *slot = nullptr;
}

// Connects the channel's VCI for the calling process as application: the remote-device question
// first, and after a fresh connect of a client channel the system update and the language; the
// locale goes back to "C". The public result; the channel's mark is the caller's.
int32_t TkApiDeviceConnect(const char* application, int32_t channel, bool reattach,
                           C_ApiCall& record);

// The API's configuration object, null while no initialisation is active.
CConfigurationBase* TkApiConfiguration();
int32_t TkApiInitialisationCount();
// The library's module version (default: the version word this build carries).
void TkApiSetModuleVersion(uint32_t version);
uint32_t TkApiModuleVersion();

// Ends the processes running the executable at path while it is in use, at most 5 attempts;
// true when it is still in use.
bool TkKillLockedFile(const char* path);
bool TkIsFileLocked(const char* path);

} // namespace tk
