// The SI device services: driver types, the Osprey's link, firmware restart, the DPR card
// commands and the network log.
#include "legacydrv/si_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

namespace {

constexpr uint16_t kNoneTL = uint16_t(SI_INVALID_PARAMETER);

// One driver-type block with service 8, for the families that have it; `sent` says whether it
// went to a back-end.
SIStatus driverBlock(TLDeviceContext* device, const TLRoute& r, const uint8_t block[4],
                     bool* sent) {
    *sent = true;
    // The two back-ends take the same service and block, but the Quasar call has one more zero
    // argument than the slave-link call.
    if (r.letter == TL_LETTER_QUASAR || r.letter == TL_LETTER_QUASAR_IP)
        return int16_t(TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarControlService, kNoneTL,
                                  device, SI_SERVICE_DRIVER_TYPE, uint16_t(0), uint16_t(0), block,
                                  static_cast<uint16_t*>(nullptr)));
    if (r.letter == TL_LETTER_PLOVER)
        return int16_t(TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIVCIService, kNoneTL,
                                  device, SI_SERVICE_DRIVER_TYPE, uint16_t(0), block,
                                  static_cast<uint16_t*>(nullptr)));
    *sent = false;
    // Other families have no such service; that counts as success, and sent tells the caller that
    // nothing went out.
    return SI_OK;
}

void traceDriverType(const uint8_t block[4]) {
    TracePrintf("Set driver type %02x %02x %02x %02x\n", block[0], block[1], block[2], block[3]);
}

} // namespace

// Sends two services in order: the driver-type block, then the enable value. A device whose family
// lacks the block service gets neither and still reports SI_OK.
SIStatus SISetDriverType(TLDeviceContext* device, uint16_t enable) {
    const uint8_t block[4] = {2, 1, 4, 0};
    traceDriverType(block);
    const TLRoute r = TLRouteOfDevice(device);
    bool sent = false;
    const SIStatus first = driverBlock(device, r, block, &sent);
    if (!sent) return SI_OK;
    // Past the test of sent, the letter is either Plover or one of the two Quasar letters, so the
    // else branch needs no further check. The result of this second call is dropped.
    if (r.letter == TL_LETTER_PLOVER)
        TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIVCIService, kNoneTL, device,
                   SI_SERVICE_VALUE, enable, static_cast<const uint8_t*>(nullptr),
                   static_cast<uint16_t*>(nullptr));
    else
        TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarControlService, kNoneTL, device,
                   SI_SERVICE_VALUE, enable, uint16_t(0), static_cast<const uint8_t*>(nullptr),
                   static_cast<uint16_t*>(nullptr));
    // The status is that of the block alone; the enable value goes out even when the block failed.
    return first;
}

SIStatus SISetCan2DriverType(TLDeviceContext* device, uint8_t type) {
    // Differs from the block in SISetDriverType in its second byte, 2 instead of 1, and carries
    // the caller's type in the third.
    const uint8_t block[4] = {2, 2, type, 0};
    traceDriverType(block);
    bool sent = false;
    // sent is not looked at, since no second service follows here; a family without the block
    // service gives SI_OK.
    return driverBlock(device, TLRouteOfDevice(device), block, &sent);
}

SIStatus SISuspendLink(TLDeviceContext* device) {
    const TLRoute r = TLRouteOfDevice(device);
    // A device without a route and the Kestrel family are refused. Of the rest only the Osprey has
    // a link to close; the others succeed without any action.
    if (r.family == TLFamily::None || r.family == TLFamily::Kestrel) return SI_INVALID_PARAMETER;
    if (r.family == TLFamily::Osprey) {
        // A missing back-end or an empty slot is passed over, and the result is still SI_OK.
        if (const TLOspreyRow* row = TLOspreyBackend(); row && row->SioClose) row->SioClose(device);
    }
    return SI_OK;
}

SIStatus SIRestartFirmware(TLDeviceContext* device) {
    const TLRoute r = TLRouteOfDevice(device);
    switch (r.letter) {
    case TL_LETTER_OSPREY: {
        // The firmware restarts over a link opened anew; one that does not open restarts nothing.
        const uint16_t opened = TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SioOpen, kNoneTL,
                                           device, SI_OSPREY_RESTART_BAUD);
        // Any nonzero result of the open is returned as it is, and the restart is not attempted.
        if (opened) return int16_t(opened);
        return int16_t(
            TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDRestartFirmware, kNoneTL, device));
    }
    case TL_LETTER_PLOVER:
        return int16_t(TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIVCIRestartFirmware,
                                  kNoneTL, device));
    default:
        // Known families without a firmware restart report success although nothing is done, the
        // same split as in SISuspendLink.
        return r.family == TLFamily::None || r.family == TLFamily::Kestrel ? SI_INVALID_PARAMETER
                                                                           : SI_OK;
    }
}

namespace {

constexpr uint16_t kCardCommand4 = 4;
constexpr uint16_t kCardCommand5 = 5;

SIStatus dprCardCommand(TLDeviceContext* device, uint16_t command, uint32_t selector,
                        uint32_t value) {
    const TLRoute r = TLRouteOfDevice(device);
    // Quasar devices take these card commands as well as the DPR family; all others are refused
    // before the card is touched.
    if (r.family != TLFamily::Dpr && r.family != TLFamily::Quasar) return SI_INVALID_PARAMETER;
    return TLCardCommandFull(r.card, command, selector, nullptr, value);
}

} // namespace

SIStatus SIDprCardCommand5(TLDeviceContext* device, uint32_t value1, uint32_t value2) {
    // value1 travels as the command's selector and value2 as its value, so their order matters.
    return dprCardCommand(device, kCardCommand5, value1, value2);
}

SIStatus SIDprCardCommand4(TLDeviceContext* device) {
    // This command passes 0 for both selector and value.
    return dprCardCommand(device, kCardCommand4, 0, 0);
}

// Logging does not fail for the caller: without a back-end or a text slot the line is dropped and
// the result is still SI_OK. The text is passed on as given, null included.
SIStatus SINetworkLogLine(const char* text) {
    constexpr int kPlainLine = 1;
    if (const TLFirmwareRow* row = TLFirmwareBackend(); row && row->SINetworkLogText)
        row->SINetworkLogText(kPlainLine, text);
    return SI_OK;
}
