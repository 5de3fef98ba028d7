// The engine IOCTLs the VCI answers in a form of its own: the programming voltage on the PC's
// pin, a break on a K-Line link, the zero time on the VCI's clock, and the trace levels with the
// board's option flag 11.
#include "hw_options.h"
#include "module.h"
#include "zero_time.h"

#include "pdu_engine.h"

namespace {

// 1 on every link but a K-Line link, where the line gets a break and the answer is 0 whatever
// the break's outcome.
uint32_t sendBreak(uint8_t link) {
    if (link >= PDU_NUM_LINKS || VCI_ubLinkProtocol(link) != VCI_PROT_KWP2000) return 1;
    const PDU_tProtocolOps* ops = PDU_pstProtocolOps(VCI_PROT_KWP2000);
    if (ProtocolChannel* ch = PDU_pstChannel(link, 0); ch && ops && ops->bSendBreak)
        ops->bSendBreak(ch);
    return 0;
}

} // namespace

bool PDU_bPlatformIoctl(uint8_t link, const VCI_tIoctl& io, uint32_t* result1, uint32_t*) {
    switch (io.code) {
    case VCI_IOCTL_NOP:
        *result1 = sendBreak(link);
        return true;
    case VCI_IOCTL_SET_PROG_VOLTAGE:
        *result1 = PDU_SetProgVoltage(io.input1, io.input2);
        return true;
    case VCI_IOCTL_TIMESTAMP:
        *result1 = PDU_uiZeroTime(io.input1, io.input2);
        return true;
    case VCI_IOCTL_TRACE_LEVELS:
        PDU_vSetTraceLevels(io.input1);
        *result1 = QueryCrvHwSwOpt(CRV_OPT_ATMEL254);
        return true;
    default:
        return false;
    }
}
