// What a DPR slave shows of itself: the debug area traced once a second, the hex dump of the
// whole DPR, and the trace thread that hands the CS firmware's trace records to the protocol
// slots' debug panels.
#include "dpr_boot_internal.h"

#include "legacydpr/dpr_access.h"

#include "legacydrv/os_layer.h"

#include "dpr/dpr_layout.h"
#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

// Hands the device to a starting trace thread, which takes it from here and not from its argument.
// The thread sets it back to null once it has copied what it needs.
std::atomic<TLDeviceContext*> g_dprTraceHandOver{nullptr};

namespace {

// Shared by the whole process, so the devices together give one debug trace a period, not one
// each.
std::atomic<uint64_t> g_lastDebugMs{0};
std::atomic<bool> g_debugDone{false}; // the first call of the process is always due

plat::CriticalSection& dumpLock() {
    static plat::CriticalSection lock;
    return lock;
}

// Low byte first, whatever the PC's own order: bytes 34 12 give 0x1234.
uint16_t u16(const uint8_t* b) {
    return uint16_t(b[0] | b[1] << 8);
}
uint32_t u32(const uint8_t* b) {
    return uint32_t(u16(b)) | uint32_t(u16(b + 2)) << 16;
}

// One trace record to its slot's panel.
void report(TLDeviceContext* device, const uint8_t* record) {
    // Bytes 0-1 are the index of the state name, byte 2 the slot, byte 3 an overrun flag and bytes
    // 4-7 the value before scaling.
    const uint16_t text = u16(record);
    const uint8_t slot = record[2];
    if (slot >= DPR_TRACE_SLOTS) {
        TracePrintf("DPRTraceThread: record of slot %u skipped\n", unsigned(slot));
        return;
    }
    const ProtocolDebugPanel* panel = device->debugPanels[slot];
    if (!panel || !panel->isOpen || !panel->stateTrace) return;
    // The overrun goes out ahead of the record's own state, and also when the state's index has no
    // name.
    if (record[3]) panel->stateTrace(panel->panel, "Overrun", 0);
    if (text < panel->stateCount && panel->stateNames && panel->stateNames[text])
        panel->stateTrace(panel->panel, panel->stateNames[text],
                          u32(record + 4) / DPR_TRACE_VALUE_SCALE);
}

} // namespace

void DPRDebug(TLDeviceContext* device) {
    if (!device) return;
    uint8_t area[DPR_DEBUG_BYTES] = {};
    DPRSelectPage(device);
    DPRReadBlock(device, DPR_DEBUG_AREA, area, sizeof area);
    DPRUnlock(device, 0);
    // Room for the 10 characters of the title, 3 per byte, a line break between rows of 16, the
    // last line break and the terminator.
    char text[16 + 4 * DPR_DEBUG_BYTES];
    int n = std::snprintf(text, sizeof text, "DPRDebug:\n");
    for (unsigned i = 0; i < DPR_DEBUG_BYTES; ++i) {
        if (i && i % 16 == 0) text[n++] = '\n';
        n += std::snprintf(text + n, sizeof text - size_t(n), "%02x ", area[i]);
    }
    text[n++] = '\n';
    text[n] = 0;
    TracePrintf("%s", text);
}

void DPRDebugTick(TLDeviceContext* device) {
    if (!device || !device->traceOption) return;
    const uint64_t now = plat::monoMs();
    uint64_t last = g_lastDebugMs.load();
    // A gap of 1000 ms is still too early, 1001 ms is due.
    if (g_debugDone.load() && now - last <= 1000) return;
    // Of several threads that loaded the same last time, one wins the exchange and traces; the
    // rest return.
    if (!g_lastDebugMs.compare_exchange_strong(last, now)) return; // another device's turn
    g_debugDone.store(true);
    DPRDebug(device);
}

