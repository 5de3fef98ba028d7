/*
 * Builds the list of interface modules from settings, hardware probes and a device locator, then
 * answers queries by asking the listed modules in turn. modules_ owns the modules and listLock_
 * guards it; queries take a snapshot under the lock and call the modules without it. Creating
 * modules also sets discoveryBlocked_, which decides whether the vehicle identification request is
 * offered at all. The first valid request of that kind opens the UDP sockets, and the destructor
 * closes them before it touches the list.
 */
#include "pdumodules/ModuleManager.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "pducore/Logger.h"
#include "pducore/Records.h"
#include "pducore/Settings.h"
#include "pdumodules/IcmpPing.h"
#include "pdumodules/Module_CRVX.h"
#include "pdumodules/Module_EFLO.h"
#include "pdumodules/Module_Vendura.h"
#include "pdumodules/Module_ZephraConnect.h"
#include "pdumodules/Trx4410Locator.h"
#include "pdutki/Tki.h"

namespace pdu {

namespace {

// Highest TargetIP number read from the settings: TargetIP1 to TargetIP20.
constexpr int kMaxTargetLines = 20;

} // namespace

// Fields are positional: address, type, serial, personal id, interface name. "A,EFLO,77" gives
// address A, type EFLO and serial 77, and leaves the last two empty. A run of commas counts as one
// separator, so "A,,77" puts 77 into the type. Tokens after the fifth are ignored.
TargetIpLine splitTargetIpLine(const std::string& line) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(',', at);
        if (start == std::string::npos) break;
        const size_t end = line.find(',', start);
        tokens.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    TargetIpLine t;
    std::string* fields[] = {&t.address, &t.type, &t.serial, &t.personalId, &t.interfaceName};
    for (size_t i = 0; i < tokens.size() && i < 5; ++i)
        *fields[i] = tokens[i];
    return t;
}

// The base class gets both UDP ports before any module exists. A port setting that is missing,
// outside 1 to 65535 or followed by other characters, such as "70000" or "80x", gives way to the
// default.
CModuleManager::CModuleManager(const std::string& options)
    : CDoIPEntityManager(doipPortSetting("DoIPUdpPort", doipwire::kDefaultPort),
                         doipPortSetting("DoIPListenerPort", doipwire::kListenerPort)) {
    const std::string first = CSettings::getInstance().getValue("SETTING", "TargetIP1", "");
    // The locator must be loaded before createModules runs, because that call with kind -1 also
    // asks it for its device list.
    if (strcasecmp(first.c_str(), "TRX4410-Locator") == 0) locator_.load();
    createModules(-1, options);
}

CModuleManager::~CModuleManager() {
    // First: announcements arriving on the receive thread would otherwise merge into a list
    // that is being torn down.
    deinitUdpSockets();
    // The list is emptied under the lock but the modules are destroyed after it is released, so a
    // module's destructor never runs with listLock_ held, and other threads see an empty list
    // rather than half-deleted entries.
    std::vector<std::unique_ptr<AModuleBase>> gone;
    {
        std::unique_lock<std::shared_mutex> w(listLock_);
        gone.swap(modules_);
    }
    for (size_t i = 0; i < gone.size(); ++i) {
        CLogger::getInstance().log(kLevelInfo, "deleting module %d ... ", int(i));
        gone[i].reset();
    }
    locator_.unload();
}

// Kind -1 means every source; other values narrow the search to certain module types. Configured
// target lines are tried first, and one module made from them is enough to skip the toolkit
// modules. The locator is asked in either case for kinds 3 and -1.
void CModuleManager::createModules(int32_t kind, const std::string& options) {
    bool predefined = false;
    if (kind == 3 || kind == -1 || kind == int32_t(CModule_CRVX::kModuleTypeId)) {
        CSettings& settings = CSettings::getInstance();
        for (int n = 1; n <= kMaxTargetLines; ++n) {
            const std::string line =
                settings.getValue("SETTING", "TargetIP" + std::to_string(n), "");
            // The first missing number ends the list: with TargetIP1 and TargetIP3 set but no
            // TargetIP2, only the first is read.
            if (line.empty()) break;
            const TargetIpLine t = splitTargetIpLine(line);
            // A line made only of commas is not empty but yields no address; it is passed over and
            // the next number is still read.
            if (t.address.empty()) continue;
            if (!pingVci(t.address)) {
                CLogger::getInstance().log(kLevelWarning,
                                           "specified module seems to be not available (no ping)");
                continue;
            }
            std::unique_ptr<CModule_CRVX> module = createTargetModule(t.type, options);
            if (!module) {
                CLogger::getInstance().log(kLevelWarning, "no module pModul created!");
                continue;
            }
            module->setIpAddress(t.address);
            if (!t.serial.empty())
                module->setSerialNumber(uint32_t(std::strtol(t.serial.c_str(), nullptr, 10)));
            if (!t.personalId.empty()) module->setPersonalVciId(t.personalId);
            if (!t.interfaceName.empty()) module->setInterface(t.interfaceName);
            // Ownership passes to the list here. The address, serial and other settings are
            // applied beforehand because addModule refreshes the module's status straight away.
            addModule(module.release());
            predefined = true;
        }
    }
    if (predefined)
        CLogger::getInstance().log(kLevelInfo, "predefined vci(s)");
    else
        createToolkitModules(kind, options);
    if (kind == 3 || kind == -1) createLocatorModules(options);
}

