// What the connection code asks of discovery and of the host's network tables. Discovery by
// multicast and broadcast is installed here by the discovery code; until then a search finds
// nothing. Clearing the host's ARP table needs rights the library does not have here: it is
// counted and traced.
#pragma once
#include "podlink/podlink.h"

namespace podlink {

using DiscoverySearch = int32_t (*)(int32_t filter, int32_t passes, VciDeviceAnswer* answers,
                                    int32_t room, const char* lanAddress, const char* wlanAddress,
                                    int32_t flags);
void setDiscoverySearch(DiscoverySearch search);
int32_t discoverySearch(int32_t filter, int32_t passes, VciDeviceAnswer* answers, int32_t room,
                        int32_t flags);

void clearHostArpCache();
unsigned arpClearCount();

} // namespace podlink
