// The channel rows of the protocol runtime's TL operations: open, close, status, receive, the
// functional pair, bit rates and UART parameters.
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

namespace {

// The outside status is all that separates the two public open calls: it answers a handle whose
// family has no case here, TL_NOT_FOR_LETTER in one and TL_OK in the other.
TLStatus open(const TLChannelHandle* handle, const uint8_t* controlCode, TLStatus outside) {
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACOpenChannel, TL_NOT_FOR_LETTER, r.channel,
                          controlCode);
    case TLFamily::Quasar:
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLVCIOpenChannel, TL_NOT_FOR_LETTER,
                          r.channel, controlCode);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDOpenChannel, TL_NOT_FOR_LETTER,
                          r.channel, controlCode);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSOpenChannel, TL_NOT_FOR_LETTER,
                          r.channel, controlCode);
    case TLFamily::Kestrel:
        // For the Kestrel there is nothing to open: no back-end is called, and both variants
        // succeed.
        return TL_OK;
    default:
        return outside;
    }
}

// Mirrors open(), with the same use of outside.
TLStatus close(const TLChannelHandle* handle, uint16_t number, TLStatus outside) {
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACCloseChannel, TL_NOT_FOR_LETTER, r.channel,
                          number);
    case TLFamily::Quasar:
        // The Quasar's slot closes by channel context alone, so number has no effect for this
        // family.
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLVCICloseChannel, TL_NOT_FOR_LETTER,
                          r.channel);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDCloseChannel, TL_NOT_FOR_LETTER,
                          r.channel, number);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSCloseChannel,
                          TL_NOT_FOR_LETTER, r.channel, number);
    case TLFamily::Kestrel:
        return TL_OK;
    default:
        return outside;
    }
}

// The card's status record `number`; null outside the card's channels.
TLChannelStatusRecord* statusRecord(const TLRoute& r, uint16_t number) {
    // The number comes from the caller and indexes the card's array, so it must lie below
    // channelCount. A card without status records also gives null.
    if (!r.card || !r.card->channelStatus || number >= r.card->channelCount) return nullptr;
    return &r.card->channelStatus[number];
}

} // namespace

TLStatus BIOpenChannel(const TLChannelHandle* handle, const uint8_t* controlCode) {
    return open(handle, controlCode, TL_NOT_FOR_LETTER);
}
TLStatus BIOpenChannel2(const TLChannelHandle* handle, const uint8_t* controlCode) {
    return open(handle, controlCode, TL_OK);
}
TLStatus BICloseChannel(const TLChannelHandle* handle, uint16_t number) {
    return close(handle, number, TL_NOT_FOR_LETTER);
}
// Succeeds for a family without a close operation, so a caller can close without checking the
// family first.
TLStatus BICloseChannel2(const TLChannelHandle* handle, uint16_t number) {
    return close(handle, number, TL_OK);
}

TLStatus BIGetChannelStatus(const TLChannelHandle* handle, uint16_t number) {
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.family) {
    case TLFamily::Dpr:
        // The Dpr and Quasar families keep one status per channel context and ignore number; the
        // others look it up in the card's status records, where number selects the entry.
        return r.channel->lastError.load();
    case TLFamily::Quasar:
        return r.channel->quasarStatus.load();
    case TLFamily::Osprey:
    case TLFamily::SlaveLink:
    case TLFamily::Kestrel:
        if (const TLChannelStatusRecord* s = statusRecord(r, number)) return s->statusWord.load();
        // No record for this number: the same answer as for an unknown family.
        return TL_NOT_FOR_LETTER;
    default:
        return TL_NOT_FOR_LETTER;
    }
}
TLStatus BIGetChannelStatus2(const TLChannelHandle* handle, uint16_t number) {
    return BIGetChannelStatus(handle, number);
}

TLStatus ReceiveTL(const TLChannelHandle* handle, uint16_t number, uint8_t* buffer,
                   uint16_t* length) {
    const TLRoute r = TLRouteOfChannel(handle);
    // On entry *length is the size of buffer, so the null test must come before the span is
    // checked with it.
    if (!length || !TLSpanValid(buffer, *length)) return TL_NOT_FOR_LETTER;
    switch (r.family) {
    case TLFamily::Dpr:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACReceive, TL_NOT_FOR_LETTER, r.channel,
                          number, buffer, length);
    case TLFamily::Quasar:
        // The Quasar's receive slot takes no channel number; the channel context alone picks the
        // source.
        return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLQuasarReceive, TL_NOT_FOR_LETTER,
                          r.channel, buffer, length);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDReceive, TL_NOT_FOR_LETTER, r.channel,
                          number, buffer, length);
    case TLFamily::SlaveLink: {
        // The transport counts what waits; the slave is asked only when something does.
        const TLChannelStatusRecord* s = statusRecord(r, number);
        if (!s) return TL_NOT_FOR_LETTER;
        // An empty channel is a success with length 0, not an error, so a polling caller must look
        // at *length as well as the status.
        if (s->dataWaiting.load() == 0) {
            *length = 0;
            return TL_OK;
        }
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSReceive, TL_NOT_FOR_LETTER,
                          r.channel, number, buffer, length);
    }
    case TLFamily::Kestrel:
        return TL_OK;
    default:
        return TL_NOT_FOR_LETTER;
    }
}
TLStatus BIReceive(const TLChannelHandle* handle, uint16_t number, uint8_t* buffer,
                   uint16_t* length) {
    return ReceiveTL(handle, number, buffer, length);
}

