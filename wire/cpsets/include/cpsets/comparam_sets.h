/* ComParam byte sets of the engine link.
 *
 * The ComParams of one protocol layer of a link travel between the PC library and the engine as
 * a fixed byte set. This header fixes every set once for all sides (engine, PC library, K-Line
 * kernel module): sizes, the offset and width of each field, the engine defaults, the URID
 * records, the single-ComParam form and, for the PC side, the layout tables that turn ComParam
 * values into the bytes of a set.
 *
 * Byte order: on the wire every 2- and 4-byte field is big-endian, arrays ascend, each element
 * big-endian. The engine keeps its sets in host order; CPS_iWireToHost / CPS_iHostToWire convert
 * a set field by field (a plain copy on big-endian hosts). The default arrays below are in wire
 * order.
 *
 * Names: <set>_SIZE is the size of a set; <set>_OFS_<FIELD> the offset of a field,
 * <set>_WID_<FIELD> its width in bytes (the whole array for array fields), <set>_NUM_<FIELD>
 * the element count of an array field. <FIELD> is the ComParam's name without "CP_" or "CPM_",
 * in upper case; the byte that holds the actual length of an array field is <FIELD>_LEN.
 * Set prefixes:
 *   CP15765_2_  ISO 15765 transport (46)       CP15765_3_     ISO 15765 / K-Line application (113)
 *   CP14230_2_  K-Line transport (91)          CPTP20_        TP 2.0 transport (90)
 *   CPTP16_     TP 1.6 transport (109)         CPKWP2000_     TP 2.0 / TP 1.6 application (100)
 *   CPKW1281_   KW1281 application + transport (60 + 41 = 101, offsets within the 101 bytes)
 *   CP11898_RAW_3_ raw CAN application (22)    CP11898_RAW_2_ raw CAN transport (7)
 *   CPMON_      monitoring (418)               CP11898_1_     CAN physical (11)
 *   CP14230_1_  K-Line physical (7)
 *   CPURID_ISOTP_ (22), CPURID_11898_ (16), CPURID_KWP_ (8), CPURID_ZWTP_ (22): URID records.
 * Units: fields marked "100 us" count 100 microseconds (ComParam / 100), "x10" fields hold the
 * ComParam times 10; all others hold the ComParam unchanged.
 *
 * Results of the CPS_ functions (and the engine code they map to):
 *   CPS_OK            0    done
 *   CPS_IGNORED       1    single ComParam on a link type that takes none: accepted, no change (0)
 *   CPS_ERR_PARAM    -1    null pointer, missing callback
 *   CPS_ERR_SET      -2    unknown set id or link protocol type
 *   CPS_ERR_FIELD    -3    offset/width that is no field (or element) of the set
 *   CPS_ERR_RANGE    -4    value does not fit the field's width
 *   CPS_ERR_LENGTH   -5    block or item of the wrong size (ComParam blocks 302, single 350)
 *   CPS_ERR_UNKNOWN_ID -6  single ComParam id the link type does not apply (350)
 *   CPS_ERR_BUFFER   -7    output or input buffer too small for the set
 *
 * Plain C: compiles as C17 and C++20 and inside the kernel (no libc; the PC-only layout part,
 * which uses floating point, is left out when __KERNEL__ is defined).
 */
#ifndef VCI_COMPARAM_SETS_H
#define VCI_COMPARAM_SETS_H

#ifdef __KERNEL__
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define CPS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CPS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- results ------------------------------------------------------------------------------ */
#define CPS_OK 0
#define CPS_IGNORED 1
#define CPS_ERR_PARAM (-1)
#define CPS_ERR_SET (-2)
#define CPS_ERR_FIELD (-3)
#define CPS_ERR_RANGE (-4)
#define CPS_ERR_LENGTH (-5)
#define CPS_ERR_UNKNOWN_ID (-6)
#define CPS_ERR_BUFFER (-7)

/* ---- link protocol types (the engine's partition of its links) ----------------------------- */
#define CPS_PROT_KWP2000 0 /* KWP2000 on K-Line */
#define CPS_PROT_ISO15765 1
#define CPS_PROT_TP20 2
#define CPS_PROT_RAWCAN 3
#define CPS_PROT_MONITOR 4
#define CPS_PROT_TP16 5
#define CPS_PROT_DRIVECTRL 6
#define CPS_PROT_KW1281 7
#define CPS_PROT_COUNT 8

/* ---- set ids ------------------------------------------------------------------------------- */
typedef enum CPS_eSetId {
    CPS_SET_ISO15765_2 = 0, /* ISO 15765 transport, ISO_15765_2_DEFAULT */
    CPS_SET_ISO15765_3,     /* ISO 15765 and K-Line application, ISO_15765_3_DEFAULT */
    CPS_SET_ISO14230_2,     /* K-Line transport, ISO_14230_2_DEFAULT */
    CPS_SET_ZWG_TP20,       /* TP 2.0 transport, ZWG_TP20_DEFAULT */
    CPS_SET_ZWG_TP16,       /* TP 1.6 transport, ZWG_TP16_DEFAULT */
    CPS_SET_ZWG_KWP2000,    /* TP 2.0 and TP 1.6 application, ZWG_KWP2000_DEFAULT */
    CPS_SET_KW1281,         /* KW1281, both parts (101), MSP_KW1281_DEFAULT */
    CPS_SET_KW1281_3,       /* KW1281 application part alone (60) */
    CPS_SET_KW1281_2,       /* KW1281 transport part alone (41); its buffer starts at byte 60 */
    CPS_SET_ISO11898_RAW_3, /* raw CAN application, ISO_11898_RAW_3_DEFAULT */
    CPS_SET_ISO11898_RAW_2, /* raw CAN transport, ISO_11898_RAW_2_DEFAULT */
    CPS_SET_MONITORING,     /* monitoring, MONITORING_2_DEFAULT */
    CPS_SET_ISO11898_1,     /* CAN physical, ISO_11898_1_PARAM_DEFAULT */
    CPS_SET_ISO14230_1,     /* K-Line physical, ISO_14230_1_DEFAULT */
    CPS_SET_URID_ISOTP,     /* ISO 15765 URID record, ISOTP_DEFAULT_URID_TABLE */
    CPS_SET_URID_ISO11898,  /* raw CAN URID record, ISO11898_DEFAULT_URID_TABLE */
    CPS_SET_URID_KWP,       /* K-Line URID record, KWP_DEFAULT_URID_TABLE */
    CPS_SET_URID_TP20,      /* TP 2.0 URID record, ZWG_TP20_DEFAULT_URID_TABLE */
    CPS_SET_URID_TP16,      /* TP 1.6 URID record (same fields), ZWG_TP16_DEFAULT_URID_TABLE */
    CPS_SET_COUNT,
    CPS_SET_NONE = 0xFF
} CPS_eSetId;

/* One field of a set as the engine sees it: u16Count elements of u8Width bytes from u16Ofs.
 * Scalars have count 1; byte arrays width 1; long arrays width 4. */
#define CPS_FIELD_NO_CP 0xFFFFu /* u16CpId of a field that carries no ComParam */
typedef struct CPS_tField {
    uint16_t u16Ofs;
    uint8_t u8Width;
    uint16_t u16Count;
    uint16_t u16CpId;
} CPS_tField;

typedef struct CPS_tSetDesc {
    const char* pszName;
    uint16_t u16Size;
    uint16_t u16Base;       /* field offsets minus u16Base index the set's buffer (KW1281_2: 60) */
    uint16_t u16FieldCount; /* fields in offset order, covering the set exactly */
    const CPS_tField* pstFields;
    const uint8_t* pu8Default; /* engine default in wire order */
} CPS_tSetDesc;

/* ---- sets, fields and offsets -------------------------------------------------------------- */
/* clang-format off */
/* ISO 15765 transport set (CCP_ISO15765_2, CCP_ISO15765_4) */
#define CP15765_2_SIZE                           46
#define CP15765_2_OFS_REQUESTADDRMODE            0    /* CP_RequestAddrMode (105) */
#define CP15765_2_WID_REQUESTADDRMODE            1
#define CP15765_2_OFS_BLOCKSIZE                  1    /* CP_BlockSize (47) */
#define CP15765_2_WID_BLOCKSIZE                  1
#define CP15765_2_OFS_BLOCKSIZEOVERRIDE          2    /* CP_BlockSizeOverride (48) */
#define CP15765_2_WID_BLOCKSIZEOVERRIDE          2
#define CP15765_2_OFS_AS                         4    /* CP_As (46), 100 us */
#define CP15765_2_WID_AS                         4
#define CP15765_2_OFS_AR                         8    /* CP_Ar (45), 100 us */
#define CP15765_2_WID_AR                         4
#define CP15765_2_OFS_BS                         12   /* CP_Bs (50), 100 us */
#define CP15765_2_WID_BS                         4
#define CP15765_2_OFS_BR                         16   /* CP_Br (49), 100 us */
#define CP15765_2_WID_BR                         4
#define CP15765_2_OFS_CS                         20   /* CP_Cs (69), 100 us */
#define CP15765_2_WID_CS                         4
#define CP15765_2_OFS_CR                         24   /* CP_Cr (68), 100 us */
#define CP15765_2_WID_CR                         4
#define CP15765_2_OFS_STMIN                      28   /* CP_StMin (106), x10 */
#define CP15765_2_WID_STMIN                      2
#define CP15765_2_OFS_STMINOVERRIDE              30   /* CP_StMinOverride (107), 100 us */
#define CP15765_2_WID_STMINOVERRIDE              4
#define CP15765_2_OFS_CANFUNCREQID               34   /* CP_CanFuncReqId (57) */
#define CP15765_2_WID_CANFUNCREQID               4
#define CP15765_2_OFS_CANFILLERBYTEHANDLING      38   /* CP_CanFillerByteHandling (53) */
#define CP15765_2_WID_CANFILLERBYTEHANDLING      1
#define CP15765_2_OFS_CANFILLERBYTE              39   /* CP_CanFillerByte (52) */
#define CP15765_2_WID_CANFILLERBYTE              1
#define CP15765_2_OFS_CANFUNCREQEXTADDR          40   /* CP_CanFuncReqExtAddr (55) */
#define CP15765_2_WID_CANFUNCREQEXTADDR          1
#define CP15765_2_OFS_CANFUNCREQFORMAT           41   /* CP_CanFuncReqFormat (56) */
#define CP15765_2_WID_CANFUNCREQFORMAT           1
#define CP15765_2_OFS_CANDATASIZEOFFSET          42   /* CP_CanDataSizeOffset (51) */
#define CP15765_2_WID_CANDATASIZEOFFSET          1
#define CP15765_2_OFS_CANMAXNUMWAITFRAMES        43   /* CP_CanMaxNumWaitFrames (58) */
#define CP15765_2_WID_CANMAXNUMWAITFRAMES        2
#define CP15765_2_OFS_SENDREMOTEFRAME            45   /* CP_SendRemoteFrame (104) */
#define CP15765_2_WID_SENDREMOTEFRAME            1

/* Application set of ISO 15765 and K-Line links (CCP_ISO15765_3, CCP_ISO15031_5_CAN,
   CCP_ISO14230_3, CCP_ZW2000_3; offsets 12, 16, 20 and 104 are filled by class) */
