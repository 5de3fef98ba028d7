/* PC side of the ComParam byte sets: the layout table of each set class and the generic encoder
 * and decoder that turn ComParam values into set bytes and back. Values are scaled in IEEE double
 * precision and truncated toward zero, as the engine expects them. */
#include "cpsets/comparam_sets.h"

/* Works on true arrays only; on a pointer it would divide the pointer's size by the element size
   and give a wrong count. */
#define CPL_COUNT_OF(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))

/* ---- layouts (the rows of each set, as each PC class sends them) ---------------------------- */
#define CPS_E_BYTE CPS_ENC_BYTE
/* Scalars carry count 0 because their width follows from the encoding alone; the count matters
   only to BYTES, LONGS and ACTLEN rows. */
#define CPS_C_BYTE 0u
#define CPS_E_WORD CPS_ENC_WORD
#define CPS_C_WORD 0u
#define CPS_E_DWORD CPS_ENC_DWORD
#define CPS_C_DWORD 0u
/* CPS_LAYOUT_ROW pastes a row's ENC once behind CPS_E_ and once behind CPS_C_, so BYTES(8) yields
   CPS_ENC_BYTEFIELD and the count 8. A new encoding name therefore needs both macros. */
#define CPS_E_BYTES(n) CPS_ENC_BYTEFIELD
#define CPS_C_BYTES(n) (n)
#define CPS_E_LONGS(n) CPS_ENC_LONGFIELD
#define CPS_C_LONGS(n) (n)
#define CPS_E_ACTLEN(n) CPS_ENC_ACTLEN
#define CPS_C_ACTLEN(n) (n)
#define CPS_SCALE_ONE 1.0
/* The scale is the divisor when encoding and the factor when decoding: with 100.0 a ComParam value
   of 1000 is sent as 10, with 0.1 a value of 5 is sent as 50. */
#define CPS_SCALE_T100US 100.0
#define CPS_SCALE_X10 0.1

/* The initializers are positional and must follow the member order of ComParamLayoutRecord. Each
   one ends with its own comma, so the rows of a set can be expanded back to back inside the
   braces. */
#define CPS_VALUE(cp, enc, count, scale) {cp, enc, CPS_SRC_VALUE, count, scale, 0, 0},
/* The row's count is dropped here, which suits encodings whose width does not depend on it; a byte
   or long field with count 0 would occupy no bytes. The scale stays 1.0 so that the record passes
   cps_bRecordValid. */
#define CPS_FIXED(enc, value) {CPS_LAYOUT_NO_CP, enc, CPS_SRC_FIXED, 0, 1.0, value, 0},
#define CPS_ZERO(enc) {CPS_LAYOUT_NO_CP, enc, CPS_SRC_ZERO, 0, 1.0, 0, 0},

/* Where each row takes its value from (the SRC of the row); C is the PC class. */
#define CPS_FROM_V(C, cp, enc, count, scale) CPS_VALUE(cp, enc, count, scale)
/* All CPS_FROM_ macros take the same five arguments, even those that ignore some, because
   CPS_LAYOUT_ROW picks one by pasting SRC and calls it with a fixed argument list. */
#define CPS_FROM_ZERO(C, cp, enc, count, scale) CPS_ZERO(enc)
#define CPS_FROM_URID(C, cp, enc, count, scale) CPS_FIXED(enc, CPS_URID_DEFAULT)
#define CPS_FROM_AS_10000(C, cp, enc, count, scale) CPS_FIXED(enc, 10000u)
/* P3Func and P3Phys only on ISO 15765 links, P3Min only on K-Line links; the other classes send
 * 0xFFFFFFFF there. */
#define CPS_FROM_CAN(C, cp, enc, count, scale) CPS_CAN_##C(cp, enc, count, scale)
/* The class name is pasted onto the prefix, so each class whose rows use the source CAN needs its
   own CPS_CAN_ macro or the table does not compile. An alias such as this one expands to
   CPS_VALUE, which then takes the arguments that follow. */
