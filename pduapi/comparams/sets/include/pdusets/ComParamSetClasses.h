// The concrete ComParam sets, one per standard and protocol layer. Each is described by one row
// (its default ComParams, its engine layout, its URID record and how its URID table behaves);
// the classes themselves only bind a name to that row.
#pragma once
#include <cstddef>

#include "pdusets/AComParamSetTL.h"

namespace pdu {

enum class UridBehaviour {
    kTable,       // the URID table of the base, one record per entry
    kFixedRecord, // one record built from the set's own ComParams (TP 2.0, TP 1.6)
    kPlaceholder, // a one-entry table without ComParams is reported, nothing is kept
    kNone,        // no URID table operations (monitoring)
    kDriveControl // no ComParams, never reports a change
};

struct CpDefault; // one default ComParam (SetDefaults.cpp)

struct SetClassDesc {
    const char* name;
    const CPS_tLayout* layout;     // null: never sent to the engine
    const CPS_tLayout* uridLayout; // null: no URID records
    uint32_t uridRecordSize;
    UridBehaviour urid;
    uint32_t fixedMaxUrid; // kFromCreator: the creator's maximum
    const CpDefault* defaults;
    size_t defaultCount;
    // A class described as another one: the base's defaults in the base's order, with the
    // values above replacing the base's and the named ComParams left out.
    const SetClassDesc* base = nullptr;
    const char* const* leftOut = nullptr;
    size_t leftOutCount = 0;
};

constexpr uint32_t kFromCreator = 0xFFFFFFFFu;

// A new default item array of the description (values owned by the items).
std::vector<PDU_PARAM_ITEM> buildDefaultItems(const SetClassDesc& desc);

class CDescribedSet : public AComParamSet {
  public:
    explicit CDescribedSet(const SetClassDesc& desc);
    void createDefaultItems() override;
    const SetClassDesc& description() const { return desc_; }

  private:
    const SetClassDesc& desc_;
};

class CDescribedSetTL : public AComParamSetTL {
  public:
    CDescribedSetTL(const SetClassDesc& desc, uint32_t maxUridEntries = kNoLimit);
    void createDefaultItems() override;
    void setLayerHasChanged() override;
    T_PDU_ERROR getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const override;
    T_PDU_ERROR setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) override;
    uint32_t mapURIDTable(uint8_t* buffer, uint32_t size) const override;
    uint32_t getURIDTableSize() const override;
    const SetClassDesc& description() const { return desc_; }

  private:
    const SetClassDesc& desc_;
};

// The description rows, by class.
#define PDU_SET_CLASSES(X)                                                                         \
    X(CCP_ISO15765_2, CDescribedSetTL)                                                             \
    X(CCP_ISO15765_4, CDescribedSetTL)                                                             \
    X(CCP_ISO15765_3, CDescribedSet)                                                               \
    X(CCP_ISO15031_5_CAN, CDescribedSet)                                                           \
    X(CCP_ISO14230_3, CDescribedSet)                                                               \
    X(CCP_ZW2000_3, CDescribedSet)                                                                 \
    X(CCP_ISO14230_2, CDescribedSetTL)                                                             \
    X(CCP_ZW2000_2, CDescribedSetTL)                                                               \
    X(CCP_ISO14230_1, CDescribedSet)                                                               \
    X(CCP_ISO11898, CDescribedSet)                                                                 \
    X(CCP_ISO11898_RAW_3, CDescribedSet)                                                           \
    X(CCP_ISO11898_RAW_2, CDescribedSetTL)                                                         \
    X(CCP_ZW2000_TP20_2, CDescribedSetTL)                                                          \
    X(CCP_ZW2000_TP16_2, CDescribedSetTL)                                                          \
    X(CCP_ZW2000_TP16_3, CDescribedSet)                                                            \
    X(CCP_ZW2000_TP20_3, CDescribedSet)                                                            \
    X(CCP_KW1281_3, CDescribedSet)                                                                 \
    X(CCP_KW1281_2, CDescribedSetTL)                                                               \
    X(CCP_MONITORING, CDescribedSetTL)                                                             \
    X(CCP_DGR, CDescribedSetTL)                                                                    \
    X(CCP_ISO14229_5, CDescribedSet)                                                               \
    X(CCP_ISO13400_2, CDescribedSetTL)

#define PDU_DECLARE_DESC(Name, Base) extern const SetClassDesc k##Name##Desc;
PDU_SET_CLASSES(PDU_DECLARE_DESC)
#undef PDU_DECLARE_DESC

// Application and physical classes take no argument; transport classes take the creator's
// maximum number of URID entries (ignored by the classes with a fixed one).
#define PDU_DECLARE_SET_CLASS(Name, Base)                                                          \
    class Name final : public Base {                                                               \
      public:                                                                                      \
        template <class... A> explicit Name(A... maxUrid) : Base(k##Name##Desc, maxUrid...) {}     \
        Name(const Name&) = default;                                                               \
        AComParamSet* clone() const override { return new Name(*this); }                           \
    };
PDU_SET_CLASSES(PDU_DECLARE_SET_CLASS)
#undef PDU_DECLARE_SET_CLASS

} // namespace pdu
