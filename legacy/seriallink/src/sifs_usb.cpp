// The USB link of a Harrier: the open through the outside USB link library, the buffer reset,
// the transfer thread with its packets, the device-change callback and the USB log.
#include "legacyharrier/sifs_harrier.h"

#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_response.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/os_outside_library.h"
#include "legacydrv/tl_trace.h"

#include "outside/win_device.h"

#include "platform/local_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/utsname.h>

// Opens the USB device, exchanges packets with it on a thread and closes it again. SIFSOpenUsb
// loads the library, asks it for the device name, opens the handle, resets the buffers and starts
// SIFSUsbTransferThread, which alternates usbSend and usbReceive. Bytes stay in the transmit ring
// until the slave acknowledges them. The handle is an atomic cell in which -1 means closed;
// whoever closes it swaps in -1 first, so the device-change callback and a normal close cannot
// both close the same handle.
void SIFSCloseSerialLink(SIFSDevice* device);

namespace {

// Values of a packet's first byte. 0x7F marks a full packet to the slave. In a packet from the
// slave the low six bits count the data and 0x80 announces a two-byte acknowledgement.
constexpr uint8_t kFullPacket = 0x7F;
constexpr uint8_t kWideAcknowledgement = 0x80;
constexpr uint8_t kCountMask = 0x3F;
const uint8_t kResetPacket[4] = {0xFF, 0xFF, 0x9A, 0x21};

// The log's name and the packet counter are the process's.
std::mutex g_logLock;
// An empty name turns the log off. The lock covers the name and the writing of a line.
std::string g_logFile;
// Raised before each write, so failed writes and reset packets are counted too.
std::atomic<uint32_t> g_packets{0};

// The serial link, the handle and the library go first, while device->harrier is still set,
// because the methods called here find them through it. The lock and the object follow.
void freeHarrier(SIFSDevice* device) {
    SIFSHarrierLink* h = device->harrier;
    if (!h) return;
    SIFSCloseSerialLink(device);
    const int32_t handle = h->usbHandle.exchange(-1);
    if (handle >= 0) windev_close(handle);
    SIFSUsbUnload(device);
    OSDeleteLock(h->serialLock);
    delete h;
    device->harrier = nullptr;
}

template <typename Fn> bool resolve(void* library, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(OSOutsideLibrarySymbol(library, name));
    // The cast checks nothing: the pointer type must match the library's function. A missing name
    // leaves null in *out.
    return *out != nullptr;
}

SIStatus loadLibrary(SIFSHarrierLink* h) {
    // A loaded library is kept, so the open loop can call this on each pass.
    if (h->conduit) return SI_OK;
    // From the outside-library folder only: neither the search path nor the working folder can
    // put another library in its place.
    h->conduit = OSLoadOutsideLibrary("Conduit.DLL");
    if (!h->conduit) return SI_USB_LIBRARY;
    // These three functions are required. If one is missing the library is released and the
    // pointer cleared, so the next call tries the load afresh.
    if (!resolve(h->conduit, "USBDeviceName", &h->deviceName) ||
        !resolve(h->conduit, "USBLaunchDetector", &h->launchDetector) ||
        !resolve(h->conduit, "USBCloseDetector", &h->closeDetector)) {
        OSFreeOutsideLibrary(h->conduit);
        h->conduit = nullptr;
        return SI_USB_LIBRARY_BAD;
    }
    // This one is optional: its result is ignored and callers test the pointer before using it.
    resolve(h->conduit, "USBSetDeviceChange", &h->setDeviceChange);
    TracePrintf("Device change detection=%d\n", h->setDeviceChange ? 1 : 0);
    return SI_OK;
}

void writeFailed(const char* line, int result, uint32_t error, int32_t handle, uint32_t done) {
    SIFSUsbLog("USB WriteFile() FAIL, err=%d/%d, handle=%d, lng=%d\n", result, int(error),
               int(handle), int(done));
    TracePrintf(line, result, int(error), int(handle), int(done));
}

// Writes one packet: 0, -242 (the link error is set), or 1 for a short write without a system
// error, which counts as sent.
int writePacket(SIFSDevice* d, const uint8_t packet[CONDUIT_PACKET_BYTES]) {
    const int32_t handle = d->harrier->usbHandle.load();
    uint32_t done = 0, error = 0;
    g_packets.fetch_add(1);
    const int r = windev_write(handle, packet, CONDUIT_PACKET_BYTES, &done, &error);
    // Success takes both a nonzero result and the full packet length.
    if (r && done == CONDUIT_PACKET_BYTES) return 0;
    writeFailed("USB WriteFile() FAILb, err=%d/%d, handle=%d, lng=%d\n", r, error, handle, done);
    if (error) {
        SIFSSetLinkError(d, SI_USB_DEVICE);
        return SI_USB_DEVICE;
    }
    TracePrintf("#### IGNORE\n");
    return 1;
}

// The bytes of the transmit ring (not taken) as full packets while more than 62 remain, then
// one last packet with the rest and the acknowledgement. The bytes sent, or -242.
int usbSend(SIFSDevice* d, uint16_t acknowledgement) {
    uint8_t data[SIFS_USB_SEGMENTED_MAX];
    // Without segmentation one round takes no more than fits the last packet, so the loop of full
    // packets does not run.
    const uint16_t max = d->segmentation ? SIFS_USB_SEGMENTED_MAX : SIFS_USB_LAST_MAX;
    const uint16_t n = RingBufRead(&d->transmit, max, data, kRingBufPeek);
    uint16_t at = 0;
    uint8_t packet[CONDUIT_PACKET_BYTES];
    while (n - at > SIFS_USB_LAST_MAX) {
        packet[0] = kFullPacket;
        std::memcpy(packet + 1, data + at, SIFS_USB_FULL_BYTES);
        if (writePacket(d, packet) < 0) return SI_USB_DEVICE;
        at = uint16_t(at + SIFS_USB_FULL_BYTES);
    }
    // Clears what a full packet left behind, so the unused tail goes out as zeros. With 20 bytes
    // waiting and an acknowledgement of 7 the packet starts 20, 7, followed by the data.
    std::memset(packet, 0, sizeof packet);
    packet[0] = uint8_t(n - at);
    packet[1] = uint8_t(acknowledgement);
    std::memcpy(packet + 2, data + at, size_t(n - at));
    // Sent even when the ring is empty: the packet then has count 0 and still carries the
    // acknowledgement.
    if (writePacket(d, packet) < 0) return SI_USB_DEVICE;
    // The thread hands this count to usbReceive as the most that the slave may acknowledge.
    return n;
}

// One packet of the slave: the next acknowledgement (the bytes stored), or a negative link
// error that ends the thread.
int usbReceive(SIFSDevice* d, uint16_t sent) {
    const int32_t handle = d->harrier->usbHandle.load();
    uint8_t p[CONDUIT_PACKET_BYTES] = {};
    uint32_t done = 0, error = 0;
    if (!windev_read(handle, p, sizeof p, &done, &error)) {
        SIFSUsbLog("USB ReadFile() FAIL, err=%d, handle=%d\n", int(error), int(handle));
        TracePrintf("USB ReadFile() FAIL, err=%d, handle=%d\n", int(error), int(handle));
        SIFSSetLinkError(d, SI_USB_DEVICE);
        return SI_USB_DEVICE;
    }
    if (done != CONDUIT_PACKET_BYTES) {
        SIFSUsbLog("USB ReadFile() FAIL, length=%d (should be %d), (%x %x)\n", int(done),
                   int(CONDUIT_PACKET_BYTES), unsigned(p[0]), unsigned(p[1]));
        TracePrintf("USB ReadFile() FAIL, length=%d (should be %d), (%x %x)\n", int(done),
                    int(CONDUIT_PACKET_BYTES), unsigned(p[0]), unsigned(p[1]));
        // A short read is still used if the announced data lie within it. With 10 bytes read, a
        // count of 5 needs 7 and passes; a count of 9 needs 11 and ends the link.
        if (uint32_t(p[0] & kCountMask) + 2 > done) {
            SIFSSetLinkError(d, SI_USB_DEVICE);
            return SI_USB_DEVICE;
        }
    }
    const bool wide = p[0] & kWideAcknowledgement;
    const uint16_t n = p[0] & kCountMask;
    const uint16_t head = wide ? 3 : 2;
    // First bytes 85 2C 01 mean five data bytes from offset 3 and 0x012C = 300 acknowledged.
    // Without the flag only seven bits are used, so at most 127 can be acknowledged.
    const uint16_t acknowledged = wide ? uint16_t(p[1] | p[2] << 8) : uint16_t(p[1] & 0x7F);
    // Six bits can announce 63 bytes, and with the head that makes up to 66, so the sum is checked
    // before anything is copied from the packet.
    if (head + n > CONDUIT_PACKET_BYTES) {
        TracePrintf("Bad USB packet: %u data bytes\n", unsigned(n));
        return 0; // dropped: nothing of it stored, the transmit ring as it was
    }
    if (acknowledged > sent) {
        // Taking more than was sent would drop commands the slave never got.
        TracePrintf("Bad USB packet: %u bytes acknowledged, %u sent\n", unsigned(acknowledged),
                    unsigned(sent));
        SIFSSetLinkError(d, SI_HARRIER_BAD_RESPONSE);
        return SI_HARRIER_BAD_RESPONSE;
    }
    // Bytes beyond the acknowledged ones remain at the front of the ring and go out again in the
    // next round.
    RingBufSkip(&d->transmit, acknowledged);
    if (n == 0) return 0;
    // The ring may take less than the packet holds. If 25 of 40 bytes fit, 25 is returned and only
    // those are acknowledged.
    const uint16_t stored = RingBufWrite(&d->stream, p + head, n);
    // Wakes the transfer thread itself, so the acknowledgement goes out without the idle wait; the
    // second event is for those who wait for response bytes.
    OSSetEvent(d->link->transmitEvent);
    OSSetEvent(d->link->responseEvent);
    return stored;
}

} // namespace

