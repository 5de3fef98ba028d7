// The TP 2.0 row of the Linux engine: the module on this platform's CAN layer.
#include "tp20.h"
#include "zwtp_can_port.h"

namespace {

void attachTp20Engine() {
    TP20_vAttachEngine(ZwtpCanPort<VCI_PROT_TP20>::port());
}

} // namespace

extern const PDU_tProtocolOps TP20_stLinuxOps;
const PDU_tProtocolOps TP20_stLinuxOps = {.vInit = attachTp20Engine, PDU_TP20_OPS};
