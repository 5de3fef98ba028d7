// The Zephra module. It reaches its VCI at a given address, or, without one, through the local
// hardware (it starts the engine program beside the library and connects to it on this
// computer), or else through the toolkit. It ends only the engine process it started itself.
#pragma once
#include "pdumodules/Module_CRVX.h"

namespace pdu {

class CModule_ZephraConnect : public CModule_CRVX {
  public:
    static constexpr uint32_t kModuleTypeId = 5;
    static constexpr int kConnectTries = 20;
    static constexpr int kConnectPauseMs = 500;
    static constexpr int kStopWaitMs = 2000;
    static constexpr uint32_t kEthSwitchControl = 0x80002620u;

    explicit CModule_ZephraConnect(const std::string& options);
    ~CModule_ZephraConnect() override;

    std::vector<ResourceRow> createResourceTable() override;
    T_PDU_ERROR moduleConnect() override;
    T_PDU_ERROR moduleDisconnect() override;
    T_PDU_ERROR moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                            PDU_DATA_ITEM** out) override;
    bool isAvailable() override;
    T_PDU_ERROR setComParam(uint32_t hCll, PDU_PARAM_ITEM* item) override;
    T_PDU_ERROR setUniqueRespIdTable(uint32_t hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) override;
    T_PDU_ERROR updateHWSerial();
    // Ends the engine this module started (SIGTERM, then SIGKILL after 2000 ms) and reaps it;
    // true when there was one.
    bool stopEngineProcess();
    void readSerialNumber();
    void readHwVersion();
    bool hasVireo() const { return vireo_; }

  protected:
    bool linkRange(uint32_t protocolId, bool second, uint32_t* first,
                   uint32_t* last) const override;

  private:
    bool startEngine();
    T_PDU_ERROR setEthSwitch(PDU_DATA_ITEM* in);

    int enginePid_ = -1;
    bool vireo_ = false;
};

} // namespace pdu
