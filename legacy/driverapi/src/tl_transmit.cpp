/*
 * Sends frames and messages by routing a channel handle to its family and calling that family's
 * backend through TLCallSlot. The frame and message entry points all end in transmit(), the BI
 * ones with empty options, while the calls with a stream length have a routing of their own in
 * BITransmitWithControlCode. Both routings check the data span before they choose a backend. A bad
 * span gives the same TL_NOT_FOR_LETTER as a family without a case.
 */
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

namespace {

// number and controlCode are passed on as they came; only the two pointer and length pairs are
// checked here.
TLStatus transmit(const TLChannelHandle* handle, uint16_t number, const uint8_t* controlCode,
                  const uint8_t* data, uint16_t length, const uint8_t* option1, uint16_t option2,
                  uint16_t mode) {
    const TLRoute r = TLRouteOfChannel(handle);
    // Only TL_TRANSMIT_FRAME picks the frame slots; any other mode picks the message slots.
    const bool frame = mode == TL_TRANSMIT_FRAME;
    if (!TLSpanValid(data, length) || !TLSpanValid(option1, option2)) return TL_NOT_FOR_LETTER;
    switch (r.family) {
    case TLFamily::Dpr:
        // This family has one slot for both kinds, so it alone is given the mode, as the last
        // argument.
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTransmit, TL_NOT_FOR_LETTER, r.channel,
                          number, controlCode, data, length, option1, option2, mode);
    case TLFamily::Quasar:
        // Here the mode is spent on choosing the slot and is not passed on. Both slots must keep
        // the same signature, or the conditional expression would not compile.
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
        // Accepted without a backend call, so TL_OK here does not mean that anything was sent. A
        // bad span is still refused above.
        return TL_OK;
    default:
        return TL_NOT_FOR_LETTER;
    }
}

} // namespace

// The options pair is checked like the data: a pair that TLSpanValid refuses stops the call before
// any backend sees it.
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

TLStatus BITransmitFrame(const TLChannelHandle* handle, uint16_t number, const uint8_t* controlCode,
                         const uint8_t* data, uint16_t length) {
    // The null pointer and the length 0 stand for no options.
    return TransmitFrameTL(handle, number, controlCode, data, length, nullptr, 0);
}

TLStatus BITransmitMessage(const TLChannelHandle* handle, uint16_t number,
                           const uint8_t* controlCode, const uint8_t* data, uint16_t length) {
    return TransmitMessageTL(handle, number, controlCode, data, length, nullptr, 0);
}

// There is no mode here: each backend has a single slot for this call, which gets the stream
// length in place of the options.
TLStatus BITransmitWithControlCode(const TLChannelHandle* handle, uint16_t number,
                                   const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                                   uint16_t streamLength) {
    const TLRoute r = TLRouteOfChannel(handle);
    // Checks data against length only; streamLength goes to the backend as given, with no
    // comparison to length.
    if (!TLSpanValid(data, length)) return TL_NOT_FOR_LETTER;
    switch (r.family) {
    case TLFamily::Dpr:
    // Quasar shares the Dpr backend's slot here, while transmit() sends it to a backend of its
    // own. A change to TLACTransmitWithControlCode therefore reaches both families.
    case TLFamily::Quasar:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTransmitWithControlCode, TL_NOT_FOR_LETTER,
                          r.channel, number, controlCode, data, length, streamLength);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDTransmitWithControlCode,
                          TL_NOT_FOR_LETTER, r.channel, number, controlCode, data, length,
                          streamLength);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSTransmitWithControlCode,
                          TL_NOT_FOR_LETTER, r.channel, number, controlCode, data, length,
                          streamLength);
    case TLFamily::Kestrel:
        return TL_OK;
    default:
        return TL_NOT_FOR_LETTER;
    }
}

TLStatus BITransmitWithControlCode2(const TLChannelHandle* handle, uint16_t number,
                                    const uint8_t* controlCode, const uint8_t* data,
                                    uint16_t length, uint16_t streamLength) {
    // Behaves exactly as the call without the 2, so a change there changes both.
    return BITransmitWithControlCode(handle, number, controlCode, data, length, streamLength);
}

TLStatus BITransmitSegmentJ1708(const TLChannelHandle*) {
    TracePrintf("## BITransmitSegmentJ1708\n");
    return TL_OK;
}
