/*
 * Keeps the ComParams of a layer as an item array plus an index from id to array position, and
 * converts them to and from the engine byte form. setComParam checks class, type and range, stores
 * a deep copy and notes the id as changed until clearChanges; getComParam hands out deep copies.
 * For the byte form, valueAccess bundles the file-local access functions and the codec calls them
 * back while it walks the layout. The index holds positions, so whoever replaces the items has to
 * call rebuildIndex before looking up an id again.
 */
#include "pdusets/AComParamSet.h"

#include <algorithm>
#include <cstring>

#include "pducore/Logger.h"
#include "pducore/Records.h"

namespace pdu {
namespace {

// Must stay negative: holds() takes an index of 0 or more as "present".
constexpr int32_t kInvalid = -1;

// Callbacks of the codec's value access; the context is the set.
const AComParamSet* setOf(void* ctx) {
    return static_cast<const AComParamSet*>(ctx);
}

int accessHas(void* ctx, uint32_t id) {
    return setOf(ctx)->holds(id) ? 1 : 0;
}

// An id that is not held, or is a field, reads as 0, because paramScalar leaves v alone when it
// returns false; accessHas tells the cases apart.
uint32_t accessGetU32(void* ctx, uint32_t id) {
    uint32_t v = 0;
    paramScalar(setOf(ctx)->item(id), &v);
    return v;
}

// Returns the item's own array, not a copy, with its used and maximum length. The used length is
// cut to the room, so 12 used of 8 possible is reported as 8. On a mismatch both lengths are 0 and
// the result is null.
template <class Field, class Elem>
Elem* accessField(const PDU_PARAM_ITEM* item, T_PDU_PT type, uint32_t* act, uint32_t* max) {
    *act = 0;
    *max = 0;
    // The type test has to come before the cast: pComParamData is untyped, and only
    // ComParamDataType tells which structure it points to.
    if (!item || item->ComParamDataType != type || !item->pComParamData) return nullptr;
    auto* f = static_cast<Field*>(item->pComParamData);
    if (!f->pDataArray) return nullptr;
    *max = f->ParamMaxLen;
    *act = std::min(f->ParamActLen, f->ParamMaxLen);
    return f->pDataArray;
}

uint8_t* accessBytes(void* ctx, uint32_t id, uint32_t* act, uint32_t* max) {
    return accessField<PDU_PARAM_BYTEFIELD_DATA, uint8_t>(setOf(ctx)->item(id), PDU_PT_BYTEFIELD,
                                                          act, max);
}

uint32_t* accessLongs(void* ctx, uint32_t id, uint32_t* act, uint32_t* max) {
    return accessField<PDU_PARAM_LONGFIELD_DATA, uint32_t>(setOf(ctx)->item(id), PDU_PT_LONGFIELD,
                                                           act, max);
}

// Writes in the width of the item's type and drops higher bits: 0x1FF stored in an 8-bit item
// becomes 0xFF. Fields and items without a value stay as they are.
void storeScalar(PDU_PARAM_ITEM* item, uint32_t value) {
    if (!item || !item->pComParamData) return;
    switch (item->ComParamDataType) {
    case PDU_PT_UNUM8:
    case PDU_PT_SNUM8:
        *static_cast<uint8_t*>(item->pComParamData) = uint8_t(value);
        break;
    case PDU_PT_UNUM16:
    case PDU_PT_SNUM16:
        *static_cast<uint16_t*>(item->pComParamData) = uint16_t(value);
        break;
    case PDU_PT_UNUM32:
    case PDU_PT_SNUM32:
        *static_cast<uint32_t*>(item->pComParamData) = value;
        break;
    default:
        break;
    }
}

void accessSetU32(void* ctx, uint32_t id, uint32_t value) {
    // Decoding writes into the set: the access is made from a non-const set only.
    storeScalar(const_cast<PDU_PARAM_ITEM*>(setOf(ctx)->item(id)), value);
}

// Cuts the new length to ParamMaxLen, the room of the array, so that a decoded length cannot claim
// more elements than exist.
void accessSetActLen(void* ctx, uint32_t id, uint32_t actLen) {
    auto* item = const_cast<PDU_PARAM_ITEM*>(setOf(ctx)->item(id));
    if (!item || !item->pComParamData) return;
    if (item->ComParamDataType == PDU_PT_BYTEFIELD) {
        auto* f = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(item->pComParamData);
        f->ParamActLen = std::min(actLen, f->ParamMaxLen);
    } else if (item->ComParamDataType == PDU_PT_LONGFIELD) {
        auto* f = static_cast<PDU_PARAM_LONGFIELD_DATA*>(item->pComParamData);
        f->ParamActLen = std::min(actLen, f->ParamMaxLen);
    }
}

// Every used element of a field lies in [min, max]; the used part must fit the room and exist.
template <class Field> bool fieldInRange(const void* data, uint32_t min, uint32_t max) {
    const auto* f = static_cast<const Field*>(data);
    if (f->ParamActLen > f->ParamMaxLen) return false;
    // A missing array is fine as long as no element is used, so an empty field passes whatever the
    // limits are.
    if (f->ParamActLen > 0 && !f->pDataArray) return false;
    for (uint32_t i = 0; i < f->ParamActLen; ++i)
        if (f->pDataArray[i] < min || f->pDataArray[i] > max) return false;
    return true;
}

// Two separate ranges, which one minimum and maximum cannot express: 0x7F and 0xF1 pass, 0x80,
// 0xF0 and 0xFA do not.
bool stMinValid(uint32_t v) {
    return v <= 0x7F || (v >= 0xF1 && v <= 0xF9);
}

} // namespace

// Signed types are read through the unsigned type of the same width, without sign extension: an
// 8-bit -1 gives 255. *value is written only when the result is true.
bool paramScalar(const PDU_PARAM_ITEM* item, uint32_t* value) {
    if (!item || !item->pComParamData) return false;
    switch (item->ComParamDataType) {
    case PDU_PT_UNUM8:
    case PDU_PT_SNUM8:
        *value = *static_cast<const uint8_t*>(item->pComParamData);
        return true;
    case PDU_PT_UNUM16:
    case PDU_PT_SNUM16:
        *value = *static_cast<const uint16_t*>(item->pComParamData);
        return true;
    case PDU_PT_UNUM32:
    case PDU_PT_SNUM32:
        *value = *static_cast<const uint32_t*>(item->pComParamData);
        return true;
    default:
        return false;
    }
}

// Starts without items. They come from the virtual createDefaultItems, which a base constructor
// cannot reach in the derived class, so filling is left to a later step such as resetToDefaults.
AComParamSet::AComParamSet(const CPS_tLayout* layout) : layout_(layout) {
    std::fill(std::begin(index_), std::end(index_), kInvalid);
}

AComParamSet::AComParamSet(const AComParamSet& other)
    : changed_(other.changed_), layerChanged_(other.layerChanged_), layout_(other.layout_) {
    // The index can be copied unchanged because the loop below adds exactly one item per source
    // item, in the same order. Skipping an item would shift the later positions.
    std::copy(std::begin(other.index_), std::end(other.index_), std::begin(index_));
    items_.reserve(other.items_.size());
    for (const auto& src : other.items_) {
        PDU_PARAM_ITEM copy{};
        if (copyRecordInto(PDU_IT_PARAM, &src, &copy) != PDU_STATUS_NOERROR) {
            copy = src; // keep the id, lose the value: an exhausted heap
            // Without this both sets would hold the same value pointer and free it twice.
            copy.pComParamData = nullptr;
        }
        items_.push_back(copy);
    }
}

AComParamSet::~AComParamSet() {
    freeItems();
}

// The items are plain structures, so clearing the vector alone would leak their values. index_
// keeps its old positions and must not be used until rebuildIndex has run.
void AComParamSet::freeItems() {
    for (auto& item : items_)
        freeRecordContents(PDU_IT_PARAM, &item);
    items_.clear();
}

// The old values are freed and pointers obtained from item() become invalid. The index is left to
// the caller, as in resetToDefaults.
void AComParamSet::replaceItems(std::vector<PDU_PARAM_ITEM> items) {
    freeItems();
    items_ = std::move(items);
}

// When an id occurs twice, the later position wins. Items with an id of 218 or more stay in the
// array but cannot be found by id.
void AComParamSet::rebuildIndex() {
    std::fill(std::begin(index_), std::end(index_), kInvalid);
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].ComParamId < kNumComParams) index_[items_[i].ComParamId] = int32_t(i);
}

