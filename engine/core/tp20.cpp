/*
 * Runs a connection-oriented transport protocol over CAN for one channel record per protocol
 * channel, cutting requests into frames and joining received frames into answers. Two state
 * machines share that record: tpState for setup, data and disconnect, and ctState for the periodic
 * connection test. TP20_vTask drives both from their timers, TP20_ubCanInd feeds in received
 * frames and TP20_vCanCon feeds in transmit confirmations. A state that sends moves to a matching
 * wait state, and the confirmation or a time-out moves it on. The application connects first, then
 * sends with TP20_ubAppReq and collects results with TP20_ubAppInd. Requests and answers share one
 * buffer and one index, so a single exchange runs at a time.
 */
#include "tp20.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One set of hooks serves every channel. The pointer is borrowed, not owned, and each use checks
// both the port and the hook for null, so a port may leave hooks out.
const Tp20Port* g_port = nullptr;

// Frame opcodes.
constexpr uint8_t OP_DATA_MORE = 0x20;    // more frames follow, no acknowledge
constexpr uint8_t OP_DATA_ACK = 0x00;     // end of block, acknowledge requested
constexpr uint8_t OP_DATA_LAST = 0x10;    // last frame, acknowledge requested
constexpr uint8_t OP_DATA_LAST_NA = 0x30; // last frame, no acknowledge requested
// The low four bits of both acknowledge codes carry a sequence number, which onAck compares with
// txSn.
constexpr uint8_t OP_ACK_READY = 0xB0;
constexpr uint8_t OP_ACK_NOT_READY = 0x90;
constexpr uint8_t OP_PARAMS = 0xA0;
// This code has two uses: it answers OP_PARAMS during the opening and it answers OP_TEST on an
// open connection. TP20_ubCanInd tells them apart by whether the state is TP20_WAIT_CA_IND.
constexpr uint8_t OP_PARAMS_REPLY = 0xA1;
constexpr uint8_t OP_TEST = 0xA3;
constexpr uint8_t OP_DISCONNECT = 0xA8;
constexpr uint8_t SETUP_REQUEST = 0xC0;
constexpr uint8_t SETUP_POSITIVE = 0xD0;
constexpr uint8_t SETUP_NO_RESOURCE = 0xD8;
// Set in the high byte of an identifier pair, above the three bits that hold identifier bits 8 to
// 10, so the mark and the identifier do not collide.
constexpr uint8_t SETUP_ID_INVALID = 0x10;
constexpr uint8_t TX_ON_SETUP_ID = 0x80; // length flag of transmit(): the setup identifier

