/* The D-PDU API (ISO 22900-2) as pduhost.so exports it: the standard's names, values, records
 * and the 29 functions. Records use native pointers: on 64-bit Linux every pointer field is
 * 8 bytes and aligned to 8, so PDU_EVENT_ITEM is 32 bytes (ItemType, hCop, pCoPTag, Timestamp,
 * pData with padding after hCop and Timestamp); records without pointers keep their 32-bit
 * layout (PDU_VERSION_DATA is 296 bytes). Plain C17. */
#ifndef PDUAPI_PDU_API_H
#define PDUAPI_PDU_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The widths are fixed by stdint.h because records are shared by binary layout. A plain unsigned
   long is 8 bytes on 64-bit Linux and would shift the fields of PDU_VERSION_DATA, for example. */
typedef uint8_t UNUM8;
typedef int8_t SNUM8;
typedef uint16_t UNUM16;
typedef int16_t SNUM16;
typedef uint32_t UNUM32;
typedef int32_t SNUM32;
/* Plain char rather than SNUM8, so string literals and the C string functions work with these
   buffers without a cast. */
typedef char CHAR8;

/* The two markers differ by one (all ones, then all ones minus one), so an undefined handle and an
   undefined id do not compare equal. Zero is neither of them, so a handle must not be tested for
   validity by comparing it with 0. */
#define PDU_HANDLE_UNDEF 0xFFFFFFFFu
#define PDU_ID_UNDEF 0xFFFFFFFEu

/* Result codes of every export. */
typedef enum E_PDU_ERROR {
    PDU_STATUS_NOERROR = 0x00000000,
    PDU_ERR_FCT_FAILED = 0x00000001,
    PDU_ERR_DEVICE_NOT_CONNECTED = 0x00000010,
    PDU_ERR_COMM_PC_TO_VCI_FAILED = 0x00000011,
    PDU_ERR_PDUAPI_NOT_CONSTRUCTED = 0x00000020,
    PDU_ERR_SHARING_VIOLATION = 0x00000021,
    PDU_ERR_RESOURCE_BUSY = 0x00000030,
    PDU_ERR_RESOURCE_TABLE_CHANGED = 0x00000031,
    PDU_ERR_RESOURCE_ERROR = 0x00000032,
    PDU_ERR_CLL_NOT_CONNECTED = 0x00000040,
    PDU_ERR_CLL_NOT_STARTED = 0x00000041,
    PDU_ERR_INVALID_PARAMETERS = 0x00000050,
    PDU_ERR_INVALID_HANDLE = 0x00000060,
    PDU_ERR_VALUE_NOT_SUPPORTED = 0x00000061,
    PDU_ERR_ID_NOT_SUPPORTED = 0x00000062,
    PDU_ERR_COMPARAM_NOT_SUPPORTED = 0x00000063,
    PDU_ERR_COMPARAM_LOCKED = 0x00000064,
    PDU_ERR_TX_QUEUE_FULL = 0x00000070,
    /* This is the normal end of a loop over PDUGetEventItem, not a failure: the caller reads items
       until this code comes back. */
    PDU_ERR_EVENT_QUEUE_EMPTY = 0x00000071,
    PDU_ERR_VOLTAGE_NOT_SUPPORTED = 0x00000080,
    PDU_ERR_MUX_RSC_NOT_SUPPORTED = 0x00000081,
    PDU_ERR_CABLE_UNKNOWN = 0x00000082,
    PDU_ERR_NO_CABLE_DETECTED = 0x00000083,
    PDU_ERR_CLL_CONNECTED = 0x00000084,
    PDU_ERR_TEMPPARAM_NOT_ALLOWED = 0x00000090,
    PDU_ERR_RSC_LOCKED = 0x000000A0,
    PDU_ERR_RSC_LOCKED_BY_OTHER_CLL = 0x000000A1,
    PDU_ERR_RSC_NOT_LOCKED = 0x000000A2,
    PDU_ERR_MODULE_NOT_CONNECTED = 0x000000A3,
    PDU_ERR_API_SW_OUT_OF_DATE = 0x000000A4,
    PDU_ERR_MODULE_FW_OUT_OF_DATE = 0x000000A5,
    PDU_ERR_IP_PROTOCOL_NOT_SUPPORTED = 0x000000B0,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED = 0x000000B1,
    PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED = 0x000000B2,
    PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS = 0x000000B3
} T_PDU_ERROR;

