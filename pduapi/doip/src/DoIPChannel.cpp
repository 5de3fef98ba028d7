/*
 * Connects one logical link to a DoIP entity through the shared socket registry and carries its
 * diagnostic requests and answers. connect looks up the entity, acquires the connection, activates
 * routing if the connection is new, and registers the addresses to listen on. After sendDiagMsg,
 * onMessage queues what arrives, processTcp turns it into one pending event, and getEvent and
 * takeResponse hand that to the link. eventState_ says whether an exchange still accepts messages,
 * while waiting_ says that the request has not been acknowledged yet. The queue and the event are
 * shared between threads under mutex_.
 */
#include "pdudoip/DoIPChannel.h"

#include "ComParamIds.h"

#include <pducore/Logger.h>
#include <pdusets/ComParams.h>

namespace pdu {

namespace {

constexpr uint32_t kConnected = 3; // connection state of a usable entity connection

} // namespace

CDoIPChannel::~CDoIPChannel() {
    if (registered_) disconnect();
    flushQueue();
}

int CDoIPChannel::setAckCallback(AckCallback cb) {
    if (!cb) return 1;
    ackCallback_ = std::move(cb);
    return 0;
}

int CDoIPChannel::setDiagCallback(DiagCallback cb) {
    if (!cb) return 1;
    diagCallback_ = std::move(cb);
    return 0;
}

int CDoIPChannel::setEntityLookup(EntityLookup cb) {
    if (!cb) return 1;
    entityLookup_ = std::move(cb);
    return 0;
}

// Takes over new parameters and redoes just as much of the connection as they affect. A changed
// gateway, tester address or activation type needs a new connection and new registrations; a
// changed addressing mode or response id table needs new registrations alone.
uint32_t CDoIPChannel::setComParams(const CComParams& cp) {
    bool reconnect = false, reregister = false;
    if (cp.getUNUM32(kCpGatewayAddress) != gatewayAddress_ ||
        cp.getUNUM32(kCpTesterAddress) != testerAddress_ ||
        cp.getUNUM32(kCpRoutingActivationType) != activationType_)
        reconnect = reregister = true;
    if (cp.getUNUM32(kCpRequestAddrMode) != requestAddrMode_ ||
        cp.getUNUM32(kCpTesterPresentAddrMode) != testerPresentAddrMode_ ||
        cp.isLayerChanged(kCpLayerUrid))
        reregister = true;
    // The old registrations and connection must go before the fields are overwritten, because
    // unregisterChannel finds its entries by the old addresses and modes. After the assignment
    // they could no longer be found.
    if (registered_) {
        if (reregister) unregisterChannel();
        if (reconnect) closeConnection();
    }

    gatewayAddress_ = cp.getUNUM32(kCpGatewayAddress);
    testerAddress_ = cp.getUNUM32(kCpTesterAddress);
    functionalAddress_ = cp.getUNUM32(kCpFunctionalAddress);
    nackRetries_ = cp.getUNUM32(kCpNackRetries);
    ctrlTimeout_ = cp.getUNUM32(kCpCtrlTimeout);
    aliveCheckTime_ = cp.getUNUM32(kCpAliveCheckTime);
    ackTimeoutUs_ = cp.getUNUM32(kCpDiagAckTimeout);
    repeatCount_ = cp.getUNUM32(kCpRepeatReqCountTrans);
    nackRetryPeriod_ = cp.getUNUM32(kCpNackRetryPeriod);
    processingTime_ = cp.getUNUM32(kCpProcessingTime);
    activationType_ = cp.getUNUM32(kCpRoutingActivationType);
    requestAddrMode_ = cp.getUNUM32(kCpRequestAddrMode);
    testerPresentAddrMode_ = cp.getUNUM32(kCpTesterPresentAddrMode);

    addresses_.clear();
    for (uint32_t i = 0; i < cp.getURIDTableSize(); ++i)
        addresses_.push_back({cp.getUniqueRespId(i), cp.getURIDComParamUNUM32(i, kCpEcuAddress),
                              cp.getURIDComParamUNUM32(i, kCpSecondaryEcuAddress)});
    // Physical requests go to the first row of the table; an empty table gives target 0.
    physicalTarget_ = addresses_.empty() ? 0 : addresses_.front().ecuAddress;

    if (registered_) {
        if (reconnect && openConnection() != 0) {
            registered_ = 0; // the next connect starts over
            return 0;
        }
        if (reregister) registerChannel();
    }
    return 0;
}

// The link counts as registered once both steps worked. If registering fails, the connection just
// acquired is given back.
uint32_t CDoIPChannel::connect() {
    uint32_t result = openConnection();
    if (result == 0) {
        result = registerChannel();
        if (result != 0) closeConnection();
    }
    if (result == 0) registered_ = 1;
    return result;
}

uint32_t CDoIPChannel::disconnect() {
    // Unregistering needs the key that closeConnection gives up, so it comes first.
    unregisterChannel();
    closeConnection();
    registered_ = 0;
    return 0;
}

void CDoIPChannel::closeConnection() {
    // haveKey_ stands for one hold on the registry entry, so a repeated close does not release it
    // twice.
    if (!haveKey_) return;
    CDoIPSocketRegistry::getInstance().release(key_);
    haveKey_ = false;
}

// Finds the entity's address and acquires the connection identified by address, tester address and
// activation type. Channels with an equal key share one connection, and the one that created it
// also activates routing.
uint32_t CDoIPChannel::openConnection() {
    uint32_t result = PDU_ERR_FCT_FAILED;
    IpAddressRecord address;
    if (!entityLookup_) return result;
    entityLookup_(gatewayAddress_, address, result);
    if (result != 0) return result;
    key_ = DoipEntityKey{address, uint16_t(testerAddress_), uint16_t(activationType_)};
    CDoIPSocketRegistry& registry = CDoIPSocketRegistry::getInstance();
    switch (registry.acquire(key_)) {
    case CDoIPSocketRegistry::kAcquireNew:
        flushQueue();
        // Set before the activation so that closeConnection can release the entry if routing is
        // refused.
        haveKey_ = true;
        result = performRoutingActivation();
        if (result == 0) {
            // Receiving starts after the activation, because routingActivation reads its answer
            // from the socket itself and a second reader would take bytes from it.
            registry.startReceive(key_);
        } else {
            // A connection without routing is of no use to anyone: it goes at once unless
            // another channel took it meanwhile.
            closeConnection();
        }
        return result;
    case CDoIPSocketRegistry::kAcquireExists:
        flushQueue();
        if (registry.getConnectionState(key_) != kConnected) return PDU_ERR_FCT_FAILED;
        haveKey_ = true;
        return 0;
    default:
        return PDU_ERR_FCT_FAILED;
    }
}

// Asks for routing until there is a final answer or the tries run out: with nackRetries_ at 2
// there are up to three requests. The result starts as PDU_ERR_FCT_FAILED and keeps that value
// when the last try is one that would have been repeated.
uint32_t CDoIPChannel::performRoutingActivation() {
    uint32_t result = PDU_ERR_FCT_FAILED;
    CDoIPSocketRegistry& registry = CDoIPSocketRegistry::getInstance();
    bool again = true;
    for (uint32_t attempt = 0; again && attempt <= nackRetries_; ++attempt) {
        again = false;
        uint32_t code = 0;
        const uint32_t r = registry.routingActivation(key_, ackTimeoutUs_, code);
        CLogger::getInstance().log(kLevelDebug, "PerformRoutingActivation returns:%d %s", int(r),
                                   r == kRoutingAnswered ? "OK" : "failed");
        switch (r) {
        case kRoutingFailed:
        case kRoutingNoTimeout:
        case kRoutingNackBase + 3: // out of memory: worth another try
            again = true;
            break;
        case kRoutingAnswered:
            // 0x10 means that routing is active. 0x11 asks for a confirmation at the vehicle
            // first, so the request is repeated. 0x04 gets its own error for missing
            // authentication, and the other codes up to 0x06 share the general refusal. Any other
            // code ends the tries with PDU_ERR_FCT_FAILED.
            if (code == 0x10) {
                result = 0;
            } else if (code == 0x11) {
                again = true;
            } else if (code == 0x04) {
                result = PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED;
            } else if (code <= 0x06) {
                result = PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED;
            }
            break;
        default:
            result = PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED;
            break;
        }
    }
    return result;
}

// Registers this channel for each ECU address and, where it is not 0, the secondary address under
// the same response id. A failure is logged and remembered, but the remaining addresses are still
// tried.
uint32_t CDoIPChannel::registerChannel() {
    CDoIPSocketRegistry& registry = CDoIPSocketRegistry::getInstance();
    uint32_t result = 0;
    for (const AddressEntry& e : addresses_) {
        if (!registry.registerChannel(key_, uint16_t(e.ecuAddress), e.uniqueResponseId,
                                      &receiveFunctor_)) {
            CLogger::getInstance().log(kLevelDebug, "RegisterDoIPChannel failed for LTA=0x%04X",
                                       e.ecuAddress);
            result = 1;
        }
        if (e.secondaryAddress != 0 &&
            !registry.registerChannel(key_, uint16_t(e.secondaryAddress), e.uniqueResponseId,
                                      &receiveFunctor_)) {
            CLogger::getInstance().log(kLevelDebug, "RegisterDoIPChannel failed for SLEA=0x%04X",
                                       e.secondaryAddress);
            result = 1;
        }
    }
    // The functional address is needed when requests or tester present messages are sent
    // functionally. unregisterChannel tests the same condition, so the two must change together.
    if ((requestAddrMode_ == 2 || testerPresentAddrMode_ == 1) &&
        !registry.registerChannel(key_, uint16_t(functionalAddress_), kFunctionalResponseId,
                                  &receiveFunctor_)) {
        CLogger::getInstance().log(kLevelDebug, "RegisterDoIPChannel failed for LFA=0x%04X",
                                   functionalAddress_);
        result = 1;
    }
    return result;
}

void CDoIPChannel::unregisterChannel() {
    if (!haveKey_) return;
    CDoIPSocketRegistry& registry = CDoIPSocketRegistry::getInstance();
    for (const AddressEntry& e : addresses_) {
        if (!registry.unregisterChannel(key_, uint16_t(e.ecuAddress), &receiveFunctor_))
            CLogger::getInstance().log(kLevelDebug, "UnRegisterDoIPChannel failed for LTA=0x%04X",
                                       e.ecuAddress);
        if (e.secondaryAddress != 0 &&
            !registry.unregisterChannel(key_, uint16_t(e.secondaryAddress), &receiveFunctor_))
            CLogger::getInstance().log(kLevelDebug, "UnRegisterDoIPChannel failed for SLEA=0x%04X",
                                       e.secondaryAddress);
    }
    if ((requestAddrMode_ == 2 || testerPresentAddrMode_ == 1) &&
        !registry.unregisterChannel(key_, uint16_t(functionalAddress_), &receiveFunctor_))
        CLogger::getInstance().log(kLevelDebug, "UnRegisterDoIPChannel failed for LFA=0x%04X",
                                   functionalAddress_);
}

// Sends one request and starts the wait for its acknowledgement. Until processTcp has seen the
// acknowledgement, a refusal, a time-out or a lost connection, a further request is turned down
// with false.
bool CDoIPChannel::sendDiagMsg(uint32_t length, const uint8_t* bytes, uint32_t mode) {
    if (waiting_) {
        CLogger::getInstance().log(kLevelTrace,
                                   "DoIPChannel sendDiagMsg is not in 'DOIP_STATE_IDLE' state");
        return false;
    }
    uint32_t target;
    // Mode 1 is physical addressing and mode 2 functional.
    if (mode == 1) {
        target = physicalTarget_;
    } else if (mode == 2) {
        target = functionalAddress_;
    } else {
        CLogger::getInstance().log(kLevelError, "Invalid Send Mode");
        return false;
    }
    CDiagnosticTxMsg message(key_.testerAddress, uint16_t(target), length, bytes);
    // Set before sending: an answer can reach onMessage on another thread before send returns, and
    // it would be dropped if no exchange were open. A failed send takes it back.
    eventState_ = kStateInFlight;
    const bool sent = haveKey_ && CDoIPSocketRegistry::getInstance().send(key_, message);
    if (!sent) {
        eventState_ = kStateNone;
        CLogger::getInstance().log(kLevelError, "TCP send failed");
    } else {
        waiting_ = 1;
        ackTimer_.start(ackTimeoutUs_);
    }
    return sent;
}

// Takes ownership of a received message and queues it while an exchange is open; otherwise the
// message is deleted on return.
void CDoIPChannel::onMessage(ARxMessage* message) {
    std::unique_ptr<ARxMessage> owned(message);
    // Read before the queue hands the message to the stepping thread.
    const bool positiveAck = message && message->getPayloadType() == doipwire::kDiagnosticAck &&
                             static_cast<CDiagnosticACKRxMsg*>(message)->code == 0;
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        // A response waiting to be fetched, or fetched and not yet judged by the link, still
        // belongs to the exchange: the next answers of a functional request may arrive before
        // the link asks for more.
        if (eventState_ != kStateInFlight && eventState_ != kStateResponse &&
            eventState_ != kStateTaken)
            return;
        queue_.push_back(std::move(owned));
    }
    // The wake-up runs after the lock is released, so the woken thread does not block on mutex_. A
    // positive acknowledgement needs no step unless ackWakes_ asks for it.
    if (wake_ && (ackWakes_ || !positiveAck)) wake_();
}