#define CP15765_3_SIZE                           113
#define CP15765_3_OFS_P2MAX                      0    /* CP_P2Max (12), 100 us */
#define CP15765_3_WID_P2MAX                      4
#define CP15765_3_OFS_P2MIN                      4    /* CP_P2Min (13), 100 us */
#define CP15765_3_WID_P2MIN                      4
#define CP15765_3_OFS_P2STAR                     8    /* CP_P2Star (14), 100 us */
#define CP15765_3_WID_P2STAR                     4
#define CP15765_3_OFS_P3FUNC                     12   /* CP_P3Func (15), 100 us */
#define CP15765_3_WID_P3FUNC                     4
#define CP15765_3_OFS_P3PHYS                     16   /* CP_P3Phys (17), 100 us */
#define CP15765_3_WID_P3PHYS                     4
#define CP15765_3_OFS_P3MIN                      20   /* CP_P3Min (16), 100 us */
#define CP15765_3_WID_P3MIN                      4
#define CP15765_3_OFS_RC21COMPLETIONTIMEOUT      24   /* CP_RC21CompletionTimeout (18), 100 us */
#define CP15765_3_WID_RC21COMPLETIONTIMEOUT      4
#define CP15765_3_OFS_RC21HANDLING               28   /* CP_RC21Handling (19) */
#define CP15765_3_WID_RC21HANDLING               1
#define CP15765_3_OFS_RC21REQUESTTIME            29   /* CP_RC21RequestTime (20), 100 us */
#define CP15765_3_WID_RC21REQUESTTIME            4
#define CP15765_3_OFS_RC23COMPLETIONTIMEOUT      33   /* CP_RC23CompletionTimeout (21), 100 us */
#define CP15765_3_WID_RC23COMPLETIONTIMEOUT      4
#define CP15765_3_OFS_RC23HANDLING               37   /* CP_RC23Handling (22) */
#define CP15765_3_WID_RC23HANDLING               1
#define CP15765_3_OFS_RC23REQUESTTIME            38   /* CP_RC23RequestTime (23), 100 us */
#define CP15765_3_WID_RC23REQUESTTIME            4
#define CP15765_3_OFS_RC78COMPLETIONTIMEOUT      42   /* CP_RC78CompletionTimeout (24), 100 us */
#define CP15765_3_WID_RC78COMPLETIONTIMEOUT      4
#define CP15765_3_OFS_RC78HANDLING               46   /* CP_RC78Handling (25) */
#define CP15765_3_WID_RC78HANDLING               1
#define CP15765_3_OFS_RCBYTEOFFSET               47   /* CP_RCByteOffset (26) */
#define CP15765_3_WID_RCBYTEOFFSET               4
#define CP15765_3_OFS_STARTMSGINDENABLE          51   /* CP_StartMsgIndEnable (29) */
#define CP15765_3_WID_STARTMSGINDENABLE          1
#define CP15765_3_OFS_TESTERPRESENTTIME          52   /* CP_TesterPresentTime (39), 100 us */
#define CP15765_3_WID_TESTERPRESENTTIME          4
#define CP15765_3_OFS_TESTERPRESENTHANDLING      56   /* CP_TesterPresentHandling (35) */
#define CP15765_3_WID_TESTERPRESENTHANDLING      1
#define CP15765_3_OFS_TESTERPRESENTREQRSP        57   /* CP_TesterPresentReqRsp (37) */
#define CP15765_3_WID_TESTERPRESENTREQRSP        1
#define CP15765_3_OFS_TESTERPRESENTMESSAGE       58   /* CP_TesterPresentMessage (36), 12 bytes */
#define CP15765_3_WID_TESTERPRESENTMESSAGE       12
#define CP15765_3_NUM_TESTERPRESENTMESSAGE       12
/* CP_TesterPresentMessage (36), actual length */
#define CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN   70
#define CP15765_3_WID_TESTERPRESENTMESSAGE_LEN   1
#define CP15765_3_OFS_TESTERPRESENTADDRMODE      71   /* CP_TesterPresentAddrMode (32) */
#define CP15765_3_WID_TESTERPRESENTADDRMODE      1
#define CP15765_3_OFS_TESTERPRESENTSENDTYPE      72   /* CP_TesterPresentSendType (38) */
#define CP15765_3_WID_TESTERPRESENTSENDTYPE      1
/* CP_TesterPresentExpPosResp (33), 12 bytes */
#define CP15765_3_OFS_TESTERPRESENTEXPPOSRESP    73
#define CP15765_3_WID_TESTERPRESENTEXPPOSRESP    12
#define CP15765_3_NUM_TESTERPRESENTEXPPOSRESP    12
/* CP_TesterPresentExpPosResp (33), actual length */
#define CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN 85
#define CP15765_3_WID_TESTERPRESENTEXPPOSRESP_LEN 1
/* CP_TesterPresentExpNegResp (34), 12 bytes */
#define CP15765_3_OFS_TESTERPRESENTEXPNEGRESP    86
#define CP15765_3_WID_TESTERPRESENTEXPNEGRESP    12
#define CP15765_3_NUM_TESTERPRESENTEXPNEGRESP    12
/* CP_TesterPresentExpNegResp (34), actual length */
#define CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN 98
#define CP15765_3_WID_TESTERPRESENTEXPNEGRESP_LEN 1
#define CP15765_3_OFS_CYCLICRESPTIMEOUT          99   /* CP_CyclicRespTimeout (7), 100 us */
#define CP15765_3_WID_CYCLICRESPTIMEOUT          4
#define CP15765_3_OFS_MODIFYTIMING               103  /* CP_ModifyTiming (11) */
#define CP15765_3_WID_MODIFYTIMING               1
#define CP15765_3_OFS_CANTRANSMISSIONTIME        104  /* CP_CanTransmissionTime (1), 100 us */
#define CP15765_3_WID_CANTRANSMISSIONTIME        4
#define CP15765_3_OFS_TRANSMITINDENABLE          108  /* CP_TransmitIndEnable (40) */
#define CP15765_3_WID_TRANSMITINDENABLE          1
#define CP15765_3_OFS_REPEATREQCOUNTAPP          109  /* CP_RepeatReqCountApp (27) */
#define CP15765_3_WID_REPEATREQCOUNTAPP          4

/* K-Line transport set (CCP_ISO14230_2, CCP_ZW2000_2) */
#define CP14230_2_SIZE                           91
#define CP14230_2_OFS_5BAUDADDRESSFUNC           0    /* CP_5BaudAddressFunc (41) */
#define CP14230_2_WID_5BAUDADDRESSFUNC           1
#define CP14230_2_OFS_5BAUDADDRESSPHYS           1    /* CP_5BaudAddressPhys (42) */
#define CP14230_2_WID_5BAUDADDRESSPHYS           1
#define CP14230_2_OFS_5BAUDMODE                  2    /* CP_5BaudMode (43) */
#define CP14230_2_WID_5BAUDMODE                  1
#define CP14230_2_OFS_ECURESPSOURCEADDRESS       3    /* CP_EcuRespSourceAddress (70) */
#define CP14230_2_WID_ECURESPSOURCEADDRESS       1
#define CP14230_2_OFS_FILLERBYTE                 4    /* CP_FillerByte (73) */
#define CP14230_2_WID_FILLERBYTE                 1
#define CP14230_2_OFS_FILLERBYTEHANDLING         5    /* CP_FillerByteHandling (74) */
#define CP14230_2_WID_FILLERBYTEHANDLING         1
#define CP14230_2_OFS_FILLERBYTELENGTH           6    /* CP_FillerByteLength (75) */
#define CP14230_2_WID_FILLERBYTELENGTH           1
#define CP14230_2_OFS_FUNCREQTARGETADDR          7    /* CP_FuncReqTargetAddr (77) */
#define CP14230_2_WID_FUNCREQTARGETADDR          1
#define CP14230_2_OFS_FUNCRESPTARGETADDR         8    /* CP_FuncRespTargetAddr (79) */
#define CP14230_2_WID_FUNCRESPTARGETADDR         1
#define CP14230_2_OFS_HEADERFORMATKW             9    /* CP_HeaderFormatKW (81) */
#define CP14230_2_WID_HEADERFORMATKW             1
#define CP14230_2_OFS_INITIALIZATIONSETTINGS     10   /* CP_InitializationSettings (82) */
#define CP14230_2_WID_INITIALIZATIONSETTINGS     1
#define CP14230_2_OFS_P1MAX                      11   /* CP_P1Max (95), 100 us */
#define CP14230_2_WID_P1MAX                      4
#define CP14230_2_OFS_P4MIN                      15   /* CP_P4Min (98), 100 us */
#define CP14230_2_WID_P4MIN                      4
#define CP14230_2_OFS_PHYSREQTARGETADDR          19   /* CP_PhysReqTargetAddr (100) */
#define CP14230_2_WID_PHYSREQTARGETADDR          1
#define CP14230_2_OFS_REQUESTADDRMODE            20   /* CP_RequestAddrMode (105) */
#define CP14230_2_WID_REQUESTADDRMODE            1
#define CP14230_2_OFS_TESTERSOURCEADDRESS        21   /* CP_TesterSourceAddress (113) */
#define CP14230_2_WID_TESTERSOURCEADDRESS        1
#define CP14230_2_OFS_TIDLE                      22   /* CP_TIdle (114), 100 us */
#define CP14230_2_WID_TIDLE                      4
#define CP14230_2_OFS_TINIL                      26   /* CP_TInil (115), 100 us */
#define CP14230_2_WID_TINIL                      4
#define CP14230_2_OFS_TWUP                       30   /* CP_TWup (117), 100 us */
#define CP14230_2_WID_TWUP                       4
#define CP14230_2_OFS_W1MAX                      34   /* CP_W1Max (118), 100 us */
#define CP14230_2_WID_W1MAX                      4
#define CP14230_2_OFS_W2MAX                      38   /* CP_W2Max (120), 100 us */
#define CP14230_2_WID_W2MAX                      4
#define CP14230_2_OFS_W3MAX                      42   /* CP_W3Max (122), 100 us */
#define CP14230_2_WID_W3MAX                      4
#define CP14230_2_OFS_W4MAX                      46   /* CP_W4Max (124), 100 us */
#define CP14230_2_WID_W4MAX                      4
#define CP14230_2_OFS_W4MIN                      50   /* CP_W4Min (125), 100 us */
#define CP14230_2_WID_W4MIN                      4
/* always 0 (CCP_ISO14230_2) or 1 (CCP_ZW2000_2) */
#define CP14230_2_OFS_ZW2000_FLAG                54
#define CP14230_2_WID_ZW2000_FLAG                1
#define CP14230_2_OFS_ACCESSTIMINGOVERRIDE       55   /* CP_AccessTimingOverride (44) */
#define CP14230_2_WID_ACCESSTIMINGOVERRIDE       4
#define CP14230_2_OFS_EXTENDEDTIMING             59   /* CP_ExtendedTiming (72) */
#define CP14230_2_WID_EXTENDEDTIMING             4
#define CP14230_2_OFS_P1MIN                      63   /* CP_P1Min (96), 100 us */
#define CP14230_2_WID_P1MIN                      4
#define CP14230_2_OFS_P4MAX                      67   /* CP_P4Max (97), 100 us */
#define CP14230_2_WID_P4MAX                      4
#define CP14230_2_OFS_W1MIN                      71   /* CP_W1Min (119), 100 us */
#define CP14230_2_WID_W1MIN                      4
#define CP14230_2_OFS_W2MIN                      75   /* CP_W2Min (121), 100 us */
#define CP14230_2_WID_W2MIN                      4
#define CP14230_2_OFS_W3MIN                      79   /* CP_W3Min (123), 100 us */
#define CP14230_2_WID_W3MIN                      4
#define CP14230_2_OFS_ENABLECONCATENATION        83   /* CP_EnableConcatenation (71) */
#define CP14230_2_WID_ENABLECONCATENATION        1
#define CP14230_2_OFS_FUNCREQFORMATPRIORITYTYPE  84   /* CP_FuncReqFormatPriorityType (76) */
#define CP14230_2_WID_FUNCREQFORMATPRIORITYTYPE  1
#define CP14230_2_OFS_FUNCRESPFORMATPRIORITYTYPE 85   /* CP_FuncRespFormatPriorityType (78) */
#define CP14230_2_WID_FUNCRESPFORMATPRIORITYTYPE 1
#define CP14230_2_OFS_PHYSREQFORMATPRIORITYTYPE  86   /* CP_PhysReqFormatPriorityType (99) */
#define CP14230_2_WID_PHYSREQFORMATPRIORITYTYPE  1
#define CP14230_2_OFS_PHYSRESPFORMATPRIORITYTYPE 87   /* CP_PhysRespFormatPriorityType (101) */
#define CP14230_2_WID_PHYSRESPFORMATPRIORITYTYPE 1
#define CP14230_2_OFS_REPEATREQCOUNTTRANS        88   /* CP_RepeatReqCountTrans (102) */
#define CP14230_2_WID_REPEATREQCOUNTTRANS        1
#define CP14230_2_OFS_ZW2000_5BAUDFLASHPROGINIT  89   /* CPM_ZW2000_5BaudFlashProgInit (201) */
#define CP14230_2_WID_ZW2000_5BAUDFLASHPROGINIT  1
#define CP14230_2_OFS_ZWTP_5BAUDADDRESSPARITY    90   /* CPM_ZWTP_5BaudAddressParity (181) */
#define CP14230_2_WID_ZWTP_5BAUDADDRESSPARITY    1