#define CPS_CAN_ISO15765_3 CPS_VALUE
#define CPS_CAN_ISO14230_3(cp, enc, count, scale) CPS_FIXED(enc, 0xFFFFFFFFu)
#define CPS_CAN_ZW2000_3(cp, enc, count, scale) CPS_FIXED(enc, 0xFFFFFFFFu)
#define CPS_FROM_KLINE(C, cp, enc, count, scale) CPS_KLINE_##C(cp, enc, count, scale)
#define CPS_KLINE_ISO15765_3(cp, enc, count, scale) CPS_FIXED(enc, 0xFFFFFFFFu)
#define CPS_KLINE_ISO14230_3 CPS_VALUE
#define CPS_KLINE_ZW2000_3 CPS_VALUE
/* CCP_ZW2000_3 leaves CP_CanTransmissionTime 0. */
#define CPS_FROM_NOT_ZW2000(C, cp, enc, count, scale) CPS_NOT_ZW2000_##C(cp, enc, count, scale)
#define CPS_NOT_ZW2000_ISO15765_3 CPS_VALUE
#define CPS_NOT_ZW2000_ISO14230_3 CPS_VALUE
#define CPS_NOT_ZW2000_ZW2000_3(cp, enc, count, scale) CPS_ZERO(enc)
/* The K-Line transport classes differ only in this byte: 0 for CCP_ISO14230_2, 1 for
 * CCP_ZW2000_2. */
#define CPS_FROM_ZW2000_FLAG(C, cp, enc, count, scale) CPS_ZW2000_FLAG_##C(enc)
#define CPS_ZW2000_FLAG_ISO14230_2(enc) CPS_FIXED(enc, 0)
#define CPS_ZW2000_FLAG_ZW2000_2(enc) CPS_FIXED(enc, 1)

/* Turns one row into one initializer. A row with ENC WORD, UNIT T100US and SRC V becomes {CP,
   CPS_ENC_WORD, CPS_SRC_VALUE, 0u, 100.0, 0, 0}. */
#define CPS_LAYOUT_ROW(C, F, ENC, CP, UNIT, SRC)                                                   \
    CPS_FROM_##SRC(C, CP, CPS_E_##ENC, CPS_C_##ENC, CPS_SCALE_##UNIT)
/* The layout table of one PC class from the rows of its set. */
#define CPS_LAYOUT(C, ROWS)                                                                        \
    static const ComParamLayoutRecord cps_astLayout_##C[] = {ROWS(CPS_LAYOUT_ROW, C)};             \
    const CPS_tLayout CPS_LAYOUT_##C = {cps_astLayout_##C, CPL_COUNT_OF(cps_astLayout_##C)};

/* CCP_ISO15765_2, CCP_ISO15765_4 */
CPS_LAYOUT(ISO15765_2, CPS_ROWS_CP15765_2)

/* CCP_ISO15765_3, CCP_ISO15031_5_CAN */
CPS_LAYOUT(ISO15765_3, CPS_ROWS_CP15765_3)

/* CCP_ISO14230_3 (offset 104 stays 0) */
CPS_LAYOUT(ISO14230_3, CPS_ROWS_CP15765_3)

/* CCP_ZW2000_3 */
CPS_LAYOUT(ZW2000_3, CPS_ROWS_CP15765_3)

/* CCP_ISO14230_2 */
CPS_LAYOUT(ISO14230_2, CPS_ROWS_CP14230_2)

/* CCP_ZW2000_2 */
CPS_LAYOUT(ZW2000_2, CPS_ROWS_CP14230_2)

/* CCP_ZW2000_TP20_2 */
CPS_LAYOUT(ZW2000_TP20_2, CPS_ROWS_CPTP20)

/* CCP_ZW2000_TP16_2 */
CPS_LAYOUT(ZW2000_TP16_2, CPS_ROWS_CPTP16)

/* CCP_ZW2000_TP20_3, CCP_ZW2000_TP16_3 */
CPS_LAYOUT(ZW2000_TP20_3, CPS_ROWS_CPKWP2000)

/* CCP_KW1281_3 */
CPS_LAYOUT(KW1281_3, CPS_ROWS_CPKW1281_3)

/* CCP_KW1281_2 */
CPS_LAYOUT(KW1281_2, CPS_ROWS_CPKW1281_2)

/* CCP_ISO11898_RAW_3 */
CPS_LAYOUT(ISO11898_RAW_3, CPS_ROWS_CP11898_RAW_3)

/* CCP_ISO11898_RAW_2 */
CPS_LAYOUT(ISO11898_RAW_2, CPS_ROWS_CP11898_RAW_2)

/* CCP_MONITORING */
CPS_LAYOUT(MONITORING, CPS_ROWS_CPMON)

