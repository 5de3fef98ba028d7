// The monitoring row of the VCI build: the core's monitoring channel, and while monitoring runs
// the K-Line trace device, whose records go into the packets beside the CAN frames.
#include "ktrace_dev.h"
#include "mon_prot.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* TRACE_DEVICE = "/dev/kbasetrace/0";
constexpr size_t TRACE_BATCH = 10; // records per read
constexpr size_t TRACE_RECORD = 16;
static_assert(sizeof(Mon_tKLineTrace) == TRACE_RECORD, "the device's record");

// Does nothing when the channel has no monitoring state or the trace is already open, so a
// repeated start keeps the descriptor it has.
void openTrace(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc || mc->klineTrace != MON_TRACE_CLOSED) return;
    int fd = ktrace_devOpen(TRACE_DEVICE);
    if (fd < 0) {
        std::printf("traceopen failed\n");
        std::fflush(stdout);
        return; // monitoring runs on the CAN controllers alone
    }
    mc->klineTrace = fd;
    ktrace_devWrite(fd, "ALL", 3);
}

// Safe to repeat: after the first call the field holds MON_TRACE_CLOSED, so a stop followed by a
// close and a free writes "NONE" and closes the descriptor once.
void closeTrace(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc) return;
    if (mc->klineTrace != MON_TRACE_CLOSED) {
        ktrace_devWrite(mc->klineTrace, "NONE", 4);
        ktrace_devClose(mc->klineTrace);
    }
    mc->klineTrace = MON_TRACE_CLOSED;
}

void readTrace(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc || mc->klineTrace == MON_TRACE_CLOSED) return;
    uint8_t buf[TRACE_BATCH * TRACE_RECORD];
    for (;;) {
        long n = ktrace_devRead(mc->klineTrace, buf, sizeof buf);
        if (n <= 0) return;
        // A full read of 160 bytes gives 10 records and asks for more; 48 bytes give 3 records,
        // and the short batch ends the loop without another read.
        size_t records = size_t(n) / TRACE_RECORD;
        for (size_t i = 0; i < records; ++i) {
            Mon_tKLineTrace t;
            memcpy(&t, buf + i * TRACE_RECORD, TRACE_RECORD);
            Mon_vKLineTraceInd(ch, t);
        }
        if (records < TRACE_BATCH) return;
    }
}

void rowMonitor(ProtocolChannel* ch, bool start) {
    Mon_stOps.vMonitor(ch, start);
    if (start)
        openTrace(ch);
    else
        closeTrace(ch);
}

void rowClose(ProtocolChannel* ch) {
    Mon_stOps.vClose(ch);
    closeTrace(ch);
}

void rowTask(ProtocolChannel* ch, uint8_t flag) {
    Mon_stOps.vTask(ch, flag);
    readTrace(ch);
}

// The trace goes first because closeTrace looks up the descriptor in the channel's state, which
// must still exist then.
void rowFreeState(ProtocolChannel* ch) {
    closeTrace(ch);
    Mon_stOps.vFreeState(ch);
}

PDU_tProtocolOps linuxRow() {
    // Starts from a copy of the core's row, so the entries not replaced below stay the core's own.
    PDU_tProtocolOps r = Mon_stOps;
    r.vMonitor = rowMonitor;
    r.vClose = rowClose;
    r.vTask = rowTask;
    r.vFreeState = rowFreeState;
    return r;
}

} // namespace

// A const object at namespace scope is local to its file in C++; this declaration gives it the
// external linkage that the table in protocols.cpp needs.
extern const PDU_tProtocolOps Mon_stLinuxOps;
const PDU_tProtocolOps Mon_stLinuxOps = linuxRow();
