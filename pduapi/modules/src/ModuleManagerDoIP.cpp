// The DoIP side of the module manager: vehicle identification over UDP and the merge of the
// entities it finds (or that announce themselves) into one DoIP module per VIN.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

#include <platform/clock.h>
#include <platform/timed_wait.h>

#include "pdudoip/DoIPSocketRegistry.h"
#include "pdudoip/Module_DOIP.h"
#include "pducore/Event.h"
#include "pducore/Logger.h"
#include "pducore/PduApi.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Settings.h"
#include "pdumodules/ModuleManager.h"

namespace pdu {

uint16_t doipPortSetting(const char* key, uint16_t fallback) {
    const std::string v = CSettings::getInstance().getValue("SETTING", key, "");
    char* end = nullptr;
    const long n = v.empty() ? -1 : std::strtol(v.c_str(), &end, 10);
    return n > 0 && n <= 65535 && end && *end == 0 ? uint16_t(n) : fallback;
}

namespace {

// [SETTING] DoIPMaxEntities: the most entities the DoIP modules hold together and the most
// answers one identification keeps; 1 to 65535, else the default.
size_t doipMaxEntitiesSetting() {
    return doipPortSetting("DoIPMaxEntities", uint16_t(CDoIPEntityManager::kDefaultMaxEntities));
}

void logEntityDropped(const CAnnounceRxMsg& a, size_t bound) {
    CLogger::getInstance().log(
        kLevelWarning,
        "DoIP entity dropped (VIN='%.17s', LA=0x%04X): the DoIP modules hold "
        "DoIPMaxEntities=%u entities",
        a.vin, unsigned(a.logicalAddress), unsigned(bound));
}

} // namespace

void CModuleManager::initUdpSockets() {
    setAnswerBound(doipMaxEntitiesSetting());
    CDoIPSocketRegistry::getInstance().setPort(
        doipPortSetting("DoIPTcpPort", doipwire::kDefaultPort));
    if (!initSockets())
        CLogger::getInstance().log(kLevelError, "ModuleManager : Error Initializing UDP Sockets");
    else
        setEntityCallback(&entityFunctor_);
}

void CModuleManager::deinitUdpSockets() {
    if (!deinitSockets())
        CLogger::getInstance().log(kLevelError,
                                   "ModuleManager : Error De-Initializing UDP Sockets");
}

void CModuleManager::queueModuleListChanged() {
    CPduApi::instance().putSystemEvent(new CEvent(PDU_IT_INFO, 0xFFFFFFFFu, nullptr,
                                                  uint32_t(plat::monoMs()),
                                                  newErrorData(PDU_INFO_MODULE_LIST_CHG, 0)));
}

T_PDU_ERROR CModuleManager::vehicleIdRequest(const PDU_IO_VEHICLE_ID_REQUEST_DATA& d) {
    std::lock_guard<std::recursive_mutex> g(identificationMutex_);
    std::unique_ptr<CVehicleIDTxMsg> request;
    if (d.PreselectionMode == 0) {
        request = std::make_unique<CVehicleIDTxMsg>(d);
    } else if (d.PreselectionMode == 1) {
        request = std::make_unique<CVehicleIDVINTxMsg>(d);
    } else {
        CLogger::getInstance().log(kLevelError, "Invalid Preselection Mode %d",
                                   int(d.PreselectionMode));
        return PDU_ERR_INVALID_PARAMETERS;
    }
    // What was known before the request: an entity announced while the window is open is as
    // present as one that answers in it, and is not removed for missing from the answers.
    std::unordered_set<const CAnnounceRxMsg*> knownBefore;
    {
        std::lock_guard<std::mutex> k(knownLock_);
        for (const auto& known : knownEntities_)
            knownBefore.insert(known.get());
    }
    const uint32_t r = sendVehicleIdRequest(*request);
    if (r != 0 || d.VehicleDiscoveryTime == 0) return T_PDU_ERROR(r);
    // On the monotonic clock, and through the pause hook of a test that drives the window.
    plat::pauseMs(d.VehicleDiscoveryTime);
    std::list<std::unique_ptr<CAnnounceRxMsg>> found;
    takeFoundEntities(found);

    bool changed = false;
    std::lock_guard<std::mutex> k(knownLock_);
    std::list<std::unique_ptr<CAnnounceRxMsg>> kept;
    for (auto& known : knownEntities_) {
        bool present = false;
        for (const auto& f : found)
            present = present || *f == *known;
        if (present) continue;
        if (knownBefore.count(known.get()) == 0) {
            kept.push_back(std::move(known)); // announced during the window
            continue;
        }
        if (updateDoIPModule(*known, true))
            changed = true;
        else if (heldByModule(*known))
            kept.push_back(std::move(known)); // refused while connected: removed by a later run
    }
    for (const auto& f : found)
        changed = updateDoIPModule(*f, false) || changed;
    if (changed) queueModuleListChanged();
    knownEntities_ = std::move(found);
    knownEntities_.splice(knownEntities_.end(), kept);
    return PDU_STATUS_NOERROR;
}

bool CModuleManager::heldByModule(const CAnnounceRxMsg& a) {
    std::shared_lock<std::shared_mutex> r(listLock_);
    for (auto& m : modules_) {
        if (!m || m->getModuleTypeId() != CModule_DOIP::kModuleTypeId) continue;
        auto* doip = static_cast<CModule_DOIP*>(m.get());
        if (doip->matchesVIN(a.vin) && doip->findEntityByAddress(a.senderAddress, nullptr))
            return true;
    }
    return false;
}

bool CModuleManager::updateDoIPModule(const CAnnounceRxMsg& a, bool remove) {
    bool found = false, changed = false, full = false, dropped = false;
    const size_t bound = answerBound();
    CModule_DOIP* created = nullptr;
    {
        // The search and the creation of a new vehicle's module under one hold of the list
        // lock: an identification and an announcement of the same vehicle at once make one.
        std::unique_lock<std::shared_mutex> w(listLock_);
        size_t held = 0;
        for (auto& m : modules_)
            if (m && m->getModuleTypeId() == CModule_DOIP::kModuleTypeId)
                held += static_cast<CModule_DOIP*>(m.get())->entityCount();
        full = held >= bound;
        for (auto& m : modules_) {
            if (!m || m->getModuleTypeId() != CModule_DOIP::kModuleTypeId) continue;
            auto* doip = static_cast<CModule_DOIP*>(m.get());
            if (doip->getModuleKind() != CModule_DOIP::kVehicle || !doip->matchesVIN(a.vin))
                continue;
            found = true;
            CAnnounceRxMsg* stored = nullptr;
            if (!doip->findEntityByAddress(a.senderAddress, &stored)) {
                if (!remove && full) {
                    dropped = true;
                } else if (!remove) {
                    doip->addEntity(new CAnnounceRxMsg(a));
                    doip->refreshModuleStatus();
                    changed = true;
                }
            } else if (remove) {
                changed = doip->removeEntity(a) || changed;
            } else if (!(*stored == a)) {
                doip->replaceEntity(*stored, a);
                changed = true;
            }
        }
        if (!found && !remove && !full) {
            created = new CModule_DOIP(CModule_DOIP::kVehicle, a.vin);
            created->addEntity(new CAnnounceRxMsg(a));
            insertModule(created);
        }
    }
    if (dropped || (!found && !remove && full)) logEntityDropped(a, bound);
    if (!created) return changed;
    created->refreshModuleStatus();
    return true;
}

void CModuleManager::onEntityAnnounced(CAnnounceRxMsg* announcement) {
    std::unique_ptr<CAnnounceRxMsg> owned(announcement);
    if (!owned || !updateDoIPModule(*owned, false)) return;
    {
        // The entity it replaces (same vehicle, same address) leaves the known list.
        std::lock_guard<std::mutex> k(knownLock_);
        knownEntities_.remove_if([&](const std::unique_ptr<CAnnounceRxMsg>& known) {
            return std::memcmp(known->vin, owned->vin, 17) == 0 &&
                   known->senderAddress == owned->senderAddress;
        });
        knownEntities_.push_back(std::move(owned));
    }
    queueModuleListChanged();
}

} // namespace pdu
