/*
 * Keeps the list of known devices, network and serial, and merges into it what the pool file,
 * discovery, the Zephra finder, the serial ports and the remote settings report. devices_ holds
 * the pointers in list order under mutex_, while records_ owns the objects until the list ends.
 * That is why a pointer found under the lock can still be used after the lock is released. The
 * discovery updates age and merge under the lock, then save the pool and recheck the autoselection
 * without it. Three threads query hardware versions, ping local devices and check remote ones; the
 * destructor stops them before it clears anything.
 */
#include "tkserver/device_list.h"

#include "multicast_search.h"

#include "server_context.h"

#include "platform/timed_wait.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/channel_list.h"
#include "tkserver/configuration.h"
#include "tkserver/device.h"
#include "tkserver/device_podlink.h"
#include "tkserver/server_root.h"
#include "tkserver/vci_answers.h"
#include "tkserver/vci_views.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace tk {
namespace {

constexpr uint32_t kListLockMs = 10000;
constexpr uint32_t kHwInfoIntervalMs = 60000;
// Twenty steps of 200 ms make WaitForRemoteCheck wait about four seconds at most.
constexpr int32_t kRemoteWaitSteps = 20;
constexpr uint32_t kRemoteWaitStepMs = 200;
constexpr int32_t kRemotePassWrap = 11;
constexpr int32_t kIpConfigSize = 1020;
constexpr int32_t kSecondsPerDay = 86400;
// An exclusive limit: 9999999 is the highest serial number SetPoolData accepts.
constexpr int32_t kMaxPoolSerial = 10000000;

// One set of hooks serves every list in the process. Each hook is tested before use, so unset ones
// just switch the matching step off.
SerialVciHooks g_serialHooks;

// Null when there is no server root; callers then skip the step that needs the channels.
CChannelList* channelList() {
    IServerRoot* root = TkGetServerRoot();
    return root ? root->GetChannelList() : nullptr;
}

// Gives null for a null pointer and for a device that is not a network VCI, so loops over devices_
// can use the result as their filter.
CDevice_Podlink* asNetwork(CDevice* d) {
    return d && d->IsKind(kDeviceNetwork) ? dynamic_cast<CDevice_Podlink*>(d) : nullptr;
}

// Both ends belong to the range: 180000 and 189999 are refused, 190000 is not.
bool refusedSerial(int32_t serial) {
    return serial >= 180000 && serial <= 189999;
}

// Takes part in the discovery's aging: visible, free, found by discovery, no Zephra VCI.
bool agedByDiscovery(CDevice_Podlink* n) {
    // Connected devices keep their visibility while in use. Zephra VCIs are aged by
    // UpdateFromZphFind instead, and remote ones are checked by CheckRemoteTable.
    return n->IsVisible() && !n->IsConnected() && !n->IsRemoteDevice() && !n->IsZephraDevice();
}

std::string dotted(uint32_t a) {
    char s[16];
    // The highest byte comes first. The longest result has 15 characters, which fills the buffer
    // together with the terminator.
    std::snprintf(s, sizeof s, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return s;
}

// The list lock has a time limit, so taking it can fail. Users test the object before touching
// devices_; the destructor gives back only a lock that was obtained.
class ListLock {
  public:
    ListLock(CDeviceList& l, const char* requester) : l_(l), held_(l.Lock(requester)) {}
    ~ListLock() {
        if (held_) l_.Unlock();
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
    explicit operator bool() const { return held_; }

  private:
    CDeviceList& l_;
    bool held_;
};

} // namespace

CDeviceList::CDeviceList() : mutex_("Toolkit_CDeviceList", true) {
    mutex_.SetTimeout(kListLockMs);
}

CDeviceList::~CDeviceList() {
    // The order matters: stop the threads, wait until no callback is inside gate_, then drop the
    // plain pointers and finally the objects they point to.
    StopThreads();
    gate_.WaitIdle();
    devices_.clear();
    records_.clear();
}

void CDeviceList::StopThreads() {
    // Each thread is stopped before its object goes. The emptied pointers also allow the start
    // methods to create new threads later.
    for (auto* t : {&remoteThread_, &pingThread_, &hwInfoThread_}) {
        if (*t) (*t)->ThreadStop();
        t->reset();
    }
}

void CDeviceList::SetSerialVciHooks(const SerialVciHooks& hooks) {
    g_serialHooks = hooks;
}

bool CDeviceList::Lock(const char* requester) {
    return mutex_.Lock(requester);
}

void CDeviceList::Unlock() {
    mutex_.UnLock();
}

// ---- threads ----

bool CDeviceList::StartHwInfo() {
    // An existing thread counts as success here, whereas StartPing and StartRemote answer false
    // when theirs already exists.
    if (hwInfoThread_) return true;
    hwInfoThread_.reset(new (std::nothrow) CUserThread(hwInfoThread, "CDeviceList::StartHwInfo",
                                                       kHwInfoIntervalMs, 2, 1));
    return hwInfoThread_ && hwInfoThread_->ThreadStart(this, nullptr);
}

bool CDeviceList::StartPing(uint32_t intervalMs) {
    CConfiguration* c = configuration();
    // A ping time of 0 in the configuration switches pinging off.
    if (!c || c->values.pingTime == 0 || pingThread_) return false;
    pingThread_.reset(new (std::nothrow)
                          CUserThread(pingThread, "CDeviceList::StartPing", intervalMs, 2, 1));
    if (!pingThread_ || !pingThread_->ThreadStart(this, nullptr)) return false;
    // Raises event 0 right after the start, so the first ping pass does not wait for the interval
    // to run out.
    pingThread_->SetUserEvent(0);
    return true;
}

bool CDeviceList::StartRemote(uint32_t intervalMs) {
    // hasRemote_ is set by SetPoolData or SetRemoteDevice, so one of them must have brought in a
    // remote device before the thread can start.
    if (!hasRemote_ || remoteThread_) return false;
    remoteThread_.reset(
        new (std::nothrow) CUserThread(remoteThread, "CDeviceList::StartRemote", intervalMs, 2, 1));
    return remoteThread_ && remoteThread_->ThreadStart(this, nullptr);
}

bool CDeviceList::WaitForRemoteCheck() {
    // Without a remote thread nothing would set the flag during the wait, so its present value is
    // returned at once.
    if (!hasRemote_ || !remoteThread_) return firstRemoteCheckDone_;
    for (int32_t i = 0; i < kRemoteWaitSteps && !firstRemoteCheckDone_; ++i)
        plat::pauseMs(kRemoteWaitStepMs);
    return firstRemoteCheckDone_;
}

bool CDeviceList::hwInfoThread(void* self, void*, int32_t reason) {
    // The exit call returns before it touches the list or enters gate_. Other calls stay inside
    // gate_ while they work, and the destructor waits on that same gate before it clears the list.
    if (reason == kReasonExit) return true;
    CWorkerGate::Call call(static_cast<CDeviceList*>(self)->gate_);
    if (reason == kReasonStart) setTraceModule();
    // A pass runs on reason 0 only, the event that UpdateFromMulticastList raises after a full
    // discovery. The interval alone causes no query.
    if (reason == 0) static_cast<CDeviceList*>(self)->UpdateHwInfo();
    return true;
}

bool CDeviceList::pingThread(void* self, void*, int32_t reason) {
    if (reason == kReasonExit) return true;
    CWorkerGate::Call call(static_cast<CDeviceList*>(self)->gate_);
    if (reason == kReasonStart) setTraceModule();
    if (reason == 0 || reason == kReasonInterval) static_cast<CDeviceList*>(self)->PingVciTable();
    return true;
}

bool CDeviceList::remoteThread(void* self, void*, int32_t reason) {
    if (reason == kReasonExit) return true;
    auto* l = static_cast<CDeviceList*>(self);
    CWorkerGate::Call call(l->gate_);
    if (reason == kReasonStart) {
        setTraceModule();
        l->CheckRemoteTable();
        // Set after the first check has finished, because WaitForRemoteCheck takes it to mean that
        // the remote devices have been tried.
        l->firstRemoteCheckDone_ = true;
    } else if (reason == 0 || reason == kReasonInterval) {
        l->CheckRemoteTable();
    }
    return true;
}

// ---- helpers ----

void CDeviceList::insertNetwork(CDevice_Podlink* device) {
    // records_ takes ownership before the pointer enters devices_. The caller must hold the list
    // lock, and the device must already have its serial number, as the loop below sorts by it.
    records_.emplace_back(device);
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        CDevice_Podlink* n = asNetwork(*it);
        // The device goes in front of the first network VCI with a higher serial number: 2000
        // lands between 1200 and 3400. Equal numbers go behind, and serial devices are passed
        // over.
        if (n && n->GetSerialNumber() > device->GetSerialNumber()) {
            devices_.insert(it, device);
            return;
        }
    }
    devices_.push_back(device);
}

// Expects the caller to hold the list lock. Invisible and deregistered devices are found as well,
// so a VCI that answers again gets its old record back.
CDevice_Podlink* CDeviceList::findNetwork(int32_t serial) {
    for (CDevice* d : devices_)
        if (CDevice_Podlink* n = asNetwork(d); n && n->GetSerialNumber() == serial) return n;
    return nullptr;
}

// Keys from 1000 up are compared with the serial number, lower ones with the logical number: 999
// is a logical number, 1000 a serial one. The first match in list order wins, visible or not. The
// caller holds the list lock.
CDevice_Podlink* CDeviceList::findByKey(int32_t key) {
    for (CDevice* d : devices_) {
        CDevice_Podlink* n = asNetwork(d);
        if (!n) continue;
        if (key >= 1000 ? n->GetSerialNumber() == key : n->GetLogicalNumber() == key) return n;
    }
    return nullptr;
}

// The iterator is invalid afterwards, so loops fetch the next one before they call this.
void CDeviceList::takeOut(std::list<CDevice*>::iterator at) {
    // The record itself stays in records_ until the list ends.
    devices_.erase(at);
}

// which: 0 every network VCI, 1 those found by discovery, 2 the remote ones.
std::vector<CDevice_Podlink*> CDeviceList::copyNetwork(int which) {
    // Returning a copy lets callers do slow network work without holding the list lock. The
    // pointers stay good because records_ keeps the objects. If the lock cannot be had, the copy
    // is empty and the pass does nothing.
    std::vector<CDevice_Podlink*> out;
    ListLock lock(*this, "CDeviceList::copyNetwork");
    if (!lock) return out;
    for (CDevice* d : devices_) {
        CDevice_Podlink* n = asNetwork(d);
        // For 1 the comparison is true when the device is not remote, for 2 when it is: with which
        // 2 the left side is false, so only a remote device differs from it.
        if (n && (which == 0 || (which == 1) != n->IsRemoteDevice())) out.push_back(n);
    }
    return out;
}

void CDeviceList::checkAutoselection() {
    if (CChannelList* c = channelList()) c->CheckAutoselection();
}

void CDeviceList::savePool() {
    if (IServerRoot* root = TkGetServerRoot()) root->PoolDataSave(true, false);
}

// ---- updates ----

int32_t CDeviceList::UpdateFromMulticastList(const VciDeviceAnswer* answers, int32_t count,
                                             int32_t key, bool partial) {
    // Collects whether aging or merging altered anything. It is acted on after the lock is
    // released. A full pass ages the known devices first; a partial one concerns a single search
    // and skips aging, saving and the hardware query.
    bool changed = false;
    if (!partial) {
        // The buffer has one byte more than the size passed on and starts out zeroed, so the text
        // stays terminated even if all 1020 bytes are used.
        char ip[kIpConfigSize + 1] = {};
        netInterfaceGetAllIP(ip, kIpConfigSize);
        // An empty answer does not count as a change, so a tester without any address for a moment
        // does not make its devices vanish.
        const bool newConfig = ip[0] && testerIpConfig_ != ip;
        if (newConfig) {
            testerIpConfig_ = ip;
            TkTrace(kTraceDebug1, "IP-configuration of tester changed to: %s", ip);
            TK_SYSLOG_EVENT("running", "CDeviceList::UpdateFromMulticastList",
                            "IP-configuration of tester changed", ip, false);
        }
        ListLock lock(*this, "CDeviceList::UpdateFromMulticastList decrement");
        if (lock) {
            for (CDevice* d : devices_) {
                CDevice_Podlink* n = asNetwork(d);
                if (!n || !agedByDiscovery(n)) continue;
                // After a change of the tester's addresses the earlier findings no longer count,
                // so these devices become invisible at once. Those that answered this search are
                // merged again below.
                if (newConfig) {
                    n->SetVisibility(0);
                    changed = true;
                    continue;
                }
                // Each full pass costs one count, so a device with a visibility of 3 survives two
                // silent passes and goes invisible in the third.
                n->DecrementVisibility();
                if (!n->IsVisible()) {
                    TkTrace(kTraceDebug1,
                            "CDeviceList::UpdateFromMulticastList set device %02d/%06ld as "
                            "invisible",
                            int(n->GetLogicalNumber()), long(n->GetSerialNumber()));
                    changed = true;
                }
            }
        }
    }

    if (count < 1 || !answers) {
        // A partial search for one logical number that brings no answer is proof enough to make
        // that device invisible without aging. A search for all VCIs is excluded by the comparison
        // with kAllVcis.
        if (partial && key < kAllVcis) {
            ListLock lock(*this, "CDeviceList::UpdateFromMulticastList");
            if (lock) {
                for (CDevice* d : devices_) {
                    CDevice_Podlink* n = asNetwork(d);
                    if (!n || n->GetLogicalNumber() != key) continue;
                    // Read before the visibility is cleared, since afterwards the old state would
                    // be lost. A device that was already invisible causes no new autoselection.
                    changed = changed || n->IsVisible();
                    n->SetAnnounceTime(false);
                    n->SetVisibility(0);
                    break;
                }
            }
        }
        if (changed) checkAutoselection();
        return 0;
    }

    // Reduces the answers to one per VCI before the lock is taken; the entries point into the
    // caller's array, which must outlive the loop below.
    const std::vector<const VciDeviceAnswer*> kept = TkOneAnswerPerVci(answers, count);

    {
        ListLock lock(*this, "CDeviceList::UpdateFromMulticastList");
        // The aging above may already have changed something, so the autoselection is rechecked
        // even when the merge cannot run.
        if (!lock) {
            if (changed) checkAutoselection();
            return 0;
        }
        for (const VciDeviceAnswer* a : kept) {
            const int32_t serial = TkAnswerSerial(*a);
            // Answers without a serial number or from the refused range never enter the list.
            if (serial == 0 || refusedSerial(serial)) continue;
            if (CDevice_Podlink* n = findNetwork(serial)) {
                if (n->UpdateFromMulticast(*a, true) > 0) changed = true;
                continue;
            }
            auto* n = new (std::nothrow) CDevice_Podlink;
            if (!n) continue;
            // Must come before insertNetwork, which needs the serial number from the answer to
            // find the place in the list.
            n->UpdateFromMulticast(*a, true);
            TkTrace(kTraceDebug1, "Add device (%d) from multicast to devicelist", int(serial));
            insertNetwork(n);
            changed = true;
        }
    }
    if (!partial) {
        // Partial results stay in memory until some later save; only a full pass writes the pool.
        // The hardware query is woken after each full pass with answers, changed or not.
        if (changed) savePool();
        if (hwInfoThread_) hwInfoThread_->SetUserEvent(0);
    }
    if (changed) checkAutoselection();
    // The number of answers passed in, including those that were refused or were doubles.
    return count;
}

int32_t CDeviceList::UpdateFromZphFind(const ZephraFinderEntry* records, int32_t count) {
    bool changed = false;
    {
        ListLock lock(*this, "CDeviceList::UpdateFromZphFind decrement");
        if (lock) {
            for (CDevice* d : devices_) {
                CDevice_Podlink* n = asNetwork(d);
                // The counterpart of agedByDiscovery: only visible, unconnected Zephra VCIs lose a
                // count here, so the two searches do not age each other's devices.
                if (!n || !n->IsVisible() || n->IsConnected() || !n->IsZephraDevice()) continue;
                n->DecrementVisibility();
                if (!n->IsVisible()) {
                    TkTrace(kTraceDebug1,
                            "CDeviceList::UpdateFromZphFind set device %02d/%06ld as invisible",
                            int(n->GetLogicalNumber()), long(n->GetSerialNumber()));
                    changed = true;
                }
            }
        }
    }
    // The aging has already happened, so finder runs without a result still let absent devices
    // become invisible.
    if (count < 1 || !records) {
        if (changed) checkAutoselection();
        return 0;
    }
    {
        ListLock lock(*this, "CDeviceList::UpdateFromZphFind add");
        if (lock) {
            for (int32_t i = 0; i < count; ++i) {
                const ZephraFinderEntry& e = records[i];
                if (e.serialNumber == 0) continue;
                CDevice_Podlink* n = findNetwork(e.serialNumber);
                if (n && n->IsZephraDevice()) {
                    if (n->UpdateFromZphFind(e) > 0) changed = true;
                    continue;
                }
                n = new (std::nothrow) CDevice_Podlink;
                if (!n) continue;
                n->UpdateFromZphFind(e);
                TkTrace(kTraceDebug1, "Add device (%d) from ZphFind to devicelist",
                        int(e.serialNumber));
                insertNetwork(n);
                changed = true;
            }
        }
    }
    // Both steps come after the lock has been released, and a run that only confirmed known
    // devices skips them.
    if (changed) {
        savePool();
        checkAutoselection();
    }
    return count;
}

int32_t CDeviceList::UpdateSerialPort(int32_t port, bool found, bool active) {
    bool changed = false;
    {
        ListLock lock(*this, "CDeviceList::UpdateSerialPort");
        if (!lock) return 0;
        CDevice* onPort = nullptr;
        for (CDevice* d : devices_) {
            auto* s = d->IsKind(kDeviceSerial) ? dynamic_cast<ISerialVci*>(d) : nullptr;
            if (!s) continue;
            // A port below 1 stands for no port at all: each serial VCI is set to not found and
            // not active.
            if (port < 1) {
                if (g_serialHooks.setState) g_serialHooks.setState(d, false, false);
            } else if (s->GetComPort() == port) {
                onPort = d;
            }
        }
        if (port >= 1) {
            // A port seen for the first time gets a device from the hook. It is owned by records_
            // from then on, like the network VCIs.
            if (!onPort && g_serialHooks.create) {
                onPort = g_serialHooks.create(port);
                if (onPort) {
                    records_.emplace_back(onPort);
                    devices_.push_back(onPort);
                }
            }
            if (onPort && g_serialHooks.setState) g_serialHooks.setState(onPort, found, active);
        }
        changed = true;
    }
    // The autoselection runs while the serial devices are still in the list but have their new
    // state; the removal follows under a lock of its own.
    if (changed) checkAutoselection();
    if (port < 1 || !found) {
        ListLock lock(*this, "CDeviceList::UpdateSerialPort remove");
        if (lock) {
            for (auto it = devices_.begin(); it != devices_.end();) {
                // Fetched first because takeOut makes the current iterator invalid. The objects
                // remain in records_, so pointers held elsewhere do not dangle.
                auto next = std::next(it);
                if ((*it)->IsKind(kDeviceSerial)) takeOut(it);
                it = next;
            }
        }
    }
    return 1;
}

bool CDeviceList::SetPoolData(const DevicePoolRecord* records, int32_t count) {
    ListLock lock(*this, "CDeviceList::SetPoolData");
    if (!lock) return false;
    if (!records || count < 1) return true;
    std::vector<bool> used(size_t(count), false);
    // Each round takes the smallest serial number not used yet, so 300, 100, 200 are added as 100,
    // 200, 300. This gives the order that insertNetwork relies on, although the records are simply
    // appended.
    for (int32_t round = 0; round < count; ++round) {
        int32_t best = -1;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t s = records[i].serialNumber;
            // Records with a serial number outside 1 to 9999999 are left out. Once only such
            // records remain, best stays -1 and the outer loop ends.
            if (used[size_t(i)] || s <= 0 || s >= kMaxPoolSerial) continue;
            if (best < 0 || s < records[best].serialNumber) best = i;
        }
        if (best < 0) break;
        used[size_t(best)] = true;
        const DevicePoolRecord& r = records[best];
        auto* n = new (std::nothrow) CDevice_Podlink;
        if (!n) continue;
        n->SetSerialNumber(r.serialNumber);
        n->SetLogicalNumber(r.logicalNumber);
        n->SetLastUseTime(uint32_t(r.lastUseTime));
        n->SetBoardCode(r.boardCode);
        n->SetHwVersion(r.hwVersion);
        // The marker from PoolLoad is not a time. It is turned into the remote setting and
        // replaced by 0, since any other value would make IsVisible false for good.
        if (r.deregistrationTime == kRemoteRecordMarker) {
            hasRemote_ = true;
            n->SetRemoteAddress(true, r.ipAddress.GetData(), r.locationText.GetData());
            n->SetDeregistrationTime(0);
        } else {
            n->SetDeregistrationTime(uint32_t(r.deregistrationTime));
        }
        records_.emplace_back(n);
        devices_.push_back(n);
    }
    return true;
}

