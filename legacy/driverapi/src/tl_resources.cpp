/*
 * Builds the context of a card with its channels, monitor rings and copy buffers, and takes it
 * down again when the device is released. What is allocated depends on the card family, and a
 * failure at any step rolls the whole card back. Release first asks the threads to stop and waits
 * for them against one shared deadline, then lets the bus-token tables forget the device, and only
 * then frees memory. If a thread is still running, the card is detached from the device but kept
 * in memory, because that thread may still use it.
 */
#include "legacydrv/tl_resources.h"

#include "legacydrv/si_load_gpd.h"
#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dbg_line.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"

#include "platform/timed_wait.h"

#include <atomic>
#include <cstdio>

namespace {

// Bytes per record for each monitor, the two CAN ones before the two UART ones. The tables below
// must keep this order, since the loops pair them by the same index.
constexpr uint16_t kRecordBytes[TL_MONS] = {TL_CAN_RECORD_BYTES, TL_CAN_RECORD_BYTES,
                                            TL_UART_RECORD_BYTES, TL_UART_RECORD_BYTES};
constexpr uint16_t kPcRecords[TL_MONS] = {TL_PC_CAN_RECORDS, TL_PC_CAN_RECORDS, TL_PC_UART_RECORDS,
                                          TL_PC_UART_RECORDS};
constexpr uint16_t kOspreyRecords[TL_MONS] = {TL_OSPREY_CAN_RECORDS, TL_OSPREY_CAN_RECORDS,
                                              TL_OSPREY_UART_RECORDS, TL_OSPREY_UART_RECORDS};

bool dprFamily(TLFamily f) {
    return f == TLFamily::Dpr || f == TLFamily::Quasar;
}

// Frees what a card holds and the card; every part may be missing (a rolled-back allocation).
void freeCard(TLCardContext* card) {
    OSCloseEvent(card->pollLock);
    card->pollLock = nullptr;
    for (TLMonitorCopy& copy : card->monitorCopies)
        OSFree(copy.records);
    // channelCount is set before the array exists, so after a failed allocation the count alone
    // would lead the loop into a null array.
    if (card->channels) {
        const TLLocalSlaveRow* slave = TLLocalSlaveBackend();
        for (uint16_t i = 0; i < card->channelCount; ++i) {
            TLChannelContext& ch = card->channels[i];
            if (slave && slave->TLSlaveFreeWorkBuffers) slave->TLSlaveFreeWorkBuffers(&ch);
            TLSlaveFreeChannel(&ch);
            OSFree(ch.workBuffer);
            OSFree(ch.channelBytes);
            OSCloseEvent(ch.local.command26Event);
            DbgLineCloseLog(&ch);
        }
    }
    for (TLMonitorRing& ring : card->pcMonitors)
        RingBufFree(&ring.bytes);
    delete[] card->channels;
    delete[] card->channelStatus;
    delete[] card->eventAreas;
    delete card;
}

// Returns at the first failed allocation and leaves the parts already made on the card, where
// freeCard finds them.
int setUpChannels(TLCardContext* card, TLDeviceContext* device) {
    const uint16_t n = card->channelCount;
    card->channels = OSNewArray<TLChannelContext>(n);
    card->channelStatus = OSNewArray<TLChannelStatusRecord>(n);
    if (!card->channels || !card->channelStatus) return SI_NO_MEMORY;
    for (uint16_t i = 0; i < n; ++i) {
        TLChannelContext& ch = card->channels[i];
        ch.channelNumber = i;
        ch.device = device;
        ch.card = card;
        ch.workBuffer = static_cast<uint8_t*>(OSCalloc(TL_WORK_BUFFER_BYTES));
        ch.workCapacity = TL_WORK_BUFFER_ENTRIES;
        std::snprintf(ch.name, sizeof ch.name, "Card%d/Gpd%d", int(card->cardNumber), int(i));
        // Two bytes for each channel of the card, held separately by every channel.
        ch.channelBytes = static_cast<uint8_t*>(OSCalloc(size_t(2) * n));
        if (!ch.workBuffer || !ch.channelBytes) return SI_NO_MEMORY;
    }
    return SI_OK;
}

// Capacities count records, not bytes. The size is multiplied as size_t, so it cannot wrap at 16
// bits.
int allocateCopies(TLCardContext* card, const uint16_t capacities[TL_MONS]) {
    for (int m = 0; m < TL_MONS; ++m) {
        TLMonitorCopy& copy = card->monitorCopies[m];
        copy.capacity = capacities[m];
        copy.records = static_cast<uint8_t*>(OSCalloc(size_t(copy.capacity) * kRecordBytes[m]));
        if (!copy.records) return SI_NO_MEMORY;
    }
    return SI_OK;
}

// The dual-port-RAM rings as the family's set-up lays them out, and the copy buffers they size.
int setUpDprRings(TLCardContext* card, TLDeviceContext* device, TLFamily family) {
    // A missing window is passed on as null, not as an address 6 bytes beyond null.
    uint8_t* window = device->dprWindow ? device->dprWindow + 6 : nullptr;
    uint16_t laidOut = 0;
    if (family == TLFamily::Dpr)
        laidOut =
            TLCallSlot(TLDprBackend(), &TLDprRow::TLACInitDprRings, uint16_t(0), window,
                       card->channelCount, &card->dprArea, &card->transferAreas, card->dprMonitors);
    else
        laidOut = TLCallSlot(TLQuasarBackend(), &TLQuasarRow::DPRBuildChannelMap, uint16_t(0),
                             window, &card->dprArea, card->dprMonitors);
    if (!laidOut) return SI_STRUCTURE;
    for (const TLDprRingDesc& ring : card->dprMonitors) {
        // The sizes come from the card: none can exceed its dual-port RAM.
        if (ring.sizeBytes > TL_DPR_WINDOW_BYTES) {
            TracePrintf("DPRMon: ring of %u bytes beyond the dual-port RAM\n",
                        unsigned(ring.sizeBytes));
            return SI_STRUCTURE;
        }
    }
    TracePrintf("DPRMon: CAN1=%d CAN2=%d, UART=%d\n", int(card->dprMonitors[TL_MON_CAN1].sizeBytes),
                int(card->dprMonitors[TL_MON_CAN2].sizeBytes),
                int(card->dprMonitors[TL_MON_UART1].sizeBytes));
    uint16_t capacities[TL_MONS];
    // The division drops a partial record at the end: with records of 24 bytes, a ring of 1000
    // bytes would give 41 records, or 984 bytes.
    for (int m = 0; m < TL_MONS; ++m)
        capacities[m] = uint16_t(card->dprMonitors[m].sizeBytes / kRecordBytes[m]);
    return allocateCopies(card, capacities);
}

int setUpMonitoring(TLCardContext* card) {
    for (int m = 0; m < TL_MONS; ++m) {
        TLMonitorRing& ring = card->pcMonitors[m];
        // The ring's size is cut to 16 bits, so records times record size must stay within 65535.
        // The call's result is read from the data pointer, which is null on failure.
        RingBufInit(&ring.bytes, uint16_t(kPcRecords[m] * kRecordBytes[m]));
        if (!ring.bytes.data) return SI_NO_MEMORY;
        ring.capacity = kPcRecords[m];
    }
    card->pollLock = OSCreateEvent();
    if (!card->pollLock) return SI_NO_MEMORY;
    OSSetEvent(card->pollLock); // free
    return SI_OK;
}

// Runs the steps for the family and passes on the first error without undoing anything; the caller
// frees the partial card. The ring layout needs channelCount, so that must be set beforehand.
int build(TLCardContext* card, TLDeviceContext* device, TLFamily family) {
    if (int r = setUpChannels(card, device)) return r;
    if (dprFamily(family)) {
        if (int r = setUpDprRings(card, device, family)) return r;
    } else if (family == TLFamily::Osprey) {
        if (int r = allocateCopies(card, kOspreyRecords)) return r;
    }
    if (family == TLFamily::Osprey || family == TLFamily::SlaveLink) {
        card->eventAreas = OSNewArray<TLEventArea>(card->channelCount);
        if (!card->eventAreas) return SI_NO_MEMORY;
        // Set only once the array exists, so the count never promises areas that were not
        // allocated.
        card->eventAreaCount = card->channelCount;
    }
    if (int r = TLInitGlobalLocks()) return r;
    if (dprFamily(family)) {
        // Only the dual-port-RAM families get PC rings and a poll lock, and only if the device has
        // not disabled monitoring. Release tests the same flag before it touches the poll thread.
        card->monitoringActive = device->monitoringDisabled ? 0 : 1;
        if (card->monitoringActive) {
            if (int r = setUpMonitoring(card)) return r;
        }
    }
    return SI_OK;
}

// ---- release ----

bool slaveEnded(const TLChannelContext& ch) {
    // Both conditions are needed: the cleared flag alone does not show that the system thread has
    // ended and stopped using the channel.
    return !ch.slaveRunning.load() && OSThreadEnded(ch.slaveThread);
}

// Release sets pollStop to 1 as a request, and the value has to return to 0 before the thread
// counts as ended. A card without a poll thread keeps 0 and so counts as ended at once.
bool pollEnded(const TLCardContext* card) {
    return card->pollStop.load() == 0;
}

// Takes an untyped pointer because OSWaitUntilDeadline calls it as its condition. It only reads
// state, so it can be asked repeatedly.
bool everyThreadEnded(const void* context) {
    const TLCardContext* card = static_cast<const TLCardContext*>(context);
    for (uint16_t i = 0; i < card->channelCount; ++i)
        if (!slaveEnded(card->channels[i])) return false;
    return pollEnded(card);
}

} // namespace

