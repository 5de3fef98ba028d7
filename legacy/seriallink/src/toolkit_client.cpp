/*
 * Runs the Vonda toolkit library on a thread of its own to connect a device, bring its server
 * application up to date and start it. ToolkitStart hangs a client record on the board, starts the
 * thread and waits for a published result. The thread loads the library, connects, publishes, then
 * watches the device until ToolkitStop asks it to end. The two sides share only that record, so it
 * must be attached before the thread starts and may be freed only after the thread has ended.
 * kOsprey counts as a success that keeps the thread alive without an application.
 */
#include "legacysl/toolkit_client.h"

#include "legacysl/sivci_link.h"
#include "legacysl/sivci_transfer.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_image.h"

#include "legacycommon/lc_file.h"

#include "legacydrv/os_outside_library.h"
#include "legacydrv/os_temp_file.h"
#include "legacydrv/tl_trace.h"

#include "vonda/vonda_toolkit.h"

#include <cstdio>
#include <cstring>
#include <string>

// The order must match enum Entry below, because ToolkitLoadLibrary stores each symbol under the
// index of its name and fn() reads it back by the enum value. A new entry point needs the same
// place in both lists, and a matching TOOLKIT_ENTRY_POINTS.
const char* const kToolkitEntryNames[TOOLKIT_ENTRY_POINTS] = {"VondaToolkitInitialiseToolkit",
                                                              "VondaToolkitUnInitialiseToolkit",
                                                              "VondaToolkitGetWLANMode",
                                                              "VondaToolkitSelectDevice",
                                                              "VondaToolkitGetSelectedDevice",
                                                              "VondaToolkitGetConnectedDevice",
                                                              "VondaToolkitIsChannelConnected",
                                                              "VondaToolkitIsDevicePresent",
                                                              "VondaToolkitConnect",
                                                              "VondaToolkitReconnect",
                                                              "VondaToolkitDisconnect",
                                                              "VondaToolkitApplicationUpload",
                                                              "VondaToolkitApplicationStart",
                                                              "VondaToolkitApplicationStop",
                                                              "VondaToolkitDownloadFileFromDevice",
                                                              "VondaToolkitDeleteFileOnDevice",
                                                              "VondaToolkitDeleteDirectoryOnDevice",
                                                              "VondaToolkitGetDeviceVoltage",
                                                              "VondadeviceInit",
                                                              "VondadeviceClear",
                                                              "VondadeviceGetValueLong",
                                                              "VondadeviceGetValue",
                                                              "VondadeviceGetText",
                                                              "VondadevicePutText",
                                                              "VondadevicePutValue"};