// Returns how many records there are to save, even if room is smaller or records is null. A caller
// can thus ask for the number first, allocate, and then call again; it must not take the result as
// the number of filled records.
int32_t CDeviceList::GetPoolData(DevicePoolRecord* records, int32_t room) {
    CConfiguration* c = configuration();
    const int32_t days = c ? c->values.registrationExpireTime : 0;
    int64_t limit = -1; // no limit
    if (days > 0) {
        // With 30 days the limit lies 2592000 seconds back, and devices deregistered at or before
        // it are left out. A negative limit is raised to 0 because below zero means no limit.
        limit = int64_t(TkNowSeconds()) - int64_t(days) * kSecondsPerDay;
        if (limit < 0) limit = 0;
    }
    ListLock lock(*this, "CDeviceList::GetPoolData");
    if (!lock) return 0;
    int32_t n = 0;
    for (CDevice* d : devices_) {
        CDevice_Podlink* p = asNetwork(d);
        if (!p) continue;
        const uint32_t dereg = p->GetDeregistrationTime();
        // A deregistration time of 0 means still registered, and such devices are kept whatever
        // their age.
        if (dereg != 0 && limit >= 0 && int64_t(dereg) <= limit) continue;
        if (records && n < room) {
            DevicePoolRecord& r = records[n];
            r = DevicePoolRecord();
            r.serialNumber = p->GetSerialNumber();
            r.logicalNumber = p->GetLogicalNumber();
            r.deregistrationTime = int32_t(dereg);
            r.lastUseTime = int32_t(p->GetLastUseTime());
            r.boardCode = p->GetUpdateBoardCode();
            r.hwVersion = p->GetHwVersion();
            r.lanMac = p->GetLanMac();
            r.wlanMac = p->GetWlanMac();
            // PoolSave chooses the section of the file by this flag.
            r.remote = p->IsRemoteDevice();
            if (r.remote) {
                std::string ip = dotted(p->GetIpAddress());
                if (ip.size() > 20) ip.resize(20);
                r.ipAddress = ip.c_str();
                r.ipAddress.Trim();
                r.locationText = p->GetApplicationName();
            }
        }
        ++n;
    }
    return n;
}

