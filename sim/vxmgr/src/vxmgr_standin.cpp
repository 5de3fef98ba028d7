// The toolkit library's exports as a stand-in. The VCI it describes comes from
// $VCI_SIM_DIR/vxmgr.ini, read anew at every call so a test can change it between calls:
//   [device]  Selected, PartType, WorkingState, Serial, Medium, WlanFlags, LanIp, InfraIp, AdhocIp
//   [results] <export name>=<result>: that export answers the result and does nothing else
// The VCI's files live below $VCI_SIM_DIR/vxmgr_vci/; every call is appended to
// $VCI_SIM_DIR/vxmgr_calls.log as one line: the export name and its arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include <platform/ini_file.h>
#include <platform/paths.h>

#define SIMVXMGR_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kBadArgument = 599;
constexpr int32_t kNoSuchFile = 610;
constexpr int32_t kBufferTooSmall = 602;
constexpr int32_t kAbsent = 892;
constexpr int32_t kUnknownField = 999;
constexpr int32_t kNoDevice = 240;

// The caller's record as this stand-in fills it (the caller reserves at least 512 bytes).
struct Record {
    int32_t version;
    int32_t filled;
    int32_t partType, workingState, medium, wlanFlags;
    char serial[16];
    char lanIp[32], infraIp[32], adhocIp[32];
};

std::mutex gMutex;
std::map<int32_t, bool> gConnected;
int gProcessRegistrations = 0;
thread_local int gRegistrations = 0;

std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d ? d : plat::tempDir();
}

std::string storePath(const std::string& vciPath) {
    std::string p = vciPath;
    for (char& c : p)
        if (c == '\\') c = '/';
    while (!p.empty() && p[0] == '/')
        p.erase(0, 1);
    return plat::joinPath(plat::joinPath(simDir(), "vxmgr_vci"), p);
}

void note(const std::string& line) {
    std::lock_guard<std::mutex> g(gMutex);
    std::ofstream(plat::joinPath(simDir(), "vxmgr_calls.log"), std::ios::app) << line << "\n";
}

std::string setting(const char* section, const char* key, const char* fallback) {
    return plat::profileString(plat::joinPath(simDir(), "vxmgr.ini"), section, key, fallback);
}

int32_t number(const char* key, int32_t fallback) {
    return plat::profileIntOf(setting("device", key, ""), fallback);
}

// The result a test set for the export, if any.
bool forced(const char* name, int32_t* result) {
    const std::string v = setting("results", name, "");
    if (v.empty()) return false;
    *result = int32_t(std::strtol(v.c_str(), nullptr, 10));
    return true;
}

template <class... A> std::string line(const char* name, const A&... args) {
    std::ostringstream s;
    s << name;
    ((s << ' ' << args), ...);
    return s.str();
}

template <class F, class... A> int32_t call(const char* name, F body, const A&... args) {
    note(line(name, args...));
    int32_t r = 0;
    if (forced(name, &r)) return r;
    return body();
}

const char* text(const char* t) {
    return t ? t : "(null)";
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << in.rdbuf();
    return bool(out);
}

int32_t fillDevice(void* device) {
    auto* r = static_cast<Record*>(device);
    if (!r || r->version != 2) return kBadArgument;
    if (number("Selected", 1) == 0) return kNoDevice;
    r->filled = 1;
    r->partType = number("PartType", 1);
    r->workingState = number("WorkingState", 0);
    r->medium = number("Medium", 0);
    r->wlanFlags = number("WlanFlags", 0);
    std::snprintf(r->serial, sizeof r->serial, "%s", setting("device", "Serial", "").c_str());
    std::snprintf(r->lanIp, sizeof r->lanIp, "%s", setting("device", "LanIp", "").c_str());
    std::snprintf(r->infraIp, sizeof r->infraIp, "%s", setting("device", "InfraIp", "").c_str());
    std::snprintf(r->adhocIp, sizeof r->adhocIp, "%s", setting("device", "AdhocIp", "").c_str());
    return kOk;
}

