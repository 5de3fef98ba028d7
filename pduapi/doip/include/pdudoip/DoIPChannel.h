// The DoIP side of one logical link: finds its gateway entity, shares the entity connection,
// activates routing, registers the link's address pairs, sends diagnostic messages and turns
// what comes back into events that the UDS link polls. It runs no thread of its own: the
// connection's receive thread only queues, the module thread steps it.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pdudoip/DoIPSocketRegistry.h"
#include "pdudoip/UsTimer.h"

namespace pdu {

class CComParams;

class CDoIPChannel {
  public:
    enum Event : uint32_t {
        kEventResponse = 0,
        kEventAckCode = 1, // acknowledge with a non-zero code
        kEventNack = 2,
        kEventAckTimeout = 3,
        kEventConnectionLost = 4,
    };
    enum EventState : uint32_t {
        kStateNone = 0,
        kStateResponse = 1,
        // The link holds a response and has not yet said whether the exchange goes on: what
        // arrives meanwhile is kept (the next answers of a functional request).
        kStateTaken = 2,
        kStateInFlight = 3,
        kStateError = 4,
    };
    static constexpr uint32_t kNoResponseId = 0xFFFFFFFFu;
    static constexpr uint32_t kFunctionalResponseId = 0xFFFFFFFEu;

    using AckCallback = std::function<void(CDiagnosticACKRxMsg&)>;
    using DiagCallback = std::function<void(CDiagnosticRxMsg&)>;
    // (gateway logical address, out address, out result: 0, 0x11 or 0xB3)
    using EntityLookup = std::function<void(uint32_t, IpAddressRecord&, uint32_t&)>;

    CDoIPChannel() = default;
    ~CDoIPChannel();
    CDoIPChannel(const CDoIPChannel&) = delete;
    CDoIPChannel& operator=(const CDoIPChannel&) = delete;

    int setAckCallback(AckCallback cb);
    int setDiagCallback(DiagCallback cb);
    int setEntityLookup(EntityLookup cb);
    // Called on the receive thread after a message was queued, so the stepping thread need not
    // wait out its round.
    void setWakeCallback(std::function<void()> cb) { wake_ = std::move(cb); }
    bool hasQueuedMessages();
    // Whether a positive acknowledge alone wakes the stepping thread: not when responses
    // follow it, which wake it anyway (one thread switch less per exchange).
    void setAckWakes(bool wakes) { ackWakes_ = wakes; }

    uint32_t setComParams(const CComParams& cp);
    uint32_t connect();
    uint32_t disconnect();
    bool sendDiagMsg(uint32_t length, const uint8_t* bytes, uint32_t mode);
    bool sendDiagMsg(uint32_t length, const uint8_t* bytes) {
        return sendDiagMsg(length, bytes, requestAddrMode_);
    }
    void processTcp();
    // While a connection's receive thread steps a link, a connection found down is left to the
    // module thread: its handling releases the connection, whose thread must not be inside it.
    class ReceiveThreadStep {
      public:
        ReceiveThreadStep();
        ~ReceiveThreadStep();
        // True when a step on this thread left a connection loss for the module thread.
        bool lossLeft() const;
    };
    bool getEvent(uint32_t& event, uint32_t& uniqueResponseId);
    bool takeResponse(std::unique_ptr<CDiagnosticRxMsg>& out);
    void setEventState(uint32_t state);
    uint32_t eventState() const { return eventState_; }
    bool isWaitingForAck() const { return waiting_ != 0; }
    bool isRegistered() const { return registered_ != 0; }
    void onMessage(ARxMessage* message);

  private:
    struct AddressEntry {
        uint32_t uniqueResponseId;
        uint32_t ecuAddress;
        uint32_t secondaryAddress;
    };
    uint32_t openConnection();
    uint32_t performRoutingActivation();
    uint32_t registerChannel();
    void unregisterChannel();
    void flushQueue();
    void closeConnection();

    AckCallback ackCallback_;
    DiagCallback diagCallback_;
    EntityLookup entityLookup_;
    std::function<void()> wake_;
    std::atomic<bool> ackWakes_{true};
    DoipEntityKey key_;
    bool haveKey_ = false;
    TFunctorImplParam1<CDoIPChannel, ARxMessage> receiveFunctor_{this, &CDoIPChannel::onMessage};
    std::deque<std::unique_ptr<ARxMessage>> queue_;
    std::recursive_mutex mutex_;
    uint32_t event_ = kEventResponse;
    std::unique_ptr<CDiagnosticRxMsg> response_;
    uint32_t uniqueResponseId_ = kNoResponseId;
    UsTimer ackTimer_;
    uint32_t waiting_ = 0;
    uint32_t eventState_ = kStateNone;
    std::vector<AddressEntry> addresses_;
    uint8_t registered_ = 0;
    uint32_t physicalTarget_ = 0;

    uint32_t gatewayAddress_ = 0;
    uint32_t testerAddress_ = 0;
    uint32_t functionalAddress_ = 0xE400;
    uint32_t nackRetries_ = 2;
    uint32_t ctrlTimeout_ = 0;
    uint32_t aliveCheckTime_ = 0;
    uint32_t ackTimeoutUs_ = 2000000;
    uint32_t repeatCount_ = 0;
    uint32_t nackRetryPeriod_ = 0;
    uint32_t processingTime_ = 0;
    uint32_t activationType_ = 0;
    uint32_t requestAddrMode_ = 1;
    uint32_t testerPresentAddrMode_ = 1;
};

} // namespace pdu
