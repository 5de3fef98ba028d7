// The protocol modules of the Linux engine, one row per protocol type. A protocol whose module
// is not built yet has no row: its links open, keep their sets and refuse requests.
#include "dgrctrlx.h"
#include "kw1281.h"
#include "kwp2000.h"
#include "mon_prot.h"
#include "raw_can.h"
#include "tp.h"
#include "tp16.h"
#include "tp20.h"

extern const PDU_tProtocolOps TP20_stLinuxOps; // tp20_can.cpp
extern const PDU_tProtocolOps TP16_stLinuxOps; // tp16_can.cpp
extern const PDU_tProtocolOps Mon_stLinuxOps;  // mon_linux.cpp

static_assert(VCI_PROT_KWP2000 == 0 && VCI_PROT_ISO15765 == 1 && VCI_PROT_TP20 == 2 &&
                  VCI_PROT_RAWCAN == 3 && VCI_PROT_MONITOR == 4 && VCI_PROT_TP16 == 5 &&
                  VCI_PROT_DRIVECTRL == 6 && VCI_PROT_KW1281 == 7,
              "rows in protocol-type order");

const PDU_tProtocolOps* PDU_apstProtocolOps[PDU_PROTOCOL_TYPES] = {
    &KWP2000_stOps,    // K-Line KWP2000
    &TP_stIso15765Ops, // ISO 15765
    &TP20_stLinuxOps,  // TP 2.0
    &RawCan_stOps,     // raw CAN
    &Mon_stLinuxOps,   // CAN monitoring, with the K-Line trace
    &TP16_stLinuxOps,  // TP 1.6
    &DGRCTRLX_stOps,   // drive control
    &KW1281_stOps,     // KW1281
};
