// The two threads of a slave link: the response thread (sifs_response.h) and the transfer thread
// of its transport, which every slave-link back-end starts and stops the same way.
#pragma once
#include "legacysl/sifs_device.h"

#include "legacydrv/os_layer.h"

#include <cstdint>

// How long the start waits for both threads to run, and the stops for each thread to end.
constexpr uint32_t SIFS_THREAD_START_MS = 1000;
constexpr uint32_t SIFS_TRANSFER_STOP_MS = 5000;
constexpr uint32_t SIFS_RESPONSE_STOP_MS = 10000;

// Starts the response thread, and once it runs (it has emptied the stream and control rings) the
// transfer thread `transfer` (parameter: the device), each unless it already runs; then waits
// until both report running, at most SIFS_THREAD_START_MS in all. 0; -25 when a thread did not
// report in time; -2 when a thread could not be had; -31 for a null device or routine.
SIStatus SIFSStartLinkThreads(SIFSDevice* device, OSThreadFunction transfer);
// The transfer thread alone, with the same wait.
SIStatus SIFSStartTransferThread(SIFSDevice* device, OSThreadFunction transfer);

// Asks the thread to stop (its stop flag and its event) and waits until it has acknowledged by
// clearing the flag: the transfer thread SIFS_TRANSFER_STOP_MS, the response thread
// SIFS_RESPONSE_STOP_MS. A thread that does not end in time cannot be ended from outside: it is
// traced ("TIMEOUT ON STOPPING TRANSFER THREAD!!!!", "%d- FORCE RESPONSE THREAD TERMINATION
// %p!!!!") and left to itself, its handle closed, its running flag and the whole device its own
// (SIFSFreeDevice refuses to free it), and -25 is returned. 0 otherwise, also when it did not
// run.
SIStatus SIFSStopResponseThread(SIFSDevice* device);
SIStatus SIFSStopTransferThread(SIFSDevice* device);
// The response thread, then the transfer thread; the first failure is returned.
SIStatus SIFSStopLinkThreads(SIFSDevice* device);