/* CCP_ISO11898 */
CPS_LAYOUT(ISO11898, CPS_ROWS_CP11898_1)

/* CCP_ISO14230_1 */
CPS_LAYOUT(ISO14230_1, CPS_ROWS_CP14230_1)

/* URID of CCP_ISO15765_2, CCP_ISO15765_4 */
CPS_LAYOUT(URID_ISO15765, CPS_ROWS_CPURID_ISOTP)

/* URID of CCP_ISO11898_RAW_2 */
CPS_LAYOUT(URID_ISO11898_RAW, CPS_ROWS_CPURID_11898)

/* URID of CCP_ISO14230_2, CCP_ZW2000_2 */
CPS_LAYOUT(URID_KLINE, CPS_ROWS_CPURID_KWP)

/* URID of CCP_ZW2000_TP20_2, _TP16_2 */
CPS_LAYOUT(URID_ZWTP, CPS_ROWS_CPURID_ZWTP)

const CPS_tLayout CPS_LAYOUT_DGR = {NULL, 0};

/* ---- helpers ------------------------------------------------------------------------------- */
/* Truncate toward zero into 64 bits; NaN and negative give 0, too large saturates. Keeps the
 * double-to-integer conversion defined for every input. */
static uint64_t cps_u64Trunc(double dValue) {
    /* The comparison is negated on purpose: every comparison with NaN is false, so NaN takes this
       exit together with the negative values. */
    if (!(dValue >= 0.0)) return 0;
    /* The limit is 2^64, which a double holds exactly, whereas UINT64_MAX itself would be rounded.
       Everything below it fits, so the cast that follows is in range. */
    if (dValue >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)dValue;
}

/* A uint32_t converts to double without loss, so only the division rounds. With scale 100.0 a
   value of 1999 gives 19.99 and is truncated to 19. */
static uint64_t cps_u64Div(uint32_t u32Value, double dScale) {
    return cps_u64Trunc((double)u32Value / dScale);
}

/* Counterpart of cps_u64Div for decoding. What truncation removed does not come back: 1999 encoded
   as 19 with scale 100.0 decodes to 1900. */
static uint64_t cps_u64Mul(uint32_t u32Value, double dScale) {
    return cps_u64Trunc((double)u32Value * dScale);
}

static void cps_vPutBe32(uint8_t* pu8, uint32_t u32Value) {
    CPS_vPutBe(pu8, 4, u32Value);
}

/* A record that an encoder can write: known encoding and source, a scale that is a positive
 * finite number, an array of at most 65535 elements. */
static int cps_bRecordValid(const ComParamLayoutRecord* pstRec) {
    double dScale = pstRec->dScale;
    /* The range test relies on CPS_ENC_ACTLEN and CPS_SRC_ZERO being the highest values of their
       groups; a new encoding or source placed after them would be rejected here. */
    if (pstRec->u32Encoding > CPS_ENC_ACTLEN || pstRec->u32Source > CPS_SRC_ZERO) return 0;
    /* The first test rejects zero, negative values and NaN. The second catches infinity, since
       infinity minus infinity is NaN and NaN compares unequal to 0.0. */
    if (!(dScale > 0.0) || dScale - dScale != 0.0) return 0;
    /* With this limit a long field is at most 4 * 65535 = 262140 bytes, so the width calculation
       cannot overflow. */
    return pstRec->u32Count <= 0xFFFFu;
}

/* Bytes of one valid record. */
static uint32_t cps_u32RecordWidth(const ComParamLayoutRecord* pstRec) {
    /* Sizing, encoding and decoding all advance by this width, so it must agree with the number of
       bytes the encoder writes for each encoding. */
    switch (pstRec->u32Encoding) {
    case CPS_ENC_WORD:
        return 2;
    case CPS_ENC_DWORD:
        return 4;
    case CPS_ENC_BYTEFIELD:
        return pstRec->u32Count;
    case CPS_ENC_LONGFIELD:
        return 4u * pstRec->u32Count;
    default:
        /* Covers CPS_ENC_BYTE and CPS_ENC_ACTLEN. The count of an ACTLEN record is an upper limit
           for the length it sends, not a width. */
        return 1;
    }
}

/* Several records may carry the same id, for example an array and its length; a selection by id
   then takes all of them in table order. */
