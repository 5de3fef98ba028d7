// The repeats of the system interface: an acknowledged or "not ready" answer is asked again,
// with a wait turn between; once the time-out has passed every further try counts, and the
// sixth ends the poll with -9.
#pragma once
#include "legacyosprey/sid_system.h"
#include "legacyosprey/tld_transport.h"

#include "tld_command.h"

namespace sid {

// `attempt` gives 0 when done, 1 to try again, or a failure (returned as it is).
template <class Attempt> int16_t poll(uint32_t limitMs, Attempt attempt) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    int late = 0;
    for (;;) {
        const int16_t r = attempt();
        if (r != 1) return r;
        if (OSStopwatchElapsed(&sw) >= limitMs && ++late > SID_LATE_TRIES) return SID_NOT_READY;
        tld::waitTurn();
    }
}

// A system command of the communication-server code (request type 6), repeated while
// acknowledged: 0 with the bytes received, or a failure.
int16_t command(TLDDevice* device, uint32_t control, const uint8_t* payload, uint32_t length,
                uint8_t* reply, uint32_t capacity, uint32_t* received);

} // namespace sid