/* TP 2.0 transport set (CCP_ZW2000_TP20_2) */
#define CPTP20_SIZE                              90
#define CPTP20_OFS_ENABLECONCATENATION           0    /* CP_EnableConcatenation (71) */
#define CPTP20_WID_ENABLECONCATENATION           1
#define CPTP20_OFS_ZWTP_APPLICATIONTYPE          1    /* CPM_ZWTP_ApplicationType (193) */
#define CPTP20_WID_ZWTP_APPLICATIONTYPE          1
#define CPTP20_OFS_ZWTP_BLOCKSIZE                2    /* CPM_ZWTP_BlockSize (148) */
#define CPTP20_WID_ZWTP_BLOCKSIZE                1
#define CPTP20_OFS_ZWTP_CONNECTIONTESTMODE       3    /* CPM_ZWTP_ConnectionTestMode (194) */
#define CPTP20_WID_ZWTP_CONNECTIONTESTMODE       1
#define CPTP20_OFS_ZWTP_DESTADDR                 4    /* CPM_ZWTP_DestAddr (158) */
#define CPTP20_WID_ZWTP_DESTADDR                 1
#define CPTP20_OFS_ZWTP_EOMACKHANDLING           5    /* CPM_ZWTP_EOMAckHandling (183) */
#define CPTP20_WID_ZWTP_EOMACKHANDLING           1
#define CPTP20_OFS_ZWTP_MNCT                     6    /* CPM_ZWTP_MNCT (154) */
#define CPTP20_WID_ZWTP_MNCT                     2
#define CPTP20_OFS_ZWTP_MNT                      8    /* CPM_ZWTP_MNT (152) */
#define CPTP20_WID_ZWTP_MNT                      2
#define CPTP20_OFS_ZWTP_MNTB                     10   /* CPM_ZWTP_MNTB (153) */
#define CPTP20_WID_ZWTP_MNTB                     2
#define CPTP20_OFS_ZWTP_MNTC                     12   /* CPM_ZWTP_MNTC (151) */
#define CPTP20_WID_ZWTP_MNTC                     1
#define CPTP20_OFS_ZWTP_T_CT                     13   /* CPM_ZWTP_T_CT (145), 100 us */
#define CPTP20_WID_ZWTP_T_CT                     4
#define CPTP20_OFS_ZWTP_T_WAIT                   17   /* CPM_ZWTP_T_Wait (146), 100 us */
#define CPTP20_WID_ZWTP_T_WAIT                   4
#define CPTP20_OFS_ZWTP_T1                       21   /* CPM_ZWTP_T1 (139), 100 us */
#define CPTP20_WID_ZWTP_T1                       4
#define CPTP20_OFS_ZWTP_T3                       25   /* CPM_ZWTP_T3 (140), 100 us */
#define CPTP20_WID_ZWTP_T3                       4
#define CPTP20_OFS_ZWTP_TE                       29   /* CPM_ZWTP_TE (137), 100 us */
#define CPTP20_WID_ZWTP_TE                       4
#define CPTP20_OFS_ZWTP_TN                       33   /* CPM_ZWTP_TN (138), 100 us */
#define CPTP20_WID_ZWTP_TN                       4
#define CPTP20_OFS_ZWTP_TESTERADDR               37   /* CPM_ZWTP_TesterAddr (192) */
#define CPTP20_WID_ZWTP_TESTERADDR               1
/* CPM_ZWTP_DC_ResponseTimeout (156), 100 us */
#define CPTP20_OFS_ZWTP_DC_RESPONSETIMEOUT       38
#define CPTP20_WID_ZWTP_DC_RESPONSETIMEOUT       4
#define CPTP20_OFS_ZWTP_BLOCKSIZEOVERRIDEHANDLING 42  /* CPM_ZWTP_BlockSizeOverrideHandling (150) */
#define CPTP20_WID_ZWTP_BLOCKSIZEOVERRIDEHANDLING 1
#define CPTP20_OFS_ZWTP_BLOCKSIZEOVERRIDEVALUE   43   /* CPM_ZWTP_BlockSizeOverrideValue (149) */
#define CPTP20_WID_ZWTP_BLOCKSIZEOVERRIDEVALUE   1
#define CPTP20_OFS_ZWTP_T1ECUOVERRIDEHANDLING    44   /* CPM_ZWTP_T1EcuOverrideHandling (142) */
#define CPTP20_WID_ZWTP_T1ECUOVERRIDEHANDLING    1
/* CPM_ZWTP_T1EcuOverrideValue (141), 100 us */
#define CPTP20_OFS_ZWTP_T1ECUOVERRIDEVALUE       45
#define CPTP20_WID_ZWTP_T1ECUOVERRIDEVALUE       4
#define CPTP20_OFS_ZWTP_T3ECUOVERRIDEHANDLING    49   /* CPM_ZWTP_T3EcuOverrideHandling (144) */
#define CPTP20_WID_ZWTP_T3ECUOVERRIDEHANDLING    1
/* CPM_ZWTP_T3EcuOverrideValue (143), 100 us */
#define CPTP20_OFS_ZWTP_T3ECUOVERRIDEVALUE       50
#define CPTP20_WID_ZWTP_T3ECUOVERRIDEVALUE       4
#define CPTP20_OFS_ZWTP_DC_REQUESTTIME           54   /* CPM_ZWTP_DC_RequestTime (195), 100 us */
#define CPTP20_WID_ZWTP_DC_REQUESTTIME           4
#define CPTP20_OFS_ZWTP_INFORECEIVE              58   /* CPM_ZWTP_InfoReceive (199) */
#define CPTP20_WID_ZWTP_INFORECEIVE              1
#define CPTP20_OFS_ZWTP_INFOTRANSMIT             59   /* CPM_ZWTP_InfoTransmit (200) */
#define CPTP20_WID_ZWTP_INFOTRANSMIT             1
#define CPTP20_OFS_ZWTP_SNDTIMEOUT               60   /* CPM_ZWTP_SndTimeout (147), 100 us */
#define CPTP20_WID_ZWTP_SNDTIMEOUT               4
#define CPTP20_OFS_ZWTP_TESTERACKDELAY           64   /* CPM_ZWTP_TesterAckDelay (197), 100 us */
#define CPTP20_WID_ZWTP_TESTERACKDELAY           4
#define CPTP20_OFS_ZWTP_TESTERTEDELAY            68   /* CPM_ZWTP_TesterTEDelay (198), 100 us */
#define CPTP20_WID_ZWTP_TESTERTEDELAY            4
#define CPTP20_OFS_ZWTP_COMFORTDIAG              72   /* CPM_ZWTP_ComfortDiag (185) */
#define CPTP20_WID_ZWTP_COMFORTDIAG              1
#define CPTP20_OFS_ZWTP_PHYSIDFORMAT             73   /* CPM_ZWTP_PhysIdFormat (157) */
#define CPTP20_WID_ZWTP_PHYSIDFORMAT             1
#define CPTP20_OFS_ZWTP_PHYSREQIDCON             74   /* CPM_ZWTP_PhysReqIdCon (161) */
#define CPTP20_WID_ZWTP_PHYSREQIDCON             4
#define CPTP20_OFS_ZWTP_PHYSREQIDSETUP           78   /* CPM_ZWTP_PhysReqIdSetup (159) */
#define CPTP20_WID_ZWTP_PHYSREQIDSETUP           4
#define CPTP20_OFS_ZWTP_PHYSRESPIDCON            82   /* CPM_ZWTP_PhysRespIdCon (162) */
#define CPTP20_WID_ZWTP_PHYSRESPIDCON            4
#define CPTP20_OFS_ZWTP_PHYSRESPIDSETUP          86   /* CPM_ZWTP_PhysRespIdSetup (160) */
#define CPTP20_WID_ZWTP_PHYSRESPIDSETUP          4

