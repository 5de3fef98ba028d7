/*
 * Holds the table of links and manages what hangs on each: channels, URID tables, queued
 * primitives and filters. PDU_vInit sets all links up as closed, PDU_lockResource takes the bus
 * for one, PDU_vOpen and PDU_vClose start and stop its channels, and PDU_vInitFwLink brings it
 * back to closed. Protocol-specific work goes through the link's operations row, whose entries may
 * be null and are tested before use. Channel 0 is the default channel and is created on demand.
 * Functions that index the table by link number expect a number below PDU_NUM_LINKS.
 */
#include "pdu_link.h"

#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A link owns its channels, both URID copies and its references to queued and cyclic records. Its
// ecuList only refers to channels and must not free them.
PduLink pdu_links[PDU_NUM_LINKS];
// Only the first openLinkListSize entries are valid, and their order carries no meaning because
// removeLink fills gaps from the end.
uint8_t openLinkList[PDU_NUM_LINKS];
uint8_t openLinkListSize = 0;
// Start value until PDU_vInit has read the firmware version, which happens only after the CAN
// layer has opened.
uint32_t PQJ_VERSION = 0xFFFFFFFEu;

namespace {

// The default URID entry of a link's protocol (wire order), or null.
const uint8_t* defaultUrid(uint32_t protocol, uint32_t* size) {
    *size = VCI_uiUridRecordSize(uint8_t(protocol));
    // KWP2000 has no default entry and ends in the null case, so PDU_vInit sets no table for it.
    // The size has already been written by then, so callers must test the pointer.
    switch (protocol) {
    case VCI_PROT_ISO15765:
        return ISOTP_DEFAULT_URID_TABLE;
    case VCI_PROT_TP20:
        return ZWG_TP20_DEFAULT_URID_TABLE;
    case VCI_PROT_TP16:
        return ZWG_TP16_DEFAULT_URID_TABLE;
    case VCI_PROT_RAWCAN:
        return ISO11898_DEFAULT_URID_TABLE;
    default:
        return nullptr;
    }
}

// Decides whether PDU_lockResource initialises the CAN controller and whether PDU_unlockResource
// releases it, so both agree on the same protocols.
bool isCanLink(uint32_t protocol) {
    return protocol == VCI_PROT_ISO15765 || protocol == VCI_PROT_TP20 ||
           protocol == VCI_PROT_RAWCAN || protocol == VCI_PROT_TP16 ||
           protocol == VCI_PROT_DRIVECTRL;
}

// Gives up one reference per queue place and per cyclic entry. A record held in both is freed only
// when the second reference goes. Cleared entries keep no pointer to a released record.
void freeQueueAndCyclic(PduLink* l) {
    while (QclChunkRecord* rec = static_cast<QclChunkRecord*>(queueGet(&l->primitiveQueue)))
        PDU_vReleaseRecord(rec);
    for (int i = 0; i < l->cyclicCount; ++i) {
        PDU_vReleaseRecord(l->cyclic[i].record);
        l->cyclic[i] = CyclicEntry{};
    }
    l->cyclicCount = 0;
}

// Channel 0 survives, so pointers to the default channel stay valid while a URID table is
// replaced.
void removeAllButFirstChannel(uint8_t link) {
    array_list* chs = pdu_links[link].channels;
    int32_t n = array_list_size(chs);
    if (n > 1) {
        bool ok = array_list_remove_range(1, n - 1, chs);
        PDU_PutUserMsg_INFO(0, "%d remove excerpt zero channel %s", link,
                            ok ? "successful" : "failed");
    }
}

} // namespace

// Drops one reference and frees the record when none is left. A record whose count is already 0 is
// freed at once, so the caller must not touch it afterwards.
void PDU_vReleaseRecord(QclChunkRecord* record) {
    if (!record) return;
    if (record->refCount > 0) --record->refCount;
    if (record->refCount == 0) qclFreeChunkRecord(record);
}

