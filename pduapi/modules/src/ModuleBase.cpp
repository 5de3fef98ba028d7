/*
 * Carries the behaviour that modules share: connection status, the table of logical links, event
 * queues, the module thread and the API operations. A typical operation takes statusLock_ shared,
 * checks the connection, gets its link locked from the table, works on it and unlocks it. Connect
 * and disconnect take statusLock_ exclusively and so wait for running operations. Where locks
 * nest, statusLock_ comes first, then moduleMutex_, then the link. Steps that depend on the module
 * type go through hooks such as onModuleConnect and moduleIoCtl, and questions about resources go
 * to resources_.
 */
#include "pdumodules/ModuleBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pducore/Cop.h"
#include "pducore/Logger.h"
#include "pducore/PduApi.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Records.h"
#include "pdumodules/IoCtlIds.h"

namespace pdu {

namespace {} // namespace

AModuleBase::AModuleBase(const std::string& options) : options_(options) {
    // The handle stays undefined until setModuleHandle runs, which in turn needs the type id from
    // setModuleData.
    data_.hMod = PDU_HANDLE_UNDEF;
}

// Frees neither links nor the thread, which is the work of moduleDisconnect. Destroying a
// std::thread that is still joinable terminates the process, so the module thread must have been
// joined or detached by then.
AModuleBase::~AModuleBase() {
    physicalChanges_.clear();
    events_.clear();
    resources_.reset();
}

// ---- setup ----

void AModuleBase::setVersionData(const PDU_VERSION_DATA& v) {
    {
        std::lock_guard<std::mutex> g(versionLock_);
        version_ = v;
    }
    // The API software version doubles as the firmware version that judgeFirmwareVersion expects.
    // If it equals kVersionCheckOff, that check is skipped.
    expectedFwVersion_ = v.PDUApiSwVersion;
}

// Sets the starting status without queuing an event. The methods below read and change status_,
// not the copy in data_.
void AModuleBase::setModuleData(uint32_t typeId, const std::string& name, const std::string& info,
                                uint32_t status) {
    data_.ModuleTypeId = typeId;
    data_.ModuleStatus = T_PDU_STATUS(status);
    status_ = status;
    setVendorTexts(name, info);
}

// The texts are copied into members first because data_ holds bare pointers into them. A later
// change to either string can move its buffer, so strings and pointers must be set together, as
// here.
void AModuleBase::setVendorTexts(const std::string& name, const std::string& info) {
    vendorName_ = name;
    vendorInfo_ = info;
    data_.pVendorModuleName = const_cast<CHAR8*>(vendorName_.c_str());
    data_.pVendorAdditionalInfo = const_cast<CHAR8*>(vendorInfo_.c_str());
}

// Keeps the pointer and copies nothing, so the rows must outlive the module.
void AModuleBase::setProtocolTable(const NameIdRow* rows, uint32_t count) {
    protocols_ = rows;
    protocolCount_ = count;
}

void AModuleBase::setIoCtlTable(const NameIdRow* rows, uint32_t count) {
    ioctls_ = rows;
    ioctlCount_ = count;
}

// Scans by id. With no table set the count decides, and a count of 0 means ioCtl refuses whatever
// it is asked.
bool AModuleBase::isIoCtlSupported(uint32_t id) const {
    for (uint32_t i = 0; i < ioctlCount_; ++i)
        if (ioctls_[i].id == id) return true;
    return false;
}

// Until this has run resources_ is null, and the methods that need it test for that and fail. A
// second call destroys the old table, along with the rows that resource() has handed out.
void AModuleBase::buildResourceTable() {
    resources_ = std::make_unique<CResourceTable>(*this, createResourceTable());
}

void AModuleBase::setModuleHandle(uint32_t slot) {
    // Top digit 1 marks a module handle, where a link handle has 2. Type 0x123 in slot 5 gives
    // 0x11230005. Type bits above the lowest 12 and slot bits above the lowest 16 are cut off, so
    // values that differ just there share a handle.
    data_.hMod = 0x10000000u | (data_.ModuleTypeId & 0xFFFu) << 16 | (slot & 0xFFFFu);
}

// Null for an unknown id or before buildResourceTable, so callers must test the result.
const ResourceRow* AModuleBase::resource(uint32_t resourceId) const {
    return resources_ ? resources_->findResource(resourceId) : nullptr;
}

// NOT_READY counts as connected, which lets link operations go on while a lost connection is being
// wound up. The status is loaded once so that both comparisons see the same value.
bool AModuleBase::isConnected() const {
    const uint32_t s = status_.load();
    return s == PDU_MODST_READY || s == PDU_MODST_NOT_READY;
}

T_PDU_ERROR AModuleBase::connectionCheck() const {
    if (isConnected()) return PDU_STATUS_NOERROR;
    // After a loss the status ends as NOT_AVAIL, like that of a module that was not there at all;
    // connection_ is what tells the two apart.
    return connection_.load() == kConnLost ? PDU_ERR_COMM_PC_TO_VCI_FAILED
                                           : PDU_ERR_MODULE_NOT_CONNECTED;
}

// ---- status ----

bool AModuleBase::setModuleStatus(uint32_t status) {
    // The exchange makes test and change one step: when two threads report the same new status,
    // one of them queues the event. statusLock_ is not taken, so a caller may hold it.
    if (status_.exchange(status) == status) return false;
    // putModuleEvent takes over the event and deletes it if it cannot be queued.
    putModuleEvent(
        new CEvent(PDU_IT_STATUS, PDU_HANDLE_UNDEF, nullptr, getCurrentTimeUs(), newU32(status)));
    return true;
}

bool AModuleBase::refreshModuleStatus() {
    // Asked before statusLock_ is taken, so a slow answer does not hold up running operations.
    const bool available = isAvailable();
    const uint32_t s = status_.load();
    // A module that lost its connection is not offered again here even when it can be reached;
    // onConnectionLost has the API recreate modules instead.
    if (s == PDU_MODST_NOT_AVAIL && available && connection_.load() != kConnLost) {
        std::unique_lock<std::shared_mutex> w(statusLock_);
        status_ = PDU_MODST_AVAIL;
        return true;
    }
    // Applies to a connected module too: READY turns into NOT_AVAIL. No event is queued, so the
    // return value is the one sign of a change.
    if (s != PDU_MODST_NOT_AVAIL && !available) {
        std::unique_lock<std::shared_mutex> w(statusLock_);
        status_ = PDU_MODST_NOT_AVAIL;
        return true;
    }
    return false;
}

// ---- link table ----

bool AModuleBase::allocateLinkTable() {
    std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
    // The index in links_ is the link number, the low 16 bits of a link handle. assign drops old
    // pointers without deleting the links, so an earlier table must have gone through
    // freeLinkTable.
    links_.assign(maxLinks_, nullptr);
    present_.clear();
    haveLinkTable_ = true;
    return true;
}

void AModuleBase::freeLinkTable() {
    std::vector<CComLogicalLink*> gone;
    {
        std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
        // Once the table is swapped out, no new lookup can find a link. Waiting and deleting
        // happen after the mutex is released, because a lookup under way needs that mutex to
        // finish and drop its pin.
        gone.swap(links_);
        present_.clear();
        haveLinkTable_ = false;
    }
    for (CComLogicalLink* l : gone) {
        if (!l) continue;
        awaitUnpinned(l);
        delete l;
    }
}

// On success the caller owns the link's lock and must release it; on failure *out is null. A free
// link is locked at once under the table mutex. A busy one is pinned, waited for without that
// mutex, and then looked up again.
T_PDU_ERROR AModuleBase::getLockedLink(uint32_t linkNumber, CComLogicalLink** out) {
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    CComLogicalLink* link = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
        if (!haveLinkTable_) return PDU_ERR_INVALID_PARAMETERS;
        if (linkNumber >= links_.size() || !links_[linkNumber]) return PDU_ERR_INVALID_HANDLE;
        link = links_[linkNumber];
        // Trying under the table mutex is what keeps the link alive: unregisterLink must clear the
        // slot under the same mutex before it can delete.
        if (link->tryLock()) {
            *out = link;
            return PDU_STATUS_NOERROR;
        }
        // The link's holder may need the table (to unregister the link, or to look up another
        // one for a receive pass): the wait for the link happens outside it.
        std::lock_guard<std::mutex> p(pinLock_);
        // Counted while the table mutex is still held. A destroyer that clears the slot later is
        // then bound to see the pin in awaitUnpinned.
        ++pins_[link];
    }
    link->lock();
    bool still = false;
    {
        std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
        // The slot may have been emptied or refilled during the wait. Comparing addresses is
        // enough, since the pinned link is not yet deleted and a new one cannot have its address.
        still = haveLinkTable_ && linkNumber < links_.size() && links_[linkNumber] == link;
    }
    if (!still) link->unlock(); // destroyed meanwhile: its destroyer waits for this lookup
    // From here a waiting destroyer may delete a link that left the table, which is why its lock
    // is released before the pin.
    unpinLink(link);
    if (!still) return PDU_ERR_INVALID_HANDLE;
    *out = link;
    return PDU_STATUS_NOERROR;
}

