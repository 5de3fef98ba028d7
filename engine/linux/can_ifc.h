// The Linux engine's CAN device layer beyond the core's platform interface: the transmit
// ring, the receive-identifier and filter tables, monitoring and the controllers' activation.
// Received frames and confirmations go to the protocol rows (PDU_tProtocolOps) by the protocol
// type that the frame or identifier was entered with; filter entries are dispatched by their
// kind, whose values are the protocol types of their links.
#pragma once
#include "pdu_platform.h"

#include <cstdint>

constexpr uint8_t CAN_PROT_UNCONFIRMED = 15; // a frame whose confirmation is not dispatched

bool can_removeAllRxID(uint8_t protocolType, ProtocolChannel* ch);
uint32_t can_setZeroTime(uint32_t time);
uint32_t can_getVersion();
