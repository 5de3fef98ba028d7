/*
 * Runs KWP2000 links on the channels of the K-Line module. Each link has a KLineChannelState, and
 * KWP2000_SetURID_TABLE_ENTRY gives it a module channel, without which opening, sending and
 * reading do nothing or fail. KWP2000_Task polls the lines, KWP2000_Read fetches and filters a
 * telegram and either completes it or joins it to a held answer, and KWP2000_DataInd delivers what
 * rxState marks as complete or failed. The tables kl_ch and holder are shared by the links: a
 * module channel may be held while it is not polled.
 */
#include "kwp2000.h"

#include "KLinEx.h"
#include "zero_time.h"

#include "cpsets/comparam_sets.h"
#include "pdu_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The protocol channel that owns each module channel while it is open (polled), and the state
// that holds each module channel while it lives (so that two links on one line never share).
ProtocolChannel* kl_ch[KLINEMOD_CHANNELS];
// An entry outlasts KWP2000_vClose, so a link that is opened again finds its module channel still
// reserved.
KLineChannelState* holder[KLINEMOD_CHANNELS];

KLineChannelState* stateOf(ProtocolChannel* ch) {
    return ch ? static_cast<KLineChannelState*>(ch->protocolState) : nullptr;
}

// Creates the state on first use; null means that the allocation failed. The state belongs to the
// protocol channel until rowFree releases it.
KLineChannelState* ensureState(ProtocolChannel* ch) {
    if (!ch->protocolState) {
        KLineChannelState* st = KWP2000_createChannel();
        if (!st) return nullptr;
        st->link = uint8_t(ch->link);
        ch->protocolState = st;
    }
    return stateOf(ch);
}

// A module channel of the line for the state: the one it holds, else the first free one.
uint8_t takeModuleChannel(KLineChannelState* st, uint8_t line) {
    if (line >= KLINE_LINES) return KWP_NO_MODULE_CHANNEL;
    if (st->moduleChannel != KWP_NO_MODULE_CHANNEL &&
        st->moduleChannel / KLINEMOD_CHANNELS_PER_LINE == line)
        return st->moduleChannel;
    // A link that changes its line gives up the old channel first and so holds one at most. If the
    // new line has no free channel, it ends up with none.
    if (st->moduleChannel != KWP_NO_MODULE_CHANNEL) holder[st->moduleChannel] = nullptr;
    st->moduleChannel = KWP_NO_MODULE_CHANNEL;
    for (uint8_t i = 0; i < KLINEMOD_CHANNELS_PER_LINE; ++i) {
        uint8_t c = uint8_t(line * KLINEMOD_CHANNELS_PER_LINE + i);
        if (!holder[c]) {
            holder[c] = st;
            st->moduleChannel = c;
            break;
        }
    }
    return st->moduleChannel;
}

bool hasModuleChannel(const KLineChannelState* st) {
    return st && st->moduleChannel < KLINEMOD_CHANNELS;
}

// The word is a plain value for some requests (1 or 0 to activate) and the address of a buffer for
// others. Without a module channel the result is -1, the same as a failure, so callers need no
// test of their own.
int channelIoctl(ProtocolChannel* ch, unsigned long request, uintptr_t word) {
    KLineChannelState* st = stateOf(ch);
    if (!hasModuleChannel(st)) return -1;
    KLineChannelRecord rec{};
    rec.u8Channel = st->moduleChannel;
    rec.uptrWord = word;
    return KLine_iIoctl(KLine_ubLineOf(ch), request, &rec);
}

void sendComParams(ProtocolChannel* ch, KLineChannelState* st, const uint8_t* tl) {
    uint8_t set[KLINE_COMPARAMS_SIZE];
    memcpy(set, tl, sizeof set);
    int r = channelIoctl(ch, IOCTL_SET_COMPARAMS, reinterpret_cast<uintptr_t>(set));
    // A refusal is not returned but put into the receive state, from where the next
    // KWP2000_DataInd reports it.
    if (r != 0) {
        printf("error on set comparams (%d)\n", r);
        st->rxState = KWP_RX_ERROR;
        st->errorCode = KWP2000_ERR_COMPARAMS;
    }
}

bool linkActive(const ProtocolChannel* ch) {
    return ch->link < PDU_NUM_LINKS && PDU_GetStatus(uint8_t(ch->link)) >= PDU_LINK_OPEN;
}

