/*
 * Holds one pointer per back-end row, which the setters store and the dispatching code loads again
 * for each call. Only the pointer is kept, so a row must stay alive and in place as long as
 * anything may dispatch through it. The atomics use the default sequentially consistent order, so
 * a thread that loads a pointer also sees what was written to the row before it was stored.
 */
#include "legacydrv/tl_backend_rows.h"

#include <atomic>

namespace {

// Filled once at start and read by every thread that dispatches.
std::atomic<const TLDprRow*> g_dpr{nullptr};
std::atomic<const TLQuasarRow*> g_quasar{nullptr};
std::atomic<const TLOspreyRow*> g_osprey{nullptr};
std::atomic<const TLSlaveLinkRow*> g_slaveLink{nullptr};
std::atomic<const TLLocalSlaveRow*> g_localSlave{nullptr};
std::atomic<const TLTokenRow*> g_token{nullptr};
std::atomic<const TLFirmwareRow*> g_firmware{nullptr};

} // namespace

void TLSetDprRow(const TLDprRow* row) {
    g_dpr.store(row);
}
void TLSetQuasarRow(const TLQuasarRow* row) {
    g_quasar.store(row);
}
void TLSetOspreyRow(const TLOspreyRow* row) {
    g_osprey.store(row);
}
void TLSetSlaveLinkRow(const TLSlaveLinkRow* row) {
    g_slaveLink.store(row);
}

void TLSetLocalSlaveRow(const TLLocalSlaveRow* row) {
    g_localSlave.store(row);
}
void TLSetTokenRow(const TLTokenRow* row) {
    g_token.store(row);
}
void TLSetFirmwareRow(const TLFirmwareRow* row) {
    g_firmware.store(row);
}

// Null until a row has been set, and again if null is stored, so a caller that uses the result
// directly tests it first, as SIGetCableType does.
const TLDprRow* TLDprBackend() {
    return g_dpr.load();
}
const TLQuasarRow* TLQuasarBackend() {
    return g_quasar.load();
}
const TLOspreyRow* TLOspreyBackend() {
    return g_osprey.load();
}
const TLSlaveLinkRow* TLSlaveLinkBackend() {
    return g_slaveLink.load();
}
const TLLocalSlaveRow* TLLocalSlaveBackend() {
    return g_localSlave.load();
}
const TLTokenRow* TLTokenBackend() {
    return g_token.load();
}
const TLFirmwareRow* TLFirmwareBackend() {
    return g_firmware.load();
}
