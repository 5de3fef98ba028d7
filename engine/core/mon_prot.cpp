/*
 * Collects traffic records in one buffer per channel and decides when they are due as a packet.
 * The CAN and K-Line indications append while monitoring is active, the task counts the collect
 * timer down, and the data indication returns the byte count and rewinds the buffer without
 * erasing it. The caller therefore has to read the bytes before the next record is appended. The
 * row functions fit this to the operations table, through which a channel is locked, started,
 * stopped and freed.
 */
#include "mon_prot.h"

#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"
#include "vcimsg/vci_msg.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

uint32_t g_zeroTime = 0;

// The record of a channel, created when it has none.
MonitoringChannel* stateFor(ProtocolChannel* ch) {
    // Locking, setting ComParams and starting come through here, so whichever runs first creates
    // the record. The other functions only look it up and do nothing without one.
    if (!ch) return nullptr;
    if (MonitoringChannel* mc = Mon_pstState(ch)) return mc;
    MonitoringChannel* mc = Mon_createChannel();
    if (!mc) return nullptr;
    ch->protocolState = mc;
    PDU_PutUserMsg_INFO(0, "monitoring channel %p created", static_cast<void*>(mc));
    return mc;
}

uint32_t hostField(const uint8_t* set, uint32_t ofs) {
    return CPS_u32GetHost(set + ofs, 4);
}

} // namespace

// A plain record taken with malloc: the core's own free() of a channel's state releases it.
static_assert(std::is_trivially_copyable_v<MonitoringChannel>, "a plain record");

MonitoringChannel* Mon_pstState(ProtocolChannel* ch) {
    return ch ? static_cast<MonitoringChannel*>(ch->protocolState) : nullptr;
}

void Mon_initChannel(MonitoringChannel* mc) {
    // The zeroed mask, pattern and list length let every identifier pass. The fields set below are
    // those for which zero would be the wrong start.
    memset(mc, 0, sizeof *mc);
    mc->collectTimer = MON_TIMER_STOPPED;
    mc->packetSize = MON_DEFAULT_PACKET_SIZE;
    mc->klineTrace = MON_TRACE_CLOSED;
}

MonitoringChannel* Mon_createChannel() {
    PDU_PutUserMsg_INFO(0, "creating monitoring channel");
    MonitoringChannel* mc = static_cast<MonitoringChannel*>(malloc(sizeof(MonitoringChannel)));
    if (mc) Mon_initChannel(mc);
    return mc;
}

void Mon_destroyChannel(MonitoringChannel** mc) {
    if (!mc) return;
    free(*mc);
    *mc = nullptr;
}

bool Mon_equalsChannel(const MonitoringChannel*, const MonitoringChannel*) {
    return false;
}

bool Mon_bInitCan(ProtocolChannel* ch) {
    MonitoringChannel* mc = stateFor(ch);
    // False has two causes, a record that could not be created and a channel set that needs no
    // CAN; rowLock tells them apart by looking for the record.
    return mc && mc->channels != MON_CHANNELS_NO_CAN;
}

void Mon_SetComParams(ProtocolChannel* ch, const uint8_t* set) {
    MonitoringChannel* mc = stateFor(ch);
    if (!mc || !set) return;
    uint32_t collect = hostField(set, CPMON_OFS_COLLECTTIMEOUT);
    // A time of 0 means no time limit. Kept as 0 it would count as a timer that ran out, and
    // records would be due as soon as they arrive.
    mc->collectTime = collect == 0 ? MON_TIMER_STOPPED : collect;
    mc->packetSize = hostField(set, CPMON_OFS_DATAPACKETSIZE);
    mc->channels = set[CPMON_OFS_MONITOREDCHANNELS];
    mc->filterMask = hostField(set, CPMON_OFS_SETCANFILTERBITS);
    mc->filterPattern = hostField(set, CPMON_OFS_SETCANFILTERBITS + 4);
    // Never more than the list holds, whatever the set claims.
    uint8_t n = set[CPMON_OFS_SETCANFILTERIDS_LEN];
    mc->filterCount = n > MON_MAX_FILTER_IDS ? MON_MAX_FILTER_IDS : n;
    for (uint8_t i = 0; i < mc->filterCount; ++i)
        mc->filterIds[i] = hostField(set, CPMON_OFS_SETCANFILTERIDS + 4u * i);
    // A running monitor switches to the new controllers and starts a new collect period at once;
    // bytes already collected stay and fall under the new limits.
    if (mc->active) {
        can_setMonitoring(mc->channels, ch);
        mc->collectTimer = mc->collectTime;
    }
}