namespace {

// publish() narrows a status to 16 bits, so new values must fit that range. kOsprey is not a
// failure: ToolkitThread and ToolkitStart test for it beside SI_OK.
constexpr SIStatus kChannelZero = -750, kConnectFailed = -751, kNoLibrary = -752,
                   kMissingEntry = -753, kNotStarted = -756, kUploadFailed = -757, kWlanMode = -758,
                   kBadAddress = -759, kNoLogicalName = -760, kOsprey = -761, kChannelHeld = -762,
                   kLocked = -763, kSameAddress = -764, kSameName = -765, kNoDevice = -766,
                   kZeroAddress = -777;
constexpr size_t kNameChars = 10, kAddressChars = 16;

// Keeps the raw toolkit code behind the last connect failure, which the mapped status may hide. It
// is one value for the whole process, not one per device, and failures of upload or application
// start do not set it.
std::atomic<uint32_t> g_vendorCode{0};

// The entry points by their place in the table.
enum Entry {
    kInitialise = 0,
    kUnInitialise,
    kGetWlanMode,
    kSelectDevice,
    kGetSelected,
    kGetConnected,
    kIsChannelConnected,
    kIsDevicePresent,
    kConnect,
    kReconnect,
    kDisconnect,
    kUpload,
    kStart,
    kStop,
    kDownload,
    kDeleteFile,
    kDeleteDirectory,
    kVoltage,
    kDeviceInit,
    kDeviceClear,
    kGetValueLong,
    kGetValue,
    kGetText,
    kPutText,
    kPutValue
};

// The cast is unchecked: E and F have to name the same function, which is why calls go through TK
// with both written side by side.
template <Entry E, class F> F* fn(const ToolkitClient* c) {
    return reinterpret_cast<F*>(c->entries[E]);
}
// decltype takes only the function's type from the toolkit header and never refers to the function
// itself, so the calls go through the loaded table and need no link-time import.
#define TK(client, entry, name) fn<entry, decltype(name)>(client)

// Gives null when the device has no board or no client is attached. The connect, version and
// upload functions use the result unchecked, so they may run only while ToolkitStart's client is
// on the board.
ToolkitClient* clientOf(SIFSDevice* d) {
    SIVCIBoard* board = SIVCIBoardOf(d);
    return board ? static_cast<ToolkitClient*>(board->toolkit) : nullptr;
}

// A failed read gives 0, which a caller cannot tell from a stored 0.
int32_t number(const ToolkitClient* c, Vonda_DEVICE* record, int32_t field) {
    int32_t v = 0;
    if (TK(c, kGetValue, VondadeviceGetValue)(record, field, 0, &v) != 0) return 0;
    return v;
}

// A text field cut to `chars` characters (the toolkit's text may be longer).
std::string text(const ToolkitClient* c, Vonda_DEVICE* record, int32_t field, size_t chars) {
    // The buffer starts empty and its last byte is forced to zero, so the string ends inside it
    // however much the toolkit writes.
    char buffer[VONDA_TEXT_CAP] = "";
    TK(c, kGetText, VondadeviceGetText)(record, field, 0, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = 0;
    std::string t(buffer);
    if (t.size() > chars) t.resize(chars);
    return t;
}

// Four decimal numbers 0-255 and nothing else; false otherwise.
bool parseAddress(const std::string& t, uint32_t* address) {
    uint32_t value = 0;
    const char* p = t.c_str();
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9') return false;
        uint32_t n = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            n = n * 10 + uint32_t(*p - '0');
            // Stopping at the fourth digit or above 255 keeps n small enough never to overflow.
            // Leading zeros pass within three digits: "010" is 10, but "0010" is refused.
            if (++digits > 3 || n > 255) return false;
        }
        value = value << 8 | n;
        if (part < 3 && *p++ != '.') return false;
    }
    if (*p != 0) return false;
    *address = value;
    return true;
}

// Hands the connect result to the waiting ToolkitStart. The release store of `published` must stay
// last: whoever sees it through resultPublished() also sees the result, `running` and `present`
// written before it, which is why the result itself can be relaxed.
void publish(ToolkitClient* c, SIStatus result, bool running) {
    c->result.store(int16_t(result), std::memory_order_relaxed);
    if (running) {
        c->running.store(1);
        c->present.store(1);
    }
    c->published.store(1, std::memory_order_release);
}

bool resultPublished(const void* context) {
    return static_cast<const ToolkitClient*>(context)->published.load(std::memory_order_acquire) !=
           0;
}

bool terminationRequested(const void* context) {
    return static_cast<const ToolkitClient*>(context)->terminate.load(std::memory_order_acquire) !=
           0;
}

// The thread has returned (after a failed connect `running` was never set).
bool threadDone(const void* context) {
    return OSThreadEnded(static_cast<const ToolkitClient*>(context)->thread);
}

// Uninitialising comes before the library is freed, since the entry points lead into that library.
// If loading failed the table is already cleared, so the toolkit call is skipped.
void shutDown(ToolkitClient* c) {
    if (c->entries[kUnInitialise]) {
        TracePrintf("** VondaToolkitUnInitialiseToolkit()\n");
        TK(c, kUnInitialise, VondaToolkitUnInitialiseToolkit)();
    }
    ToolkitFreeLibrary(c);
    c->running.store(0);
}

} // namespace

uint32_t ToolkitVendorCode() {
    return g_vendorCode.load();
}

ToolkitClient* ToolkitClientOf(SIFSDevice* device) {
    return clientOf(device);
}

