// {name, value} tables of the standard's names; each ends with a null name (value PDU_ID_UNDEF).
// The log prints values through them and PDUGetObjectId resolves names through some of them.
#pragma once
#include <cstdint>

namespace pdu {

struct NameEntry {
    const char* name;
    uint32_t value;
};

extern const NameEntry kErrorNames[];         // PDU_STATUS_NOERROR, PDU_ERR_*
extern const NameEntry kEventErrorNames[];    // PDU_ERR_EVT_*
extern const NameEntry kItemTypeNames[];      // PDU_IT_*
extern const NameEntry kStatusNames[];        // PDU_COPST_*, PDU_CLLST_*, PDU_MODST_*
extern const NameEntry kInfoNames[];          // PDU_INFO_*
extern const NameEntry kEventNames[];         // PDU_EVT_*
extern const NameEntry kCopTypeNames[];       // PDU_COPT_*
extern const NameEntry kObjectTypeNames[];    // PDU_OBJT_*
extern const NameEntry kBusTypeNames[];       // the bus types PDUGetObjectId knows
extern const NameEntry kPinTypeNames[];       // the pin types PDUGetObjectId knows
extern const NameEntry kParamClassNames[];    // PDU_PC_*
extern const NameEntry kParamTypeNames[];     // PDU_PT_*
extern const NameEntry kQueueModeNames[];     // PDU_QUE_*
extern const NameEntry kCallbackLevelNames[]; // SYSTEM, MODULE, LINK
extern const NameEntry kProtocolNames[];      // protocols the library names in its log

// The value of the first entry whose name equals, case-insensitively; PDU_ID_UNDEF when none.
uint32_t idOfName(const NameEntry* table, const char* name);
// The name of the first entry with the value; null when none.
const char* nameOfId(const NameEntry* table, uint32_t value);
// The same, but "(null)" in place of null, as the log prints an unknown value.
const char* nameOr(const NameEntry* table, uint32_t value);

} // namespace pdu