void Mon_vStart(ProtocolChannel* ch) {
    MonitoringChannel* mc = stateFor(ch);
    if (!mc) return;
    // Bytes left from an earlier run are dropped. The active mark is set before the CAN layer is
    // switched on, because frames that arrive without it are discarded.
    mc->collected = 0;
    mc->fill = 0;
    mc->active = 1;
    mc->collectTimer = mc->collectTime;
    can_setMonitoring(mc->channels, ch);
}

void Mon_vStop(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc) return;
    mc->active = 0;
    mc->collectTimer = MON_TIMER_STOPPED;
    can_setMonitoring(0, ch);
}

void Mon_vTask(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    // The stopped mark is the largest 32-bit value, so without this test it would count down like
    // a very long time.
    if (!mc || mc->collectTimer == MON_TIMER_STOPPED || !timerValid) return;
    // One pass takes off 10 units of 0.1 ms, so a timer of 25 goes 15, 5, 0 and then stays at 0
    // until a packet is taken.
    mc->collectTimer = mc->collectTimer > 10 ? mc->collectTimer - 10 : 0;
}

uint16_t Mon_ubUdsDataInd(ProtocolChannel* ch, uint32_t* timestamp) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc) return 0;
    uint16_t n = mc->collected;
    // The size is a threshold, not a cap, since records are never split: with 512 and records of
    // 19 bytes, 26 give 494 and the 27th makes a packet of 513. A size of 0 leaves only the time
    // limit.
    bool full = mc->packetSize != 0 && n >= mc->packetSize;
    bool timeUp = n != 0 && mc->collectTimer == 0;
    if (!full && !timeUp) return 0;
    if (timestamp) *timestamp = mc->packetTimestamp;
    mc->collected = 0;
    mc->fill = 0;
    // Only a timer that ran out is loaded again; a packet sent for its size leaves the running
    // period as it is.
    if (mc->collectTimer == 0) mc->collectTimer = mc->collectTime;
    return n;
}

bool passCANId(const MonitoringChannel* mc, uint32_t id) {
    // Both filters must agree. With mask 0x7F0 and pattern 0x7E0 the identifier 0x7E8 passes here,
    // but a list that is not empty must also name 0x7E8 itself.
    if ((id & mc->filterMask) != mc->filterPattern) return false;
    if (mc->filterCount == 0) return true;
    for (uint8_t i = 0; i < mc->filterCount; ++i)
        if (mc->filterIds[i] == id) return true;
    return false;
}

void Mon_vCanDataInd(ProtocolChannel* ch, const uint8_t* data, uint8_t dlc, uint8_t received,
                     uint8_t controller, uint8_t flags, uint32_t id, uint32_t timestamp) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc || !mc->active || !passCANId(mc, id)) return;
    if (dlc > 8) dlc = 8;
    if (!data) dlc = 0;
    if (mc->fill + dlc + MON_RECORD_HEAD > MON_BUFFER_SIZE) return; // full: dropped
    if (mc->collected == 0) mc->packetTimestamp = timestamp;
    uint8_t* rec = mc->buffer + mc->fill;
    rec[0] = controller;
    VCI_vPutBe32(rec + 1, id);
    rec[5] = 0;
    VCI_vPutBe32(rec + 6, timestamp);
    // The cap of 8 keeps the length clear of the flag bits: a received 29-bit frame with 8 data
    // bytes gives 0x08 + 0x10 + 0x20 = 0x38.
    uint8_t kind = dlc;
    if (received) kind |= MON_DLC_RECEIVED;
    if (flags & (PDU_CAN_FLAG_29BIT | PDU_CAN_FLAG_REMOTE)) kind |= MON_DLC_29BIT_OR_REMOTE;
    rec[10] = kind;
    if (dlc) memcpy(rec + MON_RECORD_HEAD, data, dlc);
    mc->fill += dlc + MON_RECORD_HEAD;
    mc->collected = uint16_t(mc->collected + dlc + MON_RECORD_HEAD);
}