// Can be called again: what an earlier run left in the links is released first. Returns 0, or the
// error code of can_iOpen.
int PDU_vInit() {
    openLinkListSize = 0;
    for (int i = 0; i < PDU_NUM_LINKS; ++i) {
        PduLink* l = &pdu_links[i];
        // The lists and URID copies have to be released before the assignment below overwrites
        // their pointers. The flag is false for ecuList because its channels belong to the first
        // list.
        array_list_destroy(true, &l->channels);
        array_list_destroy(false, &l->ecuList);
        free(l->uridTable);
        free(l->uridShadow);
        *l = PduLink{};
        l->rub_Status = PDU_LINK_CLOSED;
        l->finalize = 1;
        l->waitTimer = l->negRespCompletionTimer = l->cyclicRespTimer = PDU_TIMER_OFF;
        l->testerPresentTimer = l->ruw_ApplTimer = PDU_TIMER_OFF;
        l->requestMode = 1;
        l->hCoP = PDU_NO_HCOP;
        queueInit(&l->primitiveQueue);
        l->responseType = PDU_RESPTYPE_NONE;
        l->txTimestamp = VCI_TIMESTAMP_NONE;
        l->protocolType = VCI_ubLinkProtocol(uint8_t(i));
        // The destroy callback makes this list the owner of its channels; ecuList gets none,
        // otherwise a channel would be freed twice.
        l->channels = new_array_list(equalsChannel, destroyChannel);
        l->ecuList = new_array_list(equalsChannel, nullptr);
        PDU_vInitComParamSets(uint8_t(i));
        PDU_vTakeSideValues(uint8_t(i));
        initP3MinCounter(uint8_t(i));
    }
    // Needs the protocol type and channel list set above. PDU_SetURID_TABLE creates channel 0 and
    // opens it, yet rub_Status stays PDU_LINK_CLOSED. Protocols without a default table get their
    // channel later, in PDU_lockResource or PDU_vOpen.
    for (int i = 0; i < PDU_NUM_LINKS; ++i) {
        uint32_t size = 0;
        if (const uint8_t* urid = defaultUrid(pdu_links[i].protocolType, &size))
            PDU_SetURID_TABLE(uint8_t(i), 1, size, urid);
    }
    for (uint32_t type = 0; type < PDU_PROTOCOL_TYPES; ++type)
        if (const PDU_tProtocolOps* ops = PDU_pstProtocolOps(type); ops && ops->vInit) ops->vInit();
    // On failure the links stay set up, but the timer flag is not cleared and the firmware version
    // is not read.
    int r = can_iOpen();
    if (r != 0) return r;
    PDU_TimerFlag = 0;
    PQJ_VERSION = PDU_GetFwVersion();
    return 0;
}

void PDU_vDeinit() {
    can_KL15ViaCAN2Stop();
    for (int i = 0; i < PDU_NUM_LINKS; ++i) {
        // Must come before the lists are destroyed, because closing a link walks through its
        // channels. The protocols' own shutdown and can_iClose follow once no link is open.
        PDU_vInitFwLink(uint8_t(i));
        array_list_destroy(true, &pdu_links[i].channels);
        array_list_destroy(false, &pdu_links[i].ecuList);
    }
    openLinkListSize = 0;
    for (uint32_t type = 0; type < PDU_PROTOCOL_TYPES; ++type)
        if (const PDU_tProtocolOps* ops = PDU_pstProtocolOps(type); ops && ops->vDeinit)
            ops->vDeinit();
    can_iClose();
}

// Brings a link back to closed from any state. The order matters: parameters are restored first,
// the channels are closed next, and only then are the queue and tables freed. The channels
// themselves stay in the list.
void PDU_vInitFwLink(uint8_t link) {
    PduLink* l = &pdu_links[link];
    if (l->tempParamsActive) {
        // Never leave a primitive's temporary ComParams behind in the link's sets.
        restoreComParamsFromShadow(link);
        l->tempParamsActive = 0;
    }
    // A closed link skips this part, as it has no place in the open list. The channel list is
    // tested because it may be null.
    if (l->rub_Status > PDU_LINK_CLOSED) {
        l->waitTimer = PDU_TIMER_OFF;
        if (l->channels) PDU_vClose(link);
        removeLink(link);
    }
    // Records queued before the link was opened are freed too.
    freeQueueAndCyclic(l);
    l->rub_MsgSent = MSG_IDLE;
    l->rub_Status = PDU_LINK_CLOSED;
    l->lastRequestMode = 0;
    l->rawCanFilterMode = l->isoFilterMode = 0;
    l->notFinished = 0;
    l->testerPresentRepeatCounter = 0;
    // Pointers and counts are cleared with the memory, since PDU_vInit and save_URID_TABLE free
    // the same pointers again later.
    free(l->uridTable);
    l->uridTable = nullptr;
    l->uridCount = 0;
    free(l->uridShadow);
    l->uridShadow = nullptr;
    l->uridShadowCount = 0;
    initP3MinCounter(link);
}

