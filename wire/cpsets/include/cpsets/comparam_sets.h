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
 * Names (constants derived from each set's row list below): <set>_SIZE is the size of a set;
 * <set>_OFS_<FIELD> the offset of a field, <set>_WID_<FIELD> its width in bytes (the whole array
 * for array fields), <set>_NUM_<FIELD> the element count of an array field (1 for the others).
 * <FIELD> is the ComParam's name without "CP_" or "CPM_", in upper case; the byte that holds the
 * actual length of an array field is <FIELD>_LEN. Set prefixes: CP15765_2_  ISO 15765 transport
 * (46)       CP15765_3_     ISO 15765 / K-Line application (113) CP14230_2_  K-Line transport (91)
 * CPTP20_        TP 2.0 transport (90) CPTP16_     TP 1.6 transport (109)         CPKWP2000_ TP 2.0
 * / TP 1.6 application (100) CPKW1281_   KW1281 application + transport (60 + 41 = 101, offsets
 * within the 101 bytes) CP11898_RAW_3_ raw CAN application (22)    CP11898_RAW_2_ raw CAN transport
 * (7) CPMON_      monitoring (418)               CP11898_1_     CAN physical (11) CP14230_1_ K-Line
 * physical (7) CPURID_ISOTP_ (22), CPURID_11898_ (16), CPURID_KWP_ (8), CPURID_ZWTP_ (22): URID
 * records. Units: fields marked "100 us" count 100 microseconds (ComParam / 100), "x10" fields hold
 * the ComParam times 10; all others hold the ComParam unchanged.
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
/* Each set is one row list, written once: the offsets, widths and sizes below, the engine's field
 * tables and the PC side's layout tables are all derived from it. A row is
 *   R(S, FIELD, ENC, CP, UNIT, SRC)
 * FIELD  the name in <set>_OFS_<FIELD>
 * ENC    BYTE, WORD, DWORD (big-endian on the wire), BYTES(n) and LONGS(n) (arrays of n 1- or
 *        4-byte values), ACTLEN(n) (the byte with the actual length of an n-element array)
 * CP     the ComParam id, CPS_FIELD_NO_CP for a field that carries none
 * UNIT   ONE (the ComParam unchanged), T100US (ComParam / 100), X10 (ComParam x 10)
 * SRC    what the PC sends: V the ComParam's value; other names pick a fixed value or one that
 *        differs between the set's PC classes (comparam_layout.c)
 * Rows follow each other without gaps, in offset order. */
/* clang-format off */
/* ISO 15765 transport set (CCP_ISO15765_2, CCP_ISO15765_4) */
#define CPS_ROWS_CP15765_2(R, S) \
    R(S, REQUESTADDRMODE, BYTE, 105, ONE, V) /* CP_RequestAddrMode */            \
    R(S, BLOCKSIZE, BYTE, 47, ONE, V) /* CP_BlockSize */                         \
    R(S, BLOCKSIZEOVERRIDE, WORD, 48, ONE, V) /* CP_BlockSizeOverride */         \
    R(S, AS, DWORD, 46, T100US, V) /* CP_As */                                   \
    R(S, AR, DWORD, 45, T100US, V) /* CP_Ar */                                   \
    R(S, BS, DWORD, 50, T100US, V) /* CP_Bs */                                   \
    R(S, BR, DWORD, 49, T100US, V) /* CP_Br */                                   \
    R(S, CS, DWORD, 69, T100US, V) /* CP_Cs */                                   \
    R(S, CR, DWORD, 68, T100US, V) /* CP_Cr */                                   \
    R(S, STMIN, WORD, 106, X10, V) /* CP_StMin */                                \
    R(S, STMINOVERRIDE, DWORD, 107, T100US, V) /* CP_StMinOverride */            \
    R(S, CANFUNCREQID, DWORD, 57, ONE, V) /* CP_CanFuncReqId */                  \
    R(S, CANFILLERBYTEHANDLING, BYTE, 53, ONE, V) /* CP_CanFillerByteHandling */ \
    R(S, CANFILLERBYTE, BYTE, 52, ONE, V) /* CP_CanFillerByte */                 \
    R(S, CANFUNCREQEXTADDR, BYTE, 55, ONE, V) /* CP_CanFuncReqExtAddr */         \
    R(S, CANFUNCREQFORMAT, BYTE, 56, ONE, V) /* CP_CanFuncReqFormat */           \
    R(S, CANDATASIZEOFFSET, BYTE, 51, ONE, V) /* CP_CanDataSizeOffset */         \
    R(S, CANMAXNUMWAITFRAMES, WORD, 58, ONE, V) /* CP_CanMaxNumWaitFrames */     \
    R(S, SENDREMOTEFRAME, BYTE, 104, ONE, V) /* CP_SendRemoteFrame */

/* Application set of ISO 15765 and K-Line links (CCP_ISO15765_3, CCP_ISO15031_5_CAN,
   CCP_ISO14230_3, CCP_ZW2000_3; offsets 12, 16, 20 and 104 are filled by class) */
#define CPS_ROWS_CP15765_3(R, S) \
    R(S, P2MAX, DWORD, 12, T100US, V) /* CP_P2Max */                                                  \
    R(S, P2MIN, DWORD, 13, T100US, V) /* CP_P2Min */                                                  \
    R(S, P2STAR, DWORD, 14, T100US, V) /* CP_P2Star */                                                \
    R(S, P3FUNC, DWORD, 15, T100US, CAN) /* CP_P3Func */                                              \
    R(S, P3PHYS, DWORD, 17, T100US, CAN) /* CP_P3Phys */                                              \
    R(S, P3MIN, DWORD, 16, T100US, KLINE) /* CP_P3Min */                                              \
    R(S, RC21COMPLETIONTIMEOUT, DWORD, 18, T100US, V) /* CP_RC21CompletionTimeout */                  \
    R(S, RC21HANDLING, BYTE, 19, ONE, V) /* CP_RC21Handling */                                        \
    R(S, RC21REQUESTTIME, DWORD, 20, T100US, V) /* CP_RC21RequestTime */                              \
    R(S, RC23COMPLETIONTIMEOUT, DWORD, 21, T100US, V) /* CP_RC23CompletionTimeout */                  \
    R(S, RC23HANDLING, BYTE, 22, ONE, V) /* CP_RC23Handling */                                        \
    R(S, RC23REQUESTTIME, DWORD, 23, T100US, V) /* CP_RC23RequestTime */                              \
    R(S, RC78COMPLETIONTIMEOUT, DWORD, 24, T100US, V) /* CP_RC78CompletionTimeout */                  \
    R(S, RC78HANDLING, BYTE, 25, ONE, V) /* CP_RC78Handling */                                        \
    R(S, RCBYTEOFFSET, DWORD, 26, ONE, V) /* CP_RCByteOffset */                                       \
    R(S, STARTMSGINDENABLE, BYTE, 29, ONE, V) /* CP_StartMsgIndEnable */                              \
    R(S, TESTERPRESENTTIME, DWORD, 39, T100US, V) /* CP_TesterPresentTime */                          \
    R(S, TESTERPRESENTHANDLING, BYTE, 35, ONE, V) /* CP_TesterPresentHandling */                      \
    R(S, TESTERPRESENTREQRSP, BYTE, 37, ONE, V) /* CP_TesterPresentReqRsp */                          \
    R(S, TESTERPRESENTMESSAGE, BYTES(12), 36, ONE, V) /* CP_TesterPresentMessage */                   \
    R(S, TESTERPRESENTMESSAGE_LEN, ACTLEN(12), 36, ONE, V) /* CP_TesterPresentMessage length */       \
    R(S, TESTERPRESENTADDRMODE, BYTE, 32, ONE, V) /* CP_TesterPresentAddrMode */                      \
    R(S, TESTERPRESENTSENDTYPE, BYTE, 38, ONE, V) /* CP_TesterPresentSendType */                      \
    R(S, TESTERPRESENTEXPPOSRESP, BYTES(12), 33, ONE, V) /* CP_TesterPresentExpPosResp */             \
    R(S, TESTERPRESENTEXPPOSRESP_LEN, ACTLEN(12), 33, ONE, V) /* CP_TesterPresentExpPosResp length */ \
    R(S, TESTERPRESENTEXPNEGRESP, BYTES(12), 34, ONE, V) /* CP_TesterPresentExpNegResp */             \
    R(S, TESTERPRESENTEXPNEGRESP_LEN, ACTLEN(12), 34, ONE, V) /* CP_TesterPresentExpNegResp length */ \
    R(S, CYCLICRESPTIMEOUT, DWORD, 7, T100US, V) /* CP_CyclicRespTimeout */                           \
    R(S, MODIFYTIMING, BYTE, 11, ONE, V) /* CP_ModifyTiming */                                        \
    R(S, CANTRANSMISSIONTIME, DWORD, 1, T100US, NOT_ZW2000) /* CP_CanTransmissionTime */              \
    R(S, TRANSMITINDENABLE, BYTE, 40, ONE, V) /* CP_TransmitIndEnable */                              \
    R(S, REPEATREQCOUNTAPP, DWORD, 27, ONE, V) /* CP_RepeatReqCountApp */

/* K-Line transport set (CCP_ISO14230_2, CCP_ZW2000_2) */
#define CPS_ROWS_CP14230_2(R, S) \
    R(S, 5BAUDADDRESSFUNC, BYTE, 41, ONE, V) /* CP_5BaudAddressFunc */                                             \
    R(S, 5BAUDADDRESSPHYS, BYTE, 42, ONE, V) /* CP_5BaudAddressPhys */                                             \
    R(S, 5BAUDMODE, BYTE, 43, ONE, V) /* CP_5BaudMode */                                                           \
    R(S, ECURESPSOURCEADDRESS, BYTE, 70, ONE, V) /* CP_EcuRespSourceAddress */                                     \
    R(S, FILLERBYTE, BYTE, 73, ONE, V) /* CP_FillerByte */                                                         \
    R(S, FILLERBYTEHANDLING, BYTE, 74, ONE, V) /* CP_FillerByteHandling */                                         \
    R(S, FILLERBYTELENGTH, BYTE, 75, ONE, V) /* CP_FillerByteLength */                                             \
    R(S, FUNCREQTARGETADDR, BYTE, 77, ONE, V) /* CP_FuncReqTargetAddr */                                           \
    R(S, FUNCRESPTARGETADDR, BYTE, 79, ONE, V) /* CP_FuncRespTargetAddr */                                         \
    R(S, HEADERFORMATKW, BYTE, 81, ONE, V) /* CP_HeaderFormatKW */                                                 \
    R(S, INITIALIZATIONSETTINGS, BYTE, 82, ONE, V) /* CP_InitializationSettings */                                 \
    R(S, P1MAX, DWORD, 95, T100US, V) /* CP_P1Max */                                                               \
    R(S, P4MIN, DWORD, 98, T100US, V) /* CP_P4Min */                                                               \
    R(S, PHYSREQTARGETADDR, BYTE, 100, ONE, V) /* CP_PhysReqTargetAddr */                                          \
    R(S, REQUESTADDRMODE, BYTE, 105, ONE, V) /* CP_RequestAddrMode */                                              \
    R(S, TESTERSOURCEADDRESS, BYTE, 113, ONE, V) /* CP_TesterSourceAddress */                                      \
    R(S, TIDLE, DWORD, 114, T100US, V) /* CP_TIdle */                                                              \
    R(S, TINIL, DWORD, 115, T100US, V) /* CP_TInil */                                                              \
    R(S, TWUP, DWORD, 117, T100US, V) /* CP_TWup */                                                                \
    R(S, W1MAX, DWORD, 118, T100US, V) /* CP_W1Max */                                                              \
    R(S, W2MAX, DWORD, 120, T100US, V) /* CP_W2Max */                                                              \
    R(S, W3MAX, DWORD, 122, T100US, V) /* CP_W3Max */                                                              \
    R(S, W4MAX, DWORD, 124, T100US, V) /* CP_W4Max */                                                              \
    R(S, W4MIN, DWORD, 125, T100US, V) /* CP_W4Min */                                                              \
    R(S, ZW2000_FLAG, BYTE, CPS_FIELD_NO_CP, ONE, ZW2000_FLAG) /* always 0 (CCP_ISO14230_2) or 1 (CCP_ZW2000_2) */ \
    R(S, ACCESSTIMINGOVERRIDE, DWORD, 44, ONE, V) /* CP_AccessTimingOverride */                                    \
    R(S, EXTENDEDTIMING, DWORD, 72, ONE, V) /* CP_ExtendedTiming */                                                \
    R(S, P1MIN, DWORD, 96, T100US, V) /* CP_P1Min */                                                               \
    R(S, P4MAX, DWORD, 97, T100US, V) /* CP_P4Max */                                                               \
    R(S, W1MIN, DWORD, 119, T100US, V) /* CP_W1Min */                                                              \
    R(S, W2MIN, DWORD, 121, T100US, V) /* CP_W2Min */                                                              \
    R(S, W3MIN, DWORD, 123, T100US, V) /* CP_W3Min */                                                              \
    R(S, ENABLECONCATENATION, BYTE, 71, ONE, V) /* CP_EnableConcatenation */                                       \
    R(S, FUNCREQFORMATPRIORITYTYPE, BYTE, 76, ONE, V) /* CP_FuncReqFormatPriorityType */                           \
    R(S, FUNCRESPFORMATPRIORITYTYPE, BYTE, 78, ONE, V) /* CP_FuncRespFormatPriorityType */                         \
    R(S, PHYSREQFORMATPRIORITYTYPE, BYTE, 99, ONE, V) /* CP_PhysReqFormatPriorityType */                           \
    R(S, PHYSRESPFORMATPRIORITYTYPE, BYTE, 101, ONE, V) /* CP_PhysRespFormatPriorityType */                        \
    R(S, REPEATREQCOUNTTRANS, BYTE, 102, ONE, V) /* CP_RepeatReqCountTrans */                                      \
    R(S, ZW2000_5BAUDFLASHPROGINIT, BYTE, 201, ONE, V) /* CPM_ZW2000_5BaudFlashProgInit */                         \
    R(S, ZWTP_5BAUDADDRESSPARITY, BYTE, 181, ONE, V) /* CPM_ZWTP_5BaudAddressParity */

/* TP 2.0 transport set (CCP_ZW2000_TP20_2) */
#define CPS_ROWS_CPTP20(R, S) \
    R(S, ENABLECONCATENATION, BYTE, 71, ONE, V) /* CP_EnableConcatenation */                         \
    R(S, ZWTP_APPLICATIONTYPE, BYTE, 193, ONE, V) /* CPM_ZWTP_ApplicationType */                     \
    R(S, ZWTP_BLOCKSIZE, BYTE, 148, ONE, V) /* CPM_ZWTP_BlockSize */                                 \
    R(S, ZWTP_CONNECTIONTESTMODE, BYTE, 194, ONE, V) /* CPM_ZWTP_ConnectionTestMode */               \
    R(S, ZWTP_DESTADDR, BYTE, 158, ONE, V) /* CPM_ZWTP_DestAddr */                                   \
    R(S, ZWTP_EOMACKHANDLING, BYTE, 183, ONE, V) /* CPM_ZWTP_EOMAckHandling */                       \
    R(S, ZWTP_MNCT, WORD, 154, ONE, V) /* CPM_ZWTP_MNCT */                                           \
    R(S, ZWTP_MNT, WORD, 152, ONE, V) /* CPM_ZWTP_MNT */                                             \
    R(S, ZWTP_MNTB, WORD, 153, ONE, V) /* CPM_ZWTP_MNTB */                                           \
    R(S, ZWTP_MNTC, BYTE, 151, ONE, V) /* CPM_ZWTP_MNTC */                                           \
    R(S, ZWTP_T_CT, DWORD, 145, T100US, V) /* CPM_ZWTP_T_CT */                                       \
    R(S, ZWTP_T_WAIT, DWORD, 146, T100US, V) /* CPM_ZWTP_T_Wait */                                   \
    R(S, ZWTP_T1, DWORD, 139, T100US, V) /* CPM_ZWTP_T1 */                                           \
    R(S, ZWTP_T3, DWORD, 140, T100US, V) /* CPM_ZWTP_T3 */                                           \
    R(S, ZWTP_TE, DWORD, 137, T100US, V) /* CPM_ZWTP_TE */                                           \
    R(S, ZWTP_TN, DWORD, 138, T100US, V) /* CPM_ZWTP_TN */                                           \
    R(S, ZWTP_TESTERADDR, BYTE, 192, ONE, V) /* CPM_ZWTP_TesterAddr */                               \
    R(S, ZWTP_DC_RESPONSETIMEOUT, DWORD, 156, T100US, V) /* CPM_ZWTP_DC_ResponseTimeout */           \
    R(S, ZWTP_BLOCKSIZEOVERRIDEHANDLING, BYTE, 150, ONE, V) /* CPM_ZWTP_BlockSizeOverrideHandling */ \
    R(S, ZWTP_BLOCKSIZEOVERRIDEVALUE, BYTE, 149, ONE, V) /* CPM_ZWTP_BlockSizeOverrideValue */       \
    R(S, ZWTP_T1ECUOVERRIDEHANDLING, BYTE, 142, ONE, V) /* CPM_ZWTP_T1EcuOverrideHandling */         \
    R(S, ZWTP_T1ECUOVERRIDEVALUE, DWORD, 141, T100US, V) /* CPM_ZWTP_T1EcuOverrideValue */           \
    R(S, ZWTP_T3ECUOVERRIDEHANDLING, BYTE, 144, ONE, V) /* CPM_ZWTP_T3EcuOverrideHandling */         \
    R(S, ZWTP_T3ECUOVERRIDEVALUE, DWORD, 143, T100US, V) /* CPM_ZWTP_T3EcuOverrideValue */           \
    R(S, ZWTP_DC_REQUESTTIME, DWORD, 195, T100US, V) /* CPM_ZWTP_DC_RequestTime */                   \
    R(S, ZWTP_INFORECEIVE, BYTE, 199, ONE, V) /* CPM_ZWTP_InfoReceive */                             \
    R(S, ZWTP_INFOTRANSMIT, BYTE, 200, ONE, V) /* CPM_ZWTP_InfoTransmit */                           \
    R(S, ZWTP_SNDTIMEOUT, DWORD, 147, T100US, V) /* CPM_ZWTP_SndTimeout */                           \
    R(S, ZWTP_TESTERACKDELAY, DWORD, 197, T100US, V) /* CPM_ZWTP_TesterAckDelay */                   \
    R(S, ZWTP_TESTERTEDELAY, DWORD, 198, T100US, V) /* CPM_ZWTP_TesterTEDelay */                     \
    R(S, ZWTP_COMFORTDIAG, BYTE, 185, ONE, V) /* CPM_ZWTP_ComfortDiag */                             \
    R(S, ZWTP_PHYSIDFORMAT, BYTE, 157, ONE, V) /* CPM_ZWTP_PhysIdFormat */                           \
    R(S, ZWTP_PHYSREQIDCON, DWORD, 161, ONE, V) /* CPM_ZWTP_PhysReqIdCon */                          \
    R(S, ZWTP_PHYSREQIDSETUP, DWORD, 159, ONE, V) /* CPM_ZWTP_PhysReqIdSetup */                      \
    R(S, ZWTP_PHYSRESPIDCON, DWORD, 162, ONE, V) /* CPM_ZWTP_PhysRespIdCon */                        \
    R(S, ZWTP_PHYSRESPIDSETUP, DWORD, 160, ONE, V) /* CPM_ZWTP_PhysRespIdSetup */

/* TP 1.6 transport set (CCP_ZW2000_TP16_2) */
#define CPS_ROWS_CPTP16(R, S) \
    R(S, ZWTP_T1, DWORD, 139, T100US, V) /* CPM_ZWTP_T1 */                                           \
    R(S, ZWTP_T3, DWORD, 140, T100US, V) /* CPM_ZWTP_T3 */                                           \
    R(S, ZWTP_T2, DWORD, 186, T100US, V) /* CPM_ZWTP_T2 */                                           \
    R(S, ZWTP_T4, DWORD, 189, T100US, V) /* CPM_ZWTP_T4 */                                           \
    R(S, ZWTP_TE, DWORD, 137, T100US, V) /* CPM_ZWTP_TE */                                           \
    R(S, ZWTP_TN, DWORD, 138, T100US, V) /* CPM_ZWTP_TN */                                           \
    R(S, ZWTP_BLOCKSIZE, BYTE, 148, ONE, V) /* CPM_ZWTP_BlockSize */                                 \
    R(S, ZWTP_MNTC, BYTE, 151, ONE, V) /* CPM_ZWTP_MNTC */                                           \
    R(S, ZWTP_MNT, DWORD, 152, ONE, V) /* CPM_ZWTP_MNT */                                            \
    R(S, 5BAUDADDRESSPHYS, BYTE, 42, ONE, V) /* CP_5BaudAddressPhys */                               \
    R(S, ENABLECONCATENATION, BYTE, 71, ONE, V) /* CP_EnableConcatenation */                         \
    R(S, HEADERFORMATKW, BYTE, 81, ONE, V) /* CP_HeaderFormatKW */                                   \
    R(S, PHYSREQFORMATPRIORITYTYPE, BYTE, 99, ONE, V) /* CP_PhysReqFormatPriorityType */             \
    R(S, PHYSREQTARGETADDR, BYTE, 100, ONE, V) /* CP_PhysReqTargetAddr */                            \
    R(S, PHYSRESPFORMATPRIORITYTYPE, BYTE, 101, ONE, V) /* CP_PhysRespFormatPriorityType */          \
    R(S, TESTERSOURCEADDRESS, BYTE, 113, ONE, V) /* CP_TesterSourceAddress */                        \
    R(S, ZWTP_BUSTYPECLASS, BYTE, 184, ONE, V) /* CPM_ZWTP_BusTypeClass */                           \
    R(S, ZWTP_CHECKSUMCHECK, BYTE, 182, ONE, V) /* CPM_ZWTP_ChecksumCheck */                         \
    R(S, ZWTP_DESTADDR, BYTE, 158, ONE, V) /* CPM_ZWTP_DestAddr */                                   \
    R(S, ZWTP_TESTERADDR, BYTE, 192, ONE, V) /* CPM_ZWTP_TesterAddr */                               \
    R(S, ZWTP_EOMACKHANDLING, BYTE, 183, ONE, V) /* CPM_ZWTP_EOMAckHandling */                       \
    R(S, ZWTP_BLOCKSIZEOVERRIDEHANDLING, BYTE, 150, ONE, V) /* CPM_ZWTP_BlockSizeOverrideHandling */ \
    R(S, ZWTP_BLOCKSIZEOVERRIDEVALUE, BYTE, 149, ONE, V) /* CPM_ZWTP_BlockSizeOverrideValue */       \
    R(S, ZWTP_T1ECUOVERRIDEHANDLING, BYTE, 142, ONE, V) /* CPM_ZWTP_T1EcuOverrideHandling */         \
    R(S, ZWTP_T1ECUOVERRIDEVALUE, DWORD, 141, T100US, V) /* CPM_ZWTP_T1EcuOverrideValue */           \
    R(S, ZWTP_T2ECUOVERRIDEHANDLING, BYTE, 188, ONE, V) /* CPM_ZWTP_T2EcuOverrideHandling */         \
    R(S, ZWTP_T2ECUOVERRIDEVALUE, DWORD, 187, T100US, V) /* CPM_ZWTP_T2EcuOverrideValue */           \
    R(S, ZWTP_T3ECUOVERRIDEHANDLING, BYTE, 144, ONE, V) /* CPM_ZWTP_T3EcuOverrideHandling */         \
    R(S, ZWTP_T3ECUOVERRIDEVALUE, DWORD, 143, T100US, V) /* CPM_ZWTP_T3EcuOverrideValue */           \
    R(S, ZWTP_T4ECUOVERRIDEHANDLING, BYTE, 191, ONE, V) /* CPM_ZWTP_T4EcuOverrideHandling */         \
    R(S, ZWTP_T4ECUOVERRIDEVALUE, DWORD, 190, T100US, V) /* CPM_ZWTP_T4EcuOverrideValue */           \
    R(S, ZWTP_COMFORTDIAG, BYTE, 185, ONE, V) /* CPM_ZWTP_ComfortDiag */                             \
    R(S, ZWTP_PHYSIDFORMAT, BYTE, 157, ONE, V) /* CPM_ZWTP_PhysIdFormat */                           \
    R(S, ZWTP_PHYSREQIDCON, DWORD, 161, ONE, V) /* CPM_ZWTP_PhysReqIdCon */                          \
    R(S, ZWTP_PHYSREQIDSETUP, DWORD, 159, ONE, V) /* CPM_ZWTP_PhysReqIdSetup */                      \
    R(S, ZWTP_PHYSRESPIDCON, DWORD, 162, ONE, V) /* CPM_ZWTP_PhysRespIdCon */                        \
    R(S, ZWTP_PHYSRESPIDSETUP, DWORD, 160, ONE, V) /* CPM_ZWTP_PhysRespIdSetup */                    \
    R(S, ECURESPSOURCEADDRESS, BYTE, 70, ONE, V) /* CP_EcuRespSourceAddress */                       \
    R(S, REQUESTADDRMODE, BYTE, 105, ONE, V) /* CP_RequestAddrMode */                                \
    R(S, 5BAUDADDRESSFUNC, BYTE, 41, ONE, V) /* CP_5BaudAddressFunc */                               \
    R(S, 5BAUDMODE, BYTE, 43, ONE, V) /* CP_5BaudMode */                                             \
    R(S, INITIALIZATIONSETTINGS, BYTE, 82, ONE, V) /* CP_InitializationSettings */                   \
    R(S, ZWTP_5BAUDADDRESSPARITY, BYTE, 181, ONE, V) /* CPM_ZWTP_5BaudAddressParity */               \
    R(S, ZWTP_DC_REQUESTTIME, DWORD, 195, T100US, V) /* CPM_ZWTP_DC_RequestTime */                   \
    R(S, ZWTP_DC_RESPONSETIMEOUT, DWORD, 156, T100US, V) /* CPM_ZWTP_DC_ResponseTimeout */           \
    R(S, ZWTP_ECUADDRESSQFMODE, BYTE, 196, ONE, V) /* CPM_ZWTP_EcuAddressQfMode */                   \
    R(S, ZWTP_SNDTIMEOUT, DWORD, 147, T100US, V) /* CPM_ZWTP_SndTimeout */                           \
    R(S, ZWTP_TESTERACKDELAY, DWORD, 197, T100US, V) /* CPM_ZWTP_TesterAckDelay */                   \
    R(S, ZWTP_TESTERTEDELAY, DWORD, 198, T100US, V) /* CPM_ZWTP_TesterTEDelay */

/* Application set of TP 2.0 and TP 1.6 links (CCP_ZW2000_TP20_3, CCP_ZW2000_TP16_3) */
#define CPS_ROWS_CPKWP2000(R, S) \
    R(S, P2MAX, DWORD, 12, T100US, V) /* CP_P2Max */                                                  \
    R(S, P2MIN, DWORD, 13, T100US, V) /* CP_P2Min */                                                  \
    R(S, P2STAR, DWORD, 14, T100US, V) /* CP_P2Star */                                                \
    R(S, P3MIN, DWORD, 16, T100US, V) /* CP_P3Min */                                                  \
    R(S, RC21COMPLETIONTIMEOUT, DWORD, 18, T100US, V) /* CP_RC21CompletionTimeout */                  \
    R(S, RC21HANDLING, BYTE, 19, ONE, V) /* CP_RC21Handling */                                        \
    R(S, RC21REQUESTTIME, DWORD, 20, T100US, V) /* CP_RC21RequestTime */                              \
    R(S, RC23COMPLETIONTIMEOUT, DWORD, 21, T100US, V) /* CP_RC23CompletionTimeout */                  \
    R(S, RC23HANDLING, BYTE, 22, ONE, V) /* CP_RC23Handling */                                        \
    R(S, RC23REQUESTTIME, DWORD, 23, T100US, V) /* CP_RC23RequestTime */                              \
    R(S, RC78COMPLETIONTIMEOUT, DWORD, 24, T100US, V) /* CP_RC78CompletionTimeout */                  \
    R(S, RC78HANDLING, BYTE, 25, ONE, V) /* CP_RC78Handling */                                        \
    R(S, RCBYTEOFFSET, DWORD, 26, ONE, V) /* CP_RCByteOffset */                                       \
    R(S, STARTMSGINDENABLE, BYTE, 29, ONE, V) /* CP_StartMsgIndEnable */                              \
    R(S, CYCLICRESPTIMEOUT, DWORD, 7, T100US, V) /* CP_CyclicRespTimeout */                           \
    R(S, REPEATREQCOUNTAPP, DWORD, 27, ONE, V) /* CP_RepeatReqCountApp */                             \
    R(S, TESTERPRESENTTIME, DWORD, 39, T100US, V) /* CP_TesterPresentTime */                          \
    R(S, TESTERPRESENTHANDLING, BYTE, 35, ONE, V) /* CP_TesterPresentHandling */                      \
    R(S, TESTERPRESENTREQRSP, BYTE, 37, ONE, V) /* CP_TesterPresentReqRsp */                          \
    R(S, TESTERPRESENTMESSAGE, BYTES(12), 36, ONE, V) /* CP_TesterPresentMessage */                   \
    R(S, TESTERPRESENTMESSAGE_LEN, ACTLEN(12), 36, ONE, V) /* CP_TesterPresentMessage length */       \
    R(S, TESTERPRESENTADDRMODE, BYTE, 32, ONE, V) /* CP_TesterPresentAddrMode */                      \
    R(S, TESTERPRESENTSENDTYPE, BYTE, 38, ONE, V) /* CP_TesterPresentSendType */                      \
    R(S, TESTERPRESENTEXPPOSRESP, BYTES(12), 33, ONE, V) /* CP_TesterPresentExpPosResp */             \
    R(S, TESTERPRESENTEXPPOSRESP_LEN, ACTLEN(12), 33, ONE, V) /* CP_TesterPresentExpPosResp length */ \
    R(S, TESTERPRESENTEXPNEGRESP, BYTES(12), 34, ONE, V) /* CP_TesterPresentExpNegResp */             \
    R(S, TESTERPRESENTEXPNEGRESP_LEN, ACTLEN(12), 34, ONE, V) /* CP_TesterPresentExpNegResp length */ \
    R(S, SUSPENDQUEUEONERROR, BYTE, 30, ONE, V) /* CP_SuspendQueueOnError */

/* KW1281 set: application part (CCP_KW1281_3) at bytes 0 to 59, transport part
   (CCP_KW1281_2) at bytes 60 to 100; the engine keeps both in one buffer */
#define CPS_ROWS_CPKW1281_3(R, S) \
    R(S, P2MAX, DWORD, 12, T100US, V) /* CP_P2Max */                                                    \
    R(S, P3MIN, DWORD, 16, T100US, V) /* CP_P3Min */                                                    \
    R(S, STARTMSGINDENABLE, BYTE, 29, ONE, V) /* CP_StartMsgIndEnable */                                \
    R(S, SUSPENDQUEUEONERROR, BYTE, 30, ONE, V) /* CP_SuspendQueueOnError */                            \
    R(S, TESTERPRESENTEXPPOSRESP, BYTES(12), 33, ONE, V) /* CP_TesterPresentExpPosResp */               \
    R(S, TESTERPRESENTEXPPOSRESP_LEN, ACTLEN(12), 33, ONE, V) /* CP_TesterPresentExpPosResp length */   \
    R(S, TESTERPRESENTHANDLING, BYTE, 35, ONE, V) /* CP_TesterPresentHandling */                        \
    R(S, TESTERPRESENTMESSAGE, BYTES(12), 36, ONE, V) /* CP_TesterPresentMessage */                     \
    R(S, TESTERPRESENTMESSAGE_LEN, ACTLEN(12), 36, ONE, V) /* CP_TesterPresentMessage length */         \
    R(S, TESTERPRESENTREQRSP, BYTE, 37, ONE, V) /* CP_TesterPresentReqRsp */                            \
    R(S, TESTERPRESENTTIME, DWORD, 39, T100US, V) /* CP_TesterPresentTime */                            \
    R(S, TRANSMITINDENABLE, BYTE, 40, ONE, V) /* CP_TransmitIndEnable */                                \
    R(S, ZW1281_COLLECTBLOCKSONIDLE, BYTE, 168, ONE, V) /* CPM_ZW1281_CollectBlocksOnIdle */            \
    R(S, ZW1281_DISABLEBLOCKTITLECHECK, BYTE, 169, ONE, V) /* CPM_ZW1281_DisableBlockTitleCheck */      \
    R(S, ZW1281_GENERATEHEADER, BYTE, 170, ONE, V) /* CPM_ZW1281_GenerateHeader */                      \
    R(S, ZW1281_MAXNOACK1ECU, BYTE, 171, ONE, V) /* CPM_ZW1281_MaxNoAck1Ecu */                          \
    R(S, ZW1281_MAXNOACK1TG, BYTE, 172, ONE, V) /* CPM_ZW1281_MaxNoAck1TG */                            \
    R(S, ZW1281_P2MAX_SGID, DWORD, 173, ONE, V) /* CPM_ZW1281_P2Max_SGID */                             \
    R(S, ZW1281_REMOVEHEADER, BYTE, 174, ONE, V) /* CPM_ZW1281_RemoveHeader */                          \
    R(S, ZW1281_REPEATLASTBLOCK, BYTE, 175, ONE, V) /* CPM_ZW1281_RepeatLastBlock */                    \
    R(S, ZW1281_RESPTOSTOPCOMM, BYTE, 176, ONE, V) /* CPM_ZW1281_RespToStopComm */                      \
    R(S, ZW1281_SKIPACKCOMPLETIONTIMEOUT, DWORD, 177, ONE, V) /* CPM_ZW1281_SkipAckCompletionTimeout */ \
    R(S, ZW1281_SKIPLEADINGACKBLOCKS, BYTE, 178, ONE, V) /* CPM_ZW1281_SkipLeadingAckBlocks */

/* KW1281 transport part, from byte 60 */
#define CPS_ROWS_CPKW1281_2(R, S) \
    R(S, 5BAUDADDRESSPHYS, BYTE, 42, ONE, V) /* CP_5BaudAddressPhys */                                 \
    R(S, ENABLECONCATENATION, BYTE, 71, ONE, V) /* CP_EnableConcatenation */                           \
    R(S, P1MAX, DWORD, 95, T100US, V) /* CP_P1Max */                                                   \
    R(S, P4MIN, DWORD, 98, T100US, V) /* CP_P4Min */                                                   \
    R(S, TIDLE, DWORD, 114, T100US, V) /* CP_TIdle */                                                  \
    R(S, W1MAX, DWORD, 118, T100US, V) /* CP_W1Max */                                                  \
    R(S, W2MAX, DWORD, 120, T100US, V) /* CP_W2Max */                                                  \
    R(S, W3MAX, DWORD, 122, T100US, V) /* CP_W3Max */                                                  \
    R(S, W4MAX, DWORD, 124, T100US, V) /* CP_W4Max */                                                  \
    R(S, W4MIN, DWORD, 125, T100US, V) /* CP_W4Min */                                                  \
    R(S, ZW1281_5BAUDCOMBIINITIALIZATION, BYTE, 179, ONE, V) /* CPM_ZW1281_5BaudCombiInitialization */ \
    R(S, ZW1281_P1SLOW, DWORD, 180, T100US, V) /* CPM_ZW1281_P1Slow */                                 \
    R(S, ZWTP_5BAUDADDRESSPARITY, BYTE, 181, ONE, V) /* CPM_ZWTP_5BaudAddressParity */                 \
    R(S, ZWTP_CHECKSUMCHECK, BYTE, 182, ONE, V) /* CPM_ZWTP_ChecksumCheck */

/* Raw CAN application set (CCP_ISO11898_RAW_3) */
#define CPS_ROWS_CP11898_RAW_3(R, S) \
    R(S, CYCLICRESPTIMEOUT, DWORD, 7, T100US, V) /* CP_CyclicRespTimeout */         \
    R(S, P2MAX, DWORD, 12, T100US, V) /* CP_P2Max */                                \
    R(S, P3PHYS, DWORD, 17, T100US, V) /* CP_P3Phys */                              \
    R(S, P3FUNC, DWORD, 15, T100US, V) /* CP_P3Func */                              \
    R(S, SWCAN_HIGHVOLTAGE, BYTE, 31, ONE, V) /* CP_SwCan_HighVoltage */            \
    R(S, REPEATREQCOUNTAPP, DWORD, 27, ONE, V) /* CP_RepeatReqCountApp */           \
    R(S, RAWCANSEQUENCEHANDLING, BYTE, 217, ONE, V) /* CP_RawCanSequenceHandling */

/* Raw CAN transport set (CCP_ISO11898_RAW_2); the PC always sends 10000 at offset 0,
   the engine's single-ComParam form writes CP_As there */
#define CPS_ROWS_CP11898_RAW_2(R, S) \
    R(S, AS, DWORD, 46, T100US, AS_10000) /* CP_As */                            \
    R(S, CANFILLERBYTE, BYTE, 52, ONE, V) /* CP_CanFillerByte */                 \
    R(S, CANFILLERBYTEHANDLING, BYTE, 53, ONE, V) /* CP_CanFillerByteHandling */ \
    R(S, SENDREMOTEFRAME, BYTE, 104, ONE, V) /* CP_SendRemoteFrame */

/* Monitoring set (CCP_MONITORING) */
#define CPS_ROWS_CPMON(R, S) \
    R(S, DATAPACKETSIZE, DWORD, 163, ONE, V) /* CP_DataPacketSize */                    \
    R(S, COLLECTTIMEOUT, DWORD, 164, X10, V) /* CP_CollectTimeout */                    \
    R(S, MONITOREDCHANNELS, BYTE, 165, ONE, V) /* CP_MonitoredChannels */               \
    R(S, SETCANFILTERBITS, LONGS(2), 167, ONE, V) /* CP_SetCanFilterBits */             \
    R(S, SETCANFILTERIDS_LEN, ACTLEN(100), 166, ONE, V) /* CP_SetCanFilterIds length */ \
    R(S, SETCANFILTERIDS, LONGS(100), 166, ONE, V) /* CP_SetCanFilterIds */

/* CAN physical set (CCP_ISO11898) */
#define CPS_ROWS_CP11898_1(R, S) \
    R(S, RESERVED, BYTE, CPS_FIELD_NO_CP, ONE, ZERO) /* always 0 */ \
    R(S, BAUDRATE, DWORD, 126, ONE, V) /* CP_Baudrate */            \
    R(S, BITSAMPLEPOINT, WORD, 127, ONE, V) /* CP_BitSamplePoint */ \
    R(S, SYNCJUMPWIDTH, WORD, 134, ONE, V) /* CP_SyncJumpWidth */   \
    R(S, SAMPLESPERBIT, BYTE, 133, ONE, V) /* CP_SamplesPerBit */   \
    R(S, LISTENONLY, BYTE, 131, ONE, V) /* CP_ListenOnly */

/* K-Line physical set (CCP_ISO14230_1) */
#define CPS_ROWS_CP14230_1(R, S) \
    R(S, BAUDRATE, DWORD, 126, ONE, V) /* CP_Baudrate */        \
    R(S, UARTCONFIG, BYTE, 136, ONE, V) /* CP_UartConfig */     \
    R(S, K_L_LINEINIT, BYTE, 129, ONE, V) /* CP_K_L_LineInit */ \
    R(S, K_LINEPULLUP, BYTE, 130, ONE, V) /* CP_K_LinePullup */

/* ISO 15765 URID record (CCP_ISO15765_2, CCP_ISO15765_4) */
#define CPS_ROWS_CPURID_ISOTP(R, S) \
    R(S, URID, DWORD, CPS_FIELD_NO_CP, ONE, URID) /* UniqueRespIdentifier */ \
    R(S, CANPHYSREQEXTADDR, BYTE, 59, ONE, V) /* CP_CanPhysReqExtAddr */     \
    R(S, CANPHYSREQFORMAT, BYTE, 60, ONE, V) /* CP_CanPhysReqFormat */       \
    R(S, CANPHYSREQID, DWORD, 61, ONE, V) /* CP_CanPhysReqId */              \
    R(S, CANRESPUSDTEXTADDR, BYTE, 62, ONE, V) /* CP_CanRespUSDTExtAddr */   \
    R(S, CANRESPUSDTFORMAT, BYTE, 63, ONE, V) /* CP_CanRespUSDTFormat */     \
    R(S, CANRESPUSDTID, DWORD, 64, ONE, V) /* CP_CanRespUSDTId */            \
    R(S, CANRESPUUDTEXTADDR, BYTE, 65, ONE, V) /* CP_CanRespUUDTExtAddr */   \
    R(S, CANRESPUUDTFORMAT, BYTE, 66, ONE, V) /* CP_CanRespUUDTFormat */     \
    R(S, CANRESPUUDTID, DWORD, 67, ONE, V) /* CP_CanRespUUDTId */

/* Raw CAN URID record (CCP_ISO11898_RAW_2) */
#define CPS_ROWS_CPURID_11898(R, S) \
    R(S, URID, DWORD, CPS_FIELD_NO_CP, ONE, URID) /* UniqueRespIdentifier */ \
    R(S, CANPHYSREQEXTADDR, BYTE, 59, ONE, V) /* CP_CanPhysReqExtAddr */     \
    R(S, CANPHYSREQFORMAT, BYTE, 60, ONE, V) /* CP_CanPhysReqFormat */       \
    R(S, CANPHYSREQID, DWORD, 61, ONE, V) /* CP_CanPhysReqId */              \
    R(S, CANRESPUUDTEXTADDR, BYTE, 65, ONE, V) /* CP_CanRespUUDTExtAddr */   \
    R(S, CANRESPUUDTFORMAT, BYTE, 66, ONE, V) /* CP_CanRespUUDTFormat */     \
    R(S, CANRESPUUDTID, DWORD, 67, ONE, V) /* CP_CanRespUUDTId */

/* K-Line URID record (CCP_ISO14230_2, CCP_ZW2000_2) */
#define CPS_ROWS_CPURID_KWP(R, S) \
    R(S, URID, DWORD, CPS_FIELD_NO_CP, ONE, URID) /* UniqueRespIdentifier */                \
    R(S, ECURESPSOURCEADDRESS, BYTE, 70, ONE, V) /* CP_EcuRespSourceAddress */              \
    R(S, FUNCRESPFORMATPRIORITYTYPE, BYTE, 78, ONE, V) /* CP_FuncRespFormatPriorityType */  \
    R(S, FUNCRESPTARGETADDR, BYTE, 79, ONE, V) /* CP_FuncRespTargetAddr */                  \
    R(S, PHYSRESPFORMATPRIORITYTYPE, BYTE, 101, ONE, V) /* CP_PhysRespFormatPriorityType */

/* TP 2.0 and TP 1.6 URID record (always one, built from the transport set) */
#define CPS_ROWS_CPURID_ZWTP(R, S) \
    R(S, URID, DWORD, CPS_FIELD_NO_CP, ONE, URID) /* UniqueRespIdentifier */      \
    R(S, ZWTP_COMFORTDIAG, BYTE, 185, ONE, V) /* CPM_ZWTP_ComfortDiag */          \
    R(S, ZWTP_PHYSIDFORMAT, BYTE, 157, ONE, V) /* CPM_ZWTP_PhysIdFormat */        \
    R(S, ZWTP_PHYSREQIDCON, DWORD, 161, ONE, V) /* CPM_ZWTP_PhysReqIdCon */       \
    R(S, ZWTP_PHYSREQIDSETUP, DWORD, 159, ONE, V) /* CPM_ZWTP_PhysReqIdSetup */   \
    R(S, ZWTP_PHYSRESPIDCON, DWORD, 162, ONE, V) /* CPM_ZWTP_PhysRespIdCon */     \
    R(S, ZWTP_PHYSRESPIDSETUP, DWORD, 160, ONE, V) /* CPM_ZWTP_PhysRespIdSetup */

/* Element width and count of each encoding. */
#define CPS_W_BYTE 1
#define CPS_N_BYTE 1
#define CPS_W_WORD 2
#define CPS_N_WORD 1
#define CPS_W_DWORD 4
#define CPS_N_DWORD 1
#define CPS_W_BYTES(n) 1
#define CPS_N_BYTES(n) (n)
#define CPS_W_LONGS(n) 4
#define CPS_N_LONGS(n) (n)
#define CPS_W_ACTLEN(n) 1
#define CPS_N_ACTLEN(n) 1
/* clang-format on */

/* The bytes of each set as a structure of byte arrays: offsetof and sizeof give the offsets and
 * sizes of the rows. */
#define CPS_BYTES_ROW(S, F, ENC, CP, UNIT, SRC) uint8_t f##F[CPS_W_##ENC * CPS_N_##ENC];
struct CPS_tBytes_CP15765_2 {
    CPS_ROWS_CP15765_2(CPS_BYTES_ROW, CP15765_2)
};
struct CPS_tBytes_CP15765_3 {
    CPS_ROWS_CP15765_3(CPS_BYTES_ROW, CP15765_3)
};
struct CPS_tBytes_CP14230_2 {
    CPS_ROWS_CP14230_2(CPS_BYTES_ROW, CP14230_2)
};
struct CPS_tBytes_CPTP20 {
    CPS_ROWS_CPTP20(CPS_BYTES_ROW, CPTP20)
};
struct CPS_tBytes_CPTP16 {
    CPS_ROWS_CPTP16(CPS_BYTES_ROW, CPTP16)
};
struct CPS_tBytes_CPKWP2000 {
    CPS_ROWS_CPKWP2000(CPS_BYTES_ROW, CPKWP2000)
};
struct CPS_tBytes_CPKW1281 {
    CPS_ROWS_CPKW1281_3(CPS_BYTES_ROW, CPKW1281)
    CPS_ROWS_CPKW1281_2(CPS_BYTES_ROW, CPKW1281)
};
struct CPS_tBytes_CPKW1281_3 {
    CPS_ROWS_CPKW1281_3(CPS_BYTES_ROW, CPKW1281)
};
struct CPS_tBytes_CP11898_RAW_3 {
    CPS_ROWS_CP11898_RAW_3(CPS_BYTES_ROW, CP11898_RAW_3)
};
struct CPS_tBytes_CP11898_RAW_2 {
    CPS_ROWS_CP11898_RAW_2(CPS_BYTES_ROW, CP11898_RAW_2)
};
struct CPS_tBytes_CPMON {
    CPS_ROWS_CPMON(CPS_BYTES_ROW, CPMON)
};
struct CPS_tBytes_CP11898_1 {
    CPS_ROWS_CP11898_1(CPS_BYTES_ROW, CP11898_1)
};
struct CPS_tBytes_CP14230_1 {
    CPS_ROWS_CP14230_1(CPS_BYTES_ROW, CP14230_1)
};
struct CPS_tBytes_CPURID_ISOTP {
    CPS_ROWS_CPURID_ISOTP(CPS_BYTES_ROW, CPURID_ISOTP)
};
struct CPS_tBytes_CPURID_11898 {
    CPS_ROWS_CPURID_11898(CPS_BYTES_ROW, CPURID_11898)
};
struct CPS_tBytes_CPURID_KWP {
    CPS_ROWS_CPURID_KWP(CPS_BYTES_ROW, CPURID_KWP)
};
struct CPS_tBytes_CPURID_ZWTP {
    CPS_ROWS_CPURID_ZWTP(CPS_BYTES_ROW, CPURID_ZWTP)
};

/* <set>_OFS_<FIELD>, <set>_WID_<FIELD> (element width x count) and <set>_NUM_<FIELD>. */
#define CPS_OFS_ROW(S, F, ENC, CP, UNIT, SRC)                                                      \
    S##_OFS_##F = offsetof(struct CPS_tBytes_##S, f##F), S##_WID_##F = CPS_W_##ENC * CPS_N_##ENC,  \
    S##_NUM_##F = CPS_N_##ENC,
/* clang-format off */
enum CPS_eSetLayout {
    CPS_ROWS_CP15765_2(CPS_OFS_ROW, CP15765_2)
    CP15765_2_SIZE = sizeof(struct CPS_tBytes_CP15765_2),
    CPS_ROWS_CP15765_3(CPS_OFS_ROW, CP15765_3)
    CP15765_3_SIZE = sizeof(struct CPS_tBytes_CP15765_3),
    CPS_ROWS_CP14230_2(CPS_OFS_ROW, CP14230_2)
    CP14230_2_SIZE = sizeof(struct CPS_tBytes_CP14230_2),
    CPS_ROWS_CPTP20(CPS_OFS_ROW, CPTP20)
    CPTP20_SIZE = sizeof(struct CPS_tBytes_CPTP20),
    CPS_ROWS_CPTP16(CPS_OFS_ROW, CPTP16)
    CPTP16_SIZE = sizeof(struct CPS_tBytes_CPTP16),
    CPS_ROWS_CPKWP2000(CPS_OFS_ROW, CPKWP2000)
    CPKWP2000_SIZE = sizeof(struct CPS_tBytes_CPKWP2000),
    CPS_ROWS_CPKW1281_3(CPS_OFS_ROW, CPKW1281)
    CPS_ROWS_CPKW1281_2(CPS_OFS_ROW, CPKW1281)
    CPKW1281_SIZE = sizeof(struct CPS_tBytes_CPKW1281),
    CPKW1281_3_SIZE = sizeof(struct CPS_tBytes_CPKW1281_3), /* application part, first */
    CPKW1281_2_SIZE = CPKW1281_SIZE - CPKW1281_3_SIZE,      /* transport part, from byte 60 */
    CPS_ROWS_CP11898_RAW_3(CPS_OFS_ROW, CP11898_RAW_3)
    CP11898_RAW_3_SIZE = sizeof(struct CPS_tBytes_CP11898_RAW_3),
    CPS_ROWS_CP11898_RAW_2(CPS_OFS_ROW, CP11898_RAW_2)
    CP11898_RAW_2_SIZE = sizeof(struct CPS_tBytes_CP11898_RAW_2),
    CPS_ROWS_CPMON(CPS_OFS_ROW, CPMON)
    CPMON_SIZE = sizeof(struct CPS_tBytes_CPMON),
    CPS_ROWS_CP11898_1(CPS_OFS_ROW, CP11898_1)
    CP11898_1_SIZE = sizeof(struct CPS_tBytes_CP11898_1),
    CPS_ROWS_CP14230_1(CPS_OFS_ROW, CP14230_1)
    CP14230_1_SIZE = sizeof(struct CPS_tBytes_CP14230_1),
    CPS_ROWS_CPURID_ISOTP(CPS_OFS_ROW, CPURID_ISOTP)
    CPURID_ISOTP_SIZE = sizeof(struct CPS_tBytes_CPURID_ISOTP),
    CPS_ROWS_CPURID_11898(CPS_OFS_ROW, CPURID_11898)
    CPURID_11898_SIZE = sizeof(struct CPS_tBytes_CPURID_11898),
    CPS_ROWS_CPURID_KWP(CPS_OFS_ROW, CPURID_KWP)
    CPURID_KWP_SIZE = sizeof(struct CPS_tBytes_CPURID_KWP),
    CPS_ROWS_CPURID_ZWTP(CPS_OFS_ROW, CPURID_ZWTP)
    CPURID_ZWTP_SIZE = sizeof(struct CPS_tBytes_CPURID_ZWTP),
};
/* clang-format on */

/* The sizes the engine link fixes. */
CPS_STATIC_ASSERT(CP15765_2_SIZE == 46, "ISO 15765 transport set");
CPS_STATIC_ASSERT(CP15765_3_SIZE == 113, "Application set of ISO 15765 and K-Line links");
CPS_STATIC_ASSERT(CP14230_2_SIZE == 91, "K-Line transport set");
CPS_STATIC_ASSERT(CPTP20_SIZE == 90, "TP 2.0 transport set");
CPS_STATIC_ASSERT(CPTP16_SIZE == 109, "TP 1.6 transport set");
CPS_STATIC_ASSERT(CPKWP2000_SIZE == 100, "Application set of TP 2.0 and TP 1.6 links");
CPS_STATIC_ASSERT(CPKW1281_SIZE == 101, "KW1281 set");
CPS_STATIC_ASSERT(CP11898_RAW_3_SIZE == 22, "Raw CAN application set");
CPS_STATIC_ASSERT(CP11898_RAW_2_SIZE == 7, "Raw CAN transport set");
CPS_STATIC_ASSERT(CPMON_SIZE == 418, "Monitoring set");
CPS_STATIC_ASSERT(CP11898_1_SIZE == 11, "CAN physical set");
CPS_STATIC_ASSERT(CP14230_1_SIZE == 7, "K-Line physical set");
CPS_STATIC_ASSERT(CPURID_ISOTP_SIZE == 22, "ISO 15765 URID record");
CPS_STATIC_ASSERT(CPURID_11898_SIZE == 16, "Raw CAN URID record");
CPS_STATIC_ASSERT(CPURID_KWP_SIZE == 8, "K-Line URID record");
CPS_STATIC_ASSERT(CPURID_ZWTP_SIZE == 22, "TP 2.0 and TP 1.6 URID record");
CPS_STATIC_ASSERT(CPKW1281_3_SIZE == 60, "KW1281 application part");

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