/* TP 1.6 transport set (CCP_ZW2000_TP16_2) */
#define CPTP16_SIZE                              109
#define CPTP16_OFS_ZWTP_T1                       0    /* CPM_ZWTP_T1 (139), 100 us */
#define CPTP16_WID_ZWTP_T1                       4
#define CPTP16_OFS_ZWTP_T3                       4    /* CPM_ZWTP_T3 (140), 100 us */
#define CPTP16_WID_ZWTP_T3                       4
#define CPTP16_OFS_ZWTP_T2                       8    /* CPM_ZWTP_T2 (186), 100 us */
#define CPTP16_WID_ZWTP_T2                       4
#define CPTP16_OFS_ZWTP_T4                       12   /* CPM_ZWTP_T4 (189), 100 us */
#define CPTP16_WID_ZWTP_T4                       4
#define CPTP16_OFS_ZWTP_TE                       16   /* CPM_ZWTP_TE (137), 100 us */
#define CPTP16_WID_ZWTP_TE                       4
#define CPTP16_OFS_ZWTP_TN                       20   /* CPM_ZWTP_TN (138), 100 us */
#define CPTP16_WID_ZWTP_TN                       4
#define CPTP16_OFS_ZWTP_BLOCKSIZE                24   /* CPM_ZWTP_BlockSize (148) */
#define CPTP16_WID_ZWTP_BLOCKSIZE                1
#define CPTP16_OFS_ZWTP_MNTC                     25   /* CPM_ZWTP_MNTC (151) */
#define CPTP16_WID_ZWTP_MNTC                     1
#define CPTP16_OFS_ZWTP_MNT                      26   /* CPM_ZWTP_MNT (152) */
#define CPTP16_WID_ZWTP_MNT                      4
#define CPTP16_OFS_5BAUDADDRESSPHYS              30   /* CP_5BaudAddressPhys (42) */
#define CPTP16_WID_5BAUDADDRESSPHYS              1
#define CPTP16_OFS_ENABLECONCATENATION           31   /* CP_EnableConcatenation (71) */
#define CPTP16_WID_ENABLECONCATENATION           1
#define CPTP16_OFS_HEADERFORMATKW                32   /* CP_HeaderFormatKW (81) */
#define CPTP16_WID_HEADERFORMATKW                1
#define CPTP16_OFS_PHYSREQFORMATPRIORITYTYPE     33   /* CP_PhysReqFormatPriorityType (99) */
#define CPTP16_WID_PHYSREQFORMATPRIORITYTYPE     1
#define CPTP16_OFS_PHYSREQTARGETADDR             34   /* CP_PhysReqTargetAddr (100) */
#define CPTP16_WID_PHYSREQTARGETADDR             1
#define CPTP16_OFS_PHYSRESPFORMATPRIORITYTYPE    35   /* CP_PhysRespFormatPriorityType (101) */
#define CPTP16_WID_PHYSRESPFORMATPRIORITYTYPE    1
#define CPTP16_OFS_TESTERSOURCEADDRESS           36   /* CP_TesterSourceAddress (113) */
#define CPTP16_WID_TESTERSOURCEADDRESS           1
#define CPTP16_OFS_ZWTP_BUSTYPECLASS             37   /* CPM_ZWTP_BusTypeClass (184) */
#define CPTP16_WID_ZWTP_BUSTYPECLASS             1
#define CPTP16_OFS_ZWTP_CHECKSUMCHECK            38   /* CPM_ZWTP_ChecksumCheck (182) */
#define CPTP16_WID_ZWTP_CHECKSUMCHECK            1
#define CPTP16_OFS_ZWTP_DESTADDR                 39   /* CPM_ZWTP_DestAddr (158) */
#define CPTP16_WID_ZWTP_DESTADDR                 1
#define CPTP16_OFS_ZWTP_TESTERADDR               40   /* CPM_ZWTP_TesterAddr (192) */
#define CPTP16_WID_ZWTP_TESTERADDR               1
#define CPTP16_OFS_ZWTP_EOMACKHANDLING           41   /* CPM_ZWTP_EOMAckHandling (183) */
#define CPTP16_WID_ZWTP_EOMACKHANDLING           1
#define CPTP16_OFS_ZWTP_BLOCKSIZEOVERRIDEHANDLING 42  /* CPM_ZWTP_BlockSizeOverrideHandling (150) */
#define CPTP16_WID_ZWTP_BLOCKSIZEOVERRIDEHANDLING 1
#define CPTP16_OFS_ZWTP_BLOCKSIZEOVERRIDEVALUE   43   /* CPM_ZWTP_BlockSizeOverrideValue (149) */
#define CPTP16_WID_ZWTP_BLOCKSIZEOVERRIDEVALUE   1
#define CPTP16_OFS_ZWTP_T1ECUOVERRIDEHANDLING    44   /* CPM_ZWTP_T1EcuOverrideHandling (142) */
#define CPTP16_WID_ZWTP_T1ECUOVERRIDEHANDLING    1
/* CPM_ZWTP_T1EcuOverrideValue (141), 100 us */
#define CPTP16_OFS_ZWTP_T1ECUOVERRIDEVALUE       45
#define CPTP16_WID_ZWTP_T1ECUOVERRIDEVALUE       4
#define CPTP16_OFS_ZWTP_T2ECUOVERRIDEHANDLING    49   /* CPM_ZWTP_T2EcuOverrideHandling (188) */
#define CPTP16_WID_ZWTP_T2ECUOVERRIDEHANDLING    1
/* CPM_ZWTP_T2EcuOverrideValue (187), 100 us */
#define CPTP16_OFS_ZWTP_T2ECUOVERRIDEVALUE       50
#define CPTP16_WID_ZWTP_T2ECUOVERRIDEVALUE       4
#define CPTP16_OFS_ZWTP_T3ECUOVERRIDEHANDLING    54   /* CPM_ZWTP_T3EcuOverrideHandling (144) */
#define CPTP16_WID_ZWTP_T3ECUOVERRIDEHANDLING    1
/* CPM_ZWTP_T3EcuOverrideValue (143), 100 us */
#define CPTP16_OFS_ZWTP_T3ECUOVERRIDEVALUE       55
#define CPTP16_WID_ZWTP_T3ECUOVERRIDEVALUE       4
#define CPTP16_OFS_ZWTP_T4ECUOVERRIDEHANDLING    59   /* CPM_ZWTP_T4EcuOverrideHandling (191) */
#define CPTP16_WID_ZWTP_T4ECUOVERRIDEHANDLING    1
/* CPM_ZWTP_T4EcuOverrideValue (190), 100 us */
#define CPTP16_OFS_ZWTP_T4ECUOVERRIDEVALUE       60
#define CPTP16_WID_ZWTP_T4ECUOVERRIDEVALUE       4
#define CPTP16_OFS_ZWTP_COMFORTDIAG              64   /* CPM_ZWTP_ComfortDiag (185) */
#define CPTP16_WID_ZWTP_COMFORTDIAG              1
#define CPTP16_OFS_ZWTP_PHYSIDFORMAT             65   /* CPM_ZWTP_PhysIdFormat (157) */
#define CPTP16_WID_ZWTP_PHYSIDFORMAT             1
#define CPTP16_OFS_ZWTP_PHYSREQIDCON             66   /* CPM_ZWTP_PhysReqIdCon (161) */
#define CPTP16_WID_ZWTP_PHYSREQIDCON             4
#define CPTP16_OFS_ZWTP_PHYSREQIDSETUP           70   /* CPM_ZWTP_PhysReqIdSetup (159) */
#define CPTP16_WID_ZWTP_PHYSREQIDSETUP           4
#define CPTP16_OFS_ZWTP_PHYSRESPIDCON            74   /* CPM_ZWTP_PhysRespIdCon (162) */
#define CPTP16_WID_ZWTP_PHYSRESPIDCON            4
#define CPTP16_OFS_ZWTP_PHYSRESPIDSETUP          78   /* CPM_ZWTP_PhysRespIdSetup (160) */
#define CPTP16_WID_ZWTP_PHYSRESPIDSETUP          4
#define CPTP16_OFS_ECURESPSOURCEADDRESS          82   /* CP_EcuRespSourceAddress (70) */
#define CPTP16_WID_ECURESPSOURCEADDRESS          1
#define CPTP16_OFS_REQUESTADDRMODE               83   /* CP_RequestAddrMode (105) */
#define CPTP16_WID_REQUESTADDRMODE               1
#define CPTP16_OFS_5BAUDADDRESSFUNC              84   /* CP_5BaudAddressFunc (41) */
#define CPTP16_WID_5BAUDADDRESSFUNC              1
#define CPTP16_OFS_5BAUDMODE                     85   /* CP_5BaudMode (43) */
#define CPTP16_WID_5BAUDMODE                     1
#define CPTP16_OFS_INITIALIZATIONSETTINGS        86   /* CP_InitializationSettings (82) */
#define CPTP16_WID_INITIALIZATIONSETTINGS        1
#define CPTP16_OFS_ZWTP_5BAUDADDRESSPARITY       87   /* CPM_ZWTP_5BaudAddressParity (181) */
#define CPTP16_WID_ZWTP_5BAUDADDRESSPARITY       1
#define CPTP16_OFS_ZWTP_DC_REQUESTTIME           88   /* CPM_ZWTP_DC_RequestTime (195), 100 us */
#define CPTP16_WID_ZWTP_DC_REQUESTTIME           4
/* CPM_ZWTP_DC_ResponseTimeout (156), 100 us */
#define CPTP16_OFS_ZWTP_DC_RESPONSETIMEOUT       92
#define CPTP16_WID_ZWTP_DC_RESPONSETIMEOUT       4
#define CPTP16_OFS_ZWTP_ECUADDRESSQFMODE         96   /* CPM_ZWTP_EcuAddressQfMode (196) */
#define CPTP16_WID_ZWTP_ECUADDRESSQFMODE         1
#define CPTP16_OFS_ZWTP_SNDTIMEOUT               97   /* CPM_ZWTP_SndTimeout (147), 100 us */
#define CPTP16_WID_ZWTP_SNDTIMEOUT               4
#define CPTP16_OFS_ZWTP_TESTERACKDELAY           101  /* CPM_ZWTP_TesterAckDelay (197), 100 us */
#define CPTP16_WID_ZWTP_TESTERACKDELAY           4
#define CPTP16_OFS_ZWTP_TESTERTEDELAY            105  /* CPM_ZWTP_TesterTEDelay (198), 100 us */
#define CPTP16_WID_ZWTP_TESTERTEDELAY            4