// Takes the protocol's own resource first and then, for CAN protocols, the controller. False means
// that one of the two steps failed.
bool PDU_lockResource(const VCI_tOpen& m) {
    uint8_t link = m.link;
    PduLink* l = &pdu_links[link];
    PDU_PutUserMsg_INFO(0, "%d PDU_lockResource type = %u", link, l->protocolType);
    if (array_list_size(l->channels) == 0) {
        PDU_PutUserMsg_INFO(0, "%d adding default channel (due connect)", link);
        createChannel(link);
    }
    ProtocolChannel* ch = getDefaultChannel(link);
    ch->link = link;
    l->controller = m.controller;
    // The sense is inverted: a missing high-speed flag gives 1, which selects low speed.
    uint8_t lowSpeed = (m.flags & VCI_OPENFLAG_HIGHSPEED) ? 0 : 1;
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    // A protocol without this operation has nothing to take and passes.
    if (ops && ops->bLockResource && !ops->bLockResource(ch, m.bus1)) return false;
    if (isCanLink(l->protocolType)) {
        PDU_PutUserMsg_INFO(0, "Init CAN %s on channel %p", lowSpeed ? "LS" : "HS",
                            static_cast<void*>(ch));
        return can_bInit(ch, m.bus1, m.bus2, lowSpeed);
    }
    return true;
}

// Gives things back in the reverse order of PDU_lockResource: the CAN controller first, then the
// protocol's resource.
void PDU_unlockResource(uint8_t link) {
    PduLink* l = &pdu_links[link];
    ProtocolChannel* ch = getDefaultChannel(link);
    if (ch) {
        if (isCanLink(l->protocolType)) can_bDeinit(l->protocolType, ch);
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        if (ops && ops->vUnlockResource) ops->vUnlockResource(ch);
    }
    // Comes last because the calls above still use the default channel. The next lock or open
    // finds the list empty and creates a new one.
    array_list_clear(l->channels);
}

bool PDU_vOpen(uint8_t link) {
    PduLink* l = &pdu_links[link];
    if (array_list_size(l->channels) == 0) {
        PDU_PutUserMsg_INFO(0, "%d adding default channel (due open)", link);
        createChannel(link);
    }
    ProtocolChannel* ch0 = getDefaultChannel(link);
    // In filter mode the link receives what its filters pass instead of its identifiers: an
    // ISO 15765 link only while its one channel has no receive identifier.
    PDU_eFilterKind kind{};
    // Raw CAN depends on its mode flag alone. ISO 15765 also needs a single channel without a
    // receive identifier, so setting a URID table can end filter mode even though isoFilterMode
    // stays set.
    bool filtered = false;
    if (l->protocolType == VCI_PROT_ISO15765) {
        kind = PDU_FILTER_ISO15765;
        filtered = l->isoFilterMode && array_list_size(l->channels) == 1 &&
                   PDU_uiChannelRxId(ch0) == PDU_RXID_NONE_MARK;
    } else if (l->protocolType == VCI_PROT_RAWCAN) {
        kind = PDU_FILTER_RAWCAN;
        filtered = l->rawCanFilterMode;
    }
    // Filter mode bypasses the protocol's vOpen entirely; the filters are attached to channel 0.
    if (filtered) {
        can_insertFilters(kind, ch0, l->passFilterCount, l->passFilters, l->blockFilterCount,
                          l->blockFilters);
        return true;
    }
    const PDU_tProtocolOps* ops = PDU_pstOps(link);
    if (!ops || !ops->vOpen) return false; // no channel module of this protocol on this engine
    int32_t n = array_list_size(l->channels);
    for (int32_t i = 0; i < n; ++i)
        ops->vOpen(PDU_pstChannel(link, i));
    return true;
}