// The pointer lends the stored item; it is good only until the items are replaced, and its value
// only until the id is set again.
const PDU_PARAM_ITEM* AComParamSet::item(uint32_t id) const {
    return holds(id) ? &items_[size_t(index_[id])] : nullptr;
}

PDU_PARAM_ITEM* AComParamSet::mutableItem(uint32_t id) {
    return holds(id) ? &items_[size_t(index_[id])] : nullptr;
}

void AComParamSet::setLayerHasChanged() {
    layerChanged_ = true;
}

bool AComParamSet::isComParamChanged(uint32_t id) const {
    return std::find(changed_.begin(), changed_.end(), id) != changed_.end();
}

// Drops the ids and the layer flag together. A new set starts with the flag on, so it counts as
// changed until this is called.
void AComParamSet::clearChanges() {
    changed_.clear();
    layerChanged_ = false;
}

void AComParamSet::resetToDefaults() {
    createDefaultItems();
    // Has to follow createDefaultItems, since it records where the new items lie.
    rebuildIndex();
}

// Compares with the row of the item's id but picks the comparison by the type the item itself
// states, so setComParam first makes sure that type matches the stored one.
bool AComParamSet::checkRange(const PDU_PARAM_ITEM* item) {
    if (!item || !item->pComParamData) return false;
    const ComParamDefinition* row = comParamDefinition(item->ComParamId);
    if (!row) return false;
    switch (item->ComParamDataType) {
    case PDU_PT_UNUM8:
    case PDU_PT_UNUM16:
    case PDU_PT_UNUM32: {
        uint32_t v = 0;
        paramScalar(item, &v);
        // This id is judged by its two ranges instead of the table row; a value in the gap is
        // logged and refused.
        if (item->ComParamId == 106) {
            if (stMinValid(v)) return true;
            CLogger::getInstance().log(
                kLevelError,
                "Received invalid value for CP_ST_MIN (i.e. between 0x7F and 0xF1 or > "
                "0xF9) (received value=0x%X)",
                v);
            return false;
        }
        return v >= row->minimum && v <= row->maximum;
    }
    // Accepted without a comparison: the limits in the table are unsigned, and a negative number
    // would read as a very large one.
    case PDU_PT_SNUM8:
    case PDU_PT_SNUM16:
    case PDU_PT_SNUM32:
    case PDU_PT_STRUCTFIELD:
        return true;
    case PDU_PT_BYTEFIELD:
        return fieldInRange<PDU_PARAM_BYTEFIELD_DATA>(item->pComParamData, row->minimum,
                                                      row->maximum);
    case PDU_PT_LONGFIELD:
        return fieldInRange<PDU_PARAM_LONGFIELD_DATA>(item->pComParamData, row->minimum,
                                                      row->maximum);
    default:
        return false;
    }
}