/* Application set of TP 2.0 and TP 1.6 links (CCP_ZW2000_TP20_3, CCP_ZW2000_TP16_3) */
#define CPKWP2000_SIZE                           100
#define CPKWP2000_OFS_P2MAX                      0    /* CP_P2Max (12), 100 us */
#define CPKWP2000_WID_P2MAX                      4
#define CPKWP2000_OFS_P2MIN                      4    /* CP_P2Min (13), 100 us */
#define CPKWP2000_WID_P2MIN                      4
#define CPKWP2000_OFS_P2STAR                     8    /* CP_P2Star (14), 100 us */
#define CPKWP2000_WID_P2STAR                     4
#define CPKWP2000_OFS_P3MIN                      12   /* CP_P3Min (16), 100 us */
#define CPKWP2000_WID_P3MIN                      4
#define CPKWP2000_OFS_RC21COMPLETIONTIMEOUT      16   /* CP_RC21CompletionTimeout (18), 100 us */
#define CPKWP2000_WID_RC21COMPLETIONTIMEOUT      4
#define CPKWP2000_OFS_RC21HANDLING               20   /* CP_RC21Handling (19) */
#define CPKWP2000_WID_RC21HANDLING               1
#define CPKWP2000_OFS_RC21REQUESTTIME            21   /* CP_RC21RequestTime (20), 100 us */
#define CPKWP2000_WID_RC21REQUESTTIME            4
#define CPKWP2000_OFS_RC23COMPLETIONTIMEOUT      25   /* CP_RC23CompletionTimeout (21), 100 us */
#define CPKWP2000_WID_RC23COMPLETIONTIMEOUT      4
#define CPKWP2000_OFS_RC23HANDLING               29   /* CP_RC23Handling (22) */
#define CPKWP2000_WID_RC23HANDLING               1
#define CPKWP2000_OFS_RC23REQUESTTIME            30   /* CP_RC23RequestTime (23), 100 us */
#define CPKWP2000_WID_RC23REQUESTTIME            4
#define CPKWP2000_OFS_RC78COMPLETIONTIMEOUT      34   /* CP_RC78CompletionTimeout (24), 100 us */
#define CPKWP2000_WID_RC78COMPLETIONTIMEOUT      4
#define CPKWP2000_OFS_RC78HANDLING               38   /* CP_RC78Handling (25) */
#define CPKWP2000_WID_RC78HANDLING               1
#define CPKWP2000_OFS_RCBYTEOFFSET               39   /* CP_RCByteOffset (26) */
#define CPKWP2000_WID_RCBYTEOFFSET               4
#define CPKWP2000_OFS_STARTMSGINDENABLE          43   /* CP_StartMsgIndEnable (29) */
#define CPKWP2000_WID_STARTMSGINDENABLE          1
#define CPKWP2000_OFS_CYCLICRESPTIMEOUT          44   /* CP_CyclicRespTimeout (7), 100 us */
#define CPKWP2000_WID_CYCLICRESPTIMEOUT          4
#define CPKWP2000_OFS_REPEATREQCOUNTAPP          48   /* CP_RepeatReqCountApp (27) */
#define CPKWP2000_WID_REPEATREQCOUNTAPP          4
#define CPKWP2000_OFS_TESTERPRESENTTIME          52   /* CP_TesterPresentTime (39), 100 us */
#define CPKWP2000_WID_TESTERPRESENTTIME          4
#define CPKWP2000_OFS_TESTERPRESENTHANDLING      56   /* CP_TesterPresentHandling (35) */
#define CPKWP2000_WID_TESTERPRESENTHANDLING      1
#define CPKWP2000_OFS_TESTERPRESENTREQRSP        57   /* CP_TesterPresentReqRsp (37) */
#define CPKWP2000_WID_TESTERPRESENTREQRSP        1
#define CPKWP2000_OFS_TESTERPRESENTMESSAGE       58   /* CP_TesterPresentMessage (36), 12 bytes */
#define CPKWP2000_WID_TESTERPRESENTMESSAGE       12
#define CPKWP2000_NUM_TESTERPRESENTMESSAGE       12
/* CP_TesterPresentMessage (36), actual length */
#define CPKWP2000_OFS_TESTERPRESENTMESSAGE_LEN   70
#define CPKWP2000_WID_TESTERPRESENTMESSAGE_LEN   1
#define CPKWP2000_OFS_TESTERPRESENTADDRMODE      71   /* CP_TesterPresentAddrMode (32) */
#define CPKWP2000_WID_TESTERPRESENTADDRMODE      1
#define CPKWP2000_OFS_TESTERPRESENTSENDTYPE      72   /* CP_TesterPresentSendType (38) */
#define CPKWP2000_WID_TESTERPRESENTSENDTYPE      1
/* CP_TesterPresentExpPosResp (33), 12 bytes */
#define CPKWP2000_OFS_TESTERPRESENTEXPPOSRESP    73
#define CPKWP2000_WID_TESTERPRESENTEXPPOSRESP    12
#define CPKWP2000_NUM_TESTERPRESENTEXPPOSRESP    12
/* CP_TesterPresentExpPosResp (33), actual length */
#define CPKWP2000_OFS_TESTERPRESENTEXPPOSRESP_LEN 85
#define CPKWP2000_WID_TESTERPRESENTEXPPOSRESP_LEN 1
/* CP_TesterPresentExpNegResp (34), 12 bytes */
#define CPKWP2000_OFS_TESTERPRESENTEXPNEGRESP    86
#define CPKWP2000_WID_TESTERPRESENTEXPNEGRESP    12
#define CPKWP2000_NUM_TESTERPRESENTEXPNEGRESP    12
/* CP_TesterPresentExpNegResp (34), actual length */
#define CPKWP2000_OFS_TESTERPRESENTEXPNEGRESP_LEN 98
#define CPKWP2000_WID_TESTERPRESENTEXPNEGRESP_LEN 1
#define CPKWP2000_OFS_SUSPENDQUEUEONERROR        99   /* CP_SuspendQueueOnError (30) */
#define CPKWP2000_WID_SUSPENDQUEUEONERROR        1

/* KW1281 set: application part (CCP_KW1281_3) at bytes 0 to 59, transport part
   (CCP_KW1281_2) at bytes 60 to 100; the engine keeps both in one buffer */
#define CPKW1281_SIZE                            101
#define CPKW1281_3_SIZE                          60   /* application part, first */
#define CPKW1281_2_SIZE                          41   /* transport part, from byte 60 */
#define CPKW1281_OFS_P2MAX                       0    /* CP_P2Max (12), 100 us */
#define CPKW1281_WID_P2MAX                       4
#define CPKW1281_OFS_P3MIN                       4    /* CP_P3Min (16), 100 us */
#define CPKW1281_WID_P3MIN                       4
#define CPKW1281_OFS_STARTMSGINDENABLE           8    /* CP_StartMsgIndEnable (29) */
#define CPKW1281_WID_STARTMSGINDENABLE           1
#define CPKW1281_OFS_SUSPENDQUEUEONERROR         9    /* CP_SuspendQueueOnError (30) */
#define CPKW1281_WID_SUSPENDQUEUEONERROR         1
/* CP_TesterPresentExpPosResp (33), 12 bytes */
#define CPKW1281_OFS_TESTERPRESENTEXPPOSRESP     10
#define CPKW1281_WID_TESTERPRESENTEXPPOSRESP     12
#define CPKW1281_NUM_TESTERPRESENTEXPPOSRESP     12
/* CP_TesterPresentExpPosResp (33), actual length */
#define CPKW1281_OFS_TESTERPRESENTEXPPOSRESP_LEN 22
#define CPKW1281_WID_TESTERPRESENTEXPPOSRESP_LEN 1
#define CPKW1281_OFS_TESTERPRESENTHANDLING       23   /* CP_TesterPresentHandling (35) */
#define CPKW1281_WID_TESTERPRESENTHANDLING       1
#define CPKW1281_OFS_TESTERPRESENTMESSAGE        24   /* CP_TesterPresentMessage (36), 12 bytes */
#define CPKW1281_WID_TESTERPRESENTMESSAGE        12
#define CPKW1281_NUM_TESTERPRESENTMESSAGE        12
/* CP_TesterPresentMessage (36), actual length */
#define CPKW1281_OFS_TESTERPRESENTMESSAGE_LEN    36
#define CPKW1281_WID_TESTERPRESENTMESSAGE_LEN    1
#define CPKW1281_OFS_TESTERPRESENTREQRSP         37   /* CP_TesterPresentReqRsp (37) */
#define CPKW1281_WID_TESTERPRESENTREQRSP         1
#define CPKW1281_OFS_TESTERPRESENTTIME           38   /* CP_TesterPresentTime (39), 100 us */
#define CPKW1281_WID_TESTERPRESENTTIME           4
#define CPKW1281_OFS_TRANSMITINDENABLE           42   /* CP_TransmitIndEnable (40) */
#define CPKW1281_WID_TRANSMITINDENABLE           1
#define CPKW1281_OFS_ZW1281_COLLECTBLOCKSONIDLE  43   /* CPM_ZW1281_CollectBlocksOnIdle (168) */
#define CPKW1281_WID_ZW1281_COLLECTBLOCKSONIDLE  1
#define CPKW1281_OFS_ZW1281_DISABLEBLOCKTITLECHECK 44 /* CPM_ZW1281_DisableBlockTitleCheck (169) */
#define CPKW1281_WID_ZW1281_DISABLEBLOCKTITLECHECK 1
#define CPKW1281_OFS_ZW1281_GENERATEHEADER       45   /* CPM_ZW1281_GenerateHeader (170) */
#define CPKW1281_WID_ZW1281_GENERATEHEADER       1
#define CPKW1281_OFS_ZW1281_MAXNOACK1ECU         46   /* CPM_ZW1281_MaxNoAck1Ecu (171) */
#define CPKW1281_WID_ZW1281_MAXNOACK1ECU         1
#define CPKW1281_OFS_ZW1281_MAXNOACK1TG          47   /* CPM_ZW1281_MaxNoAck1TG (172) */
#define CPKW1281_WID_ZW1281_MAXNOACK1TG          1
#define CPKW1281_OFS_ZW1281_P2MAX_SGID           48   /* CPM_ZW1281_P2Max_SGID (173) */
#define CPKW1281_WID_ZW1281_P2MAX_SGID           4
#define CPKW1281_OFS_ZW1281_REMOVEHEADER         52   /* CPM_ZW1281_RemoveHeader (174) */
#define CPKW1281_WID_ZW1281_REMOVEHEADER         1
#define CPKW1281_OFS_ZW1281_REPEATLASTBLOCK      53   /* CPM_ZW1281_RepeatLastBlock (175) */
#define CPKW1281_WID_ZW1281_REPEATLASTBLOCK      1
#define CPKW1281_OFS_ZW1281_RESPTOSTOPCOMM       54   /* CPM_ZW1281_RespToStopComm (176) */
#define CPKW1281_WID_ZW1281_RESPTOSTOPCOMM       1
/* CPM_ZW1281_SkipAckCompletionTimeout (177) */
#define CPKW1281_OFS_ZW1281_SKIPACKCOMPLETIONTIMEOUT 55
#define CPKW1281_WID_ZW1281_SKIPACKCOMPLETIONTIMEOUT 4
#define CPKW1281_OFS_ZW1281_SKIPLEADINGACKBLOCKS 59   /* CPM_ZW1281_SkipLeadingAckBlocks (178) */
#define CPKW1281_WID_ZW1281_SKIPLEADINGACKBLOCKS 1
#define CPKW1281_OFS_5BAUDADDRESSPHYS            60   /* CP_5BaudAddressPhys (42) */
#define CPKW1281_WID_5BAUDADDRESSPHYS            1
#define CPKW1281_OFS_ENABLECONCATENATION         61   /* CP_EnableConcatenation (71) */
#define CPKW1281_WID_ENABLECONCATENATION         1
#define CPKW1281_OFS_P1MAX                       62   /* CP_P1Max (95), 100 us */
#define CPKW1281_WID_P1MAX                       4
#define CPKW1281_OFS_P4MIN                       66   /* CP_P4Min (98), 100 us */
#define CPKW1281_WID_P4MIN                       4
#define CPKW1281_OFS_TIDLE                       70   /* CP_TIdle (114), 100 us */
#define CPKW1281_WID_TIDLE                       4
#define CPKW1281_OFS_W1MAX                       74   /* CP_W1Max (118), 100 us */
#define CPKW1281_WID_W1MAX                       4
#define CPKW1281_OFS_W2MAX                       78   /* CP_W2Max (120), 100 us */
#define CPKW1281_WID_W2MAX                       4
#define CPKW1281_OFS_W3MAX                       82   /* CP_W3Max (122), 100 us */
#define CPKW1281_WID_W3MAX                       4
#define CPKW1281_OFS_W4MAX                       86   /* CP_W4Max (124), 100 us */
#define CPKW1281_WID_W4MAX                       4
#define CPKW1281_OFS_W4MIN                       90   /* CP_W4Min (125), 100 us */
#define CPKW1281_WID_W4MIN                       4
/* CPM_ZW1281_5BaudCombiInitialization (179) */
#define CPKW1281_OFS_ZW1281_5BAUDCOMBIINITIALIZATION 94
#define CPKW1281_WID_ZW1281_5BAUDCOMBIINITIALIZATION 1
#define CPKW1281_OFS_ZW1281_P1SLOW               95   /* CPM_ZW1281_P1Slow (180), 100 us */
#define CPKW1281_WID_ZW1281_P1SLOW               4
#define CPKW1281_OFS_ZWTP_5BAUDADDRESSPARITY     99   /* CPM_ZWTP_5BaudAddressParity (181) */
#define CPKW1281_WID_ZWTP_5BAUDADDRESSPARITY     1
#define CPKW1281_OFS_ZWTP_CHECKSUMCHECK          100  /* CPM_ZWTP_ChecksumCheck (182) */
#define CPKW1281_WID_ZWTP_CHECKSUMCHECK          1