// Timestamp, header and checksum are stored here only, so a joined answer carries those of its
// first telegram.
void keepTelegram(KLineChannelState* st, const uint8_t* rec, uint16_t length) {
    memcpy(st->rxBuffer, rec + KLINE_RX_OFS_DATA, length);
    st->rxLength = length;
    st->timestamp = CPS_u32GetHost(rec + KLINE_RX_OFS_TIMESTAMP, 4);
    st->headerCount = rec[KLINE_RX_OFS_HDR_COUNT];
    memcpy(st->header, rec + KLINE_RX_OFS_HEADER, sizeof st->header);
    st->checksum = rec[KLINE_RX_OFS_CHECKSUM];
}

// Pads a short telegram with zeros, because the trace prints five bytes in each case: 7E 00
// becomes 7E 00 00 00 00.
const uint8_t* firstFive(const uint8_t* d, uint16_t n, uint8_t* out) {
    memset(out, 0, 5);
    memcpy(out, d, n < 5 ? n : 5);
    return out;
}

// One status call covers the channels of the line. The flags of an entry are handled in the order
// sent, started, stored, error, so the core hears of the finished request before it gets the
// answer to it.
void pollLine(uint8_t line) {
    uint8_t status[KLINE_STATUS_SIZE];
    if (KLine_iIoctl(line, IOCTL_GET_STATUS, status) != 0) return;
    for (int i = 0; i < KLINEMOD_CHANNELS_PER_LINE; ++i) {
        const uint8_t* e = status + i * KLINE_STATUS_ENTRY_SIZE;
        uint8_t c = e[KLINE_STATUS_OFS_CHANNEL];
        // Each entry names its own channel; a number out of range or a channel that no link polls
        // is passed over.
        if (c >= KLINEMOD_CHANNELS || !kl_ch[c]) continue;
        ProtocolChannel* ch = kl_ch[c];
        KLineChannelState* st = stateOf(ch);
        if (!st) continue;
        uint32_t flags = CPS_u32GetHost(e + KLINE_STATUS_OFS_FLAGS, 2);
        if (flags & KLINE_STATUS_TX_DONE) PDU_HandleTPDataCon(ch, st->timestamp);
        if (flags & KLINE_STATUS_START_MSG) {
            if (st->enableConcatenation) {
                // A telegram has begun, so the gap is over: were the timer left running, a long
                // telegram could outlast it and the answer would be closed too early. The core is
                // told of the start only while nothing is held, that is once for a joined answer.
                st->concatTimer = PDU_TIMER_OFF;
                if (st->rxLength == 0) PDU_HandleTPStartOfMsgInd(ch, 0);
            } else {
                PDU_HandleTPStartOfMsgInd(ch, 0);
            }
        }
        if (flags & KLINE_STATUS_STORED) {
            KWP2000_Read(ch);
            // Each stored telegram gives the answer another P2Max in which a following one may
            // begin.
            if (st->enableConcatenation) st->concatTimer = int32_t(PDU_getP2Max(uint8_t(ch->link)));
        }
        // Comes after the read, so an error replaces a completed state set just above.
        if (flags & KLINE_STATUS_ERROR) {
            PDU_PutUserMsg_INFO(0, "KWP2000_ERROR error detected %d", int(KWP2000_ERR_LINE));
            st->rxState = KWP_RX_ERROR;
            st->errorCode = KWP2000_ERR_LINE;
        }
    }
}

// ---- the row ----

void rowInit() {
    KWP2000_Init();
    KLine_bInit();
    KLine_iOpen();
}

// Which K-Line links hold their line: a close releases only what its open took.
bool lineHeld[PDU_NUM_LINKS];

void rowDeinit() {
    // With the flags cleared, a later rowUnlock does not close a line that is already gone.
    memset(lineHeld, 0, sizeof lineHeld);
    KLine_iClose();
}

bool rowLock(ProtocolChannel* ch, uint8_t pin) {
    // Covers two cases: a link number out of range gives false, and a link that already holds its
    // line gives true without opening it again.
    if (ch->link >= PDU_NUM_LINKS || lineHeld[ch->link]) return ch->link < PDU_NUM_LINKS;
    lineHeld[ch->link] = KWP2000_initKline(ch, pin, ConstructTime) == 1;
    return lineHeld[ch->link];
}

