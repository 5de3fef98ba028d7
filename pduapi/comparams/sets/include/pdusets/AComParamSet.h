// The ComParams of one protocol layer of a link: their items, which ids changed since the set
// was last sent, and the engine byte form of the set (its layout in the shared set codec).
#pragma once
#include <cstdint>
#include <vector>

#include <cpsets/comparam_sets.h>
#include <pduapi/pdu_api.h>

#include "pducomparams/ComParamTable.h"

namespace pdu {

class AComParamSet {
  public:
    explicit AComParamSet(const CPS_tLayout* layout);
    AComParamSet(const AComParamSet& other);
    AComParamSet& operator=(const AComParamSet&) = delete;
    virtual ~AComParamSet();

    virtual AComParamSet* clone() const = 0;
    virtual void setLayerHasChanged();
    virtual bool assignComParams(const AComParamSet& other);
    virtual void resetToDefaults();
    virtual void createDefaultItems() = 0;
    // *out receives a new deep copy the caller frees.
    virtual T_PDU_ERROR getComParam(uint32_t id, PDU_PARAM_ITEM** out, bool checkClass) const;
    virtual T_PDU_ERROR getComParamEx(uint32_t id, PDU_PARAM_ITEM** out) const;
    // The set keeps a deep copy; the item stays the caller's.
    virtual T_PDU_ERROR setComParam(const PDU_PARAM_ITEM* item, bool* changed, bool checkClass);
    virtual T_PDU_ERROR setComParamEx(const PDU_PARAM_ITEM* item, bool* changed);
    virtual bool checkConsistency() const { return true; }

    bool isComParamChanged(uint32_t id) const;
    void clearChanges();
    bool hasLayerChanged() const { return layerChanged_; }
    const std::vector<uint32_t>& changedIds() const { return changed_; }
    uint32_t itemCount() const { return uint32_t(items_.size()); }
    bool holds(uint32_t id) const { return id < kNumComParams && index_[id] >= 0; }

    T_PDU_ERROR getUNUM32(uint32_t id, uint32_t* value) const;
    T_PDU_ERROR getByteField(uint32_t id, uint8_t* buffer, uint32_t* length) const;

    // Engine byte form: every field (CPS_ALL_IDS) or one ComParam's fields.
    uint32_t getByteSetSize(uint32_t id = CPS_ALL_IDS) const;
    // Bytes written, 0 when the buffer is too small or the set has no layout.
    uint32_t mapComParamsToArray(uint8_t* buffer, uint32_t size, uint32_t id = CPS_ALL_IDS) const;
    // The single-ComParam form (id, length, fields); 0 when the layout lacks the id.
    uint32_t mapSingleComParam(uint32_t id, uint8_t* buffer, uint32_t size) const;
    // Reads a set back from the engine; only ComParams the set holds change (no change tracking).
    bool mapArrayToComParams(const uint8_t* buffer, uint32_t size);
    const CPS_tLayout* layout() const { return layout_; }

    // Value access for the codec: ids, scalars and fields of this set.
    CPS_tValueAccess valueAccess() const;
    // The set's own item of an id, null when not held.
    const PDU_PARAM_ITEM* item(uint32_t id) const;

    // Range check of an item against the table row of its id.
    static bool checkRange(const PDU_PARAM_ITEM* item);

  protected:
    // Takes over the items and their values.
    void replaceItems(std::vector<PDU_PARAM_ITEM> items);
    void rebuildIndex();
    void freeItems();
    PDU_PARAM_ITEM* mutableItem(uint32_t id);

    std::vector<PDU_PARAM_ITEM> items_;
    int32_t index_[kNumComParams];
    std::vector<uint32_t> changed_;
    bool layerChanged_ = true;
    const CPS_tLayout* layout_;
};

// A scalar ComParam value of any integer type; false for other types or no value.
bool paramScalar(const PDU_PARAM_ITEM* item, uint32_t* value);

} // namespace pdu
