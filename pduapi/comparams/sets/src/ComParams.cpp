/*
 * Holds the ComParam sets of one link, up to three of them: application, transport and physical.
 * The constructor picks the first two by protocol id and clones the third from a prototype, so any
 * of them may be missing. Calls by ComParam id look up the layer in the definition table, then go
 * to the set of that layer; calls about the URID table go to the transport set. A missing set
 * gives an error, 0 or false, and the convenience getters that return a plain value log a warning
 * as well.
 */
#include "pdusets/ComParams.h"

#include "pducore/Logger.h"
#include "pducore/Records.h"
#include "pdusets/ComParamSetClasses.h"

namespace pdu {
namespace {

constexpr uint32_t kRawModeFlag = 0x80000000u;

template <class S> std::unique_ptr<AComParamSet> app() {
    return std::make_unique<S>();
}
template <class S> std::unique_ptr<AComParamSetTL> tl(uint32_t entries) {
    return std::make_unique<S>(entries);
}

// clone() returns the general base type. The downcast holds because the source is a transport set
// and its copy has the same class. The caller takes ownership of the result.
AComParamSetTL* cloneTl(const AComParamSetTL* s) {
    return s ? static_cast<AComParamSetTL*>(s->clone()) : nullptr;
}

} // namespace

// Cases that do not assign maxDataLength_ keep its initial value, kNoLimit. Several protocols pass
// their own entry number in place of the caller's: raw CAN (17) gets 1 even if 5 is asked for. Its
// data length is 12 if the top bit of creationFlags is set and 8 otherwise.
CComParams::CComParams(uint32_t, uint32_t protocolId, uint32_t entries,
                       const AComParamSet* physicalPrototype, uint32_t creationFlags) {
    switch (protocolId) {
    case 0:
        app_ = app<CCP_ISO14230_3>(), trans_ = tl<CCP_ISO14230_2>(entries), maxDataLength_ = 255;
        break;
    case 1:
        app_ = app<CCP_ISO14230_3>(), trans_ = tl<CCP_ISO15765_2>(entries), maxDataLength_ = 4095;
        break;
    case 2:
        app_ = app<CCP_ISO15765_3>(), trans_ = tl<CCP_ISO15765_2>(entries), maxDataLength_ = 4095;
        break;
    case 10:
        app_ = app<CCP_ISO15031_5_CAN>(), trans_ = tl<CCP_ISO15765_4>(entries);
        maxDataLength_ = 4095;
        break;
    case 17:
        app_ = app<CCP_ISO11898_RAW_3>(), trans_ = tl<CCP_ISO11898_RAW_2>(1u);
        maxDataLength_ = (creationFlags & kRawModeFlag) ? 12 : 8;
        break;
    case 100:
        CLogger::getInstance().log(kLevelDebug, "Create CP sets for PROT_TYPE_ZW2000_TP20");
        app_ = app<CCP_ZW2000_TP20_3>(), trans_ = tl<CCP_ZW2000_TP20_2>(0u);
        break;
    case 101:
        app_ = app<CCP_ZW2000_TP16_3>(), trans_ = tl<CCP_ZW2000_TP16_2>(0u);
        break;
    case 102:
        app_ = app<CCP_ZW2000_3>(), trans_ = tl<CCP_ZW2000_2>(entries), maxDataLength_ = 255;
        break;
    case 103:
        app_ = app<CCP_KW1281_3>(), trans_ = tl<CCP_KW1281_2>(entries), maxDataLength_ = 255;
        break;
    case 200:
        trans_ = tl<CCP_MONITORING>(0u);
        break;
    case 201:
        trans_ = tl<CCP_DGR>(0u), maxDataLength_ = 255;
        break;
    case 260:
        app_ = app<CCP_ISO14229_5>(), trans_ = tl<CCP_ISO13400_2>(entries);
        break;
    default:
        // Construction still succeeds, with neither an application nor a transport set; later
        // calls that need one of them report the failure.
        CLogger::getInstance().log(kLevelError, "Invalid protocol id (%d)", int(protocolId));
    }
    if (app_) app_->resetToDefaults();
    if (trans_) trans_->resetToDefaults();
    // The link works on its own clone, so the prototype stays with the caller and later changes to
    // either do not reach the other. Unlike the other two sets, this one is not reset here and
    // keeps the prototype's values.
    if (physicalPrototype) phys_.reset(physicalPrototype->clone());
}

// Clones each set that exists, so the copy shares none with the source. Change marks come along,
// and clearing them in one object leaves the other's standing.
CComParams::CComParams(const CComParams& other)
    : IQueueAble(), app_(other.app_ ? other.app_->clone() : nullptr),
      trans_(cloneTl(other.trans_.get())), phys_(other.phys_ ? other.phys_->clone() : nullptr),
      maxDataLength_(other.maxDataLength_) {}

CComParams::~CComParams() = default;

uint32_t CComParams::mapURIDTable(uint8_t* buffer, uint32_t size) const {
    return trans_ ? trans_->mapURIDTable(buffer, size) : 0;
}

uint32_t CComParams::getURIDRecordSize() const {
    return trans_ ? trans_->getURIDRecordSize() : 0;
}

// The transport and URID layers share one set. The pointer stays owned by this object, and null
// means either an unknown layer or a set this link does not have.
AComParamSet* CComParams::setOfLayer(uint32_t layer) const {
    switch (layer) {
    case kCpLayerApp:
        return app_.get();
    case kCpLayerTrans:
    case kCpLayerUrid:
        return trans_.get();
    case kCpLayerPhys:
        return phys_.get();
    default:
        return nullptr;
    }
}

AComParamSet* CComParams::setOfId(uint32_t id) const {
    const ComParamDefinition* d = comParamDefinition(id);
    return d ? setOfLayer(d->layer) : nullptr;
}

// A valid layer writes *out even on failure, then with null; an invalid layer leaves it untouched.
T_PDU_ERROR CComParams::getSet(uint32_t layer, AComParamSet** out) const {
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    if (layer < kCpLayerApp || layer > kCpLayerUrid) {
        CLogger::getInstance().log(kLevelError, "Invalid ComParam layer (%d)", int(layer));
        return PDU_ERR_COMPARAM_NOT_SUPPORTED;
    }
    *out = setOfLayer(layer);
    return *out ? PDU_STATUS_NOERROR : PDU_ERR_COMPARAM_NOT_SUPPORTED;
}

// The id must be checked before the definition is dereferenced. A failed set lookup returns early
// and leaves out as the caller had it.
T_PDU_ERROR CComParams::getComParam(uint32_t id, PDU_PARAM_ITEM** out, bool checkClass) const {
    if (id >= kNumComParams) return PDU_ERR_FCT_FAILED;
    AComParamSet* s = nullptr;
    const T_PDU_ERROR r = getSet(comParamDefinition(id)->layer, &s);
    return r != PDU_STATUS_NOERROR ? r : s->getComParam(id, out, checkClass);
}

T_PDU_ERROR CComParams::setComParam(const PDU_PARAM_ITEM* item, bool* changed) {
    if (!item) return PDU_ERR_FCT_FAILED;
    if (item->ComParamId >= kNumComParams) {
        CLogger::getInstance().log(kLevelError, "Invalid ComParam id (%d)", int(item->ComParamId));
        return PDU_ERR_INVALID_PARAMETERS;
    }
    AComParamSet* s = nullptr;
    const T_PDU_ERROR r = getSet(comParamDefinition(item->ComParamId)->layer, &s);
    return r != PDU_STATUS_NOERROR ? r : s->setComParamEx(item, changed);
}

T_PDU_ERROR CComParams::getUNUM32(uint32_t id, uint32_t* value) const {
    AComParamSet* s = setOfId(id);
    return s ? s->getUNUM32(id, value) : PDU_ERR_FCT_FAILED;
}

// A result of 0 can be a real value or a failure, and only the warning in the log shows which.
// Callers that must know use the overload that returns an error code.
uint32_t CComParams::getUNUM32(uint32_t id) const {
    uint32_t v = 0;
    if (getUNUM32(id, &v) != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelWarning, "ComParam %d not available for UNUM32", int(id));
        return 0;
    }
    return v;
}