// Fills the whole table or nothing: one missing symbol frees the library again and gives
// kMissingEntry, so later calls need not test single entries.
SIStatus ToolkitLoadLibrary(ToolkitClient* c) {
    TracePrintf("Load toolkit DLL\n");
    // Only from the outside-library folder: no folder of the search path can put its own.
    c->library = OSLoadOutsideLibrary("vxmgr.dll");
    if (!c->library) return kNoLibrary;
    for (uint16_t i = 0; i < TOOLKIT_ENTRY_POINTS; ++i) {
        c->entries[i] = OSOutsideLibrarySymbol(c->library, kToolkitEntryNames[i]);
        if (!c->entries[i]) {
            TracePrintf("Missing %s in the toolkit DLL\n", kToolkitEntryNames[i]);
            ToolkitFreeLibrary(c);
            return kMissingEntry;
        }
    }
    return SI_OK;
}

// Clearing the table with the handle keeps shutDown() from calling into an unloaded library, and
// makes a second call harmless.
void ToolkitFreeLibrary(ToolkitClient* c) {
    if (!c) return;
    if (c->library) OSFreeOutsideLibrary(c->library);
    c->library = nullptr;
    std::memset(c->entries, 0, sizeof c->entries);
}

// Puts version.cld in the folder of the given file and accepts both kinds of slash:
// "C:\fw\app.bin" gives "C:\fw\version.cld". A bare file name or null gives "version.cld",
// relative to the current folder. snprintf cuts a result that does not fit.
void ToolkitVersionFilePath(const char* path, char* out, size_t size) {
    const std::string p = path ? path : "";
    const size_t slash = p.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::snprintf(out, size, "%sversion.cld", folder.c_str());
}

// Answers 1 when the application has to be uploaded and 0 when the device's copy will do. It
// downloads the device's version.cld next to the firmware file, compares its header with the
// device record's first image version, and deletes the download whatever the outcome.
int ToolkitCheckServerVersion(SIFSDevice* d) {
    ToolkitClient* c = clientOf(d);
    char local[1024];
    ToolkitVersionFilePath(c->firmwareFile, local, sizeof local);
    TracePrintf("** VondaToolkitDownloadFileFromDevice()\n");
    const std::string remote = std::string(c->application) + "/version.cld";
    // Starting from 1 means that a failed download, a file that cannot be opened or one shorter
    // than a header all lead to an upload.
    int answer = 1;
    if (TK(c, kDownload, VondaToolkitDownloadFileFromDevice)(c->channel, remote.c_str(), local) ==
        0) {
        if (FILE* f = FileOpen(local, "rb")) {
            uint8_t bytes[FW_HEADER_SIZE];
            if (std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes) {
                FWImageHeader h;
                FWDecodeHeader(bytes, &h);
                // Version 3 with build 12 gives 312. For the Plover letter the build is left out,
                // so the same header gives 300.
                uint32_t vci = uint32_t(h.version) * 100;
                if (d->letter != TL_LETTER_PLOVER) vci += h.build;
                const uint32_t file = d->imageCount ? d->imageVersions[0] : 0;
                TracePrintf("Check server versions VCI=%d, file=%d\n", int(vci), int(file));
                answer = file < TOOLKIT_MIN_SERVER_VERSION || file != vci ? 1 : 0;
            }
            FileClose(f);
        }
    }
    FileDelete(local);
    // The forced update overrides even a matching version, but not in Quasar mode.
    if (d->locateMode != SIFS_MODE_QUASAR && c->settings && c->settings->forceUpdate) {
        TracePrintf("###### Force update of Kastor on Turbine ######\n\n");
        answer = 1;
    }
    return answer;
}

