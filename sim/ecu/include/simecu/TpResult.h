// The simulated ECU's ISO 15765-2 results (shared with the engine's transport) and the record
// of a reception or transfer that did not end well.
#pragma once
#include "isotp/TpResult.h"

#include <cstdint>

namespace simecu {

using ::TpResult;
using ::tpResultText;

enum class TpDirection : uint8_t { Rx, Tx };

// A reception dropped (Rx) or a response transfer aborted (Tx).
struct TpIncident {
    TpDirection dir = TpDirection::Rx;
    TpResult result = TpResult::N_OK;
    uint64_t atUs = 0;
};

} // namespace simecu
