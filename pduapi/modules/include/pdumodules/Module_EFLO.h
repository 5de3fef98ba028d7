// The EFLO module: an Ethernet VCI running the protocol engine, reached like the Podlink
// module, with its own tables, the KW1281 link, a fixed cable id and its own IOCTL routing.
#pragma once
#include "pdumodules/Module_CRVX.h"

namespace pdu {

class CModule_EFLO : public CModule_CRVX {
  public:
    static constexpr uint32_t kModuleTypeId = 2;
    static constexpr int32_t kCableId = 7000;

    explicit CModule_EFLO(const std::string& options, bool refreshStatus = true);

    std::vector<ResourceRow> createResourceTable() override;
    T_PDU_ERROR moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                            PDU_DATA_ITEM** out) override;
    T_PDU_ERROR updateCableId() override;
    T_PDU_ERROR setComParam(uint32_t hCll, PDU_PARAM_ITEM* item) override;
    T_PDU_ERROR setUniqueRespIdTable(uint32_t hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) override;
    uint32_t getSerialClass() const override { return 3; }
    // The VCI's serial number from the engine (IOCTL 0x84); 0 or an error.
    virtual T_PDU_ERROR updateHWSerial();

  protected:
    bool linkRange(uint32_t protocolId, bool second, uint32_t* first,
                   uint32_t* last) const override;
    // The IOCTL routing with this class's cable id; waitBeforeFilter lets a filter start wait
    // for the link's last ComParam update first.
    T_PDU_ERROR routeIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in, PDU_DATA_ITEM** out,
                           int32_t cableId, bool waitBeforeFilter);
    T_PDU_ERROR readHWSerial(const char* className);
};

} // namespace pdu
