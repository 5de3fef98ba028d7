/*
 * Keeps the tables of open modules and links and deals out their handles. Link entries are shared
 * pointers handled under the table's own lock, so removing one ends only the table's share, and a
 * transfer that found it earlier can finish with it. The tables are made on first use.
 */
#include "dpdu_tables.h"

#include "lasting.h"

namespace ptb {

LinkPtr CBridgeLinkTable::find(uint32_t handle) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = links_.find(handle);
    return it == links_.end() ? nullptr : it->second;
}

void CBridgeLinkTable::insert(uint32_t handle, LinkPtr link) {
    std::lock_guard<std::mutex> g(lock_);
    links_[handle] = std::move(link);
}

LinkPtr CBridgeLinkTable::take(uint32_t handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = links_.find(handle);
    if (it == links_.end()) return nullptr;
    LinkPtr link = std::move(it->second);
    links_.erase(it);
    return link;
}

std::vector<std::pair<uint32_t, LinkPtr>> CBridgeLinkTable::takeAll(uint32_t hMod) {
    std::vector<std::pair<uint32_t, LinkPtr>> out;
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = links_.begin(); it != links_.end();) {
        // Erase returns the next iterator, which keeps the walk valid after a removal. For hMod 2,
        // links 1 and 3 on module 2 are taken while link 2 on module 3 is stepped over.
        if (hMod != PDU_HANDLE_UNDEF && it->second->hMod != hMod) {
            ++it;
            continue;
        }
        out.emplace_back(it->first, std::move(it->second));
        it = links_.erase(it);
    }
    return out;
}

size_t CBridgeLinkTable::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return links_.size();
}

std::map<uint32_t, uint32_t>& DpduModuleTable() {
    static Lasting<std::map<uint32_t, uint32_t>> t;
    return t.get();
}

CBridgeLinkTable& BridgeLinkTable() {
    static Lasting<CBridgeLinkTable> t;
    return t.get();
}

uint32_t NextModuleHandle() {
    static std::atomic<uint32_t> next{1};
    return next++;
}

uint32_t NextLinkHandle() {
    // Counted apart from module handles, so a module and a link may both be number 1.
    static std::atomic<uint32_t> next{1};
    return next++;
}

// `rawMode` is left unchanged when the link is unknown.
bool GetLinkRawMode(uint32_t linkHandle, uint8_t& rawMode) {
    const LinkPtr link = BridgeLinkTable().find(linkHandle);
    if (!link) return false;
    rawMode = link->dpduRawMode ? 1 : 0;
    return true;
}

} // namespace ptb