// Extracts the server image that fits the locate mode from the firmware file into a temporary file
// and sends that to the device. The temporary file is deleted on the failure paths too; an
// extraction error is passed on as it is, while a toolkit error becomes kUploadFailed.
SIStatus ToolkitUploadApplication(SIFSDevice* d) {
    ToolkitClient* c = clientOf(d);
    // A new file of its own in the temporary folder; on the VCI it is the application's.
    char* path = OSTempFileName();
    if (!path) return SIVCI_FILE_ERROR;
    const char* image =
        d->locateMode == SIFS_MODE_QUASAR ? "QUASAR_DIAGSERVER_CODE" : "VCI_DIAGSERVER_CODE";
    if (int r = FWExtractImageData(c->firmwareFile, image, path)) {
        OSTempFileDelete(path);
        return r;
    }
    TracePrintf("** VondaToolkitApplicationUpload() %s\n", path);
    const int32_t r =
        TK(c, kUpload, VondaToolkitApplicationUpload)(c->channel, path, c->application);
    OSTempFileDelete(path);
    if (r) {
        TracePrintf("Error: VondaToolkitApplicationUpload error %d\n", int(r));
        return kUploadFailed;
    }
    return SI_OK;
}

// Does the whole connection on the toolkit thread: load, initialise, check the selected device,
// connect, read the address, update and start the application. It does not undo its steps on
// failure; it records them in `connected` and `started`, and ToolkitThread cleans up after it.
SIStatus ToolkitConnect(SIFSDevice* d) {
    ToolkitClient* c = clientOf(d);
    g_vendorCode = 0;
    if (SIStatus r = ToolkitLoadLibrary(c)) return r;
    TracePrintf("** VondaToolkitInitialiseToolkit()\n");
    if (int32_t r = TK(c, kInitialise, VondaToolkitInitialiseToolkit)()) {
        g_vendorCode = uint32_t(r);
        return kConnectFailed;
    }
    int32_t held = 0;
    TK(c, kIsChannelConnected, VondaToolkitIsChannelConnected)(c->channel, &held);
    TracePrintf("** VondaToolkitIsChannelConnected(), %d\n", int(held));
    // A channel that is already connected is left alone: `connected` stays 0, so this client will
    // not disconnect it.
    if (held) return kChannelHeld;

    Vonda_DEVICE record{};
    // Every return from here on has to clear the record first, until the last clear() after the
    // address is read.
    auto clear = [&] { TK(c, kDeviceClear, VondadeviceClear)(&record); };
    TK(c, kDeviceInit, VondadeviceInit)(&record);
    TracePrintf("** VondaToolkitGetSelectedDevice(%d)\n", int(c->channel));
    const int32_t selected =
        TK(c, kGetSelected, VondaToolkitGetSelectedDevice)(c->channel, &record);
    if (selected) {
        TracePrintf("VondaToolkitGetSelectedDevice() returns error %ld, using defaults.\n",
                    long(selected));
        // A failed query does not end the attempt by itself. Only a record whose field 2 reads 0
        // does; otherwise the connect below goes ahead without the name check.
        if (number(c, &record, 2) == 0) {
            clear();
            TracePrintf("  Toolkit reports Osprey is disconnected. Abort\n");
            return kNoDevice;
        }
    } else {
        TracePrintf("Toolkit parameters:\n");
        const int32_t kind = number(c, &record, 2);
        const int32_t medium = number(c, &record, 7);
        const std::string name = text(c, &record, 9, kNameChars);
        // This path returns before the version check and the application start, so `started` stays
        // 0 and the thread later only has to disconnect.
        if (kind == 0) {
            TracePrintf("** VondaToolkitConnect(%d, %s, %d)\n", int(c->channel), c->application, 0);
            TK(c, kConnect, VondaToolkitConnect)(c->channel, c->application);
            c->connected = 1;
            TracePrintf("  Toolkit reports Osprey is connected. Switching to Osprey\n");
            clear();
            return kOsprey;
        }
        if (name.empty()) {
            TracePrintf("  logicalName=NULL\n");
            clear();
            return kNoLogicalName;
        }
        TracePrintf("  logicalName=%.50s\n", name.c_str());
        TracePrintf("  access media=%s\n", medium ? "WLAN" : "Ethernet");
        c->medium = uint32_t(medium);
    }

    g_vendorCode = 0;
    TracePrintf("** VondaToolkitConnect(%s, %d)\n", c->application, int(c->channel));
    int32_t result = TK(c, kConnect, VondaToolkitConnect)(c->channel, c->application);
    if (result) {
        TracePrintf("Error: VondaToolkitConnect error %d\n", int(result));
    } else {
        // The record still holds the selected device's fields, so it is cleared before the
        // connected device's are read into it. `result` now carries the outcome of that query, and
        // the test below covers both calls.
        clear();
        result = TK(c, kGetConnected, VondaToolkitGetConnectedDevice)(c->channel, &record);
        c->connected = 1;
    }
    if (result) {
        clear();
        g_vendorCode = uint32_t(result);
        // Three codes get a status of their own, for example 930 becomes kSameName (-765). The
        // rest share kConnectFailed, and ToolkitVendorCode() tells them apart.
        return result == 506   ? kLocked
               : result == 930 ? kSameName
               : result == 931 ? kSameAddress
                               : kConnectFailed;
    }

    const int32_t medium = number(c, &record, 7);
    // Field 22 holds the address for a cabled device. Over WLAN the mode picks the field instead:
    // 1 takes 43 and 2 takes 32. A mode left at 0 ends in kWlanMode.
    int32_t field = 22;
    if (medium != 0) {
        int32_t mode = 0;
        TK(c, kGetWlanMode, VondaToolkitGetWLANMode)(c->channel, &mode);
        if (mode == 1) {
            TracePrintf("  mode=street\n");
            field = 43;
        } else if (mode == 2) {
            TracePrintf("  mode=garage\n");
            field = 32;
        } else {
            TracePrintf("  unexpected WLAN mode %d!\n", int(mode));
            clear();
            return kWlanMode;
        }
    }
    // The longest valid address has 15 characters, so cutting at 16 cannot turn an overlong text
    // into a valid one.
    const std::string address = text(c, &record, field, kAddressChars);
    clear();
    uint32_t value = 0;
    if (!parseAddress(address, &value)) {
        TracePrintf("  bad %s IP address %s!\n", medium ? "WLAN" : "LAN",
                    address.empty() ? "NULL" : address.c_str());
        return kBadAddress;
    }
    TracePrintf("  IP address=%s\n", address.c_str());
    if (value == 0) return kZeroAddress;
    if (c->settings) c->settings->vciAddress = value;

    if (ToolkitCheckServerVersion(d) == 1)
        if (SIStatus r = ToolkitUploadApplication(d)) return r;
    // Starts the application at most twice. Codes 613 and 616 on the first attempt cause an upload
    // before the second; another error is simply tried once more. A second failure gives
    // kNotStarted.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TracePrintf("** VondaToolkitApplicationStart()\n");
        result = TK(c, kStart, VondaToolkitApplicationStart)(c->channel, c->application, 0);
        if (result == 0) {
            c->started = 1;
            return SI_OK;
        }
        if ((result == 613 || result == 616) && attempt == 0) {
            TracePrintf(".. cannot start application, load it\n");
            if (SIStatus r = ToolkitUploadApplication(d)) return r;
        }
    }
    TracePrintf("Error: VondaToolkitApplicationStart error %d\n", int(result));
    return kNotStarted;
}

