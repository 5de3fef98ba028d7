/*
 * Records a device's monitor data to a file: one thread per device drains the selected rings,
 * writes their records as tagged blocks and packs the file when told to end. MonitoringConfigure
 * has to set the switch before MonitoringStart, and nothing is recorded until MonitoringEnable.
 * Callers steer the thread through a single request word and an event in the board; the thread
 * sets the word back to none once it has acted. The running state, 0, running or closing, tells
 * MonitoringStop whether the file is being packed and deserves a longer wait.
 */
#include "legacysl/sivci_monitoring.h"

#include "legacysl/sifs_monitor.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_transfer.h"

#include "legacycommon/lc_file.h"

#include "legacydrv/tl_trace.h"

#include "platform/local_time.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <zlib.h>

namespace {

constexpr uint32_t kRequestNone = 0, kRequestTerminate = 1, kRequestDisable = 2, kRequestEnable = 3;
constexpr uint16_t kRunning = 1, kClosing = 2;
constexpr uint32_t kEventWaitMs = 20;
constexpr uint16_t kRemoteRecordsMax = 60;

struct Monitor {
    uint16_t bit;
    uint8_t kind;   // the slot kind of a remote device's ring
    uint8_t tlRing; // the TL monitor ring of a local slave
    uint16_t recordSize;
    uint16_t localMax; // records a local slave delivers per read
};
// The bit both selects the monitor in the switch and marks its blocks in the file.
constexpr Monitor kMonitors[] = {
    {1, SIFS_KIND_CAN1, 0, 18, 500},
    {2, SIFS_KIND_CAN2, 1, 18, 500},
    {4, SIFS_KIND_UART1, 2, 8, 45},
    {8, SIFS_KIND_UART2, 3, 8, 45},
};
// Must hold the largest single read. That is 500 CAN records of 18 bytes, 9000 in all; 60 remote
// records need 1080 and 45 UART records 360.
constexpr size_t kReadBufferBytes = 500 * 18;

// Atomic because the monitoring thread reads it while another thread may set it.
std::atomic<void (*)(const char*)> g_packHook{nullptr};

void putLe16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

// Sunday 0, as the time record of the original platform counts.
int dayOfWeek(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day falls at the year's end.
    // For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, which leaves 5, a Friday.
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[(m - 1) % 12] + d) % 7;
}

std::string recordingHeader(uint32_t monitoringSwitch, uint16_t localSlave) {
    const plat::LocalTime t = plat::localNow();
    std::string h;
    putLe16(h, MON_HEADER_MAGIC1);
    putLe16(h, MON_HEADER_MAGIC2);
    // The byte length of the time that follows, eight values of two bytes. The whole header is 29
    // bytes long.
    putLe16(h, 16);
    for (int v : {t.year, t.month, dayOfWeek(t.year, t.month, t.day), t.day, t.hour, t.minute,
                  t.second, t.millisecond})
        putLe16(h, uint16_t(v));
    putLe16(h, uint16_t(monitoringSwitch));
    putLe16(h, uint16_t(MON_TICKS_PER_SECOND & 0xFFFF));
    putLe16(h, uint16_t(MON_TICKS_PER_SECOND >> 16));
    h.push_back(char(localSlave ? 1 : 0));
    return h;
}

// The waiting records of one monitor into `buffer`: their count.
uint16_t readMonitor(SIFSDevice* device, const Monitor& m, uint8_t* buffer) {
    uint16_t count = 0;
    if (device->localSlave) {
        count = m.localMax;
        OSEnterLock(device->link->monitorLock);
        SIFSMonitorRead(device, m.tlRing, &count, m.recordSize, buffer, 0x2D);
        OSLeaveLock(device->link->monitorLock);
        return count;
    }
    uint8_t ring = 0;
    if (!SIFSLockMonitorKind(device, m.kind, &ring)) return 0;
    count = kRemoteRecordsMax;
    SIFSMonitorRead(device, ring, &count, m.recordSize, buffer, 0x3C);
    SIFSUnlockMonitor(device, ring);
    return count;
}

// Three CAN records of monitor 1 get the head 01 00 36 00, for 54 bytes. The flush after each
// block hands it to the system, so a crash of the process loses no finished block.
void writeBlock(FILE* file, uint16_t bit, const uint8_t* records, uint16_t bytes) {
    std::string head;
    putLe16(head, bit);
    putLe16(head, bytes);
    std::fwrite(head.data(), 1, head.size(), file);
    std::fwrite(records, 1, bytes, file);
    std::fflush(file);
}

struct RequestTaken {
    const std::atomic<uint32_t>* request;
};
bool requestTaken(const void* context) {
    return static_cast<const RequestTaken*>(context)->request->load() == kRequestNone;
}

