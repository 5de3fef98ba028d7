// The toolkit library's exports as a stand-in. The VCI it describes comes from
// $VCI_SIM_DIR/vxmgr.ini, read anew at every call so a test can change it between calls:
//   [device]  Selected, PartType, WorkingState, Serial, Number, Flags, BoardCode, Application,
//             Medium, WlanFlags, LanIp, InfraIp, AdhocIp, Present, WlanMode, Voltage (and, in
//             the tools build, Listed)
//   [results] <export name>=<result>: that export answers the result and does nothing else
// The VCI's files live below $VCI_SIM_DIR/vxmgr_vci/; every call is appended to
// $VCI_SIM_DIR/vxmgr_calls.log as one line: the export name and its arguments.
//
// Two builds serve the D-PDU API with the record functions of this file. The tools build
// (SIMVXMGR_TOOLS) serves the GUI programs and the script tool: every export they call, with
// the toolkit's own record functions linked in, and these sections besides:
//   [device]    Listed (1): the VCI is in the device list
//   [toolkit]   APIVersion, TesterID; Directory<id>: the folder of that id (1: this library's)
//   [software]  <component>=<version>, in order: the VCI's software list
//   [selftest]  Progress (101), Result (1), Errors, Warnings, Logfile
//   [update]    SpecialFiles
// A forced 930 or 931 of VondaToolkitGetDeviceList still delivers the list, as the toolkit does;
// a forced result of VondaToolkitDeviceGetSelected still hands a new record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <platform/ini_file.h>
#include <platform/paths.h>
#include <vonda/vonda_toolkit.h>

// C linkage keeps the export names unmangled for clients that look them up by name, and the
// visibility attribute exports them even where the library is built with hidden symbols.
#define SIMVXMGR_API extern "C" __attribute__((visibility("default")))

namespace {

// These share one type on purpose: the lambdas given to call() return several of them, and a
// lambda without a declared return type needs all its returns to agree.
constexpr int32_t kOk = VONDA_OK;
constexpr int32_t kBadArgument = VONDA_ERR_ACCESS_VIOLATION;
constexpr int32_t kNoSuchFile = 610;
constexpr int32_t kBufferTooSmall = VONDA_ERR_BUFFER_TOO_SMALL;
constexpr int32_t kAbsent = VONDA_ERR_NO_VALUE;
constexpr int32_t kUnknownField = VONDA_ERR_NOT_SUPPORTED;
// Returned when [device] Selected is 0, except by VondaToolkitDeviceGetSelected of the tools
// build, which answers kNoSelectedDevice.
constexpr int32_t kNoDevice = 240;
constexpr int32_t kNotInitialised = 899;

// Guards the connection map, the registration count and the appending to the log. It is not
// recursive, so note(), and with it call(), must not be used while it is held.
std::mutex gMutex;
// Connection state by channel. A channel without an entry counts as not connected.
std::map<int32_t, bool> gConnected;
// Registrations count per process, as the toolkit library counts them.
int gProcessRegistrations = 0;

// The environment is asked at every call, and only an unset variable leads to the temporary
// folder.
std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d ? d : plat::tempDir();
}

// Maps a path on the VCI to a file below the store: "\log\a.txt" and "/log/a.txt" both become
// vxmgr_vci/log/a.txt in the simulation folder.
std::string storePath(const std::string& vciPath) {
    std::string p = vciPath;
    for (char& c : p)
        if (c == '\\') c = '/';
    // Runs after the backslashes are converted, so that a leading backslash goes as well and the
    // rest can be joined as a relative path.
    while (!p.empty() && p[0] == '/')
        p.erase(0, 1);
    return plat::joinPath(plat::joinPath(simDir(), "vxmgr_vci"), p);
}

// The file is opened and closed for each line, so a test can read the entry as soon as the export
// has returned, and the lock keeps lines of several threads apart.
void note(const std::string& line) {
    std::lock_guard<std::mutex> g(gMutex);
    std::ofstream(plat::joinPath(simDir(), "vxmgr_calls.log"), std::ios::app) << line << "\n";
}

std::string setting(const char* section, const char* key, const char* fallback) {
    return plat::profileString(plat::joinPath(simDir(), "vxmgr.ini"), section, key, fallback);
}

// Reads keys of [device] only; the sections of the tools build have their own readers.
int32_t number(const char* key, int32_t fallback) {
    return plat::profileIntOf(setting("device", key, ""), fallback);
}

// The result a test set for the export, if any.
bool forced(const char* name, int32_t* result) {
    // An empty value counts as no result, so the export then does its normal work. Otherwise the
    // leading decimal number is taken, and a text without one gives 0.
    const std::string v = setting("results", name, "");
    if (v.empty()) return false;
    *result = int32_t(std::strtol(v.c_str(), nullptr, 10));
    return true;
}

// Joins the name and the arguments with single spaces: the name "X" with 1 and "app" gives "X 1
// app". A C string passed here must not be null, which is why callers wrap theirs in text().
template <class... A> std::string line(const char* name, const A&... args) {
    std::ostringstream s;
    s << name;
    ((s << ' ' << args), ...);
    return s.str();
}