static int cps_bSelected(const ComParamLayoutRecord* pstRec, uint32_t u32OnlyId) {
    return u32OnlyId == CPS_ALL_IDS || pstRec->u32Id == u32OnlyId;
}

/* Size of the selected records; CPS_ERR_FIELD through *piResult when one is malformed. */
static uint32_t cps_u32Size(const CPS_tLayout* pstLayout, uint32_t u32OnlyId, int* piResult) {
    /* Summed in 64 bits so that the check against 0xFFFFFFFF sees the true total instead of a
       wrapped one. */
    uint64_t u64Size = 0;
    uint32_t u32Index;
    *piResult = CPS_OK;
    /* A table pointer of NULL is accepted as long as the count is 0, as in CPS_LAYOUT_DGR, and
       gives size 0 with CPS_OK. */
    if (!pstLayout || (pstLayout->u32Count && !pstLayout->pstRecords)) {
        *piResult = CPS_ERR_PARAM;
        return 0;
    }
    for (u32Index = 0; u32Index < pstLayout->u32Count; ++u32Index) {
        const ComParamLayoutRecord* pstRec = &pstLayout->pstRecords[u32Index];
        /* Records that are not selected are skipped before validation, so a malformed record
           matters only to calls that would use it. */
        if (!cps_bSelected(pstRec, u32OnlyId)) continue;
        if (!cps_bRecordValid(pstRec)) {
            *piResult = CPS_ERR_FIELD;
            return 0;
        }
        u64Size += cps_u32RecordWidth(pstRec);
        if (u64Size > 0xFFFFFFFFu) {
            *piResult = CPS_ERR_FIELD;
            return 0;
        }
    }
    return (uint32_t)u64Size;
}

/* Returns 0 both for an empty selection and for an invalid layout; callers that must tell them
   apart need the result code of cps_u32Size. */
uint32_t CPS_u32LayoutSize(const CPS_tLayout* pstLayout, uint32_t u32OnlyId) {
    int iResult;
    uint32_t u32Size = cps_u32Size(pstLayout, u32OnlyId, &iResult);
    return iResult == CPS_OK ? u32Size : 0;
}

/* Only the two callbacks needed for any read are required. The array callbacks may be NULL and are
   tested where they are used; the setters are checked by CPS_iDecodeLayout. */
static int cps_bAccessOk(const CPS_tValueAccess* pstValues) {
    return pstValues && pstValues->pfHas && pstValues->pfGetU32;
}

/* The id is checked against the ComParam range first, so pfHas is never called from here with an
   id outside it. */
static int cps_bPresent(const CPS_tValueAccess* pstValues, uint32_t u32Id) {
    return u32Id < CPS_NUM_COMPARAMS && pstValues->pfHas(pstValues->pvCtx, u32Id);
}

/* The array of a byte or long field with its usable length (ParamActLen, not above ParamMaxLen). */
static uint8_t* cps_pu8Bytes(const CPS_tValueAccess* pstValues, uint32_t u32Id, uint32_t* pu32Act,
                             uint32_t* pu32Max) {
    uint8_t* pu8 = NULL;
    *pu32Act = *pu32Max = 0;
    /* Without the callback the lengths keep the zeros set above, and the ComParam is treated as an
       array with no elements. */
    if (pstValues->pfByteField)
        pu8 = pstValues->pfByteField(pstValues->pvCtx, u32Id, pu32Act, pu32Max);
    /* The callback may have written lengths although it returned no array. Clearing them lets
       callers loop up to *pu32Act without testing the pointer. */
    if (!pu8) *pu32Act = *pu32Max = 0;
    /* An actual length of 12 with a maximum of 8 is reduced to 8, so reads stay within the array's
       stated capacity. */
    if (*pu32Act > *pu32Max) *pu32Act = *pu32Max;
    return pu8;
}

/* Same contract as cps_pu8Bytes, but both lengths count 32-bit elements, not bytes. */
static uint32_t* cps_pu32Longs(const CPS_tValueAccess* pstValues, uint32_t u32Id, uint32_t* pu32Act,
                               uint32_t* pu32Max) {
    uint32_t* pu32 = NULL;
    *pu32Act = *pu32Max = 0;
    if (pstValues->pfLongField)
        pu32 = pstValues->pfLongField(pstValues->pvCtx, u32Id, pu32Act, pu32Max);
    if (!pu32) *pu32Act = *pu32Max = 0;
    if (*pu32Act > *pu32Max) *pu32Act = *pu32Max;
    return pu32;
}

