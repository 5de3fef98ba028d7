// The first-use states of the layer's parts, each put back by TLResetProcessState.
#pragma once

void TLResetTraceState();
void TLResetMonitorLogState();
void TLResetGliderState();
void TLResetPollThreadState();
void TLResetGlobalState();
void TLResetTokenState();
void TLResetGbfState();
void TLResetLocalSlaveState();
void TLResetProtocolLoadState();
