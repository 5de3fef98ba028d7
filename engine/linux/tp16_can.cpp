// The TP 1.6 row of the Linux engine: the module on this platform's CAN layer.
#include "tp16.h"
#include "zwtp_can_port.h"

namespace {

void attachTp16Engine() {
    TP16_vAttachEngine(ZwtpCanPort<VCI_PROT_TP16>::port());
}

} // namespace

extern const PDU_tProtocolOps TP16_stLinuxOps;
const PDU_tProtocolOps TP16_stLinuxOps = {.vInit = attachTp16Engine, PDU_TP16_OPS};
