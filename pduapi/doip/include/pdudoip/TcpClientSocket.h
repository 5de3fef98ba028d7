// A TCP connection to one DoIP entity with its own receive thread. Failures return false with
// the Winsock number of the reason in lastError(). The owner's close() only shuts the socket
// down while the receive thread runs; the descriptor is closed when no receive or send on it can
// run any more (by the thread at its end, or after the join).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "pdudoip/IpAddressRecord.h"
#include "pdudoip/WorkerThread.h"

namespace pdu {

class ATCPClientSocket : public AWorkerThread {
  public:
    enum State : uint32_t {
        kInitial = 1,
        kCreated = 2,
        kConnected = 3,
        kClosed = 4,
        kLost = 5,
    };
    // Errors the class sets itself.
    static constexpr uint32_t kErrAccess = 10013;       // a socket exists already
    static constexpr uint32_t kErrInvalidArg = 10022;   // port above 65535
    static constexpr uint32_t kErrNotSocket = 10038;    // no socket
    static constexpr uint32_t kErrIsConnected = 10056;  // connected already
    static constexpr uint32_t kErrNotConnected = 10057; // not connected
    static constexpr size_t kReceiveSize = 1024;
    // For this long after a send the receive thread looks for the answer without sleeping: an
    // entity answers within tens of µs, and waking a sleeping thread costs as much again.
    static constexpr uint64_t kAnswerPollUs = 200;

    explicit ATCPClientSocket(const IpAddressRecord& remote);
    ~ATCPClientSocket() override;

    bool open();
    virtual bool connect();
    bool send(const uint8_t* bytes, size_t count);
    // One receive of at most `size` bytes; an interrupted receive gives count 0 and true, and so
    // does the peer's orderly close with peerClosed set.
    bool receive(uint8_t* buffer, size_t size, size_t& count, bool& peerClosed);
    bool startReceive() { return start(0); }
    bool close();
    bool disconnect();
    // Receive time-out for the synchronous exchange before the thread starts (0: none).
    bool setReceiveTimeoutMs(uint32_t ms);

    uint32_t lastError() const { return lastError_; }
    uint32_t state() const { return state_; }
    void setState(uint32_t s) { state_ = s; }
    void setPort(uint32_t port) { port_ = port; }
    bool hasSocket() const { return fd_ >= 0; }

  protected:
    uint32_t run(uint32_t argument) override;
    void wake() override;
    virtual size_t onReceive(const uint8_t* bytes, size_t count) = 0;
    virtual bool onConnectionLost(bool normalEnd) = 0;

  private:
    void closeDescriptor();
    // Waits for data without sleeping while a send is recent; false when the window passed.
    bool pollForAnswer();

    std::atomic<int> fd_{-1};
    std::atomic<uint32_t> port_{13400};
    IpAddressRecord remote_;
    std::atomic<uint32_t> lastError_{0};
    std::atomic<uint32_t> state_{kInitial};
    std::atomic<uint64_t> lastSendUs_{0}; // system clock, real time whatever the engine's clock
    std::mutex sendLock_; // one message's bytes never interleave; the descriptor closes under it
};

} // namespace pdu