const char* textField(const Record& r, int32_t id) {
    switch (id) {
    case 10:
        return r.serial;
    case 22:
        return r.lanIp;
    case 32:
        return r.infraIp;
    case 43:
        return r.adhocIp;
    default:
        return "";
    }
}

} // namespace

SIMVXMGR_API int32_t VondaToolkitInitialiseToolkit() {
    return call("VondaToolkitInitialiseToolkit", [] {
        ++gRegistrations;
        std::lock_guard<std::mutex> g(gMutex);
        ++gProcessRegistrations;
        return kOk;
    });
}

SIMVXMGR_API int32_t VondaToolkitUnInitialiseToolkit() {
    return call("VondaToolkitUnInitialiseToolkit", [] {
        if (gRegistrations == 0) return kOk;
        --gRegistrations;
        // The last registration of the process ends every connection.
        std::lock_guard<std::mutex> g(gMutex);
        if (--gProcessRegistrations == 0) gConnected.clear();
        return kOk;
    });
}

SIMVXMGR_API int32_t VondaToolkitIsInitialised() {
    return gRegistrations > 0 ? 1 : 0;
}

SIMVXMGR_API int32_t VondaToolkitIsChannelConnected(int32_t channel, int32_t* connected) {
    return call(
        "VondaToolkitIsChannelConnected",
        [&] {
            if (!connected) return kBadArgument;
            std::lock_guard<std::mutex> g(gMutex);
            *connected = gConnected[channel] ? 1 : 0;
            return kOk;
        },
        channel);
}

SIMVXMGR_API int32_t VondaToolkitGetSelectedDevice(int32_t channel, void* device) {
    return call(
        "VondaToolkitGetSelectedDevice", [&] { return fillDevice(device); }, channel);
}

SIMVXMGR_API int32_t VondaToolkitGetConnectedDevice(int32_t channel, void* device) {
    return call(
        "VondaToolkitGetConnectedDevice", [&] { return fillDevice(device); }, channel);
}

SIMVXMGR_API int32_t VondaToolkitConnect(int32_t channel, const char* application) {
    return call(
        "VondaToolkitConnect",
        [&] {
            if (number("Selected", 1) == 0) return kNoDevice;
            std::lock_guard<std::mutex> g(gMutex);
            gConnected[channel] = true;
            return kOk;
        },
        channel, text(application));
}

SIMVXMGR_API int32_t VondaToolkitDisconnect(int32_t channel) {
    return call(
        "VondaToolkitDisconnect",
        [&] {
            std::lock_guard<std::mutex> g(gMutex);
            gConnected[channel] = false;
            return kOk;
        },
        channel);
}

SIMVXMGR_API int32_t VondaToolkitDownloadFileFromDevice(int32_t channel, const char* vciPath,
                                                        const char* localPath) {
    return call(
        "VondaToolkitDownloadFileFromDevice",
        [&] {
            if (!vciPath || !*vciPath || !localPath || !*localPath) return kBadArgument;
            return copyFile(storePath(vciPath), localPath) ? kOk : kNoSuchFile;
        },
        channel, text(vciPath), text(localPath));
}

SIMVXMGR_API int32_t VondaToolkitDeleteDirectoryOnDevice(int32_t channel, const char* folder) {
    return call(
        "VondaToolkitDeleteDirectoryOnDevice",
        [&] {
            if (!folder || !*folder) return kBadArgument;
            // The store holds at most these two files in an engine folder.
            const std::string dir = storePath(folder);
            std::remove(plat::joinPath(dir, "version.txt").c_str());
            std::remove(plat::joinPath(dir, "package.zip").c_str());
            return kOk;
        },
        channel, text(folder));
}

SIMVXMGR_API int32_t VondaToolkitApplicationUpload(int32_t channel, const char* localFile,
                                                   const char* target) {
    return call(
        "VondaToolkitApplicationUpload",
        [&] {
            if (!localFile || !target) return kBadArgument;
            const std::string dir = storePath(plat::baseName(target));
            plat::makeDirs(dir);
            return copyFile(localFile, plat::joinPath(dir, "package.zip")) ? kOk : kBadArgument;
        },
        channel, text(localFile), text(target));
}

