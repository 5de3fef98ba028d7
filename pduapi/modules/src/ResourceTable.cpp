/*
 * Keeps the bus resources of one module, counts the logical links opened on each and arbitrates
 * locks between links that share a controller. Rows become entries, and entries with the same bus
 * type and controller id point to one controller, which holds the shared physical parameter set
 * and the owners of the two locks. A resource is picked with selectResource, used through
 * registerLink and given back through unregisterLink. Where locks nest, the order is entry lock,
 * setLock, stateLock. Other links are suspended, resumed or signalled only after lockResource and
 * unlockResource have released theirs.
 */
#include "pdumodules/ResourceTable.h"

#include "pducore/Event.h"
#include "pducore/Logger.h"
#include "pducore/RecordBuilders.h"
#include "pdulink/ComLogicalLink.h"
#include "pdumodules/ModuleBase.h"
#include "pdusets/ComParamSetClasses.h"

namespace pdu {

// Compares pins without regard to their order: the counts must be equal and each pin of a must
// occur in b with the same number and type. As long as neither side repeats a pin, that makes the
// two sets equal.
bool samePins(const std::vector<PDU_PIN_DATA>& a, uint32_t count, const PDU_PIN_DATA* b) {
    if (a.size() != count) return false;
    // A null array is accepted with a count of zero, so a request without pins matches a resource
    // without pins.
    if (count > 0 && !b) return false;
    for (const PDU_PIN_DATA& p : a) {
        bool found = false;
        for (uint32_t i = 0; i < count && !found; ++i)
            found = b[i].DLCPinNumber == p.DLCPinNumber && b[i].DLCPinTypeId == p.DLCPinTypeId;
        if (!found) return false;
    }
    return true;
}

// Each entry lives in its own heap object, so pointers handed out by entryOf survive growth of the
// vector. The controllers come last because they are derived from the finished entries.
CResourceTable::CResourceTable(AModuleBase& owner, std::vector<ResourceRow> rows) : owner_(owner) {
    for (ResourceRow& r : rows) {
        auto e = std::make_unique<Entry>();
        e->row = std::move(r);
        entries_.push_back(std::move(e));
    }
    createControllers();
}

CResourceTable::~CResourceTable() = default;

// Gives each distinct pair of bus type and controller id one Controller. Rows with the pairs
// (0,1), (0,1) and (2,1) end up with two controllers, the first two rows sharing one set of
// parameters and locks.
void CResourceTable::createControllers() {
    for (auto& e : entries_) {
        Controller* found = nullptr;
        for (auto& c : controllers_)
            if (c->busTypeId == e->row.busTypeId && c->controllerId == e->row.controllerId)
                found = c.get();
        if (!found) {
            auto c = std::make_unique<Controller>();
            c->busTypeId = e->row.busTypeId;
            c->controllerId = e->row.controllerId;
            // Bus type 3 gets a controller without a physical set and without an error message;
            // larger values are logged as well. The users of physical therefore have to test it
            // for null.
            if (c->busTypeId == 0 || c->busTypeId == 1)
                c->physical = std::make_unique<CCP_ISO11898>();
            else if (c->busTypeId == 2)
                c->physical = std::make_unique<CCP_ISO14230_1>();
            else if (c->busTypeId > 3)
                CLogger::getInstance().log(kLevelError, "BusType %d not supported",
                                           int(c->busTypeId));
            if (c->physical) c->physical->resetToDefaults();
            // The raw pointer stays valid after the move below, since moving the unique_ptr leaves
            // the Controller where it is.
            found = c.get();
            controllers_.push_back(std::move(c));
        }
        e->controller = found;
    }
}

// Returns the first entry with the id, or null. The result is mutable even though the method is
// const, which lets const callers take the entry's lock.
CResourceTable::Entry* CResourceTable::entryOf(uint32_t resourceId) const {
    for (auto& e : entries_)
        if (e->row.resourceId == resourceId) return e.get();
    return nullptr;
}

// The pointer refers to the row inside the entry, not to a copy, so it must not outlive the table.
const ResourceRow* CResourceTable::findResource(uint32_t resourceId) const {
    Entry* e = entryOf(resourceId);
    return e ? &e->row : nullptr;
}

// With duplicate names the first row in table order wins.
uint32_t CResourceTable::getResourceIdByName(const std::string& name) const {
    for (auto& e : entries_)
        if (e->row.name == name) return e->row.resourceId;
    return PDU_ID_UNDEF;
}

// Overwrites the link's set with the controller's shared physical values. False means that the
// resource is unknown or its controller has no physical set, and linkSet is then untouched.
bool CResourceTable::copyPhysicalComParams(uint32_t resourceId, AComParamSet& linkSet) const {
    Entry* e = entryOf(resourceId);
    if (!e || !e->controller) return false;
    std::lock_guard<std::recursive_mutex> g(e->lock);
    std::lock_guard<std::mutex> s(e->controller->setLock);
    if (!e->controller->physical) return false;
    linkSet.assignComParams(*e->controller->physical);
    // The copied values are already those of the controller, so they must not remain recorded as
    // changes of the link.
    linkSet.clearChanges();
    return true;
}

// Blocks new links on the resources of one controller; links already open keep their count. Bus
// type 1 also covers rows of type 0, but not the reverse: a call with 1 marks rows of both types,
// a call with 0 only those of type 0.
void CResourceTable::markUnavailable(uint32_t controllerId, uint32_t busType) {
    if (busType == 0xFFFFFFFFu) return;
    for (auto& e : entries_) {
        if (uint32_t(e->row.controllerId) != controllerId) continue;
        if (e->row.busTypeId == busType || (busType == 1 && e->row.busTypeId == 0)) {
            std::lock_guard<std::recursive_mutex> g(e->lock);
            e->unavailable = true;
        }
    }
}

void CResourceTable::markAllAvailable() {
    for (auto& e : entries_) {
        std::lock_guard<std::recursive_mutex> g(e->lock);
        e->unavailable = false;
    }
}

// Rows that agree in bus type, controller, link group and pins share one limit, so their link
// counts are added up. With maxLinks 2 and counts 1, 0 and 1 the sum is 2, which is not below 2,
// and the group is full. An entry of the table matches itself, so maximum is set from at least one
// row.
bool CResourceTable::hasLinkCapacity(const Entry& e) const {
    bool first = true;
    uint32_t maximum = 0, sum = 0;
    for (auto& r : entries_) {
        if (r->row.busTypeId != e.row.busTypeId || r->row.controllerId != e.row.controllerId ||
            r->row.linkGroup != e.row.linkGroup ||
            !samePins(r->row.pins, uint32_t(e.row.pins.size()), e.row.pins.data()))
            continue;
        std::lock_guard<std::recursive_mutex> g(r->lock);
        if (first) {
            maximum = r->row.maxLinks;
            first = false;
        } else if (r->row.maxLinks != maximum) {
            // A shared limit has no meaning if the rows disagree about it, so the group is treated
            // as full and selectResource passes over it.
            CLogger::getInstance().log(kLevelError,
                                       "Invalid resource table detected! (ResourceId=0x%02X)",
                                       r->row.resourceId);
            return false;
        }
        sum += r->linkCount;
    }
    return sum < maximum;
}

// The cable id is only tested for kCableNone, which yields an empty list; the matches depend on
// bus type, protocol and pins.
std::vector<uint32_t> CResourceTable::findMatchingResources(int32_t cableId,
                                                            const PDU_RSC_DATA& data) const {
    std::vector<uint32_t> ids;
    if (cableId == kCableNone) return ids;
    for (auto& e : entries_)
        if (e->row.busTypeId == data.BusTypeId && e->row.protocolId == data.ProtocolId &&
            samePins(e->row.pins, data.NumPinData, data.pDLCPinData))
            ids.push_back(e->row.resourceId);
    return ids;
}

// Takes the first match in table order that has room. No match at all is a parameter error, while
// matches that are full or unavailable give busy; the output stays PDU_ID_UNDEF in both cases.
// Nothing is reserved here, so registerLink tests the entry again.
T_PDU_ERROR CResourceTable::selectResource(int32_t cableId, const PDU_RSC_DATA& data,
                                           uint32_t* out) const {
    *out = PDU_ID_UNDEF;
    std::vector<uint32_t> ids = findMatchingResources(cableId, data);
    if (ids.empty()) return PDU_ERR_INVALID_PARAMETERS;
    for (uint32_t id : ids) {
        Entry* e = entryOf(id);
        // The group's count takes each entry's lock on its own: holding this entry's lock
        // meanwhile would order the entries' locks differently for every resource selected.
        if (!hasLinkCapacity(*e)) continue;
        // The group check has released its locks by now, so the entry's own state is read afresh
        // under its lock.
        std::lock_guard<std::recursive_mutex> g(e->lock);
        if (!e->unavailable && e->linkCount < e->row.maxLinks) {
            *out = id;
            return PDU_STATUS_NOERROR;
        }
    }
    return PDU_ERR_RESOURCE_BUSY;
}

// Creates a link on the resource and hands it out. The entry's lock is held from the first check
// to the increment at the end, so two threads cannot both take the last free place.
T_PDU_ERROR CResourceTable::registerLink(uint32_t resourceId, int32_t linkOption, void* tag,
                                         const PDU_FLAG_DATA* flags, CComLogicalLink** out) {
    *out = nullptr;
    Entry* e = entryOf(resourceId);
    if (!e) return PDU_ERR_INVALID_PARAMETERS;
    std::lock_guard<std::recursive_mutex> g(e->lock);
    if (e->unavailable) {
        CLogger::getInstance().log(kLevelError, "Resource not available (ResourceId=0x%02X)",
                                   resourceId);
        return PDU_ERR_RESOURCE_BUSY;
    }
    if (e->linkCount >= e->row.maxLinks) return PDU_ERR_RESOURCE_BUSY;
    uint32_t number = 0;
    if (!owner_.validateLinkTable(e->row, &number)) return PDU_ERR_RESOURCE_BUSY;
    CLogger::getInstance().log(
        kLevelTrace, "Create logical link for ResourceId=0x%02X, ControllerId=%d, CllId=%d",
        resourceId, int(e->row.controllerId), int(number));
    uint32_t creation = 0;
    // Creation flags count only when exactly four bytes are present, most significant first: 00 00
    // 01 00 gives 0x100. Otherwise the value stays 0.
    if (flags && flags->NumFlagBytes == 4 && flags->pFlagData)
        creation = readBigEndian(flags->pFlagData, 4);
    std::shared_ptr<CComParams> params;
    {
        // The lock object starts without a mutex, because an entry without a controller has none
        // to take. With a controller, setLock keeps the shared set from being rewritten while the
        // new parameters are built from it.
        std::unique_lock<std::mutex> s;
        if (e->controller) s = std::unique_lock<std::mutex>(e->controller->setLock);
        params = std::make_shared<CComParams>(
            owner_.getModuleTypeId(), e->row.protocolId, uint32_t(linkOption),
            e->controller ? e->controller->physical.get() : nullptr, creation);
    }
    auto* link = new CComLogicalLink(&owner_, resourceId, number, tag, flags, params);
    // Until the module accepts the link it belongs to this method, which deletes it on refusal.
    // The count has not been raised yet, so nothing else needs to be undone.
    if (!owner_.registerLink(number, link)) {
        delete link;
        return PDU_ERR_FCT_FAILED;
    }
    ++e->linkCount;
    *out = link;
    return PDU_STATUS_NOERROR;
}

// The top four bits of the handle must be 2 and the low sixteen are the link number: 0x20010003
// passes and names link 3.
T_PDU_ERROR CResourceTable::unregisterLink(uint32_t hCll, uint32_t resourceId) {
    if ((hCll >> 28) != 2) return PDU_ERR_INVALID_HANDLE;
    Entry* e = entryOf(resourceId);
    if (!e) {
        CLogger::getInstance().log(kLevelError, "Unknown ResourceId assigned to LogicalLink");
        return PDU_ERR_FCT_FAILED;
    }
    std::lock_guard<std::recursive_mutex> g(e->lock);
    // Keeps the count from dropping below zero when more links are given back than were
    // registered.
    if (e->linkCount == 0) return PDU_ERR_FCT_FAILED;
    // The place is freed only after the module has removed the link; on failure the count still
    // includes it.
    if (!owner_.unregisterLink(hCll & 0xFFFFu)) {
        CLogger::getInstance().log(kLevelError, "Unregister of LogicalLink failed");
        return PDU_ERR_FCT_FAILED;
    }
    --e->linkCount;
    return PDU_STATUS_NOERROR;
}

// Builds the status from bits: 1 for at least one link, 2 for no further link possible, 4 for a
// transmit lock, 8 for a physical parameter lock. A resource with its single permitted link open
// and transmission locked reports 1 + 2 + 4 = 7.
T_PDU_ERROR CResourceTable::getResourceStatus(PDU_RSC_STATUS_DATA* entry) const {
    Entry* e = entry ? entryOf(entry->ResourceId) : nullptr;
    if (!e) return PDU_ERR_INVALID_PARAMETERS;
    std::lock_guard<std::recursive_mutex> g(e->lock);
    uint32_t s = 0;
    if (e->linkCount > 0) s |= 1;
    if (e->linkCount >= e->row.maxLinks || e->unavailable) s |= 2;
    if (e->controller) {
        std::lock_guard<std::mutex> state(e->controller->stateLock);
        if (e->controller->txLocked) s |= 4;
        if (e->controller->physLocked) s |= 8;
    }
    entry->ResourceStatus = s;
    return PDU_STATUS_NOERROR;
}

// Lists the resources that cannot be used freely beside the given one. An unknown id gives an
// empty list with known set to false, which sets it apart from a resource without conflicts.
std::vector<uint32_t> CResourceTable::getConflictingResources(uint32_t resourceId,
                                                              bool* known) const {
    std::vector<uint32_t> ids;
    Entry* g = entryOf(resourceId);
    *known = g != nullptr;
    if (!g) return ids;
    for (auto& r : entries_) {
        if (r.get() == g) continue;
        const bool sameChannel =
            r->row.controllerId == g->row.controllerId && r->row.busTypeId == g->row.busTypeId;
        bool sharedPin = false;
        // Only pin numbers are compared here, not pin types as in samePins, since one pin serves
        // one signal at a time.
        for (const PDU_PIN_DATA& a : g->row.pins)
            for (const PDU_PIN_DATA& b : r->row.pins)
                sharedPin = sharedPin || a.DLCPinNumber == b.DLCPinNumber;
        // Exactly one of the two conditions makes a conflict: the same controller on different
        // pins, or a different controller on a common pin. Resources that agree in both, or in
        // neither, are left out.
        if (sameChannel != sharedPin) ids.push_back(r->row.resourceId);
    }
    return ids;
}

// Calls fn for the links on the same controller except the one with handle hCll. Each link arrives
// locked from getLockedLink and is unlocked after the call, so fn runs with the link held and
// should not block on it.
template <class Fn>
void CResourceTable::forOtherLinksOnChannel(const Entry& e, uint32_t hCll, Fn fn) {
    for (uint32_t n = 0; n < owner_.getMaxLinks(); ++n) {
        CComLogicalLink* link = nullptr;
        if (owner_.getLockedLink(n, &link) != PDU_STATUS_NOERROR) continue;
        const Entry* other = entryOf(link->getResourceId());
        // Comparing controller pointers also finds links opened on other resources of the same
        // controller.
        if (link->getHandle() != hCll && other && other->controller == e.controller) fn(*link);
        link->unlock();
    }
}

void CResourceTable::notifyTransmitQueue(const Entry& e, uint32_t hCll, bool locked) {
    forOtherLinksOnChannel(e, hCll, [&](CComLogicalLink& link) {
        if (locked)
            link.suspendTransmission();
        else
            link.resumeTransmission();
    });
}

// The link that caused the change is skipped, as it learns the outcome from the return value.
void CResourceTable::signalLockChange(const Entry& e, uint32_t hCll) {
    // The module's time may need an exchange with the device: it is read before any link is
    // held, as the transmit queues are told with nothing but the link held.
    const uint32_t now = owner_.getCurrentTimeUs();
    forOtherLinksOnChannel(e, hCll, [&](CComLogicalLink& link) {
        link.queueEvent(new CEvent(PDU_IT_INFO, 0xFFFFFFFFu, nullptr, now,
                                   newErrorData(PDU_INFO_RSC_LOCK_CHG, 0)));
    });
}

// Bit 1 of the mask asks for the physical parameters, bit 2 for transmission, and each is decided
// by itself. With mask 3, parameters already locked and transmission free, the call returns
// PDU_ERR_RSC_LOCKED but the transmit lock is taken. A second request by the present owner is
// refused too.
T_PDU_ERROR CResourceTable::lockResource(uint32_t resourceId, uint32_t hCll, uint32_t mask) {
    Entry* e = entryOf(resourceId);
    if (!e || !e->controller) return PDU_ERR_INVALID_PARAMETERS;
    T_PDU_ERROR result = PDU_STATUS_NOERROR;
    bool any = false, tx = false;
    {
        Controller& c = *e->controller;
        // A write of the shared physical set that has begun ends before the lock is taken.
        std::unique_lock<std::mutex> set;
        // setLock goes before stateLock because applyPhysicalComParams holds setLock when it asks
        // mayWritePhysical; the opposite order could deadlock.
        if (mask & 1) set = std::unique_lock<std::mutex>(c.setLock);
        std::lock_guard<std::mutex> state(c.stateLock);
        if (mask & 1) {
            if (c.physLocked) {
                result = PDU_ERR_RSC_LOCKED;
            } else {
                c.physLocked = true;
                c.physOwner = hCll;
                any = true;
            }
        }
        if (mask & 2) {
            if (c.txLocked) {
                if (result == PDU_STATUS_NOERROR) result = PDU_ERR_RSC_LOCKED;
            } else {
                c.txLocked = true;
                c.txOwner = hCll;
                any = tx = true;
            }
        }
    }
    // Both mutexes were released at the end of the block, so the links are entered without
    // stateLock, which mayTransmit also takes.
    if (tx) notifyTransmitQueue(*e, hCll, true);
    if (any) {
        CLogger::getInstance().log(
            kLevelTrace, "Resource for link 0x%02X was locked (LockMask=0x%02X)", hCll, mask);
        signalLockChange(*e, hCll);
    }
    return result;
}

T_PDU_ERROR CResourceTable::unlockResource(uint32_t resourceId, uint32_t hCll, uint32_t mask) {
    Entry* e = entryOf(resourceId);
    if (!e || !e->controller) return PDU_ERR_INVALID_PARAMETERS;
    T_PDU_ERROR result = PDU_STATUS_NOERROR;
    bool any = false, tx = false;
    // Releases one lock if hCll owns it. A free lock and one held by another link give different
    // errors and are left as they are.
    auto unlockOne = [&](bool& flag, uint32_t& owner) {
        if (!flag) return T_PDU_ERROR(PDU_ERR_RSC_NOT_LOCKED);
        if (owner != hCll) return T_PDU_ERROR(PDU_ERR_RSC_LOCKED_BY_OTHER_CLL);
        flag = false;
        owner = kNoOwner;
        any = true;
        return T_PDU_ERROR(PDU_STATUS_NOERROR);
    };
    {
        Controller& c = *e->controller;
        std::lock_guard<std::mutex> state(c.stateLock);
        if (mask & 1) result = unlockOne(c.physLocked, c.physOwner);
        if (mask & 2) {
            // The second outcome is kept apart from result, which reports the first error. With
            // mask 3, parameters not locked and transmission owned, the call returns
            // PDU_ERR_RSC_NOT_LOCKED, yet tx is true and the waiting queues are resumed.
            const T_PDU_ERROR r = unlockOne(c.txLocked, c.txOwner);
            tx = r == PDU_STATUS_NOERROR;
            if (result == PDU_STATUS_NOERROR) result = r;
        }
    }
    if (tx) notifyTransmitQueue(*e, hCll, false);
    if (any) {
        CLogger::getInstance().log(
            kLevelTrace, "Resource for link 0x%02X was unlocked (LockMask=0x%02X)", hCll, mask);
        signalLockChange(*e, hCll);
    }
    return result;
}

// An unknown resource or one without a controller has no lock to respect, so the answer is true.
bool CResourceTable::mayTransmit(uint32_t hCll, uint32_t resourceId) const {
    Entry* e = entryOf(resourceId);
    if (!e || !e->controller) return true;
    std::lock_guard<std::mutex> state(e->controller->stateLock);
    return !e->controller->txLocked || e->controller->txOwner == hCll;
}

// Takes stateLock alone, which lets applyPhysicalComParams call it while holding setLock.
bool CResourceTable::mayWritePhysical(uint32_t hCll, uint32_t resourceId) const {
    Entry* e = entryOf(resourceId);
    if (!e || !e->controller) return true;
    std::lock_guard<std::mutex> state(e->controller->stateLock);
    return !e->controller->physLocked || e->controller->physOwner == hCll;
}

// The direction of the copy depends on the lock. A link that may write passes its values to the
// shared set and gets true; a link shut out by another owner has its own values replaced by the
// shared ones and gets false.
bool CResourceTable::applyPhysicalComParams(uint32_t hCll, uint32_t resourceId,
                                            AComParamSet& linkSet) {
    Entry* e = entryOf(resourceId);
    if (!e) return false;
    std::lock_guard<std::recursive_mutex> g(e->lock);
    std::unique_lock<std::mutex> s;
    if (e->controller) s = std::unique_lock<std::mutex>(e->controller->setLock);
    AComParamSet* shared = e->controller ? e->controller->physical.get() : nullptr;
    if (mayWritePhysical(hCll, resourceId)) {
        if (!shared) {
            CLogger::getInstance().log(kLevelError, "Error on writePhysicalComParams");
            return true;
        }
        // The set is serialized before and after the assignment, and the module is told only if
        // the bytes differ. Writing the same values again therefore queues no change.
        std::vector<uint8_t> before(shared->getByteSetSize(CPS_ALL_IDS));
        shared->mapComParamsToArray(before.data(), uint32_t(before.size()), CPS_ALL_IDS);
        shared->assignComParams(linkSet);
        std::vector<uint8_t> after(before.size());
        shared->mapComParamsToArray(after.data(), uint32_t(after.size()), CPS_ALL_IDS);
        shared->clearChanges();
        if (before != after) owner_.queuePhysicalChange(resourceId, hCll);
        return true;
    }
    if (shared) {
        linkSet.assignComParams(*shared);
        linkSet.clearChanges();
    }
    return false;
}

} // namespace pdu
