// The TP 2.0 row of the Linux engine: the module on this platform's CAN layer.
#include "can_ifc.h"
#include "tp20.h"

namespace {

uint8_t transmit(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t length) {
    return can_vTransmit(VCI_PROT_TP20, 0, 0, id, data, length, ch, 0);
}
bool insertRxId(ProtocolChannel* ch, uint32_t id) {
    return can_insertRxID(VCI_PROT_TP20, id, ch);
}
bool removeRxId(ProtocolChannel* ch, uint32_t id) {
    return can_removeRxID(VCI_PROT_TP20, id, ch);
}
bool removeAllRxId(ProtocolChannel* ch) {
    return can_removeAllRxID(VCI_PROT_TP20, ch);
}
void stopTxErrRetry(ProtocolChannel* ch) {
    can_StopTxErrRetry(VCI_PROT_TP20, ch);
}

void attach() {
    Tp20Port can{};
    can.ubTransmit = transmit;
    can.bInsertRxId = insertRxId;
    can.bRemoveRxId = removeRxId;
    can.bRemoveAllRxId = removeAllRxId;
    can.vStopTxErrRetry = stopTxErrRetry;
    TP20_vAttachEngine(can);
}

} // namespace

extern const PDU_tProtocolOps TP20_stLinuxOps;
const PDU_tProtocolOps TP20_stLinuxOps = {.vInit = attach, PDU_TP20_OPS};