SIMVXMGR_API int32_t VondaToolkitApplicationStart(int32_t channel, const char* application,
                                                  int32_t detach) {
    return call(
        "VondaToolkitApplicationStart", [] { return kOk; }, channel, text(application), detach);
}

SIMVXMGR_API int32_t VondaToolkitApplicationStop(int32_t channel) {
    return call(
        "VondaToolkitApplicationStop", [] { return kOk; }, channel);
}

SIMVXMGR_API int32_t VondaToolkitUpdateFirmware(int32_t channel, const char* localFile,
                                                int32_t reboot) {
    return call(
        "VondaToolkitUpdateFirmware", [] { return kOk; }, channel, text(localFile), reboot);
}

SIMVXMGR_API int32_t VondaToolkitGetDeviceList(int32_t activeOnly, void*** devices) {
    return call(
        "VondaToolkitGetDeviceList",
        [&] {
            if (devices) *devices = nullptr;
            return kOk;
        },
        activeOnly);
}

SIMVXMGR_API int32_t VondadeviceInit(void* device) {
    if (!device) return kBadArgument;
    std::memset(device, 0, sizeof(Record));
    static_cast<Record*>(device)->version = 2;
    return kOk;
}

SIMVXMGR_API int32_t VondadeviceClear(void* device) {
    if (!device) return kBadArgument;
    auto* r = static_cast<Record*>(device);
    const int32_t version = r->version;
    std::memset(r, 0, sizeof(Record));
    r->version = version;
    return kOk;
}

SIMVXMGR_API int32_t VondadeviceDeleteArray(void** devices) {
    std::free(devices);
    return kOk;
}

SIMVXMGR_API int32_t VondadeviceGetValue(void* device, int32_t id, int32_t index, int32_t* value) {
    (void)index;
    auto* r = static_cast<Record*>(device);
    if (!r || r->version != 2 || !value) return kBadArgument;
    if (id < 1 || id > 48) return kUnknownField;
    if (!r->filled) return kAbsent;
    switch (id) {
    case 2:
        *value = r->partType;
        return kOk;
    case 5:
        *value = r->workingState;
        return kOk;
    case 7:
        *value = r->medium;
        return kOk;
    case 10:
        if (!r->serial[0]) return kAbsent;
        *value = int32_t(std::strtol(r->serial, nullptr, 10));
        return kOk;
    case 24:
        *value = r->wlanFlags;
        return kOk;
    default:
        return kAbsent;
    }
}

SIMVXMGR_API int32_t VondadeviceGetValueLong(void* device, int32_t id, int32_t index,
                                             int64_t* value) {
    int32_t v = 0;
    const int32_t r = VondadeviceGetValue(device, id, index, &v);
    if (r == kOk && value) *value = v;
    return r;
}

SIMVXMGR_API int32_t VondadeviceGetText(void* device, int32_t id, int32_t index, char* buffer,
                                        int32_t size) {
    (void)index;
    auto* r = static_cast<Record*>(device);
    if (!r || r->version != 2 || !buffer || size <= 0) return kBadArgument;
    if (id < 9 || id > 46) return kUnknownField;
    const char* t = textField(*r, id);
    if (!*t) return kAbsent;
    if (int32_t(std::strlen(t)) >= size) return kBufferTooSmall;
    std::snprintf(buffer, size_t(size), "%s", t);
    return kOk;
}

SIMVXMGR_API int32_t VondadeviceGetTextW(void* device, int32_t id, int32_t index, wchar_t* buffer,
                                         int32_t size) {
    char narrow[64];
    const int32_t r = VondadeviceGetText(device, id, index, narrow, sizeof narrow);
    if (r != kOk) return r;
    if (!buffer || int32_t(std::strlen(narrow)) >= size) return kBufferTooSmall;
    std::swprintf(buffer, size_t(size), L"%s", narrow);
    return kOk;
}

SIMVXMGR_API int32_t VondadevicePutText(void*, int32_t, int32_t, const char*) {
    return kOk;
}

#ifndef SIMVXMGR_WITHOUT_PUTVALUE
SIMVXMGR_API int32_t VondadevicePutValue(void*, int32_t, int32_t, int32_t) {
    return kOk;
}
#endif
