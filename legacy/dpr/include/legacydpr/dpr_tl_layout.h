// The PC side of the TL area of a slave that runs the transport-layer operating code (the
// layout itself: dpr/dpr_tl_area.h): the descriptors the card context gets at its creation, and
// the DPR offsets every TL operation reaches through the access layer (dpr_access.h).
//
// The TL operations never trust a pointer into the window: they take the card's layout from its
// letter and channel count again (TLDprLayoutOfCard) and reach each field by its DPR offset, so
// the window form and the hook form (no window, the descriptors' pointers null) work alike.
#pragma once
#include "legacydrv/tl_contexts.h"

#include "dpr/dpr_tl_area.h"

#include <cstdint>

// The DPR offset of a TL-area offset, and of a system-area field.
constexpr uint32_t TLDprAt(uint32_t tlOffset) {
    return DPR_TL_BASE + tlOffset;
}

// Whether the letter runs the TL back-end of the DPR (A, C, V).
bool TLDprLetter(uint16_t letter);

// The layout of the card's TL area: the Quasar's for V, a card's with the card's channel count
// as channel areas for A and C. False for another letter or a count that does not fit.
bool TLDprLayoutOfCard(const TLCardContext* card, DprTlLayout* layout);

// The card layout with `channels` channel areas over the TL area at `base` (the window 6 bytes
// in, or null without a window): the system area, the first channel area and the four monitor
// descriptors (CAN1, CAN2, UART1, UART2; data pointer, or null, and data size). 1 when the
// layout fits (0 to 123 channel areas), else 0 with nothing written.
uint16_t TLACInitDprRings(uint8_t* base, uint16_t channels, uint8_t** systemArea,
                          uint8_t** firstChannelArea, TLDprRingDesc monitors[TL_MONS]);
// The same for the Quasar's layout (its transfer rings: DPR_TL_RING1_* and DPR_TL_RING2_*).
uint16_t DPRBuildChannelMap(uint8_t* base, uint8_t** systemArea, TLDprRingDesc monitors[TL_MONS]);