// Stops the channels but keeps them in the list, so PDU_vOpen can start them again. Without
// channels it does nothing and returns false.
bool PDU_vClose(uint8_t link) {
    PduLink* l = &pdu_links[link];
    if (array_list_size(l->channels) == 0) {
        PDU_PutUserMsg_INFO(0, "PDU_vClose no default channel");
        return false;
    }
    // ISO 15765 filters are removed without asking whether the link was opened with them, because
    // the conditions for filter mode may have changed since. Raw CAN does check its mode flag.
    if (l->protocolType == VCI_PROT_ISO15765)
        can_removeFilters(PDU_FILTER_ISO15765, getDefaultChannel(link));
    else if (l->protocolType == VCI_PROT_RAWCAN && l->rawCanFilterMode)
        can_removeFilters(PDU_FILTER_RAWCAN, getDefaultChannel(link));
    if (const PDU_tProtocolOps* ops = PDU_pstOps(link); ops && ops->vClose) {
        int32_t n = array_list_size(l->channels);
        for (int32_t i = 0; i < n; ++i)
            ops->vClose(PDU_pstChannel(link, i));
    }
    // A monitoring link reports no channel closed (its stop gives nothing back).
    return l->protocolType != VCI_PROT_MONITOR;
}

// Stores a private copy of the entries in *out, replacing the one already there. *out must be null
// or point to memory from malloc.
bool save_URID_TABLE(uint8_t link, uint32_t count, uint32_t size, const uint8_t* entries,
                     uint8_t** out, uint32_t* outCount) {
    if (count > PDU_URID_MAX_ENTRIES) return false;
    uint32_t protocol = pdu_links[link].protocolType;
    switch (protocol) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000: {
        uint32_t rec = VCI_uiUridRecordSize(uint8_t(protocol));
        // The size must be exactly count records: 3 records of 20 bytes need 60. The product is
        // formed in 64 bits so that it cannot wrap around to a matching size.
        if (count < 1 || uint64_t(count) * rec != size) return false;
        uint8_t* copy = static_cast<uint8_t*>(malloc(size));
        if (!copy) return false;
        memcpy(copy, entries, size);
        // The old table is freed only after the copy has succeeded, so a failed call leaves the
        // previous table and its count in place.
        free(*out);
        *out = copy;
        *outCount = count;
        return true;
    }
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
    case VCI_PROT_RAWCAN:
        // These protocols keep no copy. The call succeeds, but *out and *outCount stay as they
        // were.
        return true;
    default:
        return false;
    }
}

// Replaces the URID table of a link by closing it, fitting its channels to the entries and opening
// it again. Returns 1 when the table was taken and 0 for too many entries, a size that does not
// fit or a protocol without tables.
int PDU_SetURID_TABLE(uint8_t link, uint32_t count, uint32_t size, const uint8_t* entries) {
    PduLink* l = &pdu_links[link];
    if (count > PDU_URID_MAX_ENTRIES) {
        PDU_PutUserMsg_INFO(0, "%d ERROR Set URID-TABLE, Number of Entries: %u exceeds %u!", link,
                            count, PDU_URID_MAX_ENTRIES);
        return 0;
    }
    switch (l->protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_KWP2000: {
        // An empty table is accepted and changes nothing, not even the open channels.
        if (count == 0) return 1;
        uint32_t rec = VCI_uiUridRecordSize(uint8_t(l->protocolType));
        if (uint64_t(count) * rec != size) {
            PDU_PutUserMsg_INFO(0,
                                "%d ERROR Set URID-TABLE, Number of Entries: %u and data lengh: "
                                "%u do not match!",
                                link, count, size);
            return 0;
        }
        save_URID_TABLE(link, count, size, entries, &l->uridTable, &l->uridCount);
        // Must precede the changes to the channel list, so that channels about to be removed are
        // still closed properly.
        PDU_vClose(link);
        if (array_list_size(l->channels) == 0) createChannel(link);
        // Channel 0 is reused and the others are built anew. Going from 5 entries to 3 removes
        // channels 1 to 4 and appends two fresh ones.
        removeAllButFirstChannel(link);
        for (uint32_t i = 1; i < count; ++i) {
            ProtocolChannel* ch = createChannel(link);
            PDU_PutUserMsg_INFO(0, "%d channel number %u appended %p", link, i,
                                static_cast<void*>(ch));
        }
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        // Entry i belongs to channel i and starts i records into the table.
        if (ops && ops->vSetUridTableEntry)
            for (uint32_t i = 0; i < count; ++i)
                ops->vSetUridTableEntry(PDU_pstChannel(link, int32_t(i)), i, count,
                                        entries + size_t(i) * rec);
        // The choice between filter mode and normal opening is made afresh here, since channel 0
        // may have a new receive identifier.
        PDU_vOpen(link);
        return 1;
    }
    case VCI_PROT_TP20:
    case VCI_PROT_RAWCAN:
    case VCI_PROT_TP16: {
        // One channel takes the table.
        PDU_vClose(link);
        if (array_list_size(l->channels) == 0) createChannel(link);
        const PDU_tProtocolOps* ops = PDU_pstOps(link);
        // Without entries the channel keeps its identifiers, but the link is still closed and
        // opened again.
        if (ops && ops->vSetUridTableEntry && count > 0 && entries)
            ops->vSetUridTableEntry(getDefaultChannel(link), 0, count, entries);
        PDU_vOpen(link);
        return 1;
    }
    // Takes no entries at all; the call only closes and reopens the link.
    case VCI_PROT_DRIVECTRL:
        PDU_vClose(link);
        PDU_vOpen(link);
        return 1;
    default:
        return 0;
    }
}