// Replaces or removes the remote entry of a serial number. An existing remote entry is taken out
// first in either case, and add below 1 stops there, with true even if nothing matched. Texts that
// start with '0' and serial numbers from the refused range are turned down before the list is
// touched.
bool CDeviceList::SetRemoteDevice(int32_t add, const char* serialText, const char* ip,
                                  const char* logicalText, const char* name) {
    if (!serialText || !*serialText || *serialText == '0') return false;
    const int32_t serial = int32_t(std::strtol(serialText, nullptr, 10));
    // The serial text may carry a logical number: "123456/7" gives serial 123456, because strtol
    // stops at the slash, and slashNumber 7.
    const char* slash = std::strrchr(serialText, '/');
    const int32_t slashNumber = slash ? int32_t(std::strtol(slash + 1, nullptr, 10)) : 0;
    if (serial <= 0 || refusedSerial(serial)) return false;
    {
        ListLock lock(*this, "CDeviceList::SetRemoteDevice remove");
        if (!lock) return false;
        for (auto it = devices_.begin(); it != devices_.end();) {
            auto next = std::next(it);
            CDevice_Podlink* n = asNetwork(*it);
            if (n && n->IsRemoteDevice() && n->GetSerialNumber() == serial) {
                // The channels must let go of the device before it leaves the list, as they would
                // otherwise keep using an entry that is no longer listed.
                if (CChannelList* c = channelList()) c->RemoveDevice(n);
                takeOut(it);
            }
            it = next;
        }
    }
    if (add < 1) return true;
    auto* n = new (std::nothrow) CDevice_Podlink;
    if (!n) return false;
    n->SetSerialNumber(serial);
    // The separate text goes first: "12" gives 12. If it is empty or starts with '0', the number
    // behind the slash is used, and without a slash the result is 0.
    int32_t logical = 0;
    if (logicalText && *logicalText && *logicalText != '0')
        logical = int32_t(std::strtol(logicalText, nullptr, 10));
    else if (slash)
        logical = slashNumber;
    n->SetLogicalNumber(logical);
    n->SetRemoteAddress(true, ip, name);
    // The connection is tried before the device joins the list and without the list lock, so other
    // users of the list are not held up meanwhile. A serial text with a slash skips this try.
    if (!slash) n->VerifyRemoteConnection(false);
    {
        ListLock lock(*this, "CDeviceList::SetRemoteDevice add");
        if (!lock) {
            // The device has not reached records_ yet, so nobody else would free it. After the
            // lines below the list owns it.
            delete n;
            return false;
        }
        records_.emplace_back(n);
        devices_.push_back(n);
    }
    if (hasRemote_ && remoteThread_) {
        // Pass 0 is the one in which CheckRemoteTable also tries devices that are not visible, so
        // the reset gives the new entry a try in the next pass.
        remotePass_ = 0;
        remoteThread_->SetUserEvent(0);
    } else {
        // Has to be set before StartRemote, which refuses to start without it.
        hasRemote_ = true;
        StartRemote(5000);
    }
    return true;
}

