// The CAN layer's controllers beyond the platform interface: references and board-specific
// activation, bus parameters, monitoring, terminal 15 over CAN2 and the driver's status.
#pragma once
#include "can_ifc.h"
#include "outside/can_driver.h"

#include <cstdint>

constexpr uint8_t CAN_CONTROLLERS = 2;
constexpr uint32_t CAN_TX_RING_SIZE = 128;
constexpr uint32_t CAN_TABLE_MAX = 1020; // receive identifiers, filters, dispatch entries
constexpr uint32_t CAN_FILTER_RECORDS_MAX = 64;
constexpr uint32_t CAN_KL15_ID = 0x280;
constexpr uint32_t CAN_KL15_TIMEOUT_US = 500000;

// The engine's default physical set (ISO_11898_1_PARAM_DEFAULT: 500000 baud, sample point 80,
// sync jump width 15) and the set of the terminal-15 detection on CAN2 (83333 baud).
CanPhysParams can_stDefaultBusParams();
extern const CanPhysParams ISO_11898_1_PARAM_KL15_CAN2;

// Takes / releases a reference of a controller, activating it on the first and deactivating
// it on the last; 1.
uint8_t can_bInitInternal(uint8_t controller, uint8_t pin1, uint8_t pin2, uint8_t lowSpeed);
uint8_t can_bDeinitInternal(uint8_t controller);
// Board-specific activation of a controller, its transceivers and pins; 1 done, 0 refused.
uint8_t config_can(uint8_t activate, uint8_t controller, uint8_t pin1, uint8_t pin2,
                   uint8_t lowSpeed);
uint8_t setBusParams(uint8_t controller, const CanPhysParams* set);
int can_getCanStatus(uint8_t controller, CanStatusArg* out);
int32_t can_KL15ViaCAN2SetValue(uint32_t timestamp, int32_t value);

// For tests and diagnostics.
uint32_t can_uiTxPending(uint8_t controller); // frames in the ring, not yet handed over
uint32_t can_uiQueuedFrames(uint8_t controller);
uint32_t can_uiRxIdCount(uint8_t controller);
uint32_t can_uiFilterCount(uint8_t controller);
uint16_t can_uiReferences(uint8_t controller);
