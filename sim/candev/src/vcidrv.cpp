/*
 * Emulates two CAN controllers inside the process, each with its own client connection to a bus of
 * canbusd. An exported call takes g_mutex, turns the descriptor into a Device and leaves the work
 * to helpers that expect the lock to be held. TRANSMIT sends a frame under a fresh tag and keeps
 * the record in pending; RECEIVE later matches the confirmation to it by that tag, or converts a
 * received frame. A lost connection is joined again from inside either path, which empties
 * pending. The candev functions at the end read or change the same state for tests.
 */
#include "candev/vcidrv.h"

#include "canbus/CanBusClient.h"
#include "platform/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr int kDevices = 2;
constexpr int kFdBase = 0x4000; // far from the process's real descriptors
// A TRANSMIT call with 0 or with 17 records is refused as a whole, before any record is looked at.
constexpr uint32_t kMaxTransmitCount = 16;

struct Device {
    // Says that a descriptor is handed out, not that the bus is there: after the daemon is lost
    // this stays true while client is closed, and busStateOf reports bus-off.
    bool open = false;
    canbus::CCanBusClient client;
    uint32_t nextTag = 1;
    // Keyed by the tag given to send. The record is kept because the confirmation has to return it
    // as the caller passed it.
    std::map<uint32_t, CanFrameRecord> pending; // sent, waiting for the bus
    std::deque<CanFrameRecord> failed;          // confirmations made here (failNextTransmits)
    candev::ControllerView view;
    uint32_t rxFrames = 0;
    uint32_t txErrors = 0;
    uint32_t rxLost = 0;
    uint8_t busState = 0;
    int failNext = 0;
    bool refuse = false;
};

// Not recursive: the exported functions lock it, so the helpers in this namespace must not call
// them.
std::mutex g_mutex;
Device g_dev[kDevices];
uint32_t g_version = CAN_DRV_VERSION;

// Monotonic time as time of day, fixed once so that a clock change cannot make the driver
// time jump.
int64_t monoToWallUs() {
    static const int64_t offset = int64_t(plat::wallUs()) - int64_t(plat::monoUs());
    return offset;
}

// The client's times are monotonic, so the offset to the time of day is added before the zero time
// is taken off: 2.5 s after the zero time gives 2500000. The cast keeps the low 32 bits, so the
// value starts again at 0 after 4294967296 us, about 71.6 minutes.
uint32_t driverTimeUs(const Device& d, uint64_t monoUs) {
    int64_t t = int64_t(monoUs) + monoToWallUs() - int64_t(d.view.zeroTimeS) * 1000000;
    return uint32_t(uint64_t(t));
}

const char* busNameOf(int c) {
    const char* env = getenv(c == 0 ? "VCI_CAN0_BUS" : "VCI_CAN1_BUS");
    // A variable that is set but empty counts as unset. It is read at each call, so a rejoin uses
    // the value of that moment.
    if (env && *env) return env;
    return c == 0 ? "can0" : "can1";
}

// Maps 0x4000 and 0x4001 to the two devices. Any other number, or a device that is not open, gives
// null, which callers turn into EBADF or their own empty answer.
Device* deviceOf(int fd) {
    int c = fd - kFdBase;
    if (c < 0 || c >= kDevices || !g_dev[c].open) return nullptr;
    return &g_dev[c];
}

int fail(int err) {
    errno = err;
    return -1;
}

bool recordValid(const CanFrameRecord& r) {
    // Flag bits other than these two are refused rather than ignored. The length limit holds for
    // remote frames too.
    if (r.length > 8 || (r.flags & ~(CAN_FRAME_FLAG_29BIT | CAN_FRAME_FLAG_REMOTE)) != 0)
        return false;
    return r.id <= ((r.flags & CAN_FRAME_FLAG_29BIT) ? 0x1FFFFFFFu : 0x7FFu);
}

// A restarted daemon is joined again at the next use, so the engine (which opens its devices
// once) keeps working; tries are spaced so a daemon that stays away costs little.
constexpr uint64_t kRejoinSpacingMs = 200;
// A rejoin runs inside TRANSMIT or RECEIVE with g_mutex held, so calls on the other device wait as
// long as this does.
constexpr int kRejoinTimeoutMs = 500;

bool rejoin(Device& d) {
    static uint64_t lastTryMs[kDevices] = {};
    int c = int(&d - g_dev);
    uint64_t now = plat::monoMs();
    // 0 means never tried, so the first loss leads to a try at once. A false result here is not a
    // failed join; the caller reports EIO and a later call tries again.
    if (lastTryMs[c] != 0 && now - lastTryMs[c] < kRejoinSpacingMs) return false;
    lastTryMs[c] = now;
    d.client.close();
    if (d.client.open(busNameOf(c), kRejoinTimeoutMs) != canbus::CanResult::Ok) return false;
    fprintf(stderr, "vcidrv: rejoined bus %s\n", busNameOf(c));
    d.pending.clear(); // the old daemon took their confirmations with it
    // Numbering can start again only because pending was emptied above; old entries would
    // otherwise share tags with new frames.
    d.nextTag = 1;
    return true;
}