bool CDeviceList::UpdateHwInfo() {
    // In the loop the query stands left of the ||, so it runs for each device; the other way
    // round, the first success would skip the rest.
    bool any = false;
    for (CDevice_Podlink* n : copyNetwork(0))
        any = n->QueryHwVersion() || any;
    if (any) savePool();
    return any;
}

// Pings the devices that are not remote, without holding the list lock, and returns how many were
// tried, not how many answered.
int32_t CDeviceList::PingVciTable() {
    const std::vector<CDevice_Podlink*> local = copyNetwork(1);
    for (CDevice_Podlink* n : local)
        n->PingVerifyIP();
    return int32_t(local.size());
}

int32_t CDeviceList::CheckRemoteTable() {
    // Both rounds work on the same copy, so an entry added meanwhile waits for the next pass.
    const std::vector<CDevice_Podlink*> remote = copyNetwork(2);
    for (CDevice_Podlink* n : remote)
        n->VerifyRemoteConnection(true);
    if (remotePass_ == 0)
        for (CDevice_Podlink* n : remote)
            n->VerifyRemoteConnection(false);
    // The invisible ones are tried on every eleventh pass.
    remotePass_ = (remotePass_ + 1) % kRemotePassWrap;
    return int32_t(remote.size());
}

// ---- lookups ----

