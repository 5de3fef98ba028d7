// The version thread: the language and the tester hardware id from the version library, which
// may hang; it gets kVersionWaitMs and is then left to finish on its own.
#include "tkcommon/configuration_base.h"

#include "platform/sync.h"
#include "tkcommon/tk_trace.h"
#include "version/version.h"

#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tk {
namespace {

using VersionQuery = int32_t (*)(char* buffer, int32_t size);

// Owned by the caller and the thread together, so a late thread writes into live memory.
struct VersionResult {
    std::mutex lock;
    std::string language, hardwareId;
    plat::Event done;
};

// One query of the library into a buffer of `size` bytes; a positive length is kept.
void ask(void* lib, const char* name, int32_t size, VersionResult& r, std::string& into,
         const char* traceFormat) {
    auto query = reinterpret_cast<VersionQuery>(dlsym(lib, name));
    if (!query) return;
    char buf[100] = {};
    const int32_t n = query(buf, size);
    if (n <= 0 || n >= size) return;
    buf[n] = 0;
    std::lock_guard<std::mutex> g(r.lock);
    into = buf;
    TkTrace(kTraceDebug1, traceFormat, buf);
}

// The version component here is the shim alone (the outside component it stands for is not on
// this machine); the shim is built with this system, so it carries its version word.
void traceShimVersion(void* lib) {
    Dl_info info{};
    void* symbol = dlsym(lib, "VersionGetLanguage");
    const bool named = symbol && dladdr(symbol, &info) != 0 && info.dli_fname && *info.dli_fname;
    C_String version;
    CConfigurationBase::FormatVersionWord(version, VCI_VERSION_WORD);
    TkTrace(kTraceDebug1, "Use version %s of %s", version.GetData(),
            named ? info.dli_fname : "module not available");
}

void versionDllThread(std::string library, std::shared_ptr<VersionResult> r) {
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        TkTrace(kTraceDebug1, "Podversion.DLL or Podversion component not found");
        r->done.set();
        return;
    }
    ask(lib, "VersionGetLanguage", 20, *r, r->language, "Podversion-DLL language: %s");
    ask(lib, "VersionGetLicenseHardwareId", 100, *r, r->hardwareId,
        "Podversion-DLL hardware-id: %s");
    traceShimVersion(lib);
    dlclose(lib);
    r->done.set();
}

} // namespace

bool CConfigurationBase::StartVersionDllThread(C_String& language, C_String& hardwareId) {
    language.Empty();
    hardwareId.Empty();
    const std::string library = versionLibrary_.IsEmpty()
                                    ? std::string(moduleFolder().GetData()) + "vxverload.so"
                                    : std::string(versionLibrary_.GetData());
    auto result = std::make_shared<VersionResult>();
    try {
        std::thread(versionDllThread, library, result).detach();
    } catch (...) {
        return false;
    }
    if (!result->done.wait(kVersionWaitMs)) return false; // the thread finishes on its own
    std::lock_guard<std::mutex> g(result->lock);
    language = result->language.c_str();
    hardwareId = result->hardwareId.c_str();
    return !language.IsEmpty();
}

} // namespace tk
