// Delivery latency of the legacy layer's channel wait: a host thread sets the host-message bit
// of a channel at a random moment while the channel's waiter sits in TLChannelPoll; the latency
// is from the set to the wait's return. The wait sleeps at most 2 ms per turn, so the goal is a
// p99 of 2.5 ms.
//   p50, p99, max   latency in microseconds
// usage: bench_legacy_event_wait [--samples N]
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    int samples = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--samples") == 0) samples = std::atoi(argv[i + 1]);
    if (samples < 10) samples = 10;

    TLDeviceContext device{};
    device.letter = TL_LETTER_KESTREL;
    TLCardContext* card = nullptr;
    if (TLAllocateResources(&device, 0, 1, &card) != 0) {
        std::fprintf(stderr, "no card\n");
        return 1;
    }
    *TLCardSlotOfDevice(&device) = card;
    TLChannelContext* channel = &card->channels[0];

    std::atomic<uint64_t> setUs{0};
    std::atomic<int> taken{0};
    std::vector<uint64_t> latencyUs;
    latencyUs.reserve(size_t(samples));
    std::thread waiter([&] {
        TLChannelHandle handle{channel};
        for (int i = 0; i < samples; ++i) {
            TLChannelPoll(&handle, TL_EVENT_HOST_MESSAGE, 0);
            latencyUs.push_back(plat::monoUs() - setUs.load());
            taken.store(i + 1);
        }
    });
    // Each bit comes 0 to 6 ms after the last was taken, so that the wait is met in each phase of
    // its pacing (yielding, then sleeping 1 and 2 ms).
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pauseUs(0, 6000);
    for (int i = 0; i < samples; ++i) {
        plat::sleepUs(uint64_t(pauseUs(random)));
        setUs.store(plat::monoUs());
        TLSetEventBits(channel, TL_EVENT_HOST_MESSAGE);
        while (taken.load() <= i)
            std::this_thread::yield();
    }
    waiter.join();
    TLReleaseResources(&device);

    std::sort(latencyUs.begin(), latencyUs.end());
    const auto at = [&](double q) { return latencyUs[size_t(q * double(latencyUs.size() - 1))]; };
    const uint64_t p99 = at(0.99);
    std::printf("legacy event wait, %d deliveries\n", samples);
    std::printf("  p50 %llu us, p99 %llu us, max %llu us (goal: p99 <= 2500 us)\n",
                (unsigned long long)at(0.5), (unsigned long long)p99,
                (unsigned long long)latencyUs.back());
    std::printf("  %s\n", p99 <= 2500 ? "goal met" : "goal MISSED");
    return 0;
}