int32_t CDeviceList::GetCount() {
    ListLock lock(*this, "CDeviceList::GetCount");
    return lock ? int32_t(devices_.size()) : 0;
}

// Takes no lock itself. An index from GetCount stays valid only while the list does not change, so
// a caller that walks the list by index should hold Lock around the whole loop.
CDevice* CDeviceList::GetAt(int32_t index) {
    if (index < 0 || size_t(index) >= devices_.size()) return nullptr;
    auto it = devices_.begin();
    std::advance(it, index);
    return *it;
}

bool CDeviceList::IsDeviceInList(CDevice* device) {
    ListLock lock(*this, "CDeviceList::IsDeviceInList");
    // Without the lock the answer is unknown and counts as yes, so a device is not reported as
    // gone just because the list was busy.
    if (!lock) return true;
    for (CDevice* d : devices_)
        if (d == device) return true;
    return false;
}

// Picks a device only if the choice is clear. Serial devices, visible local VCIs with the value
// 43, and other visible local VCIs on medium 0 are counted apart, and the last of each group is
// remembered; with a count of 1 that is the only one. Remote devices and those on another medium
// do not take part.
CDevice* CDeviceList::GetAutoselection(int32_t networkWeight, int32_t serialWeight) {
    ListLock lock(*this, "CDeviceList::GetAutoselection");
    if (!lock) return nullptr;
    int32_t s = 0, p = 0, l = 0;
    CDevice *lastS = nullptr, *lastP = nullptr, *lastL = nullptr;
    for (CDevice* d : devices_) {
        if (d->IsKind(kDeviceSerial)) {
            ++s;
            lastS = d;
            continue;
        }
        CDevice_Podlink* n = asNetwork(d);
        if (!n || !n->IsVisible() || n->IsRemoteDevice()) continue;
        if (n->GetBcValue() == 43) {
            ++p;
            lastP = n;
        } else if (n->GetAccessMedium() == 0) {
            ++l;
            lastL = n;
        }
    }
    // A single device of this group wins over the others, whatever the weights are.
    if (p == 1) return lastP;
    if (s != 1 && l != 1) return nullptr;
    // The weights matter only if there is exactly one candidate on both sides; equal weights then
    // favour the serial one. With two serial devices and one on LAN, the LAN device is taken by
    // the next line.
    if (s == 1 && (serialWeight >= networkWeight || l != 1)) return lastS;
    if (l == 1 && (networkWeight >= serialWeight || s != 1)) return lastL;
    return nullptr;
}

