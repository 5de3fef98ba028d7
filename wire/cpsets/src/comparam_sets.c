/* ComParam byte sets: field tables, engine defaults and the conversions between wire order and
 * host order. Freestanding C (no libc, no floating point), so the engine and the K-Line module
 * can build it as it stands. */
#include "cpsets/comparam_sets.h"

/* Describes ComParam sets as packed byte blocks and converts them between big-endian wire order
   and the host's own order. Each set has a field table (offset, element width, element count) and
   a default image in wire order, and one descriptor ties the two together. The converters and the
   field accessors walk these tables, so a layout is stated once. Above them, a table by protocol
   names the sets a link uses, which lets a combined block be split into its application and
   transport parts or be put together again. Single ComParams arrive as small wire items and are
   written into sets already held in host order. */
#define CPS_COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) &&                                    \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
/* Selects at compile time which byte helpers the conversions use. With 1, wire order and host
   order are the same and a conversion is a plain copy of the fields. */
#define CPS_HOST_BIG_ENDIAN 1
#elif defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) &&                               \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
/* With 0, the little-endian helpers further down are compiled in and each element of 2 or 4 bytes
   changes its byte order on conversion. */
#define CPS_HOST_BIG_ENDIAN 0
#else
#error "host byte order unknown: define __BYTE_ORDER__"
#endif

/* ---- field tables (the rows of each set, in offset order) ---------------------------------- */
#define CPS_FIELD_ROW(S, F, ENC, CP, UNIT, SRC) {S##_OFS_##F, CPS_W_##ENC, CPS_N_##ENC, CP},

/* CPS_FIELD_ROW turns each row of the list into offset, element width, element count and ComParam
   number, and drops the unit and source columns. The row list is the place to change a field,
   since this table follows from it. */
static const CPS_tField cps_astIso15765_2[] = {CPS_ROWS_CP15765_2(CPS_FIELD_ROW, CP15765_2)};

/* Application part used by both the ISO 15765 and the KWP2000 link types, so a change of layout
   here reaches both. */
static const CPS_tField cps_astIso15765_3[] = {CPS_ROWS_CP15765_3(CPS_FIELD_ROW, CP15765_3)};

/* Transport part of the KWP2000 link type. It follows the ISO_15765_3 part in that link's combined
   block. */
static const CPS_tField cps_astIso14230_2[] = {CPS_ROWS_CP14230_2(CPS_FIELD_ROW, CP14230_2)};

/* Not interchangeable with the TP16 table: some ComParams occur in both, but at other places and
   partly with other widths, such as CPM_ZWTP_MNT with 2 bytes here and 4 there. */
static const CPS_tField cps_astTp20[] = {CPS_ROWS_CPTP20(CPS_FIELD_ROW, CPTP20)};

/* Starts with the timing values, whereas the TP20 set starts with single-byte settings, so an
   offset taken from one of the two sets means nothing in the other. */
static const CPS_tField cps_astTp16[] = {CPS_ROWS_CPTP16(CPS_FIELD_ROW, CPTP16)};

/* Application part shared by the TP20 and TP16 link types. */
static const CPS_tField cps_astKwp2000[] = {CPS_ROWS_CPKWP2000(CPS_FIELD_ROW, CPKWP2000)};

/* clang-format off */
static const CPS_tField cps_astKw1281[] = {
    CPS_ROWS_CPKW1281_3(CPS_FIELD_ROW, CPKW1281)
    CPS_ROWS_CPKW1281_2(CPS_FIELD_ROW, CPKW1281)
};
/* clang-format on */

/* Fields of the application part: the first ones of the KW1281 table. */
#define CPS_COUNT_ROW(S, F, ENC, CP, UNIT, SRC) +1
/* Each row expands to +1, so the enum value is 0 +1 +1 and so on, a compile-time constant. It
   marks where the KW1281 table is split in two, and it follows by itself when a row is added to
   the application list. */
enum { CPS_KW1281_3_FIELDS = 0 CPS_ROWS_CPKW1281_3(CPS_COUNT_ROW, CPKW1281) };

/* Application part of the raw CAN link type; cps_astRaw2 is its transport part. */
static const CPS_tField cps_astRaw3[] = {CPS_ROWS_CP11898_RAW_3(CPS_FIELD_ROW, CP11898_RAW_3)};

/* Transport part for raw CAN. Single ComParams for this link type are written only into this set,
   as its single-ComParam table has no application entry. */
static const CPS_tField cps_astRaw2[] = {CPS_ROWS_CP11898_RAW_2(CPS_FIELD_ROW, CP11898_RAW_2)};

/* Holds array fields: filter bits with 2 elements and filter identifiers with 100. The converter
   reverses each element by itself, not the array as a whole. */
static const CPS_tField cps_astMonitoring[] = {CPS_ROWS_CPMON(CPS_FIELD_ROW, CPMON)};

/* Physical layer of the CAN link types. CPS_vReadCanPhys and CPS_vWriteCanPhys handle the same
   layout without going through this table. */
static const CPS_tField cps_astIso11898_1[] = {CPS_ROWS_CP11898_1(CPS_FIELD_ROW, CP11898_1)};

/* Physical layer shared by the KWP2000 and KW1281 link types. */
static const CPS_tField cps_astIso14230_1[] = {CPS_ROWS_CP14230_1(CPS_FIELD_ROW, CP14230_1)};

/* Each of the URID tables below describes one entry of such a table: a 4-byte UniqueRespIdentifier
   followed by the addressing fields of its protocol. */
static const CPS_tField cps_astUridIsotp[] = {CPS_ROWS_CPURID_ISOTP(CPS_FIELD_ROW, CPURID_ISOTP)};

/* Like the ISO-TP entry but without the three USDT response fields, so the UUDT fields come 6
   bytes earlier. */
static const CPS_tField cps_astUrid11898[] = {CPS_ROWS_CPURID_11898(CPS_FIELD_ROW, CPURID_11898)};

/* Apart from the 4-byte identifier, this entry consists of single bytes, which a conversion copies
   unchanged. */
static const CPS_tField cps_astUridKwp[] = {CPS_ROWS_CPURID_KWP(CPS_FIELD_ROW, CPURID_KWP)};

/* One layout for two sets: both the TP20 and the TP16 URID descriptors point here and differ only
   in name and defaults. A change made for one protocol therefore changes the other as well. */
static const CPS_tField cps_astUridZwtp[] = {CPS_ROWS_CPURID_ZWTP(CPS_FIELD_ROW, CPURID_ZWTP)};

/* ---- engine defaults, wire order ----------------------------------------------------------- */
const uint8_t ISO_15765_2_DEFAULT[CP15765_2_SIZE] = {
    0x01,                   /* CP_RequestAddrMode (105) */
    0x0F,                   /* CP_BlockSize (47) */
    0xFF, 0xFF,             /* CP_BlockSizeOverride (48) */
    0x00, 0x00, 0x27, 0x10, /* CP_As (46), 100 us */
    0x00, 0x00, 0x27, 0x10, /* CP_Ar (45), 100 us */
    0x00, 0x00, 0x27, 0x10, /* CP_Bs (50), 100 us */
    0x00, 0x00, 0x00, 0x64, /* CP_Br (49), 100 us */
    0x00, 0x00, 0x00, 0x64, /* CP_Cs (69), 100 us */
    0x00, 0x00, 0x27, 0x10, /* CP_Cr (68), 100 us */
    0x00, 0x64,             /* CP_StMin (106), x10 */
    0xFF, 0xFF, 0xFF, 0xFF, /* CP_StMinOverride (107), 100 us */
    0x00, 0x00, 0x07, 0xDF, /* CP_CanFuncReqId (57) */
    0x01,                   /* CP_CanFillerByteHandling (53) */
    0xAA,                   /* CP_CanFillerByte (52) */
    0x00,                   /* CP_CanFuncReqExtAddr (55) */
    0x05,                   /* CP_CanFuncReqFormat (56) */
    0x00,                   /* CP_CanDataSizeOffset (51) */
    0x00, 0xFF,             /* CP_CanMaxNumWaitFrames (58) */
    0x00,                   /* CP_SendRemoteFrame (104) */
};

/* Values are big-endian and times count in steps of 100 us: CP_P2Max 00 00 03 E8 is 1000, or 100
   ms, and CP_P2Star EA 60 is 60000, or 6 s. The array size is fixed by the header, so C fills
   missing bytes at the end with zeros without an error; a byte left out in the middle shifts all
   later fields. */
