/*
 * Pairs D-PDU API numbers with their names and looks them up in both directions. Each table is a
 * constant array of name and value pairs closed by an entry whose name is null, and the lookups
 * walk it from the start until they match or reach that entry. idOfName turns text into a number,
 * nameOfId does the reverse, and nameOr wraps nameOfId for callers that need printable text for an
 * unknown number. No table carries a length, so one without its closing entry would be read past
 * its end. Nothing here is modified at run time.
 */
#include "pducore/NameTables.h"

#include <strings.h>

#include <pduapi/pdu_api.h>

// The # operator takes the argument as it is spelled, before any macro expansion, so the text is
// the constant's own name even if the constant is itself a macro. Calling PDU_NAME through another
// macro would lose this, because the argument could then be expanded first.
#define PDU_NAME(x)                                                                                \
    { #x, x }
// The null name is what stops the lookups. They never compare the value of this entry, so
// searching for PDU_ID_UNDEF does not match it. It must stay the last element, because entries
// placed after it would never be reached.
#define PDU_END                                                                                    \
    { nullptr, PDU_ID_UNDEF }

namespace pdu {

// Codes that the API functions return as T_PDU_ERROR. The position of an entry carries no meaning,
// so a new code can go on any line before PDU_END.
const NameEntry kErrorNames[] = {PDU_NAME(PDU_STATUS_NOERROR),
                                 PDU_NAME(PDU_ERR_FCT_FAILED),
                                 PDU_NAME(PDU_ERR_DEVICE_NOT_CONNECTED),
                                 PDU_NAME(PDU_ERR_COMM_PC_TO_VCI_FAILED),
                                 PDU_NAME(PDU_ERR_PDUAPI_NOT_CONSTRUCTED),
                                 PDU_NAME(PDU_ERR_SHARING_VIOLATION),
                                 PDU_NAME(PDU_ERR_RESOURCE_BUSY),
                                 PDU_NAME(PDU_ERR_RESOURCE_TABLE_CHANGED),
                                 PDU_NAME(PDU_ERR_RESOURCE_ERROR),
                                 PDU_NAME(PDU_ERR_CLL_NOT_CONNECTED),
                                 PDU_NAME(PDU_ERR_CLL_NOT_STARTED),
                                 PDU_NAME(PDU_ERR_INVALID_PARAMETERS),
                                 PDU_NAME(PDU_ERR_INVALID_HANDLE),
                                 PDU_NAME(PDU_ERR_VALUE_NOT_SUPPORTED),
                                 PDU_NAME(PDU_ERR_ID_NOT_SUPPORTED),
                                 PDU_NAME(PDU_ERR_COMPARAM_NOT_SUPPORTED),
                                 PDU_NAME(PDU_ERR_COMPARAM_LOCKED),
                                 PDU_NAME(PDU_ERR_TX_QUEUE_FULL),
                                 PDU_NAME(PDU_ERR_EVENT_QUEUE_EMPTY),
                                 PDU_NAME(PDU_ERR_VOLTAGE_NOT_SUPPORTED),
                                 PDU_NAME(PDU_ERR_MUX_RSC_NOT_SUPPORTED),
                                 PDU_NAME(PDU_ERR_CABLE_UNKNOWN),
                                 PDU_NAME(PDU_ERR_NO_CABLE_DETECTED),
                                 PDU_NAME(PDU_ERR_CLL_CONNECTED),
                                 PDU_NAME(PDU_ERR_TEMPPARAM_NOT_ALLOWED),
                                 PDU_NAME(PDU_ERR_RSC_LOCKED),
                                 PDU_NAME(PDU_ERR_RSC_LOCKED_BY_OTHER_CLL),
                                 PDU_NAME(PDU_ERR_RSC_NOT_LOCKED),
                                 PDU_NAME(PDU_ERR_MODULE_NOT_CONNECTED),
                                 PDU_NAME(PDU_ERR_API_SW_OUT_OF_DATE),
                                 PDU_NAME(PDU_ERR_MODULE_FW_OUT_OF_DATE),
                                 PDU_NAME(PDU_ERR_IP_PROTOCOL_NOT_SUPPORTED),
                                 PDU_NAME(PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED),
                                 PDU_NAME(PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED),
                                 PDU_NAME(PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS),
                                 PDU_END};

// Codes of type T_PDU_ERR_EVT, the kind CPduApi::getLastError delivers through its code argument,
// as opposed to a function's return value. A lookup sees just a number and cannot tell the two
// kinds apart, so the caller has to pick the table that fits the type.
const NameEntry kEventErrorNames[] = {PDU_NAME(PDU_ERR_EVT_NOERROR),
                                      PDU_NAME(PDU_ERR_EVT_FRAME_STRUCT),
                                      PDU_NAME(PDU_ERR_EVT_TX_ERROR),
                                      PDU_NAME(PDU_ERR_EVT_TESTER_PRESENT_ERROR),
                                      PDU_NAME(PDU_ERR_EVT_RX_TIMEOUT),
                                      PDU_NAME(PDU_ERR_EVT_RX_ERROR),
                                      PDU_NAME(PDU_ERR_EVT_PROT_ERR),
                                      PDU_NAME(PDU_ERR_EVT_LOST_COMM_TO_VCI),
                                      PDU_NAME(PDU_ERR_EVT_VCI_HARDWARE_FAULT),
                                      PDU_NAME(PDU_ERR_EVT_INIT_ERROR),
                                      PDU_NAME(PDU_ERR_EVT_RSC_LOCKED),
                                      PDU_END};

const NameEntry kItemTypeNames[] = {PDU_NAME(PDU_IT_IO_UNUM32),
                                    PDU_NAME(PDU_IT_IO_PROG_VOLTAGE),
                                    PDU_NAME(PDU_IT_IO_BYTEARRAY),
                                    PDU_NAME(PDU_IT_IO_FILTER),
                                    PDU_NAME(PDU_IT_IO_EVENT_QUEUE_PROPERTY),
                                    PDU_NAME(PDU_IT_RSC_STATUS),
                                    PDU_NAME(PDU_IT_PARAM),
                                    PDU_NAME(PDU_IT_RESULT),
                                    PDU_NAME(PDU_IT_STATUS),
                                    PDU_NAME(PDU_IT_ERROR),
                                    PDU_NAME(PDU_IT_INFO),
                                    PDU_NAME(PDU_IT_RSC_ID),
                                    PDU_NAME(PDU_IT_RSC_CONFLICT),
                                    PDU_NAME(PDU_IT_MODULE_ID),
                                    PDU_NAME(PDU_IT_UNIQUE_RESP_ID_TABLE),
                                    PDU_NAME(PDU_IT_IO_VEHICLE_ID_REQUEST),
                                    PDU_END};

// States of primitives, links and modules share this table, so a caller can name a status without
// knowing which kind of object it came from. Since nameOfId returns the first match, this works
// only while the three groups use different values.
const NameEntry kStatusNames[] = {PDU_NAME(PDU_COPST_IDLE),
                                  PDU_NAME(PDU_COPST_EXECUTING),
                                  PDU_NAME(PDU_COPST_FINISHED),
                                  PDU_NAME(PDU_COPST_CANCELLED),
                                  PDU_NAME(PDU_COPST_WAITING),
                                  PDU_NAME(PDU_CLLST_OFFLINE),
                                  PDU_NAME(PDU_CLLST_ONLINE),
                                  PDU_NAME(PDU_CLLST_COMM_STARTED),
                                  PDU_NAME(PDU_MODST_READY),
                                  PDU_NAME(PDU_MODST_NOT_READY),
                                  PDU_NAME(PDU_MODST_NOT_AVAIL),
                                  PDU_NAME(PDU_MODST_AVAIL),
                                  PDU_END};

const NameEntry kInfoNames[] = {PDU_NAME(PDU_INFO_MODULE_LIST_CHG), PDU_NAME(PDU_INFO_RSC_LOCK_CHG),
                                PDU_NAME(PDU_INFO_PHYS_COMPARAM_CHG), PDU_END};

const NameEntry kEventNames[] = {PDU_NAME(PDU_EVT_DATA_AVAILABLE), PDU_NAME(PDU_EVT_DATA_LOST),
                                 PDU_END};

// The first and last entries are also the bounds that CPduApi::startComPrimitive accepts for its
// type argument. A new primitive type therefore needs an entry here and a look at that range
// check.
const NameEntry kCopTypeNames[] = {PDU_NAME(PDU_COPT_STARTCOMM),
                                   PDU_NAME(PDU_COPT_STOPCOMM),
                                   PDU_NAME(PDU_COPT_UPDATEPARAM),
                                   PDU_NAME(PDU_COPT_SENDRECV),
                                   PDU_NAME(PDU_COPT_DELAY),
                                   PDU_NAME(PDU_COPT_RESTORE_PARAM),
                                   PDU_END};

// Each of these types has its own case in CPduApi::getObjectId, which refuses types it has no case
// for.
const NameEntry kObjectTypeNames[] = {PDU_NAME(PDU_OBJT_PROTOCOL),
                                      PDU_NAME(PDU_OBJT_BUSTYPE),
                                      PDU_NAME(PDU_OBJT_IO_CTRL),
                                      PDU_NAME(PDU_OBJT_COMPARAM),
                                      PDU_NAME(PDU_OBJT_PINTYPE),
                                      PDU_NAME(PDU_OBJT_RESOURCE),
                                      PDU_END};

// The numbers are written out because the names are plain strings here, not constants. They need
// not follow the order of the entries, since lookups compare values and do not index: 0 finds the
// second entry, ISO_11898_2_DWCAN. Because 0 is a real id, a failed search has to be recognised by
// PDU_ID_UNDEF.
const NameEntry kBusTypeNames[] = {{"ISO_14230_1_UART", 2},
                                   {"ISO_11898_2_DWCAN", 0},
                                   {"ISO_11898_3_DWFTCAN", 1},
                                   {"XDE_5024_UART", 3},
                                   PDU_END};

// CPduApi::getObjectId answers pin type queries from this table. For example "ign" gives 10, as
// case is ignored, while "PROG" finds nothing because the whole name must match PROGV.
const NameEntry kPinTypeNames[] = {{"HI", 0},     {"LOW", 1},   {"K", 2},    {"L", 3},
                                   {"TX", 4},     {"RX", 5},    {"PLUS", 6}, {"MINUS", 7},
                                   {"SINGLE", 8}, {"PROGV", 9}, {"IGN", 10}, PDU_END};

const NameEntry kParamClassNames[] = {
    PDU_NAME(PDU_PC_UNDEFINED), PDU_NAME(PDU_PC_TIMING),         PDU_NAME(PDU_PC_INIT),
    PDU_NAME(PDU_PC_COM),       PDU_NAME(PDU_PC_ERRHDL),         PDU_NAME(PDU_PC_BUSTYPE),
    PDU_NAME(PDU_PC_UNIQUE_ID), PDU_NAME(PDU_PC_TESTER_PRESENT), PDU_END};

const NameEntry kParamTypeNames[] = {PDU_NAME(PDU_PT_UNDEFINED),
                                     PDU_NAME(PDU_PT_UNUM8),
                                     PDU_NAME(PDU_PT_SNUM8),
                                     PDU_NAME(PDU_PT_UNUM16),
                                     PDU_NAME(PDU_PT_SNUM16),
                                     PDU_NAME(PDU_PT_UNUM32),
                                     PDU_NAME(PDU_PT_SNUM32),
                                     PDU_NAME(PDU_PT_BYTEFIELD),
                                     PDU_NAME(PDU_PT_STRUCTFIELD),
                                     PDU_NAME(PDU_PT_LONGFIELD),
                                     PDU_END};

const NameEntry kQueueModeNames[] = {PDU_NAME(PDU_QUE_UNLIMITED), PDU_NAME(PDU_QUE_LIMITED),
                                     PDU_NAME(PDU_QUE_CIRCULAR), PDU_END};

const NameEntry kCallbackLevelNames[] = {{"SYSTEM", 0}, {"MODULE", 1}, {"LINK", 2}, PDU_END};

// Modules add their own protocol tables; these are the ones the API front itself names.
const NameEntry kProtocolNames[] = {{"ISO_OBD_on_ISO_15765_4", 10}, PDU_END};

// A null table, a null name and an unknown name all give PDU_ID_UNDEF, so the caller cannot tell
// them apart. The comparison ignores case, and if two entries had the same name the earlier one
// would win.
uint32_t idOfName(const NameEntry* table, const char* name) {
    if (!table || !name) return PDU_ID_UNDEF;
    for (; table->name; ++table)
        if (strcasecmp(table->name, name) == 0) return table->value;
    return PDU_ID_UNDEF;
}

// Returns the pointer stored in the table, not a copy, so the caller must not free it. Null means
// that the table is null or that the value is not in it. With duplicate values the earlier entry
// hides the later one.
const char* nameOfId(const NameEntry* table, uint32_t value) {
    if (!table) return nullptr;
    for (; table->name; ++table)
        if (table->value == value) return table->name;
    return nullptr;
}

// Never returns null, so the result can go straight into a %s format. With kPinTypeNames, 10 gives
// "IGN" and 99 gives "(null)".
const char* nameOr(const NameEntry* table, uint32_t value) {
    const char* n = nameOfId(table, value);
    return n ? n : "(null)";
}

} // namespace pdu
