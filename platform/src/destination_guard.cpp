/*
 * Keeps one process-wide check on IPv4 destinations; with none installed, every address is
 * allowed.
 */
#include "platform/destination_guard.h"

#include <arpa/inet.h>
#include <atomic>

namespace plat {
namespace {
std::atomic<DestinationGuard> g_guard{nullptr};
}

bool destinationAllowed(uint32_t ipv4) {
    DestinationGuard g = g_guard.load();
    return !g || g(ipv4);
}

void setDestinationGuard(DestinationGuard guard) {
    g_guard.store(guard);
}

bool loopbackOnly(uint32_t ipv4) {
    return (ntohl(ipv4) >> 24) == 127;
}

} // namespace plat
