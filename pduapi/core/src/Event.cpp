/*
 * Holds one event item together with its payload and frees both on destruction, unless release()
 * has passed the item to the caller.
 */
#include "pducore/Event.h"

#include <cstdlib>

#include "pducore/Records.h"

namespace pdu {

CEvent::CEvent(uint32_t itemType, uint32_t hCop, void* coPTag, uint32_t timestamp, void* data)
    : item_(static_cast<PDU_EVENT_ITEM*>(std::calloc(1, sizeof(PDU_EVENT_ITEM)))) {
    setHandle(hCop);
    // The payload belongs to the event even if this allocation fails, so it is freed through a
    // temporary item.
    if (!item_) {
        PDU_EVENT_ITEM tmp{T_PDU_IT(itemType), hCop, coPTag, timestamp, data};
        freeRecordContents(itemType, &tmp);
        return;
    }
    *item_ = {T_PDU_IT(itemType), hCop, coPTag, timestamp, data};
}

CEvent::~CEvent() {
    if (item_ && freeRecord(item_->ItemType, item_) != PDU_STATUS_NOERROR) std::free(item_);
}

PDU_EVENT_ITEM* CEvent::release() {
    PDU_EVENT_ITEM* p = item_;
    item_ = nullptr;
    return p;
}

} // namespace pdu
