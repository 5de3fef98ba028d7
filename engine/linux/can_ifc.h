// The Linux engine's CAN device layer beyond the core's platform interface: the transmit
// ring, the receive-identifier and filter tables, monitoring and the controllers' activation.
// Received frames and confirmations go to the protocol rows (PDU_tProtocolOps) by the protocol
// type that the frame or identifier was entered with; filter entries are dispatched by their
// kind, whose values are the protocol types of their links.
#pragma once
#include "pdu_platform.h"

#include <cstdint>

constexpr uint8_t CAN_PROT_UNCONFIRMED = 15; // a frame whose confirmation is not dispatched

// Queues one frame into the transmit ring of the channel's controller; 0, or 1 when the ring
// is full and the frame was refused.
uint8_t can_vTransmit(uint8_t protocolType, uint8_t is29Bit, uint8_t isRemote, uint32_t id,
                      const uint8_t* data, uint8_t length, ProtocolChannel* ch,
                      uint8_t unconfirmed);
void can_StopTxErrRetry(uint32_t unused, ProtocolChannel* ch);
// The receive-identifier table of the channel's controller. An identifier is entered with its
// 29-bit flag (CAN_ID_29BIT) so that an 11-bit and a 29-bit identifier of the same value
// never meet.
constexpr uint32_t CAN_ID_29BIT = 0x80000000u;
bool can_insertRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch);
bool can_removeRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch);
bool can_removeAllRxID(uint8_t protocolType, ProtocolChannel* ch);
uint32_t can_setZeroTime(uint32_t time);
uint32_t can_getVersion();