void rowUnlock(ProtocolChannel* ch) {
    if (ch->link >= PDU_NUM_LINKS || !lineHeld[ch->link]) return;
    lineHeld[ch->link] = false;
    KWP2000_deinitKline(ch);
}

bool rowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t*) {
    return tl ? KWP2000_SetComParams(ch, tl) == 1 : true;
}

void rowUrid(ProtocolChannel* ch, uint32_t index, uint32_t, const uint8_t* entry) {
    KWP2000_SetURID_TABLE_ENTRY(index, ch, entry);
}

bool rowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t, uint8_t copType,
                uint8_t) {
    int32_t cycles = pdu_links[ch->link].numReceiveCycles; // of the primitive being started
    KWP2000_Request(ch, data, copType, length, cycles);
    // A refused request is latched as error 620 and reported through the failure path.
    return stateOf(ch) != nullptr;
}

// Unlike rowRequest this returns a refusal to the caller, although KWP2000_Request latches it for
// the next indication as well.
bool rowTesterPresent(ProtocolChannel* ch, const uint8_t* data, uint32_t length) {
    return KWP2000_Request(ch, data, KWP2000_TP_INIT_FLAG, length, 1) == 1;
}

uint16_t rowDataInd(ProtocolChannel* ch, PDU_tIndication* out) {
    uint16_t len = 0, code = 0;
    uint32_t ts = 0;
    KWP2000_DataInd(&len, ch, &code, &ts);
    // The length doubles as the result: PDU_IND_FAILURE goes with a code, 0 means nothing to
    // report, and other values go with a timestamp.
    if (len == PDU_IND_FAILURE)
        out->protErr = code;
    else if (len != 0)
        out->timestamp = ts;
    return len;
}

const uint8_t* rowRxData(ProtocolChannel* ch) {
    KLineChannelState* st = stateOf(ch);
    return st ? st->rxBuffer : nullptr;
}

void rowReset(ProtocolChannel* ch) {
    // Drops received data and the timer but keeps the module channel and the response id, so the
    // link can go on without a new table entry.
    if (KLineChannelState* st = stateOf(ch)) KWP2000_initChannel(st);
}

void rowFree(ProtocolChannel* ch) {
    KLineChannelState* st = stateOf(ch);
    if (!st) return;
    // Both tables must let go before the memory is freed; otherwise holder would point to a dead
    // state and the module channel could not be given out again. The polled entry is cleared only
    // if it is this channel's own.
    if (hasModuleChannel(st)) {
        if (kl_ch[st->moduleChannel] == ch) kl_ch[st->moduleChannel] = nullptr;
        holder[st->moduleChannel] = nullptr;
    }
    free(st);
    ch->protocolState = nullptr;
}

bool rowSetBus(ProtocolChannel* ch, const uint8_t* set7) {
    uint8_t host[CP14230_1_SIZE];
    CPS_iWireToHost(CPS_SET_ISO14230_1, host, set7);
    return KLine_setBusParams(ch, host) == 1;
}

void rowGetBus(ProtocolChannel* ch, uint8_t* set7) {
    uint8_t host[CP14230_1_SIZE];
    // On failure the caller's set stays as it was.
    if (KLine_getBusParams(ch, host) == 1) CPS_iHostToWire(CPS_SET_ISO14230_1, set7, host);
}

bool rowSendBreak(ProtocolChannel* ch) {
    return KWP2000_bSendBreak(ch);
}

} // namespace

void KWP2000_Init() {
    memset(kl_ch, 0, sizeof kl_ch);
}

KLineChannelState* KWP2000_createChannel() {
    auto* st = static_cast<KLineChannelState*>(calloc(1, sizeof(KLineChannelState)));
    if (!st) return nullptr;
    // Zeroed memory would read as module channel 0, which is a real one, so the absence has to be
    // stored explicitly.
    st->moduleChannel = KWP_NO_MODULE_CHANNEL;
    KWP2000_initChannel(st);
    return st;
}

void KWP2000_initChannel(KLineChannelState* st) {
    st->rxLength = 0;
    st->rxState = KWP_RX_NOTHING;
    st->concatTimer = PDU_TIMER_OFF;
}

