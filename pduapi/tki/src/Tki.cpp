/*
 * Binds the entry points of two libraries opened at run time and works on a VCI through them, with
 * a single state for the process. TKI_Init has to succeed first: it fills the function tables, and
 * the channel operations test the initialised flag before they use them. A typical operation opens
 * a call record, registers with the toolkit, asks whether the channel is connected, does its work
 * and answers from the recorded result. A successful TKI_Connect leaves its registration standing
 * and notes the channel, so that TKI_Disconnect can take it over. TKI_Exit drains the
 * registrations and closes both libraries.
 */
#include "pdutki/Tki.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <unistd.h>

#include <platform/ini_file.h>
#include <platform/paths.h>
#include <tkcommon/c_api_call.h>
#include <tkcommon/c_string.h>
#include <tkcommon/tk_trace.h>

#include "ToolkitExports.h"
#include "pducore/Immortal.h"
#include "pducore/LibraryPath.h"
#include "pducore/Settings.h"
#include "pdutki/PackageVersion.h"

namespace pdu {

// The order must match the members of ToolkitFunctions: TKI_Init copies the addresses found for
// these names into that struct as one block, so a swapped pair would still compile but call the
// wrong function.
const char* const kToolkitExportNames[kToolkitFunctionCount] = {
    "VondaToolkitInitialiseToolkit",
    "VondaToolkitUnInitialiseToolkit",
    "VondaToolkitIsInitialised",
    "VondaToolkitDownloadFileFromDevice",
    "VondaToolkitDeleteDirectoryOnDevice",
    "VondaToolkitGetDeviceList",
    "VondaToolkitGetSelectedDevice",
    "VondaToolkitGetConnectedDevice",
    "VondaToolkitIsChannelConnected",
    "VondaToolkitConnect",
    "VondaToolkitDisconnect",
    "VondaToolkitApplicationUpload",
    "VondaToolkitApplicationStart",
    "VondaToolkitApplicationStop",
    "VondaToolkitUpdateFirmware",
    "VondadeviceInit",
    "VondadeviceClear",
    "VondadeviceDeleteArray",
    "VondadeviceGetText",
    "VondadeviceGetTextW",
    "VondadeviceGetValueLong",
    "VondadeviceGetValue",
    "VondadevicePutText",
    "VondadevicePutValue",
};

namespace {

// TKI_Init fills both structs by memcpy from arrays of dlsym addresses. A member added without its
// name in the list stops the build here instead of leaving a pointer unset.
static_assert(sizeof(ToolkitFunctions) == kToolkitFunctionCount * sizeof(void*));
static_assert(sizeof(TraceFunctions) == 3 * sizeof(void*));

constexpr int kKindDebug1 = 7;
constexpr int kKindDebug3 = 23;
// The isChannelConnected result that askConnected takes as a valid answer, not as a failed query.
constexpr int32_t kNotConnectedAnswer = 220;

// The one toolkit interface of the process.
struct TkiState {
    // Both handles set means loaded; the trace handle alone is what a TKI_Init that failed later
    // on leaves behind, and the next TKI_Init closes it.
    void* traceLibrary = nullptr;
    void* toolkitLibrary = nullptr;
    TraceFunctions trace{};
    ToolkitFunctions tk{};
    // Turns true only after tk has been filled, so whoever reads true finds the toolkit functions
    // bound.
    std::atomic<bool> initialised{false};
    // Names the settings file, and its folder also receives crash.log.
    std::string settingsPath;
    // Its folder is the base for library names without a folder and for the package and driver
    // files.
    std::string ownLibraryPath;
    std::string toolkitName;
    // The channels whose successful TKI_Connect left its registration for TKI_Disconnect.
    std::mutex keptLock;
    std::set<int32_t> keptChannels;
};

// Never destroyed: a module's thread or the library's unload guard may still reach it while the
// process exits; what it holds on the heap is given back when the library goes (and by
// TKI_Exit).
TkiState& state() {
    static Immortal<TkiState> s;
    return s.get();
}

// Frees the texts of the last TKI_Init.
void forgetTexts(TkiState& s) {
    // Swapping with a temporary gives the buffer back at once, whereas clear() may keep the
    // capacity.
    std::string().swap(s.settingsPath);
    std::string().swap(s.ownLibraryPath);
    std::string().swap(s.toolkitName);
}

// The unload frees what a failed TKI_Init or a missing TKI_Exit left; the state itself stays
// intact for whatever still reaches it.
struct TkiStateRelease {
    ~TkiStateRelease() {
        TkiState& s = state();
        {
            std::lock_guard<std::mutex> g(s.keptLock);
            std::set<int32_t>().swap(s.keptChannels);
        }
        forgetTexts(s);
    }
} gTkiStateRelease;

// Notes the registration a connect keeps for the channel.
void keepRegistration(int32_t channel) {
    std::lock_guard<std::mutex> g(state().keptLock);
    state().keptChannels.insert(channel);
}

// Takes over the registration a connect kept for the channel; false when there is none.
bool takeKeptRegistration(int32_t channel) {
    std::lock_guard<std::mutex> g(state().keptLock);
    // Test and removal are one step under the lock, so two disconnects of the same channel cannot
    // both take the one registration.
    return state().keptChannels.erase(channel) > 0;
}

// Hands the text over as an argument of "%s", so percent signs inside it are not read as a format.
// It also serves as the write function of the trace sink, and does nothing while no trace library
// is bound.
void traceText(int kind, const char* text) {
    auto fn = state().trace.tracef;
    if (fn) fn(kind, "%s", text);
}

// Lines are cut to 2047 characters plus the terminator. The attribute lets the compiler check the
// arguments against a literal format.
__attribute__((format(printf, 2, 3))) void traceLine(int kind, const char* format, ...) {
    if (!state().trace.tracef) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    traceText(kind, text);
}

std::string settingValue(const std::string& section, const std::string& key,
                         const std::string& fallback) {
    const std::string v = plat::profileString(state().settingsPath, section, key, fallback);
    // A key that is present but empty also gives the fallback, so an empty "Executable" still
    // becomes "pdufw", while "Driver", whose fallback is empty, stays empty.
    return v.empty() ? fallback : v;
}

void* openLibrary(const std::string& name) {
    // RTLD_NOW resolves the library's functions while loading, so an unresolved one fails here and
    // not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the global scope;
    // they are reached through dlsym on the handle.
    return dlopen(toolkitLibraryPath(name, state().ownLibraryPath).c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string libraryFolder() {
    return plat::dirName(state().ownLibraryPath);
}

// A path below the library's folder; the settings may write it with backslashes.
std::string besideLibrary(const std::string& relative) {
    std::string r = relative;
    for (char& c : r)
        if (c == '\\') c = '/';
    return plat::joinPath(libraryFolder(), r);
}

bool fileExists(const std::string& path) {
    // F_OK asks for existence alone: an unreadable file or a folder of that name also counts.
    return access(path.c_str(), F_OK) == 0;
}

// Download results that mean the VCI has no such file. TKI_Connect then goes on with an empty
// version, which leads to an upload; TKI_LoadCrashLog returns the code without tracing an error.
bool isAbsentFileResult(int32_t r) {
    return r == 242 || r == 603 || r == 610;
}

// Records one toolkit call's result in the call's record.
int32_t record(tk::C_ApiCall& call, int32_t r) {
    // The result is handed back unchanged, so a toolkit call can be recorded and tested in one
    // expression.
    call.SetResult(uint32_t(r));
    return r;
}

// Registration of the calling thread, released when the scope ends unless kept.
class CRegistration {
  public:
    explicit CRegistration(tk::C_ApiCall& call)
        : ok_(record(call, state().tk.initialiseToolkit()) == 0) {}
    ~CRegistration() {
        if (!kept_) state().tk.unInitialiseToolkit();
    }
    // A copy would release the same registration a second time.
    CRegistration(const CRegistration&) = delete;
    CRegistration& operator=(const CRegistration&) = delete;
    bool ok() const { return ok_; }
    // Leaves the registration standing when the scope ends; after a successful connect its release
    // falls to TKI_Disconnect or TKI_Exit.
    void keep() { kept_ = true; }

  private:
    bool ok_;
    bool kept_ = false;
};

// IsChannelConnected with its flag preset to 0; false when the query failed.
bool askConnected(tk::C_ApiCall& call, int32_t channel, int32_t* connected) {
    *connected = 0;
    const int32_t r = state().tk.isChannelConnected(channel, connected);
    // "Not connected" is an ordinary answer here, so it stays out of the record; otherwise a query
    // that worked would leave an error as the result of the whole call.
    if (r != kNotConnectedAnswer) record(call, r);
    return r == 0 || r == kNotConnectedAnswer;
}

// A device record filled from the connected or else the selected device of the channel.
class CDeviceRecord {
  public:
    CDeviceRecord(tk::C_ApiCall& call, int32_t channel) {
        // Comes before the early return below, because the destructor clears the record on every
        // path and needs it initialised.
        state().tk.deviceInit(&record_);
        int32_t connected = 0;
        if (!askConnected(call, channel, &connected)) return;
        const int32_t r = connected ? state().tk.getConnectedDevice(channel, &record_)
                                    : state().tk.getSelectedDevice(channel, &record_);
        filled_ = record(call, r) == 0;
    }
    ~CDeviceRecord() { state().tk.deviceClear(&record_); }
    CDeviceRecord(const CDeviceRecord&) = delete;
    CDeviceRecord& operator=(const CDeviceRecord&) = delete;
    bool filled() const { return filled_; }
    Vonda_DEVICE* get() { return &record_; }

  private:
    ToolkitDeviceRecord record_{};
    // Stays false when either the connection query or the fetch failed. The failing result is then
    // in the call's record, which is why callers answer with publicResult.
    bool filled_ = false;
};

int32_t publicResult(tk::C_ApiCall& call) {
    return call.GetPublicResult();
}

// Records one of this library's own codes and returns it as it is, without the conversion that
// publicResult asks of the record.
int32_t ownResult(tk::C_ApiCall& call, int32_t code) {
    call.SetResult(uint32_t(code));
    return code;
}

// Sends the traces of the common toolkit code through traceText. TKI_Init and TKI_Exit put an
// empty sink in its place before they close the trace library.
void bindTraceSink() {
    tk::TraceSink sink;
    sink.write = &traceText;
    tk::TkSetTraceSink(sink);
}

// The local file for the VCI's version file: a fresh private file in the temporary folder.
std::string newLocalFile() {
    std::string pattern = plat::joinPath(plat::tempDir(), "PDUXXXXXX");
    // mkstemp creates the file and writes the unique name over the X characters in place, so
    // pattern holds the real path afterwards. The descriptor is closed because the download takes
    // a path.
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        close(fd);
        return pattern;
    }
    return besideLibrary("pduapi_tmp.tmp");
}

std::string readPackageVersion(const std::string& packagePath, const std::string& versionFile) {
    // An unreadable archive or a missing entry ends as an empty text, which mustUploadPackage
    // answers with true.
    return packageVersionOf(readArchiveEntry(packagePath, versionFile));
}

std::string fileNamePart(const std::string& path) {
    return std::string(tk::C_String(path.c_str()).GetFileName().GetData());
}

} // namespace

// With the own library in /opt/pdu, "vxmgr.dll" gives /opt/pdu/vxmgr.so and "sub\vxmgr.DLL" gives
// /opt/pdu/sub/vxmgr.so. An absolute path keeps its folder and changes only the ending.
std::string toolkitLibraryPath(const std::string& name, const std::string& ownLibraryPath) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    // The length test keeps the pointer arithmetic inside the text and leaves a bare ".dll" as it
    // is.
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".dll") == 0)
        n = n.substr(0, n.size() - 4) + ".so";
    if (!n.empty() && n[0] == '/') return n;
    return plat::joinPath(plat::dirName(ownLibraryPath), n);
}