void resetProtocol(uint8_t link, ProtocolChannel* ch) {
    if (const PDU_tProtocolOps* ops = PDU_pstOps(link); ops && ops->vReset) ops->vReset(ch);
}

void PDU_vSetAppState(ProtocolChannel* ch, PDU_eAppState state) {
    if (!ch || ch->link >= PDU_NUM_LINKS) return;
    if (const PDU_tProtocolOps* ops = PDU_pstOps(uint8_t(ch->link)); ops && ops->vSetAppState)
        ops->vSetAppState(ch, state);
}

// PDU_RXID_NONE_MARK also stands for a null channel and for a protocol that cannot report an
// identifier. PDU_vOpen relies on that mark to choose filter mode.
uint32_t PDU_uiChannelRxId(ProtocolChannel* ch) {
    if (!ch || ch->link >= PDU_NUM_LINKS) return PDU_RXID_NONE_MARK;
    const PDU_tProtocolOps* ops = PDU_pstOps(uint8_t(ch->link));
    return ops && ops->uiRxId ? ops->uiRxId(ch) : PDU_RXID_NONE_MARK;
}

// Clears only the fields of the last answer. Identifiers, timestamp and protocol state stay,
// unlike in initChannel.
void prepareChannel(ProtocolChannel* ch) {
    ch->dataLength = 0;
    ch->dataOffset = 0;
    ch->errorCode = 0;
    ch->extraInfo = 0;
}

// Ends whatever the link was sending. A sent primitive becomes MSG_FINISHED, a tester present in
// any of its stages goes back to MSG_IDLE with rub_CopType kept, and in other states only
// rub_CopType is cleared.
void prepareLink(uint8_t link, bool all) {
    PduLink* l = &pdu_links[link];
    if (l->rub_MsgSent == MSG_SENT) {
        l->rub_CopType = 0;
        l->rub_MsgSent = MSG_FINISHED;
    } else if (l->rub_MsgSent == MSG_TP_SENT || l->rub_MsgSent == MSG_COMPLETED ||
               l->rub_MsgSent == MSG_TP_WAIT_P3) {
        l->rub_MsgSent = MSG_IDLE;
    } else {
        l->rub_CopType = 0;
    }
    // With all false the channels keep their application state and functionalDone marks.
    if (all) {
        int32_t n = array_list_size(l->channels);
        for (int32_t i = 0; i < n; ++i) {
            ProtocolChannel* ch = PDU_pstChannel(link, i);
            PDU_vSetAppState(ch, PDU_APP_IDLE);
            ch->functionalDone = 0;
        }
    }
    l->requestConfirmed = 0;
    l->suppressPosResp = 0;
    l->responseType = PDU_RESPTYPE_NONE;
}

// Resets everything except the protocol state and the link number. Losing the first would leak its
// memory, and destroyChannel needs the second to find the matching free operation.
void initChannel(ProtocolChannel* ch) {
    void* state = ch->protocolState;
    uint16_t link = ch->link;
    *ch = ProtocolChannel{};
    ch->protocolState = state;
    ch->link = link;
    ch->timestamp = VCI_TIMESTAMP_NONE;
    ch->receiveId = PDU_NO_RXID;
    ch->uniqueRespId = VCI_URID_NONE;
}

// Never returns null, because running out of memory ends the process; callers rely on that and use
// the result unchecked. The link is set before initChannel, which preserves it.
ProtocolChannel* createChannel(uint8_t link) {
    ProtocolChannel* ch = static_cast<ProtocolChannel*>(calloc(1, sizeof(ProtocolChannel)));
    if (!ch) {
        printf("createChannel : not enough memory\n");
        exit(1);
    }
    ch->link = link;
    initChannel(ch);
    array_list_add_append(ch, pdu_links[link].channels);
    PDU_PutUserMsg_INFO(0, "%d %p protCh: %p created", link, static_cast<void*>(&pdu_links[link]),
                        static_cast<void*>(ch));
    return ch;
}