void trace(ProtocolChannel* ch, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trace(ProtocolChannel*, const char* fmt, ...) {
    // Leaving before the formatting keeps traces cheap when no trace hook is set. Text beyond 255
    // characters is cut by vsnprintf.
    if (!g_port || !g_port->vTrace) return;
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    g_port->vTrace(text);
}

uint8_t linkOf(const ProtocolChannel* ch) {
    return uint8_t(ch->link);
}

uint32_t cpValue(const Tp20Channel* tp, uint16_t ofs, uint8_t width) {
    return CPS_u32GetHost(tp->cp + ofs, width);
}
// Stores the low bytes of v in host byte order, the form cpValue reads back. memcpy is used
// because a field's offset need not be aligned for its width. A width other than 1 or 2 writes
// four bytes.
void cpSet(Tp20Channel* tp, uint16_t ofs, uint8_t width, uint32_t v) {
    switch (width) {
    case 1:
        tp->cp[ofs] = uint8_t(v);
        break;
    case 2: {
        uint16_t w = uint16_t(v);
        memcpy(tp->cp + ofs, &w, 2);
        break;
    }
    default:
        memcpy(tp->cp + ofs, &v, 4);
        break;
    }
}
// Both macros paste the field name into its offset and width constants and expect a local variable
// called tp, which is why functions using them name the record that way.
#define CP(name) cpValue(tp, CPTP20_OFS_##name, CPTP20_WID_##name)
#define CP_SET(name, v) cpSet(tp, CPTP20_OFS_##name, CPTP20_WID_##name, (v))

// Sets state and timer together, because TP20_vTask acts on a state once its timer is 0. A timer
// of 0 therefore means "act on the next tick", while TP20_NO_TIMEOUT sets the flag that keeps the
// tick from counting. Setting the same state again restarts the timer without a trace.
void setTpState(ProtocolChannel* ch, Tp20Channel* tp, uint32_t state, uint32_t timer) {
    if (state != tp->tpState)
        trace(ch, "%d TP20 state changes. %d -> %d (time: %ld)", linkOf(ch), int(tp->tpState),
              int(state), long(timer));
    tp->tpState = state;
    tp->tpTimer = timer;
    tp->noTimeout = timer == TP20_NO_TIMEOUT;
}

void setCtState(ProtocolChannel* ch, Tp20Channel* tp, uint32_t state, uint32_t timer) {
    if (state != tp->ctState)
        trace(ch, "%d TP20CT state changes. %d -> %d (time: %ld)", linkOf(ch), int(tp->ctState),
              int(state), long(timer));
    tp->ctState = state;
    tp->ctTimer = timer;
}

// A length with TX_ON_SETUP_ID goes on the setup request identifier.
void transmit(ProtocolChannel* ch, Tp20Channel* tp, uint8_t length) {
    // Bit 7 selects the identifier and the low four bits are the length, so 0x87 sends 7 bytes on
    // the setup identifier. The flag must be read before the mask removes it.
    bool setup = (length & TX_ON_SETUP_ID) != 0;
    length &= 0x0F;
    uint32_t id = setup ? CP(ZWTP_PHYSREQIDSETUP) : CP(ZWTP_PHYSREQIDCON);
    // Keeps the 11 bits of a standard CAN identifier.
    id &= 0x7FF;
    const uint8_t* f = tp->frame;
    trace(ch, "TP20_vTransmit len (%d) ID:(%lX): %02X %02X %02X %02X %02X %02X %02X %02X", length,
          static_cast<unsigned long>(id), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    if (g_port && g_port->ubTransmit) g_port->ubTransmit(ch, id, tp->frame, length);
}

void sendOne(ProtocolChannel* ch, Tp20Channel* tp, uint8_t opcode) {
    memset(tp->frame, 0, sizeof tp->frame);
    tp->frame[0] = opcode;
    transmit(ch, tp, 1);
}

// [opcode] [block size] [T1] [0xFF] [T3] [0xFF]
void sendParams(ProtocolChannel* ch, Tp20Channel* tp, uint8_t opcode) {
    // Clearing the whole frame matters even for short ones, since transmit traces all eight bytes
    // and would otherwise show leftovers of the previous frame.
    memset(tp->frame, 0, sizeof tp->frame);
    tp->frame[0] = opcode;
    tp->frame[1] = uint8_t(CP(ZWTP_BLOCKSIZE));
    // The timers are held in steps of 0.1 ms and go out as one-byte codes, which can lose
    // precision: 155 becomes 0x4F, which reads back as 150.
    tp->frame[2] = TP20_uwGetTimeCs(CP(ZWTP_T1));
    tp->frame[3] = 0xFF;
    tp->frame[4] = TP20_uwGetTimeCs(CP(ZWTP_T3));
    tp->frame[5] = 0xFF;
    transmit(ch, tp, 6);
}

void insertRxId(Tp20Channel*, ProtocolChannel* ch, uint32_t id) {
    if (g_port && g_port->bInsertRxId) g_port->bInsertRxId(ch, id & 0x7FF);
}
void removeRxId(ProtocolChannel* ch, uint32_t id) {
    if (g_port && g_port->bRemoveRxId) g_port->bRemoveRxId(ch, id & 0x7FF);
}
void finalizeCops(ProtocolChannel* ch) {
    if (g_port && g_port->vFinalizeCops) g_port->vFinalizeCops(linkOf(ch));
}

// Adds in 64 bits so that the sum cannot wrap, then caps it one below TP20_NO_TIMEOUT. Without the
// cap a large sum could be taken for the endless wait.
uint32_t dueTime(uint32_t a, uint32_t b) {
    uint64_t s = uint64_t(a) + b;
    return s >= TP20_NO_TIMEOUT ? TP20_NO_TIMEOUT - 1 : uint32_t(s);
}

// A failure of the open channel: report it and let the disconnect states close the channel.
void failAndDisconnect(ProtocolChannel* ch, Tp20Channel* tp, uint32_t appState) {
    tp->appState = appState;
    tp->internalDisconnect = true;
    // The connection test has to stop here: TP20_SEND_DC holds its frame back while ctState is
    // TP20_CT_WAIT_CONF.
    setCtState(ch, tp, TP20_CT_OFF, 0);
    setTpState(ch, tp, TP20_SEND_DC, 0);
}

// A failed setup: report it, forget the setup identifier and go idle.
void failSetup(ProtocolChannel* ch, Tp20Channel* tp, uint32_t appState) {
    // The setup identifier is the one to remove, since the connection identifier is entered only
    // after a positive setup reply.
    tp->appState = appState;
    tp->setupRetryCount = 0;
    removeRxId(ch, CP(ZWTP_PHYSRESPIDSETUP));
    setTpState(ch, tp, TP20_IDLE, 0);
}

// One tick takes off 10 steps of 0.1 ms, thus 1 ms: 25 goes to 15, 5 and then 0. A rest of 10 or
// less becomes 0 whatever advance says, so the unsigned value cannot wrap below zero.
uint32_t countDown(uint32_t timer, bool advance) {
    if (timer > 10) return advance ? timer - 10 : timer;
    return 0;
}

// ---- the tick ----

void connectionTestTick(ProtocolChannel* ch, Tp20Channel* tp) {
    // The test runs on an open connection with its own timer expired. During setup, or when
    // switched off, its state is left alone.
    if (tp->ctTimer != 0 || tp->tpState < TP20_OPENED || tp->ctState == TP20_CT_OFF) return;
    switch (tp->ctState) {
    // The control unit has been testing the connection itself, so this side kept quiet. With its
    // tests absent for the whole time, this side takes over and sends one on the next tick.
    case TP20_CT_ACTIVE:
        trace(ch, "%d Now CT is passiv", linkOf(ch));
        setCtState(ch, tp, TP20_CT_PASSIVE, 0);
        break;
    case TP20_CT_PASSIVE:
        // A transmit confirmation does not say which frame it belongs to, so a test must not go
        // out while a data or acknowledge frame is unconfirmed. State and timer stay as they are
        // and the next tick tries again.
        if (tp->tpState == TP20_WAIT_DATA_CONF || tp->tpState == TP20_WAIT_ACK_CONF) {
            trace(ch, "%d Send_CT delayed, because of waiting DataConf", linkOf(ch));
            break;
        }
        sendOne(ch, tp, OP_TEST);
        // Pushes the next transport step at least T3 away from the test frame. Waits without
        // time-out are left out, as their timer holds a marker and not a time.
        if (tp->tpState > TP20_OPENED && !tp->noTimeout && tp->tpTimer < CP(ZWTP_T3)) {
            trace(ch, "%d Timer reloaded with T3(t was only : %d)", linkOf(ch), int(tp->tpTimer));
            tp->tpTimer = CP(ZWTP_T3);
        }
        setCtState(ch, tp, TP20_CT_WAIT_CONF, CP(ZWTP_SNDTIMEOUT));
        break;
    // No confirmation came for the test frame. The error is recorded, but the connection lives on
    // and the missing reply is counted in the next state.
    case TP20_CT_WAIT_CONF:
        tp->appState = TP20_APP_ERR_CONF;
        setCtState(ch, tp, TP20_CT_WAIT_IND, CP(ZWTP_SNDTIMEOUT));
        trace(ch, "%d  W A R N I N G  vTask --> No CT Conformation received!! ", linkOf(ch));
        break;
    case TP20_CT_WAIT_IND:
        // This expiry also paces the normal tests: a reply clears the count and restarts the
        // timer, and when that runs out the next test is sent. With a limit of 5, five expiries in
        // a row raise the count to 5 and the sixth disconnects.
        if (tp->ctRetryCount >= CP(ZWTP_MNCT)) {
            trace(ch,
                  "%d TP20_vTask --> TP20_CT_IND // PDU_XTRA_ERR_ZWTP2_KWP_RECV_COMPLETION_TIMEOUT",
                  linkOf(ch));
            tp->ctRetryCount = 0;
            failAndDisconnect(ch, tp, TP20_APP_ERR_NO_DATA);
        } else {
            ++tp->ctRetryCount;
            setCtState(ch, tp, TP20_CT_PASSIVE, 0);
        }
        break;
    default:
        break;
    }
}

void sendData(ProtocolChannel* ch, Tp20Channel* tp) {
    // The confirmation of the test frame is still due and could be mistaken for that of the data
    // frame. The state keeps its zero timer, so each tick tries again.
    if (tp->ctState == TP20_CT_WAIT_CONF) {
        trace(ch, "%d Send_Data delayed, because of waiting CT_Conf", linkOf(ch));
        return;
    }
    // No frame of this block is confirmed yet, so this is where it starts. onTimer and onAck go
    // back to this point when the block has to be repeated.
    if (tp->blockFrames == 0) {
        tp->blockStartIndex = tp->index;
        tp->blockStartSn = tp->txSn;
    }
    uint16_t remainder = uint16_t(tp->msgLength - tp->index);
    uint8_t n;
    uint8_t opcode;
    uint32_t blockSize = CP(ZWTP_BLOCKSIZE);
    // With 20 bytes and a block size of 2, the frames carry 7 bytes (more), 7 bytes (acknowledge,
    // as 1 + 1 reaches 2) and 6 bytes (last). Exactly 7 remaining bytes already form the last
    // frame. A block size of 0 asks for no acknowledge before the end.
    if (remainder > 7) {
        n = 7;
        opcode = (blockSize != 0 && uint32_t(tp->blockFrames) + 1 >= blockSize) ? OP_DATA_ACK
                                                                                : OP_DATA_MORE;
    } else {
        n = uint8_t(remainder);
        opcode = OP_DATA_LAST;
    }
    memset(tp->frame, 0, sizeof tp->frame);
    tp->frame[0] = uint8_t(opcode | (tp->txSn & 0x0F));
    memcpy(tp->frame + 1, tp->buffer + tp->index, n);
    // TP20_vCanCon uses this after the confirmation to choose between waiting for an acknowledge
    // and sending on. Index and txSn also move there, so an unconfirmed frame does not count as
    // sent.
    tp->lastAckRequested = opcode != OP_DATA_MORE;
    // The wait state is entered before the frame is handed over, so a confirmation delivered from
    // within the transmit hook already finds it.
    setTpState(ch, tp, TP20_WAIT_DATA_CONF, CP(ZWTP_SNDTIMEOUT));
    transmit(ch, tp, uint8_t(n + 1));
    // The counterpart to the reload in connectionTestTick: the next connection test keeps at least
    // T3 distance from this data frame.
    if (tp->ctState >= TP20_CT_PASSIVE && tp->ctTimer < CP(ZWTP_T3)) {
        trace(ch, "%d TimerCt reloaded with T3(t was only : %d)", linkOf(ch), int(tp->ctTimer));
        tp->ctTimer = CP(ZWTP_T3);
    }
}

// Called by TP20_vTask once the state's timer is 0. For the sending states that means it is time
// to send, for the waiting states that the awaited event did not come. States without a case, such
// as TP20_OPENED, simply stay.
void onTimer(ProtocolChannel* ch, Tp20Channel* tp) {
    uint8_t link = linkOf(ch);
    switch (tp->tpState) {
    case TP20_SEND_CHS: {
        setCtState(ch, tp, TP20_CT_OFF, 0);
        tp->txSn = tp->rxSn = 0;
        tp->index = 0;
        uint32_t respCon = CP(ZWTP_PHYSRESPIDCON);
        memset(tp->frame, 0, sizeof tp->frame);
        tp->frame[0] = uint8_t(CP(ZWTP_DESTADDR));
        tp->frame[1] = SETUP_REQUEST;
        tp->frame[2] = 0x00;
        tp->frame[3] = SETUP_ID_INVALID;
        // Offers the identifier on which this side wants to receive, low byte first: 0x300 gives
        // 0x00 here and 0x03 in the next byte. onSetupReply insists on getting the same value
        // back.
        tp->frame[4] = uint8_t(respCon);
        tp->frame[5] =
            uint8_t(((respCon >> 8) & 0x07) | (CP(ZWTP_INFORECEIVE) == 0 ? SETUP_ID_INVALID : 0));
        tp->frame[6] = uint8_t(CP(ZWTP_APPLICATIONTYPE));
        removeRxId(ch, CP(ZWTP_PHYSRESPIDSETUP)); // a repeated setup enters it once
        insertRxId(tp, ch, CP(ZWTP_PHYSRESPIDSETUP));
        trace(ch, "%d Inserted CAN-ID for Setup %4X ", link, unsigned(CP(ZWTP_PHYSRESPIDSETUP)));
        setTpState(ch, tp, TP20_WAIT_CHS_CONF, CP(ZWTP_SNDTIMEOUT));
        transmit(ch, tp, 7 | TX_ON_SETUP_ID);
        break;
    }
    case TP20_WAIT_CHS_CONF:
        trace(ch, "vTask --> TP20_WAIT_CHS_CONF ERROR: ");
        failSetup(ch, tp, TP20_APP_ERR_SETUP_CONF);
        break;
    case TP20_WAIT_CHA_IND:
        // The first request is not counted, so a limit of 3 allows four requests in all before the
        // setup fails.
        if (tp->setupRetryCount < CP(ZWTP_MNTC)) {
            ++tp->setupRetryCount;
            setTpState(ch, tp, TP20_SEND_CHS, 0);
        } else {
            trace(ch, "vTask TP20_WAIT_CHA_IND ERROR\n");
            failSetup(ch, tp, TP20_APP_ERR_SETUP_REPEAT);
        }
        break;
    case TP20_SEND_CS:
        setTpState(ch, tp, TP20_WAIT_CS_CONF, CP(ZWTP_SNDTIMEOUT));
        sendParams(ch, tp, OP_PARAMS);
        break;
    // The parameter frame was not confirmed. By now the connection identifier has been entered for
    // reception, so it is removed before going idle.
    case TP20_WAIT_CS_CONF:
        trace(ch, "%d TP20_vTask --> TP20_WAIT_CS_CONF", link);
        tp->appState = TP20_APP_ERR_SETUP_CONF;
        removeRxId(ch, CP(ZWTP_PHYSRESPIDCON));
        setTpState(ch, tp, TP20_IDLE, 0);
        break;
    case TP20_WAIT_CA_IND:
        if (tp->setupRetryCount < CP(ZWTP_MNT)) {
            ++tp->setupRetryCount;
            trace(ch, "TP20_WAIT_CA_IND++");
            setTpState(ch, tp, TP20_SEND_CS, 0);
        } else {
            trace(ch, "vTask TP20_WAIT_CA_IND ERROR");
            tp->setupRetryCount = 0;
            // The control unit has already accepted the channel at this point, so a disconnect
            // frame is sent instead of just going idle.
            failAndDisconnect(ch, tp, TP20_APP_ERR_SETUP_REPEAT);
        }
        break;
    case TP20_SEND_DATA:
        sendData(ch, tp);
        break;
    // The frame was never confirmed. The connection stays open, and the application learns of the
    // failure through appState.
    case TP20_WAIT_DATA_CONF:
        setTpState(ch, tp, TP20_OPENED, CP(ZWTP_T3));
        trace(ch, "%d vTask TP20_WAIT_DATA_CONF", link);
        tp->appState = TP20_APP_ERR_CONF;
        break;
    case TP20_WAIT_DATA_ACK:
        if (tp->dataRetryCount < CP(ZWTP_MNT)) {
            // Goes back to the start of the unacknowledged block. If it began at index 14 with
            // number 2 and two full frames were sent, index 28 and number 4 return to 14 and 2.
            // Clearing blockFrames makes sendData record the same start again.
            tp->txSn = tp->blockStartSn;
            tp->index = tp->blockStartIndex;
            tp->blockFrames = 0;
            ++tp->dataRetryCount;
            trace(ch, "%d TP20_WAIT_DATA_ACK++ SN:=%d RC_S=%d MNT=%d", link, tp->txSn,
                  tp->dataRetryCount, int(CP(ZWTP_MNT)));
            setTpState(ch, tp, TP20_SEND_DATA, 0);
        } else {
            trace(ch, "%d TP20_WAIT_DATA_ACK --> APP_STATE_ERROR RC_S > MNT", link);
            tp->dataRetryCount = 0;
            failAndDisconnect(ch, tp, TP20_APP_ERR_DATA_REPEAT);
        }
        break;
    // Reached when the wait was given a finite time, as TP20_vSetInProcess does. Waits set with
    // TP20_NO_TIMEOUT do not get here.
    case TP20_WAIT_DATA_IND:
        trace(ch, "%d TP20_vTask TP20_WAIT_DATA_IND SN_Req =  '%x'", link, tp->rxSn);
        setTpState(ch, tp, TP20_OPENED, CP(ZWTP_T3));
        tp->appState = TP20_APP_ERR_NO_DATA;
        break;
    case TP20_SEND_ACK:
        if (tp->ctState == TP20_CT_WAIT_CONF) {
            trace(ch, "%d Send_ACK delayed, because of waiting CT-Conf", link);
            break;
        }
        setTpState(ch, tp, TP20_WAIT_ACK_CONF, CP(ZWTP_SNDTIMEOUT));
        // rxSn was already advanced when the frame was accepted, so the acknowledge names the next
        // frame expected: after number 4 it is 0xB5, and after number 15 it wraps to 0xB0.
        sendOne(ch, tp, uint8_t(OP_ACK_READY | tp->rxSn));
        break;
    case TP20_WAIT_ACK_CONF:
        setTpState(ch, tp, TP20_OPENED, CP(ZWTP_T3));
        trace(ch, "%d vTask TP20_WAIT_ACK_CONF", link);
        tp->appState = TP20_APP_ERR_CONF;
        break;
    // TP20_ubCanInd would have left this state on a disconnect from the control unit. As none came
    // in time, this side disconnects by itself.
    case TP20_WAIT_DC_ECU:
        trace(ch, "%d TP20_WAIT_DC_ECU  -- No ECU DC received, now sending own DC", link);
        setTpState(ch, tp, TP20_SEND_DC, 0);
        break;
    case TP20_SEND_DC:
        if (tp->ctState == TP20_CT_WAIT_CONF) {
            trace(ch, "%d Send_DC delayed, because of waiting CT-Conf", link);
            break;
        }
        setTpState(ch, tp, TP20_WAIT_DC_CONF, CP(ZWTP_SNDTIMEOUT));
        // A failure already reported keeps its code until the core has read it.
        if (tp->appState < APP_STATE_ERROR) tp->appState = TP20_APP_READY;
        sendOne(ch, tp, OP_DISCONNECT);
        break;
    case TP20_WAIT_DC_CONF:
        trace(ch, "%d TP20_WAIT_DC_CONF --> PDU_XTRA_ERR_ZWTP2_TP_DISCONNECT_BUSERR", link);
        // The channel closes even though the disconnect frame was not confirmed, since there is
        // nothing left to wait for. The identifier is taken out of reception and the failure is
        // reported.
        setTpState(ch, tp, TP20_IDLE, 0);
        removeRxId(ch, CP(ZWTP_PHYSRESPIDCON));
        trace(ch, "%d Deleted CAN-ID for Connection %4X (1)", link,
              unsigned(CP(ZWTP_PHYSRESPIDCON)));
        finalizeCops(ch);
        tp->internalDisconnect = false;
        tp->appState = TP20_APP_ERR_DC_CONF;
        break;
    default:
        break;
    }
}

// ---- received frames ----

void unexpectedResponse(ProtocolChannel* ch, Tp20Channel* tp) {
    trace(ch, " TP20_OPENED: unexpected Response from ECU received");
    tp->rxSn = uint8_t((tp->rxSn + 1) & 0x0F);
    tp->savedTpState = tp->tpState;
    tp->unexpectedResponse = true;
    setTpState(ch, tp, TP20_SEND_ACK, CP(ZWTP_TESTERACKDELAY));
}

void onSetupReply(ProtocolChannel* ch, Tp20Channel* tp, const uint8_t* d, uint8_t dlc) {
    uint8_t link = linkOf(ch);
    // The same counter serves the parameter exchange that follows, so it must start there from
    // zero.
    tp->setupRetryCount = 0;
    if (dlc < 2) return;
    if (d[0] != uint8_t(CP(ZWTP_TESTERADDR))) {
        setTpState(ch, tp, TP20_SEND_DC, CP(ZWTP_DC_REQUESTTIME));
        return;
    }
    if (d[1] == SETUP_NO_RESOURCE) {
        trace(ch, "TP20_WAIT_CHA_IND No Resource free");
        // State and timer are left running, so when the wait expires onTimer sends the setup
        // request again.
        return;
    }
    // The length is checked before the application type in byte 6 counts as received, as a shorter
    // frame is padded with zeros.
    if (d[1] == SETUP_POSITIVE && dlc >= 7 && d[6] == uint8_t(CP(ZWTP_APPLICATIONTYPE))) {
        // Each identifier comes low byte first with three high bits: 0x00 and 0x03 give 0x300. The
        // first pair must repeat the identifier this side offered, and the second is the one the
        // control unit listens on.
        uint32_t ourRx = uint32_t(d[2]) | (uint32_t(d[3] & 0x07) << 8);
        uint32_t ecuRx = uint32_t(d[4]) | (uint32_t(d[5] & 0x07) << 8);
        if (ourRx != (CP(ZWTP_PHYSRESPIDCON) & 0x7FF)) {
            trace(ch, "TP20_WAIT_CHA_IND CPM_ZWTP_PhysRespIdCon missmatch(id: 0x%02x unexpected)",
                  unsigned(ourRx));
            return;
        }
        // From here on transmit sends every frame without the setup flag on this negotiated
        // identifier.
        CP_SET(ZWTP_PHYSREQIDCON, ecuRx);
        // Reception moves from the setup identifier to the connection identifier before the
        // parameters are sent, so that their reply can be received.
        removeRxId(ch, CP(ZWTP_PHYSRESPIDSETUP));
        trace(ch, "%d TP20 Removed CAN-ID for Setup %4X ", link,
              unsigned(CP(ZWTP_PHYSRESPIDSETUP)));
        insertRxId(tp, ch, CP(ZWTP_PHYSRESPIDCON));
        trace(ch, "%d TP20 Inserted CAN-ID for Connection %4X ", link,
              unsigned(CP(ZWTP_PHYSRESPIDCON)));
        setTpState(ch, tp, TP20_SEND_CS, CP(ZWTP_TESTERTEDELAY));
        finalizeCops(ch);
        return;
    }
    trace(ch,
          "TP20_WAIT_CHA_IND SourceAddress missmatch(CHS_POS_REPLY: %02x,CHS_APPL_TYPE: 0x%02x);",
          d[1], dlc >= 7 ? d[6] : 0);
    tp->appState = TP20_APP_ERR_SETUP_REPLY;
    setTpState(ch, tp, TP20_SEND_DC, CP(ZWTP_DC_REQUESTTIME));
}

void onParamsReply(ProtocolChannel* ch, Tp20Channel* tp, const uint8_t* d, uint8_t dlc) {
    if (d[0] != OP_PARAMS_REPLY || dlc < 6) return;
    // The control unit's block size replaces the configured one and governs sending in sendData as
    // well as the block check in onData. An override mode of 1 forces the configured value
    // instead.
    uint8_t bs = d[1] & 0x0F;
    if (CP(ZWTP_BLOCKSIZEOVERRIDEHANDLING) == 1) bs = uint8_t(CP(ZWTP_BLOCKSIZEOVERRIDEVALUE));
    CP_SET(ZWTP_BLOCKSIZE, bs);
    uint32_t ecu = TP20_uwGetTime100micros(d[4]);
    uint32_t override = CP(ZWTP_T3ECUOVERRIDEVALUE);
    uint32_t handling = CP(ZWTP_T3ECUOVERRIDEHANDLING);
    // Mode 1 takes the override, mode 2 the longer of the two times, and other modes the control
    // unit's time. With 100 from the unit and an override of 150, mode 2 gives 150, or 15 ms.
    uint32_t used = handling == 1   ? override
                    : handling == 2 ? (ecu > override ? ecu : override)
                                    : ecu;
    trace(ch, "%d T3EcuOverrideHandlung : %d OverrideVal: %d ECU %d Used %d", linkOf(ch),
          int(handling), int(override), int(ecu), int(used));
    // The pause kept between data frames, applied by TP20_vCanCon and by onAck after a block is
    // acknowledged.
    tp->ecuT3 = used;
    setTpState(ch, tp, TP20_OPENED, CP(ZWTP_T3));
    tp->appState = TP20_APP_READY;
    if (tp->autoConnect) {
        tp->autoConnect = false;
        tp->msgLength = 0xFFFF;
        TP20_vConReq(ch);
    } else {
        tp->msgLength = 1;
    }
    // The connection test starts here; the first test frame goes out after T_CT unless the control
    // unit tests first.
    setCtState(ch, tp, TP20_CT_PASSIVE, CP(ZWTP_T_CT));
}

void onAck(ProtocolChannel* ch, Tp20Channel* tp, const uint8_t* d, uint8_t dlc, uint32_t ts) {
    uint8_t link = linkOf(ch);
    uint8_t op = d[0] & 0xF0, n = d[0] & 0x0F;
    if (op == OP_ACK_READY) {
        // txSn is already the number of the next frame, which is what a complete acknowledge must
        // name. Any other number is ignored and the running time-out decides.
        if (n != tp->txSn) {
            trace(ch, " TP20_WAIT_DATA_ACK unknown rec: %x exp: %x", n, tp->txSn);
            return;
        }
        trace(ch, "%d TP20_ubCanInd - TP20_WAIT_DATA_ACK recieved RR and SN OK", link);
        tp->blockStartSn = tp->txSn;
        // Also needed for reception: onData takes a count of 0 as the sign of a block's first
        // frame.
        tp->blockFrames = 0;
        tp->notReadyCount = 0;
        tp->dataRetryCount = 0;
        tp->ackIndex = tp->index;
        if (tp->index >= tp->msgLength) {
            trace(ch, "%d ACK received - RR and SN OK - waiting for further data", link);
            // The whole request is acknowledged. The answer will be written into the same buffer
            // through the same index, so both start again from the beginning.
            tp->index = tp->ackIndex = tp->blockStartIndex = 0;
            if (g_port && g_port->vDataCon) g_port->vDataCon(ch, ts);
            setTpState(ch, tp, TP20_WAIT_DATA_IND, TP20_NO_TIMEOUT);
        } else {
            trace(ch, "%d ACK received - RR and SN OK - send further data", link);
            setTpState(ch, tp, TP20_SEND_DATA, tp->ecuT3);
        }
        return;
    }
    if (op == OP_ACK_NOT_READY) {
        // Limits how often in a row the control unit may answer "not ready"; a good acknowledge
        // clears the count.
        if (tp->notReadyCount >= CP(ZWTP_MNTB)) {
            trace(ch, " TP20_WAIT_DATA_ACK BEC > MNTB");
            tp->notReadyCount = 0;
            failAndDisconnect(ch, tp, TP20_APP_ERR_DATA_REPEAT);
            return;
        }
        // Counts modulo 16, so it holds across the wrap: txSn 1 and n 15 give 2.
        uint8_t back = uint8_t((tp->txSn - n) & 0x0F); // frames the unit did not take
        // A number from before the current block cannot refer to its frames, so the acknowledge is
        // ignored.
        if (back > tp->blockFrames) {
            trace(ch, " TP20_WAIT_DATA_ACK unknown rec: %x exp: %x", n, tp->txSn);
            return;
        }
        ++tp->notReadyCount;
        if (back == 0) {
            trace(ch, "%d ACK received - RNR and SN = x + 1 ", link);
            tp->txSn = tp->blockStartSn;
            tp->index = tp->blockStartIndex;
        } else {
            trace(ch, "%d ACK received - RNR and SN = y ", link);
            tp->txSn = n;
            // Frames inside a block carry 7 bytes, so the resume point follows from the number of
            // frames taken. With a block from index 14, three frames sent and two not taken,
            // sending resumes at 14 + 7 * 1 = 21.
            tp->index = uint16_t(tp->blockStartIndex + 7 * (tp->blockFrames - back));
        }
        tp->blockFrames = 0;
        setTpState(ch, tp, TP20_SEND_DATA, CP(ZWTP_T_WAIT));
        return;
    }
    if ((d[0] & 0xA0) == 0xA0) return;
    trace(ch, " TP20_WAIT_DATA_ACK not expected Answer %02x %02x %02x ...", d[0],
          dlc > 1 ? d[1] : 0, dlc > 2 ? d[2] : 0);
    // Codes with both top bits clear are data frames, so the control unit is sending data where an
    // acknowledge was due.
    if ((d[0] & 0xC0) == 0) unexpectedResponse(ch, tp);
}

void endMessage(ProtocolChannel* ch, Tp20Channel* tp) {
    // Tells onData that the next block's first frame begins a new message with its own length
    // bytes.
    tp->endOfMessage = true;
    if (g_port && g_port->bNegResponse && g_port->bNegResponse(ch, tp->index)) {
        // The hook claimed the message as a negative response, so the index goes back and the next
        // message overwrites it.
        tp->index = tp->msgStartIndex;
    } else if (tp->concatPending) {
        trace(ch, "wait for next message to concatenate");
        if (g_port && g_port->vResetP2Max) g_port->vResetP2Max(ch);
    } else {
        uint32_t acc = 0;
        // The answer is published only when the hook accepts it. Setting msgLength and
        // TP20_APP_READY makes it visible to TP20_ubAppInd; otherwise appState is left as it was.
        if (g_port && g_port->bExpectedResponse &&
            g_port->bExpectedResponse(ch, tp->urid, tp->index, tp->buffer, &acc)) {
            tp->acceptanceId = acc;
            tp->msgLength = tp->index;
            tp->appState = TP20_APP_READY;
        }
    }
    // The last frame is acknowledged in every case, whether or not the message was of use.
    setTpState(ch, tp, TP20_SEND_ACK, CP(ZWTP_TESTERACKDELAY));
}

void onData(ProtocolChannel* ch, Tp20Channel* tp, const uint8_t* d, uint8_t dlc, uint32_t ts) {
    uint8_t op = d[0] & 0xF0, sn = d[0] & 0x0F;
    if ((d[0] & 0xC0) != 0) return;
    // A frame out of sequence is dropped without an acknowledge and rxSn stays, so a repetition
    // with the right number is still accepted.
    if (sn != tp->rxSn) {
        trace(ch, "Warning inconsitent SN %d <-> Frame:0x%02x,0x%02x,0x%02x,0x%02x", tp->rxSn, d[0],
              dlc > 1 ? d[1] : 0, dlc > 2 ? d[2] : 0, dlc > 3 ? d[3] : 0);
        return;
    }
    uint8_t skip = 1;
    if (tp->blockFrames == 0) {
        // A first frame carries the two length bytes; a continuation's also its repeated
        // service byte. Shorter frames would make the copy length wrap.
        bool startsMessage = tp->endOfMessage;
        bool continuation = startsMessage && tp->concatPending;
        if (startsMessage && dlc < (continuation ? 4 : 3)) return;
        if (g_port && g_port->vStartOfMsg) g_port->vStartOfMsg(ch, ts);
        // Swaps the two halves of each byte: 0x12 is kept as 0x21.
        tp->respHeader[0] = uint8_t((d[1] << 4) | (d[1] >> 4));
        tp->respHeader[1] = uint8_t((d[2] << 4) | (d[2] >> 4));
        if (startsMessage) {
            // A continuation leaves the start where the first part began, so a discarded message
            // is removed as a whole.
            if (!continuation) tp->msgStartIndex = tp->index;
            // The service byte 0x7F with one of these closing codes marks an interim negative
            // answer. Its top length bit must not be read as the promise of a continuation.
            bool negative = dlc >= 4 && d[3] == 0x7F &&
                            (d[dlc - 1] == 0x78 || d[dlc - 1] == 0x23 || d[dlc - 1] == 0x21);
            bool announce = (d[1] & 0x80) != 0 && CP(ENABLECONCATENATION) != 0;
            // Skips the opcode, both length bytes and the repeated service byte, so the payload
            // joins the previous part without a gap. A first part skips the opcode alone, which
            // leaves its length bytes at the front of the buffer.
            if (continuation) skip = 4;
            tp->concatPending = announce && !negative;
            tp->endOfMessage = false;
        }
    }
    tp->respTimestamp = ts;
    uint16_t n = uint16_t(dlc - skip);
    // The sum is formed in 32 bits and checked before the copy, so neither a wrapped 16-bit index
    // nor a long message can write beyond the buffer.
    if (uint32_t(tp->index) + n > TP20_BUFFER_SIZE) {
        // The message would pass the buffer: nothing more is copied and the channel closes.
        trace(ch, "%d TP20_ubCanInd message overflows the buffer (%u bytes)", linkOf(ch),
              unsigned(tp->index) + n);
        tp->concatPending = false;
        tp->endOfMessage = true;
        tp->index = 0;
        tp->blockFrames = 0;
        failAndDisconnect(ch, tp, TP20_APP_ERR_OVERFLOW);
        return;
    }
    memcpy(tp->buffer + tp->index, d + skip, n);
    tp->index = uint16_t(tp->index + n);
    ++tp->blockFrames;
    tp->rxSn = uint8_t((tp->rxSn + 1) & 0x0F);
    if (op == OP_DATA_LAST || op == OP_DATA_LAST_NA) {
        tp->blockFrames = 0;
        endMessage(ch, tp);
    } else if (op == OP_DATA_ACK) {
        // An acknowledge request is honoured when the block has reached the agreed size, or when
        // the frame byte is exactly 0. A block size of 0 satisfies the first test at once.
        if (tp->blockFrames >= CP(ZWTP_BLOCKSIZE) || d[0] == 0) {
            tp->blockFrames = 0;
            tp->endOfMessage = false;
            trace(ch, "no EOM, wait for next data");
            setTpState(ch, tp, TP20_SEND_ACK, CP(ZWTP_TESTERACKDELAY));
        } else {
            trace(ch, "Warning ACK requested is set, but no end of block %d %d!", tp->blockFrames,
                  int(CP(ZWTP_BLOCKSIZE)));
        }
    } else {
        setTpState(ch, tp, TP20_WAIT_DATA_IND, TP20_NO_TIMEOUT);
    }
}

} // namespace

// Keeps the pointer and copies nothing, so the port must stay alive while channels are in use.
// Null switches all hooks off.
void TP20_vSetPort(const Tp20Port* port) {
    g_port = port;
}
const Tp20Port* TP20_pstPort() {
    return g_port;
}

// ---- time codes ----

uint8_t TP20_uwGetTimeCs(uint32_t t) {
    if (t == 0) return 0;
    if (t > 63000) return 0xFF;
    uint8_t unit = 0;
    while (t > 63) {
        t /= 10;
        ++unit;
    }
    return uint8_t((unit << 6) | t);
}

// Reverses the packing: 0x4A has scale 1 and value 10, which gives 100, or 10 ms.
uint32_t TP20_uwGetTime100micros(uint8_t code) {
    static const uint32_t scale[4] = {1, 10, 100, 1000};
    return uint32_t(code & 0x3F) * scale[code >> 6];
}

// ---- channel records ----

Tp20Channel* TP20_createChannel() {
    auto* tp = static_cast<Tp20Channel*>(calloc(1, sizeof(Tp20Channel)));
    if (tp) TP20_initChannel(tp);
    return tp;
}

void TP20_initChannel(Tp20Channel* tp) {
    memset(tp, 0, sizeof *tp);
    memcpy(tp->cp, ZWG_TP20_DEFAULT, CPTP20_SIZE);
    // The conversion to host order must come before the CP read of T3 below, which expects host
    // order.
    CPS_iWireToHost(CPS_SET_ZWG_TP20, tp->cp, ZWG_TP20_DEFAULT);
    tp->endOfMessage = true;
    tp->respTimestamp = TP20_TIMESTAMP_NONE;
    tp->urid = PDU_RXID_NONE_MARK;
    tp->ecuT3 = CP(ZWTP_T3);
}

// Takes the address of the pointer so that it can be cleared after freeing; a pointer that is
// already null is accepted.
void TP20_destroyChannel(Tp20Channel** tp) {
    if (!tp) return;
    free(*tp);
    *tp = nullptr;
}

bool TP20_equalsChannel(const Tp20Channel* a, const Tp20Channel* b) {
    // Compares identity: two records with equal contents still count as different.
    return a == b;
}

// Clears the exchange data and retry counters but leaves both states, their timers and the
// communication parameters alone. Callers set the transport state afterwards.
void TP20_InitParams(Tp20Channel* tp) {
    tp->appState = TP20_APP_IDLE;
    tp->msgLength = 0;
    tp->index = tp->ackIndex = tp->blockStartIndex = tp->msgStartIndex = 0;
    // The sequence numbers stay: a channel reset on an open connection goes on counting where
    // the control unit does (a connect clears them).
    tp->blockFrames = 0;
    tp->notReadyCount = tp->ctRetryCount = tp->setupRetryCount = tp->dataRetryCount = 0;
    tp->concatPending = tp->nrc21 = tp->nrc23 = tp->nrc78 = false;
    tp->internalDisconnect = tp->autoConnect = tp->unexpectedResponse = false;
    tp->endOfMessage = true;
}

// Puts the channel into idle locally; no disconnect frame is sent to the control unit.
void TP20_InitCom(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return;
    trace(ch, "%d TP20_InitCom", linkOf(ch));
    TP20_InitParams(tp);
    setTpState(ch, tp, TP20_IDLE, 0);
}

void TP20_ResetCom(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return;
    trace(ch, "%d TP20_ResetCom old state: %d", linkOf(ch), int(tp->tpState));
    // These range tests, like those in TP20_ubCanInd, rely on the order of the state values. A
    // setup under way starts over from its first request, while an idle channel is left as it is.
    if (tp->tpState >= TP20_SEND_CHS && tp->tpState <= TP20_WAIT_CA_IND) {
        TP20_InitParams(tp);
        setTpState(ch, tp, TP20_SEND_CHS, 0);
    } else if (tp->tpState >= TP20_OPENED && tp->tpState <= TP20_WAIT_DC_ECU) {
        // Sending goes on with the number at which the last block started. If a block began at 4
        // and two frames were confirmed, txSn falls from 6 back to 4, the first number not yet
        // acknowledged.
        uint8_t sn = tp->blockStartSn;
        TP20_InitParams(tp);
        tp->txSn = tp->blockStartSn = sn;
        setTpState(ch, tp, TP20_OPENED, CP(ZWTP_T3));
    } else if (tp->tpState >= TP20_SEND_DC) {
        trace(ch, "%d TP20_ResetCom impossible because of Disconnecting", linkOf(ch));
    }
}

// Prepares a connection and returns at once; the setup request leaves with the next tick. True
// therefore means accepted, not connected, and the outcome shows up later in appState.
bool TP20_vConReq(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return false;
    if (tp->tpState != TP20_IDLE) {
        trace(ch, "%d TP20_WARN: connection request rejected. (actual state: %d)", linkOf(ch),
              int(tp->tpState));
        return false;
    }
    if (g_port && g_port->bRemoveAllRxId) g_port->bRemoveAllRxId(ch);
    tp->txSn = tp->rxSn = tp->blockStartSn = tp->blockFrames = 0;
    tp->index = tp->ackIndex = tp->blockStartIndex = tp->msgStartIndex = 0;
    tp->notReadyCount = tp->ctRetryCount = tp->setupRetryCount = tp->dataRetryCount = 0;
    tp->appState = APP_STATE_PROCESS;
    setTpState(ch, tp, TP20_SEND_CHS, 0);
    return true;
}

bool TP20_vDisConReq(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return false;
    setCtState(ch, tp, TP20_CT_OFF, 0);
    switch (tp->tpState) {
    case TP20_IDLE:
        trace(ch, "%d TP20_disconnect request / channel already closed)", linkOf(ch));
        finalizeCops(ch);
        break;
    // In these two states this side is waiting for a reply it no longer needs, so the disconnect
    // goes out on the next tick.
    case TP20_WAIT_CA_IND:
    case TP20_WAIT_DATA_ACK:
        setTpState(ch, tp, TP20_SEND_DC, 0);
        break;
    // No connection exists yet, so there is nothing to disconnect: the setup identifier is removed
    // and the channel goes idle.
    case TP20_WAIT_CHA_IND:
        removeRxId(ch, CP(ZWTP_PHYSRESPIDSETUP));
        setTpState(ch, tp, TP20_IDLE, 0);
        break;
    case TP20_WAIT_DC_ECU:
    case TP20_SEND_DC:
    case TP20_WAIT_DC_CONF:
        // Already on its way out (the channel closes itself after a failure): a second request
        // must not hold the disconnect back.
        trace(ch, "%d TP20_disconnect request while disconnecting (state: %d)", linkOf(ch),
              int(tp->tpState));
        break;
    default: {
        // Gives the control unit time to disconnect first. The time is held in steps of 0.1 ms,
        // hence the division by 10 for the trace.
        uint32_t t = CP(ZWTP_DC_RESPONSETIMEOUT);
        trace(ch, "%d TP20_disconnect request wait %d ms for ECU DC", linkOf(ch), int(t / 10));
        setTpState(ch, tp, TP20_WAIT_DC_ECU, t);
        break;
    }
    }
    return true;
}

uint8_t TP20_ubAppReq(const uint8_t* data, uint32_t length, ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return 0;
    if (tp->tpState != TP20_OPENED) {
        trace(ch, "%d TP20 send request (TP20_ubAppReq) failed due TpState '%d'", linkOf(ch),
              int(tp->tpState));
        return 0;
    }
    if (!data || length == 0 || length > TP20_MAX_REQUEST) {
        trace(ch, "%d TP20 send request refused: %u bytes", linkOf(ch), unsigned(length));
        return 0;
    }
    // The message starts with its length, high byte first: 300 bytes give 0x01 0x2C. These two
    // bytes count in msgLength, so a 5-byte request makes 7 and fits in one frame.
    tp->buffer[0] = uint8_t(length >> 8);
    tp->buffer[1] = uint8_t(length);
    memcpy(tp->buffer + 2, data, length);
    tp->msgLength = uint16_t(length + 2);
    // The buffer now holds the request and any earlier answer in it is overwritten, so that answer
    // must have been used before.
    tp->index = tp->ackIndex = tp->blockStartIndex = 0;
    tp->blockFrames = 0;
    tp->appState = APP_STATE_PROCESS;
    tp->respTimestamp = TP20_TIMESTAMP_NONE;
    tp->concatPending = false;
    setTpState(ch, tp, TP20_SEND_DATA, 0);
    return 1;
}

// Polled by the application for a result. A finished or failed state is handed out once and then
// reset to idle, while idle and in-process states are returned unchanged. The length 0xFFFE stands
// for a disconnect and 0xFFFF for an error.
uint32_t TP20_ubAppInd(uint16_t* length, ProtocolChannel* ch, uint32_t* timestamp,
                       uint16_t* headerLength) {
    *headerLength = 0;
    *length = 0;
    *timestamp = TP20_TIMESTAMP_NONE;
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return 0;
    uint32_t old = tp->appState;
    switch (old) {
    case TP20_APP_IDLE:
        return old;
    case APP_STATE_PROCESS:
        return old;
    case TP20_APP_READY:
        *timestamp = tp->respTimestamp;
        *headerLength = 2;
        *length = tp->msgLength;
        break;
    case APP_STATE_DISCONNECT:
        trace(ch, "TP20_ubAppInd: APP_STATE_DISCONNECT, request available for application? -> "
                  "can_StopTxErrRetry ");
        if (g_port && g_port->vStopTxErrRetry) g_port->vStopTxErrRetry(ch);
        *length = 0xFFFE;
        break;
    default:
        if (old >= APP_STATE_ERROR) {
            trace(ch, "TP20_ubAppInd: APP_STATE_ERROR, request available for application? -> "
                      "can_StopTxErrRetry");
            if (g_port && g_port->vStopTxErrRetry) g_port->vStopTxErrRetry(ch);
            *length = 0xFFFF;
        } else {
            trace(ch, "WARN: TP20_ubAppInd with unknown AppState: %d", int(old));
        }
        break;
    }
    tp->appState = TP20_APP_IDLE;
    return old;
}

// Makes the channel wait for another answer without a new request. The index returns to the buffer
// start, and the finite time lets onTimer report missing data.
void TP20_vSetInProcess(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return;
    tp->msgLength = 0;
    tp->index = 0;
    tp->appState = APP_STATE_PROCESS;
    setTpState(ch, tp, TP20_WAIT_DATA_IND, CP(ZWTP_T_CT));
}

// Reads the state without resetting it, unlike TP20_ubAppInd. A channel without a record gives 0.
uint8_t TP20_GetAppState(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    return tp ? uint8_t(tp->appState) : 0;
}

// Builds a complete new record and swaps it in, so a failed allocation leaves the channel as it
// was. Apart from the parameter set, everything starts from its initial values. The record r must
// hold at least 22 bytes.
void TP20_SetURID_TABLE_ENTRY(ProtocolChannel* ch, const uint8_t* r) {
    if (!ch || !r) return;
    Tp20Channel* fresh = TP20_createChannel();
    if (!fresh) return;
    // Keep the link's set; the record replaces only its identifiers.
    if (Tp20Channel* old = TP20_pstState(ch)) memcpy(fresh->cp, old->cp, CPTP20_SIZE);
    // Reads four bytes with the high byte first: 00 00 03 00 gives 0x300. The casts keep the shift
    // by 24 out of signed arithmetic.
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    Tp20Channel* tp = fresh;
    tp->urid = be32(r);
    CP_SET(ZWTP_COMFORTDIAG, r[4]);
    CP_SET(ZWTP_PHYSIDFORMAT, r[5]);
    CP_SET(ZWTP_PHYSREQIDCON, be32(r + 6));
    CP_SET(ZWTP_PHYSREQIDSETUP, be32(r + 10));
    CP_SET(ZWTP_PHYSRESPIDCON, be32(r + 14));
    CP_SET(ZWTP_PHYSRESPIDSETUP, be32(r + 18));
    tp->ecuT3 = CP(ZWTP_T3);
    auto* old = static_cast<Tp20Channel*>(ch->protocolState);
    ch->protocolState = fresh;
    // Freed only after the channel points to the new record. Pointers to the old one are invalid
    // from here on.
    TP20_destroyChannel(&old);
}

void TP20_vSetComParams(ProtocolChannel* ch, const uint8_t* set) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp || !set) return;
    struct Field {
        uint16_t ofs;
        uint8_t wid;
        const char* name;
    };
    static const Field ids[] = {
        {CPTP20_OFS_ZWTP_COMFORTDIAG, CPTP20_WID_ZWTP_COMFORTDIAG, "CPM_ZWTP_ComfortDiag    "},
        {CPTP20_OFS_ZWTP_PHYSIDFORMAT, CPTP20_WID_ZWTP_PHYSIDFORMAT, "CPM_ZWTP_PhysIdFormat   "},
        {CPTP20_OFS_ZWTP_PHYSREQIDCON, CPTP20_WID_ZWTP_PHYSREQIDCON, "CPM_ZWTP_PhysReqIdCon   "},
        {CPTP20_OFS_ZWTP_PHYSREQIDSETUP, CPTP20_WID_ZWTP_PHYSREQIDSETUP,
         "CPM_ZWTP_PhysReqIdSetup "},
        {CPTP20_OFS_ZWTP_PHYSRESPIDCON, CPTP20_WID_ZWTP_PHYSRESPIDCON, "CPM_ZWTP_PhysRespIdCon  "},
        {CPTP20_OFS_ZWTP_PHYSRESPIDSETUP, CPTP20_WID_ZWTP_PHYSRESPIDSETUP,
         "CPM_ZWTP_PhysRespIdSetup"},
    };
    // The identifiers are saved before the copy overwrites the set. On an open connection they
    // include the one onSetupReply negotiated, and losing it would send frames to the wrong
    // identifier.
    uint32_t keep[6];
    for (int i = 0; i < 6; ++i)
        keep[i] = cpValue(tp, ids[i].ofs, ids[i].wid);
    memcpy(tp->cp, set, CPTP20_SIZE);
    if (tp->tpState < TP20_OPENED) {
        for (const Field& f : ids)
            trace(ch, "* TP20_vSetComParams %s for channel %d   = %04X", f.name, linkOf(ch),
                  unsigned(cpValue(tp, f.ofs, f.wid)));
    } else {
        trace(ch, "TP20_vSetComParams do not change URID params such as CPM_ZWTP_PhysReqIdCon, "
                  "because of active comm");
        for (int i = 0; i < 6; ++i)
            cpSet(tp, ids[i].ofs, ids[i].wid, keep[i]);
    }
    // While a connection is open, ecuT3 holds the time agreed with the control unit, so a new
    // parameter set must not replace it.
    if (tp->tpState < TP20_OPENED) tp->ecuT3 = CP(ZWTP_T3);
}