/* Error codes of error event items. */
typedef enum E_PDU_ERR_EVT {
    PDU_ERR_EVT_NOERROR = 0x00000000,
    PDU_ERR_EVT_FRAME_STRUCT = 0x00000100,
    PDU_ERR_EVT_TX_ERROR = 0x00000101,
    PDU_ERR_EVT_TESTER_PRESENT_ERROR = 0x00000102,
    PDU_ERR_EVT_RX_TIMEOUT = 0x00000103,
    PDU_ERR_EVT_RX_ERROR = 0x00000104,
    PDU_ERR_EVT_PROT_ERR = 0x00000105,
    PDU_ERR_EVT_LOST_COMM_TO_VCI = 0x00000106,
    PDU_ERR_EVT_VCI_HARDWARE_FAULT = 0x00000107,
    PDU_ERR_EVT_INIT_ERROR = 0x00000108,
    PDU_ERR_EVT_RSC_LOCKED = 0x00000109
} T_PDU_ERR_EVT;

/* This tag decides how the rest of an item is read, so a wrong value makes the reader take the
   memory for another record. The IO types tag a PDU_DATA_ITEM; RESULT, STATUS, ERROR and INFO
   (0x1300 to 0x1303) tag a PDU_EVENT_ITEM; the others belong to the list and parameter items
   further down. */
typedef enum E_PDU_IT {
    PDU_IT_IO_UNUM32 = 0x1000,
    PDU_IT_IO_PROG_VOLTAGE = 0x1001,
    PDU_IT_IO_BYTEARRAY = 0x1002,
    PDU_IT_IO_FILTER = 0x1003,
    PDU_IT_IO_EVENT_QUEUE_PROPERTY = 0x1004,
    PDU_IT_RSC_STATUS = 0x1100,
    PDU_IT_PARAM = 0x1200,
    PDU_IT_RESULT = 0x1300,
    PDU_IT_STATUS = 0x1301,
    PDU_IT_ERROR = 0x1302,
    PDU_IT_INFO = 0x1303,
    PDU_IT_RSC_ID = 0x1400,
    PDU_IT_RSC_CONFLICT = 0x1500,
    PDU_IT_MODULE_ID = 0x1600,
    PDU_IT_UNIQUE_RESP_ID_TABLE = 0x1700,
    PDU_IT_IO_VEHICLE_ID_REQUEST = 0x1800
} T_PDU_IT;

/* Kind of work given to PDUStartComPrimitive. Under the standard, PDUSetComParam changes only a
   working set of parameters; UPDATEPARAM makes that set active, and RESTORE_PARAM goes the other
   way, copying the active set over the working one. */
typedef enum E_PDU_COPT {
    PDU_COPT_STARTCOMM = 0x8001,
    PDU_COPT_STOPCOMM = 0x8002,
    PDU_COPT_UPDATEPARAM = 0x8003,
    PDU_COPT_SENDRECV = 0x8004,
    PDU_COPT_DELAY = 0x8005,
    PDU_COPT_RESTORE_PARAM = 0x8006
} T_PDU_COPT;

/* Selects the name space in which PDUGetObjectId looks up a short name, so a bus type and a
   protocol may share one. */
