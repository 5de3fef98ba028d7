// The CAN and UART tables of a slave-link channel, and the reserved entries of the protocol's
// built-ins.
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

namespace {

// The tables exist on the Plover and the Quasar over IP only.
bool hasTables(const TLRoute& r) {
    return r.letter == TL_LETTER_PLOVER || r.letter == TL_LETTER_QUASAR_IP;
}

using AddFn = uint16_t (*TLSlaveLinkRow::*)(TLChannelContext*, const uint8_t*);
using RemoveFn = void (*TLSlaveLinkRow::*)(TLChannelContext*, uint16_t);

// The Kestrel test has to come before the letter test: its letter is not one of the two with
// tables, so it would otherwise be refused instead of getting TL_OK with nothing added. The slot
// is a member pointer into the back-end row, which lets both tables share this path;
// TL_NOT_FOR_LETTER is also the fallback handed to TLCallSlot.
TLStatus add(const TLChannelHandle* handle, const uint8_t* entry, AddFn slot) {
    const TLRoute r = TLRouteOfChannel(handle);
    if (r.family == TLFamily::Kestrel) return TL_OK;
    if (!r.channel || !hasTables(r)) return TL_NOT_FOR_LETTER;
    return TLCallSlot(TLSlaveLinkBackend(), slot, TL_NOT_FOR_LETTER, r.channel, entry);
}

// Unlike add, this has no early answer for Kestrel, which gets TL_NOT_FOR_LETTER here. The slot
// returns nothing, so the row and the slot are tested by hand, and TL_OK means only that the back
// end was called.
TLStatus remove(const TLChannelHandle* handle, uint16_t entry, RemoveFn slot) {
    const TLRoute r = TLRouteOfChannel(handle);
    const TLSlaveLinkRow* row = TLSlaveLinkBackend();
    if (!r.channel || !hasTables(r) || !row || !(row->*slot)) return TL_NOT_FOR_LETTER;
    (row->*slot)(r.channel, entry);
    return TL_OK;
}

} // namespace

TLStatus BIAddCanEntry(const TLChannelHandle* handle, const uint8_t* entry) {
    return add(handle, entry, &TLSlaveLinkRow::TLFSAddCanEntry);
}
TLStatus BIAddUartEntry(const TLChannelHandle* handle, const uint8_t* entry) {
    return add(handle, entry, &TLSlaveLinkRow::TLFSAddUartEntry);
}
TLStatus BIRemoveCanEntry(const TLChannelHandle* handle, uint16_t entry) {
    return remove(handle, entry, &TLSlaveLinkRow::TLFSRemoveCanEntry);
}
TLStatus BIRemoveUartEntry(const TLChannelHandle* handle, uint16_t entry) {
    return remove(handle, entry, &TLSlaveLinkRow::TLFSRemoveUartEntry);
}

// The reserved entries never look at their arguments, so a null handle gets the same answer.
TLStatus BIReserved243(const TLChannelHandle*, const uint8_t*) {
    return TL_NOT_FOR_LETTER;
}
TLStatus BIReserved246(const TLChannelHandle*, const uint8_t*) {
    return TL_NOT_FOR_LETTER;
}
TLStatus BIReserved247(const TLChannelHandle*, const uint8_t*) {
    return TL_NOT_FOR_LETTER;
}
void BIReservedNothing(const TLChannelHandle*, const uint8_t*) {}
TLStatus BIReservedZero(const TLChannelHandle*) {
    return TL_OK;
}
