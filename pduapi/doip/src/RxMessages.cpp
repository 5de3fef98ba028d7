/*
 * Turns received DoIP bytes into typed message objects. createRxMessage has the header checked,
 * picks the class for the payload type, compares the payload length with that type's fixed part
 * and only then calls parse. The parse methods read at fixed offsets without checks of their own,
 * so they depend on this order.
 */
#include "pdudoip/RxMessages.h"

#include <cstring>

#include <platform/clock.h>
#include <pducore/Logger.h>

using namespace doipwire;

namespace pdu {

bool ARxMessage::parse(const uint8_t* bytes) {
    protocolVersion = bytes[0];
    inverseVersion = bytes[1];
    payloadType = get16(bytes + 2);
    payloadLength = get32(bytes + 4);
    receiveTimeUs = static_cast<uint32_t>(plat::monoMs() * 1000);
    return true;
}

bool CDoIPHeaderNACKRxMsg::parse(const uint8_t* bytes) {
    ARxMessage::parse(bytes);
    nackCode = payload(bytes)[0];
    return true;
}

bool CAnnounceRxMsg::parse(const uint8_t* bytes) {
    ARxMessage::parse(bytes);
    const uint8_t* p = payload(bytes);
    std::memcpy(vin, p, 17);
    logicalAddress = get16(p + 17);
    std::memcpy(eid, p + 19, 6);
    std::memcpy(gid, p + 25, 6);
    furtherAction = p[31];
    // Optional last byte: a payload of 32 bytes ends with furtherAction and gives 0 here, one of
    // 33 supplies the value.
    syncStatus = payloadLength >= 33 ? p[32] : 0;
    return true;
}

// Leaves out the further action, sync status, header and receive time, so a repeated announcement
// equals the earlier one even if those changed.
bool CAnnounceRxMsg::operator==(const CAnnounceRxMsg& o) const {
    return std::memcmp(vin, o.vin, 17) == 0 && logicalAddress == o.logicalAddress &&
           std::memcmp(eid, o.eid, 6) == 0 && std::memcmp(gid, o.gid, 6) == 0 &&
           senderAddress == o.senderAddress;
}

bool CRoutingRxMsg::parse(const uint8_t* bytes) {
    ARxMessage::parse(bytes);
    const uint8_t* p = payload(bytes);
    testerAddress = get16(p);
    entityAddress = get16(p + 2);
    responseCode = p[4];
    return true;
}

bool CDiagnosticRxMsg::parse(const uint8_t* bytes) {
    ARxMessage::parse(bytes);
    const uint8_t* p = payload(bytes);
    sourceAddress = get16(p);
    targetAddress = get16(p + 2);
    // The two addresses take 4 bytes, so a payload length of 7 leaves 3 bytes of user data; below
    // 4 the unsigned subtraction would wrap.
    userDataLength = payloadLength - 4;
    data.assign(p + 4, p + 4 + userDataLength);
    return true;
}

bool ADiagnosticAckBase::parse(const uint8_t* bytes) {
    ARxMessage::parse(bytes);
    const uint8_t* p = payload(bytes);
    sourceAddress = get16(p);
    targetAddress = get16(p + 2);
    code = p[4];
    // Counts whatever follows the 5 fixed bytes; with a payload length of exactly 5 the copy below
    // is empty.
    previousDataLength = static_cast<int32_t>(payloadLength - 5);
    previousData.assign(p + 5, p + 5 + (payloadLength - 5));
    return true;
}

int checkDoIPHeader(const uint8_t* bytes, size_t available, uint16_t& payloadType) {
    // Stays 0xFFFF unless the header is accepted as kComplete or kMore.
    payloadType = 0xFFFF;
    if (available < kHeaderSize) return kIncomplete;
    // Only warns; the verdict comes from checkEntityHeader below.
    if (bytes[0] != 1)
        CLogger::getInstance().log(
            kLevelWarning,
            "DoIP protocol version of incoming message not supported (Protocol version=%d)",
            bytes[0]);
    Header h;
    HeaderCheck r = checkEntityHeader(bytes, available, h);
    if (r == kInvalid)
        CLogger::getInstance().log(kLevelError,
                                   "DoIP header refused (Protocol version=0x%02X, inverse=0x%02X)",
                                   bytes[0], bytes[1]);
    if (r == kComplete || r == kMore) payloadType = h.type;
    return r;
}

static std::unique_ptr<ARxMessage> makeMessage(uint16_t type) {
    switch (type) {
    case kDiagnostic:
        return std::make_unique<CDiagnosticRxMsg>();
    case kDiagnosticAck:
        return std::make_unique<CDiagnosticACKRxMsg>();
    case kDiagnosticNack:
        return std::make_unique<CDiagnosticNACKRxMsg>();
    case kAliveCheckRequest:
        return std::make_unique<CAliveCheckRxMsg>();
    case kHeaderNack:
        return std::make_unique<CDoIPHeaderNACKRxMsg>();
    case kAnnouncement:
        return std::make_unique<CAnnounceRxMsg>();
    case kRoutingResponse:
        return std::make_unique<CRoutingRxMsg>();
    default:
        return nullptr;
    }
}

int createRxMessage(const uint8_t* bytes, size_t available, std::unique_ptr<ARxMessage>& message,
                    uint32_t& messageLength) {
    message.reset();
    messageLength = 0;
    uint16_t type;
    int r = checkDoIPHeader(bytes, available, type);
    if (r != kComplete && r != kMore) return r;
    std::unique_ptr<ARxMessage> m = makeMessage(type);
    // The header was accepted but its type has no class here: the caller gets kInvalid with
    // messageLength still 0.
    if (!m) return kInvalid;
    uint32_t length = get32(bytes + 4);
    // Set before the length check, so for a payload that is too short the caller gets the header's
    // verdict, a null message and the length to skip. With the 8-byte header, a payload length of
    // 7 gives 15.
    messageLength = static_cast<uint32_t>(kHeaderSize + length);
    if (length < fixedPayloadLength(type)) {
        CLogger::getInstance().log(kLevelWarning,
                                   "DoIP message of type 0x%04X too short (payload length %u)",
                                   type, length);
        return r;
    }
    m->parse(bytes);
    message = std::move(m);
    return r;
}

} // namespace pdu