int32_t deviceFamilyFromSerial(int32_t serial) {
    if (serial < 0) return 0;
    // Both bounds belong to the range: 180000 and 199999 give 3, while 0, 179999 and 200000 give
    // 1.
    return serial >= 180000 && serial <= 199999 ? 3 : 1;
}

bool TKI_IsInitialised() {
    return state().initialised.load();
}

int32_t tkiInitFromSettings() {
    const std::string& path = CSettings::getInstance().getPath();
    if (path.empty()) return kTkiNoSettingsPath;
    return TKI_Init(path, libraryPath());
}

// Loads in two stages, the trace library first, so that failures of the toolkit stage can already
// be traced. When both libraries are loaded it returns before changing the state; after a failure
// it may be called again.
int32_t TKI_Init(const std::string& settingsPath, const std::string& ownLibraryPath) {
    TkiState& s = state();
    if (s.traceLibrary && s.toolkitLibrary) return kTkiAlreadyLoaded;
    s.settingsPath = settingsPath;
    s.ownLibraryPath = ownLibraryPath;

    // A trace library left by a failed load is loaded anew: the setting may have changed.
    if (s.traceLibrary) {
        // The sink and the table both lead into the library, so they are emptied before it is
        // closed.
        tk::TkSetTraceSink(tk::TraceSink{});
        s.trace = TraceFunctions{};
        dlclose(s.traceLibrary);
    }
    s.traceLibrary = openLibrary(settingValue("SETTING", "vxtraceDll", "vxtrace.dll"));
    // A configured library that cannot be opened is replaced by the default name; the toolkit
    // library below gets the same second try.
    if (!s.traceLibrary) s.traceLibrary = openLibrary("vxtrace.dll");
    if (!s.traceLibrary) return kTkiNoTraceLibrary;
    void* trace[3] = {dlsym(s.traceLibrary, "tracef"), dlsym(s.traceLibrary, "traceBuffer"),
                      dlsym(s.traceLibrary, "traceSetModuleA")};
    if (!trace[0] || !trace[1] || !trace[2]) return kTkiMissingFunction;
    // Copying the bytes avoids a cast from object to function pointer; it relies on the struct's
    // members standing in the order of the lookups above.
    std::memcpy(&s.trace, trace, sizeof s.trace);
    bindTraceSink();
    s.trace.traceSetModuleA("--- PDUAPITKI");

    if (s.toolkitLibrary) {
        traceLine(kKindDebug1, "vxtrace.dll already loaded");
        return kTkiAlreadyLoaded;
    }
    s.toolkitName = settingValue("SETTING", "vxmgr", "vxmgr.dll");
    s.toolkitLibrary = openLibrary(s.toolkitName);
    if (!s.toolkitLibrary) s.toolkitLibrary = openLibrary("vxmgr.dll");
    if (!s.toolkitLibrary) {
        traceLine(kKindDebug1, "Could not load vxmgr.dll from '%s'", s.toolkitName.c_str());
        return kTkiNoToolkitLibrary;
    }
    void* fns[kToolkitFunctionCount];
    for (size_t i = 0; i < kToolkitFunctionCount; ++i) {
        fns[i] = dlsym(s.toolkitLibrary, kToolkitExportNames[i]);
        if (!fns[i]) {
            traceLine(kKindDebug1, "Could not instantiate one function from vxmgr");
            // A library without every export is not used at all.
            dlclose(s.toolkitLibrary);
            s.toolkitLibrary = nullptr;
            return kTkiMissingFunction;
        }
    }
    std::memcpy(&s.tk, fns, sizeof s.tk);

    // Must be set before the registration below: if that fails, TKI_Exit does the cleanup, and it
    // would return early without the flag.
    s.initialised = true;
    tk::C_ApiCall call("TKI_Init", true);
    // On success this registration is not released here; it keeps the toolkit initialised between
    // calls until TKI_Exit drains it.
    if (record(call, s.tk.initialiseToolkit()) != 0) {
        const int32_t r = publicResult(call);
        TKI_Exit();
        return r;
    }
    traceLine(kKindDebug1, "Init Toolkit is done");
    return 0;
}