/* ---- encoder ------------------------------------------------------------------------------- */
static void cps_vEncodeFixed(const ComParamLayoutRecord* pstRec, uint32_t u32Value,
                             uint8_t* pu8Out) {
    /* Writes a constant without scaling and cuts it to the width of the encoding: 0xFFFFFFFF
       becomes FF in a byte and FF FF in a word. Array encodings repeat the constant in every
       element. */
    uint32_t u32Index;
    switch (pstRec->u32Encoding) {
    case CPS_ENC_BYTE:
    case CPS_ENC_ACTLEN:
        pu8Out[0] = (uint8_t)u32Value;
        break;
    case CPS_ENC_WORD:
        CPS_vPutBe(pu8Out, 2, u32Value & 0xFFFFu);
        break;
    case CPS_ENC_DWORD:
        cps_vPutBe32(pu8Out, u32Value);
        break;
    case CPS_ENC_BYTEFIELD:
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            pu8Out[u32Index] = (uint8_t)u32Value;
        break;
    case CPS_ENC_LONGFIELD:
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            cps_vPutBe32(pu8Out + 4u * u32Index, u32Value);
        break;
    default:
        break;
    }
}

static void cps_vEncodeValue(const ComParamLayoutRecord* pstRec, const CPS_tValueAccess* pstValues,
                             uint8_t* pu8Out) {
    uint32_t u32Id = pstRec->u32Id, u32Act, u32Max, u32Index;
    double dScale = pstRec->dScale;
    switch (pstRec->u32Encoding) {
    case CPS_ENC_BYTE: {
        /* The ComParam is cut to the width of the field before scaling, so higher bits cannot
           influence the quotient: 0x1FF is scaled as 0xFF. */
        uint32_t u32Value = pstValues->pfGetU32(pstValues->pvCtx, u32Id) & 0xFFu;
        pu8Out[0] = (uint8_t)cps_u64Div(u32Value, dScale);
        break;
    }
    case CPS_ENC_WORD: {
        uint32_t u32Value = pstValues->pfGetU32(pstValues->pvCtx, u32Id) & 0xFFFFu;
        /* A scale below 1 can push the quotient past 16 bits, and only the low 16 are sent: 10000
           with scale 0.1 gives 100000, which goes out as 34464. */
        CPS_vPutBe(pu8Out, 2, (uint32_t)(cps_u64Div(u32Value, dScale) & 0xFFFFu));
        break;
    }
    case CPS_ENC_DWORD: {
        uint32_t u32Value = pstValues->pfGetU32(pstValues->pvCtx, u32Id);
        cps_vPutBe32(pu8Out, (uint32_t)cps_u64Div(u32Value, dScale));
        break;
    }
    case CPS_ENC_BYTEFIELD: {
        /* The record always fills its full count. With count 8 and an actual length of 3, three
           scaled elements are followed by five bytes of u32FixedValue, which is 0 in rows built by
           CPS_VALUE. If there is no array, u32Act is 0 and pu8 is never read. */
        const uint8_t* pu8 = cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max);
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            pu8Out[u32Index] = u32Index < u32Act ? (uint8_t)cps_u64Div(pu8[u32Index], dScale)
                                                 : (uint8_t)pstRec->u32FixedValue;
        break;
    }
    case CPS_ENC_LONGFIELD: {
        /* Padding works as for the byte field, but whole 32-bit words are written, each at four
           times its index. */
        const uint32_t* pu32 = cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max);
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            cps_vPutBe32(pu8Out + 4u * u32Index, u32Index < u32Act
                                                     ? (uint32_t)cps_u64Div(pu32[u32Index], dScale)
                                                     : pstRec->u32FixedValue);
        break;
    }
    case CPS_ENC_ACTLEN: {
        /* The id does not tell which kind of array it names, so the byte field is tried first and
           the long field only if there is none. For a long field the length sent is the number of
           elements. */
        if (!cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max))
            (void)cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max);
        /* The length must not exceed the number of elements that the set has room for, even if the
           ComParam holds more. */
        if (u32Act > pstRec->u32Count) u32Act = pstRec->u32Count;
        pu8Out[0] = (uint8_t)u32Act;
        break;
    }
    default:
        break;
    }
}

