/*
 * Deep-copies, frees and compares records that are handled as untyped memory plus a numeric code
 * naming their layout. recordSize gives the byte size for a code, copyNested replaces the pointers
 * of a shallow copy with owned duplicates, and freeRecordContents releases those duplicates again.
 * copyRecord and copyRecordArray allocate and then go through copyRecordInto, which calls
 * copyNested; copyNested calls back into them for nested records, so one call walks a whole tree.
 * Owned memory comes from malloc, calloc or strdup and is released with free. The three switches
 * must agree on each layout, because a copy can only be undone by a free made with the same code.
 * The comparison functions at the end only read their arguments.
 */
#include "pducore/Records.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "pducore/Logger.h"

namespace pdu {

namespace {

// Must differ from the other codes used in the switches below. A clash with a case label there
// fails to compile, but a clash with an item code served by a default branch would silently take
// that item over.
constexpr uint32_t kRecQueueProperty = 0x2017; // PDU_IO_EVENT_QUEUE_PROPERTY_DATA, flat

// The record code of the data behind a PDU_DATA_ITEM or PDU_EVENT_ITEM of the item type.
uint32_t dataCodeOfItem(uint32_t itemType) {
    // Error and info items share one layout, and status items carry a bare 32-bit value just like
    // PDU_IT_IO_UNUM32. The result 0 stands for an item type with no known data record.
    switch (itemType) {
    case PDU_IT_IO_UNUM32:
    case PDU_IT_STATUS:
        return PDU_PT_UNUM32;
    case PDU_IT_IO_PROG_VOLTAGE:
        return kRecProgVoltage;
    case PDU_IT_IO_BYTEARRAY:
        return kRecIoByteArray;
    case PDU_IT_IO_FILTER:
        return kRecFilterList;
    case PDU_IT_IO_EVENT_QUEUE_PROPERTY:
        return kRecQueueProperty;
    case PDU_IT_IO_VEHICLE_ID_REQUEST:
        return kRecVehicleIdRequest;
    case PDU_IT_RESULT:
        return kRecResultData;
    case PDU_IT_ERROR:
    case PDU_IT_INFO:
        return kRecErrorData;
    default:
        return 0;
    }
}

// Relies on the IO item codes between the two bounds being contiguous; the vehicle id request is
// tested on its own in addition to that range.
bool isDataItem(uint32_t code) {
    return (code >= PDU_IT_IO_UNUM32 && code <= PDU_IT_IO_EVENT_QUEUE_PROPERTY) ||
           code == PDU_IT_IO_VEHICLE_ID_REQUEST;
}
// A plain range test, so a new code between PDU_IT_RESULT and PDU_IT_INFO counts as an event item
// at once and then also needs an entry in dataCodeOfItem.
bool isEventItem(uint32_t code) {
    return code >= PDU_IT_RESULT && code <= PDU_IT_INFO;
}

// Raw byte and long arrays have no struct layout, so their element widths are given here; other
// codes use the record size, and 0 marks a code that cannot form an array.
size_t elementSizeOfArray(uint32_t code) {
    if (code == kRecByteArray) return 1;
    if (code == kRecLongArray) return 4;
    return recordSize(code);
}

// Plain copy of `count` elements into a new zeroed array of `room`; null source or no room
// give a null array.
bool dupPlain(const void* src, uint32_t room, uint32_t count, size_t elem, void** out) {
    *out = nullptr;
    // Having nothing to copy is a success with a null result, so callers must tell failure by the
    // return value and not by the pointer.
    if (!src || room == 0) return true;
    // The count must not exceed the room, which the callers check or ensure by passing the same
    // number twice. With room 8, count 3 and 4-byte elements, 32 bytes are allocated, 12 are
    // copied and the last 20 stay zero.
    void* p = std::calloc(room, elem);
    if (!p) return false;
    std::memcpy(p, src, size_t(count) * elem);
    *out = p;
    return true;
}

// The flag is only ever lowered, so several texts can be duplicated in a row and checked once. A
// null text gives null and leaves the flag alone.
char* dupText(const char* s, bool& ok) {
    if (!s) return nullptr;
    char* p = strdup(s);
    ok = ok && p;
    return p;
}

// An unchecked cast: the record code that selected the switch case is the only evidence that the
// memory really holds a T.
template <class T> T* as(void* p) {
    return static_cast<T*>(p);
}

// Nested copies of `dst`, which holds a shallow copy of the source. Pointers are cleared first
// so that a failure leaves only what was copied, for freeRecordContents.
T_PDU_ERROR copyNested(uint32_t code, void* dst) {
    bool ok = true;
    switch (code) {
    case kRecSessionTiming:
    case kRecAccessTiming:
    case PDU_PT_UNUM8:
    case PDU_PT_SNUM8:
    case PDU_PT_UNUM16:
    case PDU_PT_SNUM16:
    case PDU_PT_UNUM32:
    case PDU_PT_SNUM32:
    case kRecProgVoltage:
    case kRecFilterEntry:
    case kRecStatusEntry:
    case kRecConflictEntry:
    case kRecPinData:
    case kRecErrorData:
    case kRecQueueProperty:
        // For these codes the shallow copy made by the caller already is the full copy.
        return PDU_STATUS_NOERROR;
    case PDU_PT_BYTEFIELD: {
        auto* f = as<PDU_PARAM_BYTEFIELD_DATA>(dst);
        const void* src = f->pDataArray;
        f->pDataArray = nullptr;
        // Rejected after the pointer was cleared, so the cleanup in copyRecordInto frees null and
        // not the source's buffer. Without the check, the copy would write past an allocation of
        // ParamMaxLen bytes.
        if (f->ParamActLen > f->ParamMaxLen) return PDU_ERR_INVALID_PARAMETERS;
        void* p;
        // The copy keeps the full capacity, not just the used length: with ParamMaxLen 12 and
        // ParamActLen 5 it owns 12 bytes, the last 7 of them zero.
        ok = dupPlain(src, f->ParamMaxLen, f->ParamActLen, 1, &p);
        f->pDataArray = as<UNUM8>(p);
        break;
    }
    case PDU_PT_LONGFIELD: {
        auto* f = as<PDU_PARAM_LONGFIELD_DATA>(dst);
        const void* src = f->pDataArray;
        f->pDataArray = nullptr;
        // Both lengths count 32-bit elements here, not bytes; the factor 4 is applied inside
        // dupPlain.
        if (f->ParamActLen > f->ParamMaxLen) return PDU_ERR_INVALID_PARAMETERS;
        void* p;
        ok = dupPlain(src, f->ParamMaxLen, f->ParamActLen, 4, &p);
        f->pDataArray = as<UNUM32>(p);
        break;
    }
    case PDU_PT_STRUCTFIELD: {
        auto* f = as<PDU_PARAM_STRUCTFIELD_DATA>(dst);
        const void* src = f->pStructArray;
        f->pStructArray = nullptr;
        // The struct type is restricted because the fixed element size of 6 used below holds for
        // these two layouts only. The check applies even when the array is null or has no entries.
        if (f->ParamActEntries > f->ParamMaxEntries ||
            (f->ComParamStructType != PDU_CPST_SESSION_TIMING &&
             f->ComParamStructType != PDU_CPST_ACCESS_TIMING))
            return PDU_ERR_INVALID_PARAMETERS;
        ok = dupPlain(src, f->ParamMaxEntries, f->ParamActEntries, 6, &f->pStructArray);
        break;
    }
    case kRecIoByteArray: {
        auto* b = as<PDU_IO_BYTEARRAY_DATA>(dst);
        const void* src = b->pData;
        void* p;
        // The field needs no clearing beforehand: dupPlain sets p on every path, to null when it
        // fails, and nothing returns before p is stored.
        ok = dupPlain(src, b->DataSize, b->DataSize, 1, &p);
        b->pData = as<UNUM8>(p);
        break;
    }
    case kRecFilterList: {
        auto* l = as<PDU_IO_FILTER_LIST>(dst);
        const void* src = l->pFilterData;
        void* p;
        ok =
            dupPlain(src, l->NumFilterEntries, l->NumFilterEntries, sizeof(PDU_IO_FILTER_DATA), &p);
        l->pFilterData = as<PDU_IO_FILTER_DATA>(p);
        break;
    }
    case kRecFlagData: {
        auto* f = as<PDU_FLAG_DATA>(dst);
        const void* src = f->pFlagData;
        void* p;
        ok = dupPlain(src, f->NumFlagBytes, f->NumFlagBytes, 1, &p);
        f->pFlagData = as<UNUM8>(p);
        break;
    }
    case kRecExtraInfo: {
        auto* e = as<PDU_EXTRA_INFO>(dst);
        const void* h = e->pHeaderBytes;
        const void* f = e->pFooterBytes;
        // Both pointers go to null before the first allocation. If the header copy failed while
        // the footer still pointed into the source, the cleanup would free memory that belongs to
        // the caller.
        e->pHeaderBytes = e->pFooterBytes = nullptr;
        void* p;
        ok = dupPlain(h, e->NumHeaderBytes, e->NumHeaderBytes, 1, &p);
        e->pHeaderBytes = as<UNUM8>(p);
        // Once one copy has failed the next is skipped and its field stays null, which free
        // accepts.
        ok = ok && dupPlain(f, e->NumFooterBytes, e->NumFooterBytes, 1, &p);
        if (ok) e->pFooterBytes = as<UNUM8>(p);
        break;
    }
    case kRecRscIdData: {
        auto* d = as<PDU_RSC_ID_ITEM_DATA>(dst);
        const void* src = d->pResourceIdArray;
        void* p;
        ok = dupPlain(src, d->NumIds, d->NumIds, 4, &p);
        d->pResourceIdArray = as<UNUM32>(p);
        break;
    }
    case kRecModuleData: {
        auto* m = as<PDU_MODULE_DATA>(dst);
        const char* n = m->pVendorModuleName;
        const char* a = m->pVendorAdditionalInfo;
        m->pVendorModuleName = m->pVendorAdditionalInfo = nullptr;
        // Both texts are tried even if the first fails; whichever was duplicated is then released
        // by freeRecordContents.
        m->pVendorModuleName = dupText(n, ok);
        m->pVendorAdditionalInfo = dupText(a, ok);
        break;
    }
    case kRecExpResp: {
        auto* e = as<PDU_EXP_RESP_DATA>(dst);
        const void* mask = e->pMaskData;
        const void* pat = e->pPatternData;
        const void* ids = e->pUniqueRespIds;
        e->pMaskData = e->pPatternData = nullptr;
        e->pUniqueRespIds = nullptr;
        void* p;
        // Mask and pattern share one length, so both source buffers must hold NumMaskPatternBytes
        // bytes whenever they are not null.
        ok = dupPlain(mask, e->NumMaskPatternBytes, e->NumMaskPatternBytes, 1, &p);
        e->pMaskData = as<UNUM8>(p);
        ok = ok && dupPlain(pat, e->NumMaskPatternBytes, e->NumMaskPatternBytes, 1, &p);
        if (ok) e->pPatternData = as<UNUM8>(p);
        ok = ok && dupPlain(ids, e->NumUniqueRespIds, e->NumUniqueRespIds, 4, &p);
        if (ok) e->pUniqueRespIds = as<UNUM32>(p);
        break;
    }
    case kRecCopCtrlData: {
        auto* c = as<PDU_COP_CTRL_DATA>(dst);
        const void* flags = c->TxFlag.pFlagData;
        const void* resp = c->pExpectedResponseArray;
        c->TxFlag.pFlagData = nullptr;
        c->pExpectedResponseArray = nullptr;
        void* p;
        ok = dupPlain(flags, c->TxFlag.NumFlagBytes, c->TxFlag.NumFlagBytes, 1, &p);
        c->TxFlag.pFlagData = as<UNUM8>(p);
        // Leaves with the response array still null, and the final return turns the cleared flag
        // into PDU_ERR_FCT_FAILED.
        if (!ok) break;
        // Expected responses own buffers themselves, so a plain copy of the array would share them
        // with the source. Because room and count are equal, copyRecordArray gets past its first
        // check and sets p even when it fails, so p can be stored before the result is examined.
        const T_PDU_ERROR r =
            copyRecordArray(kRecExpResp, resp, &p, c->NumPossibleExpectedResponses,
                            c->NumPossibleExpectedResponses);
        c->pExpectedResponseArray = as<PDU_EXP_RESP_DATA>(p);
        if (r != PDU_STATUS_NOERROR) return r;
        break;
    }
    case kRecRscData: {
        auto* r = as<PDU_RSC_DATA>(dst);
        const void* src = r->pDLCPinData;
        void* p;
        ok = dupPlain(src, r->NumPinData, r->NumPinData, sizeof(PDU_PIN_DATA), &p);
        r->pDLCPinData = as<PDU_PIN_DATA>(p);
        break;
    }
    case kRecUridEntry: {
        auto* e = as<PDU_ECU_UNIQUE_RESP_DATA>(dst);
        const void* src = e->pParams;
        e->pParams = nullptr;
        void* p;
        // Goes one level deeper for each parameter: the array copy returns to copyNested with
        // PDU_IT_PARAM, which in turn copies the parameter value.
        const T_PDU_ERROR r =
            copyRecordArray(PDU_IT_PARAM, src, &p, e->NumParamItems, e->NumParamItems);
        e->pParams = as<PDU_PARAM_ITEM>(p);
        if (r != PDU_STATUS_NOERROR) return r;
        break;
    }
    case kRecResultData: {
        auto* d = as<PDU_RESULT_DATA>(dst);
        const void* rx = d->RxFlag.pFlagData;
        const void* ts = d->TimestampFlags.pFlagData;
        const PDU_EXTRA_INFO* extra = d->pExtraInfo;
        const void* data = d->pDataBytes;
        // All four pointers are cleared up front since any of the copies below may fail, and the
        // cleanup frees all four fields.
        d->RxFlag.pFlagData = d->TimestampFlags.pFlagData = nullptr;
        d->pExtraInfo = nullptr;
        d->pDataBytes = nullptr;
        void* p;
        ok = dupPlain(rx, d->RxFlag.NumFlagBytes, d->RxFlag.NumFlagBytes, 1, &p);
        d->RxFlag.pFlagData = as<UNUM8>(p);
        ok = ok &&
             dupPlain(ts, d->TimestampFlags.NumFlagBytes, d->TimestampFlags.NumFlagBytes, 1, &p);
        if (ok) d->TimestampFlags.pFlagData = as<UNUM8>(p);
        ok = ok && dupPlain(data, d->NumDataBytes, d->NumDataBytes, 1, &p);
        if (ok) d->pDataBytes = as<UNUM8>(p);
        if (!ok) break;
        // The extra info is a separately allocated record with two buffers of its own, so it needs
        // a full record copy; a null one is accepted and stays null.
        const T_PDU_ERROR r = copyRecord(kRecExtraInfo, extra, &p);
        d->pExtraInfo = as<PDU_EXTRA_INFO>(p);
        if (r != PDU_STATUS_NOERROR) return r;
        break;
    }
    case kRecIpAddrInfo: {
        auto* a = as<PDU_IP_ADDR_INFO>(dst);
        const void* src = a->pAddress;
        // Any version other than 4 is taken as 16 bytes, so a non-null source address must then
        // really provide 16.
        const uint32_t n = a->IpVersion == 4 ? 4 : 16;
        void* p;
        ok = dupPlain(src, n, n, 1, &p);
        a->pAddress = as<UNUM8>(p);
        break;
    }
    case kRecVehicleIdRequest: {
        auto* v = as<PDU_IO_VEHICLE_ID_REQUEST_DATA>(dst);
        const char* pre = v->PreselectionValue;
        const void* dest = v->pDestinationAddresses;
        v->PreselectionValue = nullptr;
        v->pDestinationAddresses = nullptr;
        v->PreselectionValue = dupText(pre, ok);
        // Stops before the address array, whose field is already null, so the cleanup has no array
        // to walk.
        if (!ok) break;
        void* p;
        const T_PDU_ERROR r = copyRecordArray(kRecIpAddrInfo, dest, &p, v->NumDestinationAddresses,
                                              v->NumDestinationAddresses);
        v->pDestinationAddresses = as<PDU_IP_ADDR_INFO>(p);
        if (r != PDU_STATUS_NOERROR) return r;
        break;
    }
    case PDU_IT_RSC_STATUS: {
        auto* s = as<PDU_RSC_STATUS_ITEM>(dst);
        const void* src = s->pResourceStatusData;
        void* p;
        ok = dupPlain(src, s->NumEntries, s->NumEntries, sizeof(PDU_RSC_STATUS_DATA), &p);
        s->pResourceStatusData = as<PDU_RSC_STATUS_DATA>(p);
        break;
    }
    case PDU_IT_PARAM: {
        auto* item = as<PDU_PARAM_ITEM>(dst);
        const void* src = item->pComParamData;
        item->pComParamData = nullptr;
        // A parameter without a value is valid, and its data type is then not looked at.
        if (!src) break;
        // Limits the value to parameter types. Without this, copyRecord would accept any record
        // code it knows, such as a text or a whole item. The test relies on PDU_PT_UNUM8 and
        // PDU_PT_LONGFIELD being the lowest and highest type codes.
        if (item->ComParamDataType < PDU_PT_UNUM8 || item->ComParamDataType > PDU_PT_LONGFIELD)
            return PDU_ERR_INVALID_PARAMETERS;
        // On failure copyRecord leaves the field null, so the error can be passed straight up.
        return copyRecord(item->ComParamDataType, src, &item->pComParamData);
    }
    case PDU_IT_RSC_ID: {
        auto* r = as<PDU_RSC_ID_ITEM>(dst);
        const void* src = r->pResourceIdDataArray;
        r->pResourceIdDataArray = nullptr;
        void* p;
        // On failure the array copy has already freed its finished elements and gives null, so the
        // stored pointer never refers to a half-built array.
        const T_PDU_ERROR e = copyRecordArray(kRecRscIdData, src, &p, r->NumModules, r->NumModules);
        r->pResourceIdDataArray = as<PDU_RSC_ID_ITEM_DATA>(p);
        return e;
    }
    case PDU_IT_RSC_CONFLICT: {
        auto* c = as<PDU_RSC_CONFLICT_ITEM>(dst);
        const void* src = c->pRscConflictData;
        void* p;
        ok = dupPlain(src, c->NumEntries, c->NumEntries, sizeof(PDU_RSC_CONFLICT_DATA), &p);
        c->pRscConflictData = as<PDU_RSC_CONFLICT_DATA>(p);
        break;
    }
    case PDU_IT_MODULE_ID: {
        auto* m = as<PDU_MODULE_ITEM>(dst);
        const void* src = m->pModuleData;
        m->pModuleData = nullptr;
        void* p;
        const T_PDU_ERROR e =
            copyRecordArray(kRecModuleData, src, &p, m->NumEntries, m->NumEntries);
        m->pModuleData = as<PDU_MODULE_DATA>(p);
        return e;
    }
    case PDU_IT_UNIQUE_RESP_ID_TABLE: {
        auto* t = as<PDU_UNIQUE_RESP_ID_TABLE_ITEM>(dst);
        const void* src = t->pUniqueData;
        t->pUniqueData = nullptr;
        void* p;
        const T_PDU_ERROR e = copyRecordArray(kRecUridEntry, src, &p, t->NumEntries, t->NumEntries);
        t->pUniqueData = as<PDU_ECU_UNIQUE_RESP_DATA>(p);
        return e;
    }
    default:
        // The branch follows the code passed in, not the ItemType stored in the record, so callers
        // must pass the code that matches the record.
        if (isDataItem(code)) {
            auto* d = as<PDU_DATA_ITEM>(dst);
            const void* src = d->pData;
            d->pData = nullptr;
            return copyRecord(dataCodeOfItem(code), src, &d->pData);
        }
        if (isEventItem(code)) {
            auto* e = as<PDU_EVENT_ITEM>(dst);
            const void* src = e->pData;
            e->pData = nullptr;
            return copyRecord(dataCodeOfItem(code), src, &e->pData);
        }
        return PDU_ERR_INVALID_PARAMETERS;
    }
    // Only failed allocations arrive here with the flag cleared; malformed records have already
    // returned PDU_ERR_INVALID_PARAMETERS, which lets callers tell the two apart.
    return ok ? PDU_STATUS_NOERROR : PDU_ERR_FCT_FAILED;
}

} // namespace

// The result 0 means unknown and serves as the validity test for codes in the copy functions. A
// new record type needs entries here, in copyNested and in freeRecordContents: if copyNested lacks
// it the copy is refused, but if freeRecordContents lacks it the default branch reports success
// and its nested buffers leak.
size_t recordSize(uint32_t code) {
    switch (code) {
    case kRecSessionTiming:
    case kRecAccessTiming:
        // The same 6 is written out in the struct field copy and in compareParamItems, so the
        // three places must change together.
        return 6;
    case PDU_PT_UNUM8:
    case PDU_PT_SNUM8:
        return 1;
    case PDU_PT_UNUM16:
    case PDU_PT_SNUM16:
        return 2;
    case PDU_PT_UNUM32:
    case PDU_PT_SNUM32:
        return 4;
    case PDU_PT_BYTEFIELD:
        return sizeof(PDU_PARAM_BYTEFIELD_DATA);
    case PDU_PT_STRUCTFIELD:
        return sizeof(PDU_PARAM_STRUCTFIELD_DATA);
    case PDU_PT_LONGFIELD:
        return sizeof(PDU_PARAM_LONGFIELD_DATA);
    case PDU_IT_RSC_STATUS:
        return sizeof(PDU_RSC_STATUS_ITEM);
    case PDU_IT_PARAM:
        return sizeof(PDU_PARAM_ITEM);
    case PDU_IT_RSC_ID:
        return sizeof(PDU_RSC_ID_ITEM);
    case PDU_IT_RSC_CONFLICT:
        return sizeof(PDU_RSC_CONFLICT_ITEM);
    case PDU_IT_MODULE_ID:
        return sizeof(PDU_MODULE_ITEM);
    case PDU_IT_UNIQUE_RESP_ID_TABLE:
        return sizeof(PDU_UNIQUE_RESP_ID_TABLE_ITEM);
    case kRecProgVoltage:
        return sizeof(PDU_IO_PROG_VOLTAGE_DATA);
    case kRecIoByteArray:
        return sizeof(PDU_IO_BYTEARRAY_DATA);
    case kRecFilterList:
        return sizeof(PDU_IO_FILTER_LIST);
    case kRecFilterEntry:
        return sizeof(PDU_IO_FILTER_DATA);
    case kRecStatusEntry:
        return sizeof(PDU_RSC_STATUS_DATA);
    case kRecFlagData:
        return sizeof(PDU_FLAG_DATA);
    case kRecExtraInfo:
        return sizeof(PDU_EXTRA_INFO);
    case kRecRscIdData:
        return sizeof(PDU_RSC_ID_ITEM_DATA);
    case kRecConflictEntry:
        return sizeof(PDU_RSC_CONFLICT_DATA);
    case kRecModuleData:
        return sizeof(PDU_MODULE_DATA);
    case kRecCopCtrlData:
        return sizeof(PDU_COP_CTRL_DATA);
    case kRecExpResp:
        return sizeof(PDU_EXP_RESP_DATA);
    case kRecRscData:
        return sizeof(PDU_RSC_DATA);
    case kRecPinData:
        return sizeof(PDU_PIN_DATA);
    case kRecUridEntry:
        return sizeof(PDU_ECU_UNIQUE_RESP_DATA);
    case kRecResultData:
        return sizeof(PDU_RESULT_DATA);
    case kRecErrorData:
        return sizeof(PDU_ERROR_DATA);
    case kRecVehicleIdRequest:
        return sizeof(PDU_IO_VEHICLE_ID_REQUEST_DATA);
    case kRecIpAddrInfo:
        return sizeof(PDU_IP_ADDR_INFO);
    case kRecQueueProperty:
        return sizeof(PDU_IO_EVENT_QUEUE_PROPERTY_DATA);
    default:
        // Items of one family share a struct and differ only in what pData points to, which
        // dataCodeOfItem resolves.
        if (isDataItem(code)) return sizeof(PDU_DATA_ITEM);
        if (isEventItem(code)) return sizeof(PDU_EVENT_ITEM);
        return 0;
    }
}

// Overwrites the destination without freeing what it held, so pass blank storage or a record whose
// contents were already released. Codes without a fixed record size are refused.
T_PDU_ERROR copyRecordInto(uint32_t code, const void* source, void* destination) {
    if (!source || !destination) return PDU_ERR_FCT_FAILED;
    const size_t size = recordSize(code);
    if (size == 0) return PDU_ERR_INVALID_PARAMETERS;
    std::memcpy(destination, source, size);
    const T_PDU_ERROR r = copyNested(code, destination);
    if (r != PDU_STATUS_NOERROR) {
        // The contents must be freed before the memset, which wipes the only pointers to them. The
        // zeroing then leaves no dangling pointers, so a later free of the same record does
        // nothing harmful.
        freeRecordContents(code, destination);
        std::memset(destination, 0, size);
    }
    return r;
}

// Gives a new record to be released with freeRecord and the same code. The output is set to null
// first and stays null on every error.
T_PDU_ERROR copyRecord(uint32_t code, const void* source, void** out) {
    if (!out) return PDU_ERR_FCT_FAILED;
    *out = nullptr;
    // Text has no fixed size and would fail the size check below, so it is duplicated by its
    // terminator here.
    if (code == kRecText) {
        if (source && !(*out = strdup(static_cast<const char*>(source)))) return PDU_ERR_FCT_FAILED;
        return PDU_STATUS_NOERROR;
    }
    const size_t size = recordSize(code);
    // Tested before the null source, so an unknown code is reported even when there is nothing to
    // copy.
    if (size == 0) return PDU_ERR_INVALID_PARAMETERS;
    if (!source) return PDU_STATUS_NOERROR;
    void* p = std::malloc(size);
    if (!p) return PDU_ERR_FCT_FAILED;
    const T_PDU_ERROR r = copyRecordInto(code, source, p);
    if (r != PDU_STATUS_NOERROR) {
        // copyRecordInto has already released the nested parts, so only the outer cell remains.
        std::free(p);
        return r;
    }
    *out = p;
    return PDU_STATUS_NOERROR;
}

// Allocates room elements but reads only count from the source. With room 5 and count 3 the last
// two elements are all zero and own nothing, so freeRecordArray may later be called with either 3
// or 5.
T_PDU_ERROR copyRecordArray(uint32_t code, const void* source, void** out, uint32_t room,
                            uint32_t count) {
    // This is the one failure that leaves the output untouched; the later ones have already set it
    // to null.
    if (!out || count > room) return PDU_ERR_FCT_FAILED;
    *out = nullptr;
    const size_t elem = elementSizeOfArray(code);
    if (elem == 0) return PDU_ERR_INVALID_PARAMETERS;
    // A null source gives a null array even when room was asked for, not a zeroed one.
    if (!source || room == 0) return PDU_STATUS_NOERROR;
    auto* p = static_cast<uint8_t*>(std::calloc(room, elem));
    if (!p) return PDU_ERR_FCT_FAILED;
    if (code == kRecByteArray || code == kRecLongArray) {
        std::memcpy(p, source, size_t(count) * elem);
    } else {
        const auto* s = static_cast<const uint8_t*>(source);
        for (uint32_t i = 0; i < count; ++i) {
            const T_PDU_ERROR r = copyRecordInto(code, s + i * elem, p + i * elem);
            if (r != PDU_STATUS_NOERROR) {
                // Element i cleaned up after itself in copyRecordInto, so only the i elements
                // before it are freed, along with the array. If element 2 fails, elements 0 and 1
                // are released.
                freeRecordArray(code, p, i);
                return r;
            }
        }
    }
    *out = p;
    return PDU_STATUS_NOERROR;
}

// Frees what the record points to but neither the record itself nor its pointer fields, which
// dangle afterwards. The record must then be freed, zeroed or overwritten; a second call on it
// would free the same memory twice.
T_PDU_ERROR freeRecordContents(uint32_t code, void* record) {
    if (!record) return PDU_STATUS_NOERROR;
    switch (code) {
    case PDU_PT_BYTEFIELD:
        std::free(as<PDU_PARAM_BYTEFIELD_DATA>(record)->pDataArray);
        break;
    case PDU_PT_LONGFIELD:
        std::free(as<PDU_PARAM_LONGFIELD_DATA>(record)->pDataArray);
        break;
    case PDU_PT_STRUCTFIELD:
        std::free(as<PDU_PARAM_STRUCTFIELD_DATA>(record)->pStructArray);
        break;
    case kRecIoByteArray:
        std::free(as<PDU_IO_BYTEARRAY_DATA>(record)->pData);
        break;
    case kRecFilterList:
        std::free(as<PDU_IO_FILTER_LIST>(record)->pFilterData);
        break;
    case kRecFlagData:
        std::free(as<PDU_FLAG_DATA>(record)->pFlagData);
        break;
    case kRecExtraInfo:
        std::free(as<PDU_EXTRA_INFO>(record)->pHeaderBytes);
        std::free(as<PDU_EXTRA_INFO>(record)->pFooterBytes);
        break;
    case kRecRscIdData:
        std::free(as<PDU_RSC_ID_ITEM_DATA>(record)->pResourceIdArray);
        break;
    case kRecModuleData:
        std::free(as<PDU_MODULE_DATA>(record)->pVendorModuleName);
        std::free(as<PDU_MODULE_DATA>(record)->pVendorAdditionalInfo);
        break;
    case kRecExpResp: {
        auto* e = as<PDU_EXP_RESP_DATA>(record);
        std::free(e->pMaskData);
        std::free(e->pPatternData);
        std::free(e->pUniqueRespIds);
        break;
    }
    case kRecCopCtrlData: {
        auto* c = as<PDU_COP_CTRL_DATA>(record);
        std::free(c->TxFlag.pFlagData);
        // The count was copied from the source and can be nonzero while the array is null after a
        // failed copy, so the pointer decides whether there is anything to walk.
        if (c->pExpectedResponseArray)
            freeRecordArray(kRecExpResp, c->pExpectedResponseArray,
                            c->NumPossibleExpectedResponses);
        break;
    }
    case kRecRscData:
        std::free(as<PDU_RSC_DATA>(record)->pDLCPinData);
        break;
    case kRecUridEntry: {
        auto* e = as<PDU_ECU_UNIQUE_RESP_DATA>(record);
        if (e->pParams) freeRecordArray(PDU_IT_PARAM, e->pParams, e->NumParamItems);
        break;
    }
    case kRecResultData: {
        auto* d = as<PDU_RESULT_DATA>(record);
        std::free(d->RxFlag.pFlagData);
        std::free(d->TimestampFlags.pFlagData);
        // The extra info is a record of its own, so freeRecord releases its two buffers and then
        // its cell; null is accepted.
        freeRecord(kRecExtraInfo, d->pExtraInfo);
        std::free(d->pDataBytes);
        break;
    }
    case kRecIpAddrInfo:
        std::free(as<PDU_IP_ADDR_INFO>(record)->pAddress);
        break;
    case kRecVehicleIdRequest: {
        auto* v = as<PDU_IO_VEHICLE_ID_REQUEST_DATA>(record);
        std::free(v->PreselectionValue);
        if (v->pDestinationAddresses)
            freeRecordArray(kRecIpAddrInfo, v->pDestinationAddresses, v->NumDestinationAddresses);
        break;
    }
    case PDU_IT_RSC_STATUS:
        std::free(as<PDU_RSC_STATUS_ITEM>(record)->pResourceStatusData);
        break;
    case PDU_IT_PARAM: {
        auto* item = as<PDU_PARAM_ITEM>(record);
        // freeRecord returns an error before releasing anything, so the fallback free on the next
        // line does not release the cell twice.
        if (item->pComParamData && freeRecord(item->ComParamDataType, item->pComParamData) != 0)
            std::free(item->pComParamData); // an unknown type owns no more than its cell
        break;
    }
    case PDU_IT_RSC_ID: {
        auto* r = as<PDU_RSC_ID_ITEM>(record);
        if (r->pResourceIdDataArray)
            freeRecordArray(kRecRscIdData, r->pResourceIdDataArray, r->NumModules);
        break;
    }
    case PDU_IT_RSC_CONFLICT:
        std::free(as<PDU_RSC_CONFLICT_ITEM>(record)->pRscConflictData);
        break;
    case PDU_IT_MODULE_ID: {
        auto* m = as<PDU_MODULE_ITEM>(record);
        if (m->pModuleData) freeRecordArray(kRecModuleData, m->pModuleData, m->NumEntries);
        break;
    }
    case PDU_IT_UNIQUE_RESP_ID_TABLE: {
        auto* t = as<PDU_UNIQUE_RESP_ID_TABLE_ITEM>(record);
        if (t->pUniqueData) freeRecordArray(kRecUridEntry, t->pUniqueData, t->NumEntries);
        break;
    }
    default:
        if (isDataItem(code)) {
            freeRecord(dataCodeOfItem(code), as<PDU_DATA_ITEM>(record)->pData);
            break;
        }
        if (isEventItem(code)) {
            freeRecord(dataCodeOfItem(code), as<PDU_EVENT_ITEM>(record)->pData);
            break;
        }
        // These three codes have no fixed record size but are legal for memory without nested
        // pointers, so they must not be reported as unknown. Flat records also pass through here
        // with nothing to free.
        if (recordSize(code) == 0 && code != kRecText && code != kRecByteArray &&
            code != kRecLongArray)
            return PDU_ERR_INVALID_PARAMETERS;
        break;
    }
    return PDU_STATUS_NOERROR;
}

// With an unknown code nothing is released and the caller still owns the record, so the return
// value matters.
T_PDU_ERROR freeRecord(uint32_t code, void* record) {
    if (!record) return PDU_STATUS_NOERROR;
    const T_PDU_ERROR r = freeRecordContents(code, record);
    if (r != PDU_STATUS_NOERROR) return r;
    std::free(record);
    return PDU_STATUS_NOERROR;
}

// The count must cover every element that owns memory, since nested buffers of elements beyond it
// would leak. As in freeRecord, an unknown code leaves the memory with the caller.
T_PDU_ERROR freeRecordArray(uint32_t code, void* array, uint32_t count) {
    if (!array) return PDU_STATUS_NOERROR;
    const size_t elem = elementSizeOfArray(code);
    if (elem == 0) return PDU_ERR_INVALID_PARAMETERS;
    auto* p = static_cast<uint8_t*>(array);
    // Raw byte and long arrays hold values only, so the single free below is enough for them.
    if (code != kRecByteArray && code != kRecLongArray)
        for (uint32_t i = 0; i < count; ++i)
            freeRecordContents(code, p + i * elem);
    std::free(array);
    return PDU_STATUS_NOERROR;
}

namespace {

bool sameBytes(const void* a, const void* b, size_t n) {
    // Zero length counts as equal even if just one pointer is null, which is why the field
    // comparisons below also compare whether each side has an array.
    if (n == 0 || a == b) return true;
    if (!a || !b) return false;
    return std::memcmp(a, b, n) == 0;
}

} // namespace

// Compares by value, following the data pointer according to the type. The header fields must
// match first, so that both sides can be read with the type of a.
bool compareParamItems(const PDU_PARAM_ITEM* a, const PDU_PARAM_ITEM* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->ItemType != b->ItemType || a->ComParamId != b->ComParamId ||
        a->ComParamDataType != b->ComParamDataType || a->ComParamClass != b->ComParamClass)
        return false;
    // Shared or doubly missing data is equal before the type is examined, so an unknown type is
    // logged and refused only when the two pointers differ.
    if (a->pComParamData == b->pComParamData) return true;
    if (!a->pComParamData || !b->pComParamData) return false;
    switch (a->ComParamDataType) {
    case PDU_PT_UNUM8:
    case PDU_PT_SNUM8:
        return std::memcmp(a->pComParamData, b->pComParamData, 1) == 0;
    case PDU_PT_UNUM16:
    case PDU_PT_SNUM16:
        return std::memcmp(a->pComParamData, b->pComParamData, 2) == 0;
    case PDU_PT_UNUM32:
    case PDU_PT_SNUM32:
        return std::memcmp(a->pComParamData, b->pComParamData, 4) == 0;
    case PDU_PT_BYTEFIELD: {
        const auto* x = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(a->pComParamData);
        const auto* y = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(b->pComParamData);
        // The capacity must match too, but bytes beyond the used length are ignored: with
        // ParamMaxLen 8 and ParamActLen 3 only 3 bytes are compared. Two empty fields still differ
        // if only one of them has a buffer.
        return x->ParamMaxLen == y->ParamMaxLen && x->ParamActLen == y->ParamActLen &&
               sameBytes(x->pDataArray, y->pDataArray, x->ParamActLen) &&
               (x->pDataArray != nullptr) == (y->pDataArray != nullptr);
    }
    case PDU_PT_LONGFIELD: {
        const auto* x = static_cast<const PDU_PARAM_LONGFIELD_DATA*>(a->pComParamData);
        const auto* y = static_cast<const PDU_PARAM_LONGFIELD_DATA*>(b->pComParamData);
        return x->ParamMaxLen == y->ParamMaxLen && x->ParamActLen == y->ParamActLen &&
               sameBytes(x->pDataArray, y->pDataArray, size_t(x->ParamActLen) * 4) &&
               (x->pDataArray != nullptr) == (y->pDataArray != nullptr);
    }
    case PDU_PT_STRUCTFIELD: {
        const auto* x = static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(a->pComParamData);
        const auto* y = static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(b->pComParamData);
        if (x->ComParamStructType != y->ComParamStructType ||
            x->ParamMaxEntries != y->ParamMaxEntries || x->ParamActEntries != y->ParamActEntries)
            return false;
        // The element size is known for these two types only, so two fields with the same unknown
        // struct type are logged and treated as different.
        if (x->ComParamStructType != PDU_CPST_SESSION_TIMING &&
            x->ComParamStructType != PDU_CPST_ACCESS_TIMING) {
            CLogger::getInstance().log(kLevelError,
                                       "Unknown ComParamStructType (0x%02X) on compareParamItem",
                                       x->ComParamStructType);
            return false;
        }
        // ParamActEntries counts 6-byte entries, so 2 entries compare 12 bytes.
        return sameBytes(x->pStructArray, y->pStructArray, size_t(x->ParamActEntries) * 6) &&
               (x->pStructArray != nullptr) == (y->pStructArray != nullptr);
    }
    default:
        CLogger::getInstance().log(kLevelError, "Unknown ComParamType (0x%02X) on compareParamItem",
                                   a->ComParamDataType);
        return false;
    }
}