// Destroy callback of the channel list. The protocol state must go before the channel, since
// vFreeState receives the channel itself. The caller's pointer is set to null.
void destroyChannel(void** ref) {
    ProtocolChannel* ch = static_cast<ProtocolChannel*>(*ref);
    if (ch) {
        // A protocol whose state is more than one block frees it itself.
        const PDU_tProtocolOps* ops = PDU_pstOps(uint8_t(ch->link));
        if (ch->protocolState && ops && ops->vFreeState)
            ops->vFreeState(ch);
        else
            free(ch->protocolState);
        free(ch);
    }
    *ref = nullptr;
}

// Compares addresses, not contents: two channels with the same identifiers are still different.
uint8_t equalsChannel(const void* a, const void* b) {
    return a == b;
}

// Does not look for duplicates. A link entered twice would need two calls of removeLink.
bool insertLink(uint8_t link) {
    if (openLinkListSize >= PDU_NUM_LINKS) return false;
    openLinkList[openLinkListSize++] = link;
    return true;
}

// Moves the last entry into the gap instead of shifting the rest: removing 3 from 3, 5, 7 leaves
// 7, 5. Code that walks the list while removing must look at the same index again.
bool removeLink(uint8_t link) {
    for (int i = 0; i < openLinkListSize; ++i) {
        if (openLinkList[i] == link) {
            openLinkList[i] = openLinkList[--openLinkListSize];
            return true;
        }
    }
    return false;
}

// Reads a field of a parameter set. A size of 0 means that the size is unknown and switches the
// range check off. With size 8, a 4-byte field at offset 6 would end at 10, so 0 is returned,
// which looks the same as a stored 0.
uint32_t PDU_uiSetField(const uint8_t* set, uint32_t size, uint32_t ofs, uint8_t width) {
    if (!set || (size != 0 && ofs + width > size)) return 0;
    return CPS_u32GetHost(set + ofs, width);
}

uint32_t PDU_GetStatus(uint8_t link) {
    return pdu_links[link].rub_Status;
}
uint8_t* PDU_GetAppParams(uint8_t link) {
    return pdu_links[link].al;
}
uint8_t* PDU_GetTransportParams(uint8_t link) {
    return pdu_links[link].tl;
}
uint32_t gethCop(uint8_t link) {
    return pdu_links[link].hCoP;
}
uint8_t getControlerNumber(uint8_t link) {
    return pdu_links[link].controller;
}
// Tells the link's stored mode. The switch to functional that PDU_HandleTPDataCon makes for a
// tester present does not show here.
bool isFunctional(uint8_t link) {
    return pdu_links[link].requestMode == 2;
}
array_list* getChannels(uint8_t link) {
    return pdu_links[link].channels;
}
// Covers raw CAN filter mode only; isoFilterMode is not considered.
bool PDU_isRawMode(uint8_t link) {
    return pdu_links[link].rawCanFilterMode != 0;
}
bool PDU_bRawCanSequence(uint8_t link) {
    return pdu_links[link].rawCanSequence != 0;
}
int32_t PDU_iNumChannels(uint8_t link) {
    return pdu_links[link].channels ? array_list_size(pdu_links[link].channels) : 0;
}
ProtocolChannel* PDU_pstChannel(uint8_t link, int32_t index) {
    if (!pdu_links[link].channels) return nullptr;
    return static_cast<ProtocolChannel*>(array_list_get(index, pdu_links[link].channels));
}
ProtocolChannel* getDefaultChannel(uint8_t link) {
    return PDU_pstChannel(link, 0);
}

// The offsets are written out here: P2Max is read from the start of the set, or from byte 4 on raw
// CAN. A change in the layout of the sets has to be repeated here. A link without application
// parameters gives 0.
uint32_t PDU_getP2Max(uint8_t link) {
    const PduLink* l = &pdu_links[link];
    if (!l->al) return 0;
    switch (l->protocolType) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
    case VCI_PROT_KWP2000:
        return PDU_uiAlField(*l, 0, 4);
    case VCI_PROT_RAWCAN:
        return PDU_uiAlField(*l, 4, 4);
    default:
        return 0;
    }
}