// Derives the setup identifiers from the addresses, but only when the hook reports a link status
// of at least 2. A destination address of 0x1F gives the response identifier 0x21F. It must run
// before the setup request, which uses these values.
void TP20_vOpen(ProtocolChannel* ch) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp || !g_port || !g_port->uiLinkStatus || g_port->uiLinkStatus(linkOf(ch)) < 2) return;
    uint8_t link = linkOf(ch);
    auto over = [&](uint16_t ofs, uint8_t wid, uint32_t v, const char* name) {
        cpSet(tp, ofs, wid, v);
        trace(ch, "%d TP20_vOpen ow %s = %04X", link, name, unsigned(v));
    };
    over(CPTP20_OFS_ZWTP_PHYSREQIDSETUP, CPTP20_WID_ZWTP_PHYSREQIDSETUP,
         0x200 + CP(ZWTP_TESTERADDR), "CPM_ZWTP_PhysReqIdSetup ");
    over(CPTP20_OFS_ZWTP_PHYSRESPIDSETUP, CPTP20_WID_ZWTP_PHYSRESPIDSETUP,
         0x200 + CP(ZWTP_DESTADDR), "CPM_ZWTP_PhysRespIdSetup");
    // This mode replaces configured values with fixed ones. The later setup reply must then return
    // identifier 0x300 and application type 1 to be accepted.
    if (CP(ZWTP_COMFORTDIAG) == 1) {
        over(CPTP20_OFS_ZWTP_PHYSRESPIDCON, CPTP20_WID_ZWTP_PHYSRESPIDCON, 0x300,
             "CPM_ZWTP_PhysRespIdCon  ");
        over(CPTP20_OFS_ZWTP_APPLICATIONTYPE, CPTP20_WID_ZWTP_APPLICATIONTYPE, 1,
             "CPM_ZWTP_ApplicationType");
        over(CPTP20_OFS_ZWTP_INFOTRANSMIT, CPTP20_WID_ZWTP_INFOTRANSMIT, 1,
             "CPM_ZWTP_InfoTransmit   ");
        over(CPTP20_OFS_ZWTP_INFORECEIVE, CPTP20_WID_ZWTP_INFORECEIVE, 1,
             "CPM_ZWTP_InfoReceive    ");
        over(CPTP20_OFS_ZWTP_PHYSIDFORMAT, CPTP20_WID_ZWTP_PHYSIDFORMAT, 0,
             "CPM_ZWTP_PhysIdFormat   ");
    }
}

