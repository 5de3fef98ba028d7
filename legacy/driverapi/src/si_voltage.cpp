#include "legacydrv/si_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

SIStatus SIGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    const TLRoute r = TLRouteOfDevice(device);
    if (!millivolts) return SI_INVALID_PARAMETER;
    const SIStatus none = SI_INVALID_PARAMETER;
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACGetBatteryVoltage, none, device,
                          millivolts);
    case TLFamily::Quasar:
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarGetBatteryVoltage, none, device,
                          millivolts);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDGetBatteryVoltage, none, device,
                          millivolts);
    case TLFamily::SlaveLink:
        if (r.letter == TL_LETTER_QUASAR_IP)
            return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarGetBatteryVoltage, none,
                              device, millivolts);
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSGetBatteryVoltage, none,
                          device, millivolts);
    default:
        return none;
    }
}