void AModuleBase::unpinLink(const CComLogicalLink* link) {
    {
        std::lock_guard<std::mutex> p(pinLock_);
        auto it = pins_.find(link);
        // The entry is erased at zero because awaitUnpinned looks for the key, not for its count.
        if (it != pins_.end() && --it->second == 0) pins_.erase(it);
    }
    // Destroyers of different links wait on this one condition, so all are woken and each checks
    // its own link.
    unpinned_.notify_all();
}

// The link must already be out of the table, or new lookups could go on pinning it. The caller
// must hold neither linkTableMutex_ nor the link's lock, since the lookups waited for need both.
void AModuleBase::awaitUnpinned(const CComLogicalLink* link) {
    std::unique_lock<std::mutex> p(pinLock_);
    unpinned_.wait(p, [&] { return pins_.count(link) == 0; });
}

T_PDU_ERROR AModuleBase::getLockedLinkByHandle(uint32_t hCll, CComLogicalLink** out) {
    // Link handles start with the digit 2: 0x20000003 means link number 3. Bits 16 to 27 are not
    // looked at.
    if ((hCll >> 28) != 2) return PDU_ERR_INVALID_HANDLE;
    return getLockedLink(hCll & 0xFFFFu, out);
}

// The variant that does not wait for a link: a busy one gives PDU_ERR_FCT_FAILED, an empty slot
// PDU_ERR_INVALID_HANDLE. It needs no pin because the table mutex is held throughout.
T_PDU_ERROR AModuleBase::tryGetLink(uint32_t linkNumber, CComLogicalLink** out) {
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
    if (!haveLinkTable_ || linkNumber >= links_.size() || !links_[linkNumber])
        return PDU_ERR_INVALID_HANDLE;
    if (!links_[linkNumber]->tryLock()) return PDU_ERR_FCT_FAILED;
    *out = links_[linkNumber];
    return PDU_STATUS_NOERROR;
}

