#include "dpdu_tables.h"

#include <atomic>

namespace ptb {

std::map<uint32_t, uint32_t>& DpduModuleTable() {
    static auto* t = new std::map<uint32_t, uint32_t>;
    return *t;
}

std::map<uint32_t, BridgeLink>& BridgeLinkTable() {
    static auto* t = new std::map<uint32_t, BridgeLink>;
    return *t;
}

uint32_t NextModuleHandle() {
    static std::atomic<uint32_t> next{1};
    return next++;
}

uint32_t NextLinkHandle() {
    static std::atomic<uint32_t> next{1};
    return next++;
}

bool GetLinkRawMode(uint32_t linkHandle, uint8_t& rawMode) {
    auto it = BridgeLinkTable().find(linkHandle);
    if (it == BridgeLinkTable().end()) return false;
    rawMode = it->second.dpduRawMode;
    return true;
}

} // namespace ptb