/* Raw CAN application set (CCP_ISO11898_RAW_3) */
#define CP11898_RAW_3_SIZE                       22
#define CP11898_RAW_3_OFS_CYCLICRESPTIMEOUT      0    /* CP_CyclicRespTimeout (7), 100 us */
#define CP11898_RAW_3_WID_CYCLICRESPTIMEOUT      4
#define CP11898_RAW_3_OFS_P2MAX                  4    /* CP_P2Max (12), 100 us */
#define CP11898_RAW_3_WID_P2MAX                  4
#define CP11898_RAW_3_OFS_P3PHYS                 8    /* CP_P3Phys (17), 100 us */
#define CP11898_RAW_3_WID_P3PHYS                 4
#define CP11898_RAW_3_OFS_P3FUNC                 12   /* CP_P3Func (15), 100 us */
#define CP11898_RAW_3_WID_P3FUNC                 4
#define CP11898_RAW_3_OFS_SWCAN_HIGHVOLTAGE      16   /* CP_SwCan_HighVoltage (31) */
#define CP11898_RAW_3_WID_SWCAN_HIGHVOLTAGE      1
#define CP11898_RAW_3_OFS_REPEATREQCOUNTAPP      17   /* CP_RepeatReqCountApp (27) */
#define CP11898_RAW_3_WID_REPEATREQCOUNTAPP      4
#define CP11898_RAW_3_OFS_RAWCANSEQUENCEHANDLING 21   /* CP_RawCanSequenceHandling (217) */
#define CP11898_RAW_3_WID_RAWCANSEQUENCEHANDLING 1

/* Raw CAN transport set (CCP_ISO11898_RAW_2); the PC always sends 10000 at offset 0,
   the engine's single-ComParam form writes CP_As there */
#define CP11898_RAW_2_SIZE                       7
#define CP11898_RAW_2_OFS_AS                     0    /* CP_As (46), 100 us */
#define CP11898_RAW_2_WID_AS                     4
#define CP11898_RAW_2_OFS_CANFILLERBYTE          4    /* CP_CanFillerByte (52) */
#define CP11898_RAW_2_WID_CANFILLERBYTE          1
#define CP11898_RAW_2_OFS_CANFILLERBYTEHANDLING  5    /* CP_CanFillerByteHandling (53) */
#define CP11898_RAW_2_WID_CANFILLERBYTEHANDLING  1
#define CP11898_RAW_2_OFS_SENDREMOTEFRAME        6    /* CP_SendRemoteFrame (104) */
#define CP11898_RAW_2_WID_SENDREMOTEFRAME        1

/* Monitoring set (CCP_MONITORING) */
#define CPMON_SIZE                               418
#define CPMON_OFS_DATAPACKETSIZE                 0    /* CP_DataPacketSize (163) */
#define CPMON_WID_DATAPACKETSIZE                 4
#define CPMON_OFS_COLLECTTIMEOUT                 4    /* CP_CollectTimeout (164), x10 */
#define CPMON_WID_COLLECTTIMEOUT                 4
#define CPMON_OFS_MONITOREDCHANNELS              8    /* CP_MonitoredChannels (165) */
#define CPMON_WID_MONITOREDCHANNELS              1
#define CPMON_OFS_SETCANFILTERBITS               9    /* CP_SetCanFilterBits (167), 2 values */
#define CPMON_WID_SETCANFILTERBITS               8
#define CPMON_NUM_SETCANFILTERBITS               2
#define CPMON_OFS_SETCANFILTERIDS_LEN            17   /* CP_SetCanFilterIds (166), actual length */
#define CPMON_WID_SETCANFILTERIDS_LEN            1
#define CPMON_OFS_SETCANFILTERIDS                18   /* CP_SetCanFilterIds (166), 100 values */
#define CPMON_WID_SETCANFILTERIDS                400
#define CPMON_NUM_SETCANFILTERIDS                100

/* CAN physical set (CCP_ISO11898) */
#define CP11898_1_SIZE                           11
#define CP11898_1_OFS_RESERVED                   0    /* always 0 */
#define CP11898_1_WID_RESERVED                   1
#define CP11898_1_OFS_BAUDRATE                   1    /* CP_Baudrate (126) */
#define CP11898_1_WID_BAUDRATE                   4
#define CP11898_1_OFS_BITSAMPLEPOINT             5    /* CP_BitSamplePoint (127) */
#define CP11898_1_WID_BITSAMPLEPOINT             2
#define CP11898_1_OFS_SYNCJUMPWIDTH              7    /* CP_SyncJumpWidth (134) */
#define CP11898_1_WID_SYNCJUMPWIDTH              2
#define CP11898_1_OFS_SAMPLESPERBIT              9    /* CP_SamplesPerBit (133) */
#define CP11898_1_WID_SAMPLESPERBIT              1
#define CP11898_1_OFS_LISTENONLY                 10   /* CP_ListenOnly (131) */
#define CP11898_1_WID_LISTENONLY                 1

/* K-Line physical set (CCP_ISO14230_1) */
#define CP14230_1_SIZE                           7
#define CP14230_1_OFS_BAUDRATE                   0    /* CP_Baudrate (126) */
#define CP14230_1_WID_BAUDRATE                   4
#define CP14230_1_OFS_UARTCONFIG                 4    /* CP_UartConfig (136) */
#define CP14230_1_WID_UARTCONFIG                 1
#define CP14230_1_OFS_K_L_LINEINIT               5    /* CP_K_L_LineInit (129) */
#define CP14230_1_WID_K_L_LINEINIT               1
#define CP14230_1_OFS_K_LINEPULLUP               6    /* CP_K_LinePullup (130) */
#define CP14230_1_WID_K_LINEPULLUP               1

/* ISO 15765 URID record (CCP_ISO15765_2, CCP_ISO15765_4) */
#define CPURID_ISOTP_SIZE                        22
#define CPURID_ISOTP_OFS_URID                    0    /* UniqueRespIdentifier */
#define CPURID_ISOTP_WID_URID                    4
#define CPURID_ISOTP_OFS_CANPHYSREQEXTADDR       4    /* CP_CanPhysReqExtAddr (59) */
#define CPURID_ISOTP_WID_CANPHYSREQEXTADDR       1
#define CPURID_ISOTP_OFS_CANPHYSREQFORMAT        5    /* CP_CanPhysReqFormat (60) */
#define CPURID_ISOTP_WID_CANPHYSREQFORMAT        1
#define CPURID_ISOTP_OFS_CANPHYSREQID            6    /* CP_CanPhysReqId (61) */
#define CPURID_ISOTP_WID_CANPHYSREQID            4
#define CPURID_ISOTP_OFS_CANRESPUSDTEXTADDR      10   /* CP_CanRespUSDTExtAddr (62) */
#define CPURID_ISOTP_WID_CANRESPUSDTEXTADDR      1
#define CPURID_ISOTP_OFS_CANRESPUSDTFORMAT       11   /* CP_CanRespUSDTFormat (63) */
#define CPURID_ISOTP_WID_CANRESPUSDTFORMAT       1
#define CPURID_ISOTP_OFS_CANRESPUSDTID           12   /* CP_CanRespUSDTId (64) */
#define CPURID_ISOTP_WID_CANRESPUSDTID           4
#define CPURID_ISOTP_OFS_CANRESPUUDTEXTADDR      16   /* CP_CanRespUUDTExtAddr (65) */
#define CPURID_ISOTP_WID_CANRESPUUDTEXTADDR      1
#define CPURID_ISOTP_OFS_CANRESPUUDTFORMAT       17   /* CP_CanRespUUDTFormat (66) */
#define CPURID_ISOTP_WID_CANRESPUUDTFORMAT       1
#define CPURID_ISOTP_OFS_CANRESPUUDTID           18   /* CP_CanRespUUDTId (67) */
#define CPURID_ISOTP_WID_CANRESPUUDTID           4

/* Raw CAN URID record (CCP_ISO11898_RAW_2) */
#define CPURID_11898_SIZE                        16
#define CPURID_11898_OFS_URID                    0    /* UniqueRespIdentifier */
#define CPURID_11898_WID_URID                    4
#define CPURID_11898_OFS_CANPHYSREQEXTADDR       4    /* CP_CanPhysReqExtAddr (59) */
#define CPURID_11898_WID_CANPHYSREQEXTADDR       1
#define CPURID_11898_OFS_CANPHYSREQFORMAT        5    /* CP_CanPhysReqFormat (60) */
#define CPURID_11898_WID_CANPHYSREQFORMAT        1
#define CPURID_11898_OFS_CANPHYSREQID            6    /* CP_CanPhysReqId (61) */
#define CPURID_11898_WID_CANPHYSREQID            4
#define CPURID_11898_OFS_CANRESPUUDTEXTADDR      10   /* CP_CanRespUUDTExtAddr (65) */
#define CPURID_11898_WID_CANRESPUUDTEXTADDR      1
#define CPURID_11898_OFS_CANRESPUUDTFORMAT       11   /* CP_CanRespUUDTFormat (66) */
#define CPURID_11898_WID_CANRESPUUDTFORMAT       1
#define CPURID_11898_OFS_CANRESPUUDTID           12   /* CP_CanRespUUDTId (67) */
#define CPURID_11898_WID_CANRESPUUDTID           4

/* K-Line URID record (CCP_ISO14230_2, CCP_ZW2000_2) */
#define CPURID_KWP_SIZE                          8
#define CPURID_KWP_OFS_URID                      0    /* UniqueRespIdentifier */
#define CPURID_KWP_WID_URID                      4
#define CPURID_KWP_OFS_ECURESPSOURCEADDRESS      4    /* CP_EcuRespSourceAddress (70) */
#define CPURID_KWP_WID_ECURESPSOURCEADDRESS      1
#define CPURID_KWP_OFS_FUNCRESPFORMATPRIORITYTYPE 5   /* CP_FuncRespFormatPriorityType (78) */
#define CPURID_KWP_WID_FUNCRESPFORMATPRIORITYTYPE 1
#define CPURID_KWP_OFS_FUNCRESPTARGETADDR        6    /* CP_FuncRespTargetAddr (79) */
#define CPURID_KWP_WID_FUNCRESPTARGETADDR        1
#define CPURID_KWP_OFS_PHYSRESPFORMATPRIORITYTYPE 7   /* CP_PhysRespFormatPriorityType (101) */
#define CPURID_KWP_WID_PHYSRESPFORMATPRIORITYTYPE 1

