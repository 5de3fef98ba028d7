/*
 * Builds and takes down the device object that the rest of the link code shares, with its events,
 * locks, rings, reply buffers and image versions. The locate mode picks the letter, the channel
 * count and the default image names, and creation then fills the device step by step. Live devices
 * stand in a mutex-guarded list, through which a generic context is turned back into a device.
 * Teardown is refused while link or monitoring threads run, so they must be stopped first. The
 * link error is an atomic value that keeps the first recorded error until it is cleared or
 * overwritten.
 */
#include "legacysl/sifs_device.h"

#include "legacysl/sivci_link.h"
#include "legacysl/sivci_monitoring.h"
#include "legacysl/sifs_si.h"
#include "legacysl/tlfs_api.h"

#include "legacyfw/fw_container.h"

#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The null at the end is needed: readVersions counts the names up to it.
const char* const kPetrelImages[] = {"CS_X_SERVER_CODE",    "CS_AC_MONITOR_CODE",
                                     "CS_X_OPERATING_CODE", "TL_X_OPERATING_CODE",
                                     "CS_X_BIOS_CODE",      nullptr};
const char* const kHarrierImages[] = {"CS_Y_SERVER_CODE", "CS_Y_MONITOR_CODE",
                                      "CS_Y_OPERATING_CODE", "TL_Y_OPERATING_CODE", nullptr};

// What a locate mode fixes for a new device. A null images means there are no default names, and
// ipLink asks for a SIFSIpLink object.
struct ModeRow {
    uint16_t letter;
    uint16_t channels;
    const char* const* images;
    bool ipLink;
};

// A mode not listed here gets the Harrier row instead of an error.
ModeRow modeRow(uint16_t mode) {
    switch (mode) {
    case SIFS_MODE_PETREL:
        return {TL_LETTER_PETREL, 50, kPetrelImages, true};
    case SIFS_MODE_PODLINK:
        return {TL_LETTER_PLOVER, 100, nullptr, true};
    case SIFS_MODE_QUASAR:
        return {TL_LETTER_QUASAR_IP, 256, nullptr, true};
    case SIFS_MODE_OSPREY:
        return {TL_LETTER_OSPREY, 50, nullptr, false};
    default:
        return {TL_LETTER_HARRIER, 50, kHarrierImages, false};
    }
}

// The live devices, so that a context the dispatch hands over is known to be one.
std::mutex g_devicesMutex;
// The list is built on first use, so it does not depend on the initialisation order of other
// files. Callers hold g_devicesMutex while they use the reference.
std::vector<SIFSDevice*>& devices() {
    static std::vector<SIFSDevice*> list;
    return list;
}

bool registerDevice(SIFSDevice* device) {
    std::lock_guard<std::mutex> g(g_devicesMutex);
    // push_back can throw when memory runs out; the catch turns that into false, and
    // SIFSCreateDevice reports SI_NO_MEMORY.
    try {
        devices().push_back(device);
    } catch (...) {
        return false;
    }
    return true;
}

void unregisterDevice(SIFSDevice* device) {
    std::lock_guard<std::mutex> g(g_devicesMutex);
    auto& list = devices();
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
}

SIStatus buildLink(SIFSDevice* d) {
    SIFSLinkContext* link = OSNew<SIFSLinkContext>();
    // The link is stored in the device before its parts are made, so after a failure
    // SIFSFreeDevice still reaches the events and locks already created.
    d->link = link;
    if (!link) return SI_NO_MEMORY;
    link->transmitEvent = OSCreateEvent();
    link->responseEvent = OSCreateEvent();
    link->linkLock = OSCreateLock();
    link->responseLock = OSCreateLock();
    link->monitorLock = OSCreateLock();
    if (!link->transmitEvent || !link->responseEvent || !link->linkLock || !link->responseLock ||
        !link->monitorLock)
        return SI_NO_MEMORY;
    return SI_OK;
}

// A ring of zeros: the invalid-record dump shows the stream ring whole, written or not.
bool ringMade(RingBuf* ring, uint16_t size) {
    RingBufInit(ring, size);
    if (!ring->data) return false;
    // The size is taken from the ring itself, not from the parameter, so the whole of what the
    // ring holds is cleared.
    std::memset(ring->data, 0, ring->size);
    return true;
}