// The common path of most exports: log the call, then answer a forced result, and only then run
// the body. A forced result therefore leaves output arguments and connection state untouched, but
// the call is in the log all the same. The mutex is free again when the body runs, so the body may
// lock it.
template <class F, class... A> int32_t call(const char* name, F body, const A&... args) {
    note(line(name, args...));
    int32_t r = 0;
    if (forced(name, &r)) return r;
    return body();
}

const char* text(const char* t) {
    return t ? t : "(null)";
}

// The source is opened first, so a missing source leaves an existing target as it was. The
// target's folder must exist already; an existing target file is overwritten.
bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << in.rdbuf();
    return bool(out);
}

// The version marks a record that was initialised. Without this check, clearing a raw record would
// free whatever its pointer fields happen to contain.
bool validRecord(const Vonda_DEVICE* d) {
    return d && d->version == VONDA_DEVICE_VERSION;
}

// The copy comes from malloc and is released with free(). An empty text becomes null, so a key
// that is missing and one that is empty both read as an absent field.
char* copyText(const std::string& t) {
    return t.empty() ? nullptr : strdup(t.c_str());
}

// One address entry holding the text (none for an empty text).
Vonda_ADDRESS* addressEntry(const std::string& t, int32_t* count) {
    *count = 0;
    // The count is still 0 here and on a failed allocation, so the null array always goes with a
    // count of 0.
    if (t.empty()) return nullptr;
    // Zeroed memory leaves the mask null, which lets the release code free it without asking
    // whether it was set.
    auto* a = static_cast<Vonda_ADDRESS*>(std::calloc(1, sizeof(Vonda_ADDRESS)));
    if (!a) return nullptr;
    a->address = copyText(t);
    *count = 1;
    return a;
}

#ifndef SIMVXMGR_TOOLS
// Accepts a null array whatever the count says.
void freeAddresses(Vonda_ADDRESS* a, int32_t count) {
    for (int32_t i = 0; a && i < count; ++i) {
        std::free(a[i].address);
        std::free(a[i].mask);
    }
    std::free(a);
}

// Releases what the record owns; the record itself stays the caller's.
void releaseOwned(Vonda_DEVICE* d) {
    // Freeing null does nothing, so a record that was filled only in part can be released too. The
    // pointers keep their old values afterwards: the caller must reset the record or free it at
    // once, or a second release would free them twice.
    std::free(d->logicalNumber);
    std::free(d->serialNumber);
    std::free(d->connectedTester);
    std::free(d->connectedApplication);
    std::free(d->pairingName);
    if (Vonda_NETCONFIG* n = d->netConfig) {
        if (Vonda_LANCONFIG* lan = n->lan) {
            freeAddresses(lan->addresses, lan->addressCount);
            std::free(lan->mac);
            std::free(lan->gateway);
            std::free(lan);
        }
        if (Vonda_WLANCONFIG* w = n->wlan) {
            // Either part can be missing when describeDevice() ran out of memory, so each is
            // checked before its addresses are looked at.
            if (w->infra) freeAddresses(w->infra->addresses, w->infra->addressCount);
            if (w->adhoc) freeAddresses(w->adhoc->addresses, w->adhoc->addressCount);
            std::free(w->infra);
            std::free(w->adhoc);
            std::free(w->mac);
            std::free(w->region);
            std::free(w);
        }
        std::free(n);
    }
}

// Overwrites without freeing, which is right for raw memory; a record that owns texts must go
// through releaseOwned() first. The version is set after the zeroing, since validRecord() depends
// on it.
void resetRecord(Vonda_DEVICE* d) {
    std::memset(d, 0, sizeof *d);
    d->version = VONDA_DEVICE_VERSION;
}
#endif

// Empties a valid record of the caller's before it is filled.
void clearRecord(Vonda_DEVICE* d) {
#ifdef SIMVXMGR_TOOLS
    VondadeviceClear(d); // the toolkit's own: it knows every part of the tree
#else
    // The order matters: after the reset the pointers to the owned memory would be lost.
    releaseOwned(d);
    resetRecord(d);
#endif
}