// Creates the state on first use and registers freeHarrier for its release. Null means either no
// device or no memory; SIFSOpenUsb tells the two apart by testing the device.
SIFSHarrierLink* SIFSHarrierOf(SIFSDevice* device) {
    if (!device) return nullptr;
    if (!device->harrier) {
        device->harrier = OSNew<SIFSHarrierLink>();
        if (device->harrier) device->freeHarrier = freeHarrier;
    }
    return device->harrier;
}

// Null and an empty path both switch the log off.
void SIFSUsbSetLogFile(const char* path) {
    std::lock_guard<std::mutex> g(g_logLock);
    g_logFile = path ? path : "";
}

uint32_t SIFSUsbPacketCount() {
    return g_packets.load();
}

void SIFSUsbLog(const char* format, ...) {
    std::lock_guard<std::mutex> g(g_logLock);
    if (g_logFile.empty() || !format) return;
    // Opened, appended to and closed for each line under the lock, so lines of different threads
    // do not mix. No line end is added; the caller's format must bring it.
    FILE* f = std::fopen(g_logFile.c_str(), "a");
    if (!f) return;
    const plat::LocalTime t = plat::localNow();
    std::fprintf(f, "%02d.%02d.%04d/%02d.%02d.%02d.%03d: WrCount=%d, ", t.day, t.month, t.year,
                 t.hour, t.minute, t.second, t.millisecond, int(g_packets.load()));
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fclose(f);
}