const uint8_t ISO_15765_3_DEFAULT[CP15765_3_SIZE] = {
    0x00, 0x00, 0x03, 0xE8, /* CP_P2Max (12), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_P2Min (13), 100 us */
    0x00, 0x00, 0xEA, 0x60, /* CP_P2Star (14), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CP_P3Func (15), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CP_P3Phys (17), 100 us */
    0x00, 0x00, 0x02, 0x26, /* CP_P3Min (16), 100 us */
    0x00, 0x00, 0x05, 0x14, /* CP_RC21CompletionTimeout (18), 100 us */
    0x00,                   /* CP_RC21Handling (19) */
    0x00, 0x00, 0x00, 0x64, /* CP_RC21RequestTime (20), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_RC23CompletionTimeout (21), 100 us */
    0x00,                   /* CP_RC23Handling (22) */
    0x00, 0x00, 0x00, 0x00, /* CP_RC23RequestTime (23), 100 us */
    0x00, 0x03, 0xD0, 0x90, /* CP_RC78CompletionTimeout (24), 100 us */
    0x02,                   /* CP_RC78Handling (25) */
    0xFF, 0xFF, 0xFF, 0xFF, /* CP_RCByteOffset (26) */
    0x00,                   /* CP_StartMsgIndEnable (29) */
    0x00, 0x00, 0x4E, 0x20, /* CP_TesterPresentTime (39), 100 us */
    0x01,                   /* CP_TesterPresentHandling (35) */
    0x01,                   /* CP_TesterPresentReqRsp (37) */
    /* CP_TesterPresentMessage (36), 12 bytes */
    0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, /* CP_TesterPresentMessage (36), actual length */
    0x00, /* CP_TesterPresentAddrMode (32) */
    0x00, /* CP_TesterPresentSendType (38) */
    /* CP_TesterPresentExpPosResp (33), 12 bytes: all 0 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, /* CP_TesterPresentExpPosResp (33), actual length */
    /* CP_TesterPresentExpNegResp (34), 12 bytes: all 0 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, /* CP_TesterPresentExpNegResp (34), actual length */
    0x00, 0x00, 0x00, 0x00,                   /* CP_CyclicRespTimeout (7), 100 us */
    0x00,                                     /* CP_ModifyTiming (11) */
    0x00, 0x00, 0x03, 0xE8,                   /* CP_CanTransmissionTime (1), 100 us */
    0x00,                                     /* CP_TransmitIndEnable (40) */
    0x00, 0x00, 0x00, 0x00,                   /* CP_RepeatReqCountApp (27) */
};

/* The byte between CP_W4Min and CP_AccessTimingOverride belongs to no ComParam but takes up a
   place, so it must stay for the later offsets to hold. Example of a time: CP_TIdle 0B B8 is 3000
   steps of 100 us, or 300 ms. */
const uint8_t ISO_14230_2_DEFAULT[CP14230_2_SIZE] = {
    0x33,                   /* CP_5BaudAddressFunc (41) */
    0x01,                   /* CP_5BaudAddressPhys (42) */
    0x00,                   /* CP_5BaudMode (43) */
    0x10,                   /* CP_EcuRespSourceAddress (70) */
    0x00,                   /* CP_FillerByte (73) */
    0x00,                   /* CP_FillerByteHandling (74) */
    0x00,                   /* CP_FillerByteLength (75) */
    0x33,                   /* CP_FuncReqTargetAddr (77) */
    0xF1,                   /* CP_FuncRespTargetAddr (79) */
    0x00,                   /* CP_HeaderFormatKW (81) */
    0x02,                   /* CP_InitializationSettings (82) */
    0x00, 0x00, 0x00, 0xC8, /* CP_P1Max (95), 100 us */
    0x00, 0x00, 0x00, 0x32, /* CP_P4Min (98), 100 us */
    0x10,                   /* CP_PhysReqTargetAddr (100) */
    0x01,                   /* CP_RequestAddrMode (105) */
    0xF1,                   /* CP_TesterSourceAddress (113) */
    0x00, 0x00, 0x0B, 0xB8, /* CP_TIdle (114), 100 us */
    0x00, 0x00, 0x00, 0xFA, /* CP_TInil (115), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CP_TWup (117), 100 us */
    0x00, 0x00, 0x0B, 0xB8, /* CP_W1Max (118), 100 us */
    0x00, 0x00, 0x00, 0xC8, /* CP_W2Max (120), 100 us */
    0x00, 0x00, 0x00, 0xC8, /* CP_W3Max (122), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CP_W4Max (124), 100 us */
    0x00, 0x00, 0x00, 0xFA, /* CP_W4Min (125), 100 us */
    0x00,                   /* always 0 (CCP_ISO14230_2) or 1 (CCP_ZW2000_2) */
    0x00, 0x00, 0x00, 0x00, /* CP_AccessTimingOverride (44) */
    0x00, 0x00, 0x00, 0x00, /* CP_ExtendedTiming (72) */
    0x00, 0x00, 0x00, 0x00, /* CP_P1Min (96), 100 us */
    0x00, 0x00, 0x00, 0xC8, /* CP_P4Max (97), 100 us */
    0x00, 0x00, 0x02, 0x58, /* CP_W1Min (119), 100 us */
    0x00, 0x00, 0x00, 0x32, /* CP_W2Min (121), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_W3Min (123), 100 us */
    0x00,                   /* CP_EnableConcatenation (71) */
    0xC0,                   /* CP_FuncReqFormatPriorityType (76) */
    0xC0,                   /* CP_FuncRespFormatPriorityType (78) */
    0x80,                   /* CP_PhysReqFormatPriorityType (99) */
    0x80,                   /* CP_PhysRespFormatPriorityType (101) */
    0x00,                   /* CP_RepeatReqCountTrans (102) */
    0x00,                   /* CPM_ZW2000_5BaudFlashProgInit (201) */
    0x01,                   /* CPM_ZWTP_5BaudAddressParity (181) */
};

/* CPM_ZWTP_MNCT, MNT and MNTB take 2 bytes each, while the neighbouring MNTC takes one.
   CPM_ZWTP_T1 is 1000 steps, or 100 ms, against 1 s in the TP16 defaults. */
const uint8_t ZWG_TP20_DEFAULT[CPTP20_SIZE] = {
    0x01,                   /* CP_EnableConcatenation (71) */
    0x01,                   /* CPM_ZWTP_ApplicationType (193) */
    0x0F,                   /* CPM_ZWTP_BlockSize (148) */
    0x01,                   /* CPM_ZWTP_ConnectionTestMode (194) */
    0x01,                   /* CPM_ZWTP_DestAddr (158) */
    0x00,                   /* CPM_ZWTP_EOMAckHandling (183) */
    0x00, 0x05,             /* CPM_ZWTP_MNCT (154) */
    0x00, 0x02,             /* CPM_ZWTP_MNT (152) */
    0x00, 0x05,             /* CPM_ZWTP_MNTB (153) */
    0x0A,                   /* CPM_ZWTP_MNTC (151) */
    0x00, 0x00, 0x27, 0x10, /* CPM_ZWTP_T_CT (145), 100 us */
    0x00, 0x00, 0x03, 0xE8, /* CPM_ZWTP_T_Wait (146), 100 us */
    0x00, 0x00, 0x03, 0xE8, /* CPM_ZWTP_T1 (139), 100 us */
    0x00, 0x00, 0x00, 0x32, /* CPM_ZWTP_T3 (140), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_TE (137), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_TN (138), 100 us */
    0x00,                   /* CPM_ZWTP_TesterAddr (192) */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_DC_ResponseTimeout (156), 100 us */
    0x00,                   /* CPM_ZWTP_BlockSizeOverrideHandling (150) */
    0x0F,                   /* CPM_ZWTP_BlockSizeOverrideValue (149) */
    0x00,                   /* CPM_ZWTP_T1EcuOverrideHandling (142) */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_T1EcuOverrideValue (141), 100 us */
    0x00,                   /* CPM_ZWTP_T3EcuOverrideHandling (144) */
    0x00, 0x00, 0x00, 0x32, /* CPM_ZWTP_T3EcuOverrideValue (143), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_DC_RequestTime (195), 100 us */
    0x00,                   /* CPM_ZWTP_InfoReceive (199) */
    0x01,                   /* CPM_ZWTP_InfoTransmit (200) */
    0x00, 0x00, 0x03, 0xE8, /* CPM_ZWTP_SndTimeout (147), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CPM_ZWTP_TesterAckDelay (197), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CPM_ZWTP_TesterTEDelay (198), 100 us */
    0x01,                   /* CPM_ZWTP_ComfortDiag (185) */
    0x00,                   /* CPM_ZWTP_PhysIdFormat (157) */
    0x00, 0x00, 0x07, 0x40, /* CPM_ZWTP_PhysReqIdCon (161) */
    0x00, 0x00, 0x02, 0x00, /* CPM_ZWTP_PhysReqIdSetup (159) */
    0x00, 0x00, 0x03, 0x00, /* CPM_ZWTP_PhysRespIdCon (162) */
    0x00, 0x00, 0x02, 0x01, /* CPM_ZWTP_PhysRespIdSetup (160) */
};

/* CPM_ZWTP_MNT takes 4 bytes here. The values behind the override-handling bytes repeat the normal
   ones, for example T1 and its override value are both 00 00 27 10, or 1 s. */
