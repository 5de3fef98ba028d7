/*
 * Creates and destroys Osprey devices and keeps the process's list of live ones. A device enters
 * the list as the last step of its creation and leaves it as the first step of its destruction.
 * The lookups compare a pointer with the list before handing it back as a TLDDevice, so a context
 * that is not in the list gives null. One mutex guards the list across threads.
 */
#include "legacyosprey/tld_device.h"

#include "legacydrv/tl_resources.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex g_devicesMutex;
std::vector<TLDDevice*>& devices() {
    static std::vector<TLDDevice*> list;
    return list;
}

} // namespace

// Phases 0 and 2 enter the link's lock, 1 and 3 leave it, so the link must call in pairs; the mask
// makes 0x0102 act as 2.
int16_t TLDDialogCallback(SioLink* link, int phase) {
    auto* lock = static_cast<OSLock*>(link->linkLock);
    if (!lock) return 0;
    switch (phase & 0xFF) {
    case 0:
    case 2:
        OSEnterLock(lock);
        break;
    case 1:
    case 3:
        OSLeaveLock(lock);
        break;
    default:
        break;
    }
    return 0;
}

TLDDevice* TLDCreateDevice(uint16_t portNumber) {
    TLDDevice* d = OSNew<TLDDevice>();
    if (!d) return nullptr;
    d->letter = TL_LETTER_OSPREY;
    d->channelCount = TLD_CHANNELS;
    d->link.deviceLetter[0] = 'D';
    d->link.portNumber = portNumber;
    d->link.kind = SIO_KIND_OSPREY;
    d->link.linkLock = &d->linkLock;
    d->link.dialogCallback = TLDDialogCallback;
    // On failure TLDFreeDevice also serves a device that is not yet listed: its erase then removes
    // nothing.
    if (!TLDStoreName(&d->firmwareFile, "") || !TLDStoreName(&d->codeName, "") ||
        !TLDStoreName(&d->flashName, "")) {
        TLDFreeDevice(&d);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_devicesMutex);
    devices().push_back(d);
    return d;
}

void TLDFreeDevice(TLDDevice** device) {
    if (!device || !*device) return;
    TLDDevice* d = *device;
    {
        std::lock_guard<std::mutex> g(g_devicesMutex);
        auto& list = devices();
        list.erase(std::remove(list.begin(), list.end(), d), list.end());
    }
    TLReleaseResources(d);
    SioClose(&d->link);
    delete[] d->streams;
    OSFree(d->firmwareFile);
    OSFree(d->codeName);
    OSFree(d->flashName);
    SIMonFreeDirectory(&d->directory);
    delete d;
    *device = nullptr;
}

TLDDevice* TLDDeviceOf(TLDeviceContext* device) {
    if (!device || device->letter != TL_LETTER_OSPREY) return nullptr;
    std::lock_guard<std::mutex> g(g_devicesMutex);
    for (TLDDevice* d : devices())
        if (static_cast<TLDeviceContext*>(d) == device) return d;
    return nullptr;
}

TLDDevice* TLDDeviceOfChannel(const TLChannelContext* channel) {
    return channel ? TLDDeviceOf(channel->device) : nullptr;
}

TLDDevice* TLDDeviceOfCard(const TLCardContext* card) {
    return card ? TLDDeviceOf(card->device) : nullptr;
}

bool TLDStoreName(char** slot, const char* text) {
    // The copy comes before the free, so a failed allocation keeps the old name.
    char* copy = OSStrDup(text ? text : "");
    if (!copy) return false;
    OSFree(*slot);
    *slot = copy;
    return true;
}