typedef enum E_PDU_OBJT {
    PDU_OBJT_PROTOCOL = 0x8021,
    PDU_OBJT_BUSTYPE = 0x8022,
    PDU_OBJT_IO_CTRL = 0x8023,
    PDU_OBJT_COMPARAM = 0x8024,
    PDU_OBJT_PINTYPE = 0x8025,
    PDU_OBJT_RESOURCE = 0x8026
} T_PDU_OBJT;

/* States of primitives (COPST), logical links (CLLST) and modules (MODST) share one enum because
   PDUGetStatus returns them through the same pointer. The ranges 0x801x, 0x805x and 0x806x do not
   overlap, so the value alone tells which kind of object it describes. */
typedef enum E_PDU_STATUS {
    PDU_COPST_IDLE = 0x8010,
    PDU_COPST_EXECUTING = 0x8011,
    PDU_COPST_FINISHED = 0x8012,
    PDU_COPST_CANCELLED = 0x8013,
    PDU_COPST_WAITING = 0x8014,
    PDU_CLLST_OFFLINE = 0x8050,
    PDU_CLLST_ONLINE = 0x8051,
    PDU_CLLST_COMM_STARTED = 0x8052,
    PDU_MODST_READY = 0x8060,
    PDU_MODST_NOT_READY = 0x8061,
    PDU_MODST_NOT_AVAIL = 0x8062,
    PDU_MODST_AVAIL = 0x8063
} T_PDU_STATUS;

typedef enum E_PDU_INFO {
    PDU_INFO_MODULE_LIST_CHG = 0x8070,
    PDU_INFO_RSC_LOCK_CHG = 0x8071,
    PDU_INFO_PHYS_COMPARAM_CHG = 0x8072
} T_PDU_INFO;

/* First argument of the event callback. It only announces a change in the queue; the items
   themselves are fetched with PDUGetEventItem. */
typedef enum E_PDU_EVT_DATA {
    PDU_EVT_DATA_AVAILABLE = 0x0801,
    PDU_EVT_DATA_LOST = 0x0802
} T_PDU_EVT_DATA;

typedef enum E_PDU_PC {
    PDU_PC_UNDEFINED = 0,
    PDU_PC_TIMING = 1,
    PDU_PC_INIT = 2,
    PDU_PC_COM = 3,
    PDU_PC_ERRHDL = 4,
    PDU_PC_BUSTYPE = 5,
    PDU_PC_UNIQUE_ID = 6,
    PDU_PC_TESTER_PRESENT = 7
} T_PDU_PC;

/* ComParam data types; PDU_PT_UNDEFINED is the all-ones word. */
typedef UNUM32 T_PDU_PT;
/* A macro rather than an enumerator: in C17 an enumeration constant must fit in an int, and
   0xFFFFFFFF does not. That is also why T_PDU_PT is an integer type here. */
#define PDU_PT_UNDEFINED 0xFFFFFFFFu
#define PDU_PT_UNUM8 0x00000101u
#define PDU_PT_SNUM8 0x00000102u
#define PDU_PT_UNUM16 0x00000103u
#define PDU_PT_SNUM16 0x00000104u
#define PDU_PT_UNUM32 0x00000105u
#define PDU_PT_SNUM32 0x00000106u
#define PDU_PT_BYTEFIELD 0x00000107u
#define PDU_PT_STRUCTFIELD 0x00000108u
#define PDU_PT_LONGFIELD 0x00000109u

typedef enum E_PDU_CPST { PDU_CPST_SESSION_TIMING = 1, PDU_CPST_ACCESS_TIMING = 2 } T_PDU_CPST;

/* Decides what happens when a queue reaches its size: LIMITED refuses new items, while CIRCULAR
   drops the oldest to make room. QueueSize has no role with UNLIMITED. */
typedef enum E_PDU_QUEUE_MODE {
    PDU_QUE_UNLIMITED = 0,
    PDU_QUE_LIMITED = 1,
    PDU_QUE_CIRCULAR = 2
} T_PDU_QUEUE_MODE;

