/*
 * Keeps the periodic messages and message filters of each channel in its record and sends the
 * periodic ones from a single background thread. StartPeriodicMsg stores a copy of the message
 * with its first due time and gets the thread going; the thread wakes every few milliseconds,
 * collects what is due under ApiMutex and passes it to WriteMsgs after releasing that lock. The
 * filter functions maintain a second list, which PassesFilters evaluates against one message at a
 * time. StopPeriodicThread has to be called without ApiMutex held, because the thread needs that
 * lock to finish its cycle.
 */
#include "periodic_msgs.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "device_state.h"
#include "lasting.h"
#include "write_msgs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ptb {

namespace {

constexpr auto kCycle = std::chrono::milliseconds(5);

// The sender thread. It must end before the library's code goes away, so it is joined at
// unload instead of running until the process ends.
class CPeriodicSender {
  public:
    // Calling it again while the thread exists does nothing. Clearing stop_ here lets the sender
    // run again after stop().
    void startOnce() {
        std::lock_guard<std::mutex> g(lock_);
        if (thread_.joinable()) return;
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
            // Taking the handle out under the lock and joining after it is essential: run() needs
            // lock_ for its wait, so a join with the lock held would never return.
            t = std::move(thread_);
        }
        wake_.notify_all();
        if (t.joinable()) t.join();
    }

