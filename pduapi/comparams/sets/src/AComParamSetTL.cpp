/*
 * Adds to a ComParam set the table that lists, per ECU, a response identifier and the unique-id
 * ComParams belonging to it. resetToDefaults derives a one-entry table from the set's own items,
 * setUniqueRespIdTable checks and stores a caller's table, and mapURIDRecords turns the stored one
 * into engine records. The set owns its table as a deep copy, and a replacement is copied in full
 * before the old one is freed. A table that differs from the stored one raises a change flag
 * separate from the layer's.
 */
#include "pdusets/AComParamSetTL.h"

#include <cstdlib>

#include "pducore/Logger.h"
#include "pducore/Records.h"

namespace pdu {
namespace {

// The values of these two ComParams are what setUniqueRespIdTable collects to look for duplicate
// response ids.
constexpr uint32_t kCanRespUSDTId = 64;
constexpr uint32_t kCanRespUUDTId = 67;

// Value access over one URID entry's ComParams (the last item of an id wins).
const PDU_PARAM_ITEM* entryItem(void* ctx, uint32_t id) {
    // The context here is a table entry, not a set as in AComParamSet.cpp. The loop runs to the
    // end on purpose: stopping at the first match would change which of two equal ids counts.
    const auto* e = static_cast<const PDU_ECU_UNIQUE_RESP_DATA*>(ctx);
    const PDU_PARAM_ITEM* found = nullptr;
    if (e->pParams)
        for (uint32_t i = 0; i < e->NumParamItems; ++i)
            if (e->pParams[i].ComParamId == id) found = &e->pParams[i];
    return found;
}
int entryHas(void* ctx, uint32_t id) {
    return entryItem(ctx, id) ? 1 : 0;
}
uint32_t entryGetU32(void* ctx, uint32_t id) {
    uint32_t v = 0;
    paramScalar(entryItem(ctx, id), &v);
    return v;
}
// An entry offers scalars only; a field looked up in it is reported as empty.
uint8_t* noBytes(void*, uint32_t, uint32_t* act, uint32_t* max) {
    *act = *max = 0;
    return nullptr;
}
uint32_t* noLongs(void*, uint32_t, uint32_t* act, uint32_t* max) {
    *act = *max = 0;
    return nullptr;
}
// Entries are only encoded, never decoded into, so the two setters have nothing to do.
void noSetU32(void*, uint32_t, uint32_t) {}
void noSetActLen(void*, uint32_t, uint32_t) {}

} // namespace

AComParamSetTL::AComParamSetTL(const CPS_tLayout* layout, uint32_t maxUridEntries)
    : AComParamSet(layout), maxUrid_(maxUridEntries) {}

AComParamSetTL::AComParamSetTL(const AComParamSetTL& other)
    : AComParamSet(other), maxUrid_(other.maxUrid_), uridRecordSize_(other.uridRecordSize_),
      uridChanged_(other.uridChanged_) {
    // urid_ starts as null, so a source without a table gives a copy without one. The table is
    // copied deeply because each set frees its own.
    if (other.urid_) copyRecordT(PDU_IT_UNIQUE_RESP_ID_TABLE, other.urid_, &urid_);
}

AComParamSetTL::~AComParamSetTL() {
    freeTable();
}

void AComParamSetTL::freeTable() {
    freeRecord(PDU_IT_UNIQUE_RESP_ID_TABLE, urid_);
    // Cleared so that the other methods see "no table" rather than freed memory.
    urid_ = nullptr;
}

// The items come first because the default entry is built from them. The old table is freed before
// the early returns, so a set without items or without unique-id ComParams ends up with no table.
void AComParamSetTL::resetToDefaults() {
    AComParamSet::resetToDefaults();
    freeTable();
    if (items_.empty()) {
        CLogger::getInstance().log(kLevelError, "Error on URID table init: No ComParams found");
        return;
    }
    uint32_t unique = 0;
    for (const auto& i : items_)
        if (i.ComParamClass == PDU_PC_UNIQUE_ID) ++unique;
    if (unique == 0) return;
    // Built as a stack record and deep-copied so it is freed like any other table.
    std::vector<PDU_PARAM_ITEM> params;
    // These copies still share their values with items_. That holds only because the vector frees
    // no values and copyRecordT makes the deep copy.
    for (const auto& i : items_)
        if (i.ComParamClass == PDU_PC_UNIQUE_ID) params.push_back(i);
    PDU_ECU_UNIQUE_RESP_DATA entry{CPS_URID_DEFAULT, unique, params.data()};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    copyRecordT(PDU_IT_UNIQUE_RESP_ID_TABLE, &table, &urid_);
}

// If the ComParams cannot all be assigned, the table stays as it was, though some ComParams may
// already be new. If the other set has no table, this one loses its own.
bool AComParamSetTL::assignWithURIDTable(const AComParamSetTL& other) {
    if (!assignComParams(other)) return false;
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* copy = nullptr;
    if (other.urid_ &&
        copyRecordT(PDU_IT_UNIQUE_RESP_ID_TABLE, other.urid_, &copy) != PDU_STATUS_NOERROR)
        return false;
    freeTable();
    urid_ = copy;
    return true;
}

T_PDU_ERROR AComParamSetTL::getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const {
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    return copyRecordT(PDU_IT_UNIQUE_RESP_ID_TABLE, urid_, out);
}

// Looks through the whole table before storing anything, so one call logs problems from several
// entries. A later failure replaces the error code of an earlier one.
T_PDU_ERROR AComParamSetTL::setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    if (!table) {
        CLogger::getInstance().log(kLevelDebug, "pRespIdTableItem is NULL");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    if (!table->pUniqueData) {
        CLogger::getInstance().log(kLevelDebug, "pRespIdTableItem->pUniqueData is NULL");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    // With a maximum of 3, a table of 4 entries is refused; kNoLimit switches the test off.
    if (maxUrid_ != kNoLimit && table->NumEntries > maxUrid_) {
        CLogger::getInstance().log(kLevelDebug, "Invalid URID table format");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    std::vector<uint32_t> respIds;
    // Two ids per entry, 6 for a table of 3, counted over the whole table and not per entry. The
    // widening comes before the multiplication, so a 64-bit size_t cannot overflow.
    const size_t room = size_t(table->NumEntries) * 2;
    T_PDU_ERROR failed = PDU_STATUS_NOERROR;
    for (uint32_t e = 0; e < table->NumEntries; ++e) {
        const PDU_ECU_UNIQUE_RESP_DATA& entry = table->pUniqueData[e];
        if (entry.NumParamItems > 0 && !entry.pParams) { // an entry that names items it lacks
            CLogger::getInstance().log(kLevelError, "Invalid URID table entry (TableItem=%u)",
                                       e + 1);
            failed = PDU_ERR_INVALID_PARAMETERS;
            continue;
        }
        for (uint32_t p = 0; p < entry.NumParamItems; ++p) {
            const PDU_PARAM_ITEM& cp = entry.pParams[p];
            const PDU_PARAM_ITEM* own = item(cp.ComParamId);
            // An id this set does not hold is logged and passed over without failing the call. The
            // item still ends up in the stored table, which is copied whole.
            if (!own) {
                CLogger::getInstance().log(kLevelDebug,
                                           "Invalid ComParamID (%d) for URID table, eResult =%d",
                                           int(cp.ComParamId), int(PDU_ERR_INVALID_PARAMETERS));
                continue;
            }
            // Type and class must match the set's own item, and a value must exist, before the
            // value is read further down. The break leaves only this entry; the next one is still
            // checked.
            if (cp.ItemType != own->ItemType || cp.ComParamDataType != own->ComParamDataType ||
                cp.ComParamClass != own->ComParamClass || !cp.pComParamData) {
                CLogger::getInstance().log(
                    kLevelError, "Invalid URID table ComParam. (TableItem=%u, ComParam=%s (%d))",
                    e + 1, comParamName(cp.ComParamId), int(cp.ComParamId));
                failed = PDU_ERR_INVALID_PARAMETERS;
                break;
            }
            // The class already equals that of the set's item, so this refuses ComParams which are
            // not unique-id in the set itself, with a different error code.
            if (cp.ComParamClass != PDU_PC_UNIQUE_ID) {
                CLogger::getInstance().log(
                    kLevelError,
                    "Invalid ComParam class (TableItem=%u, ComParam=%s (%d), "
                    "Class=0x%02X)",
                    e + 1, comParamName(cp.ComParamId), int(cp.ComParamId),
                    unsigned(cp.ComParamClass));
                failed = PDU_ERR_COMPARAM_NOT_SUPPORTED;
                break;
            }
            if (cp.ComParamId == kCanRespUSDTId || cp.ComParamId == kCanRespUUDTId) {
                if (respIds.size() >= room) {
                    CLogger::getInstance().log(kLevelError,
                                               "Number of response id's per link exceeded");
                    failed = PDU_ERR_INVALID_PARAMETERS;
                    break;
                }
                uint32_t v = 0;
                paramScalar(&cp, &v);
                respIds.push_back(v);
            }
        }
    }
    // Duplicates are only a warning; the table is still accepted. The check runs before the error
    // return, so the warning also appears for a table that is then refused.
    if (!hasNoDuplicateIds(uint32_t(respIds.size()), respIds.data()))
        CLogger::getInstance().log(kLevelWarning, "Duplicate response Id's found in URID table");
    if (failed != PDU_STATUS_NOERROR) return failed;
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* copy = nullptr;
    const T_PDU_ERROR r = copyRecordT(PDU_IT_UNIQUE_RESP_ID_TABLE, table, &copy);
    if (r != PDU_STATUS_NOERROR) return r;
    // Must run before freeTable, as it needs the old table. The flag is only raised here; an equal
    // table leaves it as it was.
    if (!compareURIDTables(table, urid_)) uridChanged_ = true;
    freeTable();
    urid_ = copy;
    return PDU_STATUS_NOERROR;
}

// Reads the set's own item, not a table entry. The value in *out is a deep copy that the caller
// has to release.
T_PDU_ERROR AComParamSetTL::getURIDComParam(uint32_t id, PDU_PARAM_ITEM* out) const {
    const PDU_PARAM_ITEM* own = item(id);
    if (!own || !out) return PDU_ERR_INVALID_PARAMETERS;
    return copyRecordInto(PDU_IT_PARAM, own, out);
}

// Changes the set's own item, not a table entry, and unlike setComParam marks neither the id nor
// the layer as changed.
T_PDU_ERROR AComParamSetTL::setURIDComParam(const PDU_PARAM_ITEM* in) {
    PDU_PARAM_ITEM* own = in ? mutableItem(in->ComParamId) : nullptr;
    if (!own || in->ComParamDataType != own->ComParamDataType ||
        in->ComParamClass != own->ComParamClass || !checkRange(in))
        return PDU_ERR_INVALID_PARAMETERS;
    PDU_PARAM_ITEM copy{};
    const T_PDU_ERROR r = copyRecordInto(PDU_IT_PARAM, in, &copy);
    if (r != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_PARAMETERS;
    freeRecordContents(PDU_IT_PARAM, own);
    *own = copy;
    return PDU_STATUS_NOERROR;
}

// Counts entries, not bytes, and is not cut to the maximum that mapURIDRecords applies.
uint32_t AComParamSetTL::getURIDTableSize() const {
    return urid_ ? urid_->NumEntries : 0;
}

T_PDU_ERROR AComParamSetTL::getUniqueRespId(uint32_t entry, uint32_t* id) const {
    if (!id) return PDU_ERR_INVALID_PARAMETERS;
    if (!urid_ || !urid_->pUniqueData || entry >= urid_->NumEntries) return PDU_ERR_FCT_FAILED;
    *id = urid_->pUniqueData[entry].UniqueRespIdentifier;
    return PDU_STATUS_NOERROR;
}

// Looks only in the given entry and does not fall back to the set's own value: an id the entry
// lacks gives PDU_ERR_FCT_FAILED, a field type PDU_ERR_INVALID_PARAMETERS.
T_PDU_ERROR AComParamSetTL::getURIDComParamUNUM32(uint32_t entry, uint32_t id,
                                                  uint32_t* value) const {
    if (!value) return PDU_ERR_INVALID_PARAMETERS;
    if (!urid_ || !urid_->pUniqueData || entry >= urid_->NumEntries) return PDU_ERR_FCT_FAILED;
    const PDU_ECU_UNIQUE_RESP_DATA& e = urid_->pUniqueData[entry];
    if (!e.pParams || e.NumParamItems == 0) return PDU_ERR_FCT_FAILED;
    const PDU_PARAM_ITEM* found = entryItem(const_cast<PDU_ECU_UNIQUE_RESP_DATA*>(&e), id);
    if (!found) return PDU_ERR_FCT_FAILED;
    return paramScalar(found, value) ? PDU_STATUS_NOERROR : PDU_ERR_INVALID_PARAMETERS;
}

uint32_t AComParamSetTL::mapURIDRecords(const CPS_tLayout* recordLayout, uint8_t* buffer,
                                        uint32_t size) const {
    if (!urid_ || !urid_->pUniqueData || !buffer || !recordLayout) return 0;
    const CPS_tValueAccess own = valueAccess();
    uint32_t total = 0;
    for (uint32_t e = 0; e < urid_->NumEntries && e < maxUrid_; ++e) {
        auto* entry = &urid_->pUniqueData[e];
        // An entry without ComParams gets no record, so the position of a record can be lower than
        // that of its entry.
        if (!entry->pParams) continue;
        const CPS_tValueAccess ea{entry,   entryHas, entryGetU32, noBytes,
                                  noLongs, noSetU32, noSetActLen};
        uint32_t written = 0;
        // Each record starts right after the previous one: after two of 20 bytes the third goes to
        // offset 40 with 40 bytes less room. An error ends the loop, and the result then covers
        // the records finished so far, not 0.
        if (CPS_iEncodeUridRecord(recordLayout, &own, &ea, entry->UniqueRespIdentifier,
                                  buffer + total, size - total, &written) != CPS_OK)
            break;
        total += written;
    }
    return total;
}

// Builds the table on the stack and returns a deep copy the caller owns. Its entry has no
// ComParams, so mapURIDRecords would write no record for it.
T_PDU_ERROR AComParamSetTL::newPlaceholderTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) {
    PDU_ECU_UNIQUE_RESP_DATA entry{CPS_URID_DEFAULT, 0, nullptr};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    return copyRecordT(PDU_IT_UNIQUE_RESP_ID_TABLE, &table, out);
}

} // namespace pdu