void CModuleManager::createLocatorModules(const std::string& options) {
    uint32_t count = 0;
    const uint8_t* records = nullptr;
    // A result of 0 means the query failed, and the loop below then creates nothing. On success
    // the records lie back to back, so record i starts i * kLocatorRecordSize bytes in.
    const int32_t r = locator_.getDeviceList(&count, &records);
    CLogger::getInstance().log(kLevelInfo, "TRX4410 GetDeviceList bRes:%d dwNumEntries:%d", int(r),
                               int(count));
    // Any reported device makes vehicle identification available again, even if an earlier step of
    // createModules had blocked it.
    if (count > 0 && discoveryBlocked_) discoveryBlocked_ = false;
    for (uint32_t i = 0; r != 0 && i < count; ++i) {
        const LocatorDevice d = readLocatorRecord(records + size_t(i) * kLocatorRecordSize);
        CLogger::getInstance().log(kLevelInfo, "%d:szAddress:%s", int(i), d.address.c_str());
        CLogger::getInstance().log(kLevelInfo, "%d:szStatus:%s", int(i), d.status.c_str());
        CLogger::getInstance().log(kLevelInfo, "%d:szSerialNumber:%s", int(i),
                                   d.serialNumber.c_str());
        CLogger::getInstance().log(kLevelInfo, "%d:szAlias:%s", int(i), d.alias.c_str());
        // An address longer than a module address holds would be cut to another one.
        if (!d.addressFits) {
            CLogger::getInstance().log(kLevelWarning, "%d:szAddress too long, device skipped",
                                       int(i));
            continue;
        }
        if (!pingVci(d.address)) continue;
        auto module = std::make_unique<CModule_Vendura>(options);
        module->setIpAddress(d.address);
        module->setSerialNumber(uint32_t(std::strtol(d.serialNumber.c_str(), nullptr, 10)));
        module->setPersonalVciId(d.alias);
        module->setInterface(d.interfaceName);
        addModule(module.release());
    }
}

// Type names match without regard to case. An empty type falls back to the TRX4410 module and
// leaves discoveryBlocked_ as it was; an unknown type returns null, which the caller logs and
// skips. Each recognised name overwrites the flag, so the last such line decides: EFLO followed by
// TRX4410 leaves identification available.
std::unique_ptr<CModule_CRVX> CModuleManager::createTargetModule(const std::string& type,
                                                                 const std::string& options) {
    const char* t = type.c_str();
    if (type.empty()) {
        CLogger::getInstance().log(kLevelTrace, "create TRX4410-module pType==NULL");
        return std::make_unique<CModule_Vendura>(options);
    }
    if (strcasecmp(t, "TRX4410") == 0) {
        CLogger::getInstance().log(kLevelTrace, "create TRX4410-module pType==TRX4410");
        discoveryBlocked_ = false;
        return std::make_unique<CModule_Vendura>(options);
    }
    std::unique_ptr<CModule_CRVX> m;
    if (strcasecmp(t, "EFLO") == 0)
        m = std::make_unique<CModule_EFLO>(options);
    else if (strcasecmp(t, "Podlink") == 0)
        m = std::make_unique<CModule_CRVX>(options);
    else if (strcasecmp(t, "ZephraConnect") == 0)
        m = std::make_unique<CModule_ZephraConnect>(options);
    if (m) discoveryBlocked_ = true;
    return m;
}