void KWP2000_SetURID_TABLE_ENTRY(uint32_t, ProtocolChannel* ch, const uint8_t* entry) {
    KLineChannelState* st = ensureState(ch);
    if (!st) return;
    // The channel has to be taken first, because the ioctl below addresses the module by it. With
    // none free the entry is not stored.
    uint8_t c = takeModuleChannel(st, KLine_ubLineOf(ch));
    if (c == KWP_NO_MODULE_CHANNEL) {
        printf("error on set urid table (%d)\n", -1);
        return;
    }
    // Polling begins here, even before KWP2000_vOpen activates the channel.
    kl_ch[c] = ch;
    st->link = uint8_t(ch->link);
    st->uniqueRespId = VCI_uiGetBe32(entry + CPURID_KWP_OFS_URID);
    uint8_t urid[KLINE_URID_SIZE];
    // The module gets the part of the entry from byte 4 on.
    memcpy(urid, entry + 4, sizeof urid);
    int r = channelIoctl(ch, IOCTL_SET_URID_TABLE, reinterpret_cast<uintptr_t>(urid));
    if (r != 0) printf("error on set urid table (%d)\n", r);
    // A module channel taken now has no ComParams yet: it gets the link's.
    if (const uint8_t* tl = PDU_GetTransportParams(uint8_t(ch->link))) {
        st->enableConcatenation = tl[CP14230_2_OFS_ENABLECONCATENATION];
        sendComParams(ch, st, tl);
    }
}

int KWP2000_SetComParams(ProtocolChannel* ch, const uint8_t* tl) {
    KLineChannelState* st = ensureState(ch);
    if (!st) return 1;
    PDU_PutUserMsg_INFO(0, "KWP2000_SetComParams CP_EnableConcatenation=%d",
                        int(tl[CP14230_2_OFS_ENABLECONCATENATION]));
    st->enableConcatenation = tl[CP14230_2_OFS_ENABLECONCATENATION];
    // Before a module channel is assigned only the concatenation setting is kept;
    // KWP2000_SetURID_TABLE_ENTRY sends the link's set once there is one.
    if (hasModuleChannel(st)) sendComParams(ch, st, tl);
    return 1;
}

void KWP2000_vOpen(ProtocolChannel* ch) {
    KLineChannelState* st = stateOf(ch);
    if (!linkActive(ch) || !hasModuleChannel(st)) return;
    // Needed again after a close, which takes the channel out of the polling.
    kl_ch[st->moduleChannel] = ch;
    int r = channelIoctl(ch, IOCTL_ACTIVATE_CHANNEL, 1);
    if (r != 0) printf("error on activating channel (%d)\n", r);
}

void KWP2000_vClose(ProtocolChannel* ch) {
    KLineChannelState* st = stateOf(ch);
    if (!linkActive(ch) || !hasModuleChannel(st)) return;
    int r = channelIoctl(ch, IOCTL_ACTIVATE_CHANNEL, 0);
    if (r != 0) printf("error on activating channel (%d)\n", r);
    // Ends the polling only. The module channel stays with the state, so that the next open can
    // activate it again.
    if (kl_ch[st->moduleChannel] == ch) kl_ch[st->moduleChannel] = nullptr;
}

// Returns 1 only when both the line and its module device are available; the caller then owes one
// KWP2000_deinitKline.
int KWP2000_initKline(ProtocolChannel* ch, uint32_t pin, uint32_t zeroTime) {
    int r = KLine_bOpenChannel(ch, pin);
    if (r != 1) return r;
    if (!KLine_bAcquireDevice(KLine_ubLineOf(ch), zeroTime)) {
        // Without its module the line is of no use to the link: give it back.
        KLine_bCloseChannel(ch);
        return 0;
    }
    return 1;
}

int KWP2000_deinitKline(ProtocolChannel* ch) {
    int r = KLine_bCloseChannel(ch);
    // Released after the line is closed, in the reverse order of KWP2000_initKline. The result is
    // that of the close.
    KLine_vReleaseDevice(KLine_ubLineOf(ch));
    return r;
}

