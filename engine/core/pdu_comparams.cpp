// ComParam sets of the engine's links: storage per partition, the set and single-ComParam
// commands, shadows for a primitive's temporary ComParams, the readbacks, the push-down to the
// protocol channels and the timing changes that ECU answers announce.
//
// Sets live in host byte order at the offsets of cpsets/comparam_sets.h; every block that arrives
// or leaves is big-endian and is converted field by field by the CPS_ converters. Sizes are
// checked before the first field of a block is taken, so a refused block changes nothing.
#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <cstdlib>
#include <cstring>

namespace {

// ---- storage: one array per set and partition, indexed by the link's position in it ----
constexpr int ISO15765_FIRST = 0, ISO15765_LINKS = 200;
// Each range starts where the one before it ends, so a link number minus its FIRST is the array
// index: link 205 is TP 2.0 entry 5, link 221 is K-Line entry 1.
constexpr int TP20_FIRST = 200, TP20_LINKS = 10;
constexpr int TP16_FIRST = 210, TP16_LINKS = 10;
constexpr int KLINE_FIRST = 220, KLINE_LINKS = 2;
constexpr int RAWCAN_FIRST = 222, RAWCAN_LINKS = 20;
constexpr int MONITOR_LINK = 242;
constexpr int KW1281_LINK = 244;

// The links only point into these static arrays, so set pointers must never be freed and stay
// valid for the whole run. Each set has a shadow of the same size, which lets a store or restore
// be a plain copy.
uint8_t Iso15765_2_Param[ISO15765_LINKS][CP15765_2_SIZE];
uint8_t Iso15765_2_Param_Shadow[ISO15765_LINKS][CP15765_2_SIZE];
uint8_t Iso15765_3_Param[ISO15765_LINKS][CP15765_3_SIZE];
uint8_t Iso15765_3_Param_Shadow[ISO15765_LINKS][CP15765_3_SIZE];
uint8_t ZwgTp20_Param[TP20_LINKS][CPTP20_SIZE];
uint8_t ZwgTp20_Param_Shadow[TP20_LINKS][CPTP20_SIZE];
uint8_t ZwgKwp2000_Param[TP20_LINKS][CPKWP2000_SIZE];
uint8_t ZwgKwp2000_Param_Shadow[TP20_LINKS][CPKWP2000_SIZE];
uint8_t ZwgTp16_Param[TP16_LINKS][CPTP16_SIZE];
uint8_t ZwgTp16_Param_Shadow[TP16_LINKS][CPTP16_SIZE];
uint8_t ZwgKwp2000onTP16_Param[TP16_LINKS][CPKWP2000_SIZE];
uint8_t ZwgKwp2000onTP16_Param_Shadow[TP16_LINKS][CPKWP2000_SIZE];
uint8_t Iso14230_2_Param[KLINE_LINKS][CP14230_2_SIZE];
uint8_t Iso14230_2_Param_Shadow[KLINE_LINKS][CP14230_2_SIZE];
uint8_t Iso14230_3_Param[KLINE_LINKS][CP15765_3_SIZE];
uint8_t Iso14230_3_Param_Shadow[KLINE_LINKS][CP15765_3_SIZE];
uint8_t Iso11898_Raw_Param[RAWCAN_LINKS][CP11898_RAW_2_SIZE];
uint8_t Iso11898_Raw_Param_Shadow[RAWCAN_LINKS][CP11898_RAW_2_SIZE];
uint8_t Iso11898_Raw_3_Param[RAWCAN_LINKS][CP11898_RAW_3_SIZE];
uint8_t Iso11898_Raw_3_Param_Shadow[RAWCAN_LINKS][CP11898_RAW_3_SIZE];
uint8_t Monitoring_Param[CPMON_SIZE];
uint8_t Monitoring_Param_Shadow[CPMON_SIZE];
uint8_t ZwgKW1281onKLine_Param[CPKW1281_SIZE];
uint8_t ZwgKW1281onKLine_Param_Shadow[CPKW1281_SIZE];

// The shadows hold a saved state only between storeComParamsInShadow and the restore; a restore
// without one would bring back stale values, so it does nothing then.
bool shadowHeld[PDU_NUM_LINKS];

// The tester-present fields of the 113- and 100-byte application sets: one run of bytes at the
// same offsets in both layouts, from CP_TesterPresentTime to the length of ExpNegResp.
constexpr uint32_t TP_FIELDS_FIRST = CP15765_3_OFS_TESTERPRESENTTIME;
// One past the last byte of the run, so END minus FIRST is the number of bytes takeAppSet copies.
constexpr uint32_t TP_FIELDS_END = CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN + 1;
static_assert(CPKWP2000_OFS_TESTERPRESENTTIME == TP_FIELDS_FIRST &&
                  CPKWP2000_OFS_TESTERPRESENTEXPNEGRESP_LEN + 1 == TP_FIELDS_END &&
                  CPKWP2000_OFS_TESTERPRESENTSENDTYPE == CP15765_3_OFS_TESTERPRESENTSENDTYPE,
              "tester-present fields sit alike in both application sets");
// The run is copied as a block, so a foreign field inside it would silently keep its old value in
// temporary mode.
static_assert(CP15765_3_OFS_CYCLICRESPTIMEOUT == TP_FIELDS_END, "no other field in the run");
// Sizes the local buffer in takeAppSet, which has to hold either layout.
constexpr uint32_t APP_SET_MAX = CP15765_3_SIZE > CPKWP2000_SIZE ? CP15765_3_SIZE : CPKWP2000_SIZE;

// A timing value that the answer did not carry.
constexpr uint32_t TIMING_NOT_NOTED = 0xFFFFFFFFu;

constexpr uint32_t CAN_PHYS_SIZE = CP11898_1_SIZE;
constexpr uint32_t KLINE_PHYS_SIZE = CP14230_1_SIZE;

uint32_t getHost32(const uint8_t* set, uint32_t ofs) {
    return CPS_u32GetHost(set + ofs, 4);
}
void putHost32(uint8_t* set, uint32_t ofs, uint32_t v) {
    CPS_vPutHost(set + ofs, 4, v);
}

// These two protocols share the 113-byte application layout, so the CP15765_3 offsets are valid
// only after this test or an equal case label.
bool isIsoOrKLine(uint32_t prot) {
    return prot == VCI_PROT_ISO15765 || prot == VCI_PROT_KWP2000;
}
// The protocols whose connection PDU_SetComParams closes and opens again around a change of
// parameters.
bool isTp20OrTp16(uint32_t prot) {
    return prot == VCI_PROT_TP20 || prot == VCI_PROT_TP16;
}
// The protocols whose physical set has the CAN layout and is read from and written to the CAN
// layer, not kept in the link.
bool isCanParamLink(uint32_t prot) {
    return prot == VCI_PROT_ISO15765 || prot == VCI_PROT_TP20 || prot == VCI_PROT_RAWCAN ||
           prot == VCI_PROT_TP16;
}

CPS_eSetId appSetId(uint32_t prot) {
    // A protocol without sets gives CPS_SET_NONE instead of a null access.
    const CPS_tLinkSets* sets = CPS_pstLinkSets(prot);
    return sets ? sets->eAl : CPS_SET_NONE;
}
CPS_eSetId transportSetId(uint32_t prot) {
    const CPS_tLinkSets* sets = CPS_pstLinkSets(prot);
    return sets ? sets->eTl : CPS_SET_NONE;
}
uint32_t uridRecordSize(const PduLink* l) {
    return VCI_uiUridRecordSize(uint8_t(l->protocolType));
}

// Points the link at its storage and fills set and shadow with the engine default.
void bindSet(uint8_t** set, uint8_t** shadow, uint32_t* size, uint8_t* storage,
             uint8_t* shadowStorage, CPS_eSetId id) {
    const CPS_tSetDesc* desc = CPS_pstSetDesc(id);
    *set = storage;
    *shadow = shadowStorage;
    *size = desc->u16Size;
    // The default is stored in wire order like a block from the PC, so it takes the same
    // conversion. The shadow starts as an equal copy, but shadowHeld stays false until a real
    // store.
    CPS_iWireToHost(id, storage, desc->pu8Default);
    memcpy(shadowStorage, storage, desc->u16Size);
}

void traceInvalidLength(uint8_t link, const PduLink* l, uint32_t size) {
    // For ISO 15765 and K-Line two lengths are valid, the bare sets and the sets with one URID
    // record, and the trace names both.
    uint32_t plain = getComParamsSizeALTL(link);
    switch (l->protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
        PDU_PutUserMsg_INFO(
            0,
            "Invalid length of param set. SET_COM_PARAMS command ignored. "
            "Expected: %d or % d",
            int(plain),
            int(plain + CPS_URID_COUNT_SIZE + VCI_uiUridRecordSize(uint8_t(l->protocolType))));
        break;
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        PDU_PutUserMsg_INFO(0,
                            "Invalid length of param set. SET_COM_PARAMS command ignored. "
                            "Data size is: %d + %d expected: %d",
                            int(CPKWP2000_SIZE), int(l->tlSize), int(size));
        break;
    case VCI_PROT_KW1281:
        PDU_PutUserMsg_INFO(0, "Invalid length of param set. SET_COM_PARAMS command ignored. %d",
                            int(size));
        PDU_PutUserMsg_INFO(0, "dataSize:%d", int(size));
        PDU_PutUserMsg_INFO(0, "LEN_OF_MSP_KW1281_PARAM_SET:%d", int(CPKW1281_SIZE));
        break;
    default:
        PDU_PutUserMsg_INFO(0, "Invalid length of param set. SET_COM_PARAMS command ignored.");
        break;
    }
}

// A changed tester present takes effect at once on a link that communicates.
void restartTesterPresent(uint8_t link) {
    PduLink* l = PDU_pstLink(link);
    // On a link that does not communicate yet the new values simply wait in the set.
    if (l->rub_Status != PDU_LINK_COMM_STARTED) return;
    // The engine's own tester present starts over with the new time (its off value would
    // never run out).
    setTimeForTesterPresentTimer(link);
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (ProtocolChannel* ch = getDefaultChannel(link); ch && ops && ops->vStartTesterPresent)
        ops->vStartTesterPresent(ch);
}

// Takes an application set of the 113- or 100-byte layout from the wire. Temporary ComParams
// never touch tester present, so in temporary mode its fields keep their current values.
// Returns whether a permanent set changed tester present.
bool takeAppSet(PduLink* l, const uint8_t* wire, bool permanent) {
    // The block is converted into a local copy first, because the old values in the link are still
    // needed, either for the comparison or to be carried over.
    uint8_t fresh[APP_SET_MAX];
    CPS_iWireToHost(appSetId(l->protocolType), fresh, wire);
    bool changed = false;
    // A permanent set is compared before it overwrites the old one. A temporary set gets the old
    // tester-present run copied over its own and so never reports a change.
    if (permanent)
        changed = checkIfTesterPresentParamDifferent(fresh, l->al);
    else
        memcpy(fresh + TP_FIELDS_FIRST, l->al + TP_FIELDS_FIRST, TP_FIELDS_END - TP_FIELDS_FIRST);
    memcpy(l->al, fresh, l->alSize);
    return changed;
}

// The block may carry one URID record behind the sets: its count and one record of the link
// type's size (K-Line 8 bytes, ISO 15765 22), as the PC sends it.
uint16_t takeIsoOrKLineBlock(uint8_t link, PduLink* l, uint32_t size, const uint8_t* block,
                             bool permanent) {
    uint32_t plain = l->alSize + l->tlSize;
    // The block may end with a count and one URID record of the link type.
    uint32_t uridRecord = VCI_uiUridRecordSize(uint8_t(l->protocolType));
    // The block has exactly two valid lengths. For ISO 15765 the longer one adds the count and 22
    // bytes, for K-Line the count and 8 bytes; a length in between is refused before anything is
    // taken.
    uint32_t withUrid = plain + CPS_URID_COUNT_SIZE + uridRecord;
    if (size != plain && size != withUrid) {
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    // Only a permanent change gets here. Restarting on every set would push the next tester
    // present back each time, even with equal values.
    if (takeAppSet(l, block, permanent)) {
        restartTesterPresent(link);
        l->testerPresentRepeatCounter = 0;
    }
    CPS_iWireToHost(transportSetId(l->protocolType), l->tl, block + l->alSize);
    // Has to follow both conversions, since the side values come from the application and the
    // transport set.
    PDU_vTakeSideValues(link);
    if (size == withUrid) {
        // The block carries room for exactly one record; a count of 0 leaves the table alone.
        const uint8_t* extra = block + plain;
        // The sets are already in place at this point, so a bad count or a refused table is only
        // traced and the command still succeeds.
        uint32_t count = VCI_uiGetBe32(extra);
        if (count > 1 || (count == 1 && PDU_SetURID_TABLE(link, count, uridRecord,
                                                          extra + CPS_URID_COUNT_SIZE) != 1))
            PDU_PutUserMsg_INFO(0, "New URIDTable invalid");
    }
    return 0;
}

uint16_t takeTp20OrTp16Block(uint8_t link, PduLink* l, uint32_t size, const uint8_t* block,
                             bool permanent) {
    if (size != l->alSize + l->tlSize) {
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    // The result is not used: on these protocols PDU_SetComParams closes and reopens the link when
    // it hands the sets on.
    takeAppSet(l, block, permanent);
    CPS_iWireToHost(transportSetId(l->protocolType), l->tl, block + l->alSize);
    PDU_vTakeSideValues(link);
    return 0;
}

uint16_t takeRawCanBlock(uint8_t link, PduLink* l, uint32_t size, const uint8_t* block) {
    if (size != CPS_ALTL_SIZE_RAWCAN) {
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    // The application set comes first in the block and the transport set directly behind it, the
    // same order as in the other two-layer blocks.
    CPS_iWireToHost(CPS_SET_ISO11898_RAW_3, l->al, block);
    CPS_iWireToHost(CPS_SET_ISO11898_RAW_2, l->tl, block + CP11898_RAW_3_SIZE);
    PDU_vTakeSideValues(link);
    return 0;
}

uint16_t takeMonitoringBlock(uint8_t link, PduLink* l, uint32_t size, const uint8_t* block) {
    // The identifier count must fit the list: the monitor reads that many entries.
    if (size < CPMON_SIZE || block[CPMON_OFS_SETCANFILTERIDS_LEN] > CPMON_NUM_SETCANFILTERIDS) {
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    CPS_iWireToHost(CPS_SET_MONITORING, l->tl, block);
    return 0;
}

uint16_t takeKw1281Block(uint8_t link, PduLink* l, uint32_t size, const uint8_t* block) {
    if (size != CPKW1281_SIZE) {
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    PDU_PutUserMsg_INFO(0, "KW1281 SET_COM_PARAMS:%d", int(size));
    // The application and transport pointers name the same storage here, so one conversion updates
    // both layers.
    CPS_iWireToHost(CPS_SET_KW1281, l->al, block);
    return 0;
}

uint32_t addSaturated(uint32_t a, uint32_t b) {
    // Tests for overflow before adding: 0xFFFFFFF0 + 0x20 would wrap to 0x10, a very short time,
    // and gives 0xFFFFFFFF instead.
    return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b;
}

// The larger of a collected value and a noted one; values the answer did not carry are skipped.
void collectMax(uint32_t* collected, uint32_t noted) {
    // The mark for a missing value is the largest 32-bit number, so a plain maximum would always
    // pick it. A first real value therefore replaces the mark, and later ones must be larger.
    if (noted != TIMING_NOT_NOTED && (*collected == TIMING_NOT_NOTED || noted > *collected))
        *collected = noted;
}

void clearTimingNote(ProtocolChannel* ch) {
    // Every value is set to the mark, so an answer that carries fewer fields cannot leave values
    // of an earlier answer behind.
    ch->timingKind = 0;
    ch->newP2Max = ch->newP2Star = ch->newP2Min = ch->newP3Min = TIMING_NOT_NOTED;
}

uint32_t accessTimingP2Max(uint8_t b) {
    // Up to 0xF0 a step is 25 ms: 0x32 gives 50 x 250 = 12500, which is 1.25 s. From 0xF1 to 0xFE
    // the low four bits count steps of 6.4 s: 0xF2 gives 2 x 64000 = 128000, which is 12.8 s. 0xFF
    // carries no value.
    if (b <= 0xF0) return uint32_t(b) * 250;
    if (b != 0xFF) return uint32_t(b & 0x0F) * 64000;
    return TIMING_NOT_NOTED;
}

} // namespace

// Notes in the channel what an answer announces of new timing (values in 0.1 ms): a positive
// answer to session control (kind 1: P2max, P2*) or to access timing parameters (kind 2: P2min,
// P2max, P3min). Reads no byte beyond length.
void PDU_vNoteTimingChange(ProtocolChannel* ch, const uint8_t* answer, uint32_t length) {
    // Two bytes are the least both branches need before they check their own lengths; an answer
    // that is too short leaves an earlier note in place.
    if (!ch || !answer || length < 2) return;
    if (answer[0] == 0x50) {
        if (length < 4) return;
        clearTimingNote(ch);
        ch->timingKind = 1;
        // The answer 50 03 00 32 01 F4 gives P2max 50 x 10 = 500, which is 50 ms, and P2* 500 x
        // 100 = 50000, which is 5 s. P2* comes in steps of 10 ms, hence the other factor.
        ch->newP2Max = (uint32_t(answer[2]) << 8 | answer[3]) * 10;
        if (length >= 6) ch->newP2Star = (uint32_t(answer[4]) << 8 | answer[5]) * 100;
    } else if (answer[0] == 0xC3 && (answer[1] == 2 || answer[1] == 3)) {
        if (length < 3) return;
        clearTimingNote(ch);
        ch->timingKind = 2;
        // Later bytes are optional, and those absent keep the mark. C3 03 0A 32 notes P2min 10 x 5
        // = 50, which is 5 ms, and P2max 12500, and leaves P3min out.
        ch->newP2Min = uint32_t(answer[2]) * 5;
        if (length >= 4) ch->newP2Max = accessTimingP2Max(answer[3]);
        if (length >= 5) ch->newP3Min = uint32_t(answer[4]) * 5;
    }
}

void PDU_vInitComParamSets(uint8_t link) {
    if (link >= PDU_NUM_LINKS) return;
    PduLink* l = PDU_pstLink(link);
    l->protocolType = VCI_ubLinkProtocol(link);
    // Cleared first, so a link whose protocol has no sets ends with null pointers and zero sizes;
    // the other functions test for these.
    l->tl = l->al = l->tlShadow = l->alShadow = nullptr;
    l->tlSize = l->alSize = 0;
    shadowHeld[link] = false;
    switch (l->protocolType) {
    case VCI_PROT_ISO15765: {
        // The link number already chose the protocol, so the index lies inside the partition as
        // long as both follow the same ranges.
        int i = link - ISO15765_FIRST;
        bindSet(&l->tl, &l->tlShadow, &l->tlSize, Iso15765_2_Param[i], Iso15765_2_Param_Shadow[i],
                CPS_SET_ISO15765_2);
        bindSet(&l->al, &l->alShadow, &l->alSize, Iso15765_3_Param[i], Iso15765_3_Param_Shadow[i],
                CPS_SET_ISO15765_3);
        break;
    }
    case VCI_PROT_TP20: {
        int i = link - TP20_FIRST;
        bindSet(&l->tl, &l->tlShadow, &l->tlSize, ZwgTp20_Param[i], ZwgTp20_Param_Shadow[i],
                CPS_SET_ZWG_TP20);
        bindSet(&l->al, &l->alShadow, &l->alSize, ZwgKwp2000_Param[i], ZwgKwp2000_Param_Shadow[i],
                CPS_SET_ZWG_KWP2000);
        break;
    }
    case VCI_PROT_TP16: {
        int i = link - TP16_FIRST;
        bindSet(&l->tl, &l->tlShadow, &l->tlSize, ZwgTp16_Param[i], ZwgTp16_Param_Shadow[i],
                CPS_SET_ZWG_TP16);
        bindSet(&l->al, &l->alShadow, &l->alSize, ZwgKwp2000onTP16_Param[i],
                ZwgKwp2000onTP16_Param_Shadow[i], CPS_SET_ZWG_KWP2000);
        break;
    }
    case VCI_PROT_KWP2000: {
        // The K-Line links have application sets of their own in the ISO 15765 layout.
        int i = link - KLINE_FIRST;
        bindSet(&l->tl, &l->tlShadow, &l->tlSize, Iso14230_2_Param[i], Iso14230_2_Param_Shadow[i],
                CPS_SET_ISO14230_2);
        bindSet(&l->al, &l->alShadow, &l->alSize, Iso14230_3_Param[i], Iso14230_3_Param_Shadow[i],
                CPS_SET_ISO15765_3);
        break;
    }
    case VCI_PROT_RAWCAN: {
        int i = link - RAWCAN_FIRST;
        bindSet(&l->tl, &l->tlShadow, &l->tlSize, Iso11898_Raw_Param[i],
                Iso11898_Raw_Param_Shadow[i], CPS_SET_ISO11898_RAW_2);
        bindSet(&l->al, &l->alShadow, &l->alSize, Iso11898_Raw_3_Param[i],
                Iso11898_Raw_3_Param_Shadow[i], CPS_SET_ISO11898_RAW_3);
        break;
    }
    case VCI_PROT_MONITOR:
        // There is storage for one monitoring link only. The application pointer stays null, so
        // PDU_vTakeSideValues has nothing to do for it.
        if (link == MONITOR_LINK)
            bindSet(&l->tl, &l->tlShadow, &l->tlSize, Monitoring_Param, Monitoring_Param_Shadow,
                    CPS_SET_MONITORING);
        break;
    case VCI_PROT_KW1281:
        // One 101-byte set holds both layers; both pointers name it.
        if (link == KW1281_LINK) {
            bindSet(&l->tl, &l->tlShadow, &l->tlSize, ZwgKW1281onKLine_Param,
                    ZwgKW1281onKLine_Param_Shadow, CPS_SET_KW1281);
            // Code that copies both sets compares the two pointers, so that this shared storage is
            // not copied twice.
            l->al = l->tl;
            l->alShadow = l->tlShadow;
            l->alSize = l->tlSize;
        }
        break;
    default:
        break; // drive control has no sets
    }
}

void PDU_vTakeSideValues(uint8_t link) {
    PduLink* l = PDU_pstLink(link);
    // Both sets are required, which leaves out monitoring and drive control. The values read here
    // are copies and go stale if a set changes without another call.
    if (!l->al || !l->tl) return;
    switch (l->protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
        l->maxNumberOfRequestRepetitions = getHost32(l->al, CP15765_3_OFS_REPEATREQCOUNTAPP);
        l->testerPresentSendType = l->al[CP15765_3_OFS_TESTERPRESENTSENDTYPE];
        // The address mode sits in the transport set, at a different offset for each of the two
        // protocols.
        l->requestMode =
            l->tl[l->protocolType == VCI_PROT_ISO15765 ? CP15765_2_OFS_REQUESTADDRMODE
                                                       : CP14230_2_OFS_REQUESTADDRMODE];
        break;
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        l->maxNumberOfRequestRepetitions = getHost32(l->al, CPKWP2000_OFS_REPEATREQCOUNTAPP);
        break;
    case VCI_PROT_RAWCAN:
        l->maxNumberOfRequestRepetitions = getHost32(l->al, CP11898_RAW_3_OFS_REPEATREQCOUNTAPP);
        l->rawCanSequence = l->al[CP11898_RAW_3_OFS_RAWCANSEQUENCEHANDLING];
        break;
    default:
        break;
    }
}

uint16_t copyComParamsFromUserMsgToInternalStructure(uint8_t link, uint32_t size,
                                                     const uint8_t* block, bool permanent) {
    PduLink* l = PDU_pstLink(link);
    // Without sets there is nothing to take, so drive control accepts the command whatever its
    // size.
    if (l->protocolType == VCI_PROT_DRIVECTRL) return 0;
    if (!l->tl || !block) { // every link type with sets expects a block
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    // Only the first two branches tell permanent from temporary, because only their application
    // sets carry tester-present fields. The others rely on the caller to store the shadow first.
    switch (l->protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000:
        return takeIsoOrKLineBlock(link, l, size, block, permanent);
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        return takeTp20OrTp16Block(link, l, size, block, permanent);
    case VCI_PROT_RAWCAN:
        return takeRawCanBlock(link, l, size, block);
    case VCI_PROT_MONITOR:
        return takeMonitoringBlock(link, l, size, block);
    case VCI_PROT_KW1281:
        return takeKw1281Block(link, l, size, block);
    default:
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
}

uint16_t copyComParamFromUserMsgToInternalStructure(uint8_t link, uint32_t size,
                                                    const uint8_t* item) {
    PduLink* l = PDU_pstLink(link);
    // The converter finds the field by protocol and identifier and changes the link's set in
    // place. The channels are not told here; PDU_SetComParams is the step that hands them the
    // sets.
    int r = CPS_iApplySingleCp(l->protocolType, l->al, l->tl, item, size);
    switch (r) {
    case CPS_OK:
        PDU_vTakeSideValues(link);
        return 0; // CP_RequestAddrMode is a side value
    // An ignored ComParam counts as accepted but changed nothing, so the side values need no
    // update.
    case CPS_IGNORED:
        return 0;
    case CPS_ERR_UNKNOWN_ID:
        PDU_PutUserMsg_INFO(0, "%d unknown paramID:%d\n", link, int(item[CPS_SINGLE_OFS_ID]));
        return VCI_ERR_COMPARAM_REJECTED;
    default:
        return VCI_ERR_COMPARAM_REJECTED;
    }
}

uint32_t getComParamsSizeALTL(uint8_t link) {
    const CPS_tLinkSets* sets = CPS_pstLinkSets(PDU_pstLink(link)->protocolType);
    // The combined size of the application and transport sets without a URID record, 0 for a
    // protocol without sets.
    return sets ? sets->u16AltlSize : 0;
}

uint32_t getComParamsSizePL(uint8_t link) {
    const CPS_tLinkSets* sets = CPS_pstLinkSets(PDU_pstLink(link)->protocolType);
    return sets ? sets->u16PlSize : 0;
}

uint16_t copyComParamsALTLFromInternalStructureToUserMsg(uint8_t link, uint32_t size,
                                                         uint8_t* out) {
    PduLink* l = PDU_pstLink(link);
    uint32_t expected = getComParamsSizeALTL(link);
    // The size must match exactly, as the converters write whole sets. A link without sets passes
    // with size 0 and needs no buffer.
    if (size != expected || (size != 0 && (!out || !l->tl))) {
        traceInvalidLength(link, l, size);
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    if (size == 0) // drive control: no sets
        return 0;
    // Both layers share one set here, so it is written once as a whole instead of as two sets in a
    // row.
    if (l->protocolType == VCI_PROT_KW1281)
        CPS_iHostToWire(CPS_SET_KW1281, out, l->al);
    else if (CPS_iAltlHostToWire(l->protocolType, out, size, l->al, l->tl) != CPS_OK)
        return VCI_ERR_PARAM_SET_LENGTH;
    return 0;
}

uint16_t copyComParamsPLFromInternalStructureToUserMsg(uint8_t link, uint32_t size, uint8_t* out) {
    PduLink* l = PDU_pstLink(link);
    uint32_t expected = getComParamsSizePL(link);
    // CAN links keep no physical values of their own; they are read back from the CAN layer
    // through the default channel.
    if (isCanParamLink(l->protocolType)) {
        if (size != CAN_PHYS_SIZE || !out) {
            PDU_PutUserMsg_INFO(0,
                                "Invalid length of param set (case physical layer): got "
                                "dataSize=%d, expected: LEN_OF_ISO_11898_1_PARAM_BYTE_SET=%d ",
                                int(size), int(CAN_PHYS_SIZE));
            return VCI_ERR_PARAM_SET_LENGTH;
        }
        // Zeroed first, so a link without a channel reports zeros instead of undefined values.
        CanPhysParams p{};
        if (ProtocolChannel* ch = getDefaultChannel(link)) can_uiGetComParams(ch, &p);
        CPS_vWriteCanPhys(out, &p);
        PDU_PutUserMsg_INFO(0, "Physical Params had been restored");
        return 0;
    }
    // Covers K-Line and the protocols without physical parameters; for the latter the expected
    // size is 0 and a null buffer is fine.
    if (size != expected || (size != 0 && !out)) {
        PDU_PutUserMsg_INFO(0,
                            "Invalid length of param set (case physical layer): got "
                            "dataSize=%d, expected: %d ",
                            int(size), int(expected));
        return VCI_ERR_PARAM_SET_LENGTH;
    }
    // K-Line links: the line's bus settings come from the module; without one the bytes are
    // sent as zeros rather than as whatever the buffer held.
    if (size == KLINE_PHYS_SIZE) {
        memset(out, 0, KLINE_PHYS_SIZE);
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        if (ops && ops->vGetBusParams) ops->vGetBusParams(getDefaultChannel(link), out);
    }
    return 0;
}

void storeComParamsInShadow(uint8_t link) {
    PduLink* l = PDU_pstLink(link);
    // A second store before the restore overwrites the first, so the state that comes back is the
    // latest one saved.
    if (l->tl && l->tlShadow) memcpy(l->tlShadow, l->tl, l->tlSize);
    if (l->al && l->alShadow && l->al != l->tl) memcpy(l->alShadow, l->al, l->alSize);
    // A table saved earlier and never restored is released here; free accepts null when there is
    // none.
    free(l->uridShadow);
    l->uridShadow = nullptr;
    l->uridShadowCount = 0;
    uint32_t rec = uridRecordSize(l);
    if (l->uridTable && l->uridCount > 0 && rec > 0) {
        // Widened before the multiplication. Three ISO 15765 records, for example, need 3 x 22 =
        // 66 bytes.
        size_t bytes = size_t(l->uridCount) * rec;
        if (uint8_t* copy = static_cast<uint8_t*>(malloc(bytes))) {
            memcpy(copy, l->uridTable, bytes);
            l->uridShadow = copy;
            l->uridShadowCount = l->uridCount;
        } else {
            // The sets are saved all the same. Without a saved table the restore leaves the
            // current one in place.
            PDU_PutUserMsg_INFO(0, "%d URID table not saved (no memory)", link);
        }
    }
    shadowHeld[link] = true;
}

void restoreComParamsFromShadow(uint8_t link) {
    // The range is tested before the index is used. Clearing the mark below makes a second restore
    // do nothing.
    if (link >= PDU_NUM_LINKS || !shadowHeld[link]) return;
    shadowHeld[link] = false;
    PduLink* l = PDU_pstLink(link);
    // Has to be worked out before the copy, after which both sides are equal. A single ComParam
    // can have changed tester present since the store, even though temporary blocks cannot.
    bool tpChanged = isIsoOrKLine(l->protocolType) && l->al && l->alShadow &&
                     checkIfTesterPresentParamDifferent(l->al, l->alShadow);
    if (l->tl && l->tlShadow) memcpy(l->tl, l->tlShadow, l->tlSize);
    if (l->al && l->alShadow && l->al != l->tl) memcpy(l->al, l->alShadow, l->alSize);
    if (l->uridShadow) {
        // The whole saved table comes back, every entry with its channel.
        uint8_t* saved = l->uridShadow;
        // The saved table is detached from the link before it is applied, so this function alone
        // owns it and releases it at the end, whether or not the table was accepted.
        uint32_t count = l->uridShadowCount;
        l->uridShadow = nullptr;
        l->uridShadowCount = 0;
        if (PDU_SetURID_TABLE(link, count, count * uridRecordSize(l), saved) != 1)
            PDU_PutUserMsg_INFO(0, "%d URID table not restored", link);
        free(saved);
    }
    // The copies still hold the temporary values until this call. The channels are not told here
    // either; the caller has to push the restored sets.
    PDU_vTakeSideValues(link);
    // Comes last, so that the timer and the module start with the restored values.
    if (tpChanged) restartTesterPresent(link);
}

bool checkIfTesterPresentParamDifferent(const uint8_t* a, const uint8_t* b) {
    // Two null pointers count as equal, and one null against a set as different.
    if (!a || !b) return a != b;
    // Offsets are those of the 113-byte layout; the static_asserts above tie the 100-byte one to
    // them. The byte arrays are compared over their full width, so a difference behind the used
    // length also counts as a change.
    static constexpr struct {
        uint16_t ofs;
        uint16_t len;
    } fields[] = {
        {CP15765_3_OFS_TESTERPRESENTTIME, CP15765_3_WID_TESTERPRESENTTIME},
        {CP15765_3_OFS_TESTERPRESENTADDRMODE, CP15765_3_WID_TESTERPRESENTADDRMODE},
        {CP15765_3_OFS_TESTERPRESENTHANDLING, CP15765_3_WID_TESTERPRESENTHANDLING},
        {CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, 1},
        {CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN, 1},
        {CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN, 1},
        {CP15765_3_OFS_TESTERPRESENTREQRSP, CP15765_3_WID_TESTERPRESENTREQRSP},
        {CP15765_3_OFS_TESTERPRESENTSENDTYPE, CP15765_3_WID_TESTERPRESENTSENDTYPE},
        {CP15765_3_OFS_TESTERPRESENTMESSAGE, CP15765_3_WID_TESTERPRESENTMESSAGE},
        {CP15765_3_OFS_TESTERPRESENTEXPPOSRESP, CP15765_3_WID_TESTERPRESENTEXPPOSRESP},
        {CP15765_3_OFS_TESTERPRESENTEXPNEGRESP, CP15765_3_WID_TESTERPRESENTEXPNEGRESP},
    };
    for (const auto& f : fields)
        if (!cmpArrays(a + f.ofs, b + f.ofs, f.len)) return true;
    return false;
}

uint16_t PDU_SetComParams(uint8_t link) {
    PduLink* l = PDU_pstLink(link);
    PDU_PutUserMsg_INFO(0, "%d PDU_SetComParams", link);
    // These protocols get new parameters only between a close and an open. The open runs even
    // after a refusal, so the link does not stay closed.
    bool reconnect = isTp20OrTp16(l->protocolType);
    if (reconnect) PDU_vClose(link);
    bool accepted = true;
    int32_t n = PDU_iNumChannels(link);
    // Every channel gets the sets even after one has refused them; a single refusal is enough to
    // reject the command.
    for (int32_t i = 0; i < n; ++i)
        if (!PDU_SetComParamsForProtocolChannel(link, PDU_pstChannel(link, i))) accepted = false;
    if (reconnect) PDU_vOpen(link);
    return accepted ? 0 : VCI_ERR_COMPARAM_REJECTED;
}

bool PDU_SetComParamsForProtocolChannel(uint8_t link, ProtocolChannel* ch) {
    if (!ch) return false;
    PduLink* l = PDU_pstLink(link);
    // A protocol without a module keeps the new values in the link's sets for it.
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    // A missing module or hook counts as success, otherwise setting ComParams would fail on every
    // such link.
    if (!ops || !ops->bSetComParams) return true;
    return ops->bSetComParams(ch, l->tl, l->al);
}

void PDU_HandleModifyTiming(uint8_t link, ProtocolChannel* ch) {
    PduLink* l = PDU_pstLink(link);
    if (!ch || !l->al || !isIsoOrKLine(l->protocolType)) return;
    bool active = l->al[CP15765_3_OFS_MODIFYTIMING] == 1;
    PDU_PutUserMsg_INFO(0, "%d modify timing %s", link, active ? "activated" : "deactivated");
    // Values from PDU_IND_DISCONNECT upwards are not answer lengths and must not be used to read
    // the data.
    if (!active || ch->dataLength == 0 || ch->dataLength >= PDU_IND_DISCONNECT) return;
    // The answer is only noted in the channel. PDU_ApplyModifyTiming later merges the notes of all
    // channels and changes the set.
    PDU_vNoteTimingChange(ch, PDU_pubChannelData(ch), ch->dataLength);
}

void PDU_ApplyModifyTiming(uint8_t link) {
    PduLink* l = PDU_pstLink(link);
    if (!l->al || !isIsoOrKLine(l->protocolType)) return;
    // The two kinds are collected apart, because session values get the transmission time added
    // and access values do not.
    uint32_t sessionP2Max = TIMING_NOT_NOTED, sessionP2Star = TIMING_NOT_NOTED;
    uint32_t accessP2Max = TIMING_NOT_NOTED, accessP2Min = TIMING_NOT_NOTED;
    uint32_t accessP3Min = TIMING_NOT_NOTED;
    uint32_t timestamp = VCI_TIMESTAMP_NONE;
    bool noted = false;
    int32_t n = PDU_iNumChannels(link);
    for (int32_t i = 0; i < n; ++i) {
        ProtocolChannel* ch = PDU_pstChannel(link, i);
        if (!ch || ch->timingKind == 0) continue;
        if (ch->timingKind == 1) {
            // Several ECUs may have answered with different times. The largest is kept, so that
            // the slowest one still gets enough time.
            collectMax(&sessionP2Max, ch->newP2Max);
            collectMax(&sessionP2Star, ch->newP2Star);
        } else if (ch->timingKind == 2) {
            collectMax(&accessP2Max, ch->newP2Max);
            collectMax(&accessP2Min, ch->newP2Min);
            collectMax(&accessP3Min, ch->newP3Min);
        }
        noted = true;
        // With several notes the event carries the time of the last noted channel in list order.
        timestamp = ch->timestamp;
        // Each note is used once. It is cleared even when the values turn out unchanged, so the
        // next call does not apply it again.
        clearTimingNote(ch);
    }
    if (!noted) return;

    uint8_t* al = l->al;
    uint32_t transmission = getHost32(al, CP15765_3_OFS_CANTRANSMISSIONTIME);
    uint32_t p2Max = getHost32(al, CP15765_3_OFS_P2MAX);
    uint32_t p2Star = getHost32(al, CP15765_3_OFS_P2STAR);
    uint32_t p2Min = getHost32(al, CP15765_3_OFS_P2MIN);
    uint32_t p3Min = getHost32(al, CP15765_3_OFS_P3MIN);
    // Kept for the comparison below, which decides whether the channels and the PC hear of a
    // change.
    const uint32_t before[] = {p2Max, p2Star, p2Min, p3Min};
    // The announced time is the ECU's own, so the transmission time is added: 500 announced with
    // 100 of transmission gives a P2max of 600.
    if (sessionP2Max != TIMING_NOT_NOTED) p2Max = addSaturated(sessionP2Max, transmission);
    if (sessionP2Star != TIMING_NOT_NOTED) p2Star = addSaturated(sessionP2Star, transmission);
    // Applied after the session values, so when both kinds were noted the access timing answer
    // decides P2max.
    if (accessP2Max != TIMING_NOT_NOTED) p2Max = accessP2Max;
    if (accessP2Min != TIMING_NOT_NOTED) p2Min = accessP2Min;
    if (accessP3Min != TIMING_NOT_NOTED) p3Min = accessP3Min;
    // Equal values end here, which spares the channels a needless update and the PC an event
    // without a change.
    if (before[0] == p2Max && before[1] == p2Star && before[2] == p2Min && before[3] == p3Min)
        return;

    putHost32(al, CP15765_3_OFS_P2MAX, p2Max);
    putHost32(al, CP15765_3_OFS_P2STAR, p2Star);
    putHost32(al, CP15765_3_OFS_P2MIN, p2Min);
    putHost32(al, CP15765_3_OFS_P3MIN, p3Min);
    PDU_PutUserMsg_INFO(0, "%d timing modified (new P2Max=%d, P2Star=%d, P2Min=%d, P3Min=%d)", link,
                        int(p2Max), int(p2Star), int(p2Min), int(p3Min));
    // The set is changed first, as the channels are handed pointers to it. Their results are not
    // looked at, so a refusal does not hold back the event.
    for (int32_t i = 0; i < n; ++i)
        PDU_SetComParamsForProtocolChannel(link, PDU_pstChannel(link, i));
    // The event needs a time, so the CAN clock stands in when the last noted channel had none.
    if (timestamp == VCI_TIMESTAMP_NONE) timestamp = can_getTimestamp();
    PDU_PutUserMsg_ACK(link, VCI_EVT_TIMING_CHANGE, l->hCoP, timestamp);
}

bool cmpArrays(const uint8_t* a, const uint8_t* b, uint32_t n) {
    // Two empty ranges are equal even with null pointers; for a longer range a null pointer counts
    // as different.
    if (n == 0) return true;
    return a && b && memcmp(a, b, n) == 0;
}

uint16_t PDU_uwSetPhysicalParams(uint8_t link, uint32_t size, const uint8_t* set) {
    PduLink* l = PDU_pstLink(link);
    if (isCanParamLink(l->protocolType)) {
        // The size is checked before the conversion, which reads a whole CAN physical set.
        if (size != CAN_PHYS_SIZE || !set) {
            PDU_PutUserMsg_INFO(0,
                                "Invalid length of param set. SET_COM_PARAMS (Physical) "
                                "command ignored. (%d,%d)",
                                int(size), int(CAN_PHYS_SIZE));
            return VCI_ERR_PARAM_SET_LENGTH;
        }
        CanPhysParams p{};
        CPS_vReadCanPhys(set, &p);
        PDU_PutUserMsg_INFO(0, "%d set CAN params", link);
        ProtocolChannel* ch = getDefaultChannel(link);
        // A result of 0 from the CAN layer means failure, the reverse of this function's own
        // result. Without a channel there is nowhere to keep the values, so that is a refusal too.
        if (!ch || can_uiSetComParams(&p, l->protocolType, ch) == 0) {
            PDU_PutUserMsg_INFO(0, "set CAN params failed");
            return VCI_ERR_COMPARAM_REJECTED;
        }
        return 0;
    }
    if (l->protocolType == VCI_PROT_KW1281) {
        if (size != KLINE_PHYS_SIZE || !set) {
            PDU_PutUserMsg_INFO(0, "VCI_TYP_PARAM_PL KW1281 Kline error %d %d", int(size),
                                int(KLINE_PHYS_SIZE));
            return VCI_ERR_PARAM_SET_LENGTH;
        }
        PDU_PutUserMsg_INFO(0, "VCI_TYP_PARAM_PL KW1281 Kline ok");
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        ProtocolChannel* ch = getDefaultChannel(link);
        // Without a channel, module or hook the block is accepted and dropped; only a refusal by
        // the module itself is reported.
        if (ch && ops && ops->bSetBusParams && !ops->bSetBusParams(ch, set))
            return VCI_ERR_COMPARAM_REJECTED;
        return 0;
    }
    if (l->protocolType == VCI_PROT_KWP2000) {
        if (size != KLINE_PHYS_SIZE || !set) return VCI_ERR_PARAM_SET_LENGTH;
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        ProtocolChannel* ch = getDefaultChannel(link);
        if (ch && ops && ops->bSetBusParams && !ops->bSetBusParams(ch, set))
            return VCI_ERR_COMPARAM_REJECTED;
        return 0;
    }
    // Links of other protocols have no physical parameters to set, so whatever block arrives is
    // accepted without effect.
    return 0;
}
