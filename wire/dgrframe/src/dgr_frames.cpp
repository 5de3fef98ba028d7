/*
 * Packs and unpacks the request, response and wheel-speed frames. The architecture picks the byte
 * layout and, for architecture 1 requests, the transmission picks where the gear limits go.
 * Encoders mask their fields before shifting them and decoders reverse the same positions, so a
 * field within its width survives the round trip when both calls get the same architecture and
 * transmission. The request encoder also fills in the CRC, while the response checksum passes
 * through unchanged in both directions.
 */
#include "dgrframe/dgr_frames.h"

#include <cstring>

namespace {

bool secondArchitecture(uint16_t architecture) {
    return architecture == 2;
}
bool threeGearBits(uint16_t transmission) {
    return transmission == 3;
}
// Any nonzero flag becomes a single 1, so a flag of 2 cannot spill into the neighbouring bit:
// bit(2, 6) is 0x40.
uint8_t bit(uint8_t v, unsigned pos) {
    return uint8_t((v ? 1u : 0u) << pos);
}
uint8_t at(const uint8_t* in, unsigned byte, unsigned pos) {
    return uint8_t((in[byte] >> pos) & 1u);
}

} // namespace

// A count of zero never touches the pointer and gives 0xFF ^ 0xFF = 0.
uint8_t DGR_crc8(const uint8_t* bytes, size_t count) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x1D) : uint8_t(crc << 1);
    }
    return uint8_t(crc ^ 0xFF);
}

void DGR_vEncodeRequest(uint16_t architecture, uint16_t transmission, const DGR_tRequest& r,
                        uint8_t out[DGR_FRAME_SIZE]) {
    // Bits no field claims go out as zero, and for transmission 3 byte 5 is only ORed into, so the
    // array has to start cleared.
    memset(out, 0, DGR_FRAME_SIZE);
    // Cut to 13 bits before the split, so the high part is at most 0x1F and leaves bit 5 to the
    // dynamic flag: 8190 is 0x1FFE, sent as 0x1F and 0xFE.
    const uint16_t eng = uint16_t(r.engineTorque & 0x1FFF);
    const uint16_t brk = uint16_t(r.brakeTorque & 0x0FFF);
    if (!secondArchitecture(architecture)) {
        out[0] = uint8_t(bit(r.ok, 0) | bit(r.controlActive, 1) | bit(r.brakeIntervention, 2) |
                         bit(r.downShiftSupport, 3) | ((r.shiftCharacteristic & 0x0F) << 4));
        out[1] = uint8_t((eng >> 8) | bit(r.engineTorqueDynamic, 5));
        out[2] = uint8_t(eng);
        out[3] = uint8_t(brk >> 8);
        out[4] = uint8_t(brk);
        out[6] = uint8_t((r.counter & 0x0F) << 4);
        // Transmission 3 has four bits per gear limit, sharing bytes 3 and 6 with the brake torque
        // and the counter, hence the OR. Transmission 2 has three, so a gear of 9 would arrive as
        // 1.
        if (threeGearBits(transmission)) {
            out[3] |= uint8_t((r.gearMin & 0x0F) << 4);
            out[6] |= uint8_t(r.gearMax & 0x0F);
        } else {
            out[5] = uint8_t((r.gearMin & 0x07) | ((r.gearMax & 0x07) << 3));
        }
        // Set after the branch, because transmission 2 assigns byte 5 whole: gears 2 and 5 give
        // 0x2A, and the down-shift bit makes it 0x6A.
        out[5] |= bit(r.activeDownShift, 6);
        // Comes last, since the CRC covers the finished bytes 0 to 6.
        out[7] = DGR_crc8(out, 7);
        return;
    }
    out[1] = uint8_t((r.counter & 0x0F) | ((r.shiftCharacteristic & 0x0F) << 4));
    out[2] = uint8_t(eng);
    out[3] = uint8_t((eng >> 8) | bit(r.engineTorqueDynamic, 5));
    out[4] = uint8_t(brk);
    out[5] =
        uint8_t((brk >> 8) | bit(r.brakeIntervention, 4) | bit(r.controlActive, 6) | bit(r.ok, 7));
    out[6] = uint8_t((r.gearMin & 0x0F) | ((r.gearMax & 0x0F) << 4));
    out[7] = uint8_t(bit(r.activeDownShift, 6) | bit(r.downShiftSupport, 7));
    // The CRC leads this layout, so it runs over bytes 1 to 7 once they are final.
    out[0] = DGR_crc8(out + 1, 7);
}

DGR_tRequest DGR_stDecodeRequest(uint16_t architecture, uint16_t transmission,
                                 const uint8_t in[DGR_FRAME_SIZE]) {
    DGR_tRequest r{};
    if (!secondArchitecture(architecture)) {
        r.ok = at(in, 0, 0);
        r.controlActive = at(in, 0, 1);
        r.brakeIntervention = at(in, 0, 2);
        r.downShiftSupport = at(in, 0, 3);
        r.shiftCharacteristic = uint8_t(in[0] >> 4);
        r.engineTorque = uint16_t(((in[1] & 0x1F) << 8) | in[2]);
        r.engineTorqueDynamic = at(in, 1, 5);
        r.brakeTorque = uint16_t(((in[3] & 0x0F) << 8) | in[4]);
        if (threeGearBits(transmission)) {
            r.gearMin = uint8_t(in[3] >> 4);
            r.gearMax = uint8_t(in[6] & 0x0F);
        } else {
            r.gearMin = uint8_t(in[5] & 0x07);
            r.gearMax = uint8_t((in[5] >> 3) & 0x07);
        }
        r.activeDownShift = at(in, 5, 6);
        r.counter = uint8_t(in[6] >> 4);
        // The received byte is handed back without comparison; a caller can check it against
        // DGR_crc8 over bytes 0 to 6.
        r.crc = in[7];
        return r;
    }
    r.crc = in[0];
    r.counter = uint8_t(in[1] & 0x0F);
    r.shiftCharacteristic = uint8_t(in[1] >> 4);
    r.engineTorque = uint16_t(((in[3] & 0x1F) << 8) | in[2]);
    r.engineTorqueDynamic = at(in, 3, 5);
    r.brakeTorque = uint16_t(((in[5] & 0x0F) << 8) | in[4]);
    r.brakeIntervention = at(in, 5, 4);
    r.controlActive = at(in, 5, 6);
    r.ok = at(in, 5, 7);
    r.gearMin = uint8_t(in[6] & 0x0F);
    r.gearMax = uint8_t(in[6] >> 4);
    r.activeDownShift = at(in, 7, 6);
    r.downShiftSupport = at(in, 7, 7);
    return r;
}

