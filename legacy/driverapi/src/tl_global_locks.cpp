/*
 * Holds process-wide driver state: the protocol-load lock, a ready flag and the debug switches.
 * Freeing the locks just lowers the flag; the protocol-load lock is a function static and stays
 * usable afterwards.
 */
#include "legacydrv/tl_dbg_line.h"
#include "legacydrv/tl_resources.h"

#include "tl_reset_parts.h"

#include <atomic>

namespace {

std::atomic<bool> g_locksReady{false};
std::atomic<uint16_t> g_localSlaveSwitch{0};

} // namespace

OSLock* TLProtocolLoadLock() {
    static OSLock lock;
    return &lock;
}

int TLInitGlobalLocks() {
    // Called for its side effect: it constructs the static lock before the ready flag goes up.
    TLProtocolLoadLock();
    TLDebugLineLock();
    g_locksReady.store(true);
    return SI_OK;
}

int TLFreeGlobalLocks() {
    g_locksReady.store(false);
    return SI_OK;
}

bool TLGlobalLocksReady() {
    return g_locksReady.load();
}

int TLSetDebugSwitch(uint16_t option, uint16_t value) {
    switch (option) {
    case TL_SWITCH_LOCAL_SLAVE:
        g_localSlaveSwitch.store(value);
        return SI_OK;
    case TL_SWITCH_DEBUG_LINE_LOG:
        DbgLineSetLogSwitch(value);
        return SI_OK;
    default:
        return SI_INVALID_PARAMETER;
    }
}

uint16_t TLLocalSlaveSwitch() {
    return g_localSlaveSwitch.load();
}

void TLResetGlobalState() {
    g_locksReady.store(false);
    g_localSlaveSwitch.store(0);
    DbgLineSetLogSwitch(0);
}
