// One event item on its way to the application: owns its PDU_EVENT_ITEM and the data record
// behind it, both freed by item type.
#pragma once
#include <cstdint>

#include <pduapi/pdu_api.h>

#include "pducore/ItemQueue.h"

namespace pdu {

class CEvent final : public IQueueAble {
  public:
    // Takes ownership of `data` (a record of the item type), also when allocation fails.
    CEvent(uint32_t itemType, uint32_t hCop, void* coPTag, uint32_t timestamp, void* data);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Null when the item could not be allocated.
    const PDU_EVENT_ITEM* item() const { return item_; }
    // Hands the item (and its data) over; the event is empty afterwards.
    PDU_EVENT_ITEM* release();

  private:
    PDU_EVENT_ITEM* item_;
};

} // namespace pdu