int TLAllocateResources(TLDeviceContext* device, uint16_t cardNumber, uint16_t channels,
                        TLCardContext** card) {
    TracePrintf("TLAllocateResources ch=%d, max=%d\n", int(channels), int(channels));
    TLCardContext** slot = TLCardSlotOfDevice(device);
    if (!slot || !card) return SI_INVALID_PARAMETER;
    // A device that already has a card is a success: nothing is built, the channel count asked for
    // is not compared, and *card is left as it was.
    if (*slot) return SI_OK;
    if (channels > TL_CHANNELS_MAX) return SI_INVALID_PARAMETER;
    const TLFamily family = TLFamilyOfLetter(device->letter);
    TLCardContext* built = OSNew<TLCardContext>();
    if (!built) return SI_NO_MEMORY;
    // These fields come before build, which reads the channel count and puts the card number into
    // each channel's name, such as Card0/Gpd1.
    built->letter = device->letter;
    built->channelCount = channels;
    built->cardNumber = cardNumber;
    built->device = device;
    // The device's channel count is written only after this succeeds, so a failed build does not
    // change it.
    if (int r = build(built, device, family)) {
        freeCard(built);
        return r;
    }
    // Last, so that nothing after it can fail: the response thread works on the whole card.
    if (family == TLFamily::Quasar) {
        if (const TLQuasarRow* row = TLQuasarBackend(); row && row->TLVCIStartResponseThread)
            row->TLVCIStartResponseThread(built);
    }
    device->channelCount = channels;
    *card = built;
    return SI_OK;
}