// Thread body: connects, publishes the result, then stays until termination is requested, because
// the connection belongs to this thread's client. On the way out it stops the application before
// disconnecting, and frees the library last.
uint32_t ToolkitThread(void* parameter) {
    SIFSDevice* d = static_cast<SIFSDevice*>(parameter);
    ToolkitClient* c = clientOf(d);
    TracePrintf("Toolkit thread running\n");
    const SIStatus result = ToolkitConnect(d);
    if (result != SI_OK && result != kOsprey) {
        TracePrintf("Toolkit thread terminated - DLL load error\n");
        // The result goes out before the clean-up, so ToolkitStart may wake while shutDown() still
        // uses the client. That is why ToolkitStop waits for the thread itself to end before it
        // frees anything.
        publish(c, result, false);
        shutDown(c);
        return 0;
    }
    publish(c, result, true);
    // The wait doubles as the polling interval: each time it runs out without a request, the
    // device's presence is checked once. A kOsprey connection is not polled.
    while (!OSWaitUntil(terminationRequested, c, TOOLKIT_WATCH_MS)) {
        if (result != SI_OK || !c->watch.load()) continue;
        int32_t present = 0;
        const int32_t r =
            TK(c, kIsDevicePresent, VondaToolkitIsDevicePresent)(c->channel, &present);
        c->present = r == 0 && present ? 1 : 0;
        // Once the device is gone, or the query fails, polling stops and `present` stays 0 until
        // something sets `watch` again.
        if (!c->present) c->watch = 0;
    }
    if (c->started) {
        const int32_t r = TK(c, kStop, VondaToolkitApplicationStop)(c->channel);
        TracePrintf("** VondaToolkitApplicationStop()=%d\n", int(r));
        c->started = 0;
    }
    if (c->connected) {
        const int32_t r = TK(c, kDisconnect, VondaToolkitDisconnect)(c->channel);
        TracePrintf("** VondaToolkitDisconnect()=%d\n", int(r));
        c->connected = 0;
    }
    shutDown(c);
    TracePrintf("Toolkit thread terminated\n");
    return 0;
}

