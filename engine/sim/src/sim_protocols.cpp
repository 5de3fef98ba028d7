// The protocol modules of the simulation platform, one row per protocol type (in the order of
// engine/linux/protocols.cpp): the scripted ISO 15765 transport, the core's raw-CAN channel,
// TP 2.0 and TP 1.6, whose frames go nowhere here (no bus), so their connections fail with
// their confirmation time-outs. A protocol without a row opens, keeps its sets and refuses
// requests.
#include "engsim/SimTransport.h"
#include "raw_can.h"
#include "tp16.h"
#include "tp20.h"

static_assert(VCI_PROT_ISO15765 == 1 && VCI_PROT_TP20 == 2 && VCI_PROT_RAWCAN == 3 &&
                  VCI_PROT_TP16 == 5,
              "rows in protocol-type order");

namespace {
void attachTp20() {
    TP20_vAttachEngine(Tp20Port{});
}
const PDU_tProtocolOps SIM_stTp20Ops = {.vInit = attachTp20, PDU_TP20_OPS};
void attachTp16() {
    TP16_vAttachEngine(Tp20Port{});
}
const PDU_tProtocolOps SIM_stTp16Ops = {.vInit = attachTp16, PDU_TP16_OPS};
} // namespace

const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES] = {
    nullptr, &SIM_stIso15765Ops, &SIM_stTp20Ops, &RawCan_stOps, nullptr, &SIM_stTp16Ops};