// The [device] VCI into a valid record.
int32_t describeDevice(Vonda_DEVICE* d) {
    // Clearing first lets a caller pass the same record again and again without leaking the texts
    // of the previous call. If memory runs short further down, the record stays valid with the
    // part filled so far, and its owner can still release it.
    clearRecord(d);
    d->flags = number("Flags", 0);
    d->partType = number("PartType", 1);
    d->boardCode = number("BoardCode", 0);
    d->workingState = number("WorkingState", 0);
    d->accessMedium = number("Medium", 0);
    d->logicalNumber = copyText(setting("device", "Number", ""));
    d->serialNumber = copyText(setting("device", "Serial", ""));
    d->connectedApplication = copyText(setting("device", "Application", ""));
    auto* net = static_cast<Vonda_NETCONFIG*>(std::calloc(1, sizeof(Vonda_NETCONFIG)));
    if (!net) return kBufferTooSmall;
    // Hooked into the record before its own parts are allocated, so that an early return leaves
    // nothing the record's release would not reach.
    d->netConfig = net;
    net->lan = static_cast<Vonda_LANCONFIG*>(std::calloc(1, sizeof(Vonda_LANCONFIG)));
    net->wlan = static_cast<Vonda_WLANCONFIG*>(std::calloc(1, sizeof(Vonda_WLANCONFIG)));
    if (!net->lan || !net->wlan) return kBufferTooSmall;
    // The helper sets the count through its second argument, so the array and its count change
    // together: one entry for a text, none for an empty LanIp.
    net->lan->addresses = addressEntry(setting("device", "LanIp", ""), &net->lan->addressCount);
    net->wlan->flags = number("WlanFlags", 0);
    net->wlan->infra = static_cast<Vonda_WLANINFRA*>(std::calloc(1, sizeof(Vonda_WLANINFRA)));
    net->wlan->adhoc = static_cast<Vonda_WLANADHOC*>(std::calloc(1, sizeof(Vonda_WLANADHOC)));
    // Both pointers are already in the record, so whichever allocation succeeded is released with
    // it.
    if (!net->wlan->infra || !net->wlan->adhoc) return kBufferTooSmall;
    net->wlan->infra->addresses =
        addressEntry(setting("device", "InfraIp", ""), &net->wlan->infra->addressCount);
    net->wlan->adhoc->addresses =
        addressEntry(setting("device", "AdhocIp", ""), &net->wlan->adhoc->addressCount);
    return kOk;
}

int32_t fillDevice(Vonda_DEVICE* d) {
    // The record is checked before the ini is asked, so an invalid record gives kBadArgument even
    // when no device is selected. With Selected=0 the caller's record keeps its previous content.
    if (!validRecord(d)) return kBadArgument;
    if (number("Selected", 1) == 0) return kNoDevice;
    return describeDevice(d);
}

#ifndef SIMVXMGR_TOOLS
const char* entryText(const Vonda_ADDRESS* a, int32_t count, int32_t index) {
    // An index outside the array gives null instead of reading past it. addressEntry() makes at
    // most one entry, so records filled here have an address at index 0 only.
    return a && index >= 0 && index < count ? a[index].address : nullptr;
}

// The text fields this stand-in fills; nullptr when the field holds none.
const char* textField(const Vonda_DEVICE& d, int32_t id, int32_t index) {
    // The index matters for the addresses alone. Each level of the network part may be null in a
    // record that was only initialised, so each is checked on the way down.
    const Vonda_NETCONFIG* n = d.netConfig;
    const Vonda_WLANCONFIG* w = n ? n->wlan : nullptr;
    switch (id) {
    case Vonda_DEV_LOGICAL_NUMBER:
        return d.logicalNumber;
    case Vonda_DEV_SERIAL_NUMBER:
        return d.serialNumber;
    case Vonda_DEV_LAN_IP:
        return n && n->lan ? entryText(n->lan->addresses, n->lan->addressCount, index) : nullptr;
    case Vonda_DEV_INFRA_IP:
        return w && w->infra ? entryText(w->infra->addresses, w->infra->addressCount, index)
                             : nullptr;
    case Vonda_DEV_ADHOC_IP:
        return w && w->adhoc ? entryText(w->adhoc->addresses, w->adhoc->addressCount, index)
                             : nullptr;
    default:
        return nullptr;
    }
}

// Both getters refuse these ids as unknown, which differs from a known field without a value.
bool reservedField(int32_t id) {
    return id >= 36 && id <= 39;
}
#endif

} // namespace

SIMVXMGR_API int32_t VondaToolkitInitialiseToolkit() {
    return call("VondaToolkitInitialiseToolkit", [] {
        std::lock_guard<std::mutex> g(gMutex);
        // Counts every call, so a process that registers twice must unregister twice before its
        // connections end. A forced result skips the count.
        ++gProcessRegistrations;
        return kOk;
    });
}

SIMVXMGR_API int32_t VondaToolkitUnInitialiseToolkit() {
    return call("VondaToolkitUnInitialiseToolkit", [] {
        std::lock_guard<std::mutex> g(gMutex);
        // Keeps the count from going below zero when a caller unregisters once too often.
        if (gProcessRegistrations == 0) return kNotInitialised;
        // The last registration of the process ends every connection.
        if (--gProcessRegistrations == 0) gConnected.clear();
        return kOk;
    });
}

// Does not go through call(), so a [results] entry for this name has no effect, and only the tools
// build logs it.
SIMVXMGR_API int32_t VondaToolkitIsInitialised() {
#ifdef SIMVXMGR_TOOLS
    note("VondaToolkitIsInitialised");
#endif
    std::lock_guard<std::mutex> g(gMutex);
    return gProcessRegistrations > 0 ? 1 : 0;
}

SIMVXMGR_API int32_t VondaToolkitIsChannelConnected(int32_t channel, int32_t* connected) {
    return call(
        "VondaToolkitIsChannelConnected",
        [&] {
            if (!connected) return kBadArgument;
            // The lock is needed for reading too, because the lookup adds an entry, with false,
            // for a channel not seen before.
            std::lock_guard<std::mutex> g(gMutex);
            *connected = gConnected[channel] ? 1 : 0;
            return kOk;
        },
        channel);
}

