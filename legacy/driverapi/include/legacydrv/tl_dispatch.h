// The letter dispatch shared by every TL and SI operation.
//
// A TL operation takes its channel context from the binding, the card context from the channel
// context and the letter from the card context, and calls the back-end of that letter's family
// (tl_backend_rows.h); 'J' gives 0 and a letter outside the table (or a binding that leads to
// no card) TL_NOT_FOR_LETTER, unless the operation says otherwise. An SI operation takes the
// letter from the device context and gives -31 for a letter outside the table.
//
//   uint16_t SomeOperationTL(const TLChannelHandle* handle, ...) {
//       const TLRoute r = TLRouteOfChannel(handle);
//       switch (r.family) {
//       case TLFamily::Dpr:
//           return TLCallSlot(TLDprBackend(), &TLDprRow::TLACSome, TL_NOT_FOR_LETTER, r.channel);
//       ...
//       case TLFamily::Kestrel:
//           return TL_OK;
//       default:
//           return TL_NOT_FOR_LETTER;
//       }
//   }
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

enum class TLFamily : uint8_t {
    None,      // a letter outside the table, or a record that leads nowhere
    Dpr,       // 'A', 'C'
    Quasar,    // 'V'
    Osprey,    // 'D'
    SlaveLink, // 'W', 'X', 'Y', 'v'
    Kestrel,   // 'J'
};

TLFamily TLFamilyOfLetter(uint16_t letter);

// What an operation dispatches on. Every reference is checked: a missing one gives
// TLFamily::None.
struct TLRoute {
    TLFamily family = TLFamily::None;
    uint16_t letter = 0;
    TLDeviceContext* device = nullptr;
    TLCardContext* card = nullptr;
    TLChannelContext* channel = nullptr;
};

// From a channel binding (the letter is the card's).
TLRoute TLRouteOfChannel(const TLChannelHandle* handle);
// From a card context.
TLRoute TLRouteOfCard(TLCardContext* card);
// From a device context (the letter is the device's; the card is the one of its family slot,
// null while the slot is empty).
TLRoute TLRouteOfDevice(TLDeviceContext* device);

// The card-context slot of a device by its letter: A, C, V the DPR slot; D the serial slot;
// W, X, Y, v the slave-link slot; J the J slot. Null for a letter outside the table.
TLCardContext** TLCardSlotOfDevice(TLDeviceContext* device);

// Whether `length` bytes may be read or written at `data`: a length needs its data. The
// operations refuse what fails it before anything is sent.
inline bool TLSpanValid(const void* data, uint32_t length) {
    return length == 0 || data != nullptr;
}
