// An application that waits for the library's "data available" callback instead of polling:
// the callback wakes the waiting thread, as the D-PDU API means it to, so no polling loop of
// the application competes with the library for the processors.
#pragma once
#include "PduHostApi.h"

#include <cstdint>

namespace vtest {

class CDataAvailable {
  public:
    // The callback to register (module or link): counts each PDU_EVT_DATA_AVAILABLE.
    static void onEvent(T_PDU_EVT_DATA event, UNUM32 hMod, UNUM32 hCll, void* cllTag, void* apiTag);
    // How many came so far: read before fetching the events.
    static uint64_t count();
    // Waits until one came after `seen` (or 10 ms passed, should one be missed).
    static void waitAfter(uint64_t seen);
};

} // namespace vtest