// Returns a copy in rising order. A link may go away right after, so each number has to be looked
// up again before use.
std::vector<uint32_t> AModuleBase::linkNumbers() {
    std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
    return haveLinkTable_ ? present_ : std::vector<uint32_t>();
}

// From here on the table owns the link, and unregisterLink or freeLinkTable deletes it. On false,
// for a taken slot or a number beyond the table, it stays with the caller.
bool AModuleBase::registerLink(uint32_t linkNumber, CComLogicalLink* link) {
    std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
    if (linkNumber >= links_.size() || links_[linkNumber]) return false;
    links_[linkNumber] = link;
    // Keeps present_ sorted for the binary searches: adding 1 to {0, 3} gives {0, 1, 3}.
    present_.insert(std::lower_bound(present_.begin(), present_.end(), linkNumber), linkNumber);
    return true;
}

// The caller must hold the link's lock and must not touch the link afterwards, as it is unlocked
// and deleted here. An empty slot within range also returns true.
bool AModuleBase::unregisterLink(uint32_t linkNumber) {
    CComLogicalLink* link = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
        if (linkNumber >= links_.size()) return false;
        link = links_[linkNumber];
        links_[linkNumber] = nullptr;
        const auto it = std::lower_bound(present_.begin(), present_.end(), linkNumber);
        if (it != present_.end() && *it == linkNumber) present_.erase(it);
    }
    if (link) {
        link->unlock(); // the destroyer held it; nobody finds it any more
        // Lookups that pinned the link earlier now get its lock in turn, find the slot changed and
        // let go. Deleting sooner would destroy the lock they are waiting for.
        awaitUnpinned(link);
        delete link;
    }
    return true;
}

// Finds the lowest free number: with 0, 1 and 3 taken it gives 2. The slot is not reserved, so the
// caller must keep others from registering until it has done so itself. A full table returns false
// without a log entry.
bool AModuleBase::validateLinkTable(const ResourceRow&, uint32_t* linkNumber) {
    std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
    if (!haveLinkTable_) {
        CLogger::getInstance().log(kLevelFatal, "Internal error: Invalid LogicalLink table");
        return false;
    }
    for (uint32_t i = 0; i < links_.size(); ++i)
        if (!links_[i]) {
            *linkNumber = i;
            return true;
        }
    return false;
}

T_PDU_ERROR AModuleBase::destroyLink(uint32_t hCll) {
    CComLogicalLink* link = nullptr;
    T_PDU_ERROR r = getLockedLinkByHandle(hCll, &link);
    if (r != PDU_STATUS_NOERROR) return r;
    // Callbacks for this handle are cleared before the link is closed and taken apart.
    CPduApi::instance().cleanLinkCallbacks(getModuleHandle(), hCll);
    link->closeForDestroy();
    // The close is a synchronous exchange with the engine: no table lock is held here.
    r = link->disconnect();
    // A link that was not connected is a normal case here and is not logged. Even a real failure
    // does not stop the destruction.
    if (r != PDU_STATUS_NOERROR && r != PDU_ERR_CLL_NOT_CONNECTED)
        CLogger::getInstance().log(kLevelWarning,
                                   "Disconnect during destroy of Cll failed Result=0x%02X", r);
    // Read now, because the link is gone once it has been unregistered.
    const uint32_t resourceId = link->getResourceId();
    if (r == PDU_STATUS_NOERROR && resources_) resources_->unlockResource(resourceId, hCll, 3);
    r = onDestroyCll(*link);
    if (r != PDU_STATUS_NOERROR)
        CLogger::getInstance().log(kLevelError, "OnDestroyCll failed Result=0x%02X", r);
    r = resources_ ? resources_->unregisterLink(hCll, resourceId) : PDU_ERR_FCT_FAILED;
    // Success means the link has been deleted together with its lock, so it is unlocked on failure
    // alone.
    if (r != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelError, "DestroyComLogicalLink failed Result=0x%02X", r);
        link->unlock();
    }
    return r;
}

void AModuleBase::destroyAllLinks() {
    std::vector<uint32_t> handles;
    {
        // Just the handles are gathered under the mutex. destroyLink talks to the engine and waits
        // for other lookups, which must not happen with the table locked.
        std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
        for (CComLogicalLink* l : links_)
            if (l) handles.push_back(l->getHandle());
    }
    // A link that someone else destroyed in between is reported as an invalid handle and passed
    // over.
    for (uint32_t h : handles)
        destroyLink(h);
}

void AModuleBase::disconnectAllLinks() {
    // Goes through all slots and skips the empty ones. The module mutex is taken anew per slot, so
    // other threads can get in between two links.
    for (uint32_t n = 0; n < maxLinks_; ++n) {
        // The module mutex comes before the link, as for every link connect and disconnect.
        std::lock_guard<std::recursive_mutex> m(moduleMutex_);
        CComLogicalLink* link = nullptr;
        if (getLockedLink(n, &link) != PDU_STATUS_NOERROR) continue;
        link->disconnect();
        link->unlock();
    }
}

// ---- events ----

bool AModuleBase::putModuleEvent(CEvent* event) {
    if (!event) return false;
    // Read before the push, since the client is told of new data just when the queue goes from
    // empty to filled. A client that stops reading early gets no further notice for what remains.
    const bool wasEmpty = events_.isEmpty();
    switch (events_.push(event)) {
    case kQueueOk:
        if (wasEmpty) notifyModuleEvent(PDU_EVT_DATA_AVAILABLE);
        return true;
    // The new event did get in at the cost of the oldest, hence the different notice and still a
    // result of true.
    case kQueueOldestDropped:
        notifyModuleEvent(PDU_EVT_DATA_LOST);
        CLogger::getInstance().log(kLevelWarning,
                                   "module event item queue full; oldest event item was discarded "
                                   "(Result=0x%02X)",
                                   kQueueOldestDropped);
        return true;
    case kQueueNotWritable:
        CLogger::getInstance().log(kLevelTrace, "Event item queue locked, item discarded");
        break;
    default:
        CLogger::getInstance().log(kLevelWarning, "queuing of module event item failed");
        break;
    }
    // Reached when the queue did not take the event, which therefore still belongs to this method.
    delete event;
    return false;
}