// This and the next export give the same [device] record; neither looks at whether the channel is
// connected.
SIMVXMGR_API int32_t VondaToolkitGetSelectedDevice(int32_t channel, Vonda_DEVICE* device) {
    return call(
        "VondaToolkitGetSelectedDevice", [&] { return fillDevice(device); }, channel);
}

SIMVXMGR_API int32_t VondaToolkitGetConnectedDevice(int32_t channel, Vonda_DEVICE* device) {
    return call(
        "VondaToolkitGetConnectedDevice", [&] { return fillDevice(device); }, channel);
}

SIMVXMGR_API int32_t VondaToolkitConnect(int32_t channel, const char* application) {
    return call(
        "VondaToolkitConnect",
        [&] {
            // No registration is asked for here. The application's name goes into the log and is
            // not kept.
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
            // Also succeeds for a channel that was never connected.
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
            // Any failure of the copy is reported as kNoSuchFile, including a local path that
            // cannot be written.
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
            // The results are ignored, so deleting a folder that does not exist succeeds as well.
            // The folder itself stays.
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
            // Only the last part of the target is used: "/apps/engine" puts the package at
            // engine/package.zip in the store, where a delete of the folder "engine" finds it.
            const std::string dir = storePath(plat::baseName(target));
            // copyFile() creates no folders, so the first upload to a target would fail without
            // this.
            plat::makeDirs(dir);
            return copyFile(localFile, plat::joinPath(dir, "package.zip")) ? kOk : kBadArgument;
        },
        channel, text(localFile), text(target));
}

// The start is logged and nothing else: no state is kept, so a later stop succeeds with or without
// it.
SIMVXMGR_API int32_t VondaToolkitApplicationStart(int32_t channel, const char* application,
                                                  int32_t detach) {
    return call(
        "VondaToolkitApplicationStart", [] { return kOk; }, channel, text(application), detach);
}

SIMVXMGR_API int32_t VondaToolkitApplicationStop(int32_t channel) {
    return call(
        "VondaToolkitApplicationStop", [] { return kOk; }, channel);
}

#ifndef SIMVXMGR_TOOLS
// The engine's toolkit client binds these besides: [device] Present (1) and WlanMode (1).
SIMVXMGR_API int32_t VondaToolkitIsDevicePresent(int32_t channel, int32_t* present) {
    return call(
        "VondaToolkitIsDevicePresent",
        [&] {
            // The value is passed on as the ini has it, so a test can also supply numbers other
            // than 0 and 1.
            if (!present) return kBadArgument;
            *present = number("Present", 1);
            return kOk;
        },
        channel);
}

SIMVXMGR_API int32_t VondaToolkitGetWLANMode(int32_t channel, int32_t* mode) {
    return call(
        "VondaToolkitGetWLANMode",
        [&] {
            if (!mode) return kBadArgument;
            *mode = number("WlanMode", 1);
            return kOk;
        },
        channel);
}

// The parameter hides the helper number() within this function, so [device] values cannot be read
// by that name here.
SIMVXMGR_API int32_t VondaToolkitSelectDevice(int32_t channel, const char* number, int32_t type) {
    return call(
        "VondaToolkitSelectDevice", [] { return kOk; }, channel, text(number), type);
}

// Leaves the connection map alone: a channel that was not connected before is not connected
// afterwards.
SIMVXMGR_API int32_t VondaToolkitReconnect(int32_t channel, const char* application) {
    return call(
        "VondaToolkitReconnect", [] { return kOk; }, channel, text(application));
}

SIMVXMGR_API int32_t VondaToolkitDeleteFileOnDevice(int32_t channel, const char* vciFile) {
    return call(
        "VondaToolkitDeleteFileOnDevice",
        [&] {
            if (!vciFile || !*vciFile) return kBadArgument;
            // Every failed removal is reported as kNoSuchFile, whatever its cause.
            return std::remove(storePath(vciFile).c_str()) == 0 ? kOk : kNoSuchFile;
        },
        channel, text(vciFile));
}

// Pin and flag only reach the log; every pin reads the same Voltage, 12600 mV when the ini has
// none.
SIMVXMGR_API int32_t VondaToolkitGetDeviceVoltage(int32_t channel, int32_t pin, int32_t flag,
                                                  int32_t* millivolts) {
    return call(
        "VondaToolkitGetDeviceVoltage",
        [&] {
            if (!millivolts) return kBadArgument;
            *millivolts = number("Voltage", 12600);
            return kOk;
        },
        channel, pin, flag);
}
#endif

// The file is neither opened nor checked, so a name that does not exist succeeds too.
SIMVXMGR_API int32_t VondaToolkitUpdateFirmware(int32_t channel, const char* localFile,
                                                int32_t reboot) {
    return call(
        "VondaToolkitUpdateFirmware", [] { return kOk; }, channel, text(localFile), reboot);
}