// Finds the one device that fits the key. result is written only when the search fails, and it
// stays untouched if the lock cannot be had, so callers should preset it and test the pointer.
CDevice* CDeviceList::GetDevice(int32_t key, bool visibleOnly, int32_t& result) {
    ListLock lock(*this, "CDeviceList::GetDevice");
    if (!lock) return nullptr;
    auto pick = [&](bool visible, int32_t& n) {
        CDevice* found = nullptr;
        // Reset on each call, because the second search reuses the same counter.
        n = 0;
        for (CDevice* d : devices_)
            if (d->GetDeregistrationTime() == 0 && d->Matches(key, visible)) {
                ++n;
                found = d;
            }
        return found;
    };
    int32_t n = 0;
    CDevice* d = pick(visibleOnly, n);
    if (n == 1) return d;
    // Keeps the first count, since the second search overwrites n. Two invisible devices with the
    // number 5 give n = 0 in the second search, yet the result must still be ambiguous.
    const int32_t matched = n;
    // Several matches are narrowed to the visible ones: if one of two devices with the same number
    // is visible, it is the one meant.
    if (n > 1 && !visibleOnly) {
        d = pick(true, n);
        if (n == 1) return d;
    }
    // Only keys from 0 to 254 can be ambiguous numbers; with others, such as 255 or a serial
    // number, several matches are reported as no device.
    result = matched >= 2 && key >= 0 && key <= 254 ? kListAmbiguousNumber : kListNoDevice;
    return nullptr;
}