bool gone(canbus::CanResult r) {
    return r == canbus::CanResult::Closed || r == canbus::CanResult::Disconnected ||
           r == canbus::CanResult::IoError;
}

// Records are handled one by one, and the call ends at the first that is refused. Those before it
// have been queued by then and get their confirmations as usual.
int transmit(Device& d, const CanTransmitArg* a) {
    if (!a || !a->frames) return fail(EFAULT);
    if (a->count == 0 || a->count > kMaxTransmitCount) return fail(EINVAL);
    const CanFrameRecord* recs = reinterpret_cast<const CanFrameRecord*>(uintptr_t(a->frames));
    for (uint32_t i = 0; i < a->count; ++i) {
        const CanFrameRecord& r = recs[i];
        if (!recordValid(r)) return fail(EINVAL);
        // Stands before the failNext branch, so a refused record does not use up one of the
        // failures asked for.
        if (d.refuse) return fail(EAGAIN);
        if (d.failNext > 0) {
            --d.failNext;
            CanFrameRecord c = r;
            c.txStatus = CAN_TX_STATUS_FAILED;
            c.direction = 0;
            // Stamped here, since the frame never gets to the bus. Records in failed therefore
            // keep the zero time that was in force at TRANSMIT.
            c.timestampUs = driverTimeUs(d, plat::monoUs());
            d.failed.push_back(c);
            ++d.txErrors;
            continue;
        }
        uint8_t flags = 0;
        if (r.flags & CAN_FRAME_FLAG_29BIT) flags |= canbus::kCanFlagExtended;
        if (r.flags & CAN_FRAME_FLAG_REMOTE) flags |= canbus::kCanFlagRemote;
        canbus::CanFrame f = canbus::makeCanFrame(r.id, r.data, r.length, flags);
        uint32_t tag = d.nextTag++;
        // A timeout of 0 means not waiting for room: a full window comes back as QueueFull and is
        // passed on as EAGAIN.
        canbus::CanResult sent = d.client.send(f, tag, 0);
        if (gone(sent) && rejoin(d)) {
            // A new tag is needed because rejoin has set the numbering back to 1. If the frame
            // kept, say, tag 40, a later frame would get 40 as well and emplace would not store
            // it.
            tag = d.nextTag++;
            sent = d.client.send(f, tag, 0);
        }
        switch (sent) {
        case canbus::CanResult::Ok:
            break;
        case canbus::CanResult::QueueFull:
            return fail(EAGAIN);
        case canbus::CanResult::InvalidFrame:
            return fail(EINVAL);
        default:
            return fail(EIO);
        }
        // Entering the record after the send is early enough: confirmations are read under the
        // same lock, so none can be looked up before this line.
        d.pending.emplace(tag, r);
        ++d.view.txFrames;
    }
    return 0;
}

// The next record for RECEIVE: true when one was made.
bool nextRecord(Device& d, CanFrameRecord& out, int& err) {
    // Failures made here go out first, ahead of events that the client already holds.
    if (!d.failed.empty()) {
        out = d.failed.front();
        d.failed.pop_front();
        return true;
    }
    for (;;) {
        canbus::CanClientEvent ev;
        canbus::CanResult r = d.client.receive(ev, 0);
        if (r == canbus::CanResult::Timeout) {
            err = EAGAIN;
            return false;
        }
        if (r != canbus::CanResult::Ok) {
            // After a successful rejoin there is simply nothing to read yet, so the caller sees
            // EAGAIN and not an error. EIO stays for a bus that could not be joined again.
            err = gone(r) && rejoin(d) ? EAGAIN : EIO;
            return false;
        }
        switch (ev.kind) {
        case canbus::CanClientEvent::Kind::Received: {
            out = CanFrameRecord{};
            out.flags = uint8_t((ev.frame.extended() ? CAN_FRAME_FLAG_29BIT : 0) |
                                (ev.frame.remote() ? CAN_FRAME_FLAG_REMOTE : 0));
            out.length = ev.frame.len;
            out.id = ev.frame.id;
            out.timestampUs = driverTimeUs(d, ev.frame.timestampUs);
            memcpy(out.data, ev.frame.data, ev.frame.payloadLen());
            out.direction = CAN_FRAME_RECEIVED;
            ++d.rxFrames;
            return true;
        }
        case canbus::CanClientEvent::Kind::TxConfirmed:
        case canbus::CanClientEvent::Kind::TxFailed: {
            auto it = d.pending.find(ev.tag);
            // continue applies to the for loop, not to the switch: the confirmation is skipped and
            // the next event is read.
            if (it == d.pending.end()) continue; // cleared by CLEAR_TX
            out = it->second;
            d.pending.erase(it);
            bool ok = ev.kind == canbus::CanClientEvent::Kind::TxConfirmed;
            out.txStatus = ok ? CAN_TX_STATUS_SENT : CAN_TX_STATUS_FAILED;
            out.direction = 0;
            // A confirmed frame has the time it completed on the bus. A failed one has none, so
            // the present time is used.
            out.timestampUs = driverTimeUs(d, ok ? ev.frame.timestampUs : plat::monoUs());
            if (!ok) ++d.txErrors;
            return true;
        }
        case canbus::CanClientEvent::Kind::RxOverrun:
            // Stored as reported and not added to the earlier value. No record is made, so the
            // loop goes on.
            d.rxLost = uint32_t(ev.dropped);
            continue;
        }
    }
}

