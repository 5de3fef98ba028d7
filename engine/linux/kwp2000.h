// KWP2000 on the K-Line links 220 and 221: hands each channel's ComParams and URID entry to the
// K-Line module, sends requests as telegram records, polls the module's channel status once
// per engine task, reads the telegrams, joins the frames of a concatenated answer and gives
// results and errors to the core's channel task.
//
// Errors reported to the core (a failure indication with the code):
//   612 the module refused the channel's ComParams
//   620 the module refused the request (also: the line's device is closed, or the request is
//       longer than a telegram holds, 255 bytes)
//   624 reading a telegram from the module failed
//   the module's error flag (collision, byte time-out, failed initialisation): 625
#pragma once
#include "pdu_platform.h"

#include <cstdint>

constexpr uint16_t KWP2000_ERR_COMPARAMS = 612;
constexpr uint16_t KWP2000_ERR_REQUEST = 620;
constexpr uint16_t KWP2000_ERR_RECEIVE = 624;
constexpr uint16_t KWP2000_ERR_LINE = 625;
constexpr uint16_t KWP2000_RX_MAX = 1017;   // bytes of one joined answer
constexpr uint32_t KWP2000_TX_MAX = 255;    // data bytes of one telegram
constexpr uint8_t KWP2000_TP_INIT_FLAG = 4; // tester present: sent at once, no initialisation

enum : uint32_t { KWP_RX_NOTHING = 0, KWP_RX_COMPLETE = 1, KWP_RX_ERROR = 4 };
constexpr uint8_t KWP_NO_MODULE_CHANNEL = 0xFF;

struct KLineChannelState {
    uint8_t link;
    uint8_t reserved;
    uint8_t moduleChannel; // line x 10 + slot; KWP_NO_MODULE_CHANNEL before the URID entry
    uint8_t rxBuffer[1019];
    uint16_t rxLength;
    uint32_t timestamp;
    uint32_t acceptanceId;
    uint32_t uniqueRespId;
    uint8_t headerCount;
    uint8_t header[4];
    uint8_t checksum;
    int32_t concatTimer; // 0.1 ms, -1 stopped
    uint8_t enableConcatenation;
    int32_t receiveCycles;
    uint32_t rxState;
    uint16_t errorCode;
    uint8_t moreStored; // the last read took a telegram: the ring may hold another
};

void KWP2000_Init();
KLineChannelState* KWP2000_createChannel();
void KWP2000_initChannel(KLineChannelState* st);
void KWP2000_SetURID_TABLE_ENTRY(uint32_t index, ProtocolChannel* ch, const uint8_t* entry);
int KWP2000_SetComParams(ProtocolChannel* ch, const uint8_t* tl);
void KWP2000_vOpen(ProtocolChannel* ch);
void KWP2000_vClose(ProtocolChannel* ch);
int KWP2000_initKline(ProtocolChannel* ch, uint32_t pin, uint32_t zeroTime);
int KWP2000_deinitKline(ProtocolChannel* ch);
int KWP2000_Request(ProtocolChannel* ch, const uint8_t* data, uint8_t initFlag, uint32_t length,
                    int32_t receiveCycles);
void KWP2000_Task(uint8_t timerFlag);
int KWP2000_Read(ProtocolChannel* ch);
void KWP2000_DataInd(uint16_t* length, ProtocolChannel* ch, uint16_t* code, uint32_t* timestamp);
bool KWP2000_bSendBreak(ProtocolChannel* ch);
bool KWP2000_bClearRxBuffer(ProtocolChannel* ch);
void PDU_PutKlTraceMsg();

extern const PDU_tProtocolOps KWP2000_stOps;