namespace {
std::atomic<void (*)(TLDeviceContext*)> g_deviceReleaseHook{nullptr};
} // namespace

void TLSetDeviceReleaseHook(void (*hook)(TLDeviceContext* device)) {
    g_deviceReleaseHook.store(hook);
}

void TLRunDeviceReleaseHook(TLDeviceContext* device) {
    // The hook is loaded once into a local, so the pointer tested is the one called even if
    // another thread replaces it meanwhile.
    if (auto hook = g_deviceReleaseHook.load(); hook && device) hook(device);
}

// The order matters: stop requests, wait, tokens, handles, response thread, slot, memory. Each
// step still needs the card that the last one frees.
int TLReleaseResources(TLDeviceContext* device) {
    TLCardContext** slot = TLCardSlotOfDevice(device);
    if (!slot) return SI_INVALID_PARAMETER;
    TLRunDeviceReleaseHook(device);
    SIFreeFlashDirectory(device);
    TLCardContext* card = *slot;
    // Without a card the hook, the flash directory and the tokens are still dealt with, and a
    // repeated release returns SI_OK.
    if (!card) {
        TLTokenForgetDevice(device);
        device->localSlave = 0;
        return SI_OK;
    }
    // All slaves are asked to stop before any is waited for, so they wind down side by side and
    // the wait does not grow with the number of channels.
    for (uint16_t i = 0; i < card->channelCount; ++i) {
        TLChannelContext& ch = card->channels[i];
        if (slaveEnded(ch)) continue;
        ch.abort.store(1);
        ch.terminate.store(1);
        ch.slaveStop.store(1);
    }
    if (card->monitoringActive) {
        // Without a poll thread there would be nothing to put the flag back to 0, and the wait
        // below would run to its deadline.
        if (card->pollThread) card->pollStop.store(1);
        TLReleaseHeldPollLock(card);
    }
    // The result is not used; the loops below ask each thread's state again, so one that ends just
    // after the deadline still counts as ended.
    OSWaitUntilDeadline(everyThreadEnded, card, plat::deadlineAfterMs(TL_THREAD_WAIT_MS));
    // The bus-token tables let go of the device while its card is still there: a token it holds
    // goes on to the next channel waiting for it. A hold that an ended slave left pending ends
    // with it.
    for (uint16_t i = 0; i < card->channelCount; ++i)
        if (slaveEnded(card->channels[i])) TLTokenLeaveKeptLock(&card->channels[i]);
    TLTokenForgetDevice(device);

    unsigned running = 0;
    for (uint16_t i = 0; i < card->channelCount; ++i) {
        TLChannelContext& ch = card->channels[i];
        if (slaveEnded(ch)) {
            OSCloseHandleRef(&ch.slaveThread);
            continue;
        }
        ++running;
        TracePrintf("TLReleaseResources: slave thread of %s still runs after %u ms\n", ch.name,
                    unsigned(TL_THREAD_WAIT_MS));
        // Closing the handle does not stop the thread; it runs on with the card that is kept for
        // it.
        OSCloseHandleRef(&ch.slaveThread);
    }
    if (!pollEnded(card)) {
        ++running;
        TracePrintf("TLReleaseResources: poll thread of card %d still runs after %u ms\n",
                    int(card->cardNumber), unsigned(TL_THREAD_WAIT_MS));
    }
    OSCloseHandleRef(&card->pollThread);

    const TLFamily family = TLFamilyOfLetter(card->letter);
    const TLQuasarRow* quasar = TLQuasarBackend();
    // The response thread works on the whole card, so it is stopped before any of the card's
    // memory goes, also when other threads are still running.
    if (family == TLFamily::Quasar && quasar && quasar->TLVCIStopResponseThread)
        quasar->TLVCIStopResponseThread(card);
    // The device lets go of the card in both outcomes, so a later allocation can build a new one
    // while a stuck thread keeps the old.
    device->localSlave = 0;
    *slot = nullptr;
    // One stuck slave and a stuck poll thread make running 2; the caller then gets
    // SI_THREAD_SYNC_TIMEOUT and the card is not freed.
    if (running) {
        // What a running thread may touch stays: the whole card. The slaves that ended give back
        // their work buffers.
        const TLLocalSlaveRow* slave = TLLocalSlaveBackend();
        for (uint16_t i = 0; i < card->channelCount; ++i) {
            TLChannelContext& ch = card->channels[i];
            if (slaveEnded(ch) && slave && slave->TLSlaveFreeWorkBuffers)
                slave->TLSlaveFreeWorkBuffers(&ch);
        }
        TracePrintf("TLReleaseResources: card %d left to %u running thread(s)\n",
                    int(card->cardNumber), running);
        return SI_THREAD_SYNC_TIMEOUT;
    }
    // Reached only when no slave or poll thread is left, and before freeCard because it needs the
    // card.
    if (family == TLFamily::Quasar && quasar && quasar->TLVCIFreeChannelBuffers)
        quasar->TLVCIFreeChannelBuffers(card);
    freeCard(card);
    return SI_OK;
}
