// Daemon-internal: one connection on a bus. The base class owns the socket, the bounded queue of
// what goes out and the drop counter; each front (Unix wire, slcan, socketcand) encodes and parses.
//
// How a connection ends: end of input calls onEndOfInput() and a failed read or write (the peer
// is gone) calls onPeerGone(); both end it at once unless a front overrides them to finish the
// commands it already has. dead() connections are removed by the daemon at the end of its turn.
#pragma once
#include "DaemonBus.h"

#include "canbus/CanFrame.h"
#include "canbus/CanResult.h"

#include <cstdint>
#include <deque>
#include <string>

namespace canbus {

class AParticipant {
  public:
    AParticipant(uint32_t id, int fd, IBusHub& hub) : hub_(hub), id_(id), fd_(fd) {}
    virtual ~AParticipant();
    AParticipant(const AParticipant&) = delete;
    AParticipant& operator=(const AParticipant&) = delete;

    uint32_t id() const { return id_; }
    int fd() const { return fd_; }
    CDaemonBus* bus() const { return bus_; }
    void setBus(CDaemonBus* bus) { bus_ = bus; }

    // Reads what the socket has and acts on it.
    void onReadable();
    // poll() reported a hang-up or an error on the socket.
    void hangUp();
    // A frame of another participant completed on the bus.
    virtual void onFrame(const CanFrame& f) = 0;
    // One of ours completed (status Ok) or was refused.
    virtual void onTxDone(uint32_t tag, CanResult status, const CanFrame& f) = 0;
    // Called once per loop turn, so input held back for lack of bus room can go on.
    virtual void resume() {}
    // Whether frames are offered at their start, stamped with their end (kHelloEarlyDelivery).
    virtual bool earlyDelivery() const { return false; }
    // Input is not read while the peer leaves its answers unread, so nothing here grows
    // without bound; the peer's own sends then block.
    virtual bool wantsInput() const {
        return !closing_ && !dead_ && !inputEnded_ && queue_.size() < backlogLimit() &&
               !outputFull();
    }
    bool wantsOutput() const;
    // Whether the socket is worth polling at all (not once both directions are finished).
    bool wantsPoll() const { return !dead_ && !(inputEnded_ && outputBroken_); }
    // Writes what it can without blocking.
    void flush();
    bool dead() const { return dead_; }
    bool closing() const { return closing_; }
    uint64_t dropped() const { return dropped_; }

  protected:
    struct OutItem {
        enum class Kind : uint8_t { Frame, TxDone, Raw } kind = Kind::Raw;
        CanFrame frame;
        uint32_t tag = 0;
        CanResult status = CanResult::Ok;
        std::string raw;
    };

    virtual void onBytes(const uint8_t* data, size_t n) = 0;
    virtual void encode(const OutItem& item, std::string& out) = 0;
    // Fronts that can tell the peer about drops append that here.
    virtual void encodeOverrun(uint64_t /*totalDropped*/, std::string& /*out*/) {}
    virtual void onEndOfInput() { dead_ = true; }
    virtual void onPeerGone() { dead_ = true; }

    // Bounded by the rx queue option; beyond it the frame is counted as dropped.
    void queueFrame(const CanFrame& f);
    void queueTxDone(uint32_t tag, CanResult status, const CanFrame& f);
    void queueRaw(std::string bytes);
    // Sends what is queued at the next flush, then ends the connection (after a protocol fault,
    // or once a front has finished its work).
    void closeAfterFlush() { closing_ = true; }
    void endConnection() { dead_ = true; }
    bool inputEnded() const { return inputEnded_; }
    // Whether the bytes waiting for the peer (with `more` about to be queued) reach the bound;
    // answers can be larger than the commands that caused them, so items alone bound nothing.
    bool outputFull(size_t more = 0) const { return queuedBytes_ + more >= kMaxQueuedBytes; }

    IBusHub& hub_;

  private:
    static constexpr size_t kChunkBytes = 16384;
    static constexpr size_t kMaxQueuedBytes = 256 * 1024;
    static size_t bytesOf(const OutItem& item) {
        return item.kind == OutItem::Kind::Raw ? item.raw.size() : sizeof(CanFrame);
    }
    void push(OutItem item);

    size_t backlogLimit() const {
        return size_t(hub_.options().rxQueue) + hub_.options().txWindow + 64;
    }
    void peerGone();

    uint32_t id_;
    int fd_;
    CDaemonBus* bus_ = nullptr;
    bool dead_ = false;
    bool closing_ = false;
    bool inputEnded_ = false;
    bool outputBroken_ = false;
    std::deque<OutItem> queue_;
    size_t framesQueued_ = 0;
    size_t queuedBytes_ = 0;
    uint64_t dropped_ = 0;
    bool dropsUnreported_ = false;
    std::string outBuf_;
    size_t outPos_ = 0;
};

} // namespace canbus