// The comparison depends on order: tables with the same entries or parameters in another sequence
// are different.
bool compareURIDTables(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* a,
                       const PDU_UNIQUE_RESP_ID_TABLE_ITEM* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->ItemType != b->ItemType || a->NumEntries != b->NumEntries) return false;
    // With no entries the data pointers do not matter, unlike the empty fields in
    // compareParamItems, where having a buffer makes a difference.
    if (a->NumEntries == 0 || a->pUniqueData == b->pUniqueData) return true;
    if (!a->pUniqueData || !b->pUniqueData) return false;
    for (uint32_t i = 0; i < a->NumEntries; ++i) {
        const PDU_ECU_UNIQUE_RESP_DATA& x = a->pUniqueData[i];
        const PDU_ECU_UNIQUE_RESP_DATA& y = b->pUniqueData[i];
        if (x.UniqueRespIdentifier != y.UniqueRespIdentifier || x.NumParamItems != y.NumParamItems)
            return false;
        // Entries without parameters match on identifier and count alone, whatever their pointers
        // are.
        if (x.NumParamItems == 0 || x.pParams == y.pParams) continue;
        if (!x.pParams || !y.pParams) return false;
        for (uint32_t k = 0; k < x.NumParamItems; ++k)
            if (!compareParamItems(&x.pParams[k], &y.pParams[k])) return false;
    }
    return true;
}

// The value 0xFFFFFFFF is skipped and may occur repeatedly: 5, 0xFFFFFFFF, 0xFFFFFFFF, 7 passes,
// while 5, 7, 5 fails at the third id because the set refuses the insert. A null list passes
// whatever the count says.
bool hasNoDuplicateIds(uint32_t count, const uint32_t* ids) {
    if (!ids) return true;
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] != 0xFFFFFFFFu && !seen.insert(ids[i]).second) return false;
    return true;
}

} // namespace pdu
