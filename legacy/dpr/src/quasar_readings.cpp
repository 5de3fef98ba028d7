// The Quasar's readings: battery and pin voltage and the counter (from the power library before
// the boot, from the firmware after it) and the cable type from the two coding voltages.
#include "legacydpr/quasar_device.h"

#include "quasar_internal.h"

#include "legacydpr/dpr_si_local.h"

#include "legacysl/sifs_si.h"
#include "legacysl/sivci_service.h"

#include "ebwire/eb_frames.h"

#include "legacydrv/tl_trace.h"

#include "platform/clock.h"

#include <atomic>

namespace {

// Readings are routed by the device letter, and for TL_LETTER_QUASAR the voltages and the counter
// also by whether the firmware has booted. The cable type ignores the boot state: it samples two
// analog channels, reduces each voltage to a level from 0 to 4 and looks the pair up. That result
// is kept with its time in one cache for the process, so queries within SI_QUASAR_CABLE_CACHE_MS
// do not sample again.
struct CableCache {
    uint16_t type = SI_QUASAR_NO_CABLE_TYPE;
    uint64_t readMs = 0;
};
CableCache g_cable; // under the Quasar lock

// The power library's reading of `channel`; -791 when it is missing or the read fails.
SIStatus powerReading(uint16_t channel, uint16_t* millivolts) {
    // The wait comes first because the read fails at once while the function pointer is null. A
    // SI_QUASAR_NO_ANSWER from the read is folded into SI_QUASAR_NO_POWER.
    if (SIQuasarWaitPicDll() != SI_OK) return SI_QUASAR_NO_POWER;
    return SIQuasarGetVoltage(channel, millivolts) == SI_OK ? SI_OK : SI_QUASAR_NO_POWER;
}

using DprReading = int (*)(TLDeviceContext*, uint16_t*);

SIStatus voltage(TLDeviceContext* device, uint16_t* millivolts, uint16_t channel, DprReading booted,
                 DprReading overIp) {
    QuasarGuard guard(SIQuasarLock());
    if (!device || !millivolts) return SI_QUASAR_NO_POWER;
    *millivolts = 12345;
    if (device->letter == TL_LETTER_QUASAR_IP) return overIp(device, millivolts);
    // The output already holds 12345 here, so a refused letter leaves that value behind and only
    // the status tells.
    if (device->letter != TL_LETTER_QUASAR) return SI_INVALID_PARAMETER;
    if (SIQuasarBooted()) return booted(device, millivolts);
    return powerReading(channel, millivolts);
}

} // namespace

void SIQuasarResetCableCache() {
    QuasarGuard guard(SIQuasarLock());
    g_cable = CableCache{};
}

SIStatus SIQuasarGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return voltage(device, millivolts, SI_QUASAR_ANALOG_BATTERY, SIACGetBatteryVoltage,
                   SIFSGetBatteryVoltage);
}

SIStatus SIQuasarGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return voltage(device, millivolts, SI_QUASAR_ANALOG_PIN, SIACGetPinVoltage, SIFSGetPinVoltage);
}

SIStatus SIQuasarReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* value) {
    QuasarGuard guard(SIQuasarLock());
    if (!device || !value) return SI_QUASAR_NO_POWER;
    *value = 0;
    if (device->letter == TL_LETTER_QUASAR_IP) return SIFSReadCounterDelta(device, mode, value);
    if (device->letter != TL_LETTER_QUASAR) return SI_INVALID_PARAMETER;
    if (SIQuasarBooted()) return SIACReadCounterDelta(device, mode, value);
    // Before the boot no source is asked: the delta is 0 with SI_OK.
    return SI_OK;
}

// Rounds to whole volts with exact halves going down, capped at 4: 1500 gives 1, 1501 gives 2 and
// 5000 gives 4.
uint16_t SIQuasarQuantise(uint16_t mv) {
    if (mv <= 500) return 0;
    if (mv <= 1500) return 1;
    if (mv <= 2500) return 2;
    if (mv <= 3500) return 3;
    return 4;
}

// Both arguments are quantised levels, not millivolts. For example a = 2 with b = 3 gives 6, while
// b = 4 returns a itself, 0 included.
uint16_t SIQuasarCableTypeOf(uint16_t a, uint16_t b) {
    switch (b) {
    case 1:
        return a == 1 ? 81 : a == 2 ? 82 : SI_QUASAR_NO_CABLE_TYPE;
    case 2:
        return a == 2 ? 16 : SI_QUASAR_NO_CABLE_TYPE;
    case 3:
        return a == 2 ? 6 : a == 3 ? 5 : SI_QUASAR_NO_CABLE_TYPE;
    case 4:
        return a <= 4 ? a : SI_QUASAR_NO_CABLE_TYPE;
    default:
        return SI_QUASAR_NO_CABLE_TYPE;
    }
}

SIStatus SIQuasarGetCableType(TLDeviceContext* device, uint16_t* type) {
    if (!device || !type) return SI_INVALID_PARAMETER;
    if (device->letter == TL_LETTER_QUASAR_IP) {
        // Zeroed because the type is assembled from it whatever the status; the low byte comes
        // first, so 0x51 0x00 reads as 81.
        uint8_t reply[2] = {};
        const SIStatus r =
            SIVCIService(ebwire::kServiceCableType, 0, SIFSDeviceOf(device), 0, reply);
        *type = uint16_t(reply[0] | reply[1] << 8);
        return r;
    }
    if (device->letter != TL_LETTER_QUASAR) return SI_INVALID_PARAMETER;
    QuasarGuard guard(SIQuasarLock());
    const uint64_t now = plat::monoMs();
    // An unknown type is never served from the cache, so it is measured again on the next call.
    if (g_cable.type != SI_QUASAR_NO_CABLE_TYPE &&
        now - g_cable.readMs < SI_QUASAR_CABLE_CACHE_MS) {
        *type = g_cable.type;
        return SI_OK;
    }
    *type = SI_QUASAR_NO_CABLE_TYPE;
    // Dropped before measuring, so that a failed read leaves no old type to be served later.
    g_cable.type = SI_QUASAR_NO_CABLE_TYPE;
    uint16_t a = 0, b = 0;
    if (SIQuasarWaitPicDll() != SI_OK ||
        SIQuasarGetVoltage(SI_QUASAR_ANALOG_CABLE_A, &a) != SI_OK ||
        SIQuasarGetVoltage(SI_QUASAR_ANALOG_CABLE_B, &b) != SI_OK)
        return SI_QUASAR_NO_CABLE;
    TracePrintf("Cable voltage=%d %d\n", int(a), int(b));
    const uint16_t qa = SIQuasarQuantise(a), qb = SIQuasarQuantise(b);
    TracePrintf(".. quantize to %d %d\n", int(qa), int(qb));
    *type = SIQuasarCableTypeOf(qa, qb);
    g_cable.type = *type;
    // Taken after the measurement, whose waits would otherwise use up part of the cache time.
    g_cable.readMs = plat::monoMs();
    return SI_OK;
}