/* The UUDT variants are the plain values with bit 0x10 added: PASS 0x01 becomes 0x11 and BLOCK
   0x02 becomes 0x12. */
typedef enum E_PDU_FILTER {
    PDU_FLT_PASS = 0x00000001,
    PDU_FLT_BLOCK = 0x00000002,
    PDU_FLT_PASS_UUDT = 0x00000011,
    PDU_FLT_BLOCK_UUDT = 0x00000012
} T_PDU_FILTER;

/* Every item starts with its type. */
typedef struct {
    T_PDU_IT ItemType;
} PDU_ITEM;

/* IOCTL data: ItemType PDU_IT_IO_* and the record of that type. */
typedef struct {
    T_PDU_IT ItemType;
    void* pData;
} PDU_DATA_ITEM;

typedef struct {
    UNUM32 ProgVoltage_mv;
    UNUM32 PinOnDLC;
} PDU_IO_PROG_VOLTAGE_DATA;

typedef struct {
    UNUM32 DataSize;
    UNUM8* pData;
} PDU_IO_BYTEARRAY_DATA;

/* The mask and pattern are stored inline, so FilterCompareSize must not exceed 12. The record has
   no pointers and is 36 bytes on both 32-bit and 64-bit targets, which is also the stride of the
   array in PDU_IO_FILTER_LIST. */
typedef struct {
    T_PDU_FILTER FilterType;
    UNUM32 FilterNumber;
    UNUM32 FilterCompareSize;
    UNUM8 FilterMaskMessage[12];
    UNUM8 FilterPatternMessage[12];
} PDU_IO_FILTER_DATA;

typedef struct {
    UNUM32 NumFilterEntries;
    PDU_IO_FILTER_DATA* pFilterData;
} PDU_IO_FILTER_LIST;

typedef struct {
    UNUM32 QueueSize;
    T_PDU_QUEUE_MODE QueueMode;
} PDU_IO_EVENT_QUEUE_PROPERTY_DATA;

/* One destination of a DoIP vehicle identification: IpVersion 4 or 6, address bytes in
 * network order (4 or 16). */
typedef struct {
    UNUM32 IpVersion;
    UNUM8* pAddress;
} PDU_IP_ADDR_INFO;

/* Two gaps of 4 bytes appear on 64-bit Linux, after PreselectionMode and after
   NumDestinationAddresses, making the record 40 bytes. Zero-initialise it before filling it in, so
   that unused pointers are null. */
typedef struct {
    UNUM32 PreselectionMode;
    CHAR8* PreselectionValue;
    UNUM32 CombinationMode;
    UNUM32 VehicleDiscoveryTime;
    UNUM32 NumDestinationAddresses;
    PDU_IP_ADDR_INFO* pDestinationAddresses;
} PDU_IO_VEHICLE_ID_REQUEST_DATA;

typedef struct {
    UNUM32 hMod;
    UNUM32 ResourceId;
    UNUM32 ResourceStatus;
} PDU_RSC_STATUS_DATA;

typedef struct {
    T_PDU_IT ItemType;
    UNUM32 NumEntries;
    PDU_RSC_STATUS_DATA* pResourceStatusData;
} PDU_RSC_STATUS_ITEM;

/* ComParamDataType tells what pComParamData points to: a single integer of that width for the UNUM
   and SNUM types, or one of the three field records below for BYTEFIELD, STRUCTFIELD and
   LONGFIELD. Reading a UNUM8 value as UNUM32 would run past its one byte. */
typedef struct {
    T_PDU_IT ItemType;
    UNUM32 ComParamId;
    T_PDU_PT ComParamDataType;
    T_PDU_PC ComParamClass;
    void* pComParamData;
} PDU_PARAM_ITEM;

/* ParamMaxLen is the capacity and ParamActLen the part in use, so ParamActLen must not exceed
   ParamMaxLen, and readers stop at ParamActLen. */
