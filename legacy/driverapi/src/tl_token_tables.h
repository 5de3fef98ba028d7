// The arbiter's process-wide tables and locks (tl_token.h), for its steps. Token t's holder
// record and interest entries are read and changed only under token lock t.
#pragma once
#include "legacydrv/tl_token.h"

namespace tltoken {

// Token lock t; only after TLInitTokenLocks has given 0.
OSLock* lockOf(uint16_t token);
TLTokenHolder& holderOf(uint16_t token);
// The device's entry for the token, or null.
TLTokenInterest* entryOf(uint16_t token, const TLDeviceContext* device);
// The device's entry, else the first empty one, which gets the device and the family; null when
// neither is there.
TLTokenInterest* entryFor(uint16_t token, TLDeviceContext* device, uint16_t family);
TLTokenInterest* entryAt(uint16_t token, uint16_t index);
// Clears the channel's mark and empties the entry when it has no mark left.
void unmark(TLTokenInterest* entry, uint16_t channel);
// Empties the entry, whatever it is marked for.
void empty(TLTokenInterest* entry);

// Holds token lock t for a scope.
class TokenGuard {
  public:
    explicit TokenGuard(uint16_t token) : lock_(lockOf(token)) { OSEnterLock(lock_); }
    ~TokenGuard() { OSLeaveLock(lock_); }
    TokenGuard(const TokenGuard&) = delete;
    TokenGuard& operator=(const TokenGuard&) = delete;

  private:
    OSLock* lock_;
};

// Whether the token locks exist (the tables may then hold entries).
bool locksMade();

} // namespace tltoken