int32_t TKI_Exit() {
    TkiState& s = state();
    if (!s.initialised) {
        // A TKI_Init that failed before setting the flag has already stored its texts, so they are
        // freed on this path too.
        forgetTexts(s);
        return kTkiNotInitialised;
    }
    // Registrations are counted, so one release may not be enough: those left by TKI_Init and by
    // connects without a disconnect are drained until the toolkit no longer answers 1.
    while (s.tk.isInitialised() == 1)
        s.tk.unInitialiseToolkit();
    s.initialised = false;
    {
        std::lock_guard<std::mutex> g(s.keptLock);
        // The registrations behind these entries ended with the loop above. An entry left here
        // would make a disconnect after the next TKI_Init release one that is not its own.
        s.keptChannels.clear();
    }
    forgetTexts(s);
    int32_t r = 0;
    tk::TkSetTraceSink(tk::TraceSink{});
    if (!s.traceLibrary)
        r = kTkiNotInitialised;
    else
        dlclose(s.traceLibrary);
    s.trace = TraceFunctions{};
    if (!s.toolkitLibrary)
        r = kTkiNotInitialised;
    else
        dlclose(s.toolkitLibrary);
    // Without this the next TKI_Init would see two handles and answer kTkiAlreadyLoaded.
    s.traceLibrary = s.toolkitLibrary = nullptr;
    return r;
}