// Does nothing: the connection ends through TP20_vDisConReq and the record through
// TP20_destroyChannel.
void TP20_vClose(ProtocolChannel*) {}

// The periodic tick. The connection test goes first, so a test sent here can hold back a data
// frame in the same tick. A transport timer that reaches 0 is acted on in the following call,
// because the countdown returns.
void TP20_vTask(ProtocolChannel* ch, bool advance) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return;
    tp->ctTimer = countDown(tp->ctTimer, advance);
    connectionTestTick(ch, tp);
    if (tp->tpTimer != 0) {
        if (tp->noTimeout) return; // waits without time-out
        tp->tpTimer = countDown(tp->tpTimer, advance);
        return;
    }
    onTimer(ch, tp);
}

uint8_t TP20_ubCanInd(const uint8_t* d, ProtocolChannel* ch, uint8_t dlc, uint32_t ts) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp || !d || dlc == 0) return 0;
    if (dlc > 8) dlc = 8;
    // The copy is padded with zeros to eight bytes, so the handlers can read fixed positions even
    // in a short frame.
    uint8_t f[8] = {};
    memcpy(f, d, dlc);
    trace(ch, "%d TP20_ubCanInd len: (%d) %02X %02X %02X %02X %02X %02X %02X %02X", linkOf(ch), dlc,
          f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    uint32_t st = tp->tpState;
    bool onConnection = st >= TP20_SEND_CS;
    // Outside the opening, this code is the answer to a connection test. It proves the control
    // unit is there, so the retry count is cleared and the next test is timed.
    if (onConnection && f[0] == OP_PARAMS_REPLY && st != TP20_WAIT_CA_IND) {
        tp->ctRetryCount = 0;
        setCtState(ch, tp, TP20_CT_WAIT_IND, CP(ZWTP_T_CT));
        return 1;
    }
    if (onConnection && f[0] == OP_TEST && dlc == 1) {
        if (st == TP20_WAIT_DATA_CONF || st == TP20_WAIT_ACK_CONF) {
            trace(ch, "%d Send_CT delayed, because of waiting DataConf", linkOf(ch));
        } else {
            sendParams(ch, tp, OP_PARAMS_REPLY);
            // The control unit is testing by itself, so this side holds back its own tests for
            // T_CT plus TN.
            setCtState(ch, tp, TP20_CT_ACTIVE, dueTime(CP(ZWTP_T_CT), CP(ZWTP_TN)));
            trace(ch, "%d CT received, CA resended - state: %d", linkOf(ch), int(st));
        }
        return 1;
    }
    // The control unit wants to close. This side answers with its own disconnect on the next tick,
    // except in states where that disconnect is already on its way.
    if (f[0] == OP_DISCONNECT && st >= TP20_WAIT_CHA_IND && st <= TP20_WAIT_DC_ECU) {
        tp->appState = TP20_APP_ERR_ECU_DC;
        setCtState(ch, tp, TP20_CT_OFF, 0);
        setTpState(ch, tp, TP20_SEND_DC, 0);
        return 1;
    }
    switch (st) {
    case TP20_WAIT_CHA_IND:
        onSetupReply(ch, tp, f, dlc);
        break;
    case TP20_WAIT_CA_IND:
        onParamsReply(ch, tp, f, dlc);
        break;
    case TP20_OPENED:
    case TP20_SEND_DATA:
    case TP20_WAIT_DATA_CONF:
    case TP20_SEND_ACK:
    case TP20_WAIT_ACK_CONF:
        if ((f[0] & 0xC0) == 0) unexpectedResponse(ch, tp);
        break;
    case TP20_WAIT_DATA_ACK:
        onAck(ch, tp, f, dlc, ts);
        break;
    case TP20_WAIT_DATA_IND:
        onData(ch, tp, f, dlc, ts);
        break;
    default:
        break;
    }
    return 1;
}

