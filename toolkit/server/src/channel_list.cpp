/*
 * Ties client processes to VCIs through numbered channels: a channel holds a selected and an
 * autoselected device, the bound client process and a keep-alive thread, and the list runs
 * autoselection and a cyclic check for dead clients. The device slots change under the channel
 * lock, the client binding under bindLock_ and the keep-alive object under keepaliveLock_. Binding
 * or releasing a client raises binding_, by which the process check notices that the client it
 * judged has since been replaced. Worker calls are counted by a gate, which a stop waits on, so no
 * channel or list goes away beneath a running call.
 */
#include "tkserver/channel_list.h"

#include "server_context.h"

#include "platform/timed_wait.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/configuration.h"
#include "tkserver/device.h"
#include "tkserver/device_list.h"
#include "tkserver/server_root.h"
#include "tkserver/vci_views.h"

#include <new>
#include <utility>

namespace tk {
namespace {

constexpr uint32_t kChannelLockMs = 10000;
constexpr uint32_t kKeepaliveMs = 5000;
constexpr uint32_t kDeviceLockMs = 2500;
constexpr uint32_t kRetryPauseMs = 1000;
constexpr int32_t kMaxChannels = 99;

// The AutoSelectChannel setting; -1 without a configuration.
int32_t autoSelectChannelSetting() {
    IServerRoot* root = TkGetServerRoot();
    CConfiguration* c = root ? root->GetConfiguration() : nullptr;
    return c ? c->values.autoSelectChannel : -1;
}

} // namespace

CChannel::CChannel() : mutex_(new (std::nothrow) C_Mutex(nullptr, false, true)) {
    if (mutex_) mutex_->SetTimeout(kChannelLockMs);
}

CChannel::~CChannel() {
    StopKeepalive();
    client_.Close();
}

bool CChannel::Lock(const char* requester) {
    return mutex_ && mutex_->Lock(requester);
}

void CChannel::Unlock() {
    if (mutex_) mutex_->UnLock();
}

// The test for a negative number matters because the setting reads -1 without a configuration; a
// channel numbered -1 would otherwise match it.
bool CChannel::isMarkChannel() const {
    return number_ >= 0 && number_ == autoSelectChannelSetting();
}

void CChannel::clearMark(CDevice* device) const {
    if (device && isMarkChannel()) device->SetSelectionMark(0);
}

void CChannel::SelectDevice(CDevice* device, bool autoselected) {
    if (!device || !Lock("CChannel::SelectDevice")) return;
    std::atomic<CDevice*>& slot = autoselected ? autoselected_ : selected_;
    // The old device loses its mark before the new one gets it, so selecting the same device again
    // still ends with the mark set. The mark is the channel number plus one (channel 0 gives 1),
    // which leaves 0 to mean unmarked.
    clearMark(slot.load());
    slot = device;
    if (isMarkChannel()) device->SetSelectionMark(number_ + 1);
    Unlock();
}

// With a device in only, the slot is emptied only while it holds that device; with null it is
// emptied whatever it holds. The slot is tested before the abort, so a client on another device
// keeps its connection, and again under the lock, because another thread may have selected
// something else in between.
void CChannel::DeselectDevice(bool autoselected, CDevice* only) {
    std::atomic<CDevice*>& slot = autoselected ? autoselected_ : selected_;
    if (only && slot.load() != only) return;
    if (IsClientProcessAlive()) AbortConnection(true);
    if (!Lock("CChannel::DeselectDevice")) return;
    if (!only || slot.load() == only) {
        clearMark(slot.load());
        slot = nullptr;
    }
    Unlock();
}

// Falls back to the selected device when no autoselection exists. Null also means that the channel
// lock was not obtained in time.
CDevice* CChannel::GetSelectedDevice(bool autoselected) {
    if (!Lock("CChannel::GetSelectedDevice")) return nullptr;
    CDevice* const a = autoselected_.load();
    CDevice* d = autoselected && a ? a : selected_.load();
    Unlock();
    return d;
}

void CChannel::AbortConnection(bool stopKeepalive) {
    C_ApiCall call("CChannel::AbortConnection", false);
    // Stopped before the lock: the keep-alive may itself be waiting for it.
    if (stopKeepalive) StopKeepalive();
    if (!Lock("CChannel::AbortConnection")) return;
    abortLocked(stopKeepalive);
    Unlock();
}

// Aborts for the process check, but only while the binding still has the number that the check
// saw. The number is tested before the lock to save the wait, after it because the wait can be
// long, and once more after the device commands, which run without bindLock_ and so leave time for
// a new client to bind.
void CChannel::AbortConnectionOf(uint64_t seen) {
    C_ApiCall call("CChannel::AbortConnection", false);
    if (binding_.load() != seen || !Lock("CChannel::AbortConnection")) return;
    bool released = false;
    if (binding_.load() == seen) {
        abortDevice();
        // Released only if nobody bound or released a client meanwhile.
        std::lock_guard<std::mutex> g(bindLock_);
        if (binding_.load() == seen) {
            ++binding_;
            clientId_ = 0;
            client_.Close();
            released = true;
        }
    }
    Unlock();
    // After the lock: the keep-alive may be waiting for it.
    if (released) StopKeepalive();
}

// The caller holds the channel lock. Process id 0 makes Connection return before its start step,
// so the last argument has no effect here.
void CChannel::abortLocked(bool stopKeepalive) {
    abortDevice();
    Connection(0, stopKeepalive, true);
}

// Disconnects one device at most: the autoselected one if it is connected, else the selected one
// if that is connected.
void CChannel::abortDevice() {
    CDevice* const a = autoselected_.load();
    CDevice* const s = selected_.load();
    CDevice* d = a && a->IsConnected() ? a : s && s->IsConnected() ? s : nullptr;
    if (d) {
        d->CmdAbort();
        d->CmdDisconnect(true);
    }
}

// Releases the present client, then binds processId unless it is 0. Each half raises binding_:
// from 4, the release gives 5 and the bind 6, so a check that saw 4 or 5 can no longer abort the
// new client.
void CChannel::Connection(uint32_t processId, bool stopKeepalive, bool startKeepalive) {
    {
        std::lock_guard<std::mutex> g(bindLock_);
        ++binding_;
        clientId_ = 0;
        try {
            client_.Close();
        } catch (...) {
            TkTrace(kTraceError, "Exception occured in function CChannel::Connection() - invalid "
                                 "client process handle\n");
        }
    }
    // Must run without bindLock_: a keep-alive whose check fails comes back into this method
    // through AbortConnection and needs that lock, while the stop waits for the keep-alive's call
    // to end.
    if (stopKeepalive) StopKeepalive();
    if (processId == 0) return;
    {
        std::lock_guard<std::mutex> g(bindLock_);
        // A client that is gone already is not bound.
        if (!client_.Open(processId)) return;
        ++binding_;
        clientId_ = processId;
    }
    if (startKeepalive) StartKeepalive();
}

bool CChannel::IsClientProcessAlive() {
    try {
        return client_.IsActive();
    } catch (...) {
        TkTrace(kTraceDebug1, "Exception occured in function CChannel::IsClientProcessAlive() - "
                              "invalid client process handle\n");
        return false;
    }
}

// Releases the client if its process has ended and hands out the new binding number, which the
// caller passes to AbortConnectionOf. If 6 was bound, the release makes it 7, and the abort goes
// ahead only while it is still 7.
bool CChannel::IsClientProcessDead(uint64_t* released) {
    try {
        // The check and the release are one step: a client bound meanwhile stays bound.
        std::lock_guard<std::mutex> g(bindLock_);
        uint32_t ended = 0;
        if (!client_.CloseIfEnded(ended)) return false;
        clientId_ = 0;
        const uint64_t after = ++binding_;
        if (released) *released = after;
        return true;
    } catch (...) {
        TkTrace(kTraceDebug1, "Exception occured in function CChannel::IsClientProcessDead() - "
                              "invalid client process handle\n");
        return true;
    }
}

void CChannel::StartKeepalive() {
    StopKeepalive();
    std::unique_ptr<CUserThread> started(
        new (std::nothrow) CUserThread(keepaliveThread, "CChannel::Keepalive", kKeepaliveMs, 2, 1));
    if (started && !started->ThreadStart(this, nullptr)) started.reset();
    {
        std::lock_guard<std::mutex> g(keepaliveLock_);
        std::swap(keepalive_, started);
    }
    // One started by another thread meanwhile gives way to this one.
    if (started) retireKeepalive(std::move(started));
}

void CChannel::StopKeepalive() {
    std::unique_ptr<CUserThread> stopping;
    {
        std::lock_guard<std::mutex> g(keepaliveLock_);
        stopping = std::move(keepalive_);
    }
    retireKeepalive(std::move(stopping));
}

// Outside keepaliveLock_: the keep-alive may be waking itself through it. Its object goes only
// after every call of the channel's keep-alives has left (a stop that ran out detaches it).
void CChannel::retireKeepalive(std::unique_ptr<CUserThread> keepalive) {
    if (keepalive) keepalive->ThreadStop();
    // Also waits when there was no thread to stop, since a keep-alive detached by an earlier stop
    // may still be inside a call on this channel.
    gate_.WaitIdle();
}

void CChannel::TriggerKeepalive() {
    // Holding the lock keeps the object alive during the call; once a stop has taken it out, the
    // trigger does nothing.
    std::lock_guard<std::mutex> g(keepaliveLock_);
    if (keepalive_) keepalive_->SetUserEvent(0);
}

bool CChannel::IsKeepaliveRunning() const {
    std::lock_guard<std::mutex> g(keepaliveLock_);
    return keepalive_ && !keepalive_->IsStopped();
}

bool CChannel::keepaliveThread(void* self, void*, int32_t reason) {
    // Returns before self is touched, because on the exit call of a detached thread the channel
    // may already be gone.
    if (reason == kReasonExit) return true;
    auto* ch = static_cast<CChannel*>(self);
    CWorkerGate::Call call(ch->gate_);
    switch (reason) {
    case kReasonStart:
        setTraceModule();
        return true;
    case kReasonInterval:
        return ch->keepaliveCheck();
    // User event 0, set by TriggerKeepalive after the device was found busy. The pause keeps the
    // repeated checks from following each other without a break.
    case 0:
        plat::pauseMs(kRetryPauseMs);
        return ch->keepaliveCheck();
    default:
        return true;
    }
}

// Sends a keep-alive to the autoselected device, else to the selected one. A device that stays
// locked for 2.5 seconds counts as busy, not as lost, and the check is repeated soon; only a
// failed command result ends the connection.
bool CChannel::keepaliveCheck() {
    C_ApiCall result;
    bool retry = true;
    if (!Lock("CChannel::keepaliveCheck")) return true;
    CDevice* d = autoselected_.load() ? autoselected_.load() : selected_.load();
    if (d) {
        if (d->Lock("keepaliveCheck", kDeviceLockMs)) {
            result.SetResult(uint32_t(d->CmdKeepalive()));
            d->Unlock();
            retry = false;
        }
    } else {
        retry = false;
    }
    Unlock();
    if (!result.Succeeded()) {
        // The argument must be false: this runs inside the keep-alive's own gated call, and
        // stopping the keep-alive from here would wait for itself forever.
        AbortConnection(false);
        return false;
    }
    if (retry) {
        TkTrace(kTraceDebug1, "CChannel::keepaliveCheck: Restart keepalive check");
        TriggerKeepalive();
    }
    return true;
}

CChannelList::CChannelList(int32_t count) {
    // A count outside 1 to 99 leaves the list empty, and GetChannel then answers null for every
    // number.
    if (count < 1 || count > kMaxChannels) return;
    channels_.reset(new (std::nothrow) CChannel[size_t(count)]);
    if (!channels_) return;
    count_ = count;
    for (int32_t i = 0; i < count; ++i)
        channels_[i].SetChannelNumber(i);
}

CChannelList::~CChannelList() {
    // The check thread walks the channels, so it has to end before they are freed.
    StopProcessCheck();
    channels_.reset();
}

CChannel* CChannelList::GetChannel(int32_t n) {
    return n >= 0 && n < count_ ? &channels_[n] : nullptr;
}

void CChannelList::SetAutoselection(int32_t channel, int32_t networkWeight, int32_t serialWeight) {
    autoChannel_ = channel;
    networkWeight_ = networkWeight;
    serialWeight_ = serialWeight;
}

// Channel -1 switches autoselection off, as GetChannel finds no channel for it.
void CChannelList::ResetAutoselection() {
    SetAutoselection(-1, 1, 2);
}

// First drops autoselections whose device has left the device list, on channels without a client,
// then chooses a device for the autoselection channel. True only when a device was selected; a
// channel with a client is left as it is. The pass lock lets one thread at a time do this and
// allows that thread to enter again.
bool CChannelList::CheckAutoselection() {
    std::lock_guard<std::recursive_mutex> pass(autoselectionPass_);
    for (int32_t i = 0; i < count_; ++i) {
        CChannel& ch = channels_[i];
        if (ch.HasClient() || !ch.HasAutoselection()) continue;
        CDevice* d = ch.GetSelectedDevice(true);
        if (deviceList_ && d && !deviceList_->IsDeviceInList(d)) {
            ch.DeselectDevice(true);
            TkTrace(kTraceDebug1, "Remove autoselection on channel %d (VCI is removed)", int(i));
        }
    }
    CChannel* ch = GetChannel(autoChannel_);
    if (!ch || ch->HasClient() || !deviceList_) return false;
    CDevice* c = deviceList_->GetAutoselection(networkWeight_, serialWeight_);
    const int n = int(autoChannel_);
    if (!c) {
        if (ch->HasAutoselection()) {
            ch->DeselectDevice(true);
            TkTrace(kTraceDebug1, "Remove autoselection on channel %d (VCI isn't available)", n);
        }
        return false;
    }
    if (c->IsKind(kDeviceSerial)) {
        // A serial device in working state 8 is not taken, and an autoselection made earlier is
        // withdrawn.
        if (c->GetWorkingState() == 8) {
            ch->DeselectDevice(true);
            TkTrace(kTraceDebug1, "Remove autoselection on channel %d (Osprey isn't available)", n);
            return false;
        }
        ch->SelectDevice(c, true);
        TkTrace(kTraceDebug1, "Set autoselection on channel %d with device OSPREY", n);
        return true;
    }
    ch->SelectDevice(c, true);
    TkTrace(kTraceDebug1, "Set autoselection on channel %d with device %d/%06ld", n,
            int(c->GetLogicalNumber()), long(c->GetSerialNumber()));
    return true;
}

// Takes the device out of both slots of every channel that holds it, which also aborts the
// connection of a live client there.
void CChannelList::RemoveDevice(CDevice* device) {
    if (!device) return;
    if (const auto* serial = dynamic_cast<const ISerialVci*>(device))
        TkTrace(kTraceDebug1, "Remove device Osprey on COM%d", int(serial->GetComPort()));
    else
        TkTrace(kTraceDebug1, "Remove device %06ld", long(device->GetSerialNumber()));
    for (int32_t i = 0; i < count_; ++i) {
        CChannel& ch = channels_[i];
        ch.DeselectDevice(true, device);
        ch.DeselectDevice(false, device);
    }
}

bool CChannelList::StartProcessCheck() {
    StopProcessCheck();
    processCheck_.reset(new (std::nothrow) CUserThread(processCheckThread, "CheckProcessList",
                                                       kProcessCheckMs, 0, 0));
    if (!processCheck_) return false;
    processCheck_->ThreadStart(this, nullptr);
    return true;
}

void CChannelList::StopProcessCheck() {
    if (processCheck_) processCheck_->ThreadStop();
    // The gate is waited for before the thread object goes, because ThreadStop may give up while a
    // check is still running.
    gate_.WaitIdle();
    processCheck_.reset();
}

bool CChannelList::processCheckThread(void* self, void*, int32_t reason) {
    if (reason == kReasonExit) return true;
    CWorkerGate::Call call(static_cast<CChannelList*>(self)->gate_);
    if (reason == kReasonStart)
        setTraceModule();
    else if (reason == kReasonInterval)
        static_cast<CChannelList*>(self)->CheckProcessList();
    return true;
}

void CChannelList::CheckProcessList() {
    for (int32_t i = 0; i < count_; ++i) {
        C_ApiCall result;
        // Caught per channel, so that an exception on one does not keep the remaining channels
        // from being checked.
        try {
            CChannel& ch = channels_[i];
            // What the pass saw: a later bind or release makes its abort void.
            const uint64_t binding = ch.GetBinding();
            // Read after the binding number: if a client binds between the two reads, the number
            // is already out of date and the abort below does nothing.
            const uint32_t id = ch.GetClientProcessId();
            if (id == 0) continue;
            uint64_t released = 0;
            if (ch.IsClientProcessDead(&released)) {
                TkTrace(kTraceWarning,
                        "###### Client process (%X) on channel %d is dead, abort connection",
                        unsigned(id), int(i));
                ch.AbortConnectionOf(released);
            } else if (!ch.HasClient()) {
                TkTrace(kTraceWarning,
                        "###### Connection to device on channel %d lost, abort connection for "
                        "process (%X)",
                        int(i), unsigned(id));
                ch.AbortConnectionOf(binding);
            }
        } catch (...) {
            result.OnException("CChannelList::CheckProcessList");
        }
    }
}

} // namespace tk
