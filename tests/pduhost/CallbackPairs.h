// Pairs an application makes by reacting inside the library's "data available" callback: it
// fetches its events on the callback thread and starts the next primitive there as soon as the
// previous one finished, so no other thread is woken for a pair. The thread that starts the run
// only waits for its end; should a callback be missed, it fetches the events itself after a
// quiet spell, so a run never hangs.
#pragma once
#include "PduHostApi.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vtest {

struct CallbackPairsResult {
    int pairs = 0;          // primitives that reached FINISHED
    int errors = 0;         // error items, lost data, primitives ended otherwise, failed starts
    int fallbacks = 0;      // quiet spells after which the waiting thread fetched the events itself
    std::string error;      // why the run stopped early; empty when all pairs came
    std::vector<double> us; // each pair's time from its start to its FINISHED
};

class CCallbackPairs {
  public:
    // Starts one primitive on the link: its result, the handle in *hCoP.
    using Start = std::function<uint32_t(uint32_t* hCoP)>;
    // Registers the module's callback and makes `pairs` pairs on the link, each started from
    // the callback that fetched the previous one's FINISHED (the first from this thread). Stops
    // when nothing came for timeoutMs.
    static CallbackPairsResult run(CPduHost& host, uint32_t hMod, uint32_t hCll, int pairs,
                                   const Start& start, int timeoutMs = 5000);
};

} // namespace vtest
