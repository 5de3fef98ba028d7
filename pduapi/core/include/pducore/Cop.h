// A communication primitive as the API front creates it for PDUStartComPrimitive: its handle,
// type, a copy of the request bytes and a deep copy of the control data. The logical-link and
// module layers drive it through its queues.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <pduapi/pdu_api.h>

#include "pducore/ItemQueue.h"

namespace pdu {

class CCop final : public IQueueAble {
  public:
    // Result 0, or 0x01 when memory ran out (the primitive is then unusable).
    CCop(T_PDU_COPT type, uint32_t dataSize, const uint8_t* data, const PDU_COP_CTRL_DATA* ctrl,
         void* coPTag);
    // An internal primitive of the library: ready at once, never reported, control data zero.
    explicit CCop(T_PDU_COPT type);
    ~CCop();
    CCop(const CCop&) = delete;
    CCop& operator=(const CCop&) = delete;

    bool isReady() const override { return ready_; }
    void setReady() { ready_ = true; }
    bool valid() const { return valid_; }

    uint32_t getHandle() const { return handle(); }
    T_PDU_COPT getType() const { return type_; }
    void* getCopTag() const { return tag_; }
    uint32_t getStatus() const { return status_; }
    bool setStatus(uint32_t status);
    const std::vector<uint8_t>& getData() const { return data_; }
    const PDU_COP_CTRL_DATA* getCopCtrlData() const { return ctrl_; }
    // The module adapts a primitive to its protocol before the link queues it.
    PDU_COP_CTRL_DATA* mutableCtrlData() { return ctrl_; }
    void setType(T_PDU_COPT type) { type_ = type; }
    bool isInternal() const { return internal_; }

    // Further engine commands sent for the primitive; each acknowledge takes one off.
    uint32_t ackCounter() const { return ackCounter_; }
    void addAck() { ++ackCounter_; }
    void takeAck() { --ackCounter_; }
    bool hasErrorMark() const { return errorMark_; }
    void setErrorMark() { errorMark_ = true; }
    uint32_t lastAcceptanceId() const { return lastAcceptanceId_; }
    void setLastAcceptanceId(uint32_t id) { lastAcceptanceId_ = id; }
    // True when the expected response that the last response matched is a negative one.
    bool matchedNegativeResponse() const;
    // The TxFlag bytes as one word, first byte most significant (0 for another byte count).
    uint32_t txFlagWord() const;

    // The ComParams the primitive travels with (shared with its link).
    const std::shared_ptr<IQueueAble>& comParams() const { return comParams_; }
    void setComParams(std::shared_ptr<IQueueAble> cp) { comParams_ = std::move(cp); }

  private:
    T_PDU_COPT type_;
    std::vector<uint8_t> data_;
    PDU_COP_CTRL_DATA* ctrl_ = nullptr;
    void* tag_;
    uint32_t status_ = PDU_COPST_IDLE;
    bool ready_ = false;
    bool valid_ = true;
    bool internal_ = false;
    bool errorMark_ = false;
    uint32_t ackCounter_ = 0;
    uint32_t lastAcceptanceId_ = 0xFFFFFFFEu;
    std::shared_ptr<IQueueAble> comParams_;
};

} // namespace pdu