bool CDoIPChannel::hasQueuedMessages() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return !queue_.empty();
}

namespace {
// These flags exist once per thread, so a mark set by the receive thread does not change how
// processTcp behaves on the stepping thread.
thread_local bool tOnReceiveThread = false;
thread_local bool tLossLeft = false;
} // namespace

CDoIPChannel::ReceiveThreadStep::ReceiveThreadStep() {
    tOnReceiveThread = true;
    tLossLeft = false;
}

CDoIPChannel::ReceiveThreadStep::~ReceiveThreadStep() {
    tOnReceiveThread = false;
}

bool CDoIPChannel::ReceiveThreadStep::lossLeft() const {
    return tLossLeft;
}

// Handles at most one queued message per call and leaves the outcome in event_ and eventState_ for
// getEvent. The mutex is recursive and stays held during the callbacks, so they may call back into
// this channel.
void CDoIPChannel::processTcp() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const uint32_t state =
        haveKey_ ? CDoIPSocketRegistry::getInstance().getConnectionState(key_) : 0;
    // On the receive thread a lost connection is merely noted, and the event is left for a later
    // step on another thread. lossLeft tells the caller about it.
    if (state != kConnected && tOnReceiveThread) {
        tLossLeft = true;
        return;
    }
    if (state != kConnected) {
        ackTimer_.stop();
        event_ = kEventConnectionLost;
        // The loss concerns the whole connection and no single ECU, hence the functional id.
        uniqueResponseId_ = kFunctionalResponseId;
        eventState_ = kStateError;
        waiting_ = 0;
        return;
    }
    if (!queue_.empty()) {
        std::unique_ptr<ARxMessage> m = std::move(queue_.front());
        queue_.pop_front();
        const uint16_t type = m->getPayloadType();
        // A diagnostic message counts once the request has been acknowledged. One that comes while
        // waiting_ is still set ends in the last branch, where it is logged and dropped.
        if (type == doipwire::kDiagnostic && !waiting_) {
            auto* d = static_cast<CDiagnosticRxMsg*>(m.get());
            if (diagCallback_) diagCallback_(*d);
            // The callback sees the message first. With response type 2 no event is raised, and
            // the message is deleted when this step ends.
            if (d->responseType != 2) {
                event_ = kEventResponse;
                uniqueResponseId_ = d->responseId;
                response_.reset(static_cast<CDiagnosticRxMsg*>(m.release()));
                eventState_ = kStateResponse;
            }
        } else if (type == doipwire::kDiagnosticAck && waiting_) {
            ackTimer_.stop();
            waiting_ = 0;
            auto* a = static_cast<CDiagnosticACKRxMsg*>(m.get());
            // A positive acknowledgement leaves eventState_ in flight, so the exchange stays open
            // for the response. Any other code ends it as an error.
            if (a->code == 0) {
                if (ackCallback_) ackCallback_(*a);
            } else {
                event_ = kEventAckCode;
                eventState_ = kStateError;
            }
        } else if (type == doipwire::kDiagnosticNack && waiting_) {
            ackTimer_.stop();
            event_ = kEventNack;
            uniqueResponseId_ = m->responseId;
            eventState_ = kStateError;
            waiting_ = 0;
        } else {
            CLogger::getInstance().log(
                kLevelWarning, "Unexpected tcp message received! Payload type 0x%04X, State: %d",
                type, int(waiting_));
        }
    }
    // Checked after the queue, so an acknowledgement that was already waiting there wins over a
    // timer that ran out in the meantime.
    if (waiting_ && ackTimer_.isExpired()) {
        ackTimer_.stop();
        event_ = kEventAckTimeout;
        eventState_ = kStateError;
        waiting_ = 0;
    }
}

bool CDoIPChannel::getEvent(uint32_t& event, uint32_t& uniqueResponseId) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (eventState_ == kStateResponse || eventState_ == kStateError) {
        // A fetched response leaves the exchange open for further answers, while a fetched error
        // closes it.
        eventState_ = eventState_ == kStateResponse ? kStateTaken : kStateNone;
        event = event_;
        uniqueResponseId = uniqueResponseId_;
        return true;
    }
    // Asking again after a response was taken closes the exchange, and onMessage then drops later
    // answers. A caller that expects more must set the state back with setEventState first.
    if (eventState_ != kStateInFlight) eventState_ = kStateNone;
    return false;
}

// Hands over ownership of the response, so a second call without a new response returns false.
bool CDoIPChannel::takeResponse(std::unique_ptr<CDiagnosticRxMsg>& out) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    out = std::move(response_);
    return out != nullptr;
}

void CDoIPChannel::setEventState(uint32_t state) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    eventState_ = state;
}

void CDoIPChannel::flushQueue() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    queue_.clear();
    // The acknowledgement timer may run on; processTcp looks at it only while waiting_ is set.
    waiting_ = 0;
    eventState_ = kStateNone;
}

} // namespace pdu