char* SIFSUsbFolder(const char* path) {
    if (!path || !*path) return nullptr;
    char* out = static_cast<char*>(OSCalloc(260));
    if (!out) return nullptr;
    const char* last = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p;
    // At most 259 of the 260 bytes are filled, which leaves room for the terminator. "a/b/c.dll"
    // gives "a/b", and a path without a separator gives an empty string. The buffer belongs to the
    // caller.
    const size_t n = last ? std::min<size_t>(size_t(last - path), 259) : 0;
    std::memcpy(out, path, n);
    return out;
}

void SIFSUsbDeviceChange(void* handleCell) {
    auto* cell = static_cast<std::atomic<int32_t>*>(handleCell);
    if (!cell) return;
    // The cell is the usbHandle registered by SIFSOpenUsb. The exchange yields the handle to one
    // closer only; one that comes later gets -1 and closes nothing.
    const int32_t handle = cell->exchange(-1);
    if (handle >= 0) windev_close(handle);
    TracePrintf("WM_DEVICECHANGE callback, close driver\n");
}

void SIFSUsbLaunchDetector(SIFSDevice* device) {
    SIFSHarrierLink* h = device ? device->harrier : nullptr;
    // Does nothing before the library is loaded or while a detector runs, so repeated calls start
    // only one.
    if (!h || !h->launchDetector || h->detectorRunning.load()) return;
    h->detectorContext = 0;
    h->launchDetector(&h->detectorContext);
    h->detectorRunning.store(1);
}

