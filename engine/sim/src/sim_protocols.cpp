// The protocol modules of the simulation platform, one row per protocol type: the scripted
// ISO 15765 transport so far. A protocol without a row opens, keeps its sets and refuses
// requests.
#include "engsim/SimTransport.h"

static_assert(VCI_PROT_ISO15765 == 1, "rows in protocol-type order");

const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES] = {
    nullptr,            // K-Line KWP2000
    &SIM_stIso15765Ops, // ISO 15765
    nullptr,            // TP 2.0
    nullptr,            // raw CAN
    nullptr,            // CAN monitoring
    nullptr,            // TP 1.6
    nullptr,            // drive control
    nullptr,            // KW1281
};