typedef struct {
    UNUM32 ParamMaxLen;
    UNUM32 ParamActLen;
    UNUM8* pDataArray;
} PDU_PARAM_BYTEFIELD_DATA;

/* The lengths count UNUM32 elements, not bytes: a ParamActLen of 3 covers 12 bytes. */
typedef struct {
    UNUM32 ParamMaxLen;
    UNUM32 ParamActLen;
    UNUM32* pDataArray;
} PDU_PARAM_LONGFIELD_DATA;

/* ComParamStructType selects the entry type behind pStructArray. Both entry types are 6 bytes, so
   3 active entries take 18 bytes, and a wrong type gives wrong values without any size mismatch to
   reveal it. */
typedef struct {
    T_PDU_CPST ComParamStructType;
    UNUM32 ParamMaxEntries;
    UNUM32 ParamActEntries;
    void* pStructArray;
} PDU_PARAM_STRUCTFIELD_DATA;

/* 6-byte entries of the two struct field types. */
typedef struct {
    UNUM16 session;
    UNUM8 P2Max_high;
    UNUM8 P2Max_low;
    UNUM8 P2Star_high;
    UNUM8 P2Star_low;
} PDU_PARAM_STRUCT_SESS_TIMING;

typedef struct {
    UNUM8 P2Min;
    UNUM8 P2Max;
    UNUM8 P3Min;
    UNUM8 P3Max;
    UNUM8 P4Min;
    UNUM8 TimingSet;
} PDU_PARAM_STRUCT_ACCESS_TIMING;

typedef struct {
    UNUM32 UniqueRespIdentifier;
    UNUM32 NumParamItems;
    PDU_PARAM_ITEM* pParams;
} PDU_ECU_UNIQUE_RESP_DATA;

typedef struct {
    T_PDU_IT ItemType;
    UNUM32 NumEntries;
    PDU_ECU_UNIQUE_RESP_DATA* pUniqueData;
} PDU_UNIQUE_RESP_ID_TABLE_ITEM;

typedef struct {
    UNUM32 hMod;
    UNUM32 ResourceId;
} PDU_RSC_CONFLICT_DATA;

typedef struct {
    T_PDU_IT ItemType;
    UNUM32 NumEntries;
    PDU_RSC_CONFLICT_DATA* pRscConflictData;
} PDU_RSC_CONFLICT_ITEM;

typedef struct {
    UNUM32 hMod;
    UNUM32 NumIds;
    UNUM32* pResourceIdArray;
} PDU_RSC_ID_ITEM_DATA;

/* A two-level list: one entry per module, each with its own count and array of resource ids. Walk
   it with NumModules outside and NumIds inside. */
typedef struct {
    T_PDU_IT ItemType;
    UNUM32 NumModules;
    PDU_RSC_ID_ITEM_DATA* pResourceIdDataArray;
} PDU_RSC_ID_ITEM;

typedef struct {
    UNUM32 DLCPinNumber;
    UNUM32 DLCPinTypeId;
} PDU_PIN_DATA;

typedef struct {
    UNUM32 BusTypeId;
    UNUM32 ProtocolId;
    UNUM32 NumPinData;
    PDU_PIN_DATA* pDLCPinData;
} PDU_RSC_DATA;

/* On 64-bit Linux, ModuleStatus lies at offset 24 and 4 bytes of padding follow it, so entries of
   the module array are 32 bytes apart. */
typedef struct {
    UNUM32 ModuleTypeId;
    UNUM32 hMod;
    CHAR8* pVendorModuleName;
    CHAR8* pVendorAdditionalInfo;
    T_PDU_STATUS ModuleStatus;
} PDU_MODULE_DATA;

typedef struct {
    T_PDU_IT ItemType;
    UNUM32 NumEntries;
    PDU_MODULE_DATA* pModuleData;
} PDU_MODULE_ITEM;

typedef struct {
    UNUM32 NumFlagBytes;
    UNUM8* pFlagData;
} PDU_FLAG_DATA;