// Checks what can be checked without a connection first (channel free, device selected, package
// present), then connects, compares versions, uploads if needed and starts the engine. From the
// connect onwards, errors leave through fail, which disconnects again.
int32_t TKI_Connect(const std::string& section, int32_t channel) {
    TkiState& s = state();
    if (!s.initialised) return kTkiNotInitialised;
    tk::C_ApiCall call("TKI_Connect", true);
    CRegistration reg(call);
    if (!reg.ok()) return publicResult(call);
    int32_t connected = 0;
    // A failed query and a channel that is already connected give the same code.
    if (!askConnected(call, channel, &connected) || connected) {
        reg.keep();
        return ownResult(call, kTkiWrongState);
    }
    {
        // Only the result of the fetch matters, as proof that a device is selected. The record is
        // cleared before the result is tested, so both paths release it.
        ToolkitDeviceRecord device{};
        s.tk.deviceInit(&device);
        const int32_t r = s.tk.getSelectedDevice(channel, &device);
        s.tk.deviceClear(&device);
        if (r != 0) {
            traceLine(kKindDebug3, "No device selected");
            return ownResult(call, kTkiNoDevice);
        }
    }
    const char* keys[4][2] = {{"Firmware", "pduapi_powerqlx.zip"},
                              {"Driver", ""},
                              {"VersionFile", "version.txt"},
                              {"Executable", "pdufw"}};
    // The defaults are written only when the settings file does not exist at all. In an existing
    // file a missing key is left missing, and settingValue supplies the default.
    if (!fileExists(s.settingsPath))
        for (auto& k : keys)
            plat::writeProfileString(s.settingsPath, section.c_str(), k[0], k[1]);
    const std::string firmware = settingValue(section, keys[0][0], keys[0][1]);
    const std::string driver = settingValue(section, keys[1][0], keys[1][1]);
    const std::string versionFile = settingValue(section, keys[2][0], keys[2][1]);
    const std::string executable = settingValue(section, keys[3][0], keys[3][1]);

    const std::string package = besideLibrary(firmware);
    // Tested before connecting, so a missing package leaves the channel as it was.
    if (!fileExists(package)) {
        traceLine(kKindDebug3, "Firmwarefile doesn't exist %s", package.c_str());
        return ownResult(call, kTkiNoPackage);
    }
    if (record(call, s.tk.connect(channel, "PDU API")) != 0) {
        traceLine(kKindDebug3, "Can't connect to VCI");
        return ownResult(call, kTkiWrongState);
    }
    // For use once the connection stands. The format must hold exactly one %s, for what. The
    // caller gets kTkiWrongState whichever step failed, and reg releases the registration on
    // return.
    auto fail = [&](const char* format, const std::string& what) {
        traceLine(kKindDebug3, format, what.c_str());
        s.tk.disconnect(channel);
        return ownResult(call, kTkiWrongState);
    };

    const std::string local = newLocalFile();
    // The engine's folder on the VCI bears the file name of the executable: the defaults give
    // "pdufw/version.txt".
    const std::string vciVersionPath = fileNamePart(executable) + "/" + versionFile;
    const int32_t downloaded =
        s.tk.downloadFileFromDevice(channel, vciVersionPath.c_str(), local.c_str());
    if (downloaded != 0 && !isAbsentFileResult(downloaded)) {
        unlink(local.c_str());
        return fail("Can't load file %s from VCI", vciVersionPath);
    }
    // No version file on the VCI gives an empty version, so a VCI without an engine gets the
    // package.
    const std::string vciVersion =
        downloaded == 0 ? plat::profileString(local, "VERSION", "Package", "") : "";
    unlink(local.c_str());
    const std::string packageVersion = readPackageVersion(package, versionFile);
    const bool upload = mustUploadPackage(vciVersion, packageVersion);
    // Parsed again for the trace line only; the decision is already in upload.
    const EngineVersion v = parseEngineVersion(vciVersion), p = parseEngineVersion(packageVersion);
    traceLine(kKindDebug3,
              "Firmwareversion Device %s - %d.%d.%d, Package %s - %d.%d.%d, Update necessary %d",
              vciVersion.c_str(), v.major, v.minor, v.patch, packageVersion.c_str(), p.major,
              p.minor, p.patch, upload ? 1 : 0);

    if (upload) {
        // Drivers are optional and go first, so a failed driver update ends the call before the
        // engine's folder on the VCI is deleted.
        if (!driver.empty()) {
            const std::string driverPath = besideLibrary(driver);
            if (record(call, s.tk.updateFirmware(channel, driverPath.c_str(), 0)) != 0)
                return fail("Can't upload drivers %s", driverPath);
            traceLine(kKindDebug3, "Upload drivers %s is done", driverPath.c_str());
        }
        // Removes the old engine's folder, so files missing from the new package do not remain.
        // The result is not looked at: a failure here does not stop the upload.
        s.tk.deleteDirectoryOnDevice(channel, fileNamePart(executable).c_str());
        if (record(call, s.tk.applicationUpload(channel, package.c_str(), executable.c_str())) != 0)
            return fail("Can't upload firmware %s", package);
        traceLine(kKindDebug3, "Upload firmware %s is done", package.c_str());
    } else {
        traceLine(kKindDebug3, "Upload drivers and firmware %s isn't neccessary", package.c_str());
    }
    // Runs with or without an upload, since the connect has to end with a started engine.
    if (record(call, s.tk.applicationStart(channel, executable.c_str(), 0)) != 0)
        return fail("Can't start application %s", executable);
    // Both steps belong together: keep() stops the release at the end of the scope, and the note
    // lets TKI_Disconnect find the registration. Without the note, the disconnect would register
    // anew and release only that one, leaving this one counted.
    reg.keep();
    keepRegistration(channel);
    return 0;
}

