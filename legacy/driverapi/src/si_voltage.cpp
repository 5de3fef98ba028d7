// The SI readings of a device: battery and pin voltages, pin level, counter and cable type.
#include "legacydrv/si_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

namespace {

// A reading that the families take each from their own slot ('v' from the Quasar's).
SIStatus reading(TLDeviceContext* device, uint16_t* value, SIReadingFn TLDprRow::*dpr,
                 SIReadingFn TLQuasarRow::*quasar, SIReadingFn TLOspreyRow::*osprey,
                 SIReadingFn TLSlaveLinkRow::*link) {
    const TLRoute r = TLRouteOfDevice(device);
    // The check here covers SIGetBatteryVoltage, which passes its pointer straight on;
    // SIGetPinVoltage and SIGetPinLevel have already tested theirs because they write to it first.
    if (!value) return SI_INVALID_PARAMETER;
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), dpr, SI_INVALID_PARAMETER, device, value);
    case TLFamily::Quasar:
        // SIGetPinLevel passes a null member pointer for the Quasar slot. That holds only because
        // it answers both Quasar routes itself, so neither this case nor the letter test below is
        // reached with it.
        return TLCallSlot(TLQuasarBackend(), quasar, SI_INVALID_PARAMETER, device, value);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), osprey, SI_INVALID_PARAMETER, device, value);
    case TLFamily::SlaveLink:
        // A device with this letter is routed as a slave link, yet its readings come from the
        // Quasar's slots, so the letter has to be tested before the slave link row is used.
        if (r.letter == TL_LETTER_QUASAR_IP)
            return TLCallSlot(TLQuasarBackend(), quasar, SI_INVALID_PARAMETER, device, value);
        return TLCallSlot(TLSlaveLinkBackend(), link, SI_INVALID_PARAMETER, device, value);
    default:
        // A family without a reading slot, such as the Kestrel, ends here and leaves *value as the
        // caller had it.
        return SI_INVALID_PARAMETER;
    }
}

} // namespace

// Unlike the pin readings, this one does not zero its result first: after a failure at the route,
// *millivolts still holds the caller's old value.
SIStatus SIGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return reading(device, millivolts, &TLDprRow::SIACGetBatteryVoltage,
                   &TLQuasarRow::SIQuasarGetBatteryVoltage, &TLOspreyRow::SIDGetBatteryVoltage,
                   &TLSlaveLinkRow::SIFSGetBatteryVoltage);
}

SIStatus SIGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    // The test has to stand before the zeroing below, which would otherwise write through a null
    // pointer; the one in reading() comes too late for that.
    if (!millivolts) return SI_INVALID_PARAMETER;
    *millivolts = 0;
    return reading(device, millivolts, &TLDprRow::SIACGetPinVoltage,
                   &TLQuasarRow::SIQuasarGetPinVoltage, &TLOspreyRow::SIDGetPinVoltage,
                   &TLSlaveLinkRow::SIFSGetPinVoltage);
}

// Gives the pin level as 0 or 1 on the Quasar routes, worked out from a voltage, and as whatever
// the back-end's own level slot writes on the others.
SIStatus SIGetPinLevel(TLDeviceContext* device, uint16_t* level) {
    if (!level) return SI_INVALID_PARAMETER;
    *level = 0;
    const TLRoute r = TLRouteOfDevice(device);
    // The same two routes that reading() would send to its Quasar slot: the family itself, and the
    // slave link device with the Quasar IP letter. Both must be caught here, since the call below
    // passes no Quasar slot.
    if (r.family == TLFamily::Quasar || r.letter == TL_LETTER_QUASAR_IP) {
        // The Quasar tells the level by the pin's voltage; a failed reading counts as high.
        uint16_t mv = 0;
        // The voltage goes into a local, so the caller's word only ever receives a level. The
        // comparison is strict: a reading of exactly SI_PIN_LEVEL_HIGH_MV gives 0, one millivolt
        // more gives 1. On a failed reading the level is 1 and the failing status is still
        // returned, so a caller can tell it from a measured high.
        const SIStatus status = TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarGetPinVoltage,
                                           SI_INVALID_PARAMETER, device, &mv);
        *level = status != SI_OK || mv > SI_PIN_LEVEL_HIGH_MV ? 1 : 0;
        return status;
    }
    return reading(device, level, &TLDprRow::SIACGetPinLevel, nullptr, &TLOspreyRow::SIDGetPinLevel,
                   &TLSlaveLinkRow::SIFSGetPinLevel);
}

