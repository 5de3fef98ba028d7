// Frame entry points of the protocol modules that the CAN layer dispatches to by protocol type,
// besides the ISO 15765 transport (can_ifc.h). A module that is not linked into the engine
// leaves its entry points unresolved (weak): the CAN layer then gives its frames to nobody.
#pragma once
#include "pdu_link.h"

#include <cstdint>

// Frames and receive identifiers carry the link protocol type (VCI_PROT_*).
// TP 2.0
void TP20_vCanCon(ProtocolChannel* ch, uint8_t length, uint32_t timestamp) __attribute__((weak));
uint8_t TP20_ubCanInd(const uint8_t* data, ProtocolChannel* ch, uint8_t length,
                      uint32_t timestamp) __attribute__((weak));
// TP 1.6
void TP16_vCanCon(ProtocolChannel* ch, uint8_t length, uint32_t timestamp) __attribute__((weak));
uint8_t TP16_ubCanInd(const uint8_t* data, ProtocolChannel* ch, uint8_t length,
                      uint32_t timestamp) __attribute__((weak));
// Raw CAN: the identifier without flag bits, is29Bit 1 for a 29-bit identifier.
void RawCan_vCanDataCon(const uint8_t* data, ProtocolChannel* ch, uint32_t timestamp)
    __attribute__((weak));
void RawCan_vCanDataInd(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t length,
                        uint8_t is29Bit, uint32_t timestamp) __attribute__((weak));
void RawCan_vCanRemoteFrameInd(ProtocolChannel* ch, uint8_t length, uint32_t id,
                               uint32_t timestamp) __attribute__((weak));
// Drive control
void DGRCTRLX_vCanDataCon(const uint8_t* data, ProtocolChannel* ch, uint32_t timestamp)
    __attribute__((weak));
void DGRCTRLX_vCanDataInd(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t length,
                          uint8_t is29Bit, uint32_t timestamp) __attribute__((weak));
// CAN monitoring: direction 0 sent, 1 received; flags as the driver's frame record.
void Mon_vCanDataInd(ProtocolChannel* monitor, const uint8_t* data, uint8_t length,
                     uint8_t direction, uint8_t controller, uint8_t flags, uint32_t id,
                     uint32_t timestamp) __attribute__((weak));