#ifndef SIMVXMGR_TOOLS
SIMVXMGR_API int32_t VondaToolkitGetDeviceList(int32_t activeOnly, Vonda_DEVICE*** devices) {
    return call(
        "VondaToolkitGetDeviceList",
        [&] {
            // The null pointer is the empty list, which VondadeviceDeleteArray() accepts.
            if (devices) *devices = nullptr;
            return kOk;
        },
        activeOnly);
}

// The device-record functions carry the public header's prototypes (and its export attribute).
int32_t VondadeviceInit(Vonda_DEVICE* device) {
    // For raw memory: the old content is not looked at, so a record that already owns texts must
    // be cleared instead or they leak.
    if (!device) return kBadArgument;
    resetRecord(device);
    return kOk;
}

int32_t VondadeviceClear(Vonda_DEVICE* device) {
    // A record that was never initialised is refused here. After clearing, the record is valid and
    // can be filled again.
    if (!validRecord(device)) return kBadArgument;
    releaseOwned(device);
    resetRecord(device);
    return kOk;
}

// The array ends with a null pointer, and a null array is accepted. It is set to null at the end,
// so a second call does no harm.
int32_t VondadeviceDeleteArray(Vonda_DEVICE*** array) {
    if (!array) return kBadArgument;
    for (Vonda_DEVICE** p = *array; p && *p; ++p) {
        // In a record of another version the pointer fields cannot be relied on, so only the
        // record itself is freed.
        if (validRecord(*p)) releaseOwned(*p);
        std::free(*p);
    }
    std::free(*array);
    *array = nullptr;
    return kOk;
}

int32_t VondadeviceGetValue(Vonda_DEVICE* device, int32_t field, int32_t index, int32_t* value) {
    if (!validRecord(device) || !value) return kBadArgument;
    // The range check separates ids that do not exist from fields without a value: 0, 37 and 49
    // are unknown, while an id in range that the switch does not handle is absent. The output is
    // written only on success.
    if (field < 1 || field > 48 || reservedField(field)) return kUnknownField;
    // Doubles as the marker for "no value": a number field that holds exactly this value is
    // reported as absent below.
    int32_t v = VONDA_ABSENT_VALUE;
    switch (field) {
    case Vonda_DEV_FLAGS:
        v = device->flags;
        break;
    case Vonda_DEV_PART_TYPE:
        v = device->partType;
        break;
    case Vonda_DEV_BOARD_CODE:
        v = device->boardCode;
        break;
    case Vonda_DEV_HW_VERSION:
        v = device->hwVersion;
        break;
    case Vonda_DEV_WORKING_STATE:
        v = device->workingState;
        break;
    case Vonda_DEV_CONFIG_STATE:
        v = device->configState;
        break;
    case Vonda_DEV_ACCESS_MEDIUM:
        v = device->accessMedium;
        break;
    case Vonda_DEV_LAST_USED:
        v = device->lastUsed;
        break;
    case Vonda_DEV_LOGICAL_NUMBER:
    case Vonda_DEV_SERIAL_NUMBER: {
        const char* t = textField(*device, field, index);
        if (!t || !*t) return kAbsent;
        // Number and serial are kept as text and converted on request: "00123" gives 123, and a
        // text that does not start with a number gives 0.
        v = int32_t(std::strtol(t, nullptr, 10));
        break;
    }
    case Vonda_DEV_WLAN_FLAGS:
        if (!device->netConfig || !device->netConfig->wlan) return kAbsent;
        v = device->netConfig->wlan->flags;
        break;
    default:
        return kAbsent;
    }
    if (v == VONDA_ABSENT_VALUE) return kAbsent;
    *value = v;
    return kOk;
}

int32_t VondadeviceGetValueLong(Vonda_DEVICE* device, int32_t field, int32_t index,
                                int32_t* value) {
    // Both functions hand out 32 bits, so there is nothing to convert.
    return VondadeviceGetValue(device, field, index, value);
}

int32_t VondadeviceGetText(Vonda_DEVICE* device, int32_t field, int32_t index, char* buffer,
                           int32_t size) {
    if (!buffer) return kBadArgument;
    // Emptied before any other check, so that a caller who ignores the result still finds a
    // terminated text, provided the size is at least 1.
    if (size > 0) buffer[0] = '\0';
    if (!validRecord(device) || size < 1) return kBadArgument;
    // Text fields have a narrower range than values, which start at 1 and go up to 48.
    if (field < 9 || field > 46 || reservedField(field)) return kUnknownField;
    const char* t = textField(*device, field, index);
    if (!t || !*t) return kAbsent;
    // The terminator needs a place too: a text of 6 characters fits a size of 7 but not of 6.
    // Nothing is cut short; the buffer stays empty.
    if (int32_t(std::strlen(t)) >= size) return kBufferTooSmall;
    std::memcpy(buffer, t, std::strlen(t) + 1);
    return kOk;
}