static void cps_vEncodeRecord(const ComParamLayoutRecord* pstRec, const CPS_tValueAccess* pstValues,
                              uint8_t* pu8Out) {
    /* A ComParam that is not present is sent as zeros in its full width rather than left out,
       because the position of every later field depends on it. */
    if (pstRec->u32Source == CPS_SRC_FIXED)
        cps_vEncodeFixed(pstRec, pstRec->u32FixedValue, pu8Out);
    else if (pstRec->u32Source == CPS_SRC_VALUE && cps_bPresent(pstValues, pstRec->u32Id))
        cps_vEncodeValue(pstRec, pstValues, pu8Out);
    else
        cps_vEncodeFixed(pstRec, 0, pu8Out);
}

int CPS_iEncodeLayout(const CPS_tLayout* pstLayout, uint32_t u32OnlyId,
                      const CPS_tValueAccess* pstValues, uint8_t* pu8Out, uint32_t u32OutSize,
                      uint32_t* pu32Written) {
    uint32_t u32Size, u32Pos = 0, u32Index;
    int iResult;
    if (!cps_bAccessOk(pstValues) || !pu32Written) return CPS_ERR_PARAM;
    *pu32Written = 0;
    /* This pass also proves that the layout pointer and all selected records are valid, which the
       loop below relies on. */
    u32Size = cps_u32Size(pstLayout, u32OnlyId, &iResult);
    if (iResult != CPS_OK) return iResult;
    /* Checked against the total before the first write, so a buffer that is too small is left
       untouched instead of half filled. */
    if (u32Size > u32OutSize) return CPS_ERR_BUFFER;
    /* A NULL output buffer is acceptable only when there is nothing to write. */
    if (u32Size && !pu8Out) return CPS_ERR_PARAM;
    for (u32Index = 0; u32Index < pstLayout->u32Count; ++u32Index) {
        const ComParamLayoutRecord* pstRec = &pstLayout->pstRecords[u32Index];
        if (!cps_bSelected(pstRec, u32OnlyId)) continue;
        cps_vEncodeRecord(pstRec, pstValues, pu8Out + u32Pos);
        u32Pos += cps_u32RecordWidth(pstRec);
    }
    *pu32Written = u32Pos;
    return CPS_OK;
}

int CPS_iEncodeSingleCp(const CPS_tLayout* pstLayout, uint32_t u32Id,
                        const CPS_tValueAccess* pstValues, uint8_t* pu8Out, uint32_t u32OutSize,
                        uint32_t* pu32Written) {
    uint32_t u32Size, u32Value;
    int iResult;
    if (!cps_bAccessOk(pstValues) || !pu32Written || !pu8Out) return CPS_ERR_PARAM;
    *pu32Written = 0;
    if (u32Id >= CPS_NUM_COMPARAMS) return CPS_ERR_UNKNOWN_ID;
    u32Size = cps_u32Size(pstLayout, u32Id, &iResult);
    if (iResult != CPS_OK) return iResult;
    /* Size 0 without an error means that no record of this set yields bytes for the ComParam, so
       the id is reported as unknown to the set. */
    if (u32Size == 0) return CPS_ERR_UNKNOWN_ID;
    /* The header is compared first because the subtraction is unsigned and would wrap for a buffer
       smaller than the header. */
    if (u32OutSize < CPS_SINGLE_HEADER_SIZE || u32Size > u32OutSize - CPS_SINGLE_HEADER_SIZE)
        return CPS_ERR_BUFFER;
    pu8Out[CPS_SINGLE_OFS_ID] = (uint8_t)u32Id;
    pu8Out[CPS_SINGLE_OFS_LEN] = CPS_SINGLE_LEN_BYTE(u32Size);
    /* The value part is encoded with the same id filter that was used for sizing, so exactly
       u32Size bytes follow the header, and u32Value receives that count. */
    iResult = CPS_iEncodeLayout(pstLayout, u32Id, pstValues, pu8Out + CPS_SINGLE_OFS_VALUE, u32Size,
                                &u32Value);
    if (iResult == CPS_OK) *pu32Written = CPS_SINGLE_HEADER_SIZE + u32Value;
    return iResult;
}

/* The entry's own ComParams take precedence over the transport set's current values. */
typedef struct {
    /* Both pointers are borrowed. pstSet is the fallback and must not be NULL; pstEntry may be
       NULL when the entry has no ComParams of its own. */
    const CPS_tValueAccess* pstSet;
    const CPS_tValueAccess* pstEntry;
} cps_tOverlay;

