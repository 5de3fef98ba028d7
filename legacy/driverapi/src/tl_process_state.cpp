#include "legacydrv/tl_process_state.h"

#include "tl_reset_parts.h"

void TLResetProcessState() {
    TLResetGliderState();
    TLResetMonitorLogState();
    TLResetTraceState();
}
