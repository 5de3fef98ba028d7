// KW1281 on link 244: the block protocol runs in the VCI's KW1281 driver; the engine opens its
// device with the link, hands over the link's set and bus parameters, sends request blocks and
// polls received blocks into a buffer that the core reads.
//
// Errors reported to the core (a failure indication with the code):
//   620 the driver refused the request, or the request is longer than 255 bytes
//   the driver's own error code of a polled block
// A poll the driver refuses, or a block it reports longer than the buffer holds, is read as no
// block.
#pragma once
#include "pdu_platform.h"
#include "outside/kw1281_drv.h"

#include <cstdint>

constexpr uint16_t KW1281_ERR_REQUEST = 620;

extern int kwp1281_drv;
extern uint8_t KW1281_Buffer[KW1281_BLOCK_MAX];
extern uint32_t KW1281_Len;

void KW1281_Init();
void KW1281_vTask();
void KW1281_SetURID_TABLE_ENTRY();
void KW1281_vOpen(ProtocolChannel* ch, uint32_t zeroTime);
void KW1281_vClose(ProtocolChannel* ch);
// 1 taken; 0 the driver refused the set.
int KW1281_SetComParams(ProtocolChannel* ch, const uint8_t* set);
int KW1281_SetBusParams(uint32_t unused, const uint8_t* set7);
// 1 sent; 0 refused (latched as error 620 for the next indication).
int KW1281_Request(ProtocolChannel* ch, const uint8_t* data, uint8_t primitiveType,
                   uint32_t length);
void KW1281_DataInd(uint32_t* length, uint16_t* error, uint32_t* timestamp);

extern const PDU_tProtocolOps KW1281_stOps;