void SIFSUsbCloseDetector(SIFSDevice* device) {
    SIFSHarrierLink* h = device ? device->harrier : nullptr;
    // The running flag makes this harmless to call without a detector, as the unload and the
    // failed open attempts may do.
    if (!h || !h->detectorRunning.load()) return;
    if (h->closeDetector) h->closeDetector();
    h->detectorRunning.store(0);
}

void SIFSUsbUnload(SIFSDevice* device) {
    SIFSHarrierLink* h = device ? device->harrier : nullptr;
    if (!h) return;
    // The detector is closed and the callback withdrawn while the library is still loaded. The
    // function pointers are cleared after the release because they would lead into unloaded code.
    SIFSUsbCloseDetector(device);
    if (h->setDeviceChange) h->setDeviceChange(nullptr, nullptr);
    if (h->conduit) OSFreeOutsideLibrary(h->conduit);
    h->conduit = nullptr;
    h->deviceName = nullptr;
    h->launchDetector = nullptr;
    h->closeDetector = nullptr;
    h->setDeviceChange = nullptr;
}

void SIFSUsbCloseDevice(int, SIFSDevice* device) {
    SIFSHarrierLink* h = device ? device->harrier : nullptr;
    if (!h) return;
    // The threads stop before the handle closes, so the transfer thread does not go on using it.
    // The library stays loaded for the next open.
    SIFSStopLinkThreads(device);
    const int32_t handle = h->usbHandle.exchange(-1);
    if (handle >= 0) windev_close(handle);
}

bool SIFSUsbResetBuffers(SIFSDevice* device) {
    SIFSHarrierLink* h = device ? device->harrier : nullptr;
    if (!h || h->usbHandle.load() < 0) return false;
    uint8_t packet[CONDUIT_PACKET_BYTES] = {};
    std::memcpy(packet, kResetPacket, sizeof kResetPacket);
    TracePrintf("Issue buffer reset command\n");
    const int32_t handle = h->usbHandle.load();
    uint32_t done = 0, error = 0;
    g_packets.fetch_add(1);
    const int r = windev_write(handle, packet, sizeof packet, &done, &error);
    // Stricter than writePacket: a short write without a system error is a failure here, and
    // SIFSOpenUsb then opens the device anew.
    if (!r || done != CONDUIT_PACKET_BYTES) {
        writeFailed("USB WriteFile() FAIL, err=%d/%d, handle=%d, lng=%d\n", r, error, handle, done);
        return false;
    }
    TracePrintf(".. OK\n");
    OSSleep(100);
    return true;
}

