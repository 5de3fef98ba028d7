/*
 * Judges the frames a peer sends back during a segmented send and moves SlaveTpSend on
 * accordingly.
 */
#include "slave_tp_send.h"

#include "dpr/quasar_tl.h"

namespace dprsim {

std::chrono::milliseconds slaveCodeMs(uint16_t tenths) {
    // 5 gives 50 ms.
    return std::chrono::milliseconds(tenths ? uint32_t(tenths) * 10 : 1000);
}

bool slaveAddressed(const QtlAddress& a, const canbus::CanFrame& f) {
    // An address that is not set matches no frame.
    if (!a.set || f.id != a.id || f.extended() != a.is29) return false;
    return !a.ext || (f.len > 0 && f.data[0] == a.extAddr);
}

uint16_t slaveFlowControl(SlaveTpSend& tx, const uint8_t* pci, const QtlCode& code) {
    switch (pci[0] & 0x0F) {
    case TPC_FS_CTS:
        tx.blockSize = pci[1];
        // A block size of 0 sets no limit: slaveSendConsecutive() then skips the countdown.
        tx.blockLeft = pci[1];
        tx.stminUs = uint64_t(TPC_uiStMinTo100us(pci[2])) * 100;
        tx.phase = SlaveTpSend::Phase::SendCf;
        tx.nextAt = SlaveClock::now();
        return 0;
    case TPC_FS_WAIT:
        // With fcWaitCount 2, two waits extend the deadline and the third ends the message.
        if (++tx.waits > code.fcWaitCount) return QTL_ERR_WAIT_LIMIT;
        tx.deadline = SlaveClock::now() + slaveCodeMs(code.bsTimeout);
        return 0;
    case TPC_FS_OVFLW:
        return QTL_ERR_OVERFLOW;
    default:
        return QTL_ERR_BAD_FLOW;
    }
}

} // namespace dprsim
