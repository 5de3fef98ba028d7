// The layer keeps a few process-wide states that it sets up on first use and keeps: the trace
// viewer it found, the bus-monitor log, the progress-dialog binding, the debug switches and the
// global locks' mark (and, for tests, the poll threads' start hook and a limit on allocations).
// Putting them back lets a test (or a program that restarts the layer) see a first use again.
// Call it only while no other thread uses the layer.
#pragma once

void TLResetProcessState();