int32_t TKI_Disconnect(int32_t channel) {
    TkiState& s = state();
    if (!s.initialised) return kTkiNotInitialised;
    tk::C_ApiCall call("TKI_Disconnect", true);
    // The registration that TKI_Connect left is reused; else the call registers for itself.
    // Registrations count per process, so the toolkit's own answer cannot tell whose it is,
    // and releasing one not taken here would end the toolkit of the whole process.
    if (!takeKeptRegistration(channel) && record(call, s.tk.initialiseToolkit()) != 0)
        return publicResult(call);
    int32_t connected = 0;
    if (!askConnected(call, channel, &connected) || !connected) {
        // A registration is held from here on, taken over or made above, so each of the two ways
        // out releases it exactly once.
        s.tk.unInitialiseToolkit();
        return ownResult(call, kTkiWrongState);
    }
    // The engine is stopped while the channel is still connected. A failed stop does not keep the
    // channel from being disconnected.
    record(call, s.tk.applicationStop(channel));
    record(call, s.tk.disconnect(channel));
    s.tk.unInitialiseToolkit();
    return publicResult(call);
}

int32_t TKI_GetIpAddress(char** address, int32_t channel) {
    TkiState& s = state();
    if (!s.initialised) return kTkiNotInitialised;
    tk::C_ApiCall call("TKI_GetIpAddress", true);
    CRegistration reg(call);
    if (!reg.ok()) return publicResult(call);
    CDeviceRecord device(call, channel);
    if (!device.filled()) return publicResult(call);
    // The presets hold if a field cannot be read: medium -1 matches neither branch, and the caller
    // then gets an empty text.
    int32_t medium = -1, flags = 0;
    s.tk.deviceGetValue(device.get(), 7, 0, &medium);
    s.tk.deviceGetValue(device.get(), 24, 0, &flags);
    char text[32] = {0};
    if (medium == 0) s.tk.deviceGetText(device.get(), 22, 0, text, sizeof text);
    if (medium == 1) {
        // With both bits set (flags 3) the two reads go into the same buffer one after the other,
        // so field 32 takes the place of field 43.
        if (flags & 1) s.tk.deviceGetText(device.get(), 43, 0, text, sizeof text);
        if (flags & 2) s.tk.deviceGetText(device.get(), 32, 0, text, sizeof text);
    }
    // Guarantees an end for strdup, however much of the buffer the reads filled.
    text[sizeof text - 1] = '\0';
    // Without a place for the text the call still reports whether the device record could be
    // fetched.
    if (!address) return publicResult(call);
    *address = strdup(text);
    if (!*address) return ownResult(call, kTkiNoMemory);
    return publicResult(call);
}

