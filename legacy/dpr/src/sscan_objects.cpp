// The object tables of the devices, kept by device until the owner releases them.
#include "legacysscan/sscan_objects.h"

#include "legacydrv/tl_resources.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::map<TLDeviceContext*, std::unique_ptr<SScanCard>>& registry() {
    static std::map<TLDeviceContext*, std::unique_ptr<SScanCard>> r;
    return r;
}

} // namespace

SScanCard* SScanCardOf(TLDeviceContext* device) {
    if (!device) return nullptr;
    std::lock_guard<std::mutex> g(registryLock());
    auto& r = registry();
    auto it = r.find(device);
    if (it != r.end()) return it->second.get();
    auto card = std::unique_ptr<SScanCard>(new (std::nothrow) SScanCard{});
    if (!card) return nullptr;
    SScanCard* c = card.get();
    r.emplace(device, std::move(card));
    // The device's release gives the tables back (the owner may also do so itself).
    TLSetDeviceReleaseHook(SScanReleaseDevice);
    return c;
}

SScanCard* SScanCardOfHandle(SScanObject* handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> g(registryLock());
    // Only the address of a slot of a live table counts; the slot itself is read under its
    // card's object lock by the caller.
    const auto p = reinterpret_cast<uintptr_t>(handle);
    for (auto& entry : registry()) {
        SScanCard* card = entry.second.get();
        for (const SScanObject* table : {card->tx, card->rx}) {
            const auto first = reinterpret_cast<uintptr_t>(table);
            const auto last = reinterpret_cast<uintptr_t>(table + SSCAN_OBJECTS);
            if (p < first || p >= last || (p - first) % sizeof(SScanObject) != 0) continue;
            return card;
        }
    }
    return nullptr;
}

SScanObject* SScanTakeSlot(SScanCard* card, TLDeviceContext* owner, bool transmit,
                           uint16_t channel) {
    SScanObject* table = transmit ? card->tx : card->rx;
    for (uint16_t i = 0; i < SSCAN_OBJECTS; ++i) {
        if (table[i].owner) continue;
        table[i] = SScanObject{owner, i, channel, transmit, 0, 0};
        return &table[i];
    }
    return nullptr;
}

void SScanFreeSlot(SScanObject* object) {
    if (object) *object = SScanObject{};
}

uint64_t SScanChannelMask(const SScanCard* card, bool transmit, uint16_t channel) {
    const SScanObject* table = transmit ? card->tx : card->rx;
    uint64_t mask = 0;
    for (uint16_t i = 0; i < SSCAN_OBJECTS; ++i)
        if (table[i].owner && table[i].channel == channel) mask |= uint64_t(1) << i;
    return mask;
}

void SScanReleaseDevice(TLDeviceContext* device) {
    std::unique_ptr<SScanCard> gone;
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(device);
    if (it == registry().end()) return;
    gone = std::move(it->second);
    registry().erase(it);
}