// Blocks until the thread has published or the timeout runs out; a timeout setting of 0 means the
// default. The strings are duplicated, but `settings` is kept as a pointer that the thread reads
// and writes, so it must outlive the thread.
SIStatus ToolkitStart(SIFSDevice* d, VCILocateSettings* settings, const char* application,
                      const char* firmwareFile) {
    SIVCIBoard* board = SIVCIBoardOf(d);
    if (!board || !settings) return SI_INVALID_PARAMETER;
    const uint32_t timeout = settings->toolkitConnectTimeout ? settings->toolkitConnectTimeout
                                                             : TOOLKIT_DEFAULT_CONNECT_MS;
    TracePrintf("ToolkitThread-timeout=%ld\n", long(timeout));
    if (settings->toolkitChannel == 0) return kChannelZero;
    ToolkitClient* c = OSNew<ToolkitClient>();
    if (!c) return SI_NO_MEMORY;
    // The thread is given only the device and finds its client through the board, so this and the
    // fields below must be set before it is created.
    board->toolkit = c;
    c->settings = settings;
    c->application = OSStrDup(application ? application : "");
    c->firmwareFile = OSStrDup(firmwareFile ? firmwareFile : "");
    c->channel = settings->toolkitChannel;
    c->watch = 1;
    if (!c->application || !c->firmwareFile) return SI_NO_MEMORY;
    c->thread = OSCreateThread(ToolkitThread, d);
    if (!c->thread) return SI_NO_MEMORY;
    // On a timeout the thread may still be connecting, so the client stays on the board, where a
    // later ToolkitStop can find it.
    if (!OSWaitUntil(resultPublished, c, timeout)) return SI_THREAD_SYNC_TIMEOUT;
    const SIStatus result = c->result.load(std::memory_order_relaxed);
    if (result != SI_OK && result != kOsprey) ToolkitStop(d); // frees the client
    return result;
}

// Asks the thread to end, waits up to TOOLKIT_STOP_MS, and frees the client only if the thread has
// really ended. Without a client it does nothing. After a failed start the thread is already on
// its way out, and the request does no harm.
void ToolkitStop(SIFSDevice* d) {
    ToolkitClient* c = clientOf(d);
    if (!c) return;
    if (c->thread && !OSThreadEnded(c->thread)) {
        c->terminate.store(1, std::memory_order_release);
        if (!OSWaitUntil(threadDone, c, TOOLKIT_STOP_MS)) {
            TracePrintf("%d- Force toolkit thread termination\n", int(OSProcessClockMs()));
            c->running = 0;
        }
    }
    // A thread that did not end keeps its record: nothing it may touch is freed.
    if (c->thread && !OSThreadEnded(c->thread)) {
        OSCloseHandleRef(&c->thread);
        return;
    }
    OSTerminateThread(&c->thread);
    OSFree(c->application);
    OSFree(c->firmwareFile);
    // The board must drop its pointer before the client is deleted, or clientOf() would hand out
    // freed memory.
    SIVCIBoardOf(d)->toolkit = nullptr;
    delete c;
}
