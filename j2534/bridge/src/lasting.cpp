#include "lasting.h"

#include <cstddef>

namespace ptb {

namespace {

struct LastingRelease {
    void (*release)(void*);
    void* holder;
};

// Static storage only: the list itself never reaches the heap.
constexpr size_t kMaxLasting = 32;
std::mutex g_lastingLock;
LastingRelease g_lasting[kMaxLasting];
size_t g_lastingCount = 0;

} // namespace

void AddLastingRelease(void (*release)(void*), void* holder) {
    std::lock_guard<std::mutex> g(g_lastingLock);
    if (g_lastingCount < kMaxLasting) g_lasting[g_lastingCount++] = {release, holder};
}

void ReleaseLastingObjects() {
    LastingRelease noted[kMaxLasting];
    size_t count = 0;
    {
        // A destructor may build an object noted for the first time: the list is not held.
        std::lock_guard<std::mutex> g(g_lastingLock);
        count = g_lastingCount;
        for (size_t i = 0; i < count; ++i)
            noted[i] = g_lasting[i];
    }
    for (size_t i = count; i-- > 0;)
        noted[i].release(noted[i].holder);
}

} // namespace ptb