const uint8_t ZWG_TP16_DEFAULT[CPTP16_SIZE] = {
    0x00, 0x00, 0x27, 0x10, /* CPM_ZWTP_T1 (139), 100 us */
    0x00, 0x00, 0x00, 0x32, /* CPM_ZWTP_T3 (140), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_T2 (186), 100 us */
    0x00, 0x00, 0x27, 0x10, /* CPM_ZWTP_T4 (189), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_TE (137), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_TN (138), 100 us */
    0x0F,                   /* CPM_ZWTP_BlockSize (148) */
    0x01,                   /* CPM_ZWTP_MNTC (151) */
    0x00, 0x00, 0x00, 0x01, /* CPM_ZWTP_MNT (152) */
    0x01,                   /* CP_5BaudAddressPhys (42) */
    0x01,                   /* CP_EnableConcatenation (71) */
    0x00,                   /* CP_HeaderFormatKW (81) */
    0x80,                   /* CP_PhysReqFormatPriorityType (99) */
    0x10,                   /* CP_PhysReqTargetAddr (100) */
    0x80,                   /* CP_PhysRespFormatPriorityType (101) */
    0xF1,                   /* CP_TesterSourceAddress (113) */
    0x00,                   /* CPM_ZWTP_BusTypeClass (184) */
    0x01,                   /* CPM_ZWTP_ChecksumCheck (182) */
    0x01,                   /* CPM_ZWTP_DestAddr (158) */
    0x00,                   /* CPM_ZWTP_TesterAddr (192) */
    0x01,                   /* CPM_ZWTP_EOMAckHandling (183) */
    0x00,                   /* CPM_ZWTP_BlockSizeOverrideHandling (150) */
    0x0F,                   /* CPM_ZWTP_BlockSizeOverrideValue (149) */
    0x00,                   /* CPM_ZWTP_T1EcuOverrideHandling (142) */
    0x00, 0x00, 0x27, 0x10, /* CPM_ZWTP_T1EcuOverrideValue (141), 100 us */
    0x00,                   /* CPM_ZWTP_T2EcuOverrideHandling (188) */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_T2EcuOverrideValue (187), 100 us */
    0x00,                   /* CPM_ZWTP_T3EcuOverrideHandling (144) */
    0x00, 0x00, 0x00, 0x32, /* CPM_ZWTP_T3EcuOverrideValue (143), 100 us */
    0x00,                   /* CPM_ZWTP_T4EcuOverrideHandling (191) */
    0x00, 0x00, 0x27, 0x10, /* CPM_ZWTP_T4EcuOverrideValue (190), 100 us */
    0x01,                   /* CPM_ZWTP_ComfortDiag (185) */
    0x00,                   /* CPM_ZWTP_PhysIdFormat (157) */
    0x00, 0x00, 0x07, 0x40, /* CPM_ZWTP_PhysReqIdCon (161) */
    0x00, 0x00, 0x02, 0x00, /* CPM_ZWTP_PhysReqIdSetup (159) */
    0x00, 0x00, 0x07, 0x41, /* CPM_ZWTP_PhysRespIdCon (162) */
    0x00, 0x00, 0x02, 0x01, /* CPM_ZWTP_PhysRespIdSetup (160) */
    0x10,                   /* CP_EcuRespSourceAddress (70) */
    0x01,                   /* CP_RequestAddrMode (105) */
    0x33,                   /* CP_5BaudAddressFunc (41) */
    0x00,                   /* CP_5BaudMode (43) */
    0x00,                   /* CP_InitializationSettings (82) */
    0x01,                   /* CPM_ZWTP_5BaudAddressParity (181) */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_DC_RequestTime (195), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CPM_ZWTP_DC_ResponseTimeout (156), 100 us */
    0x00,                   /* CPM_ZWTP_EcuAddressQfMode (196) */
    0x00, 0x00, 0x03, 0xE8, /* CPM_ZWTP_SndTimeout (147), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CPM_ZWTP_TesterAckDelay (197), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CPM_ZWTP_TesterTEDelay (198), 100 us */
};

/* Close to ISO_15765_3_DEFAULT but not the same layout: CP_P3Func and CP_P3Phys are absent and
   CP_CyclicRespTimeout comes before the tester-present fields. Each message is a fixed 12-byte
   buffer followed by its actual length, so 7F 3E with length 2 means that only the first two bytes
   count. CP_TesterPresentTime is 30000 steps, or 3 s, against 2 s there. */
const uint8_t ZWG_KWP2000_DEFAULT[CPKWP2000_SIZE] = {
    0x00, 0x00, 0x03, 0xE8, /* CP_P2Max (12), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_P2Min (13), 100 us */
    0x00, 0x00, 0xEA, 0x60, /* CP_P2Star (14), 100 us */
    0x00, 0x00, 0x02, 0x26, /* CP_P3Min (16), 100 us */
    0x00, 0x00, 0x05, 0x14, /* CP_RC21CompletionTimeout (18), 100 us */
    0x00,                   /* CP_RC21Handling (19) */
    0x00, 0x00, 0x00, 0x64, /* CP_RC21RequestTime (20), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_RC23CompletionTimeout (21), 100 us */
    0x00,                   /* CP_RC23Handling (22) */
    0x00, 0x00, 0x00, 0x00, /* CP_RC23RequestTime (23), 100 us */
    0x00, 0x03, 0xD0, 0x90, /* CP_RC78CompletionTimeout (24), 100 us */
    0x02,                   /* CP_RC78Handling (25) */
    0xFF, 0xFF, 0xFF, 0xFF, /* CP_RCByteOffset (26) */
    0x00,                   /* CP_StartMsgIndEnable (29) */
    0x00, 0x00, 0x00, 0x00, /* CP_CyclicRespTimeout (7), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_RepeatReqCountApp (27) */
    0x00, 0x00, 0x75, 0x30, /* CP_TesterPresentTime (39), 100 us */
    0x01,                   /* CP_TesterPresentHandling (35) */
    0x01,                   /* CP_TesterPresentReqRsp (37) */
    /* CP_TesterPresentMessage (36), 12 bytes */
    0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, /* CP_TesterPresentMessage (36), actual length */
    0x00, /* CP_TesterPresentAddrMode (32) */
    0x01, /* CP_TesterPresentSendType (38) */
    /* CP_TesterPresentExpPosResp (33), 12 bytes */
    0x7E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, /* CP_TesterPresentExpPosResp (33), actual length */
    /* CP_TesterPresentExpNegResp (34), 12 bytes */
    0x7F, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, /* CP_TesterPresentExpNegResp (34), actual length */
    0x00, /* CP_SuspendQueueOnError (30) */
};

/* One array serves three descriptors: the whole set, the application part from byte 0, and the
   transport part from byte 60, which starts at CP_5BaudAddressPhys. A change in size of the first
   part moves that split, so rows, defaults and size constants have to change together. */
const uint8_t MSP_KW1281_DEFAULT[CPKW1281_SIZE] = {
    0x00, 0x00, 0x2A, 0xF8, /* CP_P2Max (12), 100 us */
    0x00, 0x00, 0x02, 0x26, /* CP_P3Min (16), 100 us */
    0x00,                   /* CP_StartMsgIndEnable (29) */
    0x00,                   /* CP_SuspendQueueOnError (30) */
    /* CP_TesterPresentExpPosResp (33), 12 bytes */
    0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, /* CP_TesterPresentExpPosResp (33), actual length */
    0x01, /* CP_TesterPresentHandling (35) */
    /* CP_TesterPresentMessage (36), 12 bytes */
    0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01,                   /* CP_TesterPresentMessage (36), actual length */
    0x01,                   /* CP_TesterPresentReqRsp (37) */
    0x00, 0x00, 0x27, 0x10, /* CP_TesterPresentTime (39), 100 us */
    0x00,                   /* CP_TransmitIndEnable (40) */
    0x00,                   /* CPM_ZW1281_CollectBlocksOnIdle (168) */
    0x00,                   /* CPM_ZW1281_DisableBlockTitleCheck (169) */
    0x01,                   /* CPM_ZW1281_GenerateHeader (170) */
    0x05,                   /* CPM_ZW1281_MaxNoAck1Ecu (171) */
    0x02,                   /* CPM_ZW1281_MaxNoAck1TG (172) */
    0x00, 0x03, 0x82, 0x70, /* CPM_ZW1281_P2Max_SGID (173) */
    0x01,                   /* CPM_ZW1281_RemoveHeader (174) */
    0x00,                   /* CPM_ZW1281_RepeatLastBlock (175) */
    0x00,                   /* CPM_ZW1281_RespToStopComm (176) */
    0x00, 0x01, 0x86, 0xA0, /* CPM_ZW1281_SkipAckCompletionTimeout (177) */
    0x00,                   /* CPM_ZW1281_SkipLeadingAckBlocks (178) */
    0x01,                   /* CP_5BaudAddressPhys (42) */
    0x01,                   /* CP_EnableConcatenation (71) */
    0x00, 0x00, 0x02, 0xBC, /* CP_P1Max (95), 100 us */
    0x00, 0x00, 0x00, 0x0A, /* CP_P4Min (98), 100 us */
    0x00, 0x00, 0x0F, 0xA0, /* CP_TIdle (114), 100 us */
    0x00, 0x00, 0x0B, 0xB8, /* CP_W1Max (118), 100 us */
    0x00, 0x00, 0x00, 0xFA, /* CP_W2Max (120), 100 us */
    0x00, 0x00, 0x00, 0xC8, /* CP_W3Max (122), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CP_W4Max (124), 100 us */
    0x00, 0x00, 0x01, 0x2C, /* CP_W4Min (125), 100 us */
    0x00,                   /* CPM_ZW1281_5BaudCombiInitialization (179) */
    0x00, 0x00, 0x08, 0xFC, /* CPM_ZW1281_P1Slow (180), 100 us */
    0x01,                   /* CPM_ZWTP_5BaudAddressParity (181) */
    0x01,                   /* CPM_ZWTP_ChecksumCheck (182) */
};