void AModuleBase::queueModuleError(uint32_t code, uint32_t extra) {
    // Code 0 stands for no error and gets the time 0xFFFFFFFF instead of a real one.
    const uint32_t t = code == 0 ? 0xFFFFFFFFu : getCurrentTimeUs();
    {
        // Held so that getLastError reads code, extra value and time from the same error. It is
        // released before the event is queued.
        std::lock_guard<std::mutex> g(lastErrorMutex_);
        lastError_ = code;
        lastErrorExtra_ = extra;
        lastErrorTime_ = t;
    }
    if (!putModuleEvent(
            new CEvent(PDU_IT_ERROR, PDU_HANDLE_UNDEF, nullptr, t, newErrorData(code, extra))))
        CLogger::getInstance().log(kLevelError, "Error on queuing error data (ErrorCode=%d)",
                                   int(code));
}

void AModuleBase::notifyModuleEvent(T_PDU_EVT_DATA event) {
    // Loaded once, because registerEventCallback may swap the pointer between the test and the
    // call.
    CALLBACKFNC fn = callback_.load();
    if (fn)
        CPduApi::instance().pushCallback(fn, 1, event, getModuleHandle(), PDU_HANDLE_UNDEF,
                                         nullptr);
}

void AModuleBase::pushCallback(CALLBACKFNC fn, uint32_t level, T_PDU_EVT_DATA event, uint32_t hCll,
                               void* cllTag) {
    if (!fn) fn = callback_.load(); // the module's callback stands in for the link's
    if (fn) CPduApi::instance().pushCallback(fn, level, event, getModuleHandle(), hCll, cllTag);
}

void AModuleBase::queuePhysicalChange(uint32_t resourceId, uint32_t hCll) {
    auto* m = new CMessage(resourceId, hCll);
    // Leans on the order of the queue results: up to kQueueOldestDropped the queue has taken the
    // message, beyond that it is still ours to delete.
    if (physicalChanges_.push(m) > kQueueOldestDropped) delete m;
    wakeSendThread();
}

// Tells the other links on the same bus that a physical parameter changed, and brings their own
// parameter sets into line. Messages left when the module thread stops stay queued.
void AModuleBase::signalPhysicalChanges() {
    CMessage* m = nullptr;
    while (moduleThreadRunning() && physicalChanges_.pop(&m) == kQueueOk) {
        const uint32_t now = getCurrentTimeUs(); // before any link is held
        for (uint32_t n = 0; resources_ && n < maxLinks_; ++n) {
            CComLogicalLink* link = nullptr;
            if (getLockedLink(n, &link) != PDU_STATUS_NOERROR) continue;
            const ResourceRow* mine = resource(m->resourceId);
            const ResourceRow* other = resource(link->getResourceId());
            // The link that made the change is left out. A change on EFLO_UDS_ON_CAN1_HS reaches a
            // link on EFLO_OBD_ON_CAN1_HS, but not one on EFLO_KWP2000_ON_KLINE1_07, whose bus
            // type differs.
            if (link->getHandle() != m->hCll && mine && other &&
                mine->controllerId == other->controllerId && mine->busTypeId == other->busTypeId) {
                CLogger::getInstance().log(kLevelTrace,
                                           "Signal physical ComParam change to link 0x%02X",
                                           link->getHandle());
                link->queueEvent(new CEvent(PDU_IT_INFO, PDU_HANDLE_UNDEF, nullptr, now,
                                            newErrorData(PDU_INFO_PHYS_COMPARAM_CHG, 0)));
                // Under the link's resource entry lock, as the writer's copy is under its own.
                ComParamsPtr cp = link->getComParams();
                if (cp && cp->physical())
                    resources_->copyPhysicalComParams(link->getResourceId(), *cp->physical());
            }
            link->unlock();
        }
        delete m;
    }
}

// ---- threads ----

bool AModuleBase::startModuleThread() {
    if (moduleThreadState_.load() != kThreadStopped) return true;
    // Set before the thread exists: set afterwards, it could overwrite the stopped state of a
    // thread that had already ended.
    moduleThreadState_ = kThreadRunning;
    try {
        // Assigning to a std::thread that is still joinable terminates the process, so
        // stopModuleThread must have joined or detached the previous one.
        moduleThread_ = std::thread([this] {
            moduleThread();
            moduleThreadState_ = kThreadStopped;
        });
    } catch (...) {
        CLogger::getInstance().log(kLevelError, "Module thread creation failed!");
        // std::thread throws when the system cannot start one; going back to stopped lets a later
        // call try again.
        moduleThreadState_ = kThreadStopped;
        return false;
    }
    return true;
}

bool AModuleBase::stopModuleThread() {
    if (!moduleThread_.joinable()) return true;
    // A thread cannot join itself, so it is detached and ends on its own. It still uses this
    // object, which must live until then.
    if (moduleThread_.get_id() == std::this_thread::get_id()) {
        moduleThreadState_ = kThreadStopping; // the thread ends itself after this turn
        moduleThread_.detach();
        return true;
    }
    moduleThreadState_ = kThreadStopping;
    if (receiveThreadState_.load() == kThreadRunning) receiveThreadState_ = kThreadStopping;
    // Both wakes come after the states are set. A thread woken earlier could see itself still
    // running, go back to sleep and leave the join waiting.
    wakeSendThread();
    wakeReceiveThread();
    moduleThread_.join();
    CLogger::getInstance().log(kLevelDebug, "Module thread ended normal");
    return true;
}

