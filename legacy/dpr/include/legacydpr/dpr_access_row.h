// Hands the DPR access layer to the driver API, which cannot link it: the card form of the
// bus-token arbiter reaches a card's token area through it (legacydrv/tl_token_card.h). The
// program calls it once at start, before its first card is opened.
#pragma once

void DPRInstallAccessRow();