/* CP_P3Phys comes before CP_P3Func here, the reverse of ISO_15765_3_DEFAULT, so values must not be
   copied across by position. */
const uint8_t ISO_11898_RAW_3_DEFAULT[CP11898_RAW_3_SIZE] = {
    0x00, 0x00, 0x00, 0x00, /* CP_CyclicRespTimeout (7), 100 us */
    0x00, 0x00, 0x01, 0xF4, /* CP_P2Max (12), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_P3Phys (17), 100 us */
    0x00, 0x00, 0x00, 0x00, /* CP_P3Func (15), 100 us */
    0x00,                   /* CP_SwCan_HighVoltage (31) */
    0x00, 0x00, 0x00, 0x00, /* CP_RepeatReqCountApp (27) */
    0x00,                   /* CP_RawCanSequenceHandling (217) */
};

/* The filler byte comes before its handling flag, whereas ISO_15765_2_DEFAULT has the flag first.
   CP_As is 10000 steps of 100 us, or 1 s. */
const uint8_t ISO_11898_RAW_2_DEFAULT[CP11898_RAW_2_SIZE] = {
    0x00, 0x00, 0x27, 0x10, /* CP_As (46), 100 us */
    0x00,                   /* CP_CanFillerByte (52) */
    0x00,                   /* CP_CanFillerByteHandling (53) */
    0x00,                   /* CP_SendRemoteFrame (104) */
};

/* The length byte of the identifier list stands before the list, unlike the tester-present
   buffers, whose length follows the data. Only the first 18 bytes are written out; C sets the rest
   of the array to zero, which is what gives an empty filter list with cleared slots. */
const uint8_t MONITORING_2_DEFAULT[CPMON_SIZE] = {
    0x00, 0x00, 0x02, 0x00, /* CP_DataPacketSize (163) */
    0x00, 0x00, 0x03, 0xE8, /* CP_CollectTimeout (164), x10 */
    0x00,                   /* CP_MonitoredChannels (165) */
    /* CP_SetCanFilterBits (167), 2 values: all 0 */
    0, 0, 0, 0, 0, 0, 0, 0, 0x00, /* CP_SetCanFilterIds (166), actual length */
    /* CP_SetCanFilterIds (166), 100 values: all 0 (the rest of the array) */
};

/* The leading single byte puts the baud rate at offset 1, so multi-byte fields are unaligned and
   have to be read byte by byte. 00 07 A1 20 is 500000. */
const uint8_t ISO_11898_1_PARAM_DEFAULT[CP11898_1_SIZE] = {
    0x00,                   /* always 0 */
    0x00, 0x07, 0xA1, 0x20, /* CP_Baudrate (126) */
    0x00, 0x50,             /* CP_BitSamplePoint (127) */
    0x00, 0x0F,             /* CP_SyncJumpWidth (134) */
    0x00,                   /* CP_SamplesPerBit (133) */
    0x00,                   /* CP_ListenOnly (131) */
};

/* The baud rate 00 00 28 A0 is 10400, and three single-byte settings follow it. */
const uint8_t ISO_14230_1_DEFAULT[CP14230_1_SIZE] = {
    0x00, 0x00, 0x28, 0xA0, /* CP_Baudrate (126) */
    0x06,                   /* CP_UartConfig (136) */
    0x00,                   /* CP_K_L_LineInit (129) */
    0x01,                   /* CP_K_LinePullup (130) */
};

/* The request identifier is 0x7E0 and the USDT response identifier 0x7E8. The UUDT identifier is
   filled with FF bytes. */
const uint8_t ISOTP_DEFAULT_URID_TABLE[CPURID_ISOTP_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFE, /* UniqueRespIdentifier */
    0x00,                   /* CP_CanPhysReqExtAddr (59) */
    0x05,                   /* CP_CanPhysReqFormat (60) */
    0x00, 0x00, 0x07, 0xE0, /* CP_CanPhysReqId (61) */
    0x00,                   /* CP_CanRespUSDTExtAddr (62) */
    0x05,                   /* CP_CanRespUSDTFormat (63) */
    0x00, 0x00, 0x07, 0xE8, /* CP_CanRespUSDTId (64) */
    0x00,                   /* CP_CanRespUUDTExtAddr (65) */
    0x00,                   /* CP_CanRespUUDTFormat (66) */
    0xFF, 0xFF, 0xFF, 0xFF, /* CP_CanRespUUDTId (67) */
};

/* The UUDT fields start at byte 10 here and at byte 16 in the ISO-TP entry, so the two entries
   agree only in their first 10 bytes. */
const uint8_t ISO11898_DEFAULT_URID_TABLE[CPURID_11898_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFE, /* UniqueRespIdentifier */
    0x00,                   /* CP_CanPhysReqExtAddr (59) */
    0x05,                   /* CP_CanPhysReqFormat (60) */
    0x00, 0x00, 0x07, 0xE0, /* CP_CanPhysReqId (61) */
    0x00,                   /* CP_CanRespUUDTExtAddr (65) */
    0x00,                   /* CP_CanRespUUDTFormat (66) */
    0xFF, 0xFF, 0xFF, 0xFF, /* CP_CanRespUUDTId (67) */
};

/* The four values after the identifier repeat those of the same ComParams in ISO_14230_2_DEFAULT.
   Nothing links the two copies, so they have to be kept equal by hand. */
const uint8_t KWP_DEFAULT_URID_TABLE[CPURID_KWP_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFE, /* UniqueRespIdentifier */
    0x10,                   /* CP_EcuRespSourceAddress (70) */
    0xC0,                   /* CP_FuncRespFormatPriorityType (78) */
    0xF1,                   /* CP_FuncRespTargetAddr (79) */
    0x80,                   /* CP_PhysRespFormatPriorityType (101) */
};

/* From CPM_ZWTP_ComfortDiag on, these bytes equal the last 18 bytes of ZWG_TP20_DEFAULT; a change
   to one does not reach the other. */
const uint8_t ZWG_TP20_DEFAULT_URID_TABLE[CPURID_ZWTP_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFE, /* UniqueRespIdentifier */
    0x01,                   /* CPM_ZWTP_ComfortDiag (185) */
    0x00,                   /* CPM_ZWTP_PhysIdFormat (157) */
    0x00, 0x00, 0x07, 0x40, /* CPM_ZWTP_PhysReqIdCon (161) */
    0x00, 0x00, 0x02, 0x00, /* CPM_ZWTP_PhysReqIdSetup (159) */
    0x00, 0x00, 0x03, 0x00, /* CPM_ZWTP_PhysRespIdCon (162) */
    0x00, 0x00, 0x02, 0x01, /* CPM_ZWTP_PhysRespIdSetup (160) */
};

/* Differs from the TP20 entry only in CPM_ZWTP_PhysRespIdCon, which is 0x741 here and 0x300 there.
   The same six fields stand in the middle of ZWG_TP16_DEFAULT with equal values. */
const uint8_t ZWG_TP16_DEFAULT_URID_TABLE[CPURID_ZWTP_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFE, /* UniqueRespIdentifier */
    0x01,                   /* CPM_ZWTP_ComfortDiag (185) */
    0x00,                   /* CPM_ZWTP_PhysIdFormat (157) */
    0x00, 0x00, 0x07, 0x40, /* CPM_ZWTP_PhysReqIdCon (161) */
    0x00, 0x00, 0x02, 0x00, /* CPM_ZWTP_PhysReqIdSetup (159) */
    0x00, 0x00, 0x07, 0x41, /* CPM_ZWTP_PhysRespIdCon (162) */
    0x00, 0x00, 0x02, 0x01, /* CPM_ZWTP_PhysRespIdSetup (160) */
};

/* ---- set descriptions ---------------------------------------------------------------------- */
/* The KW1281 set is one table: its first 23 fields are the application part (bytes 0 to 59). */

