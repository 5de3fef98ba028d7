// DoIP messages as the client receives them. createRxMessage picks the class by payload type and
// makes an object only when the payload holds every fixed field of its type.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <doip/doip_header.h>

#include "pdudoip/IpAddressRecord.h"

namespace pdu {

class ARxMessage {
  public:
    virtual ~ARxMessage() = default;
    // Reads the header and the payload fields; `bytes` starts at the header and holds at least
    // 8 + the declared payload length (checked by createRxMessage).
    virtual bool parse(const uint8_t* bytes);
    virtual uint16_t getPayloadType() const = 0;
    virtual uint32_t getExpectedPayloadLength() const = 0;

    uint8_t protocolVersion = 1;
    uint8_t inverseVersion = 0;
    uint16_t payloadType = 0;
    uint32_t payloadLength = 0;
    uint32_t responseId = 0xFFFFFFFF;
    uint32_t receiveTimeUs = 0;

  protected:
    const uint8_t* payload(const uint8_t* bytes) const { return bytes + doipwire::kHeaderSize; }
};

class CDoIPHeaderNACKRxMsg : public ARxMessage {
  public:
    bool parse(const uint8_t* bytes) override;
    uint16_t getPayloadType() const override { return doipwire::kHeaderNack; }
    uint32_t getExpectedPayloadLength() const override { return 1; }
    uint8_t nackCode = 0;
};

class CAnnounceRxMsg : public ARxMessage {
  public:
    bool parse(const uint8_t* bytes) override;
    uint16_t getPayloadType() const override { return doipwire::kAnnouncement; }
    uint32_t getExpectedPayloadLength() const override { return 33; }
    // Same entity: further action and sync status do not count.
    bool operator==(const CAnnounceRxMsg& o) const;

    char vin[17] = {};
    uint16_t logicalAddress = 0;
    uint8_t eid[6] = {};
    uint8_t gid[6] = {};
    uint8_t furtherAction = 0;
    uint8_t syncStatus = 0;
    IpAddressRecord senderAddress;
};

class CRoutingRxMsg : public ARxMessage {
  public:
    bool parse(const uint8_t* bytes) override;
    uint16_t getPayloadType() const override { return doipwire::kRoutingResponse; }
    uint32_t getExpectedPayloadLength() const override { return 13; }
    uint16_t entityAddress = 0;
    uint16_t testerAddress = 0;
    uint8_t responseCode = 0;
    uint32_t reserved[2] = {};
};

class CAliveCheckRxMsg : public ARxMessage {
  public:
    uint16_t getPayloadType() const override { return doipwire::kAliveCheckRequest; }
    uint32_t getExpectedPayloadLength() const override { return 0; }
};

// What the UDS link reads of a received diagnostic message.
class IUdsInterface {
  public:
    virtual ~IUdsInterface() = default;
    virtual uint32_t getDataLength() const = 0;
    virtual const uint8_t* getData() const = 0;
    virtual uint32_t getResponseId() const = 0;
    virtual uint32_t getAcceptanceId() const = 0;
    virtual uint32_t getResponseType() const = 0;
};

class CDiagnosticRxMsg : public ARxMessage, public IUdsInterface {
  public:
    bool parse(const uint8_t* bytes) override;
    uint16_t getPayloadType() const override { return doipwire::kDiagnostic; }
    uint32_t getExpectedPayloadLength() const override { return userDataLength + 4; }
    uint32_t getDataLength() const override { return userDataLength; }
    const uint8_t* getData() const override { return data.empty() ? nullptr : data.data(); }
    uint32_t getResponseId() const override { return responseId; }
    uint32_t getAcceptanceId() const override { return acceptanceId; }
    uint32_t getResponseType() const override { return responseType; }

    uint32_t acceptanceId = 0;
    uint32_t responseType = 0;
    uint16_t sourceAddress = 0;
    uint16_t targetAddress = 0;
    uint32_t userDataLength = 0;
    std::vector<uint8_t> data;
};

// Positive (0x8002) and negative (0x8003) acknowledge share their layout.
class ADiagnosticAckBase : public ARxMessage {
  public:
    bool parse(const uint8_t* bytes) override;
    uint32_t getExpectedPayloadLength() const override {
        return static_cast<uint32_t>(previousDataLength) + 5;
    }
    uint16_t sourceAddress = 0;
    uint16_t targetAddress = 0;
    uint8_t code = 0;
    int32_t previousDataLength = 0;
    std::vector<uint8_t> previousData;
};

class CDiagnosticACKRxMsg : public ADiagnosticAckBase {
  public:
    uint16_t getPayloadType() const override { return doipwire::kDiagnosticAck; }
};

class CDiagnosticNACKRxMsg : public ADiagnosticAckBase {
  public:
    uint16_t getPayloadType() const override { return doipwire::kDiagnosticNack; }
};

// 0 invalid, 1 one complete message, 2 incomplete, 3 one message followed by more bytes; the
// payload type is 0xFFFF unless the result is 1 or 3. A protocol version other than 1 is logged.
int checkDoIPHeader(const uint8_t* bytes, size_t available, uint16_t& payloadType);

// checkDoIPHeader, then for 1 and 3 the parsed message and its length (8 + payload length,
// what the caller consumes). An unknown type gives 0 without a message. A payload shorter than
// the fixed fields of its type gives no message either; it is logged and still consumed.
int createRxMessage(const uint8_t* bytes, size_t available, std::unique_ptr<ARxMessage>& message,
                    uint32_t& messageLength);

} // namespace pdu
