/*
 * Loads a locator library named in the registry and turns the fixed-layout device records it
 * delivers into LocatorDevice values. load must succeed before getDeviceList returns anything, and
 * unload, which the destructor also calls, ends the session. The member ready_ guards each call
 * into the library.
 */
#include "pdumodules/Trx4410Locator.h"

#include <cstring>
#include <dlfcn.h>

#include <platform/registry_values.h>

namespace pdu {

namespace {

// The address has 35 - 16 = 19 bytes before the status field begins.
constexpr size_t kAddressAt = 16, kStatusAt = 35, kConnectionAt = 37, kSerialAt = 40, kAliasAt = 51;
constexpr size_t kAddressRoom = 19;

// A text that ends at a zero byte or at the end of its record, whichever comes first.
std::string textAt(const uint8_t* record, size_t offset) {
    const char* start = reinterpret_cast<const char*>(record + offset);
    return std::string(start, strnlen(start, kLocatorRecordSize - offset));
}

const char* interfaceOf(uint8_t digit) {
    switch (digit) {
    case '1':
        return "WLAN Access Point";
    case '2':
        return "WLAN Infrastructur";
    case '4':
        return "Ethernet";
    default:
        return "USB";
    }
}

} // namespace

LocatorDevice readLocatorRecord(const uint8_t* record) {
    LocatorDevice d;
    const std::string address = textAt(record, kAddressAt);
    // An address without a zero byte in its room reads on into the status, so a length above 19
    // reveals it. The test comes before the cut at the last slash, which turns "unit/3" into
    // "unit".
    d.addressFits = address.size() <= kAddressRoom;
    const size_t slash = address.rfind('/');
    d.address = slash == std::string::npos ? address : address.substr(0, slash);
    d.status = textAt(record, kStatusAt);
    d.serialNumber = textAt(record, kSerialAt);
    d.alias = textAt(record, kAliasAt);
    d.interfaceName = interfaceOf(record[kConnectionAt]);
    return d;
}

CTRX4410Locator::~CTRX4410Locator() {
    unload();
}

int32_t CTRX4410Locator::load() {
    ready_ = 0;
    const auto path = plat::registryString(kTrx4410RegistryKey, "Library");
    if (!path || path->empty()) return ready_;
    // A handle left by an earlier failed attempt is reused, so repeated calls do not open the
    // library again.
    if (!handle_) handle_ = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return ready_;
    ready_ = 1;
    void* entries[8];
    const char* names[8] = {"Initialize",   "Deinitialize",   "GetDeviceList", "LockDevice",
                            "UnlockDevice", "RequestModules", "UpdateStatus",  "GetError"};
    // One missing entry makes the library unusable, even though only three of the eight are
    // called.
    for (int i = 0; i < 8; ++i) {
        entries[i] = dlsym(handle_, names[i]);
        if (!entries[i]) ready_ = 0;
    }
    if (!ready_) return ready_;
    initialize_ = reinterpret_cast<int32_t (*)()>(entries[0]);
    deinitialize_ = reinterpret_cast<int32_t (*)()>(entries[1]);
    getDeviceList_ = reinterpret_cast<int32_t (*)(uint32_t*, void**)>(entries[2]);
    ready_ = initialize_() != 0 ? 1 : 0;
    return ready_;
}

int32_t CTRX4410Locator::getDeviceList(uint32_t* count, const uint8_t** records) {
    *count = 0;
    *records = nullptr;
    if (!ready_) return 0;
    void* array = nullptr;
    const int32_t r = getDeviceList_(count, &array);
    *records = static_cast<const uint8_t*>(array);
    // Without an array the count is forced to zero, so callers can loop over it directly.
    if (!*records) *count = 0;
    return r;
}

int32_t CTRX4410Locator::unload() {
    // The library must be deinitialized while it is still mapped.
    const int32_t r = ready_ ? deinitialize_() : 0;
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    ready_ = 0;
    return r;
}

} // namespace pdu
