/*
 * Runs each part's reset in one fixed sequence, the protocol loads last, and then calls
 * OSAllowAllAllocations.
 */
#include "legacydrv/tl_process_state.h"

#include "legacydrv/os_layer.h"

#include "tl_reset_parts.h"

void TLResetProcessState() {
    TLResetGliderState();
    TLResetMonitorLogState();
    TLResetTraceState();
    TLResetPollThreadState();
    TLResetGlobalState();
    TLResetTokenState();
    TLResetGbfState();
    TLResetLocalSlaveState();
    TLResetProtocolLoadState();
    OSAllowAllAllocations();
}
