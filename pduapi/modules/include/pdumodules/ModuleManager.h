// The owner of the modules: creates them from the TargetIP lines of the settings (after a
// ping), numbers them, answers the calls that span modules, and creates a kind anew when one of
// its modules lost its VCI.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "pdudoip/DoIPEntityManager.h"
#include "pducore/ModuleManager.h"
#include "pdumodules/ModuleBase.h"
#include "pdumodules/Trx4410Locator.h"

namespace pdu {

class CModule_CRVX;

// The fields of one TargetIP line, split as a tokenizer does (runs of commas are one).
struct TargetIpLine {
    std::string address, type, serial, personalId, interfaceName;
};
TargetIpLine splitTargetIpLine(const std::string& line);
// A DoIP port from [SETTING] (tests move the entities off 13400 and 13401), else the fallback.
uint16_t doipPortSetting(const char* key, uint16_t fallback);

class CModuleManager : public CDoIPEntityManager, public IModuleManager {
  public:
    explicit CModuleManager(const std::string& options);
    ~CModuleManager() override;

    AModule* getModule(uint32_t hMod) override;
    T_PDU_ERROR ioCtl(uint32_t id, PDU_DATA_ITEM* in, PDU_DATA_ITEM** out) override;
    T_PDU_ERROR getObjectId(T_PDU_OBJT type, const char* name, UNUM32* id) override;
    T_PDU_ERROR getModuleIds(PDU_MODULE_ITEM** out) override;
    T_PDU_ERROR getResourceIds(PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM** out) override;
    T_PDU_ERROR getConflictingResources(uint32_t rscId, PDU_MODULE_ITEM* modules,
                                        PDU_RSC_CONFLICT_ITEM** out) override;
    T_PDU_ERROR connectModules() override;
    T_PDU_ERROR disconnectModules() override;
    void createModules(int32_t kind, const std::string& options) override;

    T_PDU_ERROR addModule(AModuleBase* module);
    size_t moduleCount();

    // DoIP vehicle identification and the merge of what it finds into DoIP modules.
    T_PDU_ERROR vehicleIdRequest(const PDU_IO_VEHICLE_ID_REQUEST_DATA& request);
    bool updateDoIPModule(const CAnnounceRxMsg& announcement, bool remove);
    void onEntityAnnounced(CAnnounceRxMsg* announcement);

  private:
    // The module of a TargetIP line's type word; none for an unknown word.
    std::unique_ptr<CModule_CRVX> createTargetModule(const std::string& type,
                                                     const std::string& options);
    // Without TargetIP modules: the toolkit's module by part type, and the Zephra module.
    void createToolkitModules(int32_t kind, const std::string& options);
    // The TRX4410 modules of the locator's devices that answer a ping.
    void createLocatorModules(const std::string& options);
    AModuleBase* moduleAt(uint32_t slot);
    std::vector<AModuleBase*> snapshot();
    // Puts a module into the first free slot and gives it its handle (list lock held).
    void insertModule(AModuleBase* module);

    // Lookups read the list under the shared lock; creation (also from a module's thread after
    // a loss) and deletion take it exclusively.
    std::shared_mutex listLock_;
    std::vector<std::unique_ptr<AModuleBase>> modules_;
    // Set where modules are made, which a module's thread does after a loss, read by lookups.
    std::atomic<bool> discoveryBlocked_{false};
    CTRX4410Locator locator_;

    void initUdpSockets();
    void deinitUdpSockets();
    void queueModuleListChanged();
    bool heldByModule(const CAnnounceRxMsg& announcement);
    TFunctorImplParam1<CModuleManager, CAnnounceRxMsg> entityFunctor_{
        this, &CModuleManager::onEntityAnnounced};
    std::mutex knownLock_;
    std::list<std::unique_ptr<CAnnounceRxMsg>> knownEntities_;
    std::recursive_mutex identificationMutex_;
    bool socketsOpened_ = false;
};

std::unique_ptr<IModuleManager> createModuleManagerWithModules(const std::string& options);

} // namespace pdu
