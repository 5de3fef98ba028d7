/*
 * Remembers the items handed out, by address, with the type each had when added. A mutex guards
 * the map. Finding and removing are one step in take(), so of two callers with the same pointer
 * only one succeeds.
 */
#include "pducore/HandedItems.h"

#include <pduapi/pdu_api.h>

#include "pducore/Immortal.h"

namespace pdu {

CHandedItems& CHandedItems::instance() {
    static Immortal<CHandedItems> items;
    return items.get();
}

void CHandedItems::add(const void* item) {
    if (!item) return;
    const uint32_t type = static_cast<const PDU_ITEM*>(item)->ItemType;
    std::lock_guard<std::mutex> g(lock_);
    items_[item] = type;
}

bool CHandedItems::typeOf(const void* item, uint32_t& itemType) const {
    std::lock_guard<std::mutex> g(lock_);
    // Only the address is compared, so an item already freed is not read.
    const auto it = items_.find(item);
    if (it == items_.end()) return false;
    itemType = it->second;
    return true;
}

bool CHandedItems::take(const void* item, uint32_t& itemType) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = items_.find(item);
    if (it == items_.end()) return false;
    itemType = it->second;
    items_.erase(it);
    return true;
}

size_t CHandedItems::outstanding() const {
    std::lock_guard<std::mutex> g(lock_);
    return items_.size();
}

} // namespace pdu
