// One DoIP vehicle presented as a D-PDU module: the DoIP entities that share its VIN, one
// resource for up to 30 logical links, a UDS link per logical link, and the module thread that
// feeds ComPrimitives to the UDS links and steps them.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <pdumodules/ModuleBase.h>

#include "pdudoip/RxMessages.h"

namespace pdu {

class CUDSLink;
class CDiagnosticRxMsg;

class CModule_DOIP : public AModuleBase {
  public:
    static constexpr uint32_t kModuleTypeId = 4;
    static constexpr uint32_t kResourceId = 0x30040001;
    static constexpr uint32_t kProtocolId = 0x104;
    static constexpr uint32_t kMaxLinks = 30;
    enum Kind : uint32_t { kEntity = 0, kVehicle = 1, kGroup = 2, kCollection = 3 };

    CModule_DOIP(uint32_t kind, const char* vin);
    ~CModule_DOIP() override;

    uint32_t getModuleKind() const { return kind_; }
    bool matchesVIN(const char* vin) const;
    bool findEntityByAddress(const IpAddressRecord& address, CAnnounceRxMsg** out);
    bool addEntity(CAnnounceRxMsg* announcement);
    bool removeEntity(const CAnnounceRxMsg& announcement);
    // Copies a newer announcement into the stored entity of the same address.
    void replaceEntity(CAnnounceRxMsg& stored, const CAnnounceRxMsg& announcement);
    size_t entityCount();

    // Callbacks of the UDS links (each bound to its link).
    void getEntityAddress(uint32_t gatewayAddress, IpAddressRecord& out, uint32_t& result);
    uint32_t RxDataCB(CComLogicalLink& link, uint32_t hCoP, CDiagnosticRxMsg& message);
    void RxStatusCB(CComLogicalLink& link, uint32_t hCoP, uint32_t code, uint32_t timeMs);

    // AModuleBase
    std::vector<ResourceRow> createResourceTable() override;
    T_PDU_ERROR onCreateCll(CComLogicalLink& link) override;
    T_PDU_ERROR onDestroyCll(CComLogicalLink& link) override;
    T_PDU_ERROR onConnectCll(CComLogicalLink& link) override;
    T_PDU_ERROR onDisconnectCll(CComLogicalLink& link) override;
    T_PDU_ERROR cancelCop(CComLogicalLink& link, CCop* cop) override;
    uint32_t getCurrentTimeUs() override;
    bool validateLinkTable(const ResourceRow& row, uint32_t* linkNumber) override;
    void wakeSendThread() override;
    void onCopQueued(uint32_t hCll) override;
    bool isAvailable() override;

  protected:
    void moduleThread() override;

  private:
    void updateModuleTexts();
    static CUDSLink* udsLinkOf(CComLogicalLink& link) {
        return static_cast<CUDSLink*>(link.getProtocolObject());
    }

    uint32_t kind_;
    char vin_[17] = {};
    bool haveVin_ = false;
    std::recursive_mutex entityLock_;
    std::list<std::unique_ptr<CAnnounceRxMsg>> entities_;
    // One step of a link's exchange: false when the link was busy. `more` tells whether a
    // message is already waiting for the next step.
    bool stepLink(uint32_t linkNumber, bool* more);
    // Steps the link in the calling thread, or leaves it to the module thread when busy.
    void stepOrWake(uint32_t linkNumber);
    std::mutex wakeLock_;
    std::condition_variable wakeSignal_;
    bool woken_ = false;
};

} // namespace pdu