// countOrCapacity has two meanings: on entry it is the address of the capacity, on return the
// number of records. The caller has to set it again before the next call.
int receive(Device& d, CanReceiveArg* a) {
    if (!a || !a->countOrCapacity || !a->frames) return fail(EFAULT);
    uint32_t capacity = *reinterpret_cast<const uint32_t*>(uintptr_t(a->countOrCapacity));
    CanFrameRecord* recs = reinterpret_cast<CanFrameRecord*>(uintptr_t(a->frames));
    uint32_t n = 0;
    int err = EAGAIN;
    // An error after the first record is not reported, because the records already taken would be
    // lost with it. With capacity 0 the loop does not run and the result is EAGAIN.
    while (n < capacity && nextRecord(d, recs[n], err))
        ++n;
    if (n == 0) return fail(err);
    a->countOrCapacity = n;
    return 0;
}

uint8_t busStateOf(const Device& d) {
    return d.client.isOpen() ? d.busState : uint8_t(CAN_BUS_OFF);
}

int ioctlLocked(Device& d, unsigned long request, void* arg) {
    switch (request) {
    case CAN_IOCTL_TRANSMIT:
        return transmit(d, static_cast<const CanTransmitArg*>(arg));
    case CAN_IOCTL_RECEIVE:
        return receive(d, static_cast<CanReceiveArg*>(arg));
    case CAN_IOCTL_CLEAR_TX:
        d.pending.clear();
        d.failed.clear();
        ++d.view.clearTxCalls;
        return 0;
    case CAN_IOCTL_SET_OPTION:
        ++d.view.optionCalls;
        return 0;
    default:
        break;
    }
    // The requests above check arg themselves or do not use it; those below all need it. A null
    // arg therefore gives EFAULT even when the request is unknown.
    if (!arg) return fail(EFAULT);
    switch (request) {
    case CAN_IOCTL_GET_VERSION:
        *static_cast<uint32_t*>(arg) = g_version;
        return 0;
    case CAN_IOCTL_GET_TIMESTAMP:
        *static_cast<uint32_t*>(arg) = driverTimeUs(d, plat::monoUs());
        return 0;
    case CAN_IOCTL_GET_BUS_STATE: {
        auto* a = static_cast<CanBusStateArg*>(arg);
        // word[0] is input and output in one: it must hold 2 on entry and is overwritten with the
        // state, so it has to be set before each call.
        if (a->word[0] != 2) return fail(EINVAL);
        a->word[0] = busStateOf(d);
        return 0;
    }
    case CAN_IOCTL_SET_MODE: {
        uint8_t m = *static_cast<const uint8_t*>(arg);
        if (m != CAN_MODE_NORMAL && m != CAN_MODE_LISTEN) return fail(EINVAL);
        d.view.mode = m;
        return 0;
    }
    case CAN_IOCTL_GET_STATUS: {
        auto* s = static_cast<CanStatusArg*>(arg);
        *s = CanStatusArg{};
        s->mode = d.view.mode;
        s->busState = busStateOf(d);
        s->txFrames = d.view.txFrames;
        s->rxFrames = d.rxFrames;
        s->txErrors = d.txErrors;
        s->rxLost = d.rxLost;
        return 0;
    }
    case CAN_IOCTL_SET_BUSPARAMS: {
        auto* p = static_cast<CanBusParamsArg*>(arg);
        if (p->baudrate == 0) return fail(EINVAL);
        d.view.busParams = *p;
        d.view.busParamsSet = true;
        ++d.view.busParamsCalls;
        return 0;
    }
    case CAN_IOCTL_SET_ZERO_TIME:
        // Takes effect for frames already waiting too, because their times are converted when
        // RECEIVE fetches them.
        d.view.zeroTimeS = static_cast<const CanZeroTimeArg*>(arg)->timeS;
        return 0;
    default:
        return fail(ENOTTY);
    }
}

} // namespace

