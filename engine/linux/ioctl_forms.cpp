// The engine IOCTLs the VCI answers in a form of its own: the programming voltage on the PC's
// pin, the zero time on the VCI's clock, and the trace levels with the board's option flag 11.
#include "hw_options.h"
#include "module.h"
#include "zero_time.h"

#include "pdu_engine.h"

bool PDU_bPlatformIoctl(uint8_t, const VCI_tIoctl& io, uint32_t* result1, uint32_t*) {
    switch (io.code) {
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
