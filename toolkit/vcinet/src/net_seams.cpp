/*
 * Forwards device searches to a replaceable function and counts ARP clear requests; both values
 * are atomic, so threads can share them without a lock.
 */
#include "net_seams.h"

#include "trace.h"

#include <atomic>

namespace podlink {
namespace {
std::atomic<DiscoverySearch> g_search{nullptr};
std::atomic<unsigned> g_arpClears{0};
} // namespace

void setDiscoverySearch(DiscoverySearch search) {
    g_search.store(search);
}

int32_t discoverySearch(int32_t filter, int32_t passes, VciDeviceAnswer* answers, int32_t room,
                        int32_t flags) {
    DiscoverySearch s = g_search.load();
    // The search function gets null for both the LAN and the WLAN address.
    return s ? s(filter, passes, answers, room, nullptr, nullptr, flags) : 0;
}

void clearHostArpCache() {
    g_arpClears.fetch_add(1);
    traceText(nullptr, kTraceSocket, "Clear arp cache now");
}

unsigned arpClearCount() {
    return g_arpClears.load();
}

} // namespace podlink