int KWP2000_Request(ProtocolChannel* ch, const uint8_t* data, uint8_t initFlag, uint32_t length,
                    int32_t receiveCycles) {
    KLineChannelState* st = stateOf(ch);
    uint8_t f[5];
    firstFive(data, uint16_t(length > 5 ? 5 : length), f);
    PDU_PutUserMsg_INFO(0, "KWP2000_Request length=%d, data= %02X %02X %02X %02X %02X", int(length),
                        f[0], f[1], f[2], f[3], f[4]);
    if (!st) return 0;
    // Remembered for KWP2000_Read, which joins telegrams only for a request with multiple receive
    // cycles.
    st->receiveCycles = receiveCycles;
    // A telegram carries at most 255 data bytes; a longer request is refused, never cut.
    bool sent = false;
    if (hasModuleChannel(st) && length <= KWP2000_TX_MAX) {
        // Telegrams still stored in the module belong to an earlier request; without clearing them
        // they could be taken for the answer to this one.
        KWP2000_bClearRxBuffer(ch);
        st->moreStored = 0;
        KLineSendRecord rec{};
        rec.u8Channel = st->moduleChannel;
        rec.u8InitFlag = initFlag;
        // The length test above keeps this cast exact: 256 would turn into 0.
        rec.u8Length = uint8_t(length);
        rec.uptrData = reinterpret_cast<uintptr_t>(data);
        sent = KLine_send(KLine_ubLineOf(ch), &rec) == 1;
    }
    if (sent) return 1;
    st->rxState = KWP_RX_ERROR;
    st->errorCode = KWP2000_ERR_REQUEST;
    return 0;
}

void KWP2000_Task(uint8_t timerFlag) {
    for (ProtocolChannel* ch : kl_ch) {
        KLineChannelState* st = stateOf(ch);
        if (!st) continue;
        // Counts 10 per timer step and stops at 0. A value of 25 goes to 15, 5 and 0 in three
        // steps, and the held answer is completed in the call that reaches 0.
        if (st->concatTimer > 0 && timerFlag)
            st->concatTimer = st->concatTimer <= 10 ? 0 : st->concatTimer - 10;
        if (st->concatTimer == 0) {
            // Switched off at once, so that one expiry completes the answer only once.
            st->concatTimer = PDU_TIMER_OFF;
            if (st->rxLength != 0) st->rxState = KWP_RX_COMPLETE;
        }
    }
    for (uint8_t line = 0; line < KLINE_LINES; ++line)
        pollLine(line);
    // The status flags one telegram stored, however many came since the last poll: the rest
    // is read once the channel can take it (a joined answer at once, others after delivery).
    for (ProtocolChannel* ch : kl_ch) {
        KLineChannelState* st = stateOf(ch);
        // A completed or failed result waits for KWP2000_DataInd first; reading on now could
        // overwrite it.
        if (!st || !st->moreStored || st->rxState != KWP_RX_NOTHING) continue;
        bool joining = st->enableConcatenation == 1 &&
                       st->receiveCycles == VCI_RECV_CYCLES_MULTIPLE && st->concatTimer != 0;
        // A held answer that takes no further telegram must be delivered before the buffer is used
        // again.
        if (st->rxLength != 0 && !joining) continue;
        KWP2000_Read(ch);
        if (st->moreStored && st->enableConcatenation)
            st->concatTimer = int32_t(PDU_getP2Max(uint8_t(ch->link)));
    }
}