static const CPS_tSetDesc cps_astSets[CPS_SET_COUNT] = {
    [CPS_SET_ISO15765_2] = {"ISO_15765_2", CP15765_2_SIZE, 0, CPS_COUNT_OF(cps_astIso15765_2),
                            cps_astIso15765_2, ISO_15765_2_DEFAULT},
    [CPS_SET_ISO15765_3] = {"ISO_15765_3", CP15765_3_SIZE, 0, CPS_COUNT_OF(cps_astIso15765_3),
                            cps_astIso15765_3, ISO_15765_3_DEFAULT},
    [CPS_SET_ISO14230_2] = {"ISO_14230_2", CP14230_2_SIZE, 0, CPS_COUNT_OF(cps_astIso14230_2),
                            cps_astIso14230_2, ISO_14230_2_DEFAULT},
    [CPS_SET_ZWG_TP20] = {"ZWG_TP20", CPTP20_SIZE, 0, CPS_COUNT_OF(cps_astTp20), cps_astTp20,
                          ZWG_TP20_DEFAULT},
    [CPS_SET_ZWG_TP16] = {"ZWG_TP16", CPTP16_SIZE, 0, CPS_COUNT_OF(cps_astTp16), cps_astTp16,
                          ZWG_TP16_DEFAULT},
    [CPS_SET_ZWG_KWP2000] = {"ZWG_KWP2000", CPKWP2000_SIZE, 0, CPS_COUNT_OF(cps_astKwp2000),
                             cps_astKwp2000, ZWG_KWP2000_DEFAULT},
    [CPS_SET_KW1281] = {"MSP_KW1281", CPKW1281_SIZE, 0, CPS_COUNT_OF(cps_astKw1281), cps_astKw1281,
                        MSP_KW1281_DEFAULT},
    [CPS_SET_KW1281_3] = {"MSP_KW1281_3", CPKW1281_3_SIZE, 0, CPS_KW1281_3_FIELDS, cps_astKw1281,
                          MSP_KW1281_DEFAULT},
    [CPS_SET_KW1281_2] = {"MSP_KW1281_2", CPKW1281_2_SIZE, CPKW1281_3_SIZE,
                          CPS_COUNT_OF(cps_astKw1281) - CPS_KW1281_3_FIELDS,
                          cps_astKw1281 + CPS_KW1281_3_FIELDS,
                          MSP_KW1281_DEFAULT + CPKW1281_3_SIZE},
    [CPS_SET_ISO11898_RAW_3] = {"ISO_11898_RAW_3", CP11898_RAW_3_SIZE, 0, CPS_COUNT_OF(cps_astRaw3),
                                cps_astRaw3, ISO_11898_RAW_3_DEFAULT},
    [CPS_SET_ISO11898_RAW_2] = {"ISO_11898_RAW_2", CP11898_RAW_2_SIZE, 0, CPS_COUNT_OF(cps_astRaw2),
                                cps_astRaw2, ISO_11898_RAW_2_DEFAULT},
    [CPS_SET_MONITORING] = {"MONITORING_2", CPMON_SIZE, 0, CPS_COUNT_OF(cps_astMonitoring),
                            cps_astMonitoring, MONITORING_2_DEFAULT},
    [CPS_SET_ISO11898_1] = {"ISO_11898_1_PARAM", CP11898_1_SIZE, 0, CPS_COUNT_OF(cps_astIso11898_1),
                            cps_astIso11898_1, ISO_11898_1_PARAM_DEFAULT},
    [CPS_SET_ISO14230_1] = {"ISO_14230_1", CP14230_1_SIZE, 0, CPS_COUNT_OF(cps_astIso14230_1),
                            cps_astIso14230_1, ISO_14230_1_DEFAULT},
    [CPS_SET_URID_ISOTP] = {"ISOTP_URID", CPURID_ISOTP_SIZE, 0, CPS_COUNT_OF(cps_astUridIsotp),
                            cps_astUridIsotp, ISOTP_DEFAULT_URID_TABLE},
    [CPS_SET_URID_ISO11898] = {"ISO11898_URID", CPURID_11898_SIZE, 0,
                               CPS_COUNT_OF(cps_astUrid11898), cps_astUrid11898,
                               ISO11898_DEFAULT_URID_TABLE},
    [CPS_SET_URID_KWP] = {"KWP_URID", CPURID_KWP_SIZE, 0, CPS_COUNT_OF(cps_astUridKwp),
                          cps_astUridKwp, KWP_DEFAULT_URID_TABLE},
    [CPS_SET_URID_TP20] = {"ZWG_TP20_URID", CPURID_ZWTP_SIZE, 0, CPS_COUNT_OF(cps_astUridZwtp),
                           cps_astUridZwtp, ZWG_TP20_DEFAULT_URID_TABLE},
    [CPS_SET_URID_TP16] = {"ZWG_TP16_URID", CPURID_ZWTP_SIZE, 0, CPS_COUNT_OF(cps_astUridZwtp),
                           cps_astUridZwtp, ZWG_TP16_DEFAULT_URID_TABLE},
};

/* Common entry point for the set functions: they look up the descriptor here and treat NULL as an
   unknown set. The result points into constant data, so the caller has nothing to release. */
const CPS_tSetDesc* CPS_pstSetDesc(CPS_eSetId eSet) {
    /* The cast turns a negative value into a very large one, so a single comparison covers both
       ends of the range. */
    if ((unsigned)eSet >= (unsigned)CPS_SET_COUNT) return NULL;
    return &cps_astSets[eSet];
}

/* Gives 0 for an unknown set and also for CPS_SET_NONE, which has no descriptor. The block
   functions rely on this to tell that a link has no application part. */
uint16_t CPS_u16SetSize(CPS_eSetId eSet) {
    const CPS_tSetDesc* pstSet = CPS_pstSetDesc(eSet);
    return pstSet ? pstSet->u16Size : 0;
}

/* ---- byte order ---------------------------------------------------------------------------- */
uint32_t CPS_u32GetBe(const uint8_t* pu8, uint8_t u8Width) {
    /* Only widths of 1, 2 and 4 bytes exist; the field tables supply them in the conversions. */
    switch (u8Width) {
    case 1:
        return pu8[0];
    case 2:
        /* For example 00 64 gives 0 << 8 | 0x64, or 100. */
        return (uint32_t)pu8[0] << 8 | pu8[1];
    case 4:
        /* The casts matter: a uint8_t is promoted to signed int, and shifting a first byte of 0x80
           or more left by 24 would overflow it. 00 00 27 10 gives 0x2710, or 10000. */
        return (uint32_t)pu8[0] << 24 | (uint32_t)pu8[1] << 16 | (uint32_t)pu8[2] << 8 | pu8[3];
    default:
        /* An unsupported width reads as 0 and gives no error, so a caller can't tell it from a
           stored zero. */
        return 0;
    }
}

/* Writes the low u8Width bytes, highest first, and drops the bits above them: 0x1F4 with width 1
   stores F4. A caller that must not lose bits checks the range first, as CPS_iSetField does. */
void CPS_vPutBe(uint8_t* pu8, uint8_t u8Width, uint32_t u32Value) {
    switch (u8Width) {
    case 1:
        pu8[0] = (uint8_t)u32Value;
        break;
    case 2:
        pu8[0] = (uint8_t)(u32Value >> 8);
        pu8[1] = (uint8_t)u32Value;
        break;
    case 4:
        pu8[0] = (uint8_t)(u32Value >> 24);
        pu8[1] = (uint8_t)(u32Value >> 16);
        pu8[2] = (uint8_t)(u32Value >> 8);
        pu8[3] = (uint8_t)u32Value;
        break;
    /* An unsupported width leaves the buffer untouched. */
    default:
        break;
    }
}

#if !CPS_HOST_BIG_ENDIAN
/* Little-endian counterparts; byte by byte, so fields at odd offsets need no alignment. */
static uint32_t cps_u32GetLe(const uint8_t* pu8, uint8_t u8Width) {
    switch (u8Width) {
    case 1:
        return pu8[0];
    case 2:
        return (uint32_t)pu8[1] << 8 | pu8[0];
    case 4:
        /* The same value 10000 is stored as 10 27 00 00 here. The casts prevent signed overflow in
           the shift by 24, as in the big-endian reader. */
        return (uint32_t)pu8[3] << 24 | (uint32_t)pu8[2] << 16 | (uint32_t)pu8[1] << 8 | pu8[0];
    default:
        return 0;
    }
}

/* Lowest byte first: 0x2710 with width 4 becomes 10 27 00 00. High bits that don't fit the width
   are dropped. */
static void cps_vPutLe(uint8_t* pu8, uint8_t u8Width, uint32_t u32Value) {
    switch (u8Width) {
    case 1:
        pu8[0] = (uint8_t)u32Value;
        break;
    case 2:
        pu8[0] = (uint8_t)u32Value;
        pu8[1] = (uint8_t)(u32Value >> 8);
        break;
    case 4:
        pu8[0] = (uint8_t)u32Value;
        pu8[1] = (uint8_t)(u32Value >> 8);
        pu8[2] = (uint8_t)(u32Value >> 16);
        pu8[3] = (uint8_t)(u32Value >> 24);
        break;
    default:
        break;
    }
}
#endif

/* Meant for sets that have already been converted. On a little-endian host, wire bytes 00 64 read
   this way would give 0x6400, or 25600, in place of 100. */
uint32_t CPS_u32GetHost(const uint8_t* pu8, uint8_t u8Width) {
#if CPS_HOST_BIG_ENDIAN
    return CPS_u32GetBe(pu8, u8Width);
#else
    return cps_u32GetLe(pu8, u8Width);
#endif
}

