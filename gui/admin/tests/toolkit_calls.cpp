/*
 * Stands between the pages and the toolkit library by defining some of its exports under the same
 * names. A call lands here, is written into the one shared ToolkitCalls object and goes on with
 * its arguments unchanged to the library's own function, whose answer the caller gets. If the
 * library has no such function, the answer is -1. The tests read the record afterwards through
 * ToolkitCalls, whose mutex guards it against calls from several threads.
 */
#include "toolkit_calls.h"

#include "vonda/vonda_toolkit.h"

#include <dlfcn.h>

namespace {

// RTLD_NEXT starts the search behind the object this code is in; a plain lookup could find the
// wrapper itself, which would then call itself without end. The cast is unchecked, so F must match
// the library's signature exactly.
template <class F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

VONDA_EXPORT int32_t VondaToolkitSetRemoteDevice(const char* serial, const char* address,
                                                 const char* location, int32_t activate) {
    using Fn = int32_t (*)(const char*, const char*, const char*, int32_t);
    // Looked up once, at the first call; the language makes this initialisation thread-safe.
    static const Fn library = next<Fn>("VondaToolkitSetRemoteDevice");
    const int32_t result = library ? library(serial, address, location, activate) : -1;
    auto& calls = admintest::ToolkitCalls::get();
    // Taken only after the library has answered, so the call runs unlocked. Both entries are added
    // under one lock, which keeps remote[i] and remoteResults[i] a pair.
    std::lock_guard<std::mutex> g(calls.lock);
    calls.remote.push_back(std::string(serial ? serial : "(null)") + "|" +
                           (address ? address : "(null)") + "|" + (location ? location : "(null)") +
                           "|" + std::to_string(activate));
    calls.remoteResults.push_back(result);
    return result;
}

VONDA_EXPORT int32_t VondaToolkitGetDeviceInfo(int32_t number, int32_t mode, Vonda_DEVICE* device,
                                               SoftwareInfo*** software) {
    using Fn = int32_t (*)(int32_t, int32_t, Vonda_DEVICE*, SoftwareInfo***);
    static const Fn library = next<Fn>("VondaToolkitGetDeviceInfo");
    {
        // The block ends the lock before the library is called.
        auto& calls = admintest::ToolkitCalls::get();
        std::lock_guard<std::mutex> g(calls.lock);
        ++calls.deviceInfo;
    }
    return library ? library(number, mode, device, software) : -1;
}

// The further exports the administration program's actions call, each written down as
// "name arguments".
VONDA_EXPORT int32_t VondaToolkitSelectDevice(int32_t channel, const char* number, int32_t type) {
    using Fn = int32_t (*)(int32_t, const char*, int32_t);
    static const Fn library = next<Fn>("VondaToolkitSelectDevice");
    // note() takes the mutex itself, which is not recursive, so it must not be held here.
    admintest::ToolkitCalls::get().note("SelectDevice " + std::to_string(channel) + " " +
                                        (number ? number : "(null)") + " " + std::to_string(type));
    return library ? library(channel, number, type) : -1;
}

VONDA_EXPORT int32_t VondaToolkitSetAdminMode(uint32_t token) {
    using Fn = int32_t (*)(uint32_t);
    static const Fn library = next<Fn>("VondaToolkitSetAdminMode");
    admintest::ToolkitCalls::get().note("SetAdminMode " + std::to_string(token));
    return library ? library(token) : -1;
}

VONDA_EXPORT int32_t VondaToolkitApplicationStop(int32_t channel) {
    using Fn = int32_t (*)(int32_t);
    static const Fn library = next<Fn>("VondaToolkitApplicationStop");
    admintest::ToolkitCalls::get().note("ApplicationStop " + std::to_string(channel));
    return library ? library(channel) : -1;
}

VONDA_EXPORT int32_t VondaToolkitUpdateFirmware(int32_t channel, const char* package,
                                                int32_t reboot) {
    using Fn = int32_t (*)(int32_t, const char*, int32_t);
    static const Fn library = next<Fn>("VondaToolkitUpdateFirmware");
    // The reboot argument is handed on but not written down.
    admintest::ToolkitCalls::get().note("UpdateFirmware " + std::to_string(channel) + " " +
                                        (package ? package : "(null)"));
    return library ? library(channel, package, reboot) : -1;
}

} // extern "C"
