// The engine's link table: 245 links partitioned by protocol type, each with its ComParam
// sets (host byte order) and their shadows, its primitive queue, timers and protocol channels.
#pragma once
#include "array_list.h"
#include "chunk_record.h"
#include "tool.h"
#include "vcimsg/vci_msg.h"

#include <cstdint>

constexpr int PDU_NUM_LINKS = int(VCI_NUM_LINKS);
constexpr int PDU_QUEUE_LIMIT = 256;
constexpr int PDU_CYCLIC_MAX = 10;
constexpr uint32_t PDU_URID_MAX_ENTRIES = 10; // a URID table holds 1 to 10 entries
constexpr int PDU_FILTER_MAX = 64;
constexpr int32_t PDU_TIMER_OFF = -1;
constexpr uint32_t PDU_NO_HCOP = 0xFFFFFFFFu;
constexpr uint32_t PDU_NO_RXID = 0xFFFFFFFFu;
constexpr uint32_t PDU_RXID_NONE_MARK = 0xFFFFFFFEu; // a transport channel without identifier
constexpr uint8_t PDU_RESPTYPE_NONE = 255;

// rub_Status
enum : uint32_t { PDU_LINK_CLOSED = 1, PDU_LINK_OPEN = 2, PDU_LINK_COMM_STARTED = 3 };

// rub_MsgSent: execution state of the queue-head primitive
enum : uint8_t {
    MSG_IDLE = 0,
    MSG_FINISHED = 1,
    MSG_TP_SENT = 3,    // a tester-present request is out
    MSG_SENT = 4,       // the request is out
    MSG_COMPLETED = 5,  // completed by an answer or a time-out
    MSG_TP_WAIT_P3 = 6, // tester present waiting for P3min
};

// rub_SendMsg: what PDU_PutUserMsg_COP sends next for a channel
enum : uint8_t {
    SEND_NOTHING = 0,
    SEND_ACK = 1,
    SEND_DATA = 3,
    SEND_ERROR = 4,
    SEND_PL_READBACK = 5,
    SEND_ALTL_READBACK = 6,
};

// Indication lengths a protocol reports to the core.
constexpr uint16_t PDU_IND_FAILURE = 0xFFFF;
constexpr uint16_t PDU_IND_DISCONNECT = 0xFFFE;
// A connect or disconnect of TP 2.0 / TP 1.6 has finished (no data; answers are shorter).
constexpr uint16_t PDU_IND_CONNECTION_DONE = 0xFFFD;

struct ProtocolChannel {
    uint16_t dataLength; // bytes waiting; PDU_IND_FAILURE / PDU_IND_DISCONNECT
    uint16_t dataOffset; // where the next delivery starts in the protocol's receive buffer
    uint8_t rub_SendMsg;
    uint16_t errorCode;
    uint8_t extraInfo;
    uint32_t timestamp;
    uint32_t receiveId;
    uint8_t functionalDone;
    // A timing change noted from an answer: kind 0 none, 1 session control, 2 access timing.
    uint8_t timingKind;
    uint32_t newP2Max, newP2Star, newP2Min, newP3Min; // 0.1 ms
    void* protocolState; // the transport protocol's channel state, owned by the channel
    uint16_t link;
    // Set by the transport when an answer matched: for the response header.
    uint32_t uniqueRespId;
    uint32_t acceptanceId;
};

struct CyclicEntry {
    uint32_t cycleTime; // 0.1 ms
    uint32_t remaining;
    QclChunkRecord* record;
    uint8_t due;
};

struct FilterRecord {
    uint32_t type; // 1 pass, 2 block
    uint32_t number;
    uint32_t compareSize;
    uint8_t mask[12];
    uint8_t pattern[12];
};

