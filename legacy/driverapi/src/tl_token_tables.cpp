// The arbiter's tables, token locks and key table.
#include "tl_token_tables.h"

#include "legacydrv/tl_status.h"

#include "tl_reset_parts.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

TLTokenHolder g_holders[TL_TOKENS];
TLTokenInterest g_interest[TL_TOKENS][TL_TOKEN_INTERESTS];

// The locks are made under g_making, once: a second step that starts meanwhile waits for the
// first and then finds them. g_made publishes them to the steps that do not take g_making.
std::mutex g_making;
OSLock* g_locks[TL_TOKENS];
std::atomic<bool> g_made{false};

std::mutex g_keysLock;
uint32_t g_keys[TL_TOKENS]; // entries 1-19; 0 is empty

} // namespace

namespace tltoken {

OSLock* lockOf(uint16_t token) {
    return g_locks[token];
}

TLTokenHolder& holderOf(uint16_t token) {
    return g_holders[token];
}

TLTokenInterest* entryOf(uint16_t token, const TLDeviceContext* device) {
    for (TLTokenInterest& e : g_interest[token])
        if (e.device == device) return &e;
    return nullptr;
}

TLTokenInterest* entryFor(uint16_t token, TLDeviceContext* device, uint16_t family) {
    if (TLTokenInterest* e = entryOf(token, device)) return e;
    for (TLTokenInterest& e : g_interest[token]) {
        if (e.device) continue;
        e.device = device;
        e.family = family;
        return &e;
    }
    return nullptr;
}

TLTokenInterest* entryAt(uint16_t token, uint16_t index) {
    return &g_interest[token][index];
}

void unmark(TLTokenInterest* entry, uint16_t channel) {
    if (!entry) return;
    if (channel < TL_TOKEN_MARKS) entry->marks[channel] = 0;
    if (!TLTokenEntryInUse(*entry)) empty(entry);
}

void empty(TLTokenInterest* entry) {
    std::memset(entry, 0, sizeof *entry);
}

bool locksMade() {
    return g_made.load(std::memory_order_acquire);
}

} // namespace tltoken

int16_t TLInitTokenLocks() {
    if (g_made.load(std::memory_order_acquire)) return SI_OK;
    std::lock_guard<std::mutex> g(g_making);
    if (g_made.load(std::memory_order_relaxed)) return SI_OK;
    // In token order; a lock that cannot be had ends the try, and the next step goes on from it.
    for (OSLock*& lock : g_locks) {
        if (!lock) lock = OSCreateLock();
        if (!lock) return SI_NO_SEMAPHORE;
    }
    g_made.store(true, std::memory_order_release);
    return SI_OK;
}

void TLFreeTokenLocks() {
    std::lock_guard<std::mutex> g(g_making);
    g_made.store(false, std::memory_order_release);
    for (OSLock*& lock : g_locks) {
        OSDeleteLock(lock);
        lock = nullptr;
    }
}

uint16_t TLTokenSlotForKey(uint32_t key) {
    std::lock_guard<std::mutex> g(g_keysLock);
    // A key of 0 meets the first empty entry here and is given its number, the entry left empty.
    for (uint16_t n = 1; n < TL_TOKENS; ++n)
        if (g_keys[n] == key) return n;
    for (uint16_t n = 1; n < TL_TOKENS; ++n) {
        if (g_keys[n]) continue;
        g_keys[n] = key;
        return n;
    }
    return 0;
}

uint16_t TLTokenChannelCount(const TLDeviceContext* device) {
    if (!device) return 0;
    if (!device->localSlave) return TL_TOKEN_CARD_CHANNELS;
    return device->channelCount < TL_TOKEN_MARKS ? device->channelCount : TL_TOKEN_MARKS;
}

bool TLTokenEntryInUse(const TLTokenInterest& entry) {
    const uint16_t n = TLTokenChannelCount(entry.device);
    for (uint16_t k = 0; k < n; ++k)
        if (entry.marks[k]) return true;
    return false;
}

TLTokenHolder TLTokenHolderOf(uint16_t token) {
    if (token >= TL_TOKENS || !tltoken::locksMade()) return TLTokenHolder{};
    tltoken::TokenGuard g(token);
    return g_holders[token];
}

bool TLTokenInterestOf(uint16_t token, uint16_t entry, TLTokenInterest* copy) {
    if (token >= TL_TOKENS || entry >= TL_TOKEN_INTERESTS || !copy) return false;
    if (!tltoken::locksMade()) {
        *copy = TLTokenInterest{};
        return true;
    }
    tltoken::TokenGuard g(token);
    *copy = g_interest[token][entry];
    return true;
}

void TLResetTokenState() {
    TLFreeTokenLocks();
    std::memset(g_holders, 0, sizeof g_holders);
    std::memset(g_interest, 0, sizeof g_interest);
    std::lock_guard<std::mutex> g(g_keysLock);
    std::memset(g_keys, 0, sizeof g_keys);
}