// The array comes from calloc and has to be released with free by the caller, while the devices in
// it stay with the list. With no match, no lock or no memory, array is null and count 0.
int32_t CDeviceList::GetDevices(int32_t key, bool visibleOnly, CDevice**& array, int32_t& count) {
    array = nullptr;
    count = 0;
    ListLock lock(*this, "CDeviceList::GetDevices");
    if (!lock) return 0;
    std::vector<CDevice*> found;
    for (CDevice* d : devices_)
        if (d->GetDeregistrationTime() == 0 && d->Matches(key, visibleOnly)) found.push_back(d);
    if (found.empty()) return 0;
    array = static_cast<CDevice**>(std::calloc(found.size(), sizeof(CDevice*)));
    if (!array) return 0;
    std::copy(found.begin(), found.end(), array);
    count = int32_t(found.size());
    return count;
}

// Looks for visible, registered network VCIs that fit the key but cannot be told apart. result
// keeps its value when there is no clash.
void CDeviceList::CheckDuplicates(int32_t key, bool, int32_t& result) {
    // The records are read as the merges change them: under the list's lock.
    ListLock lock(*this, "CDeviceList::CheckDuplicates");
    if (!lock) return;
    std::vector<CDevice_Podlink*> m;
    for (CDevice* d : devices_)
        if (CDevice_Podlink* n = asNetwork(d);
            n && n->GetDeregistrationTime() == 0 && n->Matches(key, true))
            m.push_back(n);
    if (m.size() < 2) return;
    // Compares each pair once. Logical numbers of 0 or below do not clash, since several devices
    // may be without a number.
    for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = i + 1; j < m.size(); ++j)
            if (m[i]->GetLogicalNumber() > 0 &&
                m[i]->GetLogicalNumber() == m[j]->GetLogicalNumber()) {
                result = kListAmbiguousNumber;
                return;
            }
    // Reached only if no numbers clash, so a shared number is reported in preference to a shared
    // address.
    for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = i + 1; j < m.size(); ++j)
            if (m[i]->GetIpAddress() == m[j]->GetIpAddress()) {
                result = kListAmbiguousAddress;
                return;
            }
}

bool CDeviceList::CountDeviceTypes(int32_t& serial, int32_t& networkLan, int32_t& networkWlan,
                                   int32_t& eflo) {
    // Cleared before the lock is tried, so a false result comes with four zeros. Invisible devices
    // are not counted.
    serial = networkLan = networkWlan = eflo = 0;
    ListLock lock(*this, "CDeviceList::CountDeviceTypes");
    if (!lock) return false;
    for (CDevice* d : devices_) {
        if (!d->IsVisible()) continue;
        if (d->IsKind(kDeviceSerial)) {
            ++serial;
        } else if (CDevice_Podlink* n = asNetwork(d)) {
            // Tested before the medium, so a device with board code 26 counts as eflo and not as
            // LAN or WLAN too.
            if (n->GetUpdateBoardCode() == 26)
                ++eflo;
            else if (n->GetAccessMedium() == 0)
                ++networkLan;
            else
                ++networkWlan;
        }
    }
    return true;
}

int32_t CDeviceList::Deregister(const char* serialText) {
    const int32_t serial = serialText ? int32_t(std::strtol(serialText, nullptr, 10)) : 0;
    ListLock lock(*this, "CDeviceList::Deregister");
    if (!lock) return kListNotInList;
    // Numbers below 1000 are not looked up as serial numbers and are reported as not in the list,
    // as is a null text, which reads as 0.
    CDevice_Podlink* n = serial >= 1000 ? findNetwork(serial) : nullptr;
    if (!n) return kListNotInList;
    if (n->IsVisible()) return kListDeregisterVisible;
    // SetDeregistrationTime replaces 1 by the current time. GetPoolData later leaves the entry out
    // once the configured number of days has passed.
    n->SetDeregistrationTime(1);
    return 0;
}

// Keys work as in findByKey: below 1000 a logical number, otherwise a serial number. A null text
// reads as 0.
int32_t CDeviceList::ResetStatus(const char* keyText) {
    const int32_t key = keyText ? int32_t(std::strtol(keyText, nullptr, 10)) : 0;
    CDevice_Podlink* n = nullptr;
    {
        ListLock lock(*this, "CDeviceList::ResetStatus");
        if (!lock) return kListNotInList;
        n = findByKey(key);
    }
    if (!n) return kListNotInList;
    // Outside the list lock: the reset may need a discovery pass, which merges under it.
    n->CmdDisconnect(false);
    return n->commConnResetStatus();
}

uint32_t CDeviceList::DoKeyFinder(int32_t key) {
    CDevice_Podlink* n = nullptr;
    {
        ListLock lock(*this, "CDeviceList::DoKeyFinder");
        if (lock) n = findByKey(key);
    }
    // The finder runs after the lock is released, as it works on one device only. A failed lock
    // ends here too, since n is then still null.
    if (!n) return kResultErrorFlag | kListKeyFinderNoDevice;
    return uint32_t(n->RunKeyFinder());
}