SIStatus SIFSOpenUsb(SIFSDevice* device) {
    SIFSHarrierLink* h = SIFSHarrierOf(device);
    if (!h) return device ? SI_NO_MEMORY : SI_INVALID_PARAMETER;
    SIFSCloseSerialLink(device);
    utsname os{};
    if (uname(&os) != 0) {
        SIFSUsbLog("Cannot read OS version\n");
        return SI_USB_DEVICE;
    }
    TracePrintf("## Majorver=%d, Platform=%d\n", std::atoi(os.release), 2);
    TracePrintf("## (Win32=%d, WinNT=%d)\n", 1, 2);
    // An open device is left as it is; its threads are not started a second time.
    if (h->usbHandle.load() >= 0) return SI_OK;
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    bool retried = false;
    // Only a failed buffer reset leads to another pass. A missing library, name or device returns
    // at once, without using up the time.
    while (OSStopwatchElapsed(&sw) < SIFS_USB_OPEN_MS) {
        if (SIStatus r = loadLibrary(h)) return r;
        char name[CONDUIT_NAME_BYTES] = {};
        if (!h->deviceName(name, sizeof name)) {
            SIFSUsbLog("Cannot read USB driver name (%d/%d)\n", 0, int(sizeof name));
            TracePrintf("Cannot read USB driver name (%d/%d)\n", 0, int(sizeof name));
            return SI_USB_DEVICE;
        }
        // Ends the string even if the library filled the whole buffer.
        name[sizeof name - 1] = '\0';
        TracePrintf("Harrier device name=%s\n", name);
        const int32_t handle = windev_open(name);
        if (handle < 0) {
            SIFSUsbLog("Cannot create USB driver %d\n", int(WIN_ERROR_DEVICE_NOT_CONNECTED));
            return SI_USB_DEVICE;
        }
        h->usbHandle.store(handle);
        uint32_t version = 0, returned = 0;
        // The version serves the trace alone; if the request fails it stays 0 and the open goes
        // on.
        windev_control(handle, CONDUIT_REQUEST_DRIVER_VERSION, nullptr, 0, &version, sizeof version,
                       &returned);
        TracePrintf("Harrier driver version=0x%x (%d)\n", unsigned(version), int(version));
        if (h->setDeviceChange) h->setDeviceChange(SIFSUsbDeviceChange, &h->usbHandle);
        if (SIFSUsbResetBuffers(device)) {
            // An error left by an earlier connection is cleared before the threads start, so that
            // it is not taken for one of the new link.
            SIFSClearLinkError(device);
            return SIFSStartLinkThreads(device, SIFSUsbTransferThread);
        }
        if (!retried) TracePrintf("IssueHarrierBufferResetCommand failed, reattempt open.\n");
        retried = true;
        const int32_t old = h->usbHandle.exchange(-1);
        if (old >= 0) windev_close(old);
        SIFSUsbCloseDetector(device);
        OSSleep(1); // a pause on the layer's clock, so the bound also holds on a test's clock
    }
    TracePrintf("Failed to open USB driver\n");
    SIFSUsbLog("Failed to open USB driver\n");
    return SI_USB_DEVICE;
}

uint32_t SIFSUsbTransferThread(void* parameter) {
    SIFSDevice* d = static_cast<SIFSDevice*>(parameter);
    SIFSLinkContext* link = d->link;
    // Commands queued before the thread started are dropped, not sent over the new connection.
    RingBufSkip(&d->transmit, RingBufCount(&d->transmit));
    uint16_t acknowledgement = 0;
    link->transferRunning.store(1);
    for (;;) {
        // The wait also ends by time, so packets are exchanged when nobody sets the event. The
        // stop flag is read right after it, before the device is touched.
        OSWaitEvent(link->transmitEvent, SIFS_USB_IDLE_WAIT_MS);
        if (link->transferStop.load()) break;
        int sent = 0;
        // Mode 0 sends and receives, mode 1 sends once and turns into 2, and mode 2 does neither.
        if (d->transferMode.load() != 2) {
            sent = usbSend(d, acknowledgement);
            if (sent < 0) break;
            uint16_t one = 1;
            // Swaps only if the mode is still 1, so a mode set by another thread during the send
            // is not overwritten.
            d->transferMode.compare_exchange_strong(one, 2);
        }
        if (d->transferMode.load() != 0) {
            // Without a receive there is nothing to acknowledge, and an old count must not go out
            // with a later packet.
            acknowledgement = 0;
        } else {
            const int r = usbReceive(d, uint16_t(sent));
            if (r < 0) break;
            acknowledgement = uint16_t(r);
        }
        OSYield();
    }
    // Link errors leave the loop this way too. Clearing the stop flag lets a later thread on this
    // link run instead of ending at once.
    link->transferRunning.store(0);
    link->transferStop.store(0);
    return 0;
}
