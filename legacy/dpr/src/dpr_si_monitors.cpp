// The bus monitors of a remote slave: the slots at 18 + s, the command words at 34 + 2s and the
// monitor rings (rings E of the channel layout, counted in 16-bit words; ring 4 the trace ring).
#include "dpr_si_remote.h"

#include "legacydrv/tl_monitor_record.h"
#include "legacydrv/tl_trace.h"

#include "dpr/dpr_cs_area.h"

#include <algorithm>
#include <cstring>

const SIACMonitorKind SIAC_MONITOR_CAN = {sizeof(TLCanMonitorRecord),
                                          {DPR_CS_MON_CAN1, DPR_CS_MON_CAN2},
                                          {DPR_CS_MON_CAN1, DPR_CS_MON_CAN2},
                                          DPR_CS_MON_RESET_CAN};
const SIACMonitorKind SIAC_MONITOR_UART = {sizeof(TLUartMonitorRecord),
                                           {DPR_CS_MON_UART1, DPR_CS_MON_UART2},
                                           {DPR_CS_MON_UART1, DPR_CS_MON_UART2},
                                           DPR_CS_MON_RESET_UART};
// SIACRemoteReadMonitor recognises this kind by its address, so a copy of it would not be treated
// as type 6. The 0 in the first list stands for no second type.
const SIACMonitorKind SIAC_MONITOR_TYPE6 = {sizeof(TLCanMonitorRecord),
                                            {DPR_CS_MON_TYPE6, 0},
                                            {DPR_CS_MON_TYPE6, DPR_CS_MON_TYPE6},
                                            DPR_CS_MON_RESET_TYPE6};