void CDeviceList::typeWord(CDevice* d, C_String& out) {
    if (d->IsKind(kDeviceSerial)) {
        out = "Osprey";
    } else if (CDevice_Podlink* n = asNetwork(d)) {
        const int32_t code = n->GetUpdateBoardCode();
        out = code == 26 ? "EFLO" : code == 36 ? "TarrowConnect" : "Podlink";
    } else {
        out = "unknown";
    }
}

// Appends one block per device and neither clears the text nor adds an enclosing element, so the
// caller supplies both. Nothing is appended if the lock fails.
bool CDeviceList::GetDeviceInformationXML(C_String& text) {
    ListLock lock(*this, "CDeviceList::GetDeviceInformationXML");
    if (!lock) return false;
    for (CDevice* d : devices_) {
        CDevice_Podlink* n = asNetwork(d);
        const auto* s = d->IsKind(kDeviceSerial) ? dynamic_cast<ISerialVci*>(d) : nullptr;
        C_String type, line;
        typeWord(d, type);
        text += "<Device>\n";
        if (n) {
            line.Format("<Serial>%d</Serial>\n<Name>%d</Name>\n", int(n->GetSerialNumber()),
                        int(n->GetLogicalNumber()));
            text += line;
        }
        // The same field carries the board code of a network VCI or the COM port of a serial one,
        // and 0 for anything else.
        const int32_t code = n ? n->GetUpdateBoardCode() : s ? s->GetComPort() : 0;
        line.Format("<Type>%s</Type>\n<CodeOrPort>%d</CodeOrPort>\n<Visible>%d</Visible>\n"
                    "<Connected>%d</Connected>\n",
                    type.GetData(), int(code), d->IsVisible() ? 1 : 0, d->IsConnected() ? 1 : 0);
        text += line;
        C_String medium;
        if (n)
            medium = n->GetAccessMedium() == 0 ? "LAN" : "WLAN";
        else if (s)
            medium.Format("COM%d", int(s->GetComPort()));
        char ip[40] = {};
        // An address of 0 means none is known, so the field stays empty.
        if (n && n->GetIpAddress() != 0) n->GetIpText(ip, sizeof ip);
        // The address texts are temporaries that last until Format returns, so their pointers may
        // be used within this call only.
        line.Format("<Accessmedium>%s</Accessmedium>\n<IpAddress>%s</IpAddress>\n"
                    "<MacLAN>%s</MacLAN>\n<MacWLAN>%s</MacWLAN>\n",
                    medium.GetData(), ip, n ? n->GetLanMac().GetData() : "",
                    n ? n->GetWlanMac().GetData() : "");
        text += line;
        // The marks are left empty when they do not apply, while the deregistration is written out
        // as "no"; a reader has to expect both forms.
        line.Format("<Selection>%s</Selection>\n<AutoSelection>%s</AutoSelection>\n"
                    "<Remote>%s</Remote>\n<Deregister>%s</Deregister>\n",
                    d->GetSelectionMark() ? "yes" : "", d->GetAutoSelectionMark() ? "yes" : "",
                    n && n->IsRemoteDevice() ? "yes" : "",
                    d->GetDeregistrationTime() ? "yes" : "no");
        text += line;
        text += "</Device>\n";
    }
    return true;
}

void CDeviceList::TraceDeviceInformation() {
    ListLock lock(*this, "CDeviceList::TraceDeviceInformation");
    if (!lock) return;
    for (CDevice* d : devices_) {
        CDevice_Podlink* n = asNetwork(d);
        const auto* s = d->IsKind(kDeviceSerial) ? dynamic_cast<ISerialVci*>(d) : nullptr;
        C_String type, line, part;
        typeWord(d, type);
        line = " - Device ";
        if (n) {
            part.Format("SN:%06ld Name:%02ld", long(n->GetSerialNumber()),
                        long(n->GetLogicalNumber()));
            line += part;
        }
        // Stays as the placeholder in the line when the device has no address.
        char ip[40] = "-.-.-.-/-.-.-.-";
        if (n && n->GetIpAddress() != 0) n->GetIpText(ip, sizeof ip);
        C_String medium;
        if (n)
            medium = n->GetAccessMedium() == 0 ? "LAN" : "WLAN";
        else if (s)
            medium.Format("COM%d", int(s->GetComPort()));
        part.Format(" Visible:%d Connected:%d Type:%s CodeOrPort:%d Accessmedium:%s IP:%s "
                    "Selection:%s AutoSelection:%s Remote:%s",
                    d->IsVisible() ? 1 : 0, d->IsConnected() ? 1 : 0, type.GetData(),
                    int(n   ? n->GetUpdateBoardCode()
                        : s ? s->GetComPort()
                            : 0),
                    medium.GetData(), ip, d->GetSelectionMark() ? "yes" : "no",
                    d->GetAutoSelectionMark() ? "yes" : "no",
                    n && n->IsRemoteDevice() ? "yes" : "no");
        line += part;
        // The line goes to the system log first and falls back on the trace only if the log did
        // not take it, so it appears in one place.
        if (!TK_SYSLOG_EVENT("running", "CDeviceList::TraceDeviceInformation", "DeviceInfo",
                             line.GetData(), false))
            TkTrace(92, "%s", line.GetData());
    }
}

} // namespace tk
