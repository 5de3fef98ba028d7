// The cyclic frames between the test bench and the vehicle's brake-and-drive control unit.
// Pure functions on 8-byte arrays, nothing kept, so both ends and the tests share them.
//
// Request frame, architecture 1 (bit 0 = least significant):
//   [0] b0 ok, b1 control active, b2 brake intervention, b3 down-shift support, b4-7 shift char.
//   [1] b0-4 engine torque bits 12-8, b5 dynamic engine torque   [2] engine torque bits 7-0
//   [3] b0-3 brake torque bits 11-8; transmission 3: b4-7 gear min   [4] brake torque bits 7-0
//   [5] transmission 2: b0-2 gear min, b3-5 gear max; b6 active down-shift
//   [6] b4-7 counter; transmission 3: b0-3 gear max   [7] CRC-8 over bytes 0-6
// Request frame, architecture 2:
//   [0] CRC-8 over bytes 1-7   [1] b0-3 counter, b4-7 shift characteristic
//   [2] engine torque bits 7-0   [3] b0-4 engine torque bits 12-8, b5 dynamic engine torque
//   [4] brake torque bits 7-0   [5] b0-3 brake torque bits 11-8, b4 brake intervention,
//   b6 control active, b7 ok   [6] b0-3 gear min, b4-7 gear max
//   [7] b6 active down-shift, b7 down-shift support
// Response frame, architecture 1:
//   [0] b5-7 run state, b0-4 min torque bits 12-8  [1] min torque bits 7-0
//   [2] b6-7 brake pedal, b0-5 engine speed bits 13-8  [3] engine speed bits 7-0
//   [4] b7 parking brake, b6 enable, b0-5 ratio bits 13-8  [5] ratio bits 7-0
//   [6] b0-3 gear, b4-7 counter  [7] checksum
// Response frame, architecture 2:
//   [0] checksum  [1] b0-3 counter, b4-7 gear  [2] engine speed bits 7-0
//   [3] b0-5 engine speed bits 13-8, b6-7 brake pedal  [4] min torque bits 7-0
//   [5] b0-4 min torque bits 12-8, b5-7 run state  [6] ratio bits 7-0
//   [7] b0-5 ratio bits 13-8, b6 parking brake, b7 enable
// Wheel speeds: four 14-bit values (front left, front right, rear left, rear right), each the
// low 6 bits of its first byte, then its second byte.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t DGR_FRAME_SIZE = 8;
constexpr uint32_t DGR_IGNITION_ID = 1;
constexpr uint16_t DGR_MAX_BRAKE_TORQUE = 4094;
constexpr uint16_t DGR_MAX_ENGINE_TORQUE = 8190;

// Brake pedal states of the response.
constexpr uint8_t DGR_PEDAL_RELEASED = 0;
constexpr uint8_t DGR_PEDAL_PRESSED = 1;
constexpr uint8_t DGR_PEDAL_NOT_AVAILABLE = 3;

struct DGR_tRequest {
    uint8_t ok;
    uint8_t controlActive;
    uint8_t brakeIntervention;
    uint8_t downShiftSupport;
    uint8_t shiftCharacteristic; // 4 bits
    uint8_t engineTorqueDynamic;
    uint16_t engineTorque; // 13 bits
    uint16_t brakeTorque;  // 12 bits
    uint8_t gearMin, gearMax;
    uint8_t activeDownShift;
    uint8_t counter; // 4 bits
    uint8_t crc;
};

struct DGR_tResponse {
    uint8_t runState;         // 3 bits
    uint16_t minEngineTorque; // 13 bits
    uint8_t brakePedal;       // 2 bits
    uint16_t engineSpeed;     // 14 bits
    uint8_t enable;
    uint8_t parkingBrake;
    uint16_t torqueRatio; // 14 bits
    uint8_t gear;         // 4 bits
    uint8_t counter;      // 4 bits
    uint8_t checksum;
};

struct DGR_tWheelSpeeds {
    uint16_t frontLeft, frontRight, rearLeft, rearRight; // 14 bits
};

// CRC-8 SAE J1850: polynomial 0x1D, initial 0xFF, final XOR 0xFF, most significant bit first.
uint8_t DGR_crc8(const uint8_t* bytes, size_t count);

// Architecture 1 or 2 (anything else is 1); transmission 2 or 3 (anything else is 2). Fields
// wider than their bits are cut to them. The encoder computes the request's CRC over the other
// seven bytes and ignores req.crc.
void DGR_vEncodeRequest(uint16_t architecture, uint16_t transmission, const DGR_tRequest& req,
                        uint8_t out[DGR_FRAME_SIZE]);
DGR_tRequest DGR_stDecodeRequest(uint16_t architecture, uint16_t transmission,
                                 const uint8_t in[DGR_FRAME_SIZE]);
// The response's checksum byte is written as given (the unit's own, not verified by the bench).
void DGR_vEncodeResponse(uint16_t architecture, const DGR_tResponse& rsp,
                         uint8_t out[DGR_FRAME_SIZE]);
DGR_tResponse DGR_stDecodeResponse(uint16_t architecture, const uint8_t in[DGR_FRAME_SIZE]);
// The response of a unit that reports nothing: every value not available.
DGR_tResponse DGR_stResponseNotAvailable();

void DGR_vEncodeWheelSpeeds(const DGR_tWheelSpeeds& s, uint8_t out[DGR_FRAME_SIZE]);
DGR_tWheelSpeeds DGR_stDecodeWheelSpeeds(const uint8_t in[DGR_FRAME_SIZE]);
