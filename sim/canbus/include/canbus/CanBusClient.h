// A participant of one simulated CAN bus, connected to canbusd over its Unix socket.
//
// Frames sent are queued on the bus and come back as a TxConfirmed event (or TxFailed) carrying
// the timestamp at which they completed on the bus; frames of the other participants arrive as
// Received events. Frames of one client go on the bus in the order sent; frames of different
// clients are ordered by arbitration. All methods may be called from several threads; after
// close() (or once the daemon went away) every call returns Closed (or Disconnected) and does
// nothing else.
#pragma once
#include "canbus/CanBusProtocol.h"
#include "canbus/CanFrame.h"
#include "canbus/CanResult.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace canbus {

struct CanClientEvent {
    enum class Kind : uint8_t {
        Received,    // frame from another participant
        TxConfirmed, // our frame with `tag` completed on the bus at frame.timestampUs
        TxFailed,    // our frame with `tag` was refused; status says why
        RxOverrun,   // the daemon dropped frames for us; dropped is the total so far
    };
    Kind kind = Kind::Received;
    CanFrame frame;
    uint32_t tag = 0;
    CanResult status = CanResult::Ok;
    uint64_t dropped = 0;
};

// What the daemon told us about the bus when we joined it.
struct CanBusInfo {
    uint32_t bitrate = 0;
    bool paced = false;
    uint16_t txWindow = 0; // frames we may have unconfirmed at once
    uint16_t rxQueue = 0;  // frames the daemon keeps for us before it drops
};

class CCanBusClient {
  public:
    CCanBusClient() = default;
    ~CCanBusClient();
    CCanBusClient(const CCanBusClient&) = delete;
    CCanBusClient& operator=(const CCanBusClient&) = delete;

    // "$VCI_SIM_DIR/canbusd.sock", or empty when VCI_SIM_DIR is not set.
    static std::string defaultSocketPath();

    // Asks, for the next open, that frames be sent at their start and held here until their
    // end (see kHelloEarlyDelivery): receive() and hasQueuedEvents() hand out nothing before
    // the time the frame ends, but no wake-up of the daemon lies between that time and ours.
    // unconfirmed() and waitAllConfirmed() count confirmations as they arrive, held or not.
    void setEarlyDelivery(bool on);
    // Joins the bus `busName` of the daemon at the default socket path / at socketPath.
    CanResult open(std::string_view busName, int timeoutMs = 2000);
    CanResult openAt(const std::string& socketPath, std::string_view busName, int timeoutMs = 2000);
    // Leaves the bus; frames not yet on it are discarded. Safe to call twice.
    void close();
    bool isOpen() const;
    // Threads waiting inside a call of this client now (asleep on its socket).
    int waitingCalls() const;
    CanBusInfo info() const;

    // Queues a frame; `tag` comes back in its TxConfirmed/TxFailed event. When the tx window is
    // full, waits up to timeoutMs (<0 without limit, 0 not at all) for a confirmation to free a
    // place, and returns QueueFull if none came.
    CanResult send(const CanFrame& frame, uint32_t tag = 0, int timeoutMs = 0);

    // The next event, waiting up to timeoutMs (<0 without limit, 0 polls).
    CanResult receive(CanClientEvent& ev, int timeoutMs);
    // The next Received frame, skipping (and discarding) the other events.
    CanResult receiveFrame(CanFrame& frame, int timeoutMs);
    // Waits until every frame sent is confirmed or failed; the events stay queued.
    CanResult waitAllConfirmed(int timeoutMs);

    // Frames sent and not yet confirmed.
    uint32_t unconfirmed() const;
    // Whether events already read from the socket wait for receive() (fd() then stays quiet).
    bool hasQueuedEvents() const;
    // Microseconds until the next event read already can be taken (it may be held until its
    // frame ends): 0 when it can be now, UINT64_MAX when none is queued (fd() then announces
    // the next). One call, so that an event falling due in between cannot be missed.
    uint64_t nextEventInUs() const;
    // Received frames lost: dropped by the daemon (as last reported) plus any dropped here
    // because receive() was not called for a long time.
    uint64_t droppedFrames() const;
    // Readable when the daemon sent something; call receive(ev, 0) until Timeout before polling,
    // since send() may already have read events into the queue.
    int fd() const;

    // Received frames kept here at most when receive() is not called.
    static constexpr size_t kLocalQueueMax = 16384;

  private:
    enum class Drain : uint8_t { Some, None, Gone };
    // Reads what the socket has into events_, waiting up to timeoutMs for the first byte
    // (the lock is released while waiting).
    Drain drainLocked(std::unique_lock<std::mutex>& lock, int timeoutMs);
    // Reads without waiting; None when nothing was there.
    Drain readLocked();
    bool handleRecord(const wire::Record& r);
    CanResult handshakeLocked(std::string_view busName, int timeoutMs);
    CanResult closedResult() const {
        return disconnected_ ? CanResult::Disconnected : CanResult::Closed;
    }
    // Ends the connection; the descriptor closes once no thread waits on it.
    void releaseLocked(bool byDaemon);
    void popLocked(CanClientEvent& ev);
    // The due time of the front event when it is held at nowUs, else 0.
    uint64_t heldLocked(uint64_t nowUs) const;

    mutable std::mutex m_;
    int fd_ = -1;
    bool open_ = false;
    bool disconnected_ = false;
    bool early_ = false;
    int waiters_ = 0; // threads polling fd_ with the lock released
    CanBusInfo info_;
    uint32_t unconfirmed_ = 0;
    uint64_t daemonDropped_ = 0;
    uint64_t localDropped_ = 0;
    size_t receivedQueued_ = 0;
    std::deque<CanClientEvent> events_;
    wire::CRecordReader reader_;
};

} // namespace canbus
