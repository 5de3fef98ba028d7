// The ComParam sets of one logical link: application, transport (with the URID table) and the
// link's copy of its controller's physical set, chosen by protocol id. Shared by the link, its
// primitives and the module's send path through std::shared_ptr.
#pragma once
#include <cstdint>
#include <memory>

#include "pducore/ItemQueue.h"
#include "pdusets/AComParamSetTL.h"

namespace pdu {

// The first three numbers equal kLayerApp, kLayerTrans and kLayerPhys of ComParamTable.h, so the
// layer of a table row can be compared with them directly. 4 has no counterpart there: no ComParam
// row carries it.
enum ComParamsLayer : uint32_t {
    kCpLayerApp = 1,
    kCpLayerTrans = 2,
    kCpLayerPhys = 3,
    kCpLayerUrid = 4 // the transport set's URID table
};

class CComParams : public IQueueAble {
  public:
    // Start value of maxDataLength_. It is one higher than AComParamSetTL::kNoLimit (0xFFFFFFFE),
    // so a test for "no limit" has to use the constant of the class the number came from.
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

    // creationFlags: the link's CllCreateFlag bytes read as one big-endian number.
    CComParams(uint32_t moduleType, uint32_t protocolId, uint32_t maxUridEntries,
               const AComParamSet* physicalPrototype, uint32_t creationFlags);
    // The sets are held in unique_ptr members, which cannot be copied by default, so the copy has
    // to be written out.
    CComParams(const CComParams& other);
    CComParams& operator=(const CComParams&) = delete;
    virtual ~CComParams();

    virtual uint32_t mapURIDTable(uint8_t* buffer, uint32_t size) const;
    virtual uint32_t getURIDRecordSize() const;

    T_PDU_ERROR getSet(uint32_t layer, AComParamSet** out) const;
    T_PDU_ERROR getComParam(uint32_t id, PDU_PARAM_ITEM** out, bool checkClass) const;
    T_PDU_ERROR setComParam(const PDU_PARAM_ITEM* item, bool* changed);
    T_PDU_ERROR getUNUM32(uint32_t id, uint32_t* value) const;
    // A stored 0 and a missing ComParam look the same here; use the overload with a status where
    // the difference matters.
    uint32_t getUNUM32(uint32_t id) const; // 0 when not available
    T_PDU_ERROR getByteField(uint32_t id, uint8_t* buffer, uint32_t* length) const;
    T_PDU_ERROR getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const;
    T_PDU_ERROR setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table);
    uint32_t getURIDTableSize() const;
    uint32_t getUniqueRespId(uint32_t entry) const;
    T_PDU_ERROR getURIDComParamUNUM32(uint32_t entry, uint32_t id, uint32_t* value) const;
    uint32_t getURIDComParamUNUM32(uint32_t entry, uint32_t id) const;

    bool isLayerChanged(uint32_t layer) const;
    void setAllLayersChanged();
    void clearLayerChanged(uint32_t layer);
    void clearAllChanged();
    bool isTesterPresentChanged() const;
    bool checkConsistency() const;

    bool assignFrom(const CComParams& other, bool withPhysical);
    // The controller's set is const here, so values can only flow from it into this object;
    // writePhysicalComParams is the opposite direction, const on this side.
    T_PDU_ERROR readPhysicalComParams(const AComParamSet* controllerSet);
    bool writePhysicalComParams(AComParamSet* controllerSet) const;

    uint32_t getByteSetSize(uint32_t layer, uint32_t id = CPS_ALL_IDS) const;
    uint32_t mapComParamsToArray(uint32_t layer, uint8_t* buffer, uint32_t size,
                                 uint32_t id = CPS_ALL_IDS) const;
    bool mapArrayToComParams(uint32_t layer, const uint8_t* source, uint32_t size);

    uint32_t getMaxDataLength() const { return maxDataLength_; }
    void setMaxDataLength(uint32_t n) { maxDataLength_ = n; }
    // The three accessors lend a plain pointer: the set still belongs to this object, dies with it
    // and must not be deleted by the caller.
    AComParamSet* application() const { return app_.get(); }
    AComParamSetTL* transport() const { return trans_.get(); }
    AComParamSet* physical() const { return phys_.get(); }

  private:
    AComParamSet* setOfLayer(uint32_t layer) const;
    AComParamSet* setOfId(uint32_t id) const;

    // Sole owners of the sets; sharing happens one level up, by sharing the whole CComParams.
    std::unique_ptr<AComParamSet> app_;
    std::unique_ptr<AComParamSetTL> trans_;
    std::unique_ptr<AComParamSet> phys_;
    uint32_t maxDataLength_ = kNoLimit;
};

using ComParamsPtr = std::shared_ptr<CComParams>;

} // namespace pdu
