#include "pducore/Cop.h"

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
