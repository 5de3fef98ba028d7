// One queued call of an application callback, with the level it was raised on.
#pragma once
#include <cstdint>

#include <pduapi/pdu_api.h>

#include "pducore/ItemQueue.h"

namespace pdu {

enum CallbackLevel : uint32_t { kCallbackSystem = 0, kCallbackModule = 1, kCallbackLink = 2 };

class CCallback final : public IQueueAble {
  public:
    CCallback(CALLBACKFNC fn, uint32_t level, T_PDU_EVT_DATA event, uint32_t hMod, uint32_t hCll,
              void* cllTag, void* apiTag)
        : fn_(fn), level_(level), event_(event), hMod_(hMod), hCll_(hCll), cllTag_(cllTag),
          apiTag_(apiTag) {}
    // A key item for finding the queued callbacks of one link.
    CCallback(uint32_t hMod, uint32_t hCll)
        : CCallback(nullptr, 0, PDU_EVT_DATA_AVAILABLE, hMod, hCll, nullptr, nullptr) {}

    bool isSameLink(const CCallback& other) const {
        return other.hMod_ == hMod_ && other.hCll_ == hCll_;
    }

    void call() const {
        if (fn_) fn_(event_, hMod_, hCll_, cllTag_, apiTag_);
    }

    CALLBACKFNC function() const { return fn_; }
    uint32_t level() const { return level_; }
    T_PDU_EVT_DATA event() const { return event_; }
    uint32_t hMod() const { return hMod_; }
    uint32_t hCll() const { return hCll_; }
    void* cllTag() const { return cllTag_; }
    void* apiTag() const { return apiTag_; }

  private:
    CALLBACKFNC fn_;
    uint32_t level_;
    T_PDU_EVT_DATA event_;
    uint32_t hMod_;
    uint32_t hCll_;
    void* cllTag_;
    void* apiTag_;
};

} // namespace pdu