/* Counterpart of CPS_u32GetHost. It makes no range check and needs no alignment of the target
   address. */
void CPS_vPutHost(uint8_t* pu8, uint8_t u8Width, uint32_t u32Value) {
#if CPS_HOST_BIG_ENDIAN
    CPS_vPutBe(pu8, u8Width, u32Value);
#else
    cps_vPutLe(pu8, u8Width, u32Value);
#endif
}

/* Wire to host and host to wire are the same operation: reverse each element of 2 or 4 bytes on
 * little-endian hosts, copy everything else. Each element is read whole before it is written, so
 * the conversion works in place. */
static int cps_iConvert(CPS_eSetId eSet, uint8_t* pu8Dst, const uint8_t* pu8Src) {
    const CPS_tSetDesc* pstSet = CPS_pstSetDesc(eSet);
    uint16_t u16Field;
    if (!pstSet) return CPS_ERR_SET;
    if (!pu8Dst || !pu8Src) return CPS_ERR_PARAM;
    /* Copying goes field by field, so a destination byte that no field covers keeps its old
       content. */
    for (u16Field = 0; u16Field < pstSet->u16FieldCount; ++u16Field) {
        const CPS_tField* pstField = &pstSet->pstFields[u16Field];
        /* Offsets in the table count from the start of the whole KW1281 set even for its second
           part. Taking off the base, which is 60 there, makes the first field of that part land at
           byte 0 of its own buffer. */
        uint32_t u32Pos = (uint32_t)pstField->u16Ofs - pstSet->u16Base;
        uint16_t u16Elem;
        for (u16Elem = 0; u16Elem < pstField->u16Count; ++u16Elem) {
            /* Reading big-endian and writing little-endian reverses the bytes in either direction.
               From the wire, 00 00 27 10 becomes 10 27 00 00; on the way back those bytes read as
               0x10270000 and are written as 00 00 27 10. */
            uint32_t u32Value = CPS_u32GetBe(pu8Src + u32Pos, pstField->u8Width);
#if CPS_HOST_BIG_ENDIAN
            CPS_vPutBe(pu8Dst + u32Pos, pstField->u8Width, u32Value);
#else
            cps_vPutLe(pu8Dst + u32Pos, pstField->u8Width, u32Value);
#endif
            /* Array elements follow one another without gaps, so the next one starts one width
               further on. */
            u32Pos += pstField->u8Width;
        }
    }
    return CPS_OK;
}

/* Both buffers must hold the full size of the set, as given by CPS_u16SetSize; their lengths can't
   be checked here. The source may be the destination itself. */
int CPS_iWireToHost(CPS_eSetId eSet, uint8_t* pu8Host, const uint8_t* pu8Wire) {
    return cps_iConvert(eSet, pu8Host, pu8Wire);
}

/* Applying this to a buffer that is already in wire order would turn it back to host order on a
   little-endian host, so the caller has to keep track of which order a buffer is in. */
int CPS_iHostToWire(CPS_eSetId eSet, uint8_t* pu8Wire, const uint8_t* pu8Host) {
    return cps_iConvert(eSet, pu8Wire, pu8Host);
}

/* Index of (offset, width) in the set's buffer when it names one element of a field, else -1. */
static int32_t cps_i32ElementPos(const CPS_tSetDesc* pstSet, uint16_t u16Ofs, uint8_t u8Width) {
    uint16_t u16Field;
    for (u16Field = 0; u16Field < pstSet->u16FieldCount; ++u16Field) {
        const CPS_tField* pstField = &pstSet->pstFields[u16Field];
        /* First offset after the field. The cast makes the product 32 bits wide, so it can't wrap
           at 16 bits; a field at offset 4 with one element of 4 bytes ends at 8. */
        uint32_t u32End = pstField->u16Ofs + (uint32_t)pstField->u8Width * pstField->u16Count;
        if (u16Ofs < pstField->u16Ofs || u16Ofs >= u32End) continue;
        /* An offset inside a field settles the search at once. The width is compared first, so a
           caller's width of 0 fails there and never becomes the divisor. For 4-byte elements
           starting at offset 4, offset 6 is refused because 2 % 4 is not 0. */
        if (u8Width != pstField->u8Width || (u16Ofs - pstField->u16Ofs) % u8Width != 0) return -1;
        /* The caller gives the offset in the whole table, while the index counts from the start of
           the set's own buffer: with base 60, offset 60 gives 0. */
        return (int32_t)u16Ofs - pstSet->u16Base;
    }
    return -1;
}

/* Expects a set in host order. Offset and width have to name exactly one element, so an array is
   read one element per call. On an error the caller's value is left unchanged. */
int CPS_iGetField(CPS_eSetId eSet, const uint8_t* pu8Set, uint16_t u16Ofs, uint8_t u8Width,
                  uint32_t* pu32Value) {
    const CPS_tSetDesc* pstSet = CPS_pstSetDesc(eSet);
    int32_t i32Pos;
    if (!pstSet) return CPS_ERR_SET;
    if (!pu8Set || !pu32Value) return CPS_ERR_PARAM;
    i32Pos = cps_i32ElementPos(pstSet, u16Ofs, u8Width);
    /* A negative position covers an offset outside the set, a wrong width and an offset in the
       middle of an element alike. */
    if (i32Pos < 0) return CPS_ERR_FIELD;
    *pu32Value = CPS_u32GetHost(pu8Set + i32Pos, u8Width);
    return CPS_OK;
}

/* Writes one element of a set in host order. The checks come before the write, so a refused call
   leaves the set as it was. */
int CPS_iSetField(CPS_eSetId eSet, uint8_t* pu8Set, uint16_t u16Ofs, uint8_t u8Width,
                  uint32_t u32Value) {
    const CPS_tSetDesc* pstSet = CPS_pstSetDesc(eSet);
    int32_t i32Pos;
    if (!pstSet) return CPS_ERR_SET;
    if (!pu8Set) return CPS_ERR_PARAM;
    i32Pos = cps_i32ElementPos(pstSet, u16Ofs, u8Width);
    if (i32Pos < 0) return CPS_ERR_FIELD;
    /* Refuses a value that doesn't fit: 300 for a 1-byte field leaves 300 >> 8 = 1. Width 4 is
       left out because each 32-bit value fits and a shift by 32 would be undefined in C. */
    if (u8Width < 4 && (u32Value >> (8u * u8Width)) != 0) return CPS_ERR_RANGE;
    CPS_vPutHost(pu8Set + i32Pos, u8Width, u32Value);
    return CPS_OK;
}

/* ---- link types and ComParam blocks -------------------------------------------------------- */
static const CPS_tLinkSets cps_astLinks[CPS_PROT_COUNT] = {
    [CPS_PROT_KWP2000] = {CPS_SET_ISO15765_3, CPS_SET_ISO14230_2, CPS_SET_ISO14230_1,
                          CPS_SET_URID_KWP, CPS_ALTL_SIZE_KWP2000, CP14230_1_SIZE, CPURID_KWP_SIZE,
                          1, 0},
    [CPS_PROT_ISO15765] = {CPS_SET_ISO15765_3, CPS_SET_ISO15765_2, CPS_SET_ISO11898_1,
                           CPS_SET_URID_ISOTP, CPS_ALTL_SIZE_ISO15765, CP11898_1_SIZE,
                           CPURID_ISOTP_SIZE, 1, 0},
    [CPS_PROT_TP20] = {CPS_SET_ZWG_KWP2000, CPS_SET_ZWG_TP20, CPS_SET_ISO11898_1, CPS_SET_URID_TP20,
                       CPS_ALTL_SIZE_TP20, CP11898_1_SIZE, CPURID_ZWTP_SIZE, 0, 0},
    [CPS_PROT_RAWCAN] = {CPS_SET_ISO11898_RAW_3, CPS_SET_ISO11898_RAW_2, CPS_SET_ISO11898_1,
                         CPS_SET_URID_ISO11898, CPS_ALTL_SIZE_RAWCAN, CP11898_1_SIZE,
                         CPURID_11898_SIZE, 0, 0},
    [CPS_PROT_MONITOR] = {CPS_SET_NONE, CPS_SET_MONITORING, CPS_SET_NONE, CPS_SET_NONE,
                          CPS_ALTL_SIZE_MONITOR, 0, 0, 0, 1},
    [CPS_PROT_TP16] = {CPS_SET_ZWG_KWP2000, CPS_SET_ZWG_TP16, CPS_SET_ISO11898_1, CPS_SET_URID_TP16,
                       CPS_ALTL_SIZE_TP16, CP11898_1_SIZE, CPURID_ZWTP_SIZE, 0, 0},
    [CPS_PROT_DRIVECTRL] = {CPS_SET_NONE, CPS_SET_NONE, CPS_SET_NONE, CPS_SET_NONE, 0, 0, 0, 0, 0},
    [CPS_PROT_KW1281] = {CPS_SET_KW1281_3, CPS_SET_KW1281_2, CPS_SET_ISO14230_1, CPS_SET_NONE,
                         CPS_ALTL_SIZE_KW1281, CP14230_1_SIZE, 0, 0, 0},
};