void DGR_vEncodeResponse(uint16_t architecture, const DGR_tResponse& r,
                         uint8_t out[DGR_FRAME_SIZE]) {
    const uint16_t minTrq = uint16_t(r.minEngineTorque & 0x1FFF);
    const uint16_t rpm = uint16_t(r.engineSpeed & 0x3FFF);
    const uint16_t ratio = uint16_t(r.torqueRatio & 0x3FFF);
    if (!secondArchitecture(architecture)) {
        out[0] = uint8_t(((r.runState & 0x07) << 5) | (minTrq >> 8));
        out[1] = uint8_t(minTrq);
        out[2] = uint8_t(((r.brakePedal & 0x03) << 6) | (rpm >> 8));
        out[3] = uint8_t(rpm);
        // Parking brake and enable swap places between the layouts: bits 7 and 6 here, 6 and 7 in
        // architecture 2.
        out[4] = uint8_t(bit(r.parkingBrake, 7) | bit(r.enable, 6) | (ratio >> 8));
        out[5] = uint8_t(ratio);
        out[6] = uint8_t((r.gear & 0x0F) | ((r.counter & 0x0F) << 4));
        out[7] = r.checksum;
        return;
    }
    out[0] = r.checksum;
    out[1] = uint8_t((r.counter & 0x0F) | ((r.gear & 0x0F) << 4));
    out[2] = uint8_t(rpm);
    out[3] = uint8_t((rpm >> 8) | ((r.brakePedal & 0x03) << 6));
    out[4] = uint8_t(minTrq);
    out[5] = uint8_t((minTrq >> 8) | ((r.runState & 0x07) << 5));
    out[6] = uint8_t(ratio);
    out[7] = uint8_t((ratio >> 8) | bit(r.parkingBrake, 6) | bit(r.enable, 7));
}

DGR_tResponse DGR_stDecodeResponse(uint16_t architecture, const uint8_t in[DGR_FRAME_SIZE]) {
    DGR_tResponse r{};
    if (!secondArchitecture(architecture)) {
        r.runState = uint8_t(in[0] >> 5);
        r.minEngineTorque = uint16_t(((in[0] & 0x1F) << 8) | in[1]);
        r.brakePedal = uint8_t(in[2] >> 6);
        r.engineSpeed = uint16_t(((in[2] & 0x3F) << 8) | in[3]);
        r.parkingBrake = at(in, 4, 7);
        r.enable = at(in, 4, 6);
        r.torqueRatio = uint16_t(((in[4] & 0x3F) << 8) | in[5]);
        r.gear = uint8_t(in[6] & 0x0F);
        r.counter = uint8_t(in[6] >> 4);
        r.checksum = in[7];
        return r;
    }
    r.checksum = in[0];
    r.counter = uint8_t(in[1] & 0x0F);
    r.gear = uint8_t(in[1] >> 4);
    r.engineSpeed = uint16_t(((in[3] & 0x3F) << 8) | in[2]);
    r.brakePedal = uint8_t(in[3] >> 6);
    r.minEngineTorque = uint16_t(((in[5] & 0x1F) << 8) | in[4]);
    r.runState = uint8_t(in[5] >> 5);
    r.torqueRatio = uint16_t(((in[7] & 0x3F) << 8) | in[6]);
    r.parkingBrake = at(in, 7, 6);
    r.enable = at(in, 7, 7);
    return r;
}

DGR_tResponse DGR_stResponseNotAvailable() {
    DGR_tResponse r{};
    // All ones across a field's width stands for not available. The two flags and the counter stay
    // 0 from the initialiser, so byte 4 of architecture 1 encodes as 0x3F.
    r.runState = 7;
    r.minEngineTorque = 8191;
    r.brakePedal = DGR_PEDAL_NOT_AVAILABLE;
    r.engineSpeed = 16383;
    r.torqueRatio = 16383;
    r.gear = 15;
    r.checksum = 0xFF;
    return r;
}

void DGR_vEncodeWheelSpeeds(const DGR_tWheelSpeeds& s, uint8_t out[DGR_FRAME_SIZE]) {
    const uint16_t v[4] = {s.frontLeft, s.frontRight, s.rearLeft, s.rearRight};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = uint8_t((v[i] >> 8) & 0x3F);
        out[2 * i + 1] = uint8_t(v[i]);
    }
}

DGR_tWheelSpeeds DGR_stDecodeWheelSpeeds(const uint8_t in[DGR_FRAME_SIZE]) {
    // High byte first, whatever the architecture; the mask drops the two top bits, so 0xC1 0x02
    // reads as 0x0102.
    auto one = [&](int i) { return uint16_t(((in[2 * i] & 0x3F) << 8) | in[2 * i + 1]); };
    return DGR_tWheelSpeeds{one(0), one(1), one(2), one(3)};
}