/* TP 2.0 and TP 1.6 URID record (always one, built from the transport set) */
#define CPURID_ZWTP_SIZE                         22
#define CPURID_ZWTP_OFS_URID                     0    /* UniqueRespIdentifier */
#define CPURID_ZWTP_WID_URID                     4
#define CPURID_ZWTP_OFS_ZWTP_COMFORTDIAG         4    /* CPM_ZWTP_ComfortDiag (185) */
#define CPURID_ZWTP_WID_ZWTP_COMFORTDIAG         1
#define CPURID_ZWTP_OFS_ZWTP_PHYSIDFORMAT        5    /* CPM_ZWTP_PhysIdFormat (157) */
#define CPURID_ZWTP_WID_ZWTP_PHYSIDFORMAT        1
#define CPURID_ZWTP_OFS_ZWTP_PHYSREQIDCON        6    /* CPM_ZWTP_PhysReqIdCon (161) */
#define CPURID_ZWTP_WID_ZWTP_PHYSREQIDCON        4
#define CPURID_ZWTP_OFS_ZWTP_PHYSREQIDSETUP      10   /* CPM_ZWTP_PhysReqIdSetup (159) */
#define CPURID_ZWTP_WID_ZWTP_PHYSREQIDSETUP      4
#define CPURID_ZWTP_OFS_ZWTP_PHYSRESPIDCON       14   /* CPM_ZWTP_PhysRespIdCon (162) */
#define CPURID_ZWTP_WID_ZWTP_PHYSRESPIDCON       4
#define CPURID_ZWTP_OFS_ZWTP_PHYSRESPIDSETUP     18   /* CPM_ZWTP_PhysRespIdSetup (160) */
#define CPURID_ZWTP_WID_ZWTP_PHYSRESPIDSETUP     4
/* clang-format on */

/* ---- ComParam blocks of the engine-link messages ------------------------------------------- */
/* Application + transport block (the application set, then the transport set), per link type. */
#define CPS_ALTL_SIZE_KWP2000 204  /* 113 + 91 */
#define CPS_ALTL_SIZE_ISO15765 159 /* 113 + 46 */
#define CPS_ALTL_SIZE_TP20 190     /* 100 + 90 */
#define CPS_ALTL_SIZE_TP16 209     /* 100 + 109 */
#define CPS_ALTL_SIZE_RAWCAN 29    /* 22 + 7 */
#define CPS_ALTL_SIZE_MONITOR 418  /* the monitoring set alone; longer blocks are accepted */
#define CPS_ALTL_SIZE_KW1281 101   /* 60 + 41 */
/* ISO 15765 and K-Line blocks may carry one URID record: a BE32 count, then one 22-byte record. */
#define CPS_ALTL_URID_EXTRA 26
#define CPS_URID_COUNT_SIZE 4

CPS_STATIC_ASSERT(CPS_ALTL_SIZE_KWP2000 == CP15765_3_SIZE + CP14230_2_SIZE, "K-Line block");
CPS_STATIC_ASSERT(CPS_ALTL_SIZE_ISO15765 == CP15765_3_SIZE + CP15765_2_SIZE, "ISO 15765 block");
CPS_STATIC_ASSERT(CPS_ALTL_SIZE_TP20 == CPKWP2000_SIZE + CPTP20_SIZE, "TP 2.0 block");
CPS_STATIC_ASSERT(CPS_ALTL_SIZE_TP16 == CPKWP2000_SIZE + CPTP16_SIZE, "TP 1.6 block");
CPS_STATIC_ASSERT(CPS_ALTL_SIZE_RAWCAN == CP11898_RAW_3_SIZE + CP11898_RAW_2_SIZE, "raw CAN block");
CPS_STATIC_ASSERT(CPS_ALTL_SIZE_KW1281 == CPKW1281_3_SIZE + CPKW1281_2_SIZE, "KW1281 block");
CPS_STATIC_ASSERT(CPS_ALTL_URID_EXTRA == CPS_URID_COUNT_SIZE + CPURID_ISOTP_SIZE, "URID extra");

/* The sets of one link type. CPS_SET_NONE where the type has no such set. The KW1281 engine
 * keeps its two parts in one CPS_SET_KW1281 buffer (eAl, eTl name the parts). */
typedef struct CPS_tLinkSets {
    CPS_eSetId eAl;
    CPS_eSetId eTl;
    CPS_eSetId ePl;
    CPS_eSetId eUrid;
    uint16_t u16AltlSize;       /* plain application + transport block; 0: none */
    uint16_t u16PlSize;         /* physical block; 0: none */
    uint16_t u16UridRecordSize; /* bytes per URID record; 0: no URID table */
    uint8_t u8AltlUridExtra;    /* 1: the block may carry CPS_ALTL_URID_EXTRA more bytes */
    uint8_t u8AltlAtLeast;      /* 1: longer blocks are accepted too (monitoring) */
} CPS_tLinkSets;

/* ---- engine defaults (wire order) ---------------------------------------------------------- */
extern const uint8_t ISO_15765_2_DEFAULT[CP15765_2_SIZE];
extern const uint8_t ISO_15765_3_DEFAULT[CP15765_3_SIZE];
extern const uint8_t ISO_14230_2_DEFAULT[CP14230_2_SIZE];
extern const uint8_t ZWG_TP20_DEFAULT[CPTP20_SIZE];
extern const uint8_t ZWG_TP16_DEFAULT[CPTP16_SIZE];
extern const uint8_t ZWG_KWP2000_DEFAULT[CPKWP2000_SIZE];
extern const uint8_t MSP_KW1281_DEFAULT[CPKW1281_SIZE];
extern const uint8_t ISO_11898_RAW_3_DEFAULT[CP11898_RAW_3_SIZE];
extern const uint8_t ISO_11898_RAW_2_DEFAULT[CP11898_RAW_2_SIZE];
extern const uint8_t MONITORING_2_DEFAULT[CPMON_SIZE];
extern const uint8_t ISO_11898_1_PARAM_DEFAULT[CP11898_1_SIZE];
extern const uint8_t ISO_14230_1_DEFAULT[CP14230_1_SIZE];
/* Default URID tables: one record each. */
extern const uint8_t ISOTP_DEFAULT_URID_TABLE[CPURID_ISOTP_SIZE];
extern const uint8_t ISO11898_DEFAULT_URID_TABLE[CPURID_11898_SIZE];
extern const uint8_t KWP_DEFAULT_URID_TABLE[CPURID_KWP_SIZE];
extern const uint8_t ZWG_TP20_DEFAULT_URID_TABLE[CPURID_ZWTP_SIZE];
extern const uint8_t ZWG_TP16_DEFAULT_URID_TABLE[CPURID_ZWTP_SIZE];

/* ---- sets and their conversion ------------------------------------------------------------- */
/* Description of a set; NULL for an unknown id. */
const CPS_tSetDesc* CPS_pstSetDesc(CPS_eSetId eSet);
/* Size of a set in bytes; 0 for an unknown id. */
uint16_t CPS_u16SetSize(CPS_eSetId eSet);

/* Convert a whole set between wire order and host order, field by field. Both buffers hold the
 * set's size; they may be the same buffer (in place), but must not overlap otherwise. */
int CPS_iWireToHost(CPS_eSetId eSet, uint8_t* pu8Host, const uint8_t* pu8Wire);
int CPS_iHostToWire(CPS_eSetId eSet, uint8_t* pu8Wire, const uint8_t* pu8Host);

/* Read or write a field (or one element of an array field) of a host-order set. u16Ofs is the
 * field's <set>_OFS_ value, u8Width its element width (the <set>_WID_ value for scalars).
 * CPS_ERR_FIELD when (offset, width) is no element of the set; CPS_ERR_RANGE when the value does
 * not fit the width (the set is unchanged). */
int CPS_iGetField(CPS_eSetId eSet, const uint8_t* pu8Set, uint16_t u16Ofs, uint8_t u8Width,
                  uint32_t* pu32Value);
int CPS_iSetField(CPS_eSetId eSet, uint8_t* pu8Set, uint16_t u16Ofs, uint8_t u8Width,
                  uint32_t u32Value);

/* Unchecked helpers for 1, 2 or 4 bytes (other widths read 0 and write nothing): big-endian
 * (wire, URID records) and host order (engine sets). */
uint32_t CPS_u32GetBe(const uint8_t* pu8, uint8_t u8Width);
void CPS_vPutBe(uint8_t* pu8, uint8_t u8Width, uint32_t u32Value);
uint32_t CPS_u32GetHost(const uint8_t* pu8, uint8_t u8Width);
void CPS_vPutHost(uint8_t* pu8, uint8_t u8Width, uint32_t u32Value);

/* ---- link types and ComParam blocks -------------------------------------------------------- */
/* The sets of a link protocol type; NULL for an unknown type. */
const CPS_tLinkSets* CPS_pstLinkSets(uint32_t u32Prot);
/* 1 when the engine accepts an application + transport block of this size on the link type
 * (drive control takes any size and ignores it), else 0. */
int CPS_bAltlSizeAccepted(uint32_t u32Prot, uint32_t u32Size);
/* Convert an application + transport block from the wire into the host-order sets: the first
 * application-set bytes into pu8Al, the transport-set bytes after them into pu8Tl (monitoring:
 * transport only, pu8Al may be NULL; KW1281: pass its buffer and buffer + 60). Bytes beyond the
 * two sets (URID extra, longer monitoring blocks) are left to the caller. CPS_ERR_LENGTH for a
 * size the link type refuses; nothing is changed then. */
int CPS_iAltlWireToHost(uint32_t u32Prot, uint8_t* pu8Al, uint8_t* pu8Tl, const uint8_t* pu8Block,
                        uint32_t u32Size);
/* The readback: both host-order sets into a wire block of exactly the plain size
 * (else CPS_ERR_LENGTH). */
int CPS_iAltlHostToWire(uint32_t u32Prot, uint8_t* pu8Block, uint32_t u32Size, const uint8_t* pu8Al,
                        const uint8_t* pu8Tl);

/* ---- the CAN physical set ----------------------------------------------------------------- */
/* The values of the 11-byte CAN physical set (CP11898_1), which the engine hands its CAN layer
 * as they are, not as a host-order set. */
typedef struct CPS_tCanPhys {
    uint8_t byte0; /* the reserved first byte, kept as it came */
    uint32_t baudrate;
    uint16_t samplePoint;
    uint16_t syncJumpWidth;
    uint8_t samplesPerBit;
    uint8_t listenOnly;
} CPS_tCanPhys;