SIStatus buildBuffers(SIFSDevice* d) {
    if (!ringMade(&d->transmit, SIFS_TRANSMIT_RING_BYTES) ||
        !ringMade(&d->stream, SIFS_STREAM_RING_BYTES) ||
        !ringMade(&d->control, SIFS_CONTROL_RING_BYTES))
        return SI_NO_MEMORY;
    // LinBufCreate gives no result that is used here; a capacity of 0 is the sign of failure.
    LinBufCreate(&d->tlReply);
    if (!d->tlReply.capacity) return SI_NO_MEMORY;
    d->slots = OSNewArray<SIFSChannelSlot>(d->channelCount);
    if (!d->slots) return SI_NO_MEMORY;
    // slotCount is set only once the array exists, because SIFSFreeDevice frees as many reply
    // buffers as it says.
    d->slotCount = d->channelCount;
    for (uint16_t i = 0; i < d->slotCount; ++i) {
        LinBufCreate(&d->slots[i].reply);
        if (!d->slots[i].reply.capacity) return SI_NO_MEMORY;
    }
    for (auto& group : d->channelRings)
        for (SIFSRing& ring : group)
            if (!ringMade(&ring.bytes, SIFS_CHANNEL_RING_BYTES)) return SI_NO_MEMORY;
    for (SIFSRing& ring : d->monitorRings)
        if (!ringMade(&ring.bytes, uint16_t(SIFS_MONITOR_RING_BYTES))) return SI_NO_MEMORY;
    d->cardUseLock = OSCreateLock();
    if (!d->cardUseLock) return SI_NO_MEMORY;
    return SI_OK;
}

// Counts the names, allocates one version for each and fills them from the firmware file. Without
// a file the array stays as allocated and the call still succeeds; an error from FWGetVersionList
// makes the creation fail.
SIStatus readVersions(SIFSDevice* d, const char* firmwareFile) {
    uint16_t count = 0;
    while (d->imageNames[count])
        ++count;
    d->imageCount = count;
    d->imageVersions = static_cast<uint32_t*>(OSCalloc(sizeof(uint32_t) * count));
    if (!d->imageVersions) return SI_NO_MEMORY;
    if (!firmwareFile) return SI_OK;
    if (int r = FWGetVersionList(firmwareFile, d->imageNames, d->imageVersions)) return r;
    TracePrintf("\n");
    TracePrintf("File version list:\n");
    TracePrintf("#----------------#\n");
    for (uint16_t i = 0; i < count; ++i)
        if (d->imageNames[i][0])
            TracePrintf("%s: %d\n", d->imageNames[i], int(d->imageVersions[i]));
    return SI_OK;
}

void freeRing(SIFSRing& ring) {
    RingBufFree(&ring.bytes);
}

} // namespace

// Once the device is registered, a failing step returns its error but leaves the partly built
// device in *device, still in the list. The caller then owns it and has to release it through
// SIFSFreeDevice.
SIStatus SIFSCreateDevice(SIFSDevice** device, const char* firmwareFile,
                          const char* const* imageNames, uint16_t locateMode) {
    if (!device) return SI_INVALID_PARAMETER;
    SIFSDevice* d = OSNew<SIFSDevice>();
    *device = d;
    if (!d) return SI_NO_MEMORY;
    if (!registerDevice(d)) {
        // The one failure that deletes the device here, since nothing has been attached to it yet.
        delete d;
        *device = nullptr;
        return SI_NO_MEMORY;
    }
    const ModeRow row = modeRow(locateMode);
    d->locateMode = locateMode;
    d->letter = row.letter;
    d->channelCount = row.channels;
    // Names given by the caller replace the row's. Only the pointer is kept, so the array has to
    // live as long as the device uses it.
    d->imageNames = imageNames ? imageNames : row.images;
    if (row.ipLink) {
        d->ipLink = OSNew<SIFSIpLink>();
        if (!d->ipLink) return SI_NO_MEMORY;
    }
    if (locateMode == SIFS_MODE_PODLINK || locateMode == SIFS_MODE_QUASAR) {
        if (SIStatus r = SIVCINewBoard(d)) return r;
    }
    if (SIStatus r = buildLink(d)) return r;
    if (SIStatus r = buildBuffers(d)) return r;
    // Podlink, Quasar and Osprey have no default names, so without names from the caller the
    // version step is skipped.
    if (d->imageNames) {
        if (SIStatus r = readVersions(d, firmwareFile)) return r;
    }
    d->spareRecords =
        static_cast<uint8_t*>(OSCalloc(size_t(SIFS_SPARE_RECORDS) * SIFS_SPARE_RECORD_BYTES));
    if (!d->spareRecords) return SI_NO_MEMORY;
    return SI_OK;
}

