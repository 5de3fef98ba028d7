// The SI multiplexer and numbered slave services, and the option test.
#include "legacydrv/si_api.h"
#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

namespace {

// Goes by the route's letter, not its family. The two letters use the Quasar backend row for the
// services below, so the callers test this before they switch over the remaining letters.
bool quasar(const TLRoute& r) {
    return r.letter == TL_LETTER_QUASAR || r.letter == TL_LETTER_QUASAR_IP;
}

// A 16-bit reply into a reply buffer, low byte first, when it has room for it.
void storeReply(uint16_t value, uint8_t* reply, uint16_t* capacity) {
    // Without a buffer or with room for fewer than 2 bytes nothing is stored and the capacity
    // stays as it was; the caller's status does not change either. Otherwise 0x1234 is stored as
    // 0x34, 0x12 and the capacity becomes the 2 bytes used.
    if (!reply || !capacity || *capacity < 2) return;
    reply[0] = uint8_t(value);
    reply[1] = uint8_t(value >> 8);
    *capacity = 2;
}

} // namespace

// The letter picks both the backend row and the function, as members of one family differ here:
// Merlin and Falcon share the DPR row but not the function. A letter that is not listed is
// refused.
SIStatus SISelectMuxPin(TLDeviceContext* device, uint16_t pin, uint16_t* reply) {
    if (!reply) return SI_INVALID_PARAMETER;
    const TLRoute r = TLRouteOfDevice(device);
    if (quasar(r))
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarSelectMuxPin,
                          SI_INVALID_PARAMETER, device, pin, SI_MUX_PIN_OPTION, reply);
    switch (r.letter) {
    case TL_LETTER_MERLIN:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIASelectMuxPin, SI_INVALID_PARAMETER, device,
                          uint16_t(0), uint8_t(pin), reply);
    case TL_LETTER_FALCON:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SICMuxPinService, SI_INVALID_PARAMETER, device,
                          pin, reply);
    case TL_LETTER_OSPREY:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDSelectMuxPin, SI_INVALID_PARAMETER,
                          device, pin, reply);
    case TL_LETTER_PLOVER:
    case TL_LETTER_PETREL:
    case TL_LETTER_HARRIER:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSSelectMuxPin,
                          SI_INVALID_PARAMETER, device, pin, reply);
    default:
        return SI_INVALID_PARAMETER;
    }
}

// Chooses by letter like SISelectMuxPin, but gives no reply value, only a status.
SIStatus SISelectMux(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin,
                     uint16_t option) {
    const TLRoute r = TLRouteOfDevice(device);
    if (quasar(r))
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarSelectMux, SI_INVALID_PARAMETER,
                          device, channel, uart, pin, option);
    switch (r.letter) {
    case TL_LETTER_MERLIN:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACSelectMuxPin, SI_INVALID_PARAMETER, device,
                          channel, uart, pin, option);
    case TL_LETTER_FALCON:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SICSelectMux, SI_INVALID_PARAMETER, device,
                          channel, uart, pin, option);
    // Osprey has no row function for this call. The request is built by SIMuxSelectService and
    // carried by the row's slave write and read functions, hence the explicit test of the row. The
    // option plays no part, since that service sets the last request byte itself.
    case TL_LETTER_OSPREY: {
        const TLOspreyRow* row = TLOspreyBackend();
        if (!row) return SI_INVALID_PARAMETER;
        return SIMuxSelectService(device, row->SIDSlaveWrite, row->SIDSlaveRead, channel, uart,
                                  pin);
    }
    case TL_LETTER_PLOVER:
    case TL_LETTER_PETREL:
    case TL_LETTER_HARRIER:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSSelectMux,
                          SI_INVALID_PARAMETER, device, channel, uart, pin, option);
    default:
        return SI_INVALID_PARAMETER;
    }
}

SIStatus SISlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                        uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity) {
    // A length needs its data and a room above 0 needs its buffer. A missing replyCapacity is let
    // through: storeReply then stores nothing.
    if ((requestLength && !request) || (replyCapacity && *replyCapacity && !reply))
        return SI_INVALID_PARAMETER;
    const TLRoute r = TLRouteOfDevice(device);
    if (quasar(r)) {
        uint16_t value = 0;
        // The Quasar function takes one code instead of a byte string, so only the first request
        // byte counts, and an empty request sends code 0.
        const uint16_t code = requestLength ? request[0] : 0;
        const SIStatus s = TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarSlaveService,
                                      SI_INVALID_PARAMETER, device, service, code, &value);
        // Stored on success only, so a failed service leaves the reply buffer and its capacity
        // untouched.
        if (s == SI_OK) storeReply(value, reply, replyCapacity);
        return s;
    }
    switch (r.letter) {
    case TL_LETTER_MERLIN:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACSlaveService, SI_INVALID_PARAMETER, device,
                          service, request, requestLength, reply, replyCapacity);
    // Falcon answers through the function that also serves SISelectMuxPin, with the service number
    // in the place of the pin. The request bytes are not used, and the 16-bit answer goes through
    // storeReply.
    case TL_LETTER_FALCON: {
        uint16_t value = 0;
        const SIStatus s = TLCallSlot(TLDprBackend(), &TLDprRow::SICMuxPinService,
                                      SI_INVALID_PARAMETER, device, service, &value);
        if (s == SI_OK) storeReply(value, reply, replyCapacity);
        return s;
    }
    case TL_LETTER_OSPREY:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDSlaveService, SI_INVALID_PARAMETER,
                          device, service, request, requestLength, reply, replyCapacity);
    case TL_LETTER_PLOVER:
    case TL_LETTER_PETREL:
    case TL_LETTER_HARRIER:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSSlaveService,
                          SI_INVALID_PARAMETER, device, service, request, requestLength, reply,
                          replyCapacity);
    default:
        return SI_INVALID_PARAMETER;
    }
}

// Despite the name, DPR and Quasar cards do get a real option test. For other cards the message is
// printed and TL_OK returned with *value untouched, so TL_OK alone does not mean that a value was
// read.
TLStatus TLTestOptionNotImplemented(TLCardContext* card, uint16_t option, uint16_t* value) {
    const TLRoute r = TLRouteOfCard(card);
    // Must come before the message below, which reads the card's letter.
    if (!card) return TL_NOT_FOR_LETTER;
    if (r.family == TLFamily::Dpr || r.family == TLFamily::Quasar)
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTestOption, TL_NOT_FOR_LETTER, card,
                          option, value);
    Prompt("TLTestOption() not implemented for Kessa%c\n", char(card->letter));
    return TL_OK;
}

TLStatus TLTestOption(TLDeviceContext* device, uint16_t option, uint16_t* value) {
    const TLRoute r = TLRouteOfDevice(device);
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
    case TLFamily::Osprey:
    case TLFamily::SlaveLink:
        // The card of the family's slot answers: a DPR card the option test, any other the
        // prompt.
        return r.card ? TLTestOptionNotImplemented(r.card, option, value) : TL_NOT_FOR_LETTER;
    // With no known family the answer only says whether there is a device: TL_OK for one, without
    // writing *value, and TL_NOT_FOR_LETTER for null.
    default:
        return device ? TL_OK : TL_NOT_FOR_LETTER;
    }
}