TLStatus BITransmitFunctional(const TLChannelHandle* handle, const uint8_t* controlCode,
                              const uint32_t* addresses, uint16_t addressCount, const uint8_t* data,
                              uint16_t length) {
    // Only a Quasar channel has the functional path: another family's channel context is not
    // what its back-end reads.
    const TLRoute r = TLRouteOfChannel(handle);
    if (r.family != TLFamily::Quasar) return TL_NOT_FOR_LETTER;
    // Both pointers are checked against their counts before the back-end gets them; addressCount
    // counts 32-bit addresses, length counts bytes.
    if (!TLSpanValid(addresses, addressCount) || !TLSpanValid(data, length))
        return TL_NOT_FOR_LETTER;
    return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLVCITransmitFunctional, TL_NOT_FOR_LETTER,
                      r.channel, controlCode, addresses, addressCount, data, length);
}

TLStatus BIReceiveFunctional(const TLChannelHandle* handle, uint8_t* buffer, uint16_t* length,
                             uint16_t* info) {
    const TLRoute r = TLRouteOfChannel(handle);
    if (r.family != TLFamily::Quasar) return TL_NOT_FOR_LETTER;
    // As in ReceiveTL, *length gives the size of buffer on entry and must be known non-null before
    // it is read.
    if (!length || !TLSpanValid(buffer, *length)) return TL_NOT_FOR_LETTER;
    return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLVCIReceiveFunctional, TL_NOT_FOR_LETTER,
                      r.channel, buffer, length, info);
}

TLStatus BISetCanBaudrate(const TLChannelHandle* handle, uint32_t bitRate, uint16_t option) {
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        // The Quasar shares the Dpr back-end's slot for bit rates, although opening, closing and
        // receiving go through its own row.
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACSetCanBaudrate, TL_NOT_FOR_LETTER,
                          r.channel, bitRate, option);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDSetCanBaudrate, TL_NOT_FOR_LETTER,
                          r.channel, bitRate, option);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSSetCanBaudrate,
                          TL_NOT_FOR_LETTER, r.channel, bitRate, option);
    default:
        // Families without a bit rate slot, the Kestrel among them, report success with nothing
        // set.
        return TL_OK;
    }
}

TLStatus BISetCanParameters(TLDeviceContext* device, uint16_t controller, uint32_t bitRate) {
    const TLRoute r = TLRouteOfDevice(device);
    // This call starts from a device and a controller, not a channel, and refuses with TL_BLOCKED
    // where the channel calls use TL_NOT_FOR_LETTER.
    if (r.family != TLFamily::Dpr && r.family != TLFamily::Quasar) return TL_BLOCKED;
    return TLCallSlot(TLDprBackend(), &TLDprRow::TLACSetCanParameters, TL_BLOCKED, device,
                      controller, bitRate);
}

TLStatus BISetUartParameters(const TLChannelHandle* handle, uint32_t baudRate, uint16_t format1,
                             uint16_t format2, uint16_t format3) {
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        // As with the bit rate, the Quasar goes through the Dpr row. The three format words are
        // passed on unchanged and in the same order for each family.
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACSetUartParameters, TL_NOT_FOR_LETTER,
                          r.channel, baudRate, format1, format2, format3);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDSetUartParameters, TL_NOT_FOR_LETTER,
                          r.channel, baudRate, format1, format2, format3);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSSetUartParameters,
                          TL_NOT_FOR_LETTER, r.channel, baudRate, format1, format2, format3);
    default:
        // A family that has no UART slot counts as done, as in BISetCanBaudrate.
        return TL_OK;
    }
}

TLStatus BIUartDriverCommand(const TLChannelHandle* handle) {
    const TLRoute r = TLRouteOfChannel(handle);
    // Chosen by letter, since not every member of a family has the command: the Quasar takes it
    // from the Dpr row, the Plover and Quasar IP from the slave link row, and a Harrier, though
    // its cable type comes from that same row, is refused.
    switch (r.letter) {
    case TL_LETTER_QUASAR:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACUartDriverCommand, TL_NOT_FOR_LETTER,
                          r.channel);
    case TL_LETTER_PLOVER:
    case TL_LETTER_QUASAR_IP:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSUartDriverCommand,
                          TL_NOT_FOR_LETTER, r.channel);
    default:
        return TL_NOT_FOR_LETTER;
    }
}
