// A transport-layer set: the ComParams plus the URID table of the link's ECUs, which reaches the
// engine as one record per entry.
#pragma once
#include "pdusets/AComParamSet.h"

namespace pdu {

class AComParamSetTL : public AComParamSet {
  public:
    static constexpr uint32_t kNoLimit = 0xFFFFFFFEu;

    AComParamSetTL(const CPS_tLayout* layout, uint32_t maxUridEntries);
    AComParamSetTL(const AComParamSetTL& other);
    ~AComParamSetTL() override;

    void resetToDefaults() override;

    virtual bool assignWithURIDTable(const AComParamSetTL& other);
    virtual T_PDU_ERROR getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const;
    virtual T_PDU_ERROR setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table);
    virtual T_PDU_ERROR getURIDComParam(uint32_t id, PDU_PARAM_ITEM* item) const;
    virtual T_PDU_ERROR setURIDComParam(const PDU_PARAM_ITEM* item);
    // Writes the table as engine records; bytes written.
    virtual uint32_t mapURIDTable(uint8_t* buffer, uint32_t size) const = 0;
    virtual uint32_t getURIDTableSize() const;

    void setURIDTableChanged() { uridChanged_ = true; }
    void clearURIDTableChanged() { uridChanged_ = false; }
    bool isURIDTableChanged() const { return uridChanged_; }
    void setMaxURIDEntries(uint32_t n) { maxUrid_ = n; }
    uint32_t getMaxURIDEntries() const { return maxUrid_; }
    void setURIDRecordSize(uint32_t n) { uridRecordSize_ = n; }
    uint32_t getURIDRecordSize() const { return uridRecordSize_; }
    T_PDU_ERROR getUniqueRespId(uint32_t entry, uint32_t* id) const;
    T_PDU_ERROR getURIDComParamUNUM32(uint32_t entry, uint32_t id, uint32_t* value) const;
    const PDU_UNIQUE_RESP_ID_TABLE_ITEM* uridTable() const { return urid_; }

  protected:
    // One record per entry (up to the maximum) with the layout's fields: the entry's ComParams
    // over the set's own values.
    uint32_t mapURIDRecords(const CPS_tLayout* recordLayout, uint8_t* buffer, uint32_t size) const;
    // A new table with one default entry and no ComParams.
    static T_PDU_ERROR newPlaceholderTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out);
    void freeTable();

    PDU_UNIQUE_RESP_ID_TABLE_ITEM* urid_ = nullptr;
    uint32_t maxUrid_;
    uint32_t uridRecordSize_ = 0;
    bool uridChanged_ = true;
};

} // namespace pdu
