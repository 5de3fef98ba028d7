// The protocol rows of the PC engine: ISO 15765 over the legacy transport layer, TP 2.0 and
// TP 1.6 on the frame channels, raw CAN and monitoring. K-Line, KW1281 and drive control have
// no row here: the core refuses their requests at once with its error code instead of
// accepting them and letting the PC wait for an answer that never comes.
#include "mon_prot.h"
#include "raw_can.h"
#include "tp16.h"
#include "tp20.h"
#include "tp_win.h"
#include "zwtp_can_port.h"

namespace {

void attachTp20() {
    TP20_vAttachEngine(ZwtpCanPort<VCI_PROT_TP20>::port());
}
void attachTp16() {
    TP16_vAttachEngine(ZwtpCanPort<VCI_PROT_TP16>::port());
}

const PDU_tProtocolOps kTp20 = {.vInit = attachTp20, PDU_TP20_OPS};
const PDU_tProtocolOps kTp16 = {.vInit = attachTp16, PDU_TP16_OPS};

} // namespace

const PDU_tProtocolOps TP_stWinIso15765Ops = {PDU_ISO15765_CORE_OPS,
                                              .vNoteNegResponse = TP_vNoteNegResponse};

static_assert(VCI_PROT_KWP2000 == 0 && VCI_PROT_ISO15765 == 1 && VCI_PROT_TP20 == 2 &&
                  VCI_PROT_RAWCAN == 3 && VCI_PROT_MONITOR == 4 && VCI_PROT_TP16 == 5 &&
                  VCI_PROT_DRIVECTRL == 6 && VCI_PROT_KW1281 == 7,
              "rows in protocol-type order");

const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES] = {
    nullptr,              // K-Line KWP2000: no line on this engine
    &TP_stWinIso15765Ops, // ISO 15765
    &kTp20,               // TP 2.0
    &RawCan_stOps,        // raw CAN
    &Mon_stOps,           // CAN monitoring
    &kTp16,               // TP 1.6
    nullptr,              // drive control
    nullptr,              // KW1281
};