SIStatus SIFSFreeDevice(SIFSDevice** device) {
    if (!device || !*device) return SI_OK;
    SIFSDevice* d = *device;
    SIFSLinkContext* link = d->link;
    // The threads work on the device and its link, so nothing is released while one runs. *device
    // stays set, and the call can be repeated once they have ended.
    if ((link && (link->responseRunning.load() || link->transferRunning.load())) ||
        MonitoringRunning(d)) {
        TracePrintf("SIFSFreeDevice: a link thread of %p still runs, the device stays\n",
                    static_cast<void*>(d));
        return SI_THREAD_SYNC_TIMEOUT;
    }
    // Leaving the list comes first, so that SIFSDeviceOf no longer finds a device whose parts are
    // being freed.
    unregisterDevice(d);
    // Clearing the card goes through cardUseLock, so this waits for a holder of that lock; the
    // lock itself is deleted further down.
    SIFSAttachCard(d, nullptr);
    if (*TLCardSlotOfDevice(d))
        TLReleaseResources(d);
    else
        TLRunDeviceReleaseHook(d);
    TLDebugPanelCloseAll(d);
    if (link) {
        OSCloseHandleRef(&link->transferThread);
        OSCloseHandleRef(&link->responseThread);
        OSCloseEvent(link->transmitEvent);
        OSCloseEvent(link->responseEvent);
        OSDeleteLock(link->linkLock);
        OSDeleteLock(link->responseLock);
        OSDeleteLock(link->monitorLock);
        delete link;
    }
    RingBufFree(&d->transmit);
    RingBufFree(&d->stream);
    RingBufFree(&d->control);
    LinBufFree(&d->tlReply);
    // The reply buffers have to go before the array that holds them.
    if (d->slots) {
        for (uint16_t i = 0; i < d->slotCount; ++i)
            LinBufFree(&d->slots[i].reply);
        delete[] d->slots;
    }
    for (auto& group : d->channelRings)
        for (SIFSRing& ring : group)
            freeRing(ring);
    for (SIFSRing& ring : d->monitorRings)
        freeRing(ring);
    OSDeleteLock(d->cardUseLock);
    OSFree(d->imageVersions);
    OSFree(d->spareRecords);
    SIVCIFreeBoard(d);
    if (d->freeHarrier) d->freeHarrier(d);
    SIFSFreeLocks(d);
    delete[] d->tlStates;
    delete d->ipLink;
    delete d;
    *device = nullptr;
    return SI_OK;
}

// The pointer is only compared with the list entries, not followed, so a stale or foreign context
// gives null. The mutex is released on return and does not keep the found device alive afterwards.
SIFSDevice* SIFSDeviceOf(TLDeviceContext* device) {
    if (!device) return nullptr;
    std::lock_guard<std::mutex> g(g_devicesMutex);
    for (SIFSDevice* d : devices())
        if (static_cast<TLDeviceContext*>(d) == device) return d;
    return nullptr;
}

// A null card detaches. The change is made under cardUseLock, so code holding that lock sees the
// same card throughout.
void SIFSAttachCard(SIFSDevice* device, TLCardContext* card) {
    if (!device) return;
    OSEnterLock(device->cardUseLock);
    device->tlCard.store(card, std::memory_order_release);
    OSLeaveLock(device->cardUseLock);
}

bool SIFSIsSlaveLinkLetter(const SIFSDevice* device) {
    return device && TLFamilyOfLetter(device->letter) == TLFamily::SlaveLink;
}

void SIFSSetLinkError(SIFSDevice* device, int16_t error) {
    if (device) device->linkError.store(error);
}

// The exchange succeeds only while the stored error is 0, so the first error wins: after -5,
// recording -7 leaves -5. SIFSSetLinkError overwrites instead, and SIFSClearLinkError makes room
// for the next one.
void SIFSRecordLinkError(SIFSDevice* device, int16_t error) {
    if (!device) return;
    int16_t none = 0;
    device->linkError.compare_exchange_strong(none, error);
}

void SIFSClearLinkError(SIFSDevice* device) {
    if (device) device->linkError.store(0);
}

int16_t SIFSLinkError(const SIFSDevice* device) {
    return device ? device->linkError.load() : int16_t(0);
}

void SIFSWakeTransferThread(SIFSDevice* device) {
    if (device && device->link) OSSetEvent(device->link->transmitEvent);
}