T_PDU_ERROR CComParams::getByteField(uint32_t id, uint8_t* buffer, uint32_t* length) const {
    AComParamSet* s = setOfId(id);
    return s ? s->getByteField(id, buffer, length) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR CComParams::getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const {
    return trans_ ? trans_->getUniqueRespIdTable(out) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR CComParams::setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    return trans_ ? trans_->setUniqueRespIdTable(table) : PDU_ERR_FCT_FAILED;
}

uint32_t CComParams::getURIDTableSize() const {
    return trans_ ? trans_->getURIDTableSize() : 0;
}

uint32_t CComParams::getUniqueRespId(uint32_t entry) const {
    uint32_t id = 0;
    if (!trans_ || trans_->getUniqueRespId(entry, &id) != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelWarning, "URID Table %d not available", int(entry));
        return 0;
    }
    return id;
}

T_PDU_ERROR CComParams::getURIDComParamUNUM32(uint32_t entry, uint32_t id, uint32_t* value) const {
    return trans_ ? trans_->getURIDComParamUNUM32(entry, id, value) : PDU_ERR_FCT_FAILED;
}

uint32_t CComParams::getURIDComParamUNUM32(uint32_t entry, uint32_t id) const {
    uint32_t v = 0;
    if (getURIDComParamUNUM32(entry, id, &v) != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelWarning, "ComParam %d not available for UNUM32", int(id));
        return 0;
    }
    return v;
}