/* Read or write the CP11898_1_SIZE bytes of a wire-order CAN physical set. */
void CPS_vReadCanPhys(const uint8_t* pu8Wire, CPS_tCanPhys* pstPhys);
void CPS_vWriteCanPhys(uint8_t* pu8Wire, const CPS_tCanPhys* pstPhys);

/* ---- single-ComParam form ------------------------------------------------------------------ */
/* id (1 byte), number of value bytes modulo 256 (1 byte), then the ComParam's fields in set order,
 * encoded as in the set. CP_SetCanFilterIds sends its count byte and 400 bytes: length byte 145. */
#define CPS_SINGLE_OFS_ID 0
#define CPS_SINGLE_OFS_LEN 1
#define CPS_SINGLE_OFS_VALUE 2
#define CPS_SINGLE_HEADER_SIZE 2
#define CPS_SINGLE_LEN_BYTE(n) ((uint8_t)((n)&0xFFu))

#define CPS_LAYER_AL 1 /* the link's application set */
#define CPS_LAYER_TL 2 /* the link's transport set */
/* Kinds: EXACT items carry exactly u16Len bytes and that length byte. COUNTED items carry a
 * count byte, then that many u8Width-byte values, at most (u16Len - 1) / u8Width of them; their
 * length byte (the true length modulo 256) must be at least 2. */
#define CPS_SINGLE_EXACT 0
#define CPS_SINGLE_COUNTED 1
/* One ComParam that the engine applies on its own: where it goes in the link's host-order set. */
typedef struct CPS_tSingleCp {
    uint8_t u8CpId;
    uint8_t u8Layer; /* CPS_LAYER_AL or CPS_LAYER_TL */
    uint8_t u8Width; /* element width for the byte order: 1, 2 or 4 */
    uint8_t u8Kind;  /* CPS_SINGLE_EXACT or CPS_SINGLE_COUNTED */
    uint16_t u16Ofs;
    uint16_t u16Len; /* bytes of the ComParam in the set */
} CPS_tSingleCp;

/* The ids the engine applies, per link type (the other types take none). */
#define CPS_SINGLE_CP_ISO15765_COUNT 21
#define CPS_SINGLE_CP_RAWCAN_COUNT 4
#define CPS_SINGLE_CP_MONITOR_COUNT 5
extern const CPS_tSingleCp CPS_SINGLE_CP_ISO15765[CPS_SINGLE_CP_ISO15765_COUNT];
extern const CPS_tSingleCp CPS_SINGLE_CP_RAWCAN[CPS_SINGLE_CP_RAWCAN_COUNT];
extern const CPS_tSingleCp CPS_SINGLE_CP_MONITOR[CPS_SINGLE_CP_MONITOR_COUNT];

/* The entry of a ComParam id on a link type; NULL when the type does not apply that id. */
const CPS_tSingleCp* CPS_pstFindSingleCp(uint32_t u32Prot, uint32_t u32CpId);
/* Apply one single-ComParam item (u32ItemSize bytes from pu8Item) to the link's host-order sets.
 * CPS_OK applied; CPS_IGNORED on link types that apply none; CPS_ERR_UNKNOWN_ID or CPS_ERR_LENGTH
 * (both answered 350) leave the sets unchanged. pu8Al may be NULL where no id goes there. */
int CPS_iApplySingleCp(uint32_t u32Prot, uint8_t* pu8Al, uint8_t* pu8Tl, const uint8_t* pu8Item,
                       uint32_t u32ItemSize);

#ifndef __KERNEL__
/* ---- PC side: layout tables ---------------------------------------------------------------- */
#define CPS_NUM_COMPARAMS 218u
#define CPS_LAYOUT_NO_CP 0xFFFFFFFEu /* id of a field that carries no ComParam */
#define CPS_ALL_IDS 0xFFFFFFFFu      /* "every field" for the size and the encoder */
#define CPS_URID_DEFAULT 0xFFFFFFFEu /* UniqueRespIdentifier of a default URID entry */

/* encodings */
#define CPS_ENC_BYTE 0u      /* one byte */
#define CPS_ENC_WORD 1u      /* two bytes, big-endian */
#define CPS_ENC_DWORD 2u     /* four bytes, big-endian */
#define CPS_ENC_BYTEFIELD 3u /* count bytes */
#define CPS_ENC_LONGFIELD 4u /* count four-byte values */
#define CPS_ENC_ACTLEN 5u    /* one byte: actual length of the array field (count: its size) */
/* sources */
#define CPS_SRC_VALUE 0u /* the ComParam's value (zeros when the set does not hold it) */
#define CPS_SRC_FIXED 1u /* always the fixed value, unscaled */
#define CPS_SRC_ZERO 2u  /* always 0 */

/* One field of a set on the PC side, in field order. The wire value is the ComParam divided by
 * dScale (100.0 for fields in 100 us, 0.1 for fields that hold ten times the ComParam). */
typedef struct ComParamLayoutRecord {
    uint32_t u32Id;
    uint32_t u32Encoding;
    uint32_t u32Source;
    uint32_t u32Count;
    double dScale;
    uint32_t u32FixedValue;
    uint32_t u32Reserved;
} ComParamLayoutRecord;

typedef struct CPS_tLayout {
    const ComParamLayoutRecord* pstRecords;
    uint32_t u32Count;
} CPS_tLayout;

/* The layout of each PC set class. */
extern const CPS_tLayout CPS_LAYOUT_ISO15765_2;        /* CCP_ISO15765_2, CCP_ISO15765_4 */
extern const CPS_tLayout CPS_LAYOUT_ISO15765_3;        /* CCP_ISO15765_3, CCP_ISO15031_5_CAN */
extern const CPS_tLayout CPS_LAYOUT_ISO14230_3;        /* CCP_ISO14230_3 (offset 104 stays 0) */
extern const CPS_tLayout CPS_LAYOUT_ZW2000_3;          /* CCP_ZW2000_3 */
extern const CPS_tLayout CPS_LAYOUT_ISO14230_2;        /* CCP_ISO14230_2 */
extern const CPS_tLayout CPS_LAYOUT_ZW2000_2;          /* CCP_ZW2000_2 */
extern const CPS_tLayout CPS_LAYOUT_ZW2000_TP20_2;     /* CCP_ZW2000_TP20_2 */
extern const CPS_tLayout CPS_LAYOUT_ZW2000_TP16_2;     /* CCP_ZW2000_TP16_2 */
extern const CPS_tLayout CPS_LAYOUT_ZW2000_TP20_3;     /* CCP_ZW2000_TP20_3, CCP_ZW2000_TP16_3 */
extern const CPS_tLayout CPS_LAYOUT_KW1281_3;          /* CCP_KW1281_3 */
extern const CPS_tLayout CPS_LAYOUT_KW1281_2;          /* CCP_KW1281_2 */
extern const CPS_tLayout CPS_LAYOUT_ISO11898_RAW_3;    /* CCP_ISO11898_RAW_3 */
extern const CPS_tLayout CPS_LAYOUT_ISO11898_RAW_2;    /* CCP_ISO11898_RAW_2 */
extern const CPS_tLayout CPS_LAYOUT_MONITORING;        /* CCP_MONITORING */
extern const CPS_tLayout CPS_LAYOUT_ISO11898;          /* CCP_ISO11898 */
extern const CPS_tLayout CPS_LAYOUT_ISO14230_1;        /* CCP_ISO14230_1 */
extern const CPS_tLayout CPS_LAYOUT_URID_ISO15765;     /* URID of CCP_ISO15765_2, CCP_ISO15765_4 */
extern const CPS_tLayout CPS_LAYOUT_URID_ISO11898_RAW; /* URID of CCP_ISO11898_RAW_2 */
extern const CPS_tLayout CPS_LAYOUT_URID_KLINE;        /* URID of CCP_ISO14230_2, CCP_ZW2000_2 */
extern const CPS_tLayout CPS_LAYOUT_URID_ZWTP;         /* URID of CCP_ZW2000_TP20_2, _TP16_2 */
extern const CPS_tLayout CPS_LAYOUT_DGR;               /* CCP_DGR: no fields */

/* The ComParam values of a set, seen through callbacks on the caller's context. pfHas and
 * pfGetU32 are required; pfByteField / pfLongField return the array of a byte or long field with
 * its ParamActLen and ParamMaxLen (NULL: not such a field). pfSetU32 and pfSetActLen are needed by
 * the decoder only; the decoder writes array elements through the returned arrays. */
typedef struct CPS_tValueAccess {
    void* pvCtx;
    int (*pfHas)(void* pvCtx, uint32_t u32Id);
    uint32_t (*pfGetU32)(void* pvCtx, uint32_t u32Id);
    uint8_t* (*pfByteField)(void* pvCtx, uint32_t u32Id, uint32_t* pu32ActLen,
                            uint32_t* pu32MaxLen);
    uint32_t* (*pfLongField)(void* pvCtx, uint32_t u32Id, uint32_t* pu32ActLen,
                             uint32_t* pu32MaxLen);
    void (*pfSetU32)(void* pvCtx, uint32_t u32Id, uint32_t u32Value);
    void (*pfSetActLen)(void* pvCtx, uint32_t u32Id, uint32_t u32ActLen);
} CPS_tValueAccess;

/* Bytes of a layout: every field (CPS_ALL_IDS) or only the fields of one ComParam id. */
uint32_t CPS_u32LayoutSize(const CPS_tLayout* pstLayout, uint32_t u32OnlyId);
/* Encode the set (or only the fields of u32OnlyId) into pu8Out; *pu32Written gets the byte count.
 * CPS_ERR_BUFFER, with nothing written, when u32OutSize is too small. */
int CPS_iEncodeLayout(const CPS_tLayout* pstLayout, uint32_t u32OnlyId,
                      const CPS_tValueAccess* pstValues, uint8_t* pu8Out, uint32_t u32OutSize,
                      uint32_t* pu32Written);
/* The single-ComParam form of one id: id byte, length byte, the id's fields. CPS_ERR_UNKNOWN_ID
 * when the layout has no field of that id. */
int CPS_iEncodeSingleCp(const CPS_tLayout* pstLayout, uint32_t u32Id,
                        const CPS_tValueAccess* pstValues, uint8_t* pu8Out, uint32_t u32OutSize,
                        uint32_t* pu32Written);
/* Decode a set read back from the engine into the values: only fields with source "value" whose
 * ComParam the set holds; the others are skipped. CPS_ERR_BUFFER when u32InSize is shorter than
 * the layout (nothing decoded). */
int CPS_iDecodeLayout(const CPS_tLayout* pstLayout, const uint8_t* pu8In, uint32_t u32InSize,
                      const CPS_tValueAccess* pstValues);
/* One URID record: each field from the entry's ComParam where the entry has that id, else from
 * the transport set (pstEntry may be NULL), then u32UniqueRespId at offset 0. */
int CPS_iEncodeUridRecord(const CPS_tLayout* pstLayout, const CPS_tValueAccess* pstSet,
                          const CPS_tValueAccess* pstEntry, uint32_t u32UniqueRespId,
                          uint8_t* pu8Out, uint32_t u32OutSize, uint32_t* pu32Written);
#endif /* !__KERNEL__ */

#ifdef __cplusplus
}
#endif

#endif /* VCI_COMPARAM_SETS_H */
