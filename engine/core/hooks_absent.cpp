// The K-Line, KW1281 and drive-control hooks for an engine without those channels: each hook
// does nothing and gives the result that lets the core carry on. Outputs are still written, so
// that the core never reads an undefined length.
#include "pdu_platform.h"

uint8_t DGRCTLX_Buffer[200];
uint16_t DGRCTLX_Len = 0;
uint8_t KW1281_Buffer[200];
uint16_t KW1281_Len = 0;

void KWP2000_Init() {}
void KW1281_Init() {}
int KLine_iOpen() { return 0; }
bool KLine_bInit() { return true; }
void DGRCTRLX_vInit() {}
bool KLine_bOpenChannel(ProtocolChannel*, uint8_t) { return true; }
bool KLine_bCloseChannel(ProtocolChannel*) { return true; }
void KW1281_vOpen(ProtocolChannel*, uint32_t) {}
void KW1281_vClose(ProtocolChannel*) {}
void DGRCTRLX_vOpen() {}
void DGRCTRLX_vClose() {}
uint32_t KW1281_SetComParams(ProtocolChannel*, const uint8_t*) { return 1; }
uint32_t KW1281_SetBusParams(uint32_t, const uint8_t*) { return 1; }
bool KW1281_Request(ProtocolChannel*, const uint8_t*, uint8_t, uint32_t) { return true; }
void KW1281_vTask() {}

uint16_t KW1281_DataInd(uint16_t* length, uint16_t* error, uint32_t* /*timestamp*/) {
    if (length)
        *length = 0;
    if (error)
        *error = 0;
    return 0;
}

bool DGRCTRLX_ubDGRAppReq(const uint8_t*, ProtocolChannel*, uint32_t, uint8_t) { return true; }
void DGRCTRLX_vTask() {}

uint16_t DGRCTRLX_ubDGRAppDataInd(uint16_t* length, ProtocolChannel*, uint32_t* /*timestamp*/) {
    if (length)
        *length = 0;
    return 0;
}