void DPRHexDump(TLDeviceContext* device) {
    if (!device) return;
    uint8_t dpr[DPR_WINDOW_BYTES];
    DPRSelectPage(device);
    DPRReadBlock(device, 0, dpr, sizeof dpr);
    DPRUnlock(device, 0);
    // Held over all lines, so that two dumps do not mix in the trace; the DPR page is already
    // released here.
    std::lock_guard<plat::CriticalSection> g(dumpLock());
    TracePrintf("DPR:");
    for (unsigned line = 0; line < DPR_WINDOW_BYTES; line += 16) {
        // Line break, 4 digits and a blank make 6, 16 bytes make 48, the terminator 1: 55 of 56
        // used.
        char text[8 + 3 * 16];
        int n = std::snprintf(text, sizeof text, "\n%04x ", line);
        for (unsigned i = 0; i < 16; ++i)
            n += std::snprintf(text + n, sizeof text - size_t(n), "%02x ", dpr[line + i]);
        TracePrintf("%s", text);
    }
    TracePrintf("\n");
}

uint32_t DPRTraceThread(void*) {
    TLDeviceContext* device = g_dprTraceHandOver.load();
    DPRBootState* state = device ? device->dprBoot : nullptr;
    if (!state) {
        g_dprTraceHandOver.store(nullptr);
        return 0;
    }
    const DprRingDesc ring = state->traceRing;
    g_dprTraceHandOver.store(nullptr);
    // A stop asked for before the loop began is answered here, by the same return to 0 that ends
    // the loop.
    if (state->traceStop.load()) {
        state->traceStop.store(0);
        return 0;
    }
    DPRSelectPage(device);
    uint16_t read = DPRRead16(device, ring.read);
    DPRUnlock(device, 0);
    // An index outside the ring would address beyond its records, so reading begins at 0 instead.
    if (read >= ring.size) read = 0;
    uint16_t badTraced = 0xFFFF;
    while (!state->traceStop.load()) {
        DPRSelectPage(device);
        const uint16_t write = DPRRead16(device, ring.write);
        if (write >= ring.size) {
            // No index: it would never be met.
            if (write != badTraced)
                TracePrintf("DPRTraceThread: write index %u at or beyond %u records\n",
                            unsigned(write), unsigned(ring.size));
            // Remembered so that the 1 ms poll does not trace the same bad index again and again.
            badTraced = write;
        } else {
            badTraced = 0xFFFF;
            // Takes the records up to write, wrapping at the end: with 8 records, read 6 and write
            // 1, it reports 6, 7 and 0 and stops with read at 1.
            while (read != write) {
                uint8_t record[DPR_TRACE_RECORD_BYTES];
                DPRReadBlock(device, ring.data + uint32_t(read) * DPR_TRACE_RECORD_BYTES, record,
                             sizeof record);
                report(device, record);
                read = uint16_t((read + 1) % ring.size);
            }
            // Written back after the records have been copied out, so their places are not
            // released too early.
            DPRWrite16(device, ring.read, read);
        }
        DPRUnlock(device, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The answer DPRStopTraceThread waits for; the thread does not touch state after it.
    state->traceStop.store(0);
    return 0;
}

void DPRStopTraceThread(TLDeviceContext* device) {
    if (!device || !device->traceOption || !device->dprBoot) return;
    DPRBootState* state = device->dprBoot;
    if (!state->traceThread) return;
    // 1 asks the thread to stop, and the thread's own store of 0 confirms it, so the wait below
    // looks for 0.
    state->traceStop.store(1);
    TracePrintf("Terminate TRACE THREAD\n");
    const bool reacted = OSWaitUntil(
        [](const void* s) { return static_cast<const DPRBootState*>(s)->traceStop.load() == 0; },
        state, DPR_TRACE_HANDOVER_MS);
    if (reacted) {
        OSTerminateThread(&state->traceThread); // it has left its loop: this joins it
    } else {
        TracePrintf("DPRStopTraceThread: the trace thread did not end within %u ms, left to "
                    "itself\n",
                    unsigned(DPR_TRACE_HANDOVER_MS));
        // Without the confirmation a join could block, so just the handle is given up, and
        // traceLeft notes that the thread may still run.
        OSCloseHandleRef(&state->traceThread);
        state->traceLeft = true;
    }
    TracePrintf(".. OK\n");
    state->traceThreadId = 0;
    // A thread left running may still report to the panels: they stay until the device goes.
    if (reacted) TLDebugPanelCloseAll(device);
}
