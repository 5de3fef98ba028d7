// The owner of the modules, which answers the calls that name no module. The module layer
// installs its manager through setModuleManagerFactory; until then a stand-in without modules
// serves.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <pduapi/pdu_api.h>

namespace pdu {

class AModule;

class IModuleManager {
  public:
    virtual ~IModuleManager() = default;
    // Null for an hMod that names no module.
    virtual AModule* getModule(uint32_t hMod) = 0;
    virtual T_PDU_ERROR ioCtl(uint32_t id, PDU_DATA_ITEM* in, PDU_DATA_ITEM** out) = 0;
    virtual T_PDU_ERROR getObjectId(T_PDU_OBJT type, const char* name, UNUM32* id) = 0;
    virtual T_PDU_ERROR getModuleIds(PDU_MODULE_ITEM** out) = 0;
    virtual T_PDU_ERROR getResourceIds(PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM** out) = 0;
    virtual T_PDU_ERROR getConflictingResources(uint32_t rscId, PDU_MODULE_ITEM* modules,
                                                PDU_RSC_CONFLICT_ITEM** out) = 0;
    virtual T_PDU_ERROR connectModules() = 0;
    virtual T_PDU_ERROR disconnectModules() = 0;
    // kind -1 all kinds, else the ModuleTypeId of a module that lost its VCI.
    virtual void createModules(int32_t kind, const std::string& options) = 0;
};

using ModuleManagerFactory = std::unique_ptr<IModuleManager> (*)(const std::string& options);
void setModuleManagerFactory(ModuleManagerFactory factory);
std::unique_ptr<IModuleManager> createModuleManager(const std::string& options);

// The manager without modules.
std::unique_ptr<IModuleManager> createModuleManagerStandIn(const std::string& options);

} // namespace pdu
