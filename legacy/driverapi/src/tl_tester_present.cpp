// Tester present: its start and stop (with the release of a held bus token) and its state.
#include "legacydrv/bic_api.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dbg_line.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

// Hands the request to the backend of the channel's family and returns its status unmapped. A
// channel without one of these families gets TL_NOT_FOR_LETTER.
TLStatus TesterPresentStartTL(const TLChannelHandle* handle, const uint8_t* controlCode,
                              uint16_t id) {
    TracePrintf("## TesterPresentStartTL Chn-Nr:%d ID:0x%x\n", int(TLChannelNumber(handle)),
                unsigned(id));
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTesterPresentStart, TL_NOT_FOR_LETTER,
                          r.channel, r.card, controlCode, id);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDTesterPresentStart, TL_NOT_FOR_LETTER,
                          r.channel, controlCode, id);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSTesterPresentStart,
                          TL_NOT_FOR_LETTER, r.channel, controlCode, id);
    default:
        return TL_NOT_FOR_LETTER;
    }
}

// The token is given back before the family is looked at, so this happens even when the call then
// ends in TL_NOT_FOR_LETTER.
TLStatus TesterPresentStopTL(const TLChannelHandle* handle, uint16_t id) {
    const TLRoute r = TLRouteOfChannel(handle);
    // A token the channel still holds goes back to the arbiter first, so that the channels
    // waiting for it are not kept waiting by a tester present that no longer runs.
    if (const TLTokenRow* token = TLTokenBackend();
        r.channel && token && token->TLLeaveHeldToken && token->TLReleaseToken) {
        // Leaving clears the channel's kept-lock mark and sets the card's lock for that token, so
        // a second stop gets -1 and releases nothing. Both slots are tested beforehand because a
        // leave without a release would lose the mark while the arbiter still counted the channel
        // as holder.
        const int held = token->TLLeaveHeldToken(r.channel);
        // Token 0 is a valid number; only a negative result means that nothing was held.
        if (held >= 0) {
            TracePrintf("### TesterpresentStop() going to Release the Token\n");
            // The result is not looked at: the stop goes on to the backend even if the release
            // fails.
            token->TLReleaseToken(r.device, uint16_t(held));
        }
    }
    TracePrintf("## TesterPresentStopTL Chn-Nr:%d ID:0x%x\n", int(TLChannelNumber(handle)),
                unsigned(id));
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTesterPresentStop, TL_NOT_FOR_LETTER,
                          r.card, id);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDTesterPresentStop, TL_NOT_FOR_LETTER,
                          r.card, id);
    case TLFamily::SlaveLink:
        // The slave link stops by channel and identifier, where the other families are given the
        // card.
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSTesterPresentStop,
                          TL_NOT_FOR_LETTER, r.channel, id);
    default:
        return TL_NOT_FOR_LETTER;
    }
}

TLStatus BITesterPresentStatus(const TLChannelHandle* handle, uint16_t id) {
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        // The slave keeps a state per tester present: the identifier names it.
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTesterPresentStatus, TL_NOT_FOR_LETTER,
                          r.card, uint32_t(id));
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDTesterPresentStatus,
                          TL_NOT_FOR_LETTER, r.channel, r.card, id);
    // The identifier is not passed on for this family, so the answer is the same whichever id the
    // caller names.
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSTesterPresentStatus,
                          TL_NOT_FOR_LETTER, r.channel, r.card);
    default:
        return TL_NOT_FOR_LETTER;
    }
}

// Reads the state stored in the channel context without calling a backend, so it is as recent as
// the last store. A null channel gives TL_NOT_FOR_LETTER.
TLStatus BIGetQuasarTesterPresentStatus(const TLChannelContext* channel) {
    return channel ? channel->quasarTesterPresentStatus.load() : TL_NOT_FOR_LETTER;
}
