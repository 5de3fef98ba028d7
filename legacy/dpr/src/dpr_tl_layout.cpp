/*
 * Turns the DPR layouts into what the PC side works with. The two pointer builders each fetch a
 * layout, by channel count or the Quasar's own, and share one helper that adds the offsets to the
 * caller's base; with a null base the pointers come out null while the sizes are still filled in.
 * A card's layout is chosen by its letter.
 */
#include "legacydpr/dpr_tl_layout.h"

namespace {

uint8_t* at(uint8_t* base, uint32_t offset) {
    return base ? base + offset : nullptr;
}

void describe(uint8_t* base, const DprTlLayout& layout, uint8_t** systemArea,
              TLDprRingDesc monitors[TL_MONS]) {
    if (systemArea) *systemArea = base;
    for (int m = 0; m < TL_MONS; ++m) {
        monitors[m].base = at(base, layout.monitor[m].data);
        monitors[m].sizeBytes = layout.monitor[m].bytes;
    }
}

} // namespace

// The descriptors of the layout name the monitors in the PC's order.
static_assert(int(DPR_TL_CAN1) == int(TL_MON_CAN1) && int(DPR_TL_CAN2) == int(TL_MON_CAN2) &&
                  int(DPR_TL_UART1) == int(TL_MON_UART1) && int(DPR_TL_UART2) == int(TL_MON_UART2),
              "one order of the monitors");

bool TLDprLetter(uint16_t letter) {
    return letter == TL_LETTER_MERLIN || letter == TL_LETTER_FALCON || letter == TL_LETTER_QUASAR;
}

// Merlin and Falcon share a layout that depends on the channel count, so `card->channelCount` must
// be set before this is called; the Quasar's layout takes no count.
bool TLDprLayoutOfCard(const TLCardContext* card, DprTlLayout* layout) {
    if (!card || !layout) return false;
    if (card->letter == TL_LETTER_QUASAR) return dprTlLayoutQuasar(layout) != 0;
    if (card->letter != TL_LETTER_MERLIN && card->letter != TL_LETTER_FALCON) return false;
    return dprTlLayoutCard(card->channelCount, layout) != 0;
}

uint16_t TLACInitDprRings(uint8_t* base, uint16_t channels, uint8_t** systemArea,
                          uint8_t** firstChannelArea, TLDprRingDesc monitors[TL_MONS]) {
    DprTlLayout layout;
    // A refused channel count returns 0 before any output is written.
    if (!monitors || !dprTlLayoutCard(channels, &layout)) return 0;
    describe(base, layout, systemArea, monitors);
    if (firstChannelArea) *firstChannelArea = at(base, DPR_TL_CHANNEL_AREAS_OFFSET);
    return 1;
}

uint16_t DPRBuildChannelMap(uint8_t* base, uint8_t** systemArea, TLDprRingDesc monitors[TL_MONS]) {
    DprTlLayout layout;
    if (!monitors || !dprTlLayoutQuasar(&layout)) return 0;
    describe(base, layout, systemArea, monitors);
    return 1;
}