/* The choice is made per id, so a value, its array and its length all come from the same source
   and are never mixed between entry and set. */
static const CPS_tValueAccess* cps_pstPick(const cps_tOverlay* pstOverlay, uint32_t u32Id) {
    const CPS_tValueAccess* pstEntry = pstOverlay->pstEntry;
    if (pstEntry && cps_bPresent(pstEntry, u32Id)) return pstEntry;
    return pstOverlay->pstSet;
}

/* When the entry lacks the id, the answer comes from the set; an id found in neither is reported
   absent and is then encoded as zeros. */
static int cps_bOverlayHas(void* pvCtx, uint32_t u32Id) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfHas(pstSrc->pvCtx, u32Id);
}

static uint32_t cps_u32OverlayGet(void* pvCtx, uint32_t u32Id) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfGetU32(pstSrc->pvCtx, u32Id);
}

/* If the chosen source has no byte callback, NULL is returned without touching the lengths;
   cps_pu8Bytes has already cleared them. The set's array is not used in place of a missing entry
   callback. */
static uint8_t* cps_pu8OverlayBytes(void* pvCtx, uint32_t u32Id, uint32_t* pu32Act,
                                    uint32_t* pu32Max) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfByteField ? pstSrc->pfByteField(pstSrc->pvCtx, u32Id, pu32Act, pu32Max) : NULL;
}

static uint32_t* cps_pu32OverlayLongs(void* pvCtx, uint32_t u32Id, uint32_t* pu32Act,
                                      uint32_t* pu32Max) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfLongField ? pstSrc->pfLongField(pstSrc->pvCtx, u32Id, pu32Act, pu32Max) : NULL;
}

int CPS_iEncodeUridRecord(const CPS_tLayout* pstLayout, const CPS_tValueAccess* pstSet,
                          const CPS_tValueAccess* pstEntry, uint32_t u32UniqueRespId,
                          uint8_t* pu8Out, uint32_t u32OutSize, uint32_t* pu32Written) {
    cps_tOverlay stOverlay;
    CPS_tValueAccess stValues;
    int iResult;
    if (!cps_bAccessOk(pstSet) || (pstEntry && !cps_bAccessOk(pstEntry)) || !pu32Written)
        return CPS_ERR_PARAM;
    *pu32Written = 0;
    /* The response id is written over the first four bytes at the end, so the record must be at
       least that long. A NULL or malformed layout also ends here, since its size is reported as 0. */
    if (CPS_u32LayoutSize(pstLayout, CPS_ALL_IDS) < 4) return CPS_ERR_FIELD;
    stOverlay.pstSet = pstSet;
    stOverlay.pstEntry = pstEntry;
    /* The overlay lives on this stack frame, so stValues is valid only during this call and must
       not be kept. */
    stValues.pvCtx = &stOverlay;
    stValues.pfHas = cps_bOverlayHas;
    stValues.pfGetU32 = cps_u32OverlayGet;
    stValues.pfByteField = cps_pu8OverlayBytes;
    stValues.pfLongField = cps_pu32OverlayLongs;
    /* Encoding only reads values, so no setters are needed; this access structure would be
       rejected by CPS_iDecodeLayout. */
    stValues.pfSetU32 = NULL;
    stValues.pfSetActLen = NULL;
    iResult = CPS_iEncodeLayout(pstLayout, CPS_ALL_IDS, &stValues, pu8Out, u32OutSize, pu32Written);
    /* Must come after encoding, which fills the same four bytes from the layout and would
       otherwise overwrite the id. */
    if (iResult == CPS_OK) cps_vPutBe32(pu8Out, u32UniqueRespId);
    return iResult;
}

/* ---- decoder ------------------------------------------------------------------------------- */
static void cps_vDecodeScalar(const ComParamLayoutRecord* pstRec, const CPS_tValueAccess* pstValues,
                              uint32_t u32Raw, uint32_t u32Mask) {
    /* Only the bits covered by the field are replaced. An old value of 0x12345678 and a received
       byte 0x0A with scale 1.0 give 0x1234560A. */
    uint32_t u32Old = pstValues->pfGetU32(pstValues->pvCtx, pstRec->u32Id);
    uint32_t u32New = (uint32_t)cps_u64Mul(u32Raw, pstRec->dScale) & u32Mask;
    pstValues->pfSetU32(pstValues->pvCtx, pstRec->u32Id, (u32Old & ~u32Mask) | u32New);
}