int vcidrv_open(const char* path, int) {
    int c = -1;
    if (path && strcmp(path, CAN_DRV_DEVICE_0) == 0)
        c = 0;
    else if (path && strcmp(path, CAN_DRV_DEVICE_1) == 0)
        c = 1;
    if (c < 0) return fail(ENODEV);
    std::lock_guard lock(g_mutex);
    Device& d = g_dev[c];
    if (d.open) return fail(EBUSY);
    d.client.setEarlyDelivery(true);
    canbus::CanResult r = d.client.open(busNameOf(c), 1000);
    if (r != canbus::CanResult::Ok) {
        fprintf(stderr, "vcidrv: %s: cannot join bus %s: %s\n", path, busNameOf(c),
                canbus::canResultText(r));
        // Nothing of the view or the queues has been changed up to here, so a failed open leaves
        // the last session's values readable.
        return fail(ENXIO);
    }
    d.open = true;
    d.nextTag = 1;
    d.pending.clear();
    d.failed.clear();
    // Saved across the reset of the view two lines on; the other values in it, such as the zero
    // time and the counters, start afresh.
    bool busParamsSet = d.view.busParamsSet;
    CanBusParamsArg params = d.view.busParams;
    d.view = candev::ControllerView{};
    // Bus parameters stay with the controller, as in the hardware.
    d.view.busParamsSet = busParamsSet;
    d.view.busParams = params;
    d.view.open = true;
    d.rxFrames = d.txErrors = d.rxLost = 0;
    return kFdBase + c;
}

int vcidrv_ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard lock(g_mutex);
    Device* d = deviceOf(fd);
    if (!d) return fail(EBADF);
    return ioctlLocked(*d, request, arg);
}

int vcidrv_pollFd(int fd) {
    std::lock_guard lock(g_mutex);
    Device* d = deviceOf(fd);
    // A rejoin opens the client anew, so a descriptor fetched before it may no longer be the right
    // one to wait on.
    return d ? d->client.fd() : -1;
}

bool vcidrv_hasRecord(int fd) {
    std::lock_guard lock(g_mutex);
    Device* d = deviceOf(fd);
    // Failures made here never pass through the socket. A caller that only waited on the socket
    // would not wake up for them.
    return d && (!d->failed.empty() || d->client.hasQueuedEvents());
}

uint64_t vcidrv_nextRecordInUs(int fd) {
    std::lock_guard lock(g_mutex);
    Device* d = deviceOf(fd);
    if (!d) return UINT64_MAX;
    // 0 for a waiting failure, which can be fetched at once whatever the client still holds back.
    return d->failed.empty() ? d->client.nextEventInUs() : 0;
}

int vcidrv_close(int fd) {
    std::lock_guard lock(g_mutex);
    Device* d = deviceOf(fd);
    if (!d) return fail(EBADF);
    d->client.close();
    d->open = false;
    d->view.open = false;
    // Confirmations still outstanding are given up here. The view keeps its values, so tests can
    // read the counters after the close.
    d->pending.clear();
    d->failed.clear();
    return 0;
}

namespace candev {

ControllerView controller(int c) {
    std::lock_guard lock(g_mutex);
    if (c < 0 || c >= kDevices) return ControllerView{};
    // Returned as a copy made under the lock, so it does not change while a test looks at it. A
    // number out of range gives the default view.
    return g_dev[c].view;
}

void setDriverVersion(uint32_t version) {
    std::lock_guard lock(g_mutex);
    g_version = version;
}

void setBusState(int c, uint8_t state) {
    std::lock_guard lock(g_mutex);
    // Reported only while the client is connected; bus-off takes its place when the daemon is
    // gone.
    if (c >= 0 && c < kDevices) g_dev[c].busState = state;
}

void failNextTransmits(int c, int n) {
    std::lock_guard lock(g_mutex);
    // Replaces what is left of an earlier request and does not add to it. 0 ends the failures.
    if (c >= 0 && c < kDevices) g_dev[c].failNext = n;
}

void refuseTransmits(int c, bool refuse) {
    std::lock_guard lock(g_mutex);
    if (c >= 0 && c < kDevices) g_dev[c].refuse = refuse;
}

void resetControls() {
    std::lock_guard lock(g_mutex);
    g_version = CAN_DRV_VERSION;
    // Open devices, their connections, pending records and counters are left alone. Failed
    // confirmations already made also stay and are still handed out.
    for (Device& d : g_dev) {
        d.busState = 0;
        d.failNext = 0;
        d.refuse = false;
    }
}

} // namespace candev