// ---- connect and disconnect ----

T_PDU_ERROR AModuleBase::moduleConnect() {
    std::unique_lock<std::shared_mutex> w(statusLock_);
    const uint32_t s = status_.load();
    // Connecting twice is harmless and succeeds; any status other than AVAIL is refused.
    if (s == PDU_MODST_READY) return PDU_STATUS_NOERROR;
    if (s != PDU_MODST_AVAIL) return PDU_ERR_FCT_FAILED;
    if (onModuleConnect() != PDU_STATUS_NOERROR) return PDU_ERR_FCT_FAILED;
    // The table comes before the thread, which looks links up in it.
    if (!allocateLinkTable() || !startModuleThread()) return PDU_ERR_FCT_FAILED;
    // Set last, so operations are let through once hook, table and thread are all in place.
    status_ = PDU_MODST_READY;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR AModuleBase::moduleDisconnect() {
    std::unique_lock<std::shared_mutex> w(statusLock_);
    // A lost module has the status NOT_AVAIL but may still be disconnected, as this is how its
    // links and thread are cleaned up.
    if (!isConnected() && connection_.load() != kConnLost) return PDU_ERR_MODULE_NOT_CONNECTED;
    onModuleDisconnect();
    destroyAllLinks();
    // Stopped before the table goes, since the thread uses links. statusLock_ is held exclusively
    // during the join, so work on the module thread must not wait for that lock.
    stopModuleThread();
    freeLinkTable();
    status_ = PDU_MODST_AVAIL;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR AModuleBase::checkVersion() {
    // With no connection there is no firmware to compare, and that counts as success.
    if (connection_.load() == kConnNone) return PDU_STATUS_NOERROR;
    return judgeFirmwareVersion(0xFFFFFFFFu, "PDUAPI");
}

T_PDU_ERROR AModuleBase::judgeFirmwareVersion(uint32_t mask, const char* apiName) const {
    if (expectedFwVersion_ == kVersionCheckOff) {
        CLogger::getInstance().log(kLevelWarning, "Version check disabled");
        return PDU_STATUS_NOERROR;
    }
    const PDU_VERSION_DATA version = versionData();
    const uint32_t fw = version.FwVersion;
    // The same constant has another meaning on this side: as a firmware version it says that the
    // module's parts report different versions.
    if (fw == kVersionCheckOff) {
        CLogger::getInstance().log(
            kLevelError, "Version check failed: Different module versions found on Firmware");
        return PDU_ERR_MODULE_FW_OUT_OF_DATE;
    }
    // The mask chooses which digits count. With mask 0xFFFF0000, firmware 0x02010005 and expected
    // 0x02010003 both become 0x02010000 and match; with the full mask the firmware would be too
    // new.
    const uint32_t have = fw & mask, want = expectedFwVersion_ & mask;
    if (have < want) {
        CLogger::getInstance().log(kLevelError,
                                   "Version check failed: Firmware out of date! (Firmware=0x%08X, "
                                   "Date=0x%08X, Expected: 0x%08X)",
                                   fw, version.FwDate, expectedFwVersion_);
        return PDU_ERR_MODULE_FW_OUT_OF_DATE;
    }
    // Newer firmware is not accepted either; the API is then named as the outdated side.
    if (have > want) {
        CLogger::getInstance().log(
            kLevelError,
            "Version check failed: %s out of date! (Firmware=0x%08X, Date=0x%08X, "
            "Expected: 0x%08X)",
            apiName, fw, version.FwDate, expectedFwVersion_);
        return PDU_ERR_API_SW_OUT_OF_DATE;
    }
    CLogger::getInstance().log(
        kLevelTrace, "Firmware version check succeeded (Firmware Version=0x%08X, Date=0x%08X)", fw,
        version.FwDate);
    return PDU_STATUS_NOERROR;
}

void AModuleBase::onConnectionLost() {
    if (connection_.exchange(kConnLost) == kConnLost) return; // once, however often reported
    loadCrashLog();
    // The loss goes through two stages. NOT_READY still counts as connected while the links are
    // closed, though getStatus already reports a communication failure; NOT_AVAIL follows when
    // they are done.
    setModuleStatus(PDU_MODST_NOT_READY);
    CLogger::getInstance().log(
        kLevelError,
        "Communication to VCI (hMod=0x%02X) was lost; module status switched to "
        "PDU_MODST_NOT_AVAIL",
        getModuleHandle());
    queueModuleError(PDU_ERR_EVT_LOST_COMM_TO_VCI, 0);
    // Links are disconnected but not destroyed, so the client's handles stay in the table until it
    // destroys them or disconnects the module.
    disconnectAllLinks();
    setModuleStatus(PDU_MODST_NOT_AVAIL);
    CPduApi::instance().recreateModules(int32_t(getModuleTypeId()), options_);
    // Sent after the recreation, so a client that reads the module list on this event finds the
    // new state.
    CPduApi::instance().putSystemEvent(new CEvent(PDU_IT_INFO, PDU_HANDLE_UNDEF, nullptr,
                                                  getCurrentTimeUs(),
                                                  newErrorData(PDU_INFO_MODULE_LIST_CHG, 0)));
}

// ---- API operations ----

T_PDU_ERROR AModuleBase::getVersion(PDU_VERSION_DATA* out) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    *out = versionData();
    return PDU_STATUS_NOERROR;
}

// Without a link handle this also answers for a module that is not connected, as long as the
// connection was not lost. The output pointers are written untested, so the caller must have
// checked them.
T_PDU_ERROR AModuleBase::getStatus(uint32_t hCll, uint32_t hCoP, T_PDU_STATUS* status,
                                   UNUM32* timestamp, UNUM32* extra) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (status_.load() == PDU_MODST_NOT_READY || connection_.load() == kConnLost)
        return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    if (hCll == PDU_HANDLE_UNDEF) {
        *status = T_PDU_STATUS(status_.load());
        *timestamp = getCurrentTimeUs();
        *extra = 0;
        return PDU_STATUS_NOERROR;
    }
    return onLockedLink(hCll, [&](CComLogicalLink& link) {
        return link.getStatusOf(hCoP, status, timestamp, extra);
    });
}

