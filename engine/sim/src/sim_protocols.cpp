// The protocol modules of the simulation platform, one row per protocol type (in the order of
// engine/linux/protocols.cpp): the scripted ISO 15765 transport and the core's raw-CAN channel. A
// protocol without a row opens, keeps its sets and refuses requests.
#include "engsim/SimTransport.h"
#include "raw_can.h"

static_assert(VCI_PROT_ISO15765 == 1, "rows in protocol-type order");

const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES] = {nullptr, &SIM_stIso15765Ops,
                                                                   nullptr, &RawCan_stOps};