namespace {

constexpr uint32_t kClaimSemaphoreMs = 1000;
constexpr uint32_t kCommandWaitMs = 10000;
constexpr int kCommandMisses = 6;
constexpr uint32_t kStreamWaitMs = 10000;
constexpr int kIndexLooks = 100;

bool accepts(const SIACMonitorKind& kind, uint16_t type) {
    // The test for nonzero keeps an empty slot from matching the unused 0 entry of the type 6
    // kind.
    return type && (type == kind.types[0] || type == kind.types[1]);
}

// Asks for the driver's byte stream on top of its event wait; without either, the ring is read
// directly.
bool monitorEventMode(const TLDeviceContext* device) {
    const DPRBootState* s = device->dprBoot;
    return s && s->postStartActive && s->eventWait && s->monitorStream;
}

// The slot byte of a claim under semaphore 1.
bool slotByte(TLDeviceContext* device, uint16_t slot, DPRWait& wait, uint8_t* value) {
    return DPRUnderSemaphore(device, DPR_SEM_STATUS, wait,
                             [&] { *value = DPRRead8(device, DPR_CS_SLOTS + slot); });
}

// Marks the ring busy; false when another caller has it.
bool mark(DPRBootState* s, uint16_t ring) {
    uint16_t free = 0;
    // An atomic test and set: of two callers asking for the same ring, only one gets true.
    return s->monitorBusy[ring].compare_exchange_strong(free, 1);
}

// Semaphore 0 around the indices: asked for up to 100 looks, then the access goes ahead.
void takeIndexSemaphore(TLDeviceContext* device) {
    // A semaphore that is not in use is not requested at all; otherwise a reading of 0 means it is
    // had.
    if (!DPRSemaphoreInUse(device, DPR_SEM_MONITOR_INDICES)) return;
    DPRWriteSemaphore(device, DPR_SEM_MONITOR_INDICES, DPR_SEMAPHORE_REQUEST);
    for (int i = 0; i < kIndexLooks; ++i)
        if (DPRReadSemaphore(device, DPR_SEM_MONITOR_INDICES) == 0) return;
}

void giveIndexSemaphore(TLDeviceContext* device) {
    DPRGiveSemaphore(device, DPR_SEM_MONITOR_INDICES);
}

// The claim of a slot byte already read: its type, the lock kept; 0, the lock given back.
uint16_t claim(TLDeviceContext* device, uint8_t byte, uint16_t* ring) {
    // The high half of the byte is the type and the low half the ring: 0x23 is type 2 on ring 3.
    const uint16_t type = byte >> 4, r = byte & 0x0F;
    DprRingDesc words{};
    // The ring is checked before it is marked, so a bad ring number never reaches the marks and no
    // mark is left behind on a failure. A ring that is busy gives 0, just like a slot without a
    // monitor.
    if (type != DPR_CS_MON_NONE && SIACMonitorRing(device, r, &words) && mark(device->dprBoot, r)) {
        *ring = r;
        return type;
    }
    DPRUnlock(device, 0);
    return 0;
}

// Event mode: the monitor as the card driver's byte stream, whole records into the buffer.
int readStream(TLDeviceContext* device, uint16_t ring, uint8_t* buffer, uint16_t* count,
               uint16_t recordBytes) {
    DPRBootState* s = device->dprBoot;
    // Kept in 32 bits, since the capacity times the record size can exceed 65535.
    const uint32_t room = uint32_t(*count) * recordBytes;
    // The tail of a record cut off by the previous call goes in first, so that the new stream
    // bytes complete it.
    uint32_t have = std::min<uint32_t>(s->monitorLeftoverCount[ring], room);
    std::memcpy(buffer, s->monitorLeftover[ring], have);
    DPRWait wait(kStreamWaitMs, 1);
    for (;;) {
        const uint32_t ask = std::min<uint32_t>(room - have, 0xFFFF);
        // Capped at what was asked for, so that a larger answer from the driver cannot carry the
        // count past the buffer.
        const uint16_t got = std::min<uint16_t>(
            s->monitorStream(device, ring, buffer + have, uint16_t(ask)), uint16_t(ask));
        have += got;
        // One whole record is enough to return; the call does not wait for the buffer to fill.
        if (have >= recordBytes || wait.missed()) break;
        // The wait's result does not matter: the stream says what came.
        DPRUnlock(device, 0);
        // Events of the monitor rings are numbered after those of the channels. The ring stays
        // marked busy while the lock is away, so no other claim gets it.
        s->eventWait(device, uint16_t(DPR_CS_CHANNELS_MAX + ring), wait.leftMs());
        DPRSelectPage(device);
    }
    *count = uint16_t(have / recordBytes);
    // With records of 20 bytes and 50 bytes at hand, the count becomes 2 and the last 10 bytes are
    // kept for the next call.
    const uint32_t whole = uint32_t(*count) * recordBytes;
    const uint32_t rest = std::min<uint32_t>(have - whole, DPR_MONITOR_LEFTOVER_MAX);
    std::memcpy(s->monitorLeftover[ring], buffer + whole, rest);
    s->monitorLeftoverCount[ring] = uint16_t(rest);
    return SI_OK;
}

} // namespace

// Gives the ring's descriptor with its size in 16-bit words; the output is written only when the
// result is true.
bool SIACMonitorRing(TLDeviceContext* device, uint16_t ring, DprRingDesc* words) {
    DPRBootState* s = DPRLaidOut(device, 1);
    if (!s || ring >= DPR_MONITOR_RINGS) return false;
    DprRingDesc r{};
    if (ring < DPR_CS_CHANNELS_MAX) {
        if (ring >= s->laidOut) return false;
        r = s->ringE[ring];
    } else {
        if (!s->hasTraceRing) return false;
        // A copy, so the conversion below does not change the stored descriptor. With 4 words to a
        // record, 100 records become 400 words; the cap keeps the size within its 16 bits.
        r = s->traceRing;
        // Its size counts 8-byte trace records.
        r.size =
            uint16_t(std::min<uint32_t>(uint32_t(r.size) * (DPR_TRACE_RECORD_BYTES / 2), 0xFFFF));
    }
    // The size counts words, so it is doubled to compare with the window's bytes, in 64 bits so
    // that the sum cannot wrap.
    if (r.size < 2 || uint64_t(r.data) + 2ull * r.size > DPR_WINDOW_BYTES) return false;
    *words = r;
    return true;
}

