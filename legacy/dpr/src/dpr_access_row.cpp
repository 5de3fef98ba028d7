/*
 * Hands the DPR access functions to the driver layer as one static table, whose address stays
 * valid afterwards.
 */
#include "legacydpr/dpr_access_row.h"

#include "legacydpr/dpr_access.h"

#include "legacydrv/tl_token_card.h"

void DPRInstallAccessRow() {
    static const TLDprAccessRow row{DPRSelectPage, DPRUnlock,  DPRRead8,         DPRRead16,
                                    DPRWrite8,     DPRWrite16, DPRReadSemaphore, DPRWriteSemaphore};
    TLSetDprAccessRow(&row);
}