T_PDU_ERROR AModuleBase::getLastError(uint32_t hCll, T_PDU_ERR_EVT* code, UNUM32* hCoP,
                                      UNUM32* timestamp, UNUM32* extra) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    // Reading does not clear the module's error: a second call returns the same values until
    // queueModuleError stores new ones.
    if (hCll == PDU_HANDLE_UNDEF) {
        std::lock_guard<std::mutex> g(lastErrorMutex_);
        *code = T_PDU_ERR_EVT(lastError_);
        *hCoP = PDU_HANDLE_UNDEF;
        *timestamp = lastErrorTime_;
        *extra = lastErrorExtra_;
        return PDU_STATUS_NOERROR;
    }
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    uint32_t c32 = 0;
    link->getLastError(&c32, hCoP, timestamp, extra);
    *code = T_PDU_ERR_EVT(c32);
    link->unlock();
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR AModuleBase::getEventItem(uint32_t hCll, PDU_EVENT_ITEM** out) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    // A lost connection still lets events be read although the module no longer counts as
    // connected. Otherwise the client could not fetch the very error that reports the loss.
    if (!isConnected() && connection_.load() != kConnLost)
        return status_.load() == PDU_MODST_NOT_READY ? PDU_ERR_COMM_PC_TO_VCI_FAILED
                                                     : PDU_ERR_MODULE_NOT_CONNECTED;
    if (hCll == PDU_HANDLE_UNDEF) {
        CEvent* e = nullptr;
        if (events_.pop(&e) != kQueueOk || !e) return PDU_ERR_EVENT_QUEUE_EMPTY;
        *out = e->release();
        delete e;
        return PDU_STATUS_NOERROR;
    }
    CComLogicalLink* link = nullptr;
    const T_PDU_ERROR lr = getLockedLinkByHandle(hCll, &link);
    if (lr != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelDebug, "Cll lock failed with %d", int(lr));
        return lr;
    }
    const T_PDU_ERROR res = link->getEventItem(out);
    link->unlock();
    return res;
}

T_PDU_ERROR AModuleBase::registerEventCallback(uint32_t hCll, CALLBACKFNC fn) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    if (hCll == PDU_HANDLE_UNDEF) {
        callback_ = fn;
        // Events queued before a callback existed went unannounced, and putModuleEvent stays
        // silent while the queue is not empty. Without this call the client might not hear of
        // them.
        if (fn && !events_.isEmpty()) notifyModuleEvent(PDU_EVT_DATA_AVAILABLE);
        return PDU_STATUS_NOERROR;
    }
    return onLockedLink(hCll,
                        [&](CComLogicalLink& link) { return link.registerEventCallback(fn); });
}

T_PDU_ERROR AModuleBase::ioCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in, PDU_DATA_ITEM** out) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (!isIoCtlSupported(id)) return PDU_ERR_ID_NOT_SUPPORTED;
    // The module type goes first, even before the connection check. PDU_ERR_ID_NOT_SUPPORTED from
    // it means that the common handling below should try.
    T_PDU_ERROR res = moduleIoCtl(hCll, id, in, out);
    if (res != PDU_ERR_ID_NOT_SUPPORTED) return res;
    res = connectionCheck();
    if (res != PDU_STATUS_NOERROR) return res;
    if (hCll == PDU_HANDLE_UNDEF) {
        if (id == kIoCtlReset) {
            // Disconnect and connect take the status lock for writing: release ours first.
            r.unlock();
            moduleDisconnect();
            moduleConnect();
            return PDU_STATUS_NOERROR;
        }
        // Ids 1 to 4 and 13 act on the queues of a link, so without a link it is the handle that
        // is wrong and not the id.
        return (id >= 1 && id <= 4) || id == 13 ? PDU_ERR_INVALID_HANDLE : PDU_ERR_ID_NOT_SUPPORTED;
    }
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    switch (id) {
    case kIoCtlClearTxQueue:
        link->clearCopQueues();
        res = PDU_STATUS_NOERROR;
        break;
    case kIoCtlSuspendTxQueue:
        link->suspendTransmission();
        res = PDU_STATUS_NOERROR;
        break;
    case kIoCtlResumeTxQueue:
        link->resumeTransmission();
        res = PDU_STATUS_NOERROR;
        break;
    case kIoCtlClearRxQueue:
        link->clearEventQueue();
        res = PDU_STATUS_NOERROR;
        break;
    case kIoCtlSetEventQueueProperties:
        // Only the record of its own type carries the two values read here.
        if (!in || !in->pData || in->ItemType != PDU_IT_IO_EVENT_QUEUE_PROPERTY) {
            res = PDU_ERR_INVALID_PARAMETERS;
        } else {
            auto* p = static_cast<const PDU_IO_EVENT_QUEUE_PROPERTY_DATA*>(in->pData);
            res = link->setEventQueueProperties(p->QueueSize, p->QueueMode);
        }
        break;
    // The reverse case: these ids are not for a link, such as 0 for reset or 5 for the battery
    // voltage, so a link handle is the error.
    case 0:
    case 5:
    case 6:
    case 7:
    case 8:
        res = PDU_ERR_INVALID_HANDLE;
        break;
    default:
        res = PDU_ERR_ID_NOT_SUPPORTED;
        break;
    }
    link->unlock();
    // Woken after the unlock, so that the send thread does not run into a link still held here.
    if (id == kIoCtlResumeTxQueue && res == PDU_STATUS_NOERROR) wakeSendThread();
    return res;
}

