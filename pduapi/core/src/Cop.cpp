/*
 * Gives each primitive a handle number and its own copy of the control data, both held until
 * destruction. Construction reports failure through valid_ rather than by throwing, so the creator
 * has to check it. The internal form starts ready, with zeroed control data instead of a copy.
 */
#include "pducore/Cop.h"

#include <cstdlib>

#include "pducore/HandleAllocator.h"
#include "pducore/Records.h"

namespace pdu {

CCop::CCop(T_PDU_COPT type, uint32_t dataSize, const uint8_t* data, const PDU_COP_CTRL_DATA* ctrl,
           void* coPTag)
    : type_(type), tag_(coPTag) {
    setHandle(CHandleAllocator::getInstance().allocate());
    if (data && dataSize) data_.assign(data, data + dataSize);
    void* copy = nullptr;
    valid_ = copyRecord(kRecCopCtrlData, ctrl, &copy) == PDU_STATUS_NOERROR;
    ctrl_ = static_cast<PDU_COP_CTRL_DATA*>(copy);
}

CCop::CCop(T_PDU_COPT type) : type_(type), tag_(nullptr), ready_(true), internal_(true) {
    setHandle(CHandleAllocator::getInstance().allocate());
    ctrl_ = static_cast<PDU_COP_CTRL_DATA*>(std::calloc(1, sizeof(PDU_COP_CTRL_DATA)));
    valid_ = ctrl_ != nullptr;
}

bool CCop::matchedNegativeResponse() const {
    if (!ctrl_ || !ctrl_->pExpectedResponseArray) return false;
    for (uint32_t i = 0; i < ctrl_->NumPossibleExpectedResponses; ++i) {
        const PDU_EXP_RESP_DATA& r = ctrl_->pExpectedResponseArray[i];
        // The first entry with the last acceptance id decides; later entries with the same id are
        // not looked at.
        if (r.AcceptanceId == lastAcceptanceId_) return r.ResponseType == 1; // 1: negative
    }
    return false;
}

uint32_t CCop::txFlagWord() const {
    // Any length other than four bytes counts as no flags set.
    if (!ctrl_ || ctrl_->TxFlag.NumFlagBytes != 4 || !ctrl_->TxFlag.pFlagData) return 0;
    const uint8_t* b = ctrl_->TxFlag.pFlagData;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

CCop::~CCop() {
    freeRecord(kRecCopCtrlData, ctrl_);
    CHandleAllocator::getInstance().release(handle());
}

bool CCop::setStatus(uint32_t status) {
    if (status == status_) return false;
    status_ = status;
    return true;
}

} // namespace pdu