SIStatus SIReadCounterDelta(TLDeviceContext* device, uint16_t* delta) {
    const TLRoute r = TLRouteOfDevice(device);
    if (!delta) return SI_INVALID_PARAMETER;
    constexpr uint16_t kDifference = 0; // not the raw counter word
    // Every slot gets kDifference ahead of the result pointer. The constant is typed uint16_t so
    // that the argument has the width the slots are called with.
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACReadCounterDelta, SI_INVALID_PARAMETER,
                          device, kDifference, delta);
    case TLFamily::Quasar:
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarReadCounterDelta,
                          SI_INVALID_PARAMETER, device, kDifference, delta);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDReadCounterDelta,
                          SI_INVALID_PARAMETER, device, kDifference, delta);
    case TLFamily::SlaveLink:
        // As in reading(), the Quasar IP letter leaves the slave link row for the Quasar's.
        if (r.letter == TL_LETTER_QUASAR_IP)
            return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarReadCounterDelta,
                              SI_INVALID_PARAMETER, device, kDifference, delta);
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSReadCounterDelta,
                          SI_INVALID_PARAMETER, device, kDifference, delta);
    default:
        return SI_INVALID_PARAMETER;
    }
}

SIStatus SIGetCableType(TLDeviceContext* device, uint16_t* cableType) {
    if (!cableType) return SI_INVALID_PARAMETER;
    *cableType = 0;
    const TLRoute r = TLRouteOfDevice(device);
    // The choice goes by letter and not by family, because letters that share a row use different
    // slots in it: Merlin and Falcon both use the Dpr row, Plover and Harrier both the slave link
    // row.
    switch (r.letter) {
    case TL_LETTER_MERLIN:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIAGetCableType, SI_INVALID_PARAMETER, device,
                          cableType);
    case TL_LETTER_FALCON: {
        const TLDprRow* row = TLDprBackend();
        // This slot takes no device and returns the cable type itself, not a status. The row and
        // the slot are therefore tested by hand, and once the call is made the answer is SI_OK
        // whatever the type.
        if (!row || !row->SICGetCableType) return SI_INVALID_PARAMETER;
        *cableType = row->SICGetCableType();
        return SI_OK;
    }
    case TL_LETTER_QUASAR:
    case TL_LETTER_QUASAR_IP:
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarGetCableType,
                          SI_INVALID_PARAMETER, device, cableType);
    case TL_LETTER_OSPREY:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDCableType, SI_INVALID_PARAMETER,
                          device, cableType);
    case TL_LETTER_PLOVER:
        // The Plover is asked through its general service slot, with SI_SERVICE_CABLE_TYPE as the
        // selector. That slot returns an unsigned word, so the fallback is cast to uint16_t to
        // match and the outcome is cast back to int16_t to regain its sign: a returned 0xFFFF
        // becomes -1.
        return int16_t(TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIVCIService,
                                  uint16_t(SI_INVALID_PARAMETER), device, SI_SERVICE_CABLE_TYPE,
                                  uint16_t(0), static_cast<const uint8_t*>(nullptr), cableType));
    case TL_LETTER_HARRIER:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSCableType,
                          SI_INVALID_PARAMETER, device, cableType);
    default: // the Petrel tells no cable type
        return SI_INVALID_PARAMETER;
    }
}