// Reports that a frame has gone out. Nothing says which one, so the states decide, which is why
// the senders avoid having a test frame and another frame unconfirmed together.
void TP20_vCanCon(ProtocolChannel* ch, uint8_t dlc, uint32_t) {
    Tp20Channel* tp = TP20_pstState(ch);
    if (!tp) return;
    uint8_t link = linkOf(ch);
    // The confirmation goes to the connection test only if the transport state is not waiting for
    // one of its own.
    if (tp->ctState == TP20_CT_WAIT_CONF && tp->tpState != TP20_WAIT_DATA_CONF &&
        tp->tpState != TP20_WAIT_ACK_CONF && tp->tpState != TP20_WAIT_DC_CONF &&
        tp->tpState != TP20_WAIT_CHS_CONF && tp->tpState != TP20_WAIT_CS_CONF) {
        setCtState(ch, tp, TP20_CT_WAIT_IND, CP(ZWTP_T_CT));
        return;
    }
    switch (tp->tpState) {
    case TP20_WAIT_CHS_CONF:
        setTpState(ch, tp, TP20_WAIT_CHA_IND, dueTime(CP(ZWTP_TE), CP(ZWTP_TN)));
        break;
    case TP20_WAIT_CS_CONF:
        setTpState(ch, tp, TP20_WAIT_CA_IND, dueTime(CP(ZWTP_TE), CP(ZWTP_TN)));
        break;
    case TP20_WAIT_DATA_CONF:
        if (dlc == 0) return;
        // The confirmed length includes the opcode byte, so a full frame of 8 moves the index by
        // 7. A length of 0 was turned away above because it would move the index backwards.
        tp->index = uint16_t(tp->index + dlc - 1);
        ++tp->blockFrames;
        tp->txSn = uint8_t((tp->txSn + 1) & 0x0F);
        if (tp->lastAckRequested)
            setTpState(ch, tp, TP20_WAIT_DATA_ACK, dueTime(CP(ZWTP_T1), CP(ZWTP_TN)));
        else
            setTpState(ch, tp, TP20_SEND_DATA, tp->ecuT3);
        break;
    case TP20_WAIT_ACK_CONF:
        // The application already has its result, so no more data is awaited and the channel is
        // ready for the next request.
        if (tp->appState != APP_STATE_PROCESS) {
            setTpState(ch, tp, TP20_OPENED, CP(ZWTP_T3));
            break;
        }
        trace(ch, "isRC21 %d isRC23 %d isRC78 %d", tp->nrc21, tp->nrc23, tp->nrc78);
        if (tp->nrc21 || tp->nrc23) {
            trace(ch, "RC21/RC23 TP-Layer switched to open");
            tp->nrc21 = tp->nrc23 = false;
            // TP20_ubAppReq accepts a request only in the open state, so opening the channel here
            // lets the request be sent again.
            setTpState(ch, tp, TP20_OPENED, TP20_NO_TIMEOUT);
        } else if (tp->nrc78) {
            trace(ch, "RC78 TP-Layer indication");
            tp->nrc78 = false;
            setTpState(ch, tp, TP20_WAIT_DATA_IND, TP20_NO_TIMEOUT);
        } else if (!tp->unexpectedResponse) {
            trace(ch, "Wait for next Data - no timeout in TP");
            setTpState(ch, tp, TP20_WAIT_DATA_IND, TP20_NO_TIMEOUT);
        } else {
            tp->unexpectedResponse = false;
            trace(ch, "TP20_vCanCon end of handling unexpected response - return to normal "
                      "operation");
            // The acknowledge for the stray frame is out, so the interrupted state resumes after a
            // short wait.
            setTpState(ch, tp, tp->savedTpState, CP(ZWTP_T_WAIT));
        }
        break;
    case TP20_WAIT_DC_CONF:
        // Separates a disconnect caused by a failure from one the application asked for. The first
        // keeps its error code, while the second reports ready with length 1, unless an error is
        // already recorded.
        if (tp->internalDisconnect) {
            trace(ch, "TP20 internal disconnect occurs");
            if (tp->appState < APP_STATE_ERROR) tp->appState = APP_STATE_DISCONNECT;
            tp->internalDisconnect = false;
        } else if (tp->appState < APP_STATE_ERROR) {
            tp->appState = TP20_APP_READY;
            tp->msgLength = 1;
        }
        trace(ch, "PDU_FinalizeTP20Cops");
        finalizeCops(ch);
        removeRxId(ch, CP(ZWTP_PHYSRESPIDCON));
        trace(ch, "%d Deleted CAN-ID (2) for Connection %4X ", link,
              unsigned(CP(ZWTP_PHYSRESPIDCON)));
        setCtState(ch, tp, TP20_CT_OFF, 0);
        setTpState(ch, tp, TP20_IDLE, 0);
        break;
    default:
        break;
    }
}
