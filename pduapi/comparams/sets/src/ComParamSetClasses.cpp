/*
 * Builds ComParam sets from SetClassDesc descriptions, so that set classes can differ by data and
 * not by code. Both classes take their default items from buildDefaultItems. CDescribedSetTL also
 * handles the URID table: its table methods and its change flags branch on the description's urid
 * kind. kTable goes on to AComParamSetTL, while the other kinds are largely answered here with a
 * placeholder table, a single record, an empty result or an error.
 */
#include "pdusets/ComParamSetClasses.h"

#include <cstring>

#include "SetDefaults.h"
#include "pducore/Logger.h"
#include "pducore/RecordBuilders.h"

namespace pdu {
namespace {

// A scalar travels as the number itself; the other kinds are allocated here and travel as a
// pointer cast to uintptr_t, so the result means nothing without the kind. For kBytes, count must
// not exceed 4, the capacity of v.data and b.
uintptr_t newFieldValue(const CpValue& v) {
    switch (v.kind) {
    case CpKind::kBytes: {
        uint8_t b[4] = {uint8_t(v.data[0]), uint8_t(v.data[1]), uint8_t(v.data[2]),
                        uint8_t(v.data[3])};
        return reinterpret_cast<uintptr_t>(newByteField(v.room, v.count, b));
    }
    case CpKind::kLongs:
        return reinterpret_cast<uintptr_t>(newLongField(v.room, v.count, v.data));
    case CpKind::kSessionTiming:
        return reinterpret_cast<uintptr_t>(newSessionTimingField(v.room, 0));
    case CpKind::kAccessTiming:
        return reinterpret_cast<uintptr_t>(newAccessTimingField(v.room, 0));
    case CpKind::kScalar:
        break;
    }
    return v.data[0];
}

} // namespace

namespace {

const CpDefault* findDefault(const CpDefault* rows, size_t count, const char* name) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(rows[i].name, name) == 0) return &rows[i];
    return nullptr;
}

bool leftOut(const SetClassDesc& desc, const char* name) {
    for (size_t i = 0; i < desc.leftOutCount; ++i)
        if (std::strcmp(desc.leftOut[i], name) == 0) return true;
    return false;
}

} // namespace

// With a base, the loop walks the base's rows and keeps their order; the description can only drop
// or replace them. Base rows A=1, B=2, C=3 with B left out and an own row C=9 give A=1, C=9. An
// own row whose name the base lacks is not added, and leaving out wins over replacing. Only one
// level is followed: a base of the base is not consulted.
std::vector<PDU_PARAM_ITEM> buildDefaultItems(const SetClassDesc& desc) {
    const CpDefault* rows = desc.base ? desc.base->defaults : desc.defaults;
    const size_t count = desc.base ? desc.base->defaultCount : desc.defaultCount;
    std::vector<PDU_PARAM_ITEM> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const CpDefault* d = &rows[i];
        if (desc.base) {
            if (leftOut(desc, d->name)) continue;
            if (const CpDefault* own = findDefault(desc.defaults, desc.defaultCount, d->name))
                d = own;
        }
        PDU_PARAM_ITEM item{};
        // An unknown name would be a fault of the description; it is left out, not guessed.
        if (newParamItem(&item, comParamIdOfName(d->name), newFieldValue(d->v)))
            items.push_back(item);
    }
    return items;
}

CDescribedSet::CDescribedSet(const SetClassDesc& desc) : AComParamSet(desc.layout), desc_(desc) {}

void CDescribedSet::createDefaultItems() {
    replaceItems(buildDefaultItems(desc_));
}

// The creator's maxUridEntries counts only if the description says kFromCreator; otherwise the
// description's fixed number wins and the argument is ignored.
CDescribedSetTL::CDescribedSetTL(const SetClassDesc& desc, uint32_t maxUridEntries)
    : AComParamSetTL(desc.layout,
                     desc.fixedMaxUrid == kFromCreator ? maxUridEntries : desc.fixedMaxUrid),
      desc_(desc) {
    setURIDRecordSize(desc.uridRecordSize);
    if (desc.urid == UridBehaviour::kFixedRecord)
        CLogger::getInstance().log(kLevelDebug, "%s::%s fill pMapTable", desc.name, desc.name);
}

void CDescribedSetTL::createDefaultItems() {
    replaceItems(buildDefaultItems(desc_));
    if (&desc_ == &kCCP_ZW2000_TP20_2Desc)
        CLogger::getInstance().log(kLevelDebug, "init TP20 TL CComParams");
}

