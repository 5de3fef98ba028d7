/*
 * Runs the DoIP protocol over one TCP connection and shares it among several channels.
 * routingActivation is a blocking exchange that reads the socket itself; afterwards received bytes
 * go through parseStream, which cuts them into messages, and dispatch. Alive checks are answered
 * there, while diagnostic messages and acknowledgements go to the functors registered for their
 * address pair. rx_ carries an incomplete message from one read to the next, and channelLock_
 * guards the registrations.
 */
#include "pdudoip/DoIPSocket.h"

#include <algorithm>
#include <cstring>

#include <platform/clock.h>
#include <pducore/Logger.h>

using namespace doipwire;

namespace pdu {

CDoIPSocket::CDoIPSocket(uint16_t testerAddress, uint16_t activationType,
                         const IpAddressRecord& remote)
    : ATCPClientSocket(remote), testerAddress_(testerAddress), activationType_(activationType) {}

CDoIPSocket::~CDoIPSocket() {
    // The receive thread calls into this class: it must end before the members go.
    close();
    join();
}

// Adds a receiver for one address pair. The first registration fixes the response id of that pair;
// later ones just add their functor, and their id is not used.
bool CDoIPSocket::registerChannel(uint32_t uniqueResponseId, ChannelAddressKey key,
                                  AFunctor* functor) {
    if (!functor) return false;
    std::lock_guard<std::recursive_mutex> g(channelLock_);
    auto it = channels_.find(key);
    if (it == channels_.end()) it = channels_.emplace(key, Entry{uniqueResponseId, {}}).first;
    it->second.functors.push_back(functor);
    return true;
}

// Removes one registration of the functor. An unknown pair or functor also counts as success, so
// repeating the call does no harm.
bool CDoIPSocket::unregisterChannel(ChannelAddressKey key, AFunctor* functor) {
    if (!functor) return false;
    std::lock_guard<std::recursive_mutex> g(channelLock_);
    auto it = channels_.find(key);
    if (it == channels_.end()) return true;
    auto& list = it->second.functors;
    auto f = std::find(list.begin(), list.end(), functor);
    if (f != list.end()) list.erase(f);
    // Empty entries are removed because hasChannels judges by the map alone.
    if (list.empty()) channels_.erase(it);
    return true;
}

bool CDoIPSocket::hasChannels() {
    std::lock_guard<std::recursive_mutex> g(channelLock_);
    return !channels_.empty();
}

bool CDoIPSocket::sendMessage(ATxMessage& message) {
    std::vector<uint8_t> bytes = message.build();
    if (!hasSocket() || bytes.empty()) return false;
    return send(bytes.data(), bytes.size());
}

bool CDoIPSocket::sendAliveCheckResponse() {
    CAliveCheckTxMsg answer(testerAddress_);
    return sendMessage(answer);
}

// Sends the request and waits for one complete message. responseCode stays 255 unless a routing
// response arrives, so callers must look at the result first.
uint32_t CDoIPSocket::routingActivation(uint32_t timeoutUs, uint32_t& responseCode) {
    responseCode = 255;
    CRoutingTxMsg request(testerAddress_, static_cast<uint8_t>(activationType_));
    if (!sendMessage(request)) return kRoutingFailed;
    // Below 1 ms the socket would take the time-out as "none" and wait for ever.
    uint32_t timeoutMs = std::max<uint32_t>(timeoutUs / 1000, 1);
    if (!setReceiveTimeoutMs(timeoutMs)) return kRoutingNoTimeout;

    // Read until one whole message is in: an answer may come in pieces.
    std::vector<uint8_t> in;
    // The receive time-out starts anew with every piece, so this deadline is what ends a peer that
    // keeps sending single bytes.
    uint64_t deadline = plat::monoMs() + timeoutMs;
    std::unique_ptr<ARxMessage> message;
    uint32_t length = 0;
    int check = kIncomplete;
    while (check == kIncomplete) {
        uint8_t buffer[kReceiveSize];
        size_t count = 0;
        bool peerClosed = false;
        if (!receive(buffer, sizeof buffer, count, peerClosed) || peerClosed) return kRoutingFailed;
        in.insert(in.end(), buffer, buffer + count);
        if (refusedHeader(in.data(), in.size())) return kRoutingRefused;
        check = createRxMessage(in.data(), in.size(), message, length);
        if (check == kIncomplete && plat::monoMs() >= deadline) return kRoutingFailed;
        // The payload length is in bytes 4 to 7 of the header. One above the limit is given up at
        // once instead of being collected.
        if (check == kIncomplete && in.size() >= kHeaderSize &&
            get32(in.data() + 4) > kMaxPayloadLength)
            return kRoutingFailed;
    }
    // Bytes behind the first message already belong to the stream. parseStream handles them and
    // keeps an unfinished rest in rx_, which would otherwise be lost.
    if (check == kMore) parseStream(in.data() + length, in.size() - length);

    uint32_t result = kRoutingFailed;
    if (!message) return result;
    switch (message->getPayloadType()) {
    case kRoutingResponse: {
        auto* r = static_cast<CRoutingRxMsg*>(message.get());
        if (r->testerAddress != testerAddress_)
            CLogger::getInstance().log(
                kLevelWarning,
                "Routing Message Received with Incorrect Logical Target/Source Address");
        responseCode = r->responseCode;
        result = kRoutingAnswered;
        break;
    }
    case kHeaderNack: {
        uint8_t code = static_cast<CDoIPHeaderNACKRxMsg*>(message.get())->nackCode;
        // The code is added to a base so the caller can tell the refusals apart: code 3 becomes
        // kRoutingNackBase + 3, which CDoIPChannel tries again. Unknown codes stay kRoutingFailed.
        if (code <= kNackInvalidLength) result = kRoutingNackBase + code;
        break;
    }
    default:
        CLogger::getInstance().log(
            kLevelTrace, "Unexpected DoIP response during routing activation. (PayloadType=0x%04X)",
            message->getPayloadType());
    }
    return result;
}

// Puts new bytes behind the unread rest and moves that rest to the front. With readOffset 20, end
// 26 and 10 new bytes, the buffer holds 16 bytes afterwards, with readOffset 0 and end 16.
void CDoIPSocket::append(const uint8_t* bytes, size_t count) {
    if (rx_.keepRest) {
        std::vector<uint8_t> joined(rx_.bytes.begin() + rx_.readOffset,
                                    rx_.bytes.begin() + rx_.end);
        joined.insert(joined.end(), bytes, bytes + count);
        rx_.bytes = std::move(joined);
    } else {
        rx_.bytes.assign(bytes, bytes + count);
    }
    rx_.readOffset = 0;
    rx_.end = static_cast<uint32_t>(rx_.bytes.size());
}

// Cuts the buffered bytes into messages and dispatches each one, until the data ends, is
// incomplete or is invalid. The returned count refers to the joined buffer, so it can include
// bytes kept from an earlier call.
size_t CDoIPSocket::parseStream(const uint8_t* bytes, size_t count) {
    append(bytes, count);
    size_t consumed = 0;
    int result = kMore;
    while (result == kMore) {
        const uint8_t* at = rx_.bytes.data() + consumed;
        size_t available = rx_.end - consumed;
        // The header is checked before the message is built. After a refusal the connection is
        // lost, so the buffered bytes are dropped as well.
        if (refusedHeader(at, available)) {
            rx_ = DoipRxBuffer{};
            return consumed;
        }
        std::unique_ptr<ARxMessage> message;
        uint32_t length = 0;
        result = createRxMessage(at, available, message, length);
        if (result == kIncomplete && available >= kHeaderSize &&
            get32(at + 4) > kMaxPayloadLength) {
            CLogger::getInstance().log(kLevelError,
                                       "DoIP message declares %u payload bytes, more than %u",
                                       get32(at + 4), kMaxPayloadLength);
            result = kInvalid;
        }
        consumed += length;
        if (result == kInvalid) {
            CLogger::getInstance().log(kLevelError, "Failed to Parse incoming rawdata");
            // Without a valid message there is no known start for the next one, so the whole rest
            // is discarded and the next read begins afresh.
            rx_ = DoipRxBuffer{false, 0, 0, std::move(rx_.bytes)};
        } else if (result == kComplete) {
            rx_.keepRest = false;
            rx_.readOffset = 0;
            rx_.end = 0;
        } else {
            // Both an incomplete message and further messages keep the rest. In the second case
            // the next pass of the loop sets these fields again.
            rx_.keepRest = true;
            rx_.readOffset = static_cast<uint32_t>(consumed);
        }
        // Dispatched after rx_ has been updated, so the buffer state is already consistent while
        // receivers run.
        if (message) dispatch(std::move(message));
    }
    return consumed;
}

// Answers an invalid header with a generic NACK and ends the connection. A header that is still
// incomplete is not refused. The result of the send is not needed, because the connection ends
// either way.
bool CDoIPSocket::refusedHeader(const uint8_t* at, size_t available) {
    Header h;
    if (checkEntityHeader(at, available, h) != kInvalid) return false;
    const auto nack = headerNackBytes(kTesterVersion, kNackPattern);
    send(nack.data(), nack.size());
    CLogger::getInstance().log(kLevelError,
                               "DoIP connection closed: invalid header answered with generic "
                               "header NACK 0x%02X",
                               kNackPattern);
    setState(kLost);
    wake(); // the receive thread, or the caller of the routing activation, sees the end
    return true;
}

// Copies a message as its real type. The default branch casts to the negative acknowledgement, so
// the function must be given just the three types that dispatch passes to deliver.
static std::unique_ptr<ARxMessage> copyOf(const ARxMessage& m) {
    switch (m.getPayloadType()) {
    case kDiagnostic:
        return std::make_unique<CDiagnosticRxMsg>(static_cast<const CDiagnosticRxMsg&>(m));
    case kDiagnosticAck:
        return std::make_unique<CDiagnosticACKRxMsg>(static_cast<const CDiagnosticACKRxMsg&>(m));
    default:
        return std::make_unique<CDiagnosticNACKRxMsg>(static_cast<const CDiagnosticNACKRxMsg&>(m));
    }
}

// Sorts a complete message by payload type. Protocol messages are dealt with here, and the three
// diagnostic types go to the channels.
void CDoIPSocket::dispatch(std::unique_ptr<ARxMessage> message) {
    CLogger& log = CLogger::getInstance();
    switch (message->getPayloadType()) {
    case kAliveCheckRequest:
        sendAliveCheckResponse();
        return;
    case kHeaderNack: {
        uint8_t code = static_cast<CDoIPHeaderNACKRxMsg*>(message.get())->nackCode;
        // This code ends the connection. Lower codes are ignored without a log entry, and higher
        // ones are logged as unknown.
        if (code == kNackInvalidLength)
            setState(kLost);
        else if (code > kNackInvalidLength)
            log.log(kLevelWarning, "Received DoIP NACK header with unknown NACK code (0x%02X)",
                    code);
        return;
    }
    case kDiagnostic: {
        auto* d = static_cast<CDiagnosticRxMsg*>(message.get());
        // The addresses are copied out first because the message is moved into deliver. In a
        // received message the target is the tester and the source is the ECU.
        uint16_t t = d->targetAddress, s = d->sourceAddress;
        deliver(std::move(message), t, s);
        return;
    }
    case kDiagnosticAck:
    case kDiagnosticNack: {
        auto* a = static_cast<ADiagnosticAckBase*>(message.get());
        uint16_t t = a->targetAddress, s = a->sourceAddress;
        deliver(std::move(message), t, s);
        return;
    }
    default:
        log.log(kLevelWarning, "Received DoIP message with invalid Payload Type (0x%02X)",
                message->getPayloadType());
    }
}

// Hands the message to the receivers registered for this tester and ECU pair. The lock is held
// during the calls, so another thread cannot unregister a receiver while it is being invoked.
void CDoIPSocket::deliver(std::unique_ptr<ARxMessage> message, uint16_t testerAddress,
                          uint16_t ecuAddress) {
    CLogger& log = CLogger::getInstance();
    log.log(kLevelTrace, "Received DoIP message of type: 0x%02X, Source 0x%04X",
            message->getPayloadType(), ecuAddress);
    std::lock_guard<std::recursive_mutex> g(channelLock_);
    auto it = channels_.find({testerAddress, ecuAddress});
    if (it == channels_.end()) {
        log.log(kLevelError, "Received DoIP message with unknown Source address 0x%04X",
                ecuAddress);
        return;
    }
    // Set before any copy is made, so all receivers get the same response id.
    message->responseId = it->second.uniqueResponseId;
    // The loop runs over a separate list because a receiver may register or unregister during its
    // call, which the recursive lock permits and which could invalidate the entry's own list.
    std::vector<AFunctor*> targets;
    for (AFunctor* f : it->second.functors)
        if (f) targets.push_back(f);
    // Each receiver owns what it is handed: all but the last get a copy.
    for (size_t i = 0; i < targets.size(); ++i) {
        std::unique_ptr<ARxMessage> m =
            i + 1 < targets.size() ? copyOf(*message) : std::move(message);
        targets[i]->invoke(m.release());
    }
}

} // namespace pdu