// Common body of the three getters below; name labels the call's record. The result covers the
// registration and the fetch of the device record, not the read of the field itself, which is why
// TKI_GetWorkingState and TKI_GetPartType preset their variable.
int32_t TKI_GetDeviceValue(const char* name, int32_t fieldId, int32_t channel, int32_t* value) {
    TkiState& s = state();
    if (!s.initialised) return kTkiNotInitialised;
    tk::C_ApiCall call(name, true);
    CRegistration reg(call);
    if (!reg.ok()) return publicResult(call);
    CDeviceRecord device(call, channel);
    if (device.filled() && value) s.tk.deviceGetValue(device.get(), fieldId, 0, value);
    return publicResult(call);
}

int32_t TKI_GetSerialnumber(int32_t* serial, int32_t channel) {
    return TKI_GetDeviceValue("TKI_GetSerialnumber", 10, channel, serial);
}

int32_t TKI_GetWorkingState(int32_t* workingState, int32_t channel) {
    // -1 lies outside the accepted range, so a state that was not read cannot pass for a valid
    // one.
    int32_t v = -1;
    const int32_t r = TKI_GetDeviceValue("TKI_GetWorkingState", 5, channel, &v);
    if (workingState) *workingState = v;
    if (r != 0) return r;
    // The value is handed over even when it is refused: a state of 3 reaches the caller together
    // with kTkiBadWorkingState.
    return v >= 0 && v <= 2 ? 0 : kTkiBadWorkingState;
}