/* One count, NumMaskPatternBytes, governs both pMaskData and pPatternData, so the two arrays must
   be equally long. With mask FF and pattern 62, a response matches when its first byte is 62. The
   AcceptanceId given here returns in PDU_RESULT_DATA, which lets the caller see which expectation
   was met. */
typedef struct {
    UNUM32 ResponseType;
    UNUM32 AcceptanceId;
    UNUM32 NumMaskPatternBytes;
    UNUM8* pMaskData;
    UNUM8* pPatternData;
    UNUM32 NumUniqueRespIds;
    UNUM32* pUniqueRespIds;
} PDU_EXP_RESP_DATA;

typedef struct {
    UNUM32 Time;
    /* The cycle counts are signed because negative values are special: the standard uses -1 for no
       limit, and such a primitive runs until it is cancelled. */
    SNUM32 NumSendCycles;
    SNUM32 NumReceiveCycles;
    UNUM32 TempParamUpdate;
    PDU_FLAG_DATA TxFlag;
    UNUM32 NumPossibleExpectedResponses;
    PDU_EXP_RESP_DATA* pExpectedResponseArray;
} PDU_COP_CTRL_DATA;

typedef struct {
    UNUM32 NumHeaderBytes;
    UNUM32 NumFooterBytes;
    UNUM8* pHeaderBytes;
    UNUM8* pFooterBytes;
} PDU_EXTRA_INFO;

/* The two flag records are embedded, not pointed to, and take 16 bytes each on 64-bit Linux; the
   whole record is 72 bytes. pExtraInfo is optional under the standard, so test it for null before
   reading header or footer bytes. */
typedef struct {
    PDU_FLAG_DATA RxFlag;
    UNUM32 UniqueRespIdentifier;
    UNUM32 AcceptanceId;
    PDU_FLAG_DATA TimestampFlags;
    UNUM32 TxMsgDoneTimestamp;
    UNUM32 StartMsgTimestamp;
    PDU_EXTRA_INFO* pExtraInfo;
    UNUM32 NumDataBytes;
    UNUM8* pDataBytes;
} PDU_RESULT_DATA;

typedef struct {
    T_PDU_ERR_EVT ErrorCodeId;
    UNUM32 ExtraErrorInfoId;
} PDU_ERROR_DATA;

typedef struct {
    UNUM32 InfoCode;
    UNUM32 ExtraInfoData;
} PDU_INFO_DATA;

/* ItemType selects the record behind pData: PDU_RESULT_DATA, a T_PDU_STATUS value, PDU_ERROR_DATA
   or PDU_INFO_DATA. pCoPTag is the caller's own pointer from PDUStartComPrimitive, handed back so
   that an event can be matched to its request. */
typedef struct {
    T_PDU_IT ItemType;
    UNUM32 hCop;
    void* pCoPTag;
    UNUM32 Timestamp;
    void* pData;
} PDU_EVENT_ITEM;

/* Ten 32-bit words and four 64-byte names give 40 + 256 = 296 bytes with no padding. The name
   lengths are multiples of 4, which keeps the words after them aligned. */
typedef struct {
    UNUM32 MVCI_Part1StandardVersion;
    UNUM32 MVCI_Part2StandardVersion;
    UNUM32 HwSerialNumber;
    CHAR8 HwName[64];
    UNUM32 HwVersion;
    UNUM32 HwDate;
    UNUM32 HwInterface;
    CHAR8 FwName[64];
    UNUM32 FwVersion;
    UNUM32 FwDate;
    CHAR8 VendorName[64];
    CHAR8 PDUApiSwName[64];
    UNUM32 PDUApiSwVersion;
    UNUM32 PDUApiSwDate;
} PDU_VERSION_DATA;

/* pCllTag and pAPITag are the pointers the caller passed to PDUCreateComLogicalLink and
   PDUConstruct. What they point to must stay alive as long as callbacks can arrive. */
