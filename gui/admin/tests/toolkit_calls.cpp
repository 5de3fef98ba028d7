#include "toolkit_calls.h"

#include "vonda/vonda_toolkit.h"

#include <dlfcn.h>

namespace {

template <class F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

VONDA_EXPORT int32_t VondaToolkitSetRemoteDevice(const char* serial, const char* address,
                                                 const char* location, int32_t activate) {
    using Fn = int32_t (*)(const char*, const char*, const char*, int32_t);
    static const Fn library = next<Fn>("VondaToolkitSetRemoteDevice");
    const int32_t result = library ? library(serial, address, location, activate) : -1;
    auto& calls = admintest::ToolkitCalls::get();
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
        auto& calls = admintest::ToolkitCalls::get();
        std::lock_guard<std::mutex> g(calls.lock);
        ++calls.deviceInfo;
    }
    return library ? library(number, mode, device, software) : -1;
}

} // extern "C"