/* NULL means that the protocol number is out of range. A link type without sets, such as
   CPS_PROT_DRIVECTRL, still gets an entry, so callers also have to look for CPS_SET_NONE. */
const CPS_tLinkSets* CPS_pstLinkSets(uint32_t u32Prot) {
    return u32Prot < CPS_PROT_COUNT ? &cps_astLinks[u32Prot] : NULL;
}

/* Decides from the length alone whether a received block is acceptable, and returns 0 or 1, not an
   error code. */
int CPS_bAltlSizeAccepted(uint32_t u32Prot, uint32_t u32Size) {
    const CPS_tLinkSets* pstLink = CPS_pstLinkSets(u32Prot);
    if (!pstLink) return 0;
    /* This link type has no sets to fill, so a block of whatever length passes, including an empty
       one. */
    if (u32Prot == CPS_PROT_DRIVECTRL) return 1;
    /* For these entries the table size is a lower limit, and a longer block is accepted. */
    if (pstLink->u8AltlAtLeast) return u32Size >= pstLink->u16AltlSize;
    if (u32Size == pstLink->u16AltlSize) return 1;
    /* One longer size is allowed where the entry permits it, exactly CPS_ALTL_URID_EXTRA bytes
       more; lengths in between are refused. The cast keeps the sum in 32 bits. */
    return pstLink->u8AltlUridExtra &&
           u32Size == (uint32_t)pstLink->u16AltlSize + CPS_ALTL_URID_EXTRA;
}

/* The block holds the application part first and the transport part right after it. For KW1281 the
   first 60 bytes go to pu8Al and the transport part is read from byte 60. Bytes that an accepted
   longer block has behind these two parts are not read. */
int CPS_iAltlWireToHost(uint32_t u32Prot, uint8_t* pu8Al, uint8_t* pu8Tl, const uint8_t* pu8Block,
                        uint32_t u32Size) {
    const CPS_tLinkSets* pstLink = CPS_pstLinkSets(u32Prot);
    uint16_t u16AlSize;
    if (!pstLink) return CPS_ERR_SET;
    if (!CPS_bAltlSizeAccepted(u32Prot, u32Size)) return CPS_ERR_LENGTH;
    /* This comes before the pointer check, so a link type without a transport set succeeds even
       with null pointers and nothing is written. */
    if (pstLink->eTl == CPS_SET_NONE) return CPS_OK;
    /* Becomes 0 for a monitoring link, which has no application set, and the transport part then
       starts at the first byte of the block. */
    u16AlSize = CPS_u16SetSize(pstLink->eAl);
    /* pu8Al is required only when there is an application part to store in it. */
    if (!pu8Block || !pu8Tl || (u16AlSize && !pu8Al)) return CPS_ERR_PARAM;
    /* The result can be dropped: a size other than 0 proves that the set exists, and the pointers
       have been checked above, which are the only two ways for the conversion to fail. */
    if (u16AlSize) (void)CPS_iWireToHost(pstLink->eAl, pu8Al, pu8Block);
    return CPS_iWireToHost(pstLink->eTl, pu8Tl, pu8Block + u16AlSize);
}

/* Reverse of CPS_iAltlWireToHost: builds the block from two sets in host order, with the
   application part in front. */
int CPS_iAltlHostToWire(uint32_t u32Prot, uint8_t* pu8Block, uint32_t u32Size, const uint8_t* pu8Al,
                        const uint8_t* pu8Tl) {
    const CPS_tLinkSets* pstLink = CPS_pstLinkSets(u32Prot);
    uint16_t u16AlSize;
    if (!pstLink) return CPS_ERR_SET;
    /* Stricter than the receiving side: only the exact table size is accepted, without the longer
       variants. For CPS_PROT_DRIVECTRL this means a size of 0. */
    if (u32Size != pstLink->u16AltlSize) return CPS_ERR_LENGTH;
    if (pstLink->eTl == CPS_SET_NONE) return CPS_OK;
    u16AlSize = CPS_u16SetSize(pstLink->eAl);
    if (!pu8Block || !pu8Tl || (u16AlSize && !pu8Al)) return CPS_ERR_PARAM;
    /* As in the other direction, this call can't fail after the checks above. */
    if (u16AlSize) (void)CPS_iHostToWire(pstLink->eAl, pu8Block, pu8Al);
    return CPS_iHostToWire(pstLink->eTl, pu8Block + u16AlSize, pu8Tl);
}