int32_t VondadeviceGetTextW(Vonda_DEVICE* device, int32_t field, int32_t index, char16_t* buffer,
                            int32_t size) {
    if (!buffer) return kBadArgument;
    if (size > 0) buffer[0] = u'\0';
    // Limits the texts to 255 characters here: a longer one gives kBufferTooSmall however large
    // the caller's buffer is.
    char narrow[256];
    const int32_t r = VondadeviceGetText(device, field, index, narrow, sizeof narrow);
    if (r != kOk) return r;
    const size_t n = std::strlen(narrow);
    // The size counts UTF-16 units, including the one for the terminator that the loop below
    // copies along. A size of 0 or less is refused here, before anything is written.
    if (int32_t(n) >= size) return kBufferTooSmall;
    // The texts here are plain ASCII: each byte is one UTF-16 unit.
    for (size_t i = 0; i <= n; ++i)
        buffer[i] = char16_t(static_cast<unsigned char>(narrow[i]));
    return kOk;
}

// Accepts and drops the text: reading the field afterwards gives what it held before.
int32_t VondadevicePutText(Vonda_DEVICE* device, int32_t, int32_t, const char*) {
    return validRecord(device) ? kOk : kBadArgument;
}

#ifndef SIMVXMGR_WITHOUT_PUTVALUE
// Drops the value as VondadevicePutText() drops its text. A build that defines the macro above
// lacks this export altogether.
int32_t VondadevicePutValue(Vonda_DEVICE* device, int32_t, int32_t, int32_t) {
    return validRecord(device) ? kOk : kBadArgument;
}
#endif
#endif // !SIMVXMGR_TOOLS

#ifdef SIMVXMGR_TOOLS
// The exports of the GUI programs and the script tool.
namespace {

// The other exports that look at Selected answer kNoDevice instead.
constexpr int32_t kNoSelectedDevice = 530;
constexpr int32_t kDuplicateNumber = 930;
constexpr int32_t kDuplicateAddress = 931;

// A new record of the toolkit's, described by [device]; null when memory is short.
Vonda_DEVICE* newDevice() {
    Vonda_DEVICE* d = VondadeviceNew();
    if (!d) return nullptr;
    // Must come before describeDevice(), which starts by clearing the record and so needs a valid
    // one.
    VondadeviceInit(d);
    if (describeDevice(d) != kOk) {
        // Also releases the parts that were filled before memory ran short.
        VondadeviceFree(d);
        return nullptr;
    }
    return d;
}

// The one-VCI list (empty without [device] Listed) as the toolkit hands lists out.
int32_t deviceList(Vonda_DEVICE*** out) {
    // Leaves the output as it is, so the caller must have emptied it beforehand.
    if (number("Listed", 1) == 0) return kOk;
    // Two places for one device: the zeroed second one ends the list.
    auto** list = static_cast<Vonda_DEVICE**>(std::calloc(2, sizeof(Vonda_DEVICE*)));
    if (!list) return kBufferTooSmall;
    list[0] = newDevice();
    // A list without its record would look like an empty one, so the shortage is reported instead.
    if (!list[0]) {
        std::free(list);
        return kBufferTooSmall;
    }
    *out = list;
    return kOk;
}

// The caller gets a copy to be released with VondaToolkitDeleteChar(). An empty text is handed out
// as a null pointer together with kOk, so callers must expect null after a success.
int32_t newText(char** out, const std::string& text) {
    if (!out) return kBadArgument;
    *out = copyText(text);
    return kOk;
}

// [software] as a null-ended array; an empty section gives none.
int32_t softwareList(SoftwareInfo*** out) {
    if (!out) return kBadArgument;
    *out = nullptr;
    // Loaded once, so the names and their versions come from the same state of the file even if a
    // test rewrites it meanwhile.
    const plat::IniFile ini = plat::IniFile::load(plat::joinPath(simDir(), "vxmgr.ini"));
    const std::vector<std::string> names = ini.keys("software");
    if (names.empty()) return kOk;
    // One place more than there are names, zeroed, ends the array.
    auto** list = static_cast<SoftwareInfo**>(std::calloc(names.size() + 1, sizeof(SoftwareInfo*)));
    if (!list) return kBufferTooSmall;
    for (size_t i = 0; i < names.size(); ++i) {
        list[i] = static_cast<SoftwareInfo*>(std::calloc(1, sizeof(SoftwareInfo)));
        // When memory runs short the list is cut here; it is still null-ended and can be released
        // as usual.
        if (!list[i]) break;
        list[i]->name = strdup(names[i].c_str());
        // A component without a version gets an empty text and not null, unlike the texts made by
        // copyText().
        list[i]->version = strdup(ini.get("software", names[i]).value_or("").c_str());
    }
    *out = list;
    return kOk;
}

// The fields a caller put into a record, as "id=value" words, for the call log.
std::string recordText(Vonda_DEVICE* d) {
    if (!d) return "(null)";
    std::ostringstream s;
    bool first = true;
    // Tries every id and keeps those that hold something, text before number: a text "7" in field
    // 9 and a 1 in field 47 give "9=7,47=1". A record with no field set is logged as "(empty)",
    // which tells it from the "(null)" of a missing one.
    for (int32_t id = 1; id <= 48; ++id) {
        char text[256] = {};
        int32_t value = 0;
        std::string shown;
        if (id >= 9 && id <= 46 && VondadeviceGetText(d, id, 0, text, sizeof text) == kOk)
            shown = text;
        else if ((id <= 8 || id == 21 || id == 24 || id == 27 || id >= 47) &&
                 VondadeviceGetValue(d, id, 0, &value) == kOk)
            shown = std::to_string(value);
        else
            continue;
        s << (first ? "" : ",") << id << '=' << shown;
        first = false;
    }
    return first ? "(empty)" : s.str();
}

int32_t selftestValue(const char* key, int32_t fallback) {
    return plat::profileIntOf(setting("selftest", key, ""), fallback);
}

} // namespace