struct StopWait {
    const OSThread* thread;
    const std::atomic<uint16_t>* running;
    bool whilePacking;
};
// The thread's end always satisfies the wait. With `whilePacking` set, leaving the closing state
// does too, which happens shortly before the thread ends.
bool stopped(const void* context) {
    const StopWait* w = static_cast<const StopWait*>(context);
    if (OSThreadEnded(w->thread)) return true;
    return w->whilePacking && w->running->load() != kClosing;
}

// The request is stored before the event is set, so the woken thread finds it. The wait is bounded
// and its outcome ignored: a busy thread may act on the request only after the return. Without a
// thread or a switch nothing happens.
void ask(SIFSDevice* device, uint32_t request) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !board->monitoringSwitch || !board->monitoringThread) return;
    board->monitoringRequest = request;
    OSSetEvent(board->monitoringEvent);
    const RequestTaken wait{&board->monitoringRequest};
    OSWaitUntil(requestTaken, &wait, MON_REQUEST_WAIT_MS);
}

} // namespace

void MonitoringSetPackHook(void (*hook)(const char* name)) {
    g_packHook = hook;
}

void MonitoringConfigure(SIFSDevice* device, uint32_t monitoringSwitch, const char* folder) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board) return;
    board->monitoringSwitch = monitoringSwitch;
    std::snprintf(board->monitoringFolder, sizeof board->monitoringFolder, "%s",
                  folder ? folder : "");
}

bool MonitoringRunning(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    return board && board->monitoringRunning.load() != 0;
}

// Success does not mean that a thread runs: with the switch at 0 nothing is started, and a running
// thread is left alone.
SIStatus MonitoringStart(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board) return SI_INVALID_PARAMETER;
    if (!board->monitoringSwitch || board->monitoringRunning.load()) return SI_OK;
    if (!board->monitoringEvent) board->monitoringEvent = OSCreateEvent();
    if (!board->monitoringEvent) return SI_NO_MEMORY;
    board->monitoringRequest = kRequestNone;
    // Set before the thread exists, since the thread clears it at its own end and a later store
    // here could overwrite that.
    board->monitoringRunning = kRunning;
    OSCloseHandleRef(&board->monitoringThread);
    board->monitoringThread = OSCreateThread(MonitoringThread, device);
    if (!board->monitoringThread) {
        board->monitoringRunning = 0;
        return SI_NO_MEMORY;
    }
    return SI_OK;
}

void MonitoringStop(SIFSDevice* device) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !board->monitoringThread) return;
    board->monitoringRequest = kRequestTerminate;
    OSSetEvent(board->monitoringEvent);
    StopWait wait{board->monitoringThread, &board->monitoringRunning, false};
    bool ended = OSWaitUntil(stopped, &wait, MON_REQUEST_WAIT_MS);
    // A thread that packs its file is not ended from outside: its recording would be lost.
    if (!ended && board->monitoringRunning.load() == kClosing) {
        // The long wait ends as soon as packing is over; the short one after it covers the few
        // steps left until the thread has ended.
        wait.whilePacking = true;
        OSWaitUntil(stopped, &wait, MON_PACK_WAIT_MS);
        wait.whilePacking = false;
        ended = OSWaitUntil(stopped, &wait, MON_REQUEST_WAIT_MS);
    }
    if (!ended) {
        TracePrintf("Monitoring thread: not ended, left to itself\n");
        OSCloseHandleRef(&board->monitoringThread);
        board->monitoringRequest = kRequestNone;
        return; // the thread keeps its event and the device
    }
    // Reached only when the thread has ended, so nobody waits on the event that is closed below.
    OSTerminateThread(&board->monitoringThread);
    board->monitoringRequest = kRequestNone;
    OSCloseEvent(board->monitoringEvent);
    board->monitoringEvent = nullptr;
}

void MonitoringDisable(SIFSDevice* device) {
    ask(device, kRequestDisable);
}

void MonitoringEnable(SIFSDevice* device) {
    ask(device, kRequestEnable);
}