T_PDU_ERROR AModuleBase::getResourceStatus(PDU_RSC_STATUS_DATA* entry) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (status_.load() == PDU_MODST_NOT_READY || connection_.load() == kConnLost)
        return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    return resources_ ? resources_->getResourceStatus(entry) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR AModuleBase::createComLogicalLink(PDU_RSC_DATA* rsc, uint32_t rscId, void* tag,
                                              UNUM32* phCll, PDU_FLAG_DATA* flags) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    T_PDU_ERROR res = connectionCheck();
    if (res != PDU_STATUS_NOERROR) return res;
    // Brought up to date first, because the choice of resource below depends on the cable.
    updateCableId();
    // One creation at a time, since validateLinkTable names a free slot without reserving it.
    std::lock_guard<std::recursive_mutex> m(moduleMutex_);
    if (!resources_) return PDU_ERR_FCT_FAILED;
    // A resource description wins over rscId, which selectResource then overwrites with its
    // choice. A bare id must exist, and a cable must be present.
    if (rsc) {
        res = resources_->selectResource(cableId(), *rsc, &rscId);
    } else if (!resources_->findResource(rscId) || cableId() == CResourceTable::kCableNone) {
        res = PDU_ERR_INVALID_PARAMETERS;
    }
    if (res != PDU_STATUS_NOERROR) return res;
    CComLogicalLink* link = nullptr;
    res = resources_->registerLink(rscId, linkOption_, tag, flags, &link);
    if (res != PDU_STATUS_NOERROR) return res;
    res = onCreateCll(*link);
    if (res == PDU_STATUS_NOERROR) *phCll = link->getHandle();
    return res;
}

T_PDU_ERROR AModuleBase::destroyComLogicalLink(uint32_t hCll) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    return destroyLink(hCll);
}

T_PDU_ERROR AModuleBase::connectCll(uint32_t hCll) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    T_PDU_ERROR res = connectionCheck();
    if (res != PDU_STATUS_NOERROR) return res;
    // Taken before the link's lock, the same order as in disconnectAllLinks; the reverse order
    // could deadlock with it.
    std::lock_guard<std::recursive_mutex> m(moduleMutex_);
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    res = link->connect();
    link->unlock();
    if (res == PDU_STATUS_NOERROR) wakeSendThread();
    return res;
}

T_PDU_ERROR AModuleBase::disconnectCll(uint32_t hCll) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    T_PDU_ERROR res = connectionCheck();
    if (res != PDU_STATUS_NOERROR) return res;
    std::lock_guard<std::recursive_mutex> m(moduleMutex_);
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    res = link->disconnect();
    // Read while the link is still locked, as another thread may destroy it after the unlock.
    const uint32_t resourceId = link->getResourceId();
    link->unlock();
    // A disconnected link gives up its resource locks, so that they do not keep other links from
    // sending.
    if (res == PDU_STATUS_NOERROR && resources_) resources_->unlockResource(resourceId, hCll, 3);
    return res;
}

T_PDU_ERROR AModuleBase::lockResource(uint32_t hCll, uint32_t mask) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (!isConnected()) return PDU_ERR_MODULE_NOT_CONNECTED;
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    const uint32_t resourceId = link->getResourceId();
    // The resource id and handle are all that the next call needs, so the link is not held during
    // it.
    link->unlock();
    return resources_ ? resources_->lockResource(resourceId, hCll, mask) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR AModuleBase::unlockResource(uint32_t hCll, uint32_t mask) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (!isConnected()) return PDU_ERR_MODULE_NOT_CONNECTED;
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    const uint32_t resourceId = link->getResourceId();
    link->unlock();
    return resources_ ? resources_->unlockResource(resourceId, hCll, mask) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR AModuleBase::getComParam(uint32_t hCll, uint32_t id, PDU_PARAM_ITEM** out) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (!isConnected()) return PDU_ERR_MODULE_NOT_CONNECTED;
    // Valid ids run from 0 to 217.
    if (id >= 218) return PDU_ERR_INVALID_PARAMETERS;
    return onLockedLink(hCll, [&](CComLogicalLink& link) { return link.getComParam(id, out); });
}

T_PDU_ERROR AModuleBase::setComParam(uint32_t hCll, PDU_PARAM_ITEM* item) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (!isConnected()) return PDU_ERR_MODULE_NOT_CONNECTED;
    return onLockedLink(hCll, [&](CComLogicalLink& link) { return link.setComParam(item); });
}

T_PDU_ERROR AModuleBase::getUniqueRespIdTable(uint32_t hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    return onLockedLink(hCll,
                        [&](CComLogicalLink& link) { return link.getUniqueRespIdTable(out); });
}

T_PDU_ERROR AModuleBase::setUniqueRespIdTable(uint32_t hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    return onLockedLink(hCll,
                        [&](CComLogicalLink& link) { return link.setUniqueRespIdTable(table); });
}