/* ---- single ComParams ---------------------------------------------------------------------- */
#define CPS_AL_EXACT(id, field, width)                                                             \
    { id, CPS_LAYER_AL, width, CPS_SINGLE_EXACT, CP15765_3_OFS_##field, CP15765_3_WID_##field }
/* The transport set depends on the protocol, so its prefix is a parameter, with a trailing
   underscore: CP15765_2_ and AR give CP15765_2_OFS_AR. The width argument is that of one element,
   while the WID constant is the length of the whole field in bytes. */
#define CPS_TL_EXACT(id, prefix, field, width)                                                     \
    { id, CPS_LAYER_TL, width, CPS_SINGLE_EXACT, prefix##OFS_##field, prefix##WID_##field }

/* Links a ComParam number to its place in a set. Entries 29 and 40 go to the ISO_15765_3 set and
   the others to ISO_15765_2. The count in the header has to match the number of rows, because a
   surplus slot would be zero-filled and would answer to number 0. */
const CPS_tSingleCp CPS_SINGLE_CP_ISO15765[CPS_SINGLE_CP_ISO15765_COUNT] = {
    CPS_AL_EXACT(29, STARTMSGINDENABLE, 1),
    CPS_AL_EXACT(40, TRANSMITINDENABLE, 1),
    CPS_TL_EXACT(45, CP15765_2_, AR, 4),
    CPS_TL_EXACT(46, CP15765_2_, AS, 4),
    CPS_TL_EXACT(47, CP15765_2_, BLOCKSIZE, 1),
    CPS_TL_EXACT(48, CP15765_2_, BLOCKSIZEOVERRIDE, 2),
    CPS_TL_EXACT(49, CP15765_2_, BR, 4),
    CPS_TL_EXACT(50, CP15765_2_, BS, 4),
    CPS_TL_EXACT(51, CP15765_2_, CANDATASIZEOFFSET, 1),
    CPS_TL_EXACT(52, CP15765_2_, CANFILLERBYTE, 1),
    CPS_TL_EXACT(53, CP15765_2_, CANFILLERBYTEHANDLING, 1),
    CPS_TL_EXACT(55, CP15765_2_, CANFUNCREQEXTADDR, 1),
    CPS_TL_EXACT(56, CP15765_2_, CANFUNCREQFORMAT, 1),
    CPS_TL_EXACT(57, CP15765_2_, CANFUNCREQID, 4),
    CPS_TL_EXACT(58, CP15765_2_, CANMAXNUMWAITFRAMES, 2),
    CPS_TL_EXACT(68, CP15765_2_, CR, 4),
    CPS_TL_EXACT(69, CP15765_2_, CS, 4),
    CPS_TL_EXACT(104, CP15765_2_, SENDREMOTEFRAME, 1),
    CPS_TL_EXACT(105, CP15765_2_, REQUESTADDRMODE, 1), /* also the link's addressing mode */
    CPS_TL_EXACT(106, CP15765_2_, STMIN, 2),
    CPS_TL_EXACT(107, CP15765_2_, STMINOVERRIDE, 4),
};

/* The same ComParam numbers as in the ISO 15765 table lead to other offsets here, which is why a
   lookup needs the protocol as well as the number. */
const CPS_tSingleCp CPS_SINGLE_CP_RAWCAN[CPS_SINGLE_CP_RAWCAN_COUNT] = {
    CPS_TL_EXACT(46, CP11898_RAW_2_, AS, 4),
    CPS_TL_EXACT(52, CP11898_RAW_2_, CANFILLERBYTE, 1),
    CPS_TL_EXACT(53, CP11898_RAW_2_, CANFILLERBYTEHANDLING, 1),
    CPS_TL_EXACT(104, CP11898_RAW_2_, SENDREMOTEFRAME, 1),
};

/* Entry 166 starts at the length byte and its length covers that byte plus the list, as both are
   written together. Entry 167 is a plain array: its element width is 4, but its length spans both
   values. */
const CPS_tSingleCp CPS_SINGLE_CP_MONITOR[CPS_SINGLE_CP_MONITOR_COUNT] = {
    CPS_TL_EXACT(163, CPMON_, DATAPACKETSIZE, 4),
    CPS_TL_EXACT(164, CPMON_, COLLECTTIMEOUT, 4),
    CPS_TL_EXACT(165, CPMON_, MONITOREDCHANNELS, 1),
    {166, CPS_LAYER_TL, 4, CPS_SINGLE_COUNTED, CPMON_OFS_SETCANFILTERIDS_LEN,
     CPMON_WID_SETCANFILTERIDS_LEN + CPMON_WID_SETCANFILTERIDS},
    {167, CPS_LAYER_TL, 4, CPS_SINGLE_EXACT, CPMON_OFS_SETCANFILTERBITS,
     CPMON_WID_SETCANFILTERBITS},
};

/* Picks the table by protocol and always sets the count, so that a caller may loop without
   checking the pointer. */
static const CPS_tSingleCp* cps_pstSingleTable(uint32_t u32Prot, uint32_t* pu32Count) {
    switch (u32Prot) {
    case CPS_PROT_ISO15765:
        *pu32Count = CPS_SINGLE_CP_ISO15765_COUNT;
        return CPS_SINGLE_CP_ISO15765;
    case CPS_PROT_RAWCAN:
        *pu32Count = CPS_SINGLE_CP_RAWCAN_COUNT;
        return CPS_SINGLE_CP_RAWCAN;
    case CPS_PROT_MONITOR:
        *pu32Count = CPS_SINGLE_CP_MONITOR_COUNT;
        return CPS_SINGLE_CP_MONITOR;
    /* Protocols without single ComParams get NULL with a count of 0, which CPS_iApplySingleCp
       reports as CPS_IGNORED. */
    default:
        *pu32Count = 0;
        return NULL;
    }
}

/* Linear search that returns the first match. The number is compared as 32 bits with an 8-bit
   field, so 256 and above never match. */
const CPS_tSingleCp* CPS_pstFindSingleCp(uint32_t u32Prot, uint32_t u32CpId) {
    uint32_t u32Count, u32Index;
    const CPS_tSingleCp* pstTable = cps_pstSingleTable(u32Prot, &u32Count);
    /* For a protocol without a table the count is 0 and the null pointer is not touched. */
    for (u32Index = 0; u32Index < u32Count; ++u32Index)
        if (pstTable[u32Index].u8CpId == u32CpId) return &pstTable[u32Index];
    return NULL;
}

/* Takes one item in wire order, made of a header with number and length byte and then the value,
   and stores it in a set that is already in host order. The lengths are checked before anything is
   written, so a refused item changes nothing. */
int CPS_iApplySingleCp(uint32_t u32Prot, uint8_t* pu8Al, uint8_t* pu8Tl, const uint8_t* pu8Item,
                       uint32_t u32ItemSize) {
    uint32_t u32Count, u32Avail, u32Index;
    const CPS_tSingleCp* pstCp;
    const uint8_t* pu8Value;
    uint8_t* pu8Set;
    if (!CPS_pstLinkSets(u32Prot)) return CPS_ERR_SET;
    /* Tested before the item is looked at, so for a known protocol without a table even a null or
       short item gives CPS_IGNORED. */
    if (!cps_pstSingleTable(u32Prot, &u32Count)) return CPS_IGNORED;
    if (!pu8Item) return CPS_ERR_PARAM;
    /* Must come before the number and length bytes are read, and it also keeps the subtraction for
       u32Avail from wrapping below zero. */
    if (u32ItemSize < CPS_SINGLE_HEADER_SIZE) return CPS_ERR_LENGTH;
    pstCp = CPS_pstFindSingleCp(u32Prot, pu8Item[CPS_SINGLE_OFS_ID]);
    if (!pstCp) return CPS_ERR_UNKNOWN_ID;
    pu8Set = pstCp->u8Layer == CPS_LAYER_AL ? pu8Al : pu8Tl;
    /* Only the set that this ComParam belongs to is needed; a caller that changes a transport
       value may pass a null application set. */
    if (!pu8Set) return CPS_ERR_PARAM;
    u32Avail = u32ItemSize - CPS_SINGLE_HEADER_SIZE;
    pu8Value = pu8Item + CPS_SINGLE_OFS_VALUE;

    if (pstCp->u8Kind == CPS_SINGLE_EXACT) {
        /* Both the stated length and the bytes really present have to fit the entry. Bytes beyond
           the value are tolerated and ignored. */
        if (pu8Item[CPS_SINGLE_OFS_LEN] != CPS_SINGLE_LEN_BYTE(pstCp->u16Len) ||
            u32Avail < pstCp->u16Len)
            return CPS_ERR_LENGTH;
        /* Steps through the value one element at a time. The two 4-byte filter values of entry 167
           take two passes, at index 0 and 4; a single-value entry takes one. */
        for (u32Index = 0; u32Index < pstCp->u16Len; u32Index += pstCp->u8Width)
            CPS_vPutHost(pu8Set + pstCp->u16Ofs + u32Index, pstCp->u8Width,
                         CPS_u32GetBe(pu8Value + u32Index, pstCp->u8Width));
        return CPS_OK;
    }

    /* Counted list: the length byte is the true length modulo 256, so the count byte decides;
     * a count beyond the list's room would overrun the set and is refused. */
    {
        /* Room of the list, without its count byte: with 100 identifiers of 4 bytes the entry is
           401 bytes long, and (401 - 1) / 4 gives 100. */
        uint32_t u32Max = (pstCp->u16Len - 1u) / pstCp->u8Width;
        uint32_t u32N;
        /* At least one value byte has to be there before the count is read from it. */
        if (pu8Item[CPS_SINGLE_OFS_LEN] < 2 || u32Avail < 1) return CPS_ERR_LENGTH;
        u32N = pu8Value[0];
        /* Three identifiers need 1 + 3 * 4 = 13 value bytes. The comparison with the room protects
           the set, the other one protects the read from the item. */
        if (u32N > u32Max || u32Avail < 1u + u32N * pstCp->u8Width) return CPS_ERR_LENGTH;
        pu8Set[pstCp->u16Ofs] = (uint8_t)u32N;
        /* Runs over the whole list and not just the received entries, so identifiers left from a
           longer earlier list are overwritten with 0. */
        for (u32Index = 0; u32Index < u32Max; ++u32Index) {
            uint32_t u32Pos = 1u + u32Index * pstCp->u8Width;
            /* Past the received count the item is not read at all, since its bytes may end there.
               The 1 in the position skips the count byte, which leads the list in both the item
               and the set. */
            uint32_t u32Value =
                u32Index < u32N ? CPS_u32GetBe(pu8Value + u32Pos, pstCp->u8Width) : 0;
            CPS_vPutHost(pu8Set + pstCp->u16Ofs + u32Pos, pstCp->u8Width, u32Value);
        }
        return CPS_OK;
    }
}

/* Reads a CAN physical block that is still in wire order; one already converted to host order
   would give wrong numbers on a little-endian host. Going field by field makes the result
   independent of padding in the structure. Neither pointer is checked. */
void CPS_vReadCanPhys(const uint8_t* pu8Wire, CPS_tCanPhys* pstPhys) {
    /* Carried along as it is, so that reading a block and writing it back keeps this byte. */
    pstPhys->byte0 = pu8Wire[CP11898_1_OFS_RESERVED];
    pstPhys->baudrate = CPS_u32GetBe(pu8Wire + CP11898_1_OFS_BAUDRATE, CP11898_1_WID_BAUDRATE);
    /* The cast loses nothing, as the field is 2 bytes wide on the wire: 00 50 gives 80. */
    pstPhys->samplePoint = (uint16_t)CPS_u32GetBe(pu8Wire + CP11898_1_OFS_BITSAMPLEPOINT,
                                                  CP11898_1_WID_BITSAMPLEPOINT);
    pstPhys->syncJumpWidth =
        (uint16_t)CPS_u32GetBe(pu8Wire + CP11898_1_OFS_SYNCJUMPWIDTH, CP11898_1_WID_SYNCJUMPWIDTH);
    pstPhys->samplesPerBit = pu8Wire[CP11898_1_OFS_SAMPLESPERBIT];
    pstPhys->listenOnly = pu8Wire[CP11898_1_OFS_LISTENONLY];
}

/* Counterpart of CPS_vReadCanPhys: produces wire order directly, so the result must not go through
   CPS_iHostToWire again. The buffer needs room for CP11898_1_SIZE bytes. */
void CPS_vWriteCanPhys(uint8_t* pu8Wire, const CPS_tCanPhys* pstPhys) {
    pu8Wire[CP11898_1_OFS_RESERVED] = pstPhys->byte0;
    /* The full 32 bits are stored, for example 500000 as 00 07 A1 20, without checking whether the
       rate is usable. */
    CPS_vPutBe(pu8Wire + CP11898_1_OFS_BAUDRATE, CP11898_1_WID_BAUDRATE, pstPhys->baudrate);
    CPS_vPutBe(pu8Wire + CP11898_1_OFS_BITSAMPLEPOINT, CP11898_1_WID_BITSAMPLEPOINT,
               pstPhys->samplePoint);
    CPS_vPutBe(pu8Wire + CP11898_1_OFS_SYNCJUMPWIDTH, CP11898_1_WID_SYNCJUMPWIDTH,
               pstPhys->syncJumpWidth);
    pu8Wire[CP11898_1_OFS_SAMPLESPERBIT] = pstPhys->samplesPerBit;
    pu8Wire[CP11898_1_OFS_LISTENONLY] = pstPhys->listenOnly;
}