static void cps_vDecodeRecord(const ComParamLayoutRecord* pstRec, const uint8_t* pu8In,
                              const CPS_tValueAccess* pstValues) {
    uint32_t u32Id = pstRec->u32Id, u32Act, u32Max, u32Index, u32N;
    switch (pstRec->u32Encoding) {
    case CPS_ENC_BYTE:
        cps_vDecodeScalar(pstRec, pstValues, pu8In[0], 0xFFu);
        break;
    case CPS_ENC_WORD:
        cps_vDecodeScalar(pstRec, pstValues, CPS_u32GetBe(pu8In, 2), 0xFFFFu);
        break;
    case CPS_ENC_DWORD:
        cps_vDecodeScalar(pstRec, pstValues, CPS_u32GetBe(pu8In, 4), 0xFFFFFFFFu);
        break;
    case CPS_ENC_BYTEFIELD: {
        uint8_t* pu8 = cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max);
        /* Limited by the array's capacity and not by its current length, because the length is set
           separately by an ACTLEN record. Received elements beyond the capacity are ignored. */
        u32N = pstRec->u32Count < u32Max ? pstRec->u32Count : u32Max;
        for (u32Index = 0; pu8 && u32Index < u32N; ++u32Index)
            pu8[u32Index] = (uint8_t)cps_u64Mul(pu8In[u32Index], pstRec->dScale);
        break;
    }
    case CPS_ENC_LONGFIELD: {
        uint32_t* pu32 = cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max);
        u32N = pstRec->u32Count < u32Max ? pstRec->u32Count : u32Max;
        /* The pointer test in the condition skips the loop when the ComParam has no long array;
           u32N is 0 then as well. */
        for (u32Index = 0; pu32 && u32Index < u32N; ++u32Index)
            pu32[u32Index] =
                (uint32_t)cps_u64Mul(CPS_u32GetBe(pu8In + 4u * u32Index, 4), pstRec->dScale);
        break;
    }
    case CPS_ENC_ACTLEN: {
        /* The long field is asked only when there is no byte array. If neither exists, there is
           nothing whose length could be set. */
        if (!cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max) &&
            !cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max))
            break;
        /* The received length is not taken as it stands: 12 for an array with room for 8 is stored
           as 8. */
        u32N = pu8In[0] < u32Max ? pu8In[0] : u32Max;
        pstValues->pfSetActLen(pstValues->pvCtx, u32Id, u32N);
        break;
    }
    default:
        break;
    }
}

int CPS_iDecodeLayout(const CPS_tLayout* pstLayout, const uint8_t* pu8In, uint32_t u32InSize,
                      const CPS_tValueAccess* pstValues) {
    uint32_t u32Size, u32Pos = 0, u32Index;
    int iResult;
    /* Decoding writes through both setters without testing them again, so they are required here
       in addition to the read callbacks. */
    if (!cps_bAccessOk(pstValues) || !pstValues->pfSetU32 || !pstValues->pfSetActLen)
        return CPS_ERR_PARAM;
    u32Size = cps_u32Size(pstLayout, CPS_ALL_IDS, &iResult);
    if (iResult != CPS_OK) return iResult;
    /* Input longer than the layout is accepted and the surplus ignored. All checks come before the
       loop, so a rejected input changes no ComParam. */
    if (u32InSize < u32Size) return CPS_ERR_BUFFER;
    if (u32Size && !pu8In) return CPS_ERR_PARAM;
    for (u32Index = 0; u32Index < pstLayout->u32Count; ++u32Index) {
        const ComParamLayoutRecord* pstRec = &pstLayout->pstRecords[u32Index];
        /* Fixed and zero rows carry no ComParam, and ComParams the receiver does not have are
           skipped; their received bytes are not compared with the expected constants. */
        if (pstRec->u32Source == CPS_SRC_VALUE && cps_bPresent(pstValues, pstRec->u32Id))
            cps_vDecodeRecord(pstRec, pu8In + u32Pos, pstValues);
        /* Stands outside the condition because skipped records still occupy their bytes; advancing
           only after a decode would shift every field behind them. */
        u32Pos += cps_u32RecordWidth(pstRec);
    }
    return CPS_OK;
}
