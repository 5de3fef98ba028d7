/*
 * Moves messages over an open D-PDU link and reads a module's battery voltage. Dpdu_Send reshapes
 * the frame to what the link takes and starts one primitive; Dpdu_Receive polls the link's event
 * queue until data, a communication loss or the time limit ends it. Both hold a share of the link
 * entry meanwhile, and both report a loss through DetectCommLost before calling ShutdownDpdu. The
 * library's callback raises a shared event count that cuts short the pauses of a waiting receive.
 */
#include "dpdu_transfer.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "doip_prep.h"
#include "dpdu_client.h"
#include "dpdu_tables.h"
#include "lasting.h"
#include "library_paths.h"
#include "pdu_calls.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>

namespace ptb {

namespace {

constexpr uint32_t kNoResponseError = PDU_ERR_EVT_PROT_ERR; // with extra info 0x208
constexpr uint32_t kNoResponseExtra = 0x208;

// Besides the two named codes, a status with its top bit set counts as a loss: 0x80000001 is
// negative as int32_t. kPduFctFailed, which also stands in for a missing entry point, is not one.
bool IsCommLoss(uint32_t result) {
    return int32_t(result) < 0 || result == PDU_ERR_COMM_PC_TO_VCI_FAILED ||
           result == PDU_ERR_MODULE_NOT_CONNECTED;
}

// The steady clock does not jump when the system time is changed, so differences between these
// stamps stay meaningful.
uint64_t MonotonicMs64() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Reads the four header bytes high byte first: 00 00 07 E0 gives 0x7E0. The caller must have at
// least four bytes.
uint32_t CanId(const uint8_t* d) {
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

// An ISO-TP single-frame PCI at `pci` whose length fits in `available` bytes after it.
bool SingleFrameAt(const std::vector<uint8_t>& f, size_t pci, uint8_t& n) {
    // A high nibble of 0 marks a single frame and the low nibble is its length. For 02 3E 00 at
    // pci 0, n is 2 and 0+1+2 fits in 3 bytes. Length 0 is refused, bytes beyond the length are
    // allowed, and `n` counts only when the result is true.
    if (pci >= f.size() || (f[pci] >> 4) != 0) return false;
    n = f[pci] & 0x0F;
    return n >= 1 && pci + 1 + n <= f.size();
}

std::string ResourceSuffix(const BridgeLink& link) {
    if (!Settings().Logging.ExposeResourceId) return "";
    return " resourceId=0x" + ToHexUpper(link.resourceId) + " logicalLink='" +
           link.logicalLinkName + "'";
}

// The frame as the link takes it when it works without raw mode.
std::vector<uint8_t> Reshape(const BridgeLink& link, const uint8_t* data, uint32_t length) {
    std::vector<uint8_t> f(data, data + length);
    // Raw links take the frame as it is. Below 5 bytes there is no payload behind a 4-byte CAN id,
    // so such frames pass unchanged too.
    if (link.dpduRawMode || f.size() < 5) return f;
    const BridgeSettings& s = Settings();
    const bool apduOnly = link.iso15765 && s.Iso15765.UdsApduOnly;
    uint8_t n = 0;
    // Only the payload goes out here: 00 00 07 E0 02 3E 00 becomes 02 3E 00, and with UdsApduOnly
    // on an ISO15765 link the length byte goes as well, leaving 3E 00.
    if (link.idsSetByScan) {
        WriteLog("Dpdu_Send: rawMode=0 -> payload-only (id=0x" + ToHexUpper(CanId(data)) + ")");
        f.erase(f.begin(), f.begin() + 4);
        if (apduOnly && f.size() >= 2 && SingleFrameAt(f, 0, n)) {
            f = std::vector<uint8_t>(f.begin() + 1, f.begin() + 1 + n);
            WriteLog("ISO15765: payload-only mode -> converted ISO-TP SingleFrame to UDS payload");
        }
        return f;
    }
    const BridgeVariant backend = s.Backend.Type;
    if (backend == BridgeVariant::Brio || link.trx4410Can) {
        // A 29-bit id leaves the top three bits of its 32-bit field clear. A first byte of 0x18
        // passes this test and the header is cut; a byte of 0x20 or more cannot begin such an id,
        // so the frame is kept whole.
        WriteLog("Dpdu_Send: rawMode=0 -> keeping full frame (backend expects CAN-ID header)");
    } else if ((f[0] & 0xE0) == 0) {
        WriteLog("Dpdu_Send: rawMode=0 -> stripping CAN-ID header (id=0x" +
                 ToHexUpper(CanId(data)) + ")");
        f.erase(f.begin(), f.begin() + 4);
    }
    const bool keepsHeader =
        backend == BridgeVariant::TRX4410 || (backend == BridgeVariant::Brio && s.Host.Zephra);
    // Cuts the length byte behind the header and then everything after the payload. 00 00 07 E0 02
    // 3E 00 AA loses the 02, and the resize to 4+2 bytes drops the AA, leaving 00 00 07 E0 3E 00.
    if (apduOnly && keepsHeader && f.size() >= 6 && SingleFrameAt(f, 4, n)) {
        f.erase(f.begin() + 4);
        f.resize(4 + n);
        WriteLog("ISO15765: ZW/KAIRO mode -> kept CAN-ID header but stripped ISO-TP PCI (UDS "
                 "APDU only)");
    }
    return f;
}

// Settles whether Dpdu_Send asks for a receive cycle. WriteUsesSendRecv off means no for every
// link; other protocols then follow that switch alone, while ISO15765 also needs a host profile
// that wants it.
bool ExpectsResponse(const BridgeLink& link) {
    const BridgeSettings& s = Settings();
    if (!s.J2534.WriteUsesSendRecv) return false;
    if (!link.iso15765) return true;
    const bool profileWants = s.Host.Qrt || s.Host.Zephra ||
                              (s.Host.Kairo && s.Kairo.UseSendRecvIso15765) ||
                              (s.PcmflashProfileActive() && s.PCMflash.UseSendRecvIso15765);
    WriteLog(profileWants ? "Dpdu_Send: ISO15765 -> using SENDRECV (profile)"
                          : "Dpdu_Send: ISO15765 -> forcing send-only (no SENDRECV wait)");
    return profileWants;
}

// Totals shared by all receiving threads, hence the lock. `countAtSummary` remembers the total at
// the last log line, so the next one can report only what came since.
struct NoResponseCounters {
    std::mutex lock;
    uint64_t count = 0;
    uint32_t lastSummaryTick = 0;
    bool summaryWritten = false;
    uint64_t countAtSummary = 0;
};
NoResponseCounters& NoResponses() {
    static Lasting<NoResponseCounters> c;
    return c.get();
}

// Counts the events the library reports for the bridge's links; a receive that found the
// queue empty waits for the count to move (at most the 1 ms it would otherwise sleep).
struct LinkEventSignal {
    std::mutex lock;
    std::condition_variable moved;
    uint64_t count = 0;
};
// One signal serves all links, so an event on another link may end a pause early. That costs only
// an extra look at the caller's own queue.
LinkEventSignal& LinkEvents() {
    static Lasting<LinkEventSignal> s;
    return s.get();
}

uint64_t LinkEventCount() {
    LinkEventSignal& s = LinkEvents();
    std::lock_guard<std::mutex> g(s.lock);
    return s.count;
}

// The library's callback thread: an event was queued on a watched link.
void OnLinkEvent(T_PDU_EVT_DATA, UNUM32, UNUM32, void*, void*) {
    LinkEventSignal& s = LinkEvents();
    {
        // The count changes under the lock, so a waiter cannot miss it between testing and falling
        // asleep. The notify comes after the unlock, so the woken thread need not wait for this
        // one.
        std::lock_guard<std::mutex> g(s.lock);
        ++s.count;
    }
    s.moved.notify_all();
}

// The pause of a poll that found nothing: on a watched link it ends with the next event.
void AwaitLinkEvent(const BridgeLink& link, uint64_t seen) {
    if (!link.eventsWatched) {
        SleepMs(1);
        return;
    }
    LinkEventSignal& s = LinkEvents();
    std::unique_lock<std::mutex> g(s.lock);
    // Returns at once if the count has moved since `seen` was taken, and ignores spurious
    // wake-ups. The 1 ms cap lets the receive keep checking its time limit even when no event
    // comes.
    s.moved.wait_for(g, std::chrono::milliseconds(1), [&] { return s.count != seen; });
}

} // namespace

// False means that no callback was registered, also when the library lacks the entry point.
bool WatchLinkEvents(uint32_t hMod, uint32_t hCll) {
    auto fn = Binding().pdu.PDURegisterEventCallback;
    return Reachable(fn) && fn(hMod, hCll, &OnLinkEvent) == PDU_STATUS_NOERROR;
}

// RTLD_NOLOAD loads nothing; it adds a reference to the bridge library already in memory. The last
// holder of the pointer gives it back, so the callback's code stays mapped until then. Null when
// the library is not found.
std::shared_ptr<void> PinOwnLibrary() {
    void* self = dlopen(GetLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!self) return nullptr;
    return std::shared_ptr<void>(self, [](void* h) { dlclose(h); });
}

// Starts one primitive and returns without collecting a reply; that is Dpdu_Receive's work. True
// means that the library accepted the primitive.
bool Dpdu_Send(uint32_t handle, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
               std::string& error) {
    if (Device().commLost) {
        error = "Dpdu_Send: comm lost";
        return false;
    }
    // The share keeps the entry alive even when another thread closes the link meanwhile.
    const LinkPtr link = BridgeLinkTable().find(handle);
    if (!link) {
        error = "Dpdu_Send: invalid link handle";
        return false;
    }
    if (!data || length == 0) {
        error = "Dpdu_Send: no data";
        return false;
    }
    std::vector<uint8_t> frame = Reshape(*link, data, length);
    // One expected-response record per call: senders on other threads never see it change.
    PDU_EXP_RESP_DATA expected{};
    PDU_COP_CTRL_DATA ctrl{};
    // A timeout of 0 is sent as 1000.
    ctrl.Time = timeoutMs == 0 ? 1000 : timeoutMs;
    ctrl.NumSendCycles = 1;
    // The primitive type is SENDRECV either way; zero receive cycles turn it into a plain send.
    ctrl.NumReceiveCycles = ExpectsResponse(*link) ? 1 : 0;
    ctrl.TempParamUpdate = 0;
    ctrl.TxFlag = {0, nullptr};
    ctrl.NumPossibleExpectedResponses = 1;
    ctrl.pExpectedResponseArray = &expected;
    auto fn = Binding().pdu.PDUStartComPrimitive;
    UNUM32 hCop = 0;
    const uint32_t r = Reachable(fn)
                           ? uint32_t(fn(link->hMod, link->hCll, PDU_COPT_SENDRECV,
                                         UNUM32(frame.size()), frame.data(), &ctrl, nullptr, &hCop))
                           : kPduFctFailed;
    if (r != 0) {
        // At most the first 32 bytes of the reshaped frame go into the error text, which keeps
        // long transfers from flooding the log.
        const size_t n = frame.size() < 32 ? frame.size() : 32;
        std::string text = "PDUStartComPrimitive(SENDRECV-sendonly) failed with error " +
                           FormatHex(r) + " | tx[0.." + std::to_string(n) + "]=";
        for (size_t i = 0; i < n; ++i)
            text += (i ? " " : "") + ToHex2Upper(frame[i]);
        error = text;
        WriteLog(text);
        if (IsCommLoss(r)) {
            DetectCommLost("StartComPrimitive", int32_t(r));
            ShutdownDpdu(false); // the keep-loaded switch decides
        }
        return false;
    }
    link->lastPrimitiveHandle = hCop;
    link->lastSendTimeMs = MonotonicMs64();
    // `bytes` is the caller's length, which can exceed what was sent once Reshape has removed a
    // header or length byte.
    WriteLog("Dpdu_Send: link=" + std::to_string(handle) + " bytes=" + std::to_string(length) +
             " hCoP=" + std::to_string(hCop));
    error.clear();
    return true;
}

// True with data, or false with the reason in `error`. False with an empty `error` means that the
// time ran out without any no-response event, so callers must look at both.
bool Dpdu_Receive(uint32_t handle, std::vector<uint8_t>& data, uint32_t timeoutMs,
                  std::string& error) {
    data.clear();
    const LinkPtr link = BridgeLinkTable().find(handle);
    if (!link) {
        error = "Dpdu_Receive: invalid link handle";
        return false;
    }
    const PduEntryPoints& t = Binding().pdu;
    const uint32_t start = TickCount();
    // A timeout of 0 still allows about 1 ms of polling.
    const uint32_t limit = timeoutMs == 0 ? 1 : timeoutMs;
    bool sawNoResponse = false;
    for (;;) {
        // Unsigned subtraction survives the tick counter wrapping: from 0xFFFFFFF0 to 0x10 gives
        // 32.
        if (TickCount() - start > limit) {
            if (sawNoResponse)
                error = "Dpdu_Receive: no response (0x105/0x208)";
            else
                error.clear();
            return false;
        }
        const uint64_t seen = LinkEventCount(); // before the look: no event slips between
        PDU_EVENT_ITEM* item = nullptr;
        const uint32_t r = Reachable(t.PDUGetEventItem)
                               ? uint32_t(t.PDUGetEventItem(link->hMod, link->hCll, &item))
                               : kPduFctFailed;
        if (IsCommLoss(r)) {
            SafeDestroyItem(item);
            DetectCommLost("GetEventItem", int32_t(r));
            error = "Dpdu_Receive: comm lost";
            ShutdownDpdu(false); // the keep-loaded switch decides
            return false;
        }
        // Any other failure, including a missing entry point, is treated as nothing there yet and
        // polled again until the limit.
        if (r != 0) {
            SafeDestroyItem(item);
            // On this backend an empty link queue also leads to one look at the module's own
            // queue; the event found there is discarded and does not end the receive.
            if (Settings().Backend.Type == BridgeVariant::TRX4410 &&
                r == PDU_ERR_EVENT_QUEUE_EMPTY && Reachable(t.PDUGetEventItem)) {
                PDU_EVENT_ITEM* moduleEvent = nullptr;
                t.PDUGetEventItem(link->hMod, PDU_HANDLE_UNDEF, &moduleEvent);
                SafeDestroyItem(moduleEvent);
            }
            AwaitLinkEvent(*link, seen);
            continue;
        }
        if (!item) {
            AwaitLinkEvent(*link, seen);
            continue;
        }
        if (item->ItemType == PDU_IT_RESULT) {
            const auto* res = static_cast<const PDU_RESULT_DATA*>(item->pData);
            if (res && res->NumDataBytes > 0 && res->pDataBytes) {
                // The bytes belong to the item, so they are copied before it is destroyed. A
                // result without data falls through to the common destroy and the loop goes on.
                data.assign(res->pDataBytes, res->pDataBytes + res->NumDataBytes);
                SafeDestroyItem(item);
                error.clear();
                return true;
            }
        } else if (item->ItemType == PDU_IT_ERROR && item->pData) {
            const auto* e = static_cast<const PDU_ERROR_DATA*>(item->pData);
            const uint32_t code = uint32_t(e->ErrorCodeId), extra = e->ExtraErrorInfoId;
            // On an open ISO15765 link a no-response event does not end the receive, as an answer
            // may still follow. It is only remembered, and becomes the error text if the time runs
            // out.
            if (!Device().closing && link->iso15765 && code == kNoResponseError &&
                extra == kNoResponseExtra) {
                NoResponseCounters& c = NoResponses();
                std::lock_guard<std::mutex> g(c.lock);
                ++c.count;
                sawNoResponse = true;
                const uint32_t now = TickCount();
                // At most one summary a second, over all links. With a total of 12 and 5 at the
                // last summary it reports 7, and after a quiet spell that span is longer than a
                // second.
                if (!c.summaryWritten || now - c.lastSummaryTick >= 1000) {
                    WriteLog("Dpdu_Receive: no-response events (0x105/0x208) count_last_sec=" +
                             std::to_string(c.count - c.countAtSummary) + ResourceSuffix(*link));
                    c.summaryWritten = true;
                    c.lastSummaryTick = now;
                    c.countAtSummary = c.count;
                }
                SafeDestroyItem(item);
                if (timeoutMs == 0) SleepMs(1);
                continue;
            }
            WriteLog("Dpdu_Receive: CoP error event hCoP=" + std::to_string(item->hCop) +
                     " errId=0x" + ToHexUpper(code) + " (" + std::to_string(code) + ") extra=0x" +
                     ToHexUpper(extra) + " (" + std::to_string(extra) + ")" +
                     ResourceSuffix(*link));
        }
        SafeDestroyItem(item);
    }
}

// Looks up the IOCTL's id by name, runs it on the module and hands the number on as it comes.
// `millivolts` is 0 on every failure. The module table has no lock of its own, so the API lock
// must be held.
bool Dpdu_ReadVBatt(uint32_t moduleHandle, uint32_t& millivolts, std::string& error) {
    millivolts = 0;
    const auto& modules = DpduModuleTable();
    auto it = modules.find(moduleHandle);
    if (it == modules.end()) {
        error = "Dpdu_ReadVBatt: invalid module handle";
        return false;
    }
    const PduEntryPoints& t = Binding().pdu;
    uint32_t id = 0;
    const uint32_t r = Reachable(t.PDUGetObjectId)
                           ? uint32_t(t.PDUGetObjectId(
                                 PDU_OBJT_IO_CTRL, const_cast<CHAR8*>("PDU_IOCTL_READ_VBATT"), &id))
                           : kPduFctFailed;
    if (r != 0) {
        error = "Dpdu_ReadVBatt: PDUGetObjectId failed: " + FormatHex(r);
        return false;
    }
    PDU_DATA_ITEM* item = nullptr;
    const uint32_t io = SafeIoCtl(it->second, PDU_HANDLE_UNDEF, id, nullptr, &item);
    if (io != 0 || !item) {
        SafeDestroyItem(item);
        error = "Dpdu_ReadVBatt: PDUIoCtl failed: " + FormatHex(io);
        return false;
    }
    // Type and value are read before the item is destroyed, since `pData` goes with it; the
    // verdict is kept for the check below.
    const bool value = item->ItemType == PDU_IT_IO_UNUM32 && item->pData;
    if (value) millivolts = *static_cast<const uint32_t*>(item->pData);
    SafeDestroyItem(item);
    if (!value) {
        error = "Dpdu_ReadVBatt: unexpected output item type";
        return false;
    }
    error.clear();
    return true;
}

} // namespace ptb