void CModuleManager::createToolkitModules(int32_t kind, const std::string& options) {
    const int32_t channel = int32_t(std::strtol(
        CSettings::getInstance().getValue("SETTING", "ToolkitChannel", "1").c_str(), nullptr, 10));
    int32_t partType = 0;
    // Nonzero means no toolkit can be used on this channel. Otherwise part type 1 leads to a CRVX
    // module and 2 or 3 to an EFLO module, provided the requested kind allows it.
    if (TKI_GetPartType(&partType, channel) != 0) {
        CLogger::getInstance().log(kLevelInfo, "no toolkit usage possible");
    } else {
        if ((kind == 1 || kind == -1) && partType == 1) {
            addModule(new CModule_CRVX(options));
            discoveryBlocked_ = true;
        }
        if ((kind == 2 || kind == -1) && (partType == 2 || partType == 3)) {
            addModule(new CModule_EFLO(options));
            discoveryBlocked_ = true;
        }
    }
    // Outside the toolkit check on purpose of control flow: this module is created even when no
    // toolkit answers.
    if (kind == int32_t(CModule_ZephraConnect::kModuleTypeId) || kind == -1) {
        addModule(new CModule_ZephraConnect(options));
        discoveryBlocked_ = true;
    }
}

// Takes ownership of the module. The status refresh comes after the lock is released, so other
// users of the list do not wait for it.
T_PDU_ERROR CModuleManager::addModule(AModuleBase* module) {
    if (!module) return PDU_ERR_INVALID_PARAMETERS;
    {
        std::unique_lock<std::shared_mutex> w(listLock_);
        insertModule(module);
    }
    module->refreshModuleStatus();
    return PDU_STATUS_NOERROR;
}

// The caller must hold listLock_ exclusively; updateDoIPModule calls this under its own hold, so
// locking here would deadlock. The first empty slot is reused before the list grows: with slots A,
// empty, C the new module gets slot 1, and A and C keep their handles.
void CModuleManager::insertModule(AModuleBase* module) {
    size_t slot = modules_.size();
    for (size_t i = 0; i < modules_.size(); ++i)
        if (!modules_[i]) {
            slot = i;
            break;
        }
    module->setModuleHandle(uint32_t(slot));
    if (slot == modules_.size())
        modules_.emplace_back(module);
    else
        modules_[slot].reset(module);
}

// Counts slots, including empty ones, so it is the bound for moduleAt and not the number of live
// modules.
size_t CModuleManager::moduleCount() {
    std::shared_lock<std::shared_mutex> r(listLock_);
    return modules_.size();
}

AModuleBase* CModuleManager::moduleAt(uint32_t slot) {
    std::shared_lock<std::shared_mutex> r(listLock_);
    return slot < modules_.size() ? modules_[slot].get() : nullptr;
}

// Returns borrowed pointers without the empty slots. The lock ends with this call, so the pointers
// are good only as long as the list keeps those modules.
std::vector<AModuleBase*> CModuleManager::snapshot() {
    std::shared_lock<std::shared_mutex> r(listLock_);
    std::vector<AModuleBase*> out;
    for (auto& m : modules_)
        if (m) out.push_back(m.get());
    return out;
}

AModule* CModuleManager::getModule(uint32_t hMod) {
    // The top four bits of a handle must be 1 and the low 16 bits are the slot: 0x10000002 finds
    // slot 2, while plain 2 is rejected. Bits 16 to 27 are ignored.
    if ((hMod >> 28) != 1) return nullptr;
    return moduleAt(hMod & 0xFFFFu);
}