// Takes no forced result, as it bypasses call().
SIMVXMGR_API uint32_t VondaToolkitGetVersion() {
    note("VondaToolkitGetVersion");
    return 1;
}

// The log shows only whether the token is zero ("off") or not ("on").
SIMVXMGR_API int32_t VondaToolkitSetAdminMode(uint32_t token) {
    // The token itself is never written down.
    return call(
        "VondaToolkitSetAdminMode", [] { return kOk; }, token ? "on" : "off");
}

SIMVXMGR_API int32_t VondaToolkitGetToolkitAPIVersion(char** text) {
    return call("VondaToolkitGetToolkitAPIVersion",
                [&] { return newText(text, setting("toolkit", "APIVersion", "1.0.0.0")); });
}

SIMVXMGR_API int32_t VondaToolkitGetTesterID(char** text) {
    return call("VondaToolkitGetTesterID",
                [&] { return newText(text, setting("toolkit", "TesterID", "tester")); });
}

SIMVXMGR_API int32_t VondaToolkitGetToolkitDirectory(int32_t id, char** path) {
    return call(
        "VondaToolkitGetToolkitDirectory",
        [&] {
            // Only id 1 has a default, the folder this library was loaded from, found through the
            // address of this very function. Any other id without a Directory key gives a null
            // path and kOk.
            const std::string own =
                id == 1 ? plat::dirName(plat::modulePathOf(
                              reinterpret_cast<const void*>(&VondaToolkitGetToolkitDirectory)))
                        : "";
            return newText(
                path, setting("toolkit", ("Directory" + std::to_string(id)).c_str(), own.c_str()));
        },
        id);
}

SIMVXMGR_API int32_t VondaToolkitDeleteChar(char* text) {
    note("VondaToolkitDeleteChar");
    // Matches the strdup() behind newText(); null is accepted.
    std::free(text);
    return kOk;
}

SIMVXMGR_API int32_t VondaToolkitGetDeviceList(int32_t active, Vonda_DEVICE*** devices) {
    // Written out instead of using call(), because the caller's old list must be released and some
    // forced results still deliver a new one.
    note(line("VondaToolkitGetDeviceList", active));
    if (!devices) return kBadArgument;
    // The argument goes in as well as out: it must hold null or a list from an earlier call, since
    // whatever it points to is released here.
    VondadeviceDeleteArray(devices);
    int32_t r = 0;
    if (forced("VondaToolkitGetDeviceList", &r)) {
        // The outcome of building the list is dropped, as the forced number is the answer either
        // way.
        if (r == kDuplicateNumber || r == kDuplicateAddress) deviceList(devices);
        return r;
    }
    return deviceList(devices);
}

SIMVXMGR_API int32_t VondaToolkitUpdateDeviceList() {
    // Nothing needs refreshing: each call for the list builds it from the ini.
    return call("VondaToolkitUpdateDeviceList", [] { return kOk; });
}

SIMVXMGR_API int32_t VondaToolkitDeviceGetSelected(int32_t channel, Vonda_DEVICE** device) {
    note(line("VondaToolkitDeviceGetSelected", channel));
    if (!device) return kBadArgument;
    *device = VondadeviceNew();
    if (!*device) return kBufferTooSmall;
    // From here on the caller owns a valid record whatever the result, so it has to be freed after
    // a forced result and after kNoSelectedDevice too. A pointer the caller had in the variable
    // before is overwritten, not released.
    VondadeviceInit(*device);
    int32_t r = 0;
    if (forced("VondaToolkitDeviceGetSelected", &r)) return r;
    if (number("Selected", 1) == 0) return kNoSelectedDevice;
    return describeDevice(*device);
}

SIMVXMGR_API int32_t VondaToolkitSelectDevice(int32_t channel, const char* number, int32_t type) {
    // Unlike the export of the same name in the other build, this one refuses a null number. The
    // parameter again hides the helper number().
    return call(
        "VondaToolkitSelectDevice", [&] { return number ? kOk : kBadArgument; }, channel,
        text(number), type);
}

SIMVXMGR_API int32_t VondaToolkitKeyFinder(int32_t channel) {
    return call(
        "VondaToolkitKeyFinder", [] { return kOk; }, channel);
}

