/*
 * Turns a card, channel handle or device into a route: the letter, its back-end family and the
 * objects a call needs. The three route functions share TLFamilyOfLetter, and null input gives a
 * default route instead of an error.
 */
#include "legacydrv/tl_dispatch.h"

TLFamily TLFamilyOfLetter(uint16_t letter) {
    switch (letter) {
    case TL_LETTER_MERLIN:
    case TL_LETTER_FALCON:
        return TLFamily::Dpr;
    case TL_LETTER_QUASAR:
        return TLFamily::Quasar;
    case TL_LETTER_OSPREY:
        return TLFamily::Osprey;
    case TL_LETTER_PLOVER:
    case TL_LETTER_PETREL:
    case TL_LETTER_HARRIER:
    case TL_LETTER_QUASAR_IP:
        return TLFamily::SlaveLink;
    case TL_LETTER_KESTREL:
        return TLFamily::Kestrel;
    default:
        return TLFamily::None;
    }
}

TLRoute TLRouteOfCard(TLCardContext* card) {
    TLRoute r;
    if (!card) return r;
    r.card = card;
    r.device = card->device;
    r.letter = card->letter;
    r.family = TLFamilyOfLetter(card->letter);
    return r;
}

TLRoute TLRouteOfChannel(const TLChannelHandle* handle) {
    if (!handle || !handle->channel) return TLRoute{};
    TLRoute r = TLRouteOfCard(handle->channel->card);
    // A channel without a card gets a route with no channel, so callers can test r.channel alone.
    if (r.card) r.channel = handle->channel;
    return r;
}

// Returns the slot's address, so a caller can also set the card. Dpr and Quasar share one slot.
TLCardContext** TLCardSlotOfDevice(TLDeviceContext* device) {
    if (!device) return nullptr;
    switch (TLFamilyOfLetter(device->letter)) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return &device->cardDpr;
    case TLFamily::Osprey:
        return &device->cardD;
    case TLFamily::SlaveLink:
        return &device->cardSlaveLink;
    case TLFamily::Kestrel:
        return &device->cardJ;
    default:
        return nullptr;
    }
}

TLRoute TLRouteOfDevice(TLDeviceContext* device) {
    TLRoute r;
    if (!device) return r;
    r.device = device;
    r.letter = device->letter;
    r.family = TLFamilyOfLetter(device->letter);
    // The card may still be null here while letter and family are set.
    if (TLCardContext** slot = TLCardSlotOfDevice(device)) r.card = *slot;
    return r;
}