typedef void (*CALLBACKFNC)(T_PDU_EVT_DATA eventType, UNUM32 hMod, UNUM32 hCll, void* pCllTag,
                            void* pAPITag);

#if defined(__GNUC__)
/* Keeps the functions visible to dlsym even when the library is built with hidden symbols as the
   default. */
#define PDU_API_EXPORT __attribute__((visibility("default")))
#else
#define PDU_API_EXPORT
#endif

/* Comes before the other calls, which otherwise have PDU_ERR_PDUAPI_NOT_CONSTRUCTED to report. The
   usual order is construct, list modules, connect a module, create a link, connect the link, then
   start primitives; teardown runs in reverse. */
PDU_API_EXPORT T_PDU_ERROR PDUConstruct(CHAR8* OptionStr, void* pAPITag);
PDU_API_EXPORT T_PDU_ERROR PDUDestruct(void);
PDU_API_EXPORT T_PDU_ERROR PDUModuleConnect(UNUM32 hMod);
PDU_API_EXPORT T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod);
PDU_API_EXPORT T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList);
PDU_API_EXPORT T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData);
PDU_API_EXPORT T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData,
                                             PDU_RSC_ID_ITEM** pResourceIdList);
/* Releases items the library allocated and returned through a pointer to a pointer, such as those
   of PDUGetModuleIds, PDUGetEventItem and PDUGetComParam. Do not pass them to free, and do not
   pass in items the caller built. */
PDU_API_EXPORT T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem);
/* Takes a single pointer because the caller owns the item: it fills in hMod and ResourceId for
   each entry and the call writes ResourceStatus. */
PDU_API_EXPORT T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus);
PDU_API_EXPORT T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData,
                                                   UNUM32 resourceId, void* pCllTag, UNUM32* phCLL,
                                                   PDU_FLAG_DATA* pCllCreateFlag);
PDU_API_EXPORT T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL);
PDU_API_EXPORT T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL);
PDU_API_EXPORT T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL);
PDU_API_EXPORT T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL,
                                                    CALLBACKFNC EventCallbackFunction);
PDU_API_EXPORT T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem);
/* Returns once the primitive is queued, not when it is done; its outcome arrives later as event
   items carrying the handle written to phCoP. */
PDU_API_EXPORT T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType,
                                                UNUM32 CoPDataSize, UNUM8* pCoPData,
                                                PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag,
                                                UNUM32* phCoP);
PDU_API_EXPORT T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId,
                                          PDU_PARAM_ITEM** pParamItem);
PDU_API_EXPORT T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem);
PDU_API_EXPORT T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode,
                                           UNUM32* phCoP, UNUM32* pTimestamp,
                                           UNUM32* pExtraErrorInfo);
PDU_API_EXPORT T_PDU_ERROR PDUGetUniqueRespIdTable(
    UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable);
PDU_API_EXPORT T_PDU_ERROR PDUSetUniqueRespIdTable(
    UNUM32 hMod, UNUM32 hCLL, PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable);
PDU_API_EXPORT T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId,
                                    PDU_DATA_ITEM* pInputData, PDU_DATA_ITEM** pOutputData);
PDU_API_EXPORT T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname,
                                          UNUM32* pPduObjectId);
PDU_API_EXPORT T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP);
PDU_API_EXPORT T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp);
PDU_API_EXPORT T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP,
                                        T_PDU_STATUS* pStatusCode, UNUM32* pTimestamp,
                                        UNUM32* pExtraInfo);
PDU_API_EXPORT T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId,
                                                      PDU_MODULE_ITEM* pInputModuleList,
                                                      PDU_RSC_CONFLICT_ITEM** pOutputConflictList);
PDU_API_EXPORT T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask);
PDU_API_EXPORT T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask);

#ifdef __cplusplus
}
#endif

#endif /* PDUAPI_PDU_API_H */