struct PduLink {
    uint32_t rub_Status;
    uint32_t rub_CopType;
    uint8_t finalize;
    int32_t waitTimer;
    int32_t negRespCompletionTimer;
    uint8_t negRespType;
    int32_t cyclicRespTimer;
    int32_t testerPresentTimer;
    int32_t ruw_ApplTimer;
    uint32_t p3MinCounter;
    uint8_t rub_MsgSent;
    uint8_t testerPresentMsg[12];
    uint8_t requestMode; // CP_RequestAddrMode, 2 = functional
    uint32_t protocolType;
    array_list* channels;
    array_list* ecuList;
    uint8_t controller;
    uint8_t* tl; // transport-layer set
    uint8_t* al; // application-layer set
    uint8_t* tlShadow;
    uint8_t* alShadow;
    uint32_t tlSize;
    uint32_t alSize;
    uint8_t* uridTable; // copy of the last URID table (wire order), or null
    uint32_t uridCount;
    uint8_t* uridShadow; // saved while temporary ComParams are active, or null
    uint32_t uridShadowCount;
    uint8_t testerPresentSendType;
    uint32_t testerPresentRepeatCounter;
    // The link's last exchange was its own tester present: a primitive that waits in the queue
    // goes before the next one (a tester-present time shorter than its round trip would else
    // keep the link busy with tester present for ever).
    uint8_t testerPresentLast;
    uint32_t hCoP;
    int32_t numReceiveCycles;
    int32_t cntRecCycles;
    int32_t numSendCycles;
    int32_t cntSendCycles;
    queue primitiveQueue;
    CyclicEntry cyclic[PDU_CYCLIC_MAX];
    uint8_t cyclicCount;
    uint8_t tempParamsActive;
    uint32_t lastRequestMode; // 0..4, setCopSendMode
    uint8_t p3MinApplied;
    uint8_t requestConfirmed;
    uint8_t suppressPosResp;
    uint8_t notFinished;
    uint8_t rawCanSequence;
    uint32_t maxNumberOfRequestRepetitions;
    uint8_t rawCanFilterMode;
    uint8_t isoFilterMode;
    uint32_t txTimestamp;
    uint8_t blockFilterCount;
    uint8_t passFilterCount;
    FilterRecord blockFilters[PDU_FILTER_MAX];
    FilterRecord passFilters[PDU_FILTER_MAX];
    uint32_t responseType; // of the matched expected response, 255 none
    uint8_t isMultipleSuccess;
    uint16_t lastError;
};

extern PduLink pdu_links[PDU_NUM_LINKS];
extern uint8_t openLinkList[PDU_NUM_LINKS];
extern uint8_t openLinkListSize;
extern uint32_t PQJ_VERSION;

int PDU_vInit();
void PDU_vDeinit();
void PDU_vInitFwLink(uint8_t link);
bool PDU_lockResource(const VCI_tOpen& openMsg);
void PDU_unlockResource(uint8_t link);
bool PDU_vOpen(uint8_t link);
bool PDU_vClose(uint8_t link);
int PDU_SetURID_TABLE(uint8_t link, uint32_t count, uint32_t size, const uint8_t* entries);
bool save_URID_TABLE(uint8_t link, uint32_t count, uint32_t size, const uint8_t* entries,
                     uint8_t** out, uint32_t* outCount);
void resetProtocol(uint8_t link, ProtocolChannel* ch);
void prepareLink(uint8_t link, bool all);
void prepareChannel(ProtocolChannel* ch);
ProtocolChannel* createChannel(uint8_t link);
void initChannel(ProtocolChannel* ch);
void destroyChannel(void** ref);
uint8_t equalsChannel(const void* a, const void* b);
bool insertLink(uint8_t link);
bool removeLink(uint8_t link);

// A field of a host-order ComParam set (0 when the set is missing or too short for it).
uint32_t PDU_uiSetField(const uint8_t* set, uint32_t size, uint32_t ofs, uint8_t width);
inline uint32_t PDU_uiAlField(const PduLink& l, uint32_t ofs, uint8_t width) {
    return PDU_uiSetField(l.al, l.alSize, ofs, width);
}
// Links whose application set has the 113-byte ISO 15765 / K-Line layout.
inline bool PDU_bIso15765AppLayout(uint32_t protocolType) {
    return protocolType == VCI_PROT_ISO15765 || protocolType == VCI_PROT_KWP2000;
}

// accessors
inline PduLink* PDU_pstLink(uint8_t link) {
    return &pdu_links[link];
}
// The primitive at the head of the link's queue (null when the queue is empty).
inline QclChunkRecord* PDU_pstQueueHead(PduLink& l) {
    return static_cast<QclChunkRecord*>(queueGetWithoutRemoving(&l.primitiveQueue));
}
uint32_t PDU_GetStatus(uint8_t link);
uint8_t* PDU_GetAppParams(uint8_t link);
uint8_t* PDU_GetTransportParams(uint8_t link);
uint32_t gethCop(uint8_t link);
uint8_t getControlerNumber(uint8_t link);
bool isFunctional(uint8_t link);
ProtocolChannel* getDefaultChannel(uint8_t link);
array_list* getChannels(uint8_t link);
bool PDU_isRawMode(uint8_t link);
// Whether a raw-CAN link plays frame sequences (CP_RawCanSequenceHandling).
bool PDU_bRawCanSequence(uint8_t link);
uint32_t PDU_getP2Max(uint8_t link);
int32_t PDU_iNumChannels(uint8_t link);
ProtocolChannel* PDU_pstChannel(uint8_t link, int32_t index);
