/*
 * Prints monitor records as text lines to a log file that opens only if a switch file exists, then
 * rewrites the identifiers of transmitted records in the caller's array. The switch is looked at
 * once, on the first call with records, and the answer, even a failed open, holds until the reset.
 * Logging comes before the rewrite, so the lines show the identifiers as they arrived.
 */
#include "legacydrv/tl_monitor_log.h"

#include "legacydrv/tl_trace.h"

#include "tl_reset_parts.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_logLookMutex;
std::atomic<bool> g_logLooked{false};
FILE* g_log = nullptr; // set once, under the look

FILE* monitorLog() {
    if (!g_logLooked.load(std::memory_order_acquire)) {
        // The second test under the mutex stops two first callers from both opening the file; the
        // release store publishes g_log to readers that skip the lock.
        std::lock_guard<std::mutex> g(g_logLookMutex);
        if (!g_logLooked.load(std::memory_order_relaxed)) {
            if (access(kMonitorLogSwitch, F_OK) == 0) g_log = std::fopen(kMonitorLogFile, "wb");
            g_logLooked.store(true, std::memory_order_release);
        }
    }
    return g_log;
}

// The identifier sits left-aligned in the id bytes: for the short form, 0x24 0x60 gives 0x120 | 3
// = 0x123.
uint32_t plainIdentifier(const TLCanMonitorRecord& r) {
    const uint32_t b0 = r.id[0], b1 = r.id[1], b2 = r.id[2], b3 = r.id[3];
    if (r.flags & TL_MON_FLAG_29BIT) return b0 << 21 | b1 << 13 | b2 << 5 | b3 >> 3;
    return b0 << 3 | b1 >> 5;
}

} // namespace

void TLWriteMonitorLog(TLCanMonitorRecord* records, uint16_t count) {
    if (!records) return;
    FILE* log = monitorLog();
    for (uint16_t i = 0; i < count; ++i) {
        const TLCanMonitorRecord& r = records[i];
        if (log) {
            // One write per record, so records of two readers never mix within a line.
            const uint8_t* d = r.data;
            // The stamp prints as signed 32 bits, so 0xFFFFFFFF appears as -1.
            std::fprintf(log, "%s%ld %c(%03x) %03x %02x %02x %02x %02x %02x %02x %02x %02x\n",
                         r.flags & TL_MON_FLAG_OVERRUN ? "OVERRUN\n" : "",
                         long(int32_t(TLMonitorStamp(r))), (r.flags & 1) ? 'T' : 'R',
                         unsigned(r.flags), unsigned(TLMonitorId(r)), d[0], d[1], d[2], d[3], d[4],
                         d[5], d[6], d[7]);
        }
        if (r.flags & TL_MON_FLAG_OVERRUN) TracePrintf("SlaveMonOverrun\n");
    }
    if (log) std::fflush(log);
    for (uint16_t i = 0; i < count; ++i)
        if ((records[i].flags & TL_MON_KIND_MASK) == TL_MON_KIND_TRANSMITTED)
            TLSetMonitorId(records[i], plainIdentifier(records[i]));
}

// Needs all writers finished, since they use the FILE pointer without holding this mutex.
void TLResetMonitorLogState() {
    std::lock_guard<std::mutex> g(g_logLookMutex);
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
    g_logLooked.store(false);
}
