// The protocol modules of the simulation platform, one row per protocol type (in the order of
// engine/linux/protocols.cpp): the scripted ISO 15765 transport, the core's raw-CAN and
// monitoring channels, and TP 2.0, whose frames go nowhere here (no bus), so its connections
// fail with their confirmation time-outs. A protocol without a row opens, keeps its sets and
// refuses requests.
#include "engsim/SimTransport.h"
#include "mon_prot.h"
#include "raw_can.h"
#include "tp20.h"

static_assert(VCI_PROT_ISO15765 == 1 && VCI_PROT_TP20 == 2 && VCI_PROT_RAWCAN == 3 &&
                  VCI_PROT_MONITOR == 4,
              "rows in protocol-type order");

namespace {
void attachTp20() {
    TP20_vAttachEngine(Tp20Port{});
}
const PDU_tProtocolOps SIM_stTp20Ops = {.vInit = attachTp20, PDU_TP20_OPS};
} // namespace

const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES] = {
    nullptr, &SIM_stIso15765Ops, &SIM_stTp20Ops, &RawCan_stOps, &Mon_stOps};