T_PDU_ERROR AModuleBase::startComPrimitive(uint32_t hCll, CCop* cop) {
    // The status items of the start wake the callback thread once the primitive is out.
    CPduApi::CHeldCallbackWake hold;
    // Declared after hold and therefore released before it, so the held wake happens once
    // statusLock_ is free.
    std::shared_lock<std::shared_mutex> r(statusLock_);
    T_PDU_ERROR res = connectionCheck();
    if (res != PDU_STATUS_NOERROR) return res;
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    // Just a warning: the primitive is started all the same. Protocol 2 is
    // ISO_15765_3_on_ISO_15765_2.
    if ((cop->txFlagWord() & 0x40000000u) && link->getProtocolId() != 2)
        CLogger::getInstance().log(
            kLevelWarning, "TXFLAG: SUPPRESS_POS_RESP not supported for non-UDS protocolls");
    // Checked before validation, so a resource locked by another link is reported even for a
    // faulty primitive.
    if (!mayTransmit(link->getResourceId(), *link)) {
        res = PDU_ERR_RSC_LOCKED_BY_OTHER_CLL;
    } else {
        res = validateCop(*link, *cop);
        if (res == PDU_STATUS_NOERROR) res = link->startCop(cop);
    }
    link->unlock();
    // Called after the unlock and for a started primitive alone, so the hook can take the link
    // itself.
    if (res == PDU_STATUS_NOERROR) onCopQueued(hCll);
    return res;
}

T_PDU_ERROR AModuleBase::cancelComPrimitive(uint32_t hCll, uint32_t hCoP) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    return onLockedLink(hCll, [&](CComLogicalLink& link) { return link.cancelCop(hCoP); });
}

T_PDU_ERROR AModuleBase::getResourceIds(PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM_DATA* out) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (status_.load() == PDU_MODST_NOT_READY || connection_.load() == kConnLost)
        return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    updateCableId();
    std::vector<uint32_t> ids;
    // No description, no table or no match all lead to an empty list, which is a success with a
    // null array.
    if (resources_ && rsc) ids = resources_->findMatchingResources(cableId(), *rsc);
    out->hMod = getModuleHandle();
    out->NumIds = uint32_t(ids.size());
    out->pResourceIdArray = nullptr;
    if (!ids.empty()) {
        // Comes from malloc, so whoever releases the array must use free and not delete.
        out->pResourceIdArray = static_cast<UNUM32*>(std::malloc(ids.size() * sizeof(UNUM32)));
        if (!out->pResourceIdArray) return PDU_ERR_FCT_FAILED;
        std::memcpy(out->pResourceIdArray, ids.data(), ids.size() * sizeof(UNUM32));
    }
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR AModuleBase::getTimestamp(UNUM32* out) {
    std::shared_lock<std::shared_mutex> r(statusLock_);
    if (const T_PDU_ERROR c = connectionCheck(); c != PDU_STATUS_NOERROR) return c;
    *out = getCurrentTimeUs();
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR AModuleBase::getObjectId(T_PDU_OBJT type, const char* name, UNUM32* id) const {
    *id = PDU_ID_UNDEF;
    auto lookup = [&](const NameIdRow* rows, uint32_t count) {
        // The scan does not stop at a hit, so the last of two equal names would win.
        // "ISO_11898_RAW" gives 17; an unknown name leaves PDU_ID_UNDEF and still returns no
        // error.
        for (uint32_t i = 0; i < count; ++i)
            if (std::strcmp(rows[i].name, name) == 0) *id = rows[i].id;
        return T_PDU_ERROR(PDU_STATUS_NOERROR);
    };
    switch (type) {
    case PDU_OBJT_PROTOCOL:
        return lookup(protocols_, protocolCount_);
    case PDU_OBJT_IO_CTRL:
        return lookup(ioctls_, ioctlCount_);
    case PDU_OBJT_RESOURCE:
        if (resources_) *id = resources_->getResourceIdByName(name);
        return PDU_STATUS_NOERROR;
    default:
        return PDU_ERR_INVALID_PARAMETERS;
    }
}

T_PDU_ERROR AModuleBase::getConflictingResources(uint32_t resourceId,
                                                 std::vector<uint32_t>* out) const {
    bool known = false;
    // With no resource table known stays false and the id is rejected. An empty list together with
    // success means a known resource without conflicts.
    if (resources_) *out = resources_->getConflictingResources(resourceId, &known);
    return known ? PDU_STATUS_NOERROR : PDU_ERR_INVALID_PARAMETERS;
}

bool AModuleBase::mayTransmit(uint32_t resourceId, const CComLogicalLink& link) {
    // Without a resource table no link may send.
    return resources_ ? resources_->mayTransmit(link.getHandle(), resourceId) : false;
}

bool AModuleBase::applyPhysicalComParams(CComLogicalLink& link, CComParams& active) {
    // Nothing to apply counts as success.
    if (!resources_ || !active.physical()) return true;
    return resources_->applyPhysicalComParams(link.getHandle(), link.getResourceId(),
                                              *active.physical());
}

uint32_t AModuleBase::getProtocolId(uint32_t resourceId) const {
    const ResourceRow* r = resource(resourceId);
    // 0xFFFFFFFE marks an unknown resource; 0 would not do, as it is a real protocol id.
    return r ? r->protocolId : 0xFFFFFFFEu;
}

uint32_t AModuleBase::getBusTypeId(uint32_t resourceId) const {
    const ResourceRow* r = resource(resourceId);
    return r ? r->busTypeId : 0xFFFFFFFEu;
}

} // namespace pdu