T_PDU_ERROR CModuleManager::ioCtl(uint32_t id, PDU_DATA_ITEM* in, PDU_DATA_ITEM**) {
    // 18 is the id that getObjectId hands out for PDU_IOCTL_VEHICLE_ID_REQUEST; both places must
    // change together.
    if (id != 18 || discoveryBlocked_) return PDU_ERR_ID_NOT_SUPPORTED;
    if (!in || in->ItemType != PDU_IT_IO_VEHICLE_ID_REQUEST || !in->pData)
        return PDU_ERR_INVALID_PARAMETERS;
    // Every destination the caller counts must be there, with an address of its version.
    const auto& request = *static_cast<const PDU_IO_VEHICLE_ID_REQUEST_DATA*>(in->pData);
    // A null address array is accepted when the count is 0.
    if (request.NumDestinationAddresses > 0 && !request.pDestinationAddresses) {
        CLogger::getInstance().log(kLevelError,
                                   "Invalid parameter: Pointer is null: pDestinationAddresses");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    for (UNUM32 i = 0; i < request.NumDestinationAddresses; ++i) {
        const PDU_IP_ADDR_INFO& a = request.pDestinationAddresses[i];
        if (!a.pAddress || (a.IpVersion != 4 && a.IpVersion != 6)) {
            CLogger::getInstance().log(
                kLevelError,
                "Invalid parameter: DestinationAddress[%u] (IpVersion=%u, pAddress=%s)",
                unsigned(i + 1), unsigned(a.IpVersion), a.pAddress ? "set" : "NULL");
            return PDU_ERR_INVALID_PARAMETERS;
        }
    }
    if (!socketsOpened_) {
        initUdpSockets();
        socketsOpened_ = true; // once, whether or not they opened
    }
    // With a nonzero VehicleDiscoveryTime this blocks the caller for that long while answers come
    // in.
    return vehicleIdRequest(request);
}

T_PDU_ERROR CModuleManager::getObjectId(T_PDU_OBJT type, const char* name, UNUM32* id) {
    if (!discoveryBlocked_ && std::strcmp(name, "PDU_IOCTL_VEHICLE_ID_REQUEST") == 0) {
        *id = 18;
        return PDU_STATUS_NOERROR;
    }
    if (type == PDU_OBJT_PROTOCOL && std::strcmp(name, "ISO_OBD_on_ISO_15765_4") == 0) {
        *id = 10;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR r = PDU_ERR_FCT_FAILED;
    // The first module that reports success with a defined id wins. Success with PDU_ID_UNDEF
    // keeps the search going. If none wins, the last module's result is returned, or
    // PDU_ERR_FCT_FAILED when there are no modules.
    for (AModuleBase* m : snapshot()) {
        r = m->getObjectId(type, name, id);
        if (r == PDU_STATUS_NOERROR && *id != PDU_ID_UNDEF) break;
    }
    return r;
}

T_PDU_ERROR CModuleManager::getModuleIds(PDU_MODULE_ITEM** out) {
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    std::vector<AModuleBase*> shown;
    for (AModuleBase* m : snapshot()) {
        // Refreshed before the test so that a module that has gone away since the last query is
        // left out of the answer.
        m->refreshModuleStatus();
        if (m->getModuleStatus() != PDU_MODST_NOT_AVAIL) shown.push_back(m);
    }
    auto* item = static_cast<PDU_MODULE_ITEM*>(std::calloc(1, sizeof(PDU_MODULE_ITEM)));
    if (!item) return PDU_ERR_FCT_FAILED;
    item->ItemType = PDU_IT_MODULE_ID;
    // With nothing to show, the caller still gets an item, with NumEntries 0 and a null
    // pModuleData from calloc.
    if (!shown.empty()) {
        std::vector<PDU_MODULE_DATA> data;
        for (AModuleBase* m : shown) {
            PDU_MODULE_DATA d = m->moduleData();
            d.ModuleStatus = T_PDU_STATUS(m->getModuleStatus());
            data.push_back(d);
        }
        void* copy = nullptr;
        if (copyRecordArray(kRecModuleData, data.data(), &copy, uint32_t(data.size()),
                            uint32_t(data.size())) != PDU_STATUS_NOERROR) {
            std::free(item);
            return PDU_ERR_FCT_FAILED;
        }
        item->NumEntries = uint32_t(data.size());
        item->pModuleData = static_cast<PDU_MODULE_DATA*>(copy);
        for (uint32_t i = 0; i < item->NumEntries; ++i)
            CLogger::getInstance().log(kLevelInfo, "ModuleData[%d], hMod=0x%02X, ModuleName=%s",
                                       int(i), item->pModuleData[i].hMod,
                                       item->pModuleData[i].pVendorModuleName);
    }
    *out = item;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModuleManager::getResourceIds(PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM** out) {
    if (!rsc || !out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    std::vector<PDU_RSC_ID_ITEM_DATA> found;
    T_PDU_ERROR r = PDU_STATUS_NOERROR;
    for (AModuleBase* m : snapshot()) {
        PDU_RSC_ID_ITEM_DATA d{};
        r = m->getResourceIds(rsc, &d);
        if (r != PDU_STATUS_NOERROR) break;
        // Each module's id array is held by its entry in found; an entry without ids is dropped,
        // so its array is freed at once.
        if (d.NumIds > 0)
            found.push_back(d);
        else
            std::free(d.pResourceIdArray);
    }
    // The caller gets a null item here, together with the last module's result, which may be
    // PDU_STATUS_NOERROR.
    if (found.empty()) return r;
    auto* item = static_cast<PDU_RSC_ID_ITEM*>(std::calloc(1, sizeof(PDU_RSC_ID_ITEM)));
    auto* array =
        static_cast<PDU_RSC_ID_ITEM_DATA*>(std::calloc(found.size(), sizeof(PDU_RSC_ID_ITEM_DATA)));
    if (!item || !array) {
        std::free(item);
        std::free(array);
        for (auto& d : found)
            std::free(d.pResourceIdArray);
        return PDU_ERR_FCT_FAILED;
    }
    // Copies the entries with their pointers, so the id arrays now belong to the returned item and
    // must not be freed here.
    std::memcpy(array, found.data(), found.size() * sizeof(PDU_RSC_ID_ITEM_DATA));
    item->ItemType = PDU_IT_RSC_ID;
    item->NumModules = uint32_t(found.size());
    item->pResourceIdDataArray = array;
    *out = item;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModuleManager::getConflictingResources(uint32_t rscId, PDU_MODULE_ITEM* modules,
                                                    PDU_RSC_CONFLICT_ITEM** out) {
    if (!modules || !out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    std::vector<PDU_RSC_CONFLICT_DATA> all;
    bool asked = false;
    for (uint32_t i = 0; i < modules->NumEntries; ++i) {
        // The downcast holds because getModule returns what moduleAt found, which is an
        // AModuleBase. One unknown handle fails the whole call, whereas a module that merely
        // cannot answer is skipped.
        auto* m = static_cast<AModuleBase*>(getModule(modules->pModuleData[i].hMod));
        if (!m) return PDU_ERR_INVALID_PARAMETERS;
        std::vector<uint32_t> ids;
        if (m->getConflictingResources(rscId, &ids) != PDU_STATUS_NOERROR) continue;
        asked = true;
        for (uint32_t id : ids)
            all.push_back(PDU_RSC_CONFLICT_DATA{m->getModuleHandle(), id});
    }
    // No module answered, which includes an empty input list. If at least one answered without
    // conflicts, the result is instead a valid item with NumEntries 0.
    if (!asked && all.empty()) return PDU_ERR_INVALID_PARAMETERS;
    auto* item = static_cast<PDU_RSC_CONFLICT_ITEM*>(std::calloc(1, sizeof(PDU_RSC_CONFLICT_ITEM)));
    if (!item) return PDU_ERR_FCT_FAILED;
    item->ItemType = PDU_IT_RSC_CONFLICT;
    if (!all.empty()) {
        item->pRscConflictData = static_cast<PDU_RSC_CONFLICT_DATA*>(
            std::malloc(all.size() * sizeof(PDU_RSC_CONFLICT_DATA)));
        if (!item->pRscConflictData) {
            std::free(item);
            return PDU_ERR_FCT_FAILED;
        }
        std::memcpy(item->pRscConflictData, all.data(), all.size() * sizeof(PDU_RSC_CONFLICT_DATA));
        item->NumEntries = uint32_t(all.size());
    }
    *out = item;
    return PDU_STATUS_NOERROR;
}

// A failure does not stop the loop: every module is tried and the first error is returned. Results
// of success, error A, error B give error A.
T_PDU_ERROR CModuleManager::connectModules() {
    T_PDU_ERROR first = PDU_STATUS_NOERROR;
    for (AModuleBase* m : snapshot()) {
        const T_PDU_ERROR r = m->moduleConnect();
        if (first == PDU_STATUS_NOERROR) first = r;
    }
    return first;
}

T_PDU_ERROR CModuleManager::disconnectModules() {
    T_PDU_ERROR first = PDU_STATUS_NOERROR;
    for (AModuleBase* m : snapshot()) {
        // Modules that are not connected are skipped, so they cannot add an error to the result.
        if (!m->isConnected()) continue;
        const T_PDU_ERROR r = m->moduleDisconnect();
        if (first == PDU_STATUS_NOERROR) first = r;
    }
    return first;
}

// The constructor does the probing, pings included, so the manager comes back with its list
// already filled.
std::unique_ptr<IModuleManager> createModuleManagerWithModules(const std::string& options) {
    return std::make_unique<CModuleManager>(options);
}

} // namespace pdu