// Fetches one telegram from the module. The return value is 0 on each path; the outcome shows in
// rxState, rxLength and moreStored.
int KWP2000_Read(ProtocolChannel* ch) {
    KLineChannelState* st = stateOf(ch);
    if (!hasModuleChannel(st)) return 0;
    uint8_t rec[KLINE_RX_SIZE] = {};
    // The record is input too: it tells the module which channel to read.
    rec[KLINE_RX_OFS_CHANNEL] = st->moduleChannel;
    if (KLine_iIoctl(KLine_ubLineOf(ch), IOCTL_RECEIVE, rec) != 0) {
        st->rxLength = 0;
        st->rxState = KWP_RX_ERROR;
        st->errorCode = KWP2000_ERR_RECEIVE;
        return 0;
    }
    uint16_t len = rec[KLINE_RX_OFS_LENGTH];
    // Set before the filters, so a telegram they discard does not end the reading of those behind
    // it. Only an empty read does.
    st->moreStored = len != 0;
    if (len == 0) return 0;
    const uint8_t* data = rec + KLINE_RX_OFS_DATA;
    // Negative responses are offered to the core first; one it handles never reaches the check for
    // expected responses or the buffer.
    if (PDU_HandleTPNegativeResponse(ch, len, data)) return 0;
    uint32_t acceptance = 0;
    if (!PDU_HandleExpectedResponses(ch, st->uniqueRespId, len, data, &acceptance)) return 0;
    st->acceptanceId = acceptance;
    // The core finds the ids of the accepted telegram on the protocol channel.
    ch->uniqueRespId = st->uniqueRespId;
    ch->acceptanceId = acceptance;
    PDU_PutUserMsg_INFO(0, "KWP2000_Read EnableConcatenation=%d numReceiveCycles=%d",
                        int(st->enableConcatenation), int(st->receiveCycles));
    uint8_t f[5];
    firstFive(data, len, f);
    if (st->enableConcatenation == 1 && st->receiveCycles == VCI_RECV_CYCLES_MULTIPLE) {
        if (st->rxLength == 0) {
            PDU_PutUserMsg_INFO(0, "KWP2000_Read first frame %2X %2X %2X %2X %2X", f[0], f[1], f[2],
                                f[3], f[4]);
            // The first telegram is only held: rxState stays unchanged, so nothing is delivered
            // until the concatenation timer has run out.
            keepTelegram(st, rec, len);
            return 0;
        }
        PDU_PutUserMsg_INFO(0, "KWP2000_Read following frames %2X %2X %2X %2X %2X", f[0], f[1],
                            f[2], f[3], f[4]);
        if (data[0] != st->rxBuffer[0] || st->rxLength + len - 1 > KWP2000_RX_MAX) {
            st->concatTimer = 0; // the held answer completes at the next step
            return 0;
        }
        // Following telegrams repeat the first byte of the answer, which is kept once. With 61 01
        // 0A held, 61 0B 0C adds two bytes and gives 61 01 0A 0B 0C, length 3 + 3 - 1 = 5.
        memcpy(st->rxBuffer + st->rxLength, data + 1, size_t(len - 1));
        st->rxLength = uint16_t(st->rxLength + len - 1);
        return 0;
    }
    PDU_PutUserMsg_INFO(0, "KWP2000_Read frame %2X %2X %2X %2X %2X", f[0], f[1], f[2], f[3], f[4]);
    keepTelegram(st, rec, len);
    st->rxState = KWP_RX_COMPLETE;
    return 0;
}

void KWP2000_DataInd(uint16_t* length, ProtocolChannel* ch, uint16_t* code, uint32_t* timestamp) {
    *length = 0;
    *timestamp = 0xFFFFFFFFu;
    KLineChannelState* st = stateOf(ch);
    if (!st) return;
    // Each result is delivered once, since rxState is reset below. The bytes remain in rxBuffer
    // for rowRxData until the next telegram is stored, so they have to be fetched before that. The
    // code is written only for a failure.
    if (st->rxState == KWP_RX_COMPLETE) {
        PDU_PutUserMsg_INFO(0, "KWP2000_DataInd len=%d ", int(st->rxLength));
        *length = st->rxLength;
        *timestamp = st->timestamp;
        st->rxLength = 0;
    } else if (st->rxState == KWP_RX_ERROR) {
        *length = PDU_IND_FAILURE;
        *code = st->errorCode;
    }
    st->rxState = KWP_RX_NOTHING;
}

bool KWP2000_bSendBreak(ProtocolChannel* ch) {
    // Also false when the link has no module channel.
    return channelIoctl(ch, IOCTL_SEND_BREAK, 0) == 0;
}

bool KWP2000_bClearRxBuffer(ProtocolChannel* ch) {
    return channelIoctl(ch, IOCTL_CLEAR_RX_BUFFER, 0) == 0;
}

void PDU_PutKlTraceMsg() {}

const PDU_tProtocolOps KWP2000_stOps = {
    .vInit = rowInit,
    .bLockResource = rowLock,
    .vUnlockResource = rowUnlock,
    .vOpen = KWP2000_vOpen,
    .vClose = KWP2000_vClose,
    .bSetComParams = rowSetComParams,
    .vSetUridTableEntry = rowUrid,
    .bRequest = rowRequest,
    .uwDataInd = rowDataInd,
    .pubRxData = rowRxData,
    .vReset = rowReset,
    .vFreeState = rowFree,
    .bSetBusParams = rowSetBus,
    .vGetBusParams = rowGetBus,
    .vEngineTask = KWP2000_Task,
    .vDeinit = rowDeinit,
    .bTesterPresent = rowTesterPresent,
    .bSendBreak = rowSendBreak,
};