SIMVXMGR_API int32_t VondaToolkitSetRemoteDevice(const char* serial, const char* address,
                                                 const char* location, int32_t activate) {
    // All three texts are required, though they may be empty. They are logged and not kept, so the
    // device list does not change.
    return call(
        "VondaToolkitSetRemoteDevice",
        [&] { return serial && address && location ? kOk : kBadArgument; }, text(serial),
        text(address), text(location), activate);
}

SIMVXMGR_API int32_t VondaToolkitDeviceConfigure(int32_t channel, Vonda_DEVICE* device) {
    // The log text is built before call() runs, so the record must be checked here as well as in
    // the body; an invalid one is logged as "(null)". The settings are not stored: later
    // descriptions still come from the ini.
    return call(
        "VondaToolkitDeviceConfigure", [&] { return validRecord(device) ? kOk : kBadArgument; },
        channel, recordText(validRecord(device) ? device : nullptr));
}

SIMVXMGR_API int32_t VondaToolkitDeviceFactoryReset(int32_t channel) {
    return call(
        "VondaToolkitDeviceFactoryReset", [] { return kOk; }, channel);
}

SIMVXMGR_API int32_t VondaToolkitGetDeviceInfo(int32_t number, int32_t mode, Vonda_DEVICE* device,
                                               SoftwareInfo*** software) {
    return call(
        "VondaToolkitGetDeviceInfo",
        [&] {
            if (!validRecord(device) || !software) return kBadArgument;
            // The number does not choose a device: any number gets the [device] VCI. The record is
            // filled before the software list, so it holds its description even when the list
            // fails.
            const int32_t r = describeDevice(device);
            return r != kOk ? r : softwareList(software);
        },
        number, mode);
}

SIMVXMGR_API int32_t VondaToolkitGetDeviceSoftwareInfo(int32_t channel, SoftwareInfo*** software) {
    return call(
        "VondaToolkitGetDeviceSoftwareInfo", [&] { return softwareList(software); }, channel);
}

SIMVXMGR_API int32_t VondaToolkitDeleteArrayOfSoftwareInfo(SoftwareInfo*** array) {
    note("VondaToolkitDeleteArrayOfSoftwareInfo");
    if (!array) return kBadArgument;
    // Undoes softwareList() piece by piece. The array must end in null; a null array, as an empty
    // [software] section gives, is accepted.
    for (SoftwareInfo** p = *array; p && *p; ++p) {
        std::free((*p)->name);
        std::free((*p)->version);
        std::free(*p);
    }
    std::free(*array);
    *array = nullptr;
    return kOk;
}

// Starts nothing. The progress is whatever the ini says at the time of asking, so a test moves the
// self-test along by rewriting the file.
SIMVXMGR_API int32_t VondaToolkitExecuteSelftest(const char* package, int32_t* value,
                                                 int32_t channel) {
    return call(
        "VondaToolkitExecuteSelftest",
        [&] {
            if (!package || !value) return kBadArgument;
            *value = 0;
            return kOk;
        },
        text(package), channel);
}

SIMVXMGR_API int32_t VondaToolkitGetSelftestProgress(int32_t channel, int32_t* progress) {
    return call(
        "VondaToolkitGetSelftestProgress",
        [&] {
            if (!progress) return kBadArgument;
            *progress = selftestValue("Progress", 101);
            // Above 100 the return value is the self-test's result and no longer that of the call:
            // with the defaults the progress is 101 and the answer 1. Up to 100 the answer is kOk.
            return *progress > 100 ? selftestValue("Result", 1) : kOk;
        },
        channel);
}

SIMVXMGR_API int32_t VondaToolkitGetLogfile(int32_t channel, char** path) {
    // Without a Logfile key the path is null and the call still succeeds.
    return call(
        "VondaToolkitGetLogfile", [&] { return newText(path, setting("selftest", "Logfile", "")); },
        channel);
}

SIMVXMGR_API int32_t VondaToolkitGetSelftestResult(int32_t channel, int32_t* code, int32_t* unused,
                                                   int32_t* errors, int32_t* warnings) {
    (void)unused;
    return call(
        "VondaToolkitGetSelftestResult",
        [&] {
            // The unused argument is neither checked nor written, so it may be null.
            if (!code || !errors || !warnings) return kBadArgument;
            *code = selftestValue("Result", 1);
            *errors = selftestValue("Errors", 0);
            *warnings = selftestValue("Warnings", 0);
            return kOk;
        },
        channel);
}

// Gives the same Result as the exports that are polled, at once and without looking at Progress.
SIMVXMGR_API int32_t VondaToolkitExecuteSelftestSync(const char* package, int32_t channel,
                                                     int32_t* code) {
    return call(
        "VondaToolkitExecuteSelftestSync",
        [&] {
            if (!package || !code) return kBadArgument;
            *code = selftestValue("Result", 1);
            return kOk;
        },
        text(package), channel);
}

SIMVXMGR_API int32_t VondaToolkitGetSpecialUpdateFiles(int32_t channel, char** files) {
    return call(
        "VondaToolkitGetSpecialUpdateFiles",
        [&] { return newText(files, setting("update", "SpecialFiles", "")); }, channel);
}
#endif // SIMVXMGR_TOOLS