void Mon_vKLineTraceInd(ProtocolChannel* ch, const Mon_tKLineTrace& t) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc || !mc->active) return;
    const bool fourBytes = t.event == 64 || t.event == 256;
    const uint32_t size = fourBytes ? 11 : 8;
    if (mc->fill + size + MON_RECORD_HEAD > MON_BUFFER_SIZE) return; // full: dropped
    // With zero time 100, a record at 102 s and 5 µs gets 2000005. The arithmetic is unsigned
    // 32-bit and wraps after about 4295 s.
    const uint32_t timestamp = (t.seconds - g_zeroTime) * 1000000u + t.microseconds;
    if (mc->collected == 0) mc->packetTimestamp = timestamp;
    uint8_t* rec = mc->buffer + mc->fill;
    rec[0] = MON_CHANNEL_KLINE;
    rec[1] = uint8_t(t.event >> 8);
    rec[2] = uint8_t(t.event);
    VCI_vPutBe32(rec + 3, timestamp);
    if (fourBytes)
        memcpy(rec + 7, t.data, 4);
    else
        rec[7] = t.data[3];
    mc->fill += size;
    mc->collected = uint16_t(mc->collected + size);
}

uint16_t Mon_vGetCanStatus(ProtocolChannel* ch, uint32_t* timestamp) {
    MonitoringChannel* mc = Mon_pstState(ch);
    // The time is written before the record is looked up, so the caller gets it even when the
    // result is 0.
    if (timestamp) *timestamp = can_getTimestamp();
    if (!mc) return 0;
    for (uint8_t c = 0; c < 2; ++c) {
        PDU_tCanStatus s{};
        // A failing query, or a layer that reports nothing, gives a record of zeros.
        if (can_getCanStatus(c, &s) != 0) s = PDU_tCanStatus{};
        uint8_t* rec = mc->status + c * MON_STATUS_RECORD_SIZE;
        rec[0] = c;
        rec[1] = s.status1;
        rec[2] = s.status2;
        for (int i = 0; i < 4; ++i)
            VCI_vPutBe32(rec + 3 + 4 * i, s.value[i]);
    }
    return MON_STATUS_SIZE;
}

void Mon_SetZeroTime(uint32_t time) {
    g_zeroTime = time;
}

uint32_t Mon_uiZeroTime() {
    return g_zeroTime;
}

namespace {

bool rowLock(ProtocolChannel* ch, uint8_t) {
    // Without a need for CAN the lock succeeds as long as the record exists; a record that could
    // not be created refuses it.
    if (!Mon_bInitCan(ch)) return Mon_pstState(ch) != nullptr;
    MonitoringChannel* mc = Mon_pstState(ch);
    mc->usesCan = can_bInitCan4Mon() ? 1 : 0;
    return mc->usesCan != 0;
}

void rowUnlock(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    // The mark is set only by a successful lock and cleared here, so a repeated unlock does not
    // release the CAN layer twice.
    if (!mc || !mc->usesCan) return;
    can_bDeinitCan4Mon();
    mc->usesCan = 0;
}

bool rowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t*) {
    Mon_SetComParams(ch, tl);
    return true;
}

void rowTask(ProtocolChannel* ch, uint8_t) {
    Mon_vTask(ch);
}

uint16_t rowDataInd(ProtocolChannel* ch, PDU_tIndication* out) {
    return Mon_ubUdsDataInd(ch, &out->timestamp);
}

const uint8_t* rowRxData(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    return mc ? mc->buffer : nullptr;
}

void rowMonitor(ProtocolChannel* ch, bool start) {
    if (start)
        Mon_vStart(ch);
    else
        Mon_vStop(ch);
}

const uint8_t* rowStatus(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    return mc ? mc->status : nullptr;
}

void rowFreeState(ProtocolChannel* ch) {
    MonitoringChannel* mc = Mon_pstState(ch);
    if (!mc) return;
    // The CAN layer must never hand frames to a freed channel.
    if (mc->active) can_setMonitoring(0, ch);
    Mon_destroyChannel(&mc);
    ch->protocolState = nullptr;
}

void rowCanMonitorInd(ProtocolChannel* ch, const PDU_tCanFrame& f, uint8_t direction,
                      uint8_t controller, uint8_t flags) {
    if (f.is29Bit) flags |= PDU_CAN_FLAG_29BIT;
    Mon_vCanDataInd(ch, f.data, f.length, direction, controller, flags, f.id, f.timestamp);
}

} // namespace

// Operations not named here are null pointers, which callers have to test before use.
const PDU_tProtocolOps Mon_stOps = {
    .bLockResource = rowLock,
    .vUnlockResource = rowUnlock,
    .vClose = Mon_vStop,
    .bSetComParams = rowSetComParams,
    .vTask = rowTask,
    .uwDataInd = rowDataInd,
    .pubRxData = rowRxData,
    .vFreeState = rowFreeState,
    .vCanMonitorInd = rowCanMonitorInd,
    .vMonitor = rowMonitor,
    .uwReadStatus = Mon_vGetCanStatus,
    .pubStatus = rowStatus,
};
