// The IOCTL ids of the modules (PDUGetObjectId names in the module tables).
#pragma once
#include <cstdint>

namespace pdu {

enum IoCtlId : uint32_t {
    kIoCtlReset = 0,
    kIoCtlClearTxQueue = 1,
    kIoCtlSuspendTxQueue = 2,
    kIoCtlResumeTxQueue = 3,
    kIoCtlClearRxQueue = 4,
    kIoCtlReadVBatt = 5,
    kIoCtlSetProgVoltage = 6,
    kIoCtlReadProgVoltage = 7,
    kIoCtlGeneric = 8,
    kIoCtlStartMsgFilter = 10,
    kIoCtlStopMsgFilter = 11,
    kIoCtlClearMsgFilter = 12,
    kIoCtlSetEventQueueProperties = 13,
    kIoCtlGetCableId = 14,
    kIoCtlSendBreak = 15,
    kIoCtlReadIgnitionSenseState = 16,
    kIoCtlVehicleIdRequest = 18,
    kIoCtlSetEthSwitchState = 130,
};

} // namespace pdu
