// One mailbox exchange of the TL back-end's commands: the locks, the parameters, the command and
// the wait, the reply read under the locks, both locks given back.
#pragma once
#include "dpr_tl_internal.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "dpr/dpr_tl_area.h"

#include <cstdint>

// The parameters of one command: bytes from the data field's start and, when `hasParameter`,
// the u32 at 94.
struct TLACParameters {
    const void* block = nullptr;
    uint16_t length = 0;
    bool hasParameter = false;
    uint32_t parameter = 0;
};

// True when the command was completed; then `reply(device)` ran under the locks. With `locked`
// the caller holds the mailbox and device locks already.
template <class Reply>
bool TLACExchange(TLCardContext* card, uint8_t command, const TLACParameters& p, Reply reply,
                  bool locked = false) {
    TLDeviceContext* device = card->device;
    if (!locked) TLACLockMailbox(card);
    if (p.length) TLACSysWriteData(device, 0, p.block, p.length);
    if (p.hasParameter) TLACSysWrite32(device, DPR_TL_SYS_PARAMETER, p.parameter);
    const bool done = TLACRunCommand(device, command);
    if (done) reply(device);
    if (!locked) TLACUnlockMailbox(card, 0);
    return done;
}

inline void TLACNoReply(TLDeviceContext*) {}