int32_t TKI_GetPartType(int32_t* partType, int32_t channel) {
    int32_t v = 0;
    const int32_t r = TKI_GetDeviceValue("TKI_GetPartType", 2, channel, &v);
    // Other values become 0 without an error: a part type of 2 gives 0 while the result stays 0.
    if (partType) *partType = r == 0 && (v == 1 || v == 3 || v == 4) ? v : 0;
    return r;
}

int32_t TKI_LoadCrashLog(int32_t channel) {
    TkiState& s = state();
    if (!s.initialised) return kTkiNotInitialised;
    tk::C_ApiCall call("TKI_LoadCrashLog", true);
    if (record(call, s.tk.initialiseToolkit()) != 0) return publicResult(call);
    int32_t connected = 0;
    if (!askConnected(call, channel, &connected)) return publicResult(call);
    // The log lands beside the settings file: settings in /etc/pdu/pdu.ini give
    // /etc/pdu/crash.log.
    const std::string local = plat::joinPath(plat::dirName(s.settingsPath), "crash.log");
    const std::string vciPath = "pdufw/crash.log";
    const int32_t r = s.tk.downloadFileFromDevice(channel, vciPath.c_str(), local.c_str());
    // Only a real failure is traced and has its local file removed, so no partial log is left; a
    // VCI without a crash log passes quietly.
    if (r != 0 && !isAbsentFileResult(r)) {
        traceLine(kKindDebug3, "Can't load file %s from VCI", vciPath.c_str());
        unlink(local.c_str());
    }
    return r;
}

namespace {

// Forwards to the process-wide functions and holds nothing itself, so several objects would share
// one state. Constructing one loads nothing: the libraries come with init() and go with end().
class CToolkitInterface : public IToolkit {
  public:
    int init(const std::string& settingsPath, const std::string& libraryPath) override {
        // TKI_Init does not test the path itself, so an empty one is refused here, with the same
        // code as in tkiInitFromSettings.
        if (settingsPath.empty()) return kTkiNoSettingsPath;
        return TKI_Init(settingsPath, libraryPath);
    }
    int end() override { return TKI_Exit(); }
};

} // namespace

std::unique_ptr<IToolkit> createToolkitInterface() {
    return std::make_unique<CToolkitInterface>();
}

} // namespace pdu
