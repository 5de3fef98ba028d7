// The TRX4410 module: an EFLO-like VCI reached only at the address it was given (a TargetIP line
// or the locator), never through the toolkit, and available exactly while it has one.
#pragma once
#include "pdumodules/Module_EFLO.h"

namespace pdu {

class CModule_Vendura : public CModule_EFLO {
  public:
    static constexpr uint32_t kModuleTypeId = 3;
    static constexpr int32_t kCableId = 7001;

    explicit CModule_Vendura(const std::string& options);

    std::vector<ResourceRow> createResourceTable() override;
    T_PDU_ERROR moduleConnect() override;
    T_PDU_ERROR moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                            PDU_DATA_ITEM** out) override;
    T_PDU_ERROR updateCableId() override;
    T_PDU_ERROR updateHWSerial() override;
    bool isAvailable() override;
};

} // namespace pdu