// A nonzero type means the lock is held and the ring marked, and the caller must end with
// SIACReleaseMonitor. With 0 nothing is held: the status is SI_SLAVE_TIMEOUT if the semaphore was
// not had, otherwise SI_OK for no monitor or a busy ring.
uint16_t SIACClaimMonitorBySlot(TLDeviceContext* device, uint16_t slot, uint16_t* ring,
                                int* status) {
    *status = SI_OK;
    // Leaves before the page is selected, so there is nothing to unlock.
    if (slot >= DPR_CS_CHANNELS_MAX || !DPRLaidOut(device, 1)) return 0;
    DPRWait wait(kClaimSemaphoreMs, 1);
    DPRSelectPage(device);
    uint8_t byte = 0;
    if (!slotByte(device, slot, wait, &byte)) {
        *status = SI_SLAVE_TIMEOUT;
        DPRUnlock(device, 0);
        return 0;
    }
    return claim(device, byte, ring);
}

// Has the same result and duties as the claim by slot, but looks for the first slot of the wanted
// type.
uint16_t SIACClaimMonitorByType(TLDeviceContext* device, uint16_t type, uint16_t* ring,
                                int* status) {
    *status = SI_OK;
    if (!DPRLaidOut(device, 1)) return 0;
    DPRWait wait(kClaimSemaphoreMs, 1);
    DPRSelectPage(device);
    for (uint16_t slot = 0; slot < DPR_CS_CHANNELS_MAX; ++slot) {
        uint8_t byte = 0;
        if (!slotByte(device, slot, wait, &byte)) {
            *status = SI_SLAVE_TIMEOUT;
            break;
        }
        DprRingDesc words{};
        // A slot that names no ring there is no monitor; the first real match decides.
        if (byte >> 4 != type || !SIACMonitorRing(device, byte & 0x0F, &words)) continue;
        // If this ring is busy the search ends with 0 and does not try later slots. claim() has
        // then given the lock back itself.
        return claim(device, byte, ring);
    }
    DPRUnlock(device, 0);
    return 0;
}

// Only for the holder of a claim: the mark is cleared without asking who set it, and the lock goes
// with it.
int SIACReleaseMonitor(TLDeviceContext* device, uint16_t ring) {
    if (ring < DPR_MONITOR_MARKS) device->dprBoot->monitorBusy[ring].store(0);
    return DPRUnlock(device, 0);
}

// Writes the command into the slot's word and polls until the slave sets it back to 0. The caller
// must hold the claim. A value of 0 would look finished at the first poll.
int SIACMonitorCommand(TLDeviceContext* device, uint16_t slot, uint16_t value, uint16_t ring) {
    const uint32_t word = DPR_CS_MONITOR_COMMANDS + 2u * slot;
    DPRWait wait(kCommandWaitMs, kCommandMisses);
    const auto notDone = [&] {
        TracePrintf("SIAC monitor: command %u of slot %u not done within %u ms\n", unsigned(value),
                    unsigned(slot), unsigned(kCommandWaitMs));
        return SI_SLAVE_TIMEOUT;
    };
    if (!DPRUnderSemaphore(device, DPR_SEM_STATUS, wait, [&] { DPRWrite16(device, word, value); }))
        return notDone();
    // The polls hold the lock and do not sleep: the slave carries a reset out at once.
    for (;;) {
        if (wait.missed()) return notDone();
        uint16_t now = 1;
        if (!DPRUnderSemaphore(device, DPR_SEM_STATUS, wait,
                               [&] { now = DPRRead16(device, word); }))
            return notDone();
        if (now == 0) break;
    }
    // Bytes left over from before the command are dropped; joined to the first new bytes they
    // would shift the record borders.
    if (monitorEventMode(device) && ring < DPR_MONITOR_RINGS) {
        device->dprBoot->monitorLeftoverCount[ring] = 0;
        if (device->dprBoot->monitorStreamReset) device->dprBoot->monitorStreamReset(device, ring);
    }
    return SI_OK;
}

