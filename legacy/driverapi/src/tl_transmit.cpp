#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

namespace {

TLStatus transmit(const TLChannelHandle* handle, uint16_t number, const uint8_t* controlCode,
                  const uint8_t* data, uint16_t length, const uint8_t* option1, uint16_t option2,
                  uint16_t mode) {
    const TLRoute r = TLRouteOfChannel(handle);
    const bool frame = mode == TL_TRANSMIT_FRAME;
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTransmit, TL_NOT_FOR_LETTER, r.channel,
                          number, controlCode, data, length, option1, option2, mode);
    case TLFamily::Quasar:
        return TLCallSlot(
            TLQuasarBackend(),
            frame ? &TLQuasarRow::TLVCITransmitFrame : &TLQuasarRow::TLVCITransmitMessage,
            TL_NOT_FOR_LETTER, r.channel, number, controlCode, data, length, option1, option2);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(),
                          frame ? &TLOspreyRow::TLDTransmitFrame : &TLOspreyRow::TLDTransmitMessage,
                          TL_NOT_FOR_LETTER, r.channel, number, controlCode, data, length, option1,
                          option2);
    case TLFamily::SlaveLink:
        return TLCallSlot(
            TLSlaveLinkBackend(),
            frame ? &TLSlaveLinkRow::TLFSTransmitFrame : &TLSlaveLinkRow::TLFSTransmitMessage,
            TL_NOT_FOR_LETTER, r.channel, number, controlCode, data, length, option1, option2);
    case TLFamily::Kestrel:
        return TL_OK;
    default:
        return TL_NOT_FOR_LETTER;
    }
}

} // namespace

TLStatus TransmitFrameTL(const TLChannelHandle* handle, uint16_t number, const uint8_t* controlCode,
                         const uint8_t* data, uint16_t length, const uint8_t* option1,
                         uint16_t option2) {
    return transmit(handle, number, controlCode, data, length, option1, option2, TL_TRANSMIT_FRAME);
}

TLStatus TransmitMessageTL(const TLChannelHandle* handle, uint16_t number,
                           const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                           const uint8_t* option1, uint16_t option2) {
    return transmit(handle, number, controlCode, data, length, option1, option2,
                    TL_TRANSMIT_MESSAGE);
}