// For kDriveControl the call works in reverse: it clears both the table flag and the ComParam
// changes, so marking all layers of a link leaves its transport layer unchanged. For kFixedRecord
// the table must be marked too, because mapURIDTable encodes the same values.
void CDescribedSetTL::setLayerHasChanged() {
    switch (desc_.urid) {
    case UridBehaviour::kFixedRecord:
        // Their one URID record is made of their own ComParams.
        AComParamSetTL::setLayerHasChanged();
        setURIDTableChanged();
        break;
    case UridBehaviour::kDriveControl:
        CLogger::getInstance().log(kLevelDebug,
                                   "CCP_DGR::setLayerHasChanged, clearing change flag");
        clearURIDTableChanged();
        clearChanges();
        break;
    default:
        AComParamSetTL::setLayerHasChanged();
    }
}

// The null check covers just the kinds answered here. kNone fails without looking at out, and
// kTable hands it to the base class as it is.
T_PDU_ERROR CDescribedSetTL::getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const {
    switch (desc_.urid) {
    case UridBehaviour::kFixedRecord:
    case UridBehaviour::kPlaceholder:
        if (!out) {
            CLogger::getInstance().log(kLevelDebug,
                                       "%s::getUniqueRespIdTable() pRespIdTableItem == NULL --> "
                                       "PDU_ERR_INVALID_PARAMETERS",
                                       desc_.name);
            return PDU_ERR_INVALID_PARAMETERS;
        }
        return newPlaceholderTable(out);
    case UridBehaviour::kDriveControl:
        if (!out) {
            CLogger::getInstance().log(kLevelDebug,
                                       "CCP_DGR::getUniqueRespIdTable(), invalid input parameter "
                                       "( pRespIdTableItem equals NULL )");
            return PDU_ERR_INVALID_PARAMETERS;
        }
        CLogger::getInstance().log(kLevelDebug,
                                   "CCP_DGR::getUniqueRespIdTable(), URID table containing empty "
                                   "entry returned");
        return newPlaceholderTable(out);
    case UridBehaviour::kNone:
        return PDU_ERR_FCT_FAILED;
    case UridBehaviour::kTable:
        break;
    }
    return AComParamSetTL::getUniqueRespIdTable(out);
}

// The kinds without a settable table return before looking at the argument, so even a null table
// is accepted or refused by kind alone.
T_PDU_ERROR CDescribedSetTL::setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    switch (desc_.urid) {
    case UridBehaviour::kFixedRecord:
    case UridBehaviour::kPlaceholder:
        return PDU_STATUS_NOERROR;
    case UridBehaviour::kDriveControl:
        CLogger::getInstance().log(
            kLevelDebug,
            "CCP_DGR::setUniqueRespIdTable, invalid function call for DGR, but accepted");
        return PDU_STATUS_NOERROR;
    case UridBehaviour::kNone:
        return PDU_ERR_FCT_FAILED;
    case UridBehaviour::kTable:
        break;
    }
    return AComParamSetTL::setUniqueRespIdTable(table);
}

// Returns the number of bytes written. 0 stands for a null buffer, a failed encoding and a kind
// without records alike, so the caller cannot tell these apart.
uint32_t CDescribedSetTL::mapURIDTable(uint8_t* buffer, uint32_t size) const {
    switch (desc_.urid) {
    case UridBehaviour::kFixedRecord: {
        if (!buffer) return 0;
        const CPS_tValueAccess own = valueAccess();
        uint32_t written = 0;
        if (CPS_iEncodeUridRecord(desc_.uridLayout, &own, nullptr, CPS_URID_DEFAULT, buffer, size,
                                  &written) != CPS_OK)
            return 0;
        return written;
    }
    case UridBehaviour::kDriveControl:
        CLogger::getInstance().log(kLevelError, "CCP_DGR::mapURIDTable, invalid function call");
        return 0;
    case UridBehaviour::kNone:
    case UridBehaviour::kPlaceholder:
        return 0;
    case UridBehaviour::kTable:
        break;
    }
    if (getURIDRecordSize() == 0) return 0; // DoIP and KW1281 send no records
    return mapURIDRecords(desc_.uridLayout, buffer, size);
}

// The count does not promise bytes: kDriveControl reports one entry here, yet mapURIDTable writes
// nothing for it.
uint32_t CDescribedSetTL::getURIDTableSize() const {
    switch (desc_.urid) {
    case UridBehaviour::kFixedRecord:
    case UridBehaviour::kDriveControl:
        return 1;
    default:
        return AComParamSetTL::getURIDTableSize();
    }
}

} // namespace pdu
