// The protocol modules of the simulation platform, one row per protocol type (in the order of
// engine/linux/protocols.cpp): the scripted ISO 15765 transport, the core's raw-CAN channel and
// TP 2.0, both on the simulated CAN layer (SimCanFrames), and TP 1.6, whose frames go nowhere
// here, so its connections fail with their confirmation time-outs. A protocol without a row
// opens, keeps its sets and refuses requests.
#include "engsim/SimTransport.h"
#include "raw_can.h"
#include "tp16.h"
#include "tp20.h"

static_assert(VCI_PROT_ISO15765 == 1 && VCI_PROT_TP20 == 2 && VCI_PROT_RAWCAN == 3 &&
                  VCI_PROT_TP16 == 5,
              "rows in protocol-type order");

namespace {
// TP 2.0 on the simulated CAN layer: its frames are the test's to confirm and answer.
uint8_t tp20Transmit(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t length) {
    return can_vTransmit(VCI_PROT_TP20, 0, 0, id, data, length, ch, 0);
}
bool tp20InsertRxId(ProtocolChannel* ch, uint32_t id) {
    return can_insertRxID(VCI_PROT_TP20, id, ch);
}
bool tp20RemoveRxId(ProtocolChannel* ch, uint32_t id) {
    return can_removeRxID(VCI_PROT_TP20, id, ch);
}
// The channel's two reply identifiers are all it ever enters.
bool tp20RemoveAllRxId(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return false;
    for (uint16_t ofs :
         {uint16_t(CPTP20_OFS_ZWTP_PHYSRESPIDSETUP), uint16_t(CPTP20_OFS_ZWTP_PHYSRESPIDCON)})
        while (can_removeRxID(VCI_PROT_TP20, CPS_u32GetHost(tp->cp + ofs, 4) & 0x7FF, ch)) {
        }
    return true;
}
void attachTp20() {
    Tp20Port can{};
    can.ubTransmit = tp20Transmit;
    can.bInsertRxId = tp20InsertRxId;
    can.bRemoveRxId = tp20RemoveRxId;
    can.bRemoveAllRxId = tp20RemoveAllRxId;
    TP20_vAttachEngine(can);
}
const PDU_tProtocolOps SIM_stTp20Ops = {.vInit = attachTp20, PDU_TP20_OPS};
void attachTp16() {
    TP16_vAttachEngine(Tp20Port{});
}
const PDU_tProtocolOps SIM_stTp16Ops = {.vInit = attachTp16, PDU_TP16_OPS};
} // namespace

const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES] = {
    nullptr, &SIM_stIso15765Ops, &SIM_stTp20Ops, &RawCan_stOps, nullptr, &SIM_stTp16Ops};