// Needs a claimed ring. On entry the count is the capacity in records, on return the number of
// records read.
int SIACReadMonitorRing(TLDeviceContext* device, uint16_t ring, uint8_t* buffer, uint16_t* count,
                        uint16_t recordBytes) {
    if (monitorEventMode(device)) return readStream(device, ring, buffer, count, recordBytes);
    DprRingDesc r{};
    if (!SIACMonitorRing(device, ring, &r)) {
        *count = 0;
        return SI_OK;
    }
    // The semaphore covers only the index accesses. The words being copied stay reserved because
    // the read index moves only afterwards.
    takeIndexSemaphore(device);
    const uint16_t w = DPRRead16(device, r.write), rd = DPRRead16(device, r.read);
    giveIndexSemaphore(device);
    if (w >= r.size || rd >= r.size) {
        TracePrintf("SIAC monitor: ring %u has write %u, read %u beyond its %u words\n",
                    unsigned(ring), unsigned(w), unsigned(rd), unsigned(r.size));
        *count = 0;
        return SI_SLAVE_TIMEOUT;
    }
    const uint32_t held = w >= rd ? uint32_t(w - rd) : uint32_t(w) + r.size - rd;
    // Only whole records are taken. With 16-byte records, 20 words held are 40 bytes and give 2
    // records; the other 4 words stay in the ring.
    const uint32_t records = 2 * held / recordBytes;
    if (records < *count) *count = uint16_t(records);
    const uint32_t words = uint32_t(*count) * recordBytes / 2;
    if (words == 0) return SI_OK;
    // Indices and lengths count words while the window and the buffer are addressed in bytes,
    // hence the factors of 2. A run past the ring's end continues at its start.
    const uint32_t first = std::min<uint32_t>(words, uint32_t(r.size) - rd);
    DPRReadBlock(device, r.data + 2 * rd, buffer, 2 * first);
    if (words > first) DPRReadBlock(device, r.data, buffer + 2 * first, 2 * (words - first));
    const uint16_t next = uint16_t((rd + words) % r.size);
    takeIndexSemaphore(device);
    // Written after the copy, since this hands the space back to the slave.
    DPRWrite16(device, r.read, next);
    giveIndexSemaphore(device);
    return SI_OK;
}

int SIACRemoteReadMonitor(TLDeviceContext* device, const SIACMonitorKind& kind, uint16_t selector,
                          uint8_t* records, uint16_t* count, uint16_t mode) {
    // With monitoring disabled the slave is not asked at all, and the empty result is a success.
    if (device->monitoringDisabled) {
        *count = 0;
        return SI_OK;
    }
    if (*count == 0) return SI_OK;
    if (!records) return SI_INVALID_PARAMETER;
    // Type 6 is always read by slot, whatever the mode says.
    const bool bySlot = mode == 0 || &kind == &SIAC_MONITOR_TYPE6;
    uint16_t ring = 0;
    int status = SI_OK;
    // By type, selector 1 means the first bus and any other value the second; by slot it is the
    // slot number itself.
    const uint16_t type =
        bySlot ? SIACClaimMonitorBySlot(device, selector, &ring, &status)
               : SIACClaimMonitorByType(device, kind.byType[selector == 1 ? 0 : 1], &ring, &status);
    if (!type) {
        if (bySlot) OSYield();
        *count = 0;
        return status;
    }
    // A slot can hold a monitor of another kind, whose records would not fit the caller's type.
    // The claim has succeeded all the same and must be released.
    if (bySlot && !accepts(kind, type)) {
        OSYield();
        *count = 0;
        return SIACReleaseMonitor(device, ring);
    }
    const int r = SIACReadMonitorRing(device, ring, records, count, kind.recordBytes);
    SIACReleaseMonitor(device, ring);
    return r;
}

int SIACRemoteResetMonitor(TLDeviceContext* device, const SIACMonitorKind& kind, uint16_t slot) {
    if (device->monitoringDisabled) return SI_OK;
    uint16_t ring = 0;
    int status = SI_OK;
    const uint16_t type = SIACClaimMonitorBySlot(device, slot, &ring, &status);
    if (!type) return status;
    // A slot of another kind is left untouched and the result is 0; the claim is released in both
    // cases.
    const int r = accepts(kind, type) ? SIACMonitorCommand(device, slot, kind.command, ring) : 0;
    SIACReleaseMonitor(device, ring);
    return r;
}
