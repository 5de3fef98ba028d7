// DoIP messages as the client sends them; build() encodes header and payload.
#pragma once
#include <cstdint>
#include <vector>

#include <doip/doip_header.h>
#include <pduapi/pdu_api.h>

#include "pdudoip/IpAddressRecord.h"

namespace pdu {

// A derived type passes its payload type to the constructor and overrides getPayloadLength() and
// writePayload(); build() is not virtual, so every message gets its header the same way.
// writePayload() receives a bare pointer without a size, so what it writes must match
// getPayloadLength().
class ATxMessage {
  public:
    ATxMessage(uint16_t type) : payloadType(type) {}
    virtual ~ATxMessage() = default;
    // The whole message: 8 header bytes, then the payload.
    std::vector<uint8_t> build();
    virtual uint32_t getPayloadLength() const = 0;

    uint8_t protocolVersion = 1;
    uint16_t payloadType;
    uint32_t payloadLength = 0;

  protected:
    virtual void writePayload(uint8_t* payload) const = 0;
};

class CAliveCheckTxMsg : public ATxMessage {
  public:
    explicit CAliveCheckTxMsg(uint16_t source)
        : ATxMessage(doipwire::kAliveCheckResponse), sourceAddress(source) {}
    uint32_t getPayloadLength() const override { return 2; }
    uint16_t sourceAddress;

  protected:
    void writePayload(uint8_t* p) const override { doipwire::put16(p, sourceAddress); }
};

class CRoutingTxMsg : public ATxMessage {
  public:
    CRoutingTxMsg(uint16_t source, uint8_t type)
        : ATxMessage(doipwire::kRoutingRequest), sourceAddress(source), activationType(type) {}
    // 2 bytes source address, 1 byte activation type, and 8 bytes for the reserved and
    // manufacturer-specific fields of ISO 13400-2.
    uint32_t getPayloadLength() const override { return 11; }
    uint16_t sourceAddress;
    uint8_t activationType;

  protected:
    void writePayload(uint8_t* p) const override;
};

class CDiagnosticTxMsg : public ATxMessage {
  public:
    CDiagnosticTxMsg(uint16_t source, uint16_t target, uint32_t length, const uint8_t* data);
    // The 4 extra bytes are the two 16-bit addresses: 3 bytes of user data give a payload of 7 and
    // a message of 15.
    uint32_t getPayloadLength() const override { return userDataLength + 4; }
    uint16_t sourceAddress;
    uint16_t targetAddress;
    // Held apart from userData and used for the payload length, so a change to one needs the same
    // change to the other.
    uint32_t userDataLength;
    std::vector<uint8_t> userData;

  protected:
    void writePayload(uint8_t* p) const override;
};

// The identification requests carry, besides the wire fields, what the collector needs: whether
// answers are collected and where the request goes (none: every adapter's broadcast).
class CVehicleIDTxMsg : public ATxMessage {
  public:
    CVehicleIDTxMsg() : ATxMessage(doipwire::kVehicleIdRequest) {}
    explicit CVehicleIDTxMsg(const PDU_IO_VEHICLE_ID_REQUEST_DATA& request);
    // The request is the 8 header bytes alone, hence the empty writePayload() below.
    uint32_t getPayloadLength() const override { return 0; }
    bool collect = false;
    std::vector<IpAddressRecord> destinations;

  protected:
    // Lets a derived request pass its own payload type.
    CVehicleIDTxMsg(uint16_t type, const PDU_IO_VEHICLE_ID_REQUEST_DATA& request);
    void writePayload(uint8_t*) const override {}
};

class CVehicleIDVINTxMsg : public CVehicleIDTxMsg {
  public:
    explicit CVehicleIDVINTxMsg(const PDU_IO_VEHICLE_ID_REQUEST_DATA& request);
    uint32_t getPayloadLength() const override { return 17; }
    // Exactly 17 characters with no room for a terminating zero, so never treat it as a C string.
    char vin[17] = {};

  protected:
    void writePayload(uint8_t* p) const override;
};

} // namespace pdu
