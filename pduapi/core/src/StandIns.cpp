// The module manager and toolkit that serve until their layers are installed.
#include <atomic>
#include <cstdlib>

#include "pducore/ModuleManager.h"
#include "pducore/Toolkit.h"

namespace pdu {

namespace {

// Behaves like a system with no modules: lookups fail, list queries come back empty, and
// connecting or disconnecting succeeds with nothing to do.
class CModuleManagerStandIn : public IModuleManager {
  public:
    AModule* getModule(uint32_t) override { return nullptr; }
    T_PDU_ERROR ioCtl(uint32_t, PDU_DATA_ITEM*, PDU_DATA_ITEM**) override {
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
    // With no module to ask, nothing can be resolved.
    T_PDU_ERROR getObjectId(T_PDU_OBJT, const char*, UNUM32*) override {
        return PDU_ERR_FCT_FAILED;
    }
    T_PDU_ERROR getModuleIds(PDU_MODULE_ITEM** out) override {
        if (!out) return PDU_ERR_INVALID_PARAMETERS;
        // calloc zeroes the item, so its entry count is 0 and its data pointer null, which makes
        // it a complete empty list. The caller takes it over, and it must be released in a way
        // that matches calloc.
        auto* item = static_cast<PDU_MODULE_ITEM*>(std::calloc(1, sizeof(PDU_MODULE_ITEM)));
        if (!item) return PDU_ERR_FCT_FAILED;
        item->ItemType = PDU_IT_MODULE_ID;
        *out = item;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getResourceIds(PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM** out) override {
        // Unlike getModuleIds, success here comes with a null list, so a caller must test the
        // pointer as well as the status.
        if (!rsc || !out) return PDU_ERR_INVALID_PARAMETERS;
        *out = nullptr;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR getConflictingResources(uint32_t, PDU_MODULE_ITEM* modules,
                                        PDU_RSC_CONFLICT_ITEM** out) override {
        // The output is cleared right after this check, so a refusal further down leaves null and
        // not an old pointer.
        if (!modules || !out) return PDU_ERR_INVALID_PARAMETERS;
        *out = nullptr;
        // Every module the list names is unknown here.
        if (modules->NumEntries > 0) return PDU_ERR_INVALID_PARAMETERS;
        auto* item =
            static_cast<PDU_RSC_CONFLICT_ITEM*>(std::calloc(1, sizeof(PDU_RSC_CONFLICT_ITEM)));
        if (!item) return PDU_ERR_FCT_FAILED;
        item->ItemType = PDU_IT_RSC_CONFLICT;
        *out = item;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR connectModules() override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR disconnectModules() override { return PDU_STATUS_NOERROR; }
    void createModules(int32_t, const std::string&) override {}
};

class CToolkitStandIn : public IToolkit {
  public:
    int init(const std::string&, const std::string&) override { return 402; }
    int end() override { return 400; }
};

std::atomic<ModuleManagerFactory> gManagerFactory{&createModuleManagerStandIn};
std::atomic<ToolkitFactory> gToolkitFactory{&createToolkitStandIn};

} // namespace

std::unique_ptr<IModuleManager> createModuleManagerStandIn(const std::string&) {
    return std::make_unique<CModuleManagerStandIn>();
}

void setModuleManagerFactory(ModuleManagerFactory factory) {
    gManagerFactory = factory ? factory : &createModuleManagerStandIn;
}

std::unique_ptr<IModuleManager> createModuleManager(const std::string& options) {
    // A factory set later affects only later calls; managers already created stay as they are.
    return gManagerFactory.load()(options);
}

std::unique_ptr<IToolkit> createToolkitStandIn() {
    return std::make_unique<CToolkitStandIn>();
}

void setToolkitFactory(ToolkitFactory factory) {
    gToolkitFactory = factory ? factory : &createToolkitStandIn;
}

std::unique_ptr<IToolkit> createToolkit() {
    return gToolkitFactory.load()();
}

} // namespace pdu
