// The channel waits of the road tests: one event of a mask, polled in a thread of its own with
// a deadline (the channel aborted when none came), and the events until an awaited one.
#pragma once
#include "legacy_fixture.h"

#include "legacydrv/bic_api.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace legacytest {

// One event of `mask` within `ms`; 0 when none came.
inline uint32_t channelPollFor(TLChannelHandle* h, uint32_t mask, unsigned ms = 10000) {
    std::atomic<uint32_t> got{0};
    std::thread t([&] { got = BICChannelPollTL(h, mask); });
    const bool came = waitFor([&] { return got.load() != 0; }, ms);
    if (!came) BICAbortChannelTL(h);
    t.join();
    return got.load();
}

// Events of `mask` until `last` came (each within 10 s, at most 16); the events in order.
inline std::vector<uint32_t> channelEventsUntil(TLChannelHandle* h, uint32_t mask, uint32_t last) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < 16; ++i) {
        const uint32_t e = channelPollFor(h, mask);
        seen.push_back(e);
        if (e == last || e == 0) break;
    }
    return seen;
}

} // namespace legacytest