bool CComParams::isLayerChanged(uint32_t layer) const {
    if (layer < kCpLayerApp || layer > kCpLayerUrid) {
        CLogger::getInstance().log(kLevelError, "Invalid ComParam layer (%d)", int(layer));
        return false;
    }
    // The URID layer shares its set with the transport layer but has a flag of its own, so it must
    // be handled before setOfLayer, which would lead to the transport layer's flag.
    if (layer == kCpLayerUrid) return trans_ && trans_->isURIDTableChanged();
    const AComParamSet* s = setOfLayer(layer);
    return s && s->hasLayerChanged();
}

void CComParams::setAllLayersChanged() {
    if (app_) app_->setLayerHasChanged();
    if (phys_) phys_->setLayerHasChanged();
    if (trans_) {
        trans_->setLayerHasChanged();
        trans_->setURIDTableChanged();
    }
}

void CComParams::clearLayerChanged(uint32_t layer) {
    if (layer < kCpLayerApp || layer > kCpLayerUrid) {
        CLogger::getInstance().log(kLevelError, "Invalid ComParam layer (%d)", int(layer));
        return;
    }
    if (layer == kCpLayerUrid) {
        if (trans_) trans_->clearURIDTableChanged();
        return;
    }
    if (AComParamSet* s = setOfLayer(layer)) s->clearChanges();
}

void CComParams::clearAllChanged() {
    for (uint32_t l = kCpLayerApp; l <= kCpLayerUrid; ++l)
        clearLayerChanged(l);
}

// Ids 32 to 39, both included, are checked one by one, because the layer flag would also react to
// other application ComParams.
bool CComParams::isTesterPresentChanged() const {
    if (!app_) return false;
    for (uint32_t id = 32; id <= 39; ++id)
        if (app_->isComParamChanged(id)) return true;
    return false;
}

bool CComParams::checkConsistency() const {
    return (!app_ || app_->checkConsistency()) && (!trans_ || trans_->checkConsistency()) &&
           (!phys_ || phys_->checkConsistency());
}

// A set missing on either side is skipped and does not count as a failure. "&& ok" stands after
// each call so that the assignment still runs when an earlier one failed; putting ok first would
// skip it.
bool CComParams::assignFrom(const CComParams& other, bool withPhysical) {
    bool ok = true;
    if (app_ && other.app_) ok = app_->assignComParams(*other.app_) && ok;
    if (trans_ && other.trans_) ok = trans_->assignWithURIDTable(*other.trans_) && ok;
    if (withPhysical && phys_ && other.phys_) ok = phys_->assignComParams(*other.phys_) && ok;
    return ok;
}

T_PDU_ERROR CComParams::readPhysicalComParams(const AComParamSet* controllerSet) {
    if (!phys_ || !controllerSet) return PDU_ERR_FCT_FAILED;
    phys_->assignComParams(*controllerSet);
    // Values just read from the controller must not look like pending changes of the link.
    phys_->clearChanges();
    return PDU_STATUS_NOERROR;
}

// Returns whether the controller set really got new values. Old marks are cleared first so that
// changedIds() lists only what this assignment altered, and cleared again so that none stay
// behind. Writing 250000 for id 126 over another value gives true; writing it a second time gives
// false. The marks of phys_ are left alone.
bool CComParams::writePhysicalComParams(AComParamSet* controllerSet) const {
    if (!phys_ || !controllerSet) {
        CLogger::getInstance().log(kLevelError, "Error on writePhysicalComParams");
        return false;
    }
    controllerSet->clearChanges();
    controllerSet->assignComParams(*phys_);
    const bool changed = !controllerSet->changedIds().empty();
    controllerSet->clearChanges();
    return changed;
}

// Asking for the URID layer gives the size of the transport set, as setOfLayer maps both to it;
// the size of a URID record comes from getURIDRecordSize.
uint32_t CComParams::getByteSetSize(uint32_t layer, uint32_t id) const {
    const AComParamSet* s = setOfLayer(layer);
    return s ? s->getByteSetSize(id) : 0;
}

uint32_t CComParams::mapComParamsToArray(uint32_t layer, uint8_t* buffer, uint32_t size,
                                         uint32_t id) const {
    const AComParamSet* s = setOfLayer(layer);
    return s ? s->mapComParamsToArray(buffer, size, id) : 0;
}

bool CComParams::mapArrayToComParams(uint32_t layer, const uint8_t* source, uint32_t size) {
    AComParamSet* s = setOfLayer(layer);
    return s && s->mapArrayToComParams(source, size);
}

} // namespace pdu
