// The SI bus-monitor operations: CAN and UART records, their reset, the slave link's control.
#include "legacydrv/si_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

namespace {

// Records for a room of `*count`: the buffer must be there for a room.
bool roomValid(const void* records, const uint16_t* count) {
    // A room of 0 may come without a buffer, but a null count is refused. The readers rely on this
    // when they write *count without testing it again.
    return count && (*count == 0 || records);
}

} // namespace

// On entry *count is the room in records. The family of the device's route picks the backend row,
// and Quasar devices share the DPR one; the backend's status is returned as it is.
SIStatus SIReadCanMonitor(TLDeviceContext* device, uint16_t controller, TLCanMonitorRecord* records,
                          uint16_t* count, uint16_t source) {
    if (!roomValid(records, count)) return SI_INVALID_PARAMETER;
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACReadCanMonitor, SI_INVALID_PARAMETER,
                          device, controller, records, count, source);
    case TLFamily::Osprey:
        // The Osprey function takes no source, so a source other than 0 is refused rather than
        // silently read as 0.
        if (source != 0) return SI_INVALID_PARAMETER;
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDReadCanMonitor, SI_INVALID_PARAMETER,
                          device, controller, records, count);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSReadCanMonitor,
                          SI_INVALID_PARAMETER, device, controller, records, count);
    // A family without a monitor reports success with no records. The count must be zeroed, or the
    // caller would take its own room for the number of records read.
    default:
        *count = 0;
        return SI_OK;
    }
}

// Follows the same rules as SIReadCanMonitor, with a UART number in place of the controller and
// the UART functions of the rows.
SIStatus SIReadUartMonitor(TLDeviceContext* device, uint16_t uart, TLUartMonitorRecord* records,
                           uint16_t* count, uint16_t source) {
    if (!roomValid(records, count)) return SI_INVALID_PARAMETER;
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACReadUartMonitor, SI_INVALID_PARAMETER,
                          device, uart, records, count, source);
    case TLFamily::Osprey:
        if (source != 0) return SI_INVALID_PARAMETER;
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDReadUartMonitor, SI_INVALID_PARAMETER,
                          device, uart, records, count);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSReadUartMonitor,
                          SI_INVALID_PARAMETER, device, uart, records, count);
    default:
        *count = 0;
        return SI_OK;
    }
}

// Only the slave link has this control. Other families get SI_OK without any effect, and the slave
// link's own result is dropped, so the return value does not tell whether the control was carried
// out.
SIStatus SIMonitorControl(TLDeviceContext* device, uint16_t slot, uint16_t value) {
    if (TLRouteOfDevice(device).family == TLFamily::SlaveLink)
        TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSMonitorControl, 0, device, slot,
                   value);
    return SI_OK;
}

namespace {

// Shared body of the two resets. The caller names one function per row type as a member pointer,
// and the family decides which of the three is used, so a new kind of reset needs no switch of its
// own.
SIStatus reset(TLDeviceContext* device, uint16_t index, SIResetMonitorFn TLDprRow::*dpr,
               SIResetMonitorFn TLOspreyRow::*osprey, SIResetMonitorFn TLSlaveLinkRow::*link) {
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        // The backend's result is dropped here and in the cases below: a known family answers
        // SI_OK.
        TLCallSlot(TLDprBackend(), dpr, 0, device, index);
        return SI_OK;
    case TLFamily::Osprey:
        TLCallSlot(TLOspreyBackend(), osprey, 0, device, index);
        return SI_OK;
    case TLFamily::SlaveLink:
        TLCallSlot(TLSlaveLinkBackend(), link, 0, device, index);
        return SI_OK;
    // Unlike the readers, which answer an unknown family with an empty success, a reset refuses
    // it.
    default:
        return SI_INVALID_PARAMETER;
    }
}

} // namespace

SIStatus SIResetCanMonitor(TLDeviceContext* device, uint16_t controller) {
    return reset(device, controller, &TLDprRow::SIACResetCanMonitor,
                 &TLOspreyRow::SIDResetCanMonitor, &TLSlaveLinkRow::SIFSResetCanMonitor);
}

SIStatus SIResetUartMonitor(TLDeviceContext* device, uint16_t uart) {
    return reset(device, uart, &TLDprRow::SIACResetUartMonitor, &TLOspreyRow::SIDResetUartMonitor,
                 &TLSlaveLinkRow::SIFSResetUartMonitor);
}
