/*
 * Serialises outgoing DoIP messages: build sizes the buffer from getPayloadLength, writes the
 * common header and lets writePayload fill in the rest. writePayload gets no buffer size, so the
 * length a message states and the bytes it writes must agree.
 */
#include "pdudoip/TxMessages.h"

#include <cstring>

using namespace doipwire;

namespace pdu {

std::vector<uint8_t> ATxMessage::build() {
    payloadLength = getPayloadLength();
    std::vector<uint8_t> out(kHeaderSize + payloadLength);
    writeHeader(out.data(), protocolVersion, payloadType, payloadLength);
    writePayload(out.data() + kHeaderSize);
    return out;
}

void CRoutingTxMsg::writePayload(uint8_t* p) const {
    put16(p, sourceAddress);
    p[2] = activationType;
    // Bytes 3 to 10 go out as zeros, which makes this payload 11 bytes long.
    std::memset(p + 3, 0, 8);
}

// Null data gives an empty message whatever length says, so the stated length and the copied bytes
// stay equal.
CDiagnosticTxMsg::CDiagnosticTxMsg(uint16_t source, uint16_t target, uint32_t length,
                                   const uint8_t* data)
    : ATxMessage(kDiagnostic), sourceAddress(source), targetAddress(target),
      userDataLength(data ? length : 0), userData(data, data ? data + length : data) {}

void CDiagnosticTxMsg::writePayload(uint8_t* p) const {
    put16(p, sourceAddress);
    put16(p + 2, targetAddress);
    if (!userData.empty()) std::memcpy(p + 4, userData.data(), userData.size());
}

CVehicleIDTxMsg::CVehicleIDTxMsg(const PDU_IO_VEHICLE_ID_REQUEST_DATA& request)
    : CVehicleIDTxMsg(kVehicleIdRequest, request) {}

CVehicleIDTxMsg::CVehicleIDTxMsg(uint16_t type, const PDU_IO_VEHICLE_ID_REQUEST_DATA& request)
    : ATxMessage(type), collect(request.VehicleDiscoveryTime != 0) {
    for (UNUM32 i = 0; request.pDestinationAddresses && i < request.NumDestinationAddresses; ++i) {
        const PDU_IP_ADDR_INFO& in = request.pDestinationAddresses[i];
        IpAddressRecord r;
        r.ipVersion = in.IpVersion;
        // A version other than 4 copies 16 bytes, so pAddress must point to that many.
        if (in.pAddress) std::memcpy(r.address, in.pAddress, in.IpVersion == 4 ? 4 : 16);
        destinations.push_back(r);
    }
    payloadLength = getPayloadLength();
}

CVehicleIDVINTxMsg::CVehicleIDVINTxMsg(const PDU_IO_VEHICLE_ID_REQUEST_DATA& request)
    : CVehicleIDTxMsg(kVehicleIdRequestVin, request) {
    // A shorter text is padded with zeros rather than read past its end.
    for (size_t i = 0; request.PreselectionValue && i < sizeof vin && request.PreselectionValue[i];
         ++i)
        vin[i] = request.PreselectionValue[i];
    // Replaces the length set by the base constructor with the 17 bytes that writePayload copies.
    payloadLength = 17;
}

void CVehicleIDVINTxMsg::writePayload(uint8_t* p) const {
    std::memcpy(p, vin, 17);
}

} // namespace pdu