// Serves a pending request first in each round, then reads the rings. It starts disabled and looks
// for requests every 20 ms, or sooner when the event is set.
uint32_t MonitoringThread(void* parameter) {
    SIFSDevice* device = static_cast<SIFSDevice*>(parameter);
    SIVCIBoard* board = SIVCIBoardOf(device);
    const plat::LocalTime t = plat::localNow();
    char name[VCI_MONITORING_FOLDER_MAX + 64];
    // The folder is put directly before the name, so it has to end with its separator.
    std::snprintf(name, sizeof name, "%sPhysical_%04d-%02d-%02d_%02d-%02d-%02d.mon",
                  board->monitoringFolder, t.year, t.month, t.day, t.hour, t.minute, t.second);
    TracePrintf("Monitoring thread: started, log to %s\n", name);
    FILE* file = FileOpen(name, "w+b"); // without a file the reads still drain the rings
    uint8_t* buffer = static_cast<uint8_t*>(OSMalloc(kReadBufferBytes));
    bool enabled = false;
    OSPaceState pace{};
    for (;;) {
        const uint32_t request = board->monitoringRequest.load();
        if (request == kRequestTerminate) {
            // Set before packing starts, so that MonitoringStop can tell a long pack from a thread
            // that hangs.
            board->monitoringRunning = kClosing;
            if (file) MonitoringPackFile(file, name);
            board->monitoringRequest = kRequestNone;
            TracePrintf("Monitoring thread: terminated\n");
            break;
        }
        if (request == kRequestDisable) {
            enabled = false;
            board->monitoringRequest = kRequestNone;
            TracePrintf("Monitoring thread: monitoring disabled\n");
            OSWaitEvent(board->monitoringEvent, kEventWaitMs);
            continue;
        }
        if (request == kRequestEnable) {
            // Each enabling writes a new header, so a file that was disabled in between holds
            // several, each with its own start time.
            enabled = true;
            if (file) {
                const std::string h = recordingHeader(board->monitoringSwitch, device->localSlave);
                std::fwrite(h.data(), 1, h.size(), file);
                std::fflush(file);
            }
            board->monitoringRequest = kRequestNone;
            TracePrintf("Monitoring thread: monitoring enabled\n");
        }
        // Without a buffer the thread records nothing but still answers requests, so callers do
        // not wait in vain.
        if (!enabled || !buffer) {
            OSWaitEvent(board->monitoringEvent, kEventWaitMs);
            continue;
        }
        bool delivered = false;
        for (const Monitor& m : kMonitors) {
            if (!(board->monitoringSwitch & m.bit)) continue;
            const uint16_t count = readMonitor(device, m, buffer);
            if (!count) continue;
            delivered = true;
            if (file) writeBlock(file, m.bit, buffer, uint16_t(count * m.recordSize));
        }
        // After a round with data the rings are read again at once; the pacing starts over and
        // sleeps only after empty rounds.
        if (delivered)
            pace = OSPaceState{};
        else
            OSPacedSleep(&pace);
    }
    OSFree(buffer);
    board->monitoringRunning = 0;
    return 0;
}

// Replaces the recording by its zlib stream and a 12-byte trailer; despite the temporary name it
// is no zip archive. With valid parameters the file is closed here whatever the outcome, so the
// caller must not use it again.
SIStatus MonitoringPackFile(FILE* file, const char* name) {
    if (!file || !name) return SI_INVALID_PARAMETER;
    TracePrintf("Compressing monitoring data\n");
    if (void (*hook)(const char*) = g_packHook.load()) hook(name);
    std::fflush(file);
    const long length = FileLength(file);
    uint8_t* plain = length >= 0 ? static_cast<uint8_t*>(OSMalloc(size_t(length))) : nullptr;
    bool read = false;
    if (plain) {
        std::rewind(file);
        read = std::fread(plain, 1, size_t(length), file) == size_t(length);
    }
    FileClose(file);
    // Room for the compressed data: 1000 bytes give 1112, raised to zlib's own bound where that is
    // larger. The 12 bytes added in the allocation are for the trailer.
    uLongf size = uLongf(length) * 11 / 10 + 12;
    if (length >= 0 && size < compressBound(uLong(length))) size = compressBound(uLong(length));
    uint8_t* packed = read ? static_cast<uint8_t*>(OSMalloc(size + 12)) : nullptr;
    SIStatus result = SI_OK;
    if (!packed || compress2(packed, &size, plain, uLong(length), 1) != Z_OK) {
        TracePrintf(".. compress error\n");
        result = SIVCI_COMPRESSION;
    } else {
        // compress2 has set `size` to the packed length, so the trailer follows directly. Its last
        // value is the plain length, low byte first: 1000 becomes E8 03 00 00.
        for (uint32_t v : {MON_PACKED_MAGIC1, MON_PACKED_MAGIC2, uint32_t(length)})
            for (int i = 0; i < 4; ++i)
                packed[size++] = uint8_t(v >> (8 * i));
        const std::string zip = std::string(name) + ".zip";
        FILE* out = FileOpen(zip.c_str(), "wb");
        const bool written = out && std::fwrite(packed, 1, size, out) == size;
        const bool closed = out && FileClose(out) == 0;
        // The packed file takes the plain one's place in one step: there is no moment without
        // the recording.
        if (written && closed && std::rename(zip.c_str(), name) == 0) {
            TracePrintf(".. ok\n");
        } else {
            TracePrintf(".. cannot write %s\n", zip.c_str());
            // Only the packed copy goes; the plain recording stays under its name.
            FileDelete(zip.c_str());
            result = SIVCI_FILE_ERROR;
        }
    }
    OSFree(packed);
    OSFree(plain);
    return result;
}