  private:
    struct Due {
        uint32_t channelId;
        PASSTHRU_MSG message;
    };
    void run() {
        std::vector<Due> due;
        for (;;) {
            due.clear();
            const uint32_t now = TickCount();
            {
                std::lock_guard<std::recursive_mutex> g(ApiMutex());
                // The signed difference stays right when the 32-bit tick count wraps: with nextDue
                // 0xFFFFFFFE and now 5 it is 7, so the entry is due.
                for (auto& ch : Device().channels)
                    for (auto& p : ch.periodic)
                        if (p.intervalMs != 0 && int32_t(now - p.nextDue) >= 0) {
                            // The message is copied, so the list may change while WriteMsgs runs;
                            // an entry stopped in that time can still go out once.
                            due.push_back({ch.channelId, p.message});
                            // Counted from now, not from the old due time, so a delay causes no
                            // burst: interval 100, due at 1000 and seen at 1004 gives 1104.
                            p.nextDue = now + p.intervalMs;
                        }
            }
            for (auto& d : due) {
                uint32_t one = 1;
                WriteMsgs(d.channelId, &d.message, &one, 0);
            }
            std::unique_lock<std::mutex> g(lock_);
            // The predicate catches a stop_ set before the wait began, when the notification
            // itself would be missed.
            if (wake_.wait_for(g, kCycle, [this] { return stop_; })) return;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

CPeriodicSender& Sender() {
    static Lasting<CPeriodicSender> s;
    return s.get();
}

// ISO15765_ADDR_TYPE of TxFlags: extended addressing, one address byte after the CAN id.
constexpr uint32_t kExtendedAddressing = 0x80;

// On an ISO 15765 channel the three messages of a flow-control filter are one CAN id each (and
// the address byte with extended addressing), all of one size; other channels are not checked.
bool FlowControlSizesFit(uint32_t protocolId, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                         const PASSTHRU_MSG& flowControl) {
    if (protocolId != 6 && protocolId != 8 && protocolId != 9 && protocolId != 16) return true;
    // The flow-control message's flag alone decides: with 0x80 set there, a 4-byte mask is
    // refused.
    const uint32_t size = (flowControl.TxFlags & kExtendedAddressing) ? 5 : 4;
    return mask.DataSize == size && pattern.DataSize == size && flowControl.DataSize == size;
}

} // namespace

uint32_t StartPeriodicMsg(uint32_t channelId, const PASSTHRU_MSG* pMsg, uint32_t* pMsgId,
                          uint32_t intervalMs) {
    if (!pMsgId || !pMsg) return ERR_NULL_PARAMETER;
    if (intervalMs == 0) return ERR_INVALID_TIME_INTERVAL;
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    ChannelRecord* ch = FindChannel(channelId);
    if (!ch) return ERR_INVALID_CHANNEL_ID;
    PeriodicMsgEntry e;
    e.messageId = ch->nextPeriodicId++;
    e.message = *pMsg;
    e.intervalMs = intervalMs;
    e.nextDue = TickCount() + intervalMs;
    ch->periodic.push_back(e);
    *pMsgId = e.messageId;
    // The entry is already in the list, and a newly started thread waits for ApiMutex until this
    // call returns.
    if (!Device().periodicThreadStarted.exchange(true)) Sender().startOnce();
    LogF("PassThruStartPeriodicMsg: ch=%lu id=%lu interval=%lu", (unsigned long)channelId,
         (unsigned long)e.messageId, (unsigned long)intervalMs);
    return STATUS_NOERROR;
}

uint32_t StopPeriodicMsg(uint32_t channelId, uint32_t msgId) {
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    ChannelRecord* ch = FindChannel(channelId);
    if (!ch) return ERR_INVALID_CHANNEL_ID;
    for (auto it = ch->periodic.begin(); it != ch->periodic.end(); ++it) {
        if (it->messageId != msgId) continue;
        ch->periodic.erase(it);
        LogF("PassThruStopPeriodicMsg: ch=%lu id=%lu", (unsigned long)channelId,
             (unsigned long)msgId);
        return STATUS_NOERROR;
    }
    return ERR_INVALID_MSG_ID;
}

// The channel is checked before the pointers, so a bad channel with null pointers reports
// ERR_INVALID_CHANNEL_ID.
uint32_t StartMsgFilter(uint32_t channelId, uint32_t filterType, const PASSTHRU_MSG* pMask,
                        const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                        uint32_t* pFilterId) {
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    ChannelRecord* ch = FindChannel(channelId);
    if (!ch) return ERR_INVALID_CHANNEL_ID;
    if (!pFilterId || !pMask || !pPattern) return ERR_NULL_PARAMETER;
    if (filterType != PASS_FILTER && filterType != BLOCK_FILTER &&
        filterType != FLOW_CONTROL_FILTER) {
        LastErrorText() = "Invalid filter type";
        return ERR_INVALID_FILTER_ID;
    }
    if (filterType == FLOW_CONTROL_FILTER && !pFlowControl) return ERR_NULL_PARAMETER;
    if (filterType == FLOW_CONTROL_FILTER &&
        !FlowControlSizesFit(ch->protocolId, *pMask, *pPattern, *pFlowControl)) {
        LastErrorText() = "Invalid flow-control filter: mask, pattern and flow-control message "
                          "must each hold one CAN id (4 bytes, 5 with extended addressing)";
        return ERR_INVALID_MSG;
    }
    MsgFilterEntry e;
    e.filterId = ch->nextFilterId++;
    e.filterType = filterType;
    e.mask = *pMask;
    e.pattern = *pPattern;
    // For pass and block filters pFlowControl is ignored and may be null.
    if (filterType == FLOW_CONTROL_FILTER) e.flowControl = *pFlowControl;
    ch->filters.push_back(e);
    *pFilterId = e.filterId;
    LogF("PassThruStartMsgFilter: ch=%lu type=0x%lx id=%lu", (unsigned long)channelId,
         (unsigned long)filterType, (unsigned long)e.filterId);
    return STATUS_NOERROR;
}

uint32_t StopMsgFilter(uint32_t channelId, uint32_t filterId) {
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    ChannelRecord* ch = FindChannel(channelId);
    if (!ch) return ERR_INVALID_CHANNEL_ID;
    for (auto it = ch->filters.begin(); it != ch->filters.end(); ++it) {
        if (it->filterId != filterId) continue;
        ch->filters.erase(it);
        LogF("PassThruStopMsgFilter: ch=%lu id=%lu", (unsigned long)channelId,
             (unsigned long)filterId);
        return STATUS_NOERROR;
    }
    return ERR_INVALID_FILTER_ID;
}

// Compares as many bytes as message, mask and pattern all have. A 12-byte message against a 4-byte
// mask and pattern is judged by its first 4 bytes; with no bytes to compare it matches. Mask
// ProtocolID 0 accepts any protocol.
bool FilterMatches(const PASSTHRU_MSG& m, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    if (mask.ProtocolID != 0 && mask.ProtocolID != m.ProtocolID) return false;
    uint32_t n = m.DataSize;
    if (mask.DataSize < n) n = mask.DataSize;
    if (pattern.DataSize < n) n = pattern.DataSize;
    if (n > PASSTHRU_MSG_DATA_SIZE) n = PASSTHRU_MSG_DATA_SIZE; // sizes come from the caller
    for (uint32_t i = 0; i < n; ++i)
        if ((m.Data[i] & mask.Data[i]) != (pattern.Data[i] & mask.Data[i])) return false;
    return true;
}

bool PassesFilters(const std::vector<MsgFilterEntry>& filters, const PASSTHRU_MSG& m) {
    bool anyPass = false, passMatched = false;
    for (const auto& f : filters) {
        const bool match = FilterMatches(m, f.mask, f.pattern);
        // A block match ends the search at once, so it wins over a pass match wherever it stands
        // in the list.
        if (f.filterType == BLOCK_FILTER && match) return false;
        if (f.filterType == PASS_FILTER || f.filterType == FLOW_CONTROL_FILTER) {
            anyPass = true;
            passMatched = passMatched || match;
        }
    }
    // With no pass-type filter, as with an empty list, the message goes through.
    return !anyPass || passMatched;
}

void StopPeriodicThread() {
    Sender().stop();
    // The flag is cleared after the join, so that a later StartPeriodicMsg starts a new thread.
    Device().periodicThreadStarted = false;
}

} // namespace ptb