// All checks and the deep copy come before the first change, so every error return leaves the
// stored item and the change list as they were.
T_PDU_ERROR AComParamSet::setComParam(const PDU_PARAM_ITEM* in, bool* changed, bool checkClass) {
    if (!in) {
        CLogger::getInstance().log(kLevelDebug, "AComParamSet::setComParam pParamItem == NULL --> "
                                                "PDU_ERR_INVALID_PARAMETERS");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    if (in->ComParamId >= kNumComParams) {
        CLogger::getInstance().log(kLevelDebug,
                                   "AComParamSet::SetComParam ComParamId >= NUMBER_OF_COMPARAMS "
                                   "--> PDU_ERR_INVALID_PARAMETERS");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    PDU_PARAM_ITEM* own = mutableItem(in->ComParamId);
    if (!own) {
        CLogger::getInstance().log(kLevelDebug,
                                   "AComParamSet::setComParam iIndex[pParamItem->ComParamId] == "
                                   "INVALID_COMPARAM --> PDU_ERR_INVALID_PARAMETERS");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    // Set only once the id is known to be held; the returns above leave *changed untouched.
    if (changed) *changed = false;
    // Unique-id ComParams are refused here when the class is checked; assignComParams passes false
    // to copy them between sets.
    if (checkClass && own->ComParamClass == PDU_PC_UNIQUE_ID) {
        CLogger::getInstance().log(kLevelDebug, "AComParamSet::setComParam else --> "
                                                "PDU_ERR_COMPARAM_NOT_SUPPORTED");
        return PDU_ERR_COMPARAM_NOT_SUPPORTED;
    }
    // The stored type decides how the value is read later, so an item of another type must not
    // take its place.
    if (in->ComParamDataType != own->ComParamDataType || in->ComParamClass != own->ComParamClass) {
        CLogger::getInstance().log(kLevelDebug, "AComParamSet::setComParam else 2 --> "
                                                "PDU_ERR_INVALID_PARAMETERS");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    if (!checkRange(in)) {
        CLogger::getInstance().log(
            kLevelDebug,
            "AComParamSet::setComParam else 1 --> PDU_ERR_INVALID_PARAMETERS ComParam "
            "id (%d)",
            int(in->ComParamId));
        return PDU_ERR_INVALID_PARAMETERS;
    }
    // Copied before the old value is freed: a failed copy keeps the old value, and passing the
    // set's own item still works.
    PDU_PARAM_ITEM copy{};
    if (copyRecordInto(PDU_IT_PARAM, in, &copy) != PDU_STATUS_NOERROR)
        return PDU_ERR_INVALID_PARAMETERS;
    // Compared while the old value still exists. An equal value is stored again but marks nothing;
    // a different one puts its id in the list once, however often it is set.
    if (!compareParamItems(in, own)) {
        if (!isComParamChanged(in->ComParamId)) changed_.push_back(in->ComParamId);
        // Called as a virtual method, so a derived set can decide what a change means for its
        // layer flag.
        setLayerHasChanged();
        if (changed) *changed = true;
    }
    own = mutableItem(copy.ComParamId); // a virtual slot may not move items, but be sure
    // Releases the old value; the assignment below then hands the copy's value to the stored item,
    // so the copy itself must not be freed.
    freeRecordContents(PDU_IT_PARAM, own);
    *own = copy;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR AComParamSet::setComParamEx(const PDU_PARAM_ITEM* item, bool* changed) {
    return setComParam(item, changed, true);
}

// The caller gets a new record to release with freeRecord, as getUNUM32 does. A refused unique-id
// class has its own error code, distinct from an id the set lacks.
T_PDU_ERROR AComParamSet::getComParam(uint32_t id, PDU_PARAM_ITEM** out, bool checkClass) const {
    if (!out) {
        CLogger::getInstance().log(kLevelDebug, "pParamItem is NULL");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    if (id >= kNumComParams) {
        CLogger::getInstance().log(kLevelDebug, "invalid ComParamID (%d)", int(id));
        return PDU_ERR_INVALID_PARAMETERS;
    }
    if (!holds(id)) return PDU_ERR_INVALID_PARAMETERS;
    if (items_.empty()) return PDU_ERR_COMPARAM_NOT_SUPPORTED;
    const PDU_PARAM_ITEM* own = item(id);
    if (checkClass && own->ComParamClass == PDU_PC_UNIQUE_ID) {
        CLogger::getInstance().log(kLevelDebug, "invalid ComParamClass(%d) of ComParamID(%d)",
                                   int(own->ComParamClass), int(id));
        return PDU_ERR_COMPARAM_NOT_SUPPORTED;
    }
    return copyRecordT(PDU_IT_PARAM, own, out);
}

T_PDU_ERROR AComParamSet::getComParamEx(uint32_t id, PDU_PARAM_ITEM** out) const {
    return getComParam(id, out, true);
}

// Walks the ids of this set, not those of the other. If this set holds 5 and 9 and the other 9 and
// 12, then 9 is copied, 5 makes the result false and 12 is ignored. It goes on after a failure, so
// false can mean partly assigned.
bool AComParamSet::assignComParams(const AComParamSet& other) {
    bool all = true;
    // Ids first: setComParam may replace the items of this set.
    std::vector<uint32_t> ids;
    for (const auto& i : items_)
        ids.push_back(i.ComParamId);
    for (uint32_t id : ids) {
        PDU_PARAM_ITEM* fetched = nullptr;
        if (other.getComParam(id, &fetched, false) != PDU_STATUS_NOERROR ||
            setComParam(fetched, nullptr, false) != PDU_STATUS_NOERROR)
            all = false;
        // setComParam has stored its own copy, so the fetched one is released in each round.
        freeRecord(PDU_IT_PARAM, fetched);
    }
    return all;
}

// Reads through getComParamEx, so unique-id ComParams are refused. *value is 0 after any failure.
T_PDU_ERROR AComParamSet::getUNUM32(uint32_t id, uint32_t* value) const {
    if (!value) return PDU_ERR_INVALID_PARAMETERS;
    *value = 0;
    PDU_PARAM_ITEM* fetched = nullptr;
    T_PDU_ERROR r = getComParamEx(id, &fetched);
    if (r != PDU_STATUS_NOERROR) return r;
    if (!paramScalar(fetched, value)) r = PDU_ERR_INVALID_PARAMETERS;
    freeRecord(PDU_IT_PARAM, fetched);
    return r;
}

// *length is the room on entry and the number of bytes on success; on failure it keeps its value.
// A field of 6 bytes does not fit a room of 4 and is refused, not cut.
T_PDU_ERROR AComParamSet::getByteField(uint32_t id, uint8_t* buffer, uint32_t* length) const {
    if (!buffer || !length) return PDU_ERR_INVALID_PARAMETERS;
    // Written before any check of the room, so the buffer needs at least one byte even if *length
    // is 0.
    buffer[0] = 0;
    PDU_PARAM_ITEM* fetched = nullptr;
    T_PDU_ERROR r = getComParamEx(id, &fetched);
    if (r != PDU_STATUS_NOERROR) return r;
    const auto* f = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(fetched->pComParamData);
    // The type is tested first, so f is not read as a byte field when it points to something else.
    if (fetched->ComParamDataType != PDU_PT_BYTEFIELD || !f || *length < f->ParamActLen) {
        r = PDU_ERR_INVALID_PARAMETERS;
    } else {
        if (f->ParamActLen) std::memcpy(buffer, f->pDataArray, f->ParamActLen);
        *length = f->ParamActLen;
    }
    freeRecord(PDU_IT_PARAM, fetched);
    return r;
}

// The context pointer is not const, hence the cast; the encoding callers are const methods, and
// only the non-const mapArrayToComParams decodes. The result refers to this set and must not
// outlive it. The order of the functions has to match the structure's members.
CPS_tValueAccess AComParamSet::valueAccess() const {
    return {const_cast<AComParamSet*>(this),
            accessHas,
            accessGetU32,
            accessBytes,
            accessLongs,
            accessSetU32,
            accessSetActLen};
}

uint32_t AComParamSet::getByteSetSize(uint32_t id) const {
    return layout_ ? CPS_u32LayoutSize(layout_, id) : 0;
}

uint32_t AComParamSet::mapComParamsToArray(uint8_t* buffer, uint32_t size, uint32_t id) const {
    if (!layout_ || !buffer) return 0;
    const CPS_tValueAccess access = valueAccess();
    uint32_t written = 0;
    // Any codec error gives 0, so a caller cannot mistake an incomplete encoding for a finished
    // one.
    if (CPS_iEncodeLayout(layout_, id, &access, buffer, size, &written) != CPS_OK) return 0;
    return written;
}

uint32_t AComParamSet::mapSingleComParam(uint32_t id, uint8_t* buffer, uint32_t size) const {
    if (!layout_ || !buffer) return 0;
    const CPS_tValueAccess access = valueAccess();
    uint32_t written = 0;
    if (CPS_iEncodeSingleCp(layout_, id, &access, buffer, size, &written) != CPS_OK) return 0;
    return written;
}

// The codec writes straight into the items through the access functions, not through setComParam,
// so neither checkRange nor the change list is involved.
bool AComParamSet::mapArrayToComParams(const uint8_t* buffer, uint32_t size) {
    if (!layout_ || !buffer) return false;
    const CPS_tValueAccess access = valueAccess();
    return CPS_iDecodeLayout(layout_, buffer, size, &access) == CPS_OK;
}

} // namespace pdu
