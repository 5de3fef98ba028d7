/*
 * Runs the tester's side of a CAN transport connection as a state machine: start-up, requests and
 * responses split into frames, tester present and disconnect. TP16_vTask counts the state's timer
 * down and then lets onTimer send a SEND state's frame or handle a WAIT state's timeout. A sent
 * frame leaves the channel waiting until TP16_vCanCon confirms it, and TP16_ubCanInd passes
 * received frames to the waiting state. Requests and responses share one buffer, index and
 * sequence number. The core hands requests to TP16_ubAppReq and polls the outcome with
 * TP16_ubAppInd; both need the channel record in place.
 */
#include "tp16.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One port serves all channels. The pointer alone is kept, so the port object must outlive its use
// here; while it is null, callbacks are skipped and TP16_vOpen and TP16_vClose do nothing.
const Tp16Port* g_port = nullptr;

// Frame opcodes; bit 0x20 clear: the frame asks for an acknowledge.
constexpr uint8_t OP_DATA_MORE = 0x20;    // more frames follow, no acknowledge
constexpr uint8_t OP_DATA_ACK = 0x00;     // end of block, acknowledge requested
constexpr uint8_t OP_DATA_LAST = 0x10;    // last frame, acknowledge requested
constexpr uint8_t OP_DATA_LAST_NA = 0x30; // last frame, no acknowledge requested
constexpr uint8_t OP_NO_ACK_BIT = 0x20;
// The low nibble of an acknowledge is the number of the frame expected next: after frame 3 the
// answer is 0xB4.
constexpr uint8_t OP_ACK_READY = 0xB0;
constexpr uint8_t OP_ACK_NOT_READY = 0x90;
// These control frames are compared as whole bytes and carry no sequence number.
constexpr uint8_t OP_PARAMS = 0xA0;
constexpr uint8_t OP_PARAMS_REPLY = 0xA1;
constexpr uint8_t OP_DISCONNECT = 0xA8;
constexpr uint8_t SETUP_REQUEST = 0xC0;
constexpr uint8_t SETUP_POSITIVE = 0xD0;
constexpr uint8_t KWP_TESTER_PRESENT = 0x3E;
constexpr uint8_t KWP_TESTER_PRESENT_OK = 0x7E;
constexpr uint8_t KWP_NEGATIVE = 0x7F;
// The one result of ubCheckKeyBytes that accepts the key bytes; it is also reported in the last
// byte written to the connection indication.
constexpr uint8_t KEYBYTES_VALID = 2;
constexpr uint8_t HEADER_FORMAT_NONE = 8;

// Text beyond 255 characters is cut. The string lives on the stack, so vTrace must copy it if it
// wants to keep it.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
    if (!g_port || !g_port->io.vTrace) return;
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    g_port->io.vTrace(text);
}

uint8_t linkOf(const ProtocolChannel* ch) {
    return uint8_t(ch->link);
}

uint32_t cpValue(const Tp16Channel* tp, uint16_t ofs, uint8_t width) {
    return CPS_u32GetHost(tp->cp + ofs, width);
}
// Both macros need a variable named tp in scope. The name is pasted behind a prefix, which is why
// it may begin with a digit, as 5BAUDADDRESSPHYS does.
#define CP(name) cpValue(tp, CPTP16_OFS_##name, CPTP16_WID_##name)
#define CP_SET(name, v) CPS_vPutHost(tp->cp + CPTP16_OFS_##name, CPTP16_WID_##name, (v))

// Adds two times in 64 bits and stops one below TP16_NO_TIMEOUT, so that a large sum neither wraps
// to a short wait nor turns into an endless one.
uint32_t dueTime(uint32_t a, uint32_t b) {
    uint64_t s = uint64_t(a) + b;
    return s >= TP16_NO_TIMEOUT ? TP16_NO_TIMEOUT - 1 : uint32_t(s);
}
// Takes 10 units, which is 1 ms, off a running timer: 25 becomes 15, then 5, then 0. A rest of 10
// or less drops to 0 even when advance is false, and TP16_NO_TIMEOUT stays as it is.
uint32_t countDown(uint32_t timer, bool advance) {
    if (timer == TP16_NO_TIMEOUT) return timer;
    if (timer > 10) return advance ? timer - 10 : timer;
    return 0;
}

uint32_t waitSetup(const Tp16Channel* tp) {
    return dueTime(CP(ZWTP_TE), CP(ZWTP_TN));
}
uint32_t waitData(const Tp16Channel* tp) {
    return dueTime(CP(ZWTP_T1), CP(ZWTP_TN));
}

// Control messages and last frames carry 0x30 or 0x10.
uint8_t lastOpcode(const Tp16Channel* tp) {
    // Zero means that the control unit has to acknowledge the last frame. The senders of the
    // 5-baud address, the key inversion and the data note the choice in lastAckRequested, while
    // the tester present reads the parameter again on its confirmation.
    return CP(ZWTP_EOMACKHANDLING) != 0 ? OP_DATA_LAST_NA : OP_DATA_LAST;
}

// Without the callback a header of one byte is assumed.
uint8_t headerLength(uint8_t formatByte) {
    return g_port && g_port->ubHeaderLength ? g_port->ubHeaderLength(formatByte) : 1;
}

// State changes go through here so that the timer is set with them. In a SEND state the timer is
// the delay before the frame leaves; in a WAIT state it is the time left for the answer. Calling
// it with the current state just restarts the timer.
void setTpState(ProtocolChannel* ch, Tp16Channel* tp, uint32_t state, uint32_t timer) {
    if (state != tp->tpState)
        trace("%d TP16 state changes. %d -> %d (time: %d)", linkOf(ch), int(tp->tpState),
              int(state), int(timer));
    tp->tpState = state;
    tp->tpTimer = timer;
}

void transmit(ProtocolChannel* ch, Tp16Channel* tp, uint8_t length) {
    length &= 0x7F;
    if (length > 8) length = 8;
    // The setup request has its own identifier; frames from the other states go out on the
    // connection's. The state must therefore still be the sending one when this runs.
    uint32_t id = tp->tpState == TP16_SEND_CS ? CP(ZWTP_PHYSREQIDSETUP) : CP(ZWTP_PHYSREQIDCON);
    id &= 0x7FF;
    const uint8_t* f = tp->frame;
    trace("TP16_vTransmit len (%d) ID:(%lX): %02X %02X %02X %02X %02X %02X %02X %02X", length,
          static_cast<unsigned long>(id), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    // The result is not used: a frame that does not get out shows up as a timeout in the state
    // that waits for the confirmation.
    if (g_port && g_port->io.ubTransmit) g_port->io.ubTransmit(ch, id, tp->frame, length);
}

// Sends the frame [bytes] and waits for its confirmation in state next.
void sendFrame(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* bytes, uint8_t n,
               uint32_t next) {
    // Clears the bytes behind n, since transmit traces eight bytes whatever the length. The
    // callers pass at most 8 bytes.
    memset(tp->frame, 0, sizeof tp->frame);
    memcpy(tp->frame, bytes, n);
    transmit(ch, tp, n); // on the identifier of the sending state
    // The waiting state is entered after the transmit call, so TP16_vCanCon must not be called
    // from inside ubTransmit: it would still find the SEND state and ignore the confirmation.
    setTpState(ch, tp, next, CP(ZWTP_SNDTIMEOUT));
}

void insertRxId(ProtocolChannel* ch, uint32_t id) {
    if (g_port && g_port->io.bInsertRxId) g_port->io.bInsertRxId(ch, id & 0x7FF);
}
void removeRxId(ProtocolChannel* ch, uint32_t id) {
    if (g_port && g_port->io.bRemoveRxId) g_port->io.bRemoveRxId(ch, id & 0x7FF);
}
void finalizeCops(ProtocolChannel* ch) {
    if (g_port && g_port->io.vFinalizeCops) g_port->io.vFinalizeCops(linkOf(ch));
}
void dataCon(ProtocolChannel* ch, uint32_t ts) {
    if (g_port && g_port->io.vDataCon) g_port->io.vDataCon(ch, ts);
}

// Leaves appState alone, so the caller's result code survives the closing and can still be polled.
void goIdle(ProtocolChannel* ch, Tp16Channel* tp) {
    setTpState(ch, tp, TP16_CLOSED, 0);
}

// [header] [data] [checksum] of n service bytes into out (TP16_BUFFER_SIZE); the message
// length, or 0 when the header format cannot carry them.
uint16_t buildMessage(const Tp16Channel* tp, const uint8_t* data, uint32_t n, uint8_t* out) {
    uint32_t format = CP(HEADERFORMATKW);
    uint8_t target = uint8_t(CP(PHYSREQTARGETADDR)), source = uint8_t(CP(TESTERSOURCEADDRESS));
    uint8_t header[4];
    uint8_t h = 0;
    switch (format) {
    case 0:
    case 4:
    case 5:
    case 6:
        // Up to 63 bytes the length fits in the low six bits of the format byte. From 64 on, or
        // with format 6, it gets a byte of its own: 2 data bytes give 0x82, target, source; 100
        // give 0x80, target, source, 0x64.
        if (n < 64 && format != 6) {
            header[h++] = uint8_t(0x80 + n);
        } else {
            header[h++] = 0x80;
        }
        header[h++] = target;
        header[h++] = source;
        if (n >= 64 || format == 6) header[h++] = uint8_t(n);
        break;
    case 1:
    case 2:
    case 3:
        // The same choice without addresses: 2 data bytes give 0x02 in formats 1 and 2, but 0x00
        // 0x02 in format 3.
        if (n < 64 && format != 3) {
            header[h++] = uint8_t(n);
        } else {
            header[h++] = 0x00;
            header[h++] = uint8_t(n);
        }
        break;
    case HEADER_FORMAT_NONE:
        break;
    default:
        return 0;
    }
    // The header holds n in one byte: a longer message would go out with a cut length.
    if (format != HEADER_FORMAT_NONE && n > 255) return 0;
    // The 1 is the checksum byte, which must fit in the buffer as well.
    if (uint32_t(h) + n + 1 > TP16_BUFFER_SIZE) return 0;
    memcpy(out, header, h);
    memcpy(out + h, data, n);
    // The checksum is the sum of header and data modulo 256. For service 0x3E with target 0x10 and
    // source 0xF1 in format 0: 0x81 + 0x10 + 0xF1 + 0x3E = 0x1C0, so 0xC0 is appended and the
    // message is 5 bytes long.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < h + n; ++i)
        sum = uint8_t(sum + out[i]);
    out[h + n] = sum;
    return uint16_t(h + n + 1);
}

// Expects the complete message in buffer and its size in msgLength, because a postponed request is
// started long after it was built. Numbering, block and retry counts begin again at 0.
void startRequest(ProtocolChannel* ch, Tp16Channel* tp, uint32_t delay) {
    tp->index = 0;
    tp->sn = tp->blockFrames = tp->blockStartSn = 0;
    tp->dataRetryCount = 0;
    memset(tp->savedIndex, 0, sizeof tp->savedIndex);
    // The request has overwritten the connection indication in the buffer; with the flag still
    // set, TP16_ubAppInd would report the response with the indication's length.
    tp->connectIndication = false;
    tp->appState = TP16_APP_PROCESS;
    setTpState(ch, tp, TP16_SEND_DATA, delay);
}

// The tester present ends: a postponed request goes out now.
void endTesterPresent(ProtocolChannel* ch, Tp16Channel* tp) {
    // Starts the interval to the next tester present again from its full length.
    tp->testerTimer = CP(ZWTP_T4);
    if (tp->postponed) {
        tp->postponed = false;
        trace("Postponed request send now");
        startRequest(ch, tp, tp->ecuT3);
    } else {
        setTpState(ch, tp, TP16_OPENED, 0);
    }
}

// Sends the frame at index but leaves index and sn alone; TP16_vCanCon moves them on once the
// frame is confirmed. A 17-byte message goes out as 7, 7 and 3 bytes from index 0, 7 and 14.
void sendData(ProtocolChannel* ch, Tp16Channel* tp) {
    uint16_t remainder = uint16_t(tp->msgLength - tp->index);
    uint8_t n, opcode;
    uint32_t blockSize = CP(ZWTP_BLOCKSIZE);
    // Exactly 7 remaining bytes still fit and make the last frame. With a block size of 2, the
    // 17-byte message has the first bytes 0x20, 0x01 (block full, acknowledge wanted) and 0x12 or
    // 0x32. A block size of 0 asks for no acknowledge before the last frame.
    if (remainder > 7) {
        n = 7;
        opcode = (blockSize != 0 && uint32_t(tp->blockFrames) + 1 >= blockSize) ? OP_DATA_ACK
                                                                                : OP_DATA_MORE;
        tp->lastFrameOfMsg = false;
    } else {
        n = uint8_t(remainder);
        opcode = lastOpcode(tp);
        tp->lastFrameOfMsg = true;
    }
    // Kept for TP16_vCanCon, which decides by it, together with lastFrameOfMsg, whether to wait
    // for an acknowledge, wait for the response or send the next frame.
    tp->lastAckRequested = (opcode & OP_NO_ACK_BIT) == 0;
    uint8_t f[8] = {};
    f[0] = uint8_t(opcode | (tp->sn & 0x0F));
    memcpy(f + 1, tp->buffer + tp->index, n);
    trace("TP16_vTask (TP16_SEND_DATA): 0x%02X 0x%02X ... (len: %d, Idx: %d)", f[0], f[1], n + 1,
          tp->index);
    sendFrame(ch, tp, f, uint8_t(n + 1), TP16_WAIT_DATA_CONF);
}

// The receiving side has already raised sn past the accepted frame, so it goes into the
// acknowledge as it is.
void sendAck(ProtocolChannel* ch, Tp16Channel* tp, uint32_t next, const char* what) {
    uint8_t f = uint8_t(OP_ACK_READY | (tp->sn & 0x0F));
    if (what) trace("TP16_vTask (%s): 0x%02X", what, f);
    sendFrame(ch, tp, &f, 1, next);
}

// A third not-ready frame (or more) ends the connection start.
void notReady(ProtocolChannel* ch, Tp16Channel* tp) {
    if (tp->notReadyCount <= 1) {
        ++tp->notReadyCount;
        // The state stays and its timer starts again, which gives the unit another full wait.
        setTpState(ch, tp, tp->tpState, waitData(tp));
        return;
    }
    tp->appState = TP16_APP_ERR_SETUP;
    tp->notReadyCount = 0;
    // How it ends depends on the state: a wait for the setup reply closes at once, a wait for the
    // parameter reply sends a disconnect, and the later start-up states first give the unit time
    // to send its own.
    TP16_vDisConReq(ch);
}

bool isNotReady(const uint8_t* f) {
    return (f[0] & 0xF0) == OP_ACK_NOT_READY;
}

void deliver(ProtocolChannel* ch, Tp16Channel* tp, uint16_t start);

// ---- the tick ----

void onTimer(ProtocolChannel* ch, Tp16Channel* tp) {
    uint8_t link = linkOf(ch);
    // Reached with the timer at zero: the delay of a SEND state is over, or the answer or
    // confirmation a WAIT state needed has not come in time.
    switch (tp->tpState) {
    case TP16_SEND_CS: {
        uint32_t setupReply = CP(ZWTP_PHYSRESPIDSETUP);
        removeRxId(ch, setupReply); // a repeated setup enters it once
        insertRxId(ch, setupReply);
        trace("%d TP16 Inserted CAN-ID: %4X for Setup", link, unsigned(setupReply));
        // One byte of the connection identifier fits in the frame: of 0x740 the unit is told 0x40.
        uint8_t f[3] = {uint8_t(CP(ZWTP_DESTADDR)), SETUP_REQUEST, uint8_t(CP(ZWTP_PHYSREQIDCON))};
        sendFrame(ch, tp, f, 3, TP16_WAIT_CS_CONF);
        break;
    }
    case TP16_WAIT_CS_CONF:
    case TP16_WAIT_PARAMS_CONF:
    case TP16_WAIT_5BAUD_CONF:
    case TP16_WAIT_KEYBYTES_ACK_CONF:
    case TP16_WAIT_KEYINV_CONF:
    case TP16_WAIT_ADRINV_ACK_CONF:
        // The start-up frame was not confirmed in time. The channel closes without a disconnect
        // frame.
        tp->appState = TP16_APP_ERR_SETUP_CONF;
        goIdle(ch, tp);
        break;
    case TP16_WAIT_CHA_IND:
    case TP16_WAIT_CA_IND:
        // With a limit of 3 the request goes out up to four times: once, then three repeats. A
        // valid reply sets the count back, so the setup and the parameter exchange have their own
        // repeats.
        if (tp->setupRetryCount < CP(ZWTP_MNTC)) {
            ++tp->setupRetryCount;
            setTpState(ch, tp, tp->tpState == TP16_WAIT_CHA_IND ? TP16_SEND_CS : TP16_SEND_PARAMS,
                       0);
        } else {
            tp->appState = TP16_APP_ERR_SETUP;
            tp->internalDisconnect = true;
            tp->setupRetryCount = 0;
            goIdle(ch, tp);
        }
        break;
    case TP16_SEND_PARAMS: {
        // An override with nonzero handling replaces the plain parameter in what the tester
        // announces. The times are then packed into one byte each.
        uint32_t t1 =
            CP(ZWTP_T1ECUOVERRIDEHANDLING) != 0 ? CP(ZWTP_T1ECUOVERRIDEVALUE) : CP(ZWTP_T1);
        uint32_t t3 =
            CP(ZWTP_T3ECUOVERRIDEHANDLING) != 0 ? CP(ZWTP_T3ECUOVERRIDEVALUE) : CP(ZWTP_T3);
        uint8_t bs = CP(ZWTP_BLOCKSIZEOVERRIDEHANDLING) != 0
                         ? uint8_t(CP(ZWTP_BLOCKSIZEOVERRIDEVALUE))
                         : uint8_t(CP(ZWTP_BLOCKSIZE));
        uint8_t f[6] = {OP_PARAMS,
                        bs,
                        TP16_uwGetTimeCs(t1),
                        TP16_uwGetTimeCs(CP(ZWTP_T2)),
                        TP16_uwGetTimeCs(t3),
                        TP16_uwGetTimeCs(CP(ZWTP_T4))};
        sendFrame(ch, tp, f, 6, TP16_WAIT_PARAMS_CONF);
        break;
    }
    case TP16_SEND_5BAUD: {
        // The address travels like a one-byte message with number 0. A repeat comes through here
        // too, which undoes the step that the confirmation made in sn.
        tp->sn = 0;
        uint8_t f[2] = {lastOpcode(tp), uint8_t(CP(5BAUDADDRESSPHYS))};
        tp->lastAckRequested = (f[0] & OP_NO_ACK_BIT) == 0;
        sendFrame(ch, tp, f, 2, TP16_WAIT_5BAUD_CONF);
        break;
    }
    case TP16_WAIT_5BAUD_ACK:
    case TP16_WAIT_KEYINV_ACK:
        // The frame was confirmed but not acknowledged. It is sent again up to ZWTP_MNT times
        // before the start-up is given up.
        if (tp->dataRetryCount >= CP(ZWTP_MNT)) {
            tp->appState = TP16_APP_ERR_RETRIES;
            tp->dataRetryCount = 0;
            goIdle(ch, tp);
        } else {
            ++tp->dataRetryCount;
            setTpState(ch, tp,
                       tp->tpState == TP16_WAIT_5BAUD_ACK ? TP16_SEND_5BAUD : TP16_SEND_KEYINV, 0);
        }
        break;
    case TP16_WAIT_KEYBYTES:
    case TP16_WAIT_ADRINV_IND:
        // These frames come from the unit by itself, so there is nothing to repeat and the
        // start-up fails at once.
        tp->appState = TP16_APP_ERR_SETUP;
        goIdle(ch, tp);
        break;
    case TP16_SEND_KEYBYTES_ACK:
        sendAck(ch, tp, TP16_WAIT_KEYBYTES_ACK_CONF, "TP16_SEND_KEYBYTES_ACK");
        break;
    case TP16_SEND_KEYINV: {
        tp->sn = 0;
        // The second key byte goes back with its bits inverted: 0x8F is answered with 0x70.
        uint8_t f[2] = {lastOpcode(tp), uint8_t(~tp->keyByte2)};
        tp->lastAckRequested = (f[0] & OP_NO_ACK_BIT) == 0;
        trace("TP16_vTask (TP16_SEND_KEYINV): 0x%02X 0x%02X", f[0], f[1]);
        sendFrame(ch, tp, f, 2, TP16_WAIT_KEYINV_CONF);
        break;
    }
    case TP16_SEND_ADRINV_ACK:
        sendAck(ch, tp, TP16_WAIT_ADRINV_ACK_CONF, "TP16_SEND_ADRINV_ACK");
        break;
    case TP16_OPENED:
        // The open state has a tpTimer of 0, so this is checked on each task call. testerTimer
        // runs separately; if ZWTP_T4 is TP16_NO_TIMEOUT it does not count down and no tester
        // present is sent.
        if (tp->testerTimer == 0) setTpState(ch, tp, TP16_SEND_TESTER, 0);
        break;
    case TP16_SEND_DATA:
        sendData(ch, tp);
        break;
    case TP16_WAIT_DATA_CONF:
    case TP16_WAIT_ACK_CONF:
    case TP16_WAIT_TESTER_CONF:
    case TP16_WAIT_TESTER_ACK_CONF:
        // Once connected, a missing confirmation costs the current exchange and a postponed
        // request, but the connection stays open.
        tp->postponed = false;
        tp->appState = TP16_APP_ERR_CONF;
        setTpState(ch, tp, TP16_OPENED, 0);
        break;
    case TP16_WAIT_DATA_ACK:
        trace("CPM_ZWTP_MNT %d RC_S %d", int(CP(ZWTP_MNT)), int(tp->dataRetryCount));
        if (tp->dataRetryCount < CP(ZWTP_MNT)) {
            ++tp->dataRetryCount;
            // Repeats the whole block from its first frame. If the last acknowledge was 0xB2 after
            // 14 bytes, blockStartSn is 2 and savedIndex[2] is 14, so sending resumes there.
            tp->sn = tp->blockStartSn;
            tp->index = tp->savedIndex[tp->blockStartSn & 0x0F];
            tp->blockFrames = 0;
            setTpState(ch, tp, TP16_SEND_DATA, 0);
        } else {
            tp->appState = TP16_APP_ERR_RETRIES;
            tp->dataRetryCount = 0;
            tp->index = 0;
            setTpState(ch, tp, TP16_OPENED, 0);
        }
        break;
    case TP16_WAIT_DATA_IND:
        if (tp->segState != 0 && tp->joinedEnd > 0 && tp->index == tp->segStart) {
            // No further segment came: what was joined is the whole message.
            uint8_t sum = 0;
            // The segments lost their checksums when they were joined, so one is computed over the
            // whole. onData keeps a byte free for it.
            for (uint16_t i = 0; i < tp->joinedEnd; ++i)
                sum = uint8_t(sum + tp->buffer[i]);
            tp->index = tp->joinedEnd;
            tp->buffer[tp->index++] = sum;
            tp->segState = 0;
            tp->segmentTransfer = false;
            tp->segStart = 0;
            deliver(ch, tp, 0);
            // Set after deliver, so that it holds whatever state the callbacks in there may have
            // left.
            setTpState(ch, tp, TP16_OPENED, 0);
            break;
        }
        // No response came, or it stopped in the middle. The segment marks are cleared so that the
        // next message starts at the front of the buffer.
        tp->segState = 0;
        tp->segmentTransfer = false;
        tp->appState = TP16_APP_ERR_RETRIES;
        setTpState(ch, tp, TP16_OPENED, 0);
        break;
    case TP16_SEND_ACK:
        sendAck(ch, tp, TP16_WAIT_ACK_CONF, "TP16_SEND_ACK");
        break;
    case TP16_SEND_EOM_ACK: {
        // A last frame without data and with number 0, sent where the unit did not ask for an
        // acknowledge.
        uint8_t f = OP_DATA_LAST_NA;
        sendFrame(ch, tp, &f, 1, TP16_WAIT_ACK_CONF);
        break;
    }
    case TP16_SEND_TESTER: {
        tp->sn = 0;
        uint8_t msg[8];
        uint8_t service = KWP_TESTER_PRESENT;
        // Built apart from the message buffer: a postponed request may wait there.
        uint8_t full[TP16_BUFFER_SIZE];
        uint16_t n = buildMessage(tp, &service, 1, full);
        // A result of 0 means the header format is not known; the service byte then goes out
        // alone, without header and checksum.
        if (n == 0) n = 1, full[0] = service;
        if (n > 5) n = 5;
        msg[0] = uint8_t(lastOpcode(tp));
        memcpy(msg + 1, full, n);
        sendFrame(ch, tp, msg, uint8_t(n + 1), TP16_WAIT_TESTER_CONF);
        break;
    }
    case TP16_WAIT_TESTER_ACK:
    case TP16_WAIT_TESTER_RESP:
        // The unit did not answer. A postponed request is dropped with the error, and the next
        // tester present is due after a full interval.
        tp->postponed = false;
        tp->appState = TP16_APP_ERR_TESTER;
        tp->testerTimer = CP(ZWTP_T4);
        setTpState(ch, tp, TP16_OPENED, 0);
        break;
    case TP16_SEND_TESTER_ACK:
        sendAck(ch, tp, TP16_WAIT_TESTER_ACK_CONF, nullptr);
        break;
    case TP16_WAIT_DC_ECU:
        trace("%d TP16_WAIT_DC_ECU  -- No ECU DC received, now sending own DC", link);
        setTpState(ch, tp, TP16_SEND_DC, 0);
        break;
    case TP16_SEND_DC: {
        uint8_t f = OP_DISCONNECT;
        sendFrame(ch, tp, &f, 1, TP16_WAIT_DC_CONF);
        // A failure already reported keeps its code until the core has read it.
        if (tp->appState < TP16_APP_ERROR) tp->appState = TP16_APP_READY;
        break;
    }
    case TP16_WAIT_DC_CONF:
        trace("%d TP16_WAIT_DC_CONF --> PDU_XTRA_ERR_ZWTP2_TP_DISCONNECT_BUSERR", link);
        // The disconnect frame was not confirmed, yet the channel is closed and its identifier
        // removed, so it cannot hang in this state.
        goIdle(ch, tp);
        removeRxId(ch, CP(ZWTP_PHYSRESPIDCON));
        finalizeCops(ch);
        trace("PDU_FinalizeTP16Cops");
        break;
    default:
        break;
    }
}

// ---- received frames ----

void onSetupReply(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f, uint8_t dlc) {
    uint8_t link = linkOf(ch);
    tp->setupRetryCount = 0;
    // Tested before the length, because a not-ready frame may be a single byte and would fail the
    // check below.
    if (isNotReady(f)) {
        notReady(ch, tp);
        return;
    }
    // A good reply holds the tester's address, the positive code and the unit's part of the
    // connection identifier.
    if (dlc < 3 || f[0] != uint8_t(CP(ZWTP_TESTERADDR)) || f[1] != SETUP_POSITIVE) {
        tp->appState = TP16_APP_ERR_SETUP_REPLY;
        setTpState(ch, tp, TP16_SEND_DC, 0);
        return;
    }
    tp->replyAddr = f[2];
    if (CP(ZWTP_COMFORTDIAG) == 1) {
        // The bus class selects the base to which the reply byte is added: class 0 with 0x40 gives
        // 0x740. Without comfort diagnosis the configured identifier is kept.
        static const uint32_t base[3] = {0x700, 0x300, 0x400};
        uint32_t cls = CP(ZWTP_BUSTYPECLASS);
        if (cls > 2) {
            tp->appState = TP16_APP_ERR_CONFIG;
            setTpState(ch, tp, TP16_SEND_DC, 0);
            return;
        }
        CP_SET(ZWTP_PHYSRESPIDCON, base[cls] + f[2]);
    }
    // The setup identifier has done its work. Later answers come on the connection identifier,
    // which must be entered before the parameter request goes out.
    removeRxId(ch, CP(ZWTP_PHYSRESPIDSETUP));
    trace("%d TP16 Removed CAN-ID: %4X for Setup", link, unsigned(CP(ZWTP_PHYSRESPIDSETUP)));
    insertRxId(ch, CP(ZWTP_PHYSRESPIDCON));
    trace("%d TP16 Inserted CAN-ID: %4X for Connection  ", link, unsigned(CP(ZWTP_PHYSRESPIDCON)));
    finalizeCops(ch);
    setTpState(ch, tp, TP16_SEND_PARAMS, CP(ZWTP_TESTERTEDELAY));
}

void onParamsReply(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f, uint8_t dlc) {
    if (isNotReady(f)) {
        notReady(ch, tp);
        return;
    }
    if (f[0] != OP_PARAMS_REPLY || dlc < 6) {
        tp->appState = TP16_APP_ERR_SETUP;
        return;
    }
    tp->setupRetryCount = 0;
    // Stored back into the parameter set, where sendData reads the block size.
    uint8_t bs =
        CP(ZWTP_BLOCKSIZEOVERRIDEHANDLING) != 0 ? uint8_t(CP(ZWTP_BLOCKSIZEOVERRIDEVALUE)) : f[1];
    CP_SET(ZWTP_BLOCKSIZE, bs);
    // The unit sends each time packed in one byte; it is unpacked to units of 0.1 ms, the unit of
    // the state timers.
    tp->ecuT1 = TP16_uwGetTime100micros(f[2]);
    tp->ecuT2 = CP(ZWTP_T2ECUOVERRIDEHANDLING) != 0 ? CP(ZWTP_T2ECUOVERRIDEVALUE)
                                                    : TP16_uwGetTime100micros(f[3]);
    uint32_t t3 = TP16_uwGetTime100micros(f[4]);
    // Handling 2 makes the override a lower limit: with an override of 100, a reply of 50 becomes
    // 100 and one of 200 stays. Other handling values take the unit's time.
    if (CP(ZWTP_T3ECUOVERRIDEHANDLING) == 2 && CP(ZWTP_T3ECUOVERRIDEVALUE) > t3)
        t3 = CP(ZWTP_T3ECUOVERRIDEVALUE);
    tp->ecuT3 = t3;
    tp->ecuT4 = TP16_uwGetTime100micros(f[5]);
    setTpState(ch, tp, TP16_SEND_5BAUD, 0);
}

// The control unit's acknowledge of the 5-baud address (9) or of the key inversion (15).
void onStartAck(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f) {
    bool fiveBaud = tp->tpState == TP16_WAIT_5BAUD_ACK;
    if (fiveBaud)
        trace("TP16_ubCanInd TP16_WAIT_5BAUD_ACK ReceivedData[0]= %2X, protChannel->SN = %d", f[0],
              tp->sn);
    // The confirmation has raised sn to 1, so 0xB1 accepts the frame, while 0xB0 asks for frame 0
    // again. Other bytes are ignored and the timer runs on.
    if (f[0] == uint8_t(OP_ACK_READY | tp->sn)) {
        tp->sn = 0;
        setTpState(ch, tp, fiveBaud ? TP16_WAIT_KEYBYTES : TP16_WAIT_ADRINV_IND, waitSetup(tp));
    } else if (f[0] == uint8_t(OP_ACK_READY | ((tp->sn - 1) & 0x0F))) {
        setTpState(ch, tp, fiveBaud ? TP16_SEND_5BAUD : TP16_SEND_KEYINV, CP(ZWTP_TESTERTEDELAY));
    }
}

void onKeyBytes(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f, uint8_t dlc) {
    if (dlc < 4) {
        if (isNotReady(f)) {
            notReady(ch, tp);
        } else {
            tp->appState = TP16_APP_ERR_KEYBYTES;
            TP16_vDisConReq(ch);
        }
        return;
    }
    // From here sn is the number to acknowledge with.
    tp->sn = uint8_t((tp->sn + 1) & 0x0F);
    tp->keyByte1 = f[2];
    tp->keyByte2 = f[3];
    // Without the check callback the result is 0, so the key bytes are refused.
    uint8_t result = g_port && g_port->ubCheckKeyBytes ? g_port->ubCheckKeyBytes(f[2], f[3]) : 0;
    tp->keyBytesValid = result == KEYBYTES_VALID;
    if (tp->keyBytesValid) {
        // The indication is collected over two frames: these four bytes now, the last two in
        // onInvitation. TP16_vProtInitFinished then hands it to the core.
        tp->indication[0] = f[1];
        tp->indication[1] = uint8_t(CP(5BAUDADDRESSPHYS));
        tp->indication[2] = f[2];
        tp->indication[3] = f[3];
    } else {
        // Refused key bytes close the channel; the core must not take that for a connect.
        tp->internalDisconnect = true;
    }
    // If the unit wants an acknowledge, it goes first, and TP16_vCanCon makes the same choice
    // between key inversion and disconnect afterwards.
    if ((f[0] & OP_NO_ACK_BIT) == 0)
        setTpState(ch, tp, TP16_SEND_KEYBYTES_ACK, CP(ZWTP_TESTERACKDELAY));
    else
        setTpState(ch, tp, tp->keyBytesValid ? TP16_SEND_KEYINV : TP16_SEND_DC, tp->ecuT3);
}

void onInvitation(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f, uint8_t dlc) {
    trace("TP16_ubCanInd TP16_WAIT_ADRINV_IND ReceivedData[0]= %2X, protChannel->SN = %d", f[0],
          tp->sn);
    if (isNotReady(f)) {
        notReady(ch, tp);
        return;
    }
    // A frame without a data byte is ignored; the state's timer runs on.
    if (dlc < 2) return;
    tp->indication[4] = f[1];
    tp->indication[5] = KEYBYTES_VALID;
    // When an acknowledge is wanted, the start-up counts as finished once that frame is confirmed;
    // otherwise it is finished here.
    if ((f[0] & OP_NO_ACK_BIT) == 0) {
        tp->sn = uint8_t((tp->sn + 1) & 0x0F);
        setTpState(ch, tp, TP16_SEND_ADRINV_ACK, CP(ZWTP_TESTERACKDELAY));
    } else {
        TP16_vProtInitFinished(ch);
    }
}

void onDataAck(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f, uint32_t ts) {
    trace("TP16_WAIT_DATA_ACK: protChannel->SN = %d", tp->sn);
    uint8_t op = f[0] & 0xF0, n = f[0] & 0x0F;
    if (op == OP_ACK_NOT_READY) {
        // A busy unit may extend this wait without a limit, unlike during the start-up, where
        // notReady counts.
        setTpState(ch, tp, TP16_WAIT_DATA_ACK, waitData(tp));
        return;
    }
    if (op != OP_ACK_READY) return;
    tp->blockFrames = 0;
    // A different number asks for sending to resume at that frame. After frames 0, 1 and 2 sn is
    // 3; an answer of 0xB1 takes index back to savedIndex[1], which is 7.
    if (n != tp->sn) {
        tp->sn = n;
        tp->index = tp->savedIndex[n];
        setTpState(ch, tp, TP16_SEND_DATA, 0);
    } else if (tp->lastFrameOfMsg) {
        // The request is through. The response is written to the same buffer from its start and is
        // numbered from 0.
        tp->index = 0;
        tp->sn = 0;
        tp->dataRetryCount = 0;
        dataCon(ch, ts);
        setTpState(ch, tp, TP16_WAIT_DATA_IND, waitData(tp));
    } else {
        // The block arrived, so a later timeout goes back to this point and no further.
        tp->blockStartSn = n;
        tp->savedIndex[n] = tp->index;
        tp->dataRetryCount = 0;
        setTpState(ch, tp, TP16_SEND_DATA, tp->ecuT3);
    }
}

// Looks behind the header for 0x7F, the service and the code. With a 3-byte header these are bytes
// 3, 4 and 5 of the message; the length test keeps out bytes left from an earlier one.
bool isNegativePending(const Tp16Channel* tp, uint16_t start, uint16_t end) {
    uint16_t h = headerLength(tp->buffer[start]);
    if (end < start + h + 3) return false;
    const uint8_t* m = tp->buffer + start + h;
    return m[0] == KWP_NEGATIVE && (m[2] == 0x78 || m[2] == 0x21 || m[2] == 0x23);
}

bool isNegative(const Tp16Channel* tp, uint16_t start, uint16_t end) {
    uint16_t h = headerLength(tp->buffer[start]);
    return end > start + h && tp->buffer[start + h] == KWP_NEGATIVE;
}

// Drops what was received and reports the code. The connection stays open for the next request.
void failMessage(ProtocolChannel* ch, Tp16Channel* tp, uint32_t appState) {
    tp->index = 0;
    tp->segState = 0;
    tp->segmentTransfer = false;
    tp->appState = appState;
    setTpState(ch, tp, TP16_OPENED, 0);
}

// Hands the whole message to the core; false when it was a consumed negative response.
void deliver(ProtocolChannel* ch, Tp16Channel* tp, uint16_t start) {
    // The core reads a negative response from the message's last bytes as they stand after
    // the checksum (its tail reaches one byte past the message).
    if (g_port && g_port->io.bNegResponse && tp->index < TP16_BUFFER_SIZE &&
        g_port->io.bNegResponse(ch, uint16_t(tp->index + 1))) {
        // The next message overwrites the consumed negative response, and since appState is not
        // touched here, the request can stay in process.
        tp->index = start;
        return;
    }
    trace("PDU_HandleExpectedResponses: Idx = %d, TxBuf = %02X %02X %02X %02X %02X %02X %02X %02X",
          tp->index, tp->buffer[0], tp->buffer[1], tp->buffer[2], tp->buffer[3], tp->buffer[4],
          tp->buffer[5], tp->buffer[6], tp->buffer[7]);
    // A message that the core does not expect is dropped without an error. appState is left as it
    // was, so a request in process goes on waiting.
    uint32_t acc = 0;
    if (g_port && g_port->io.bExpectedResponse &&
        g_port->io.bExpectedResponse(ch, tp->urid, tp->index, tp->buffer, &acc)) {
        tp->acceptanceId = acc;
        tp->msgLength = tp->index;
        tp->appState = TP16_APP_READY;
    }
    tp->index = 0;
}

// The last frame of a message or of a segment: check, join, deliver, acknowledge.
void endOfMessage(ProtocolChannel* ch, Tp16Channel* tp, uint8_t op) {
    trace("TP16_ubCanInd EOM ReceivedData[0] = %2X", op);
    bool askAck = (op & OP_NO_ACK_BIT) == 0;
    uint16_t start = tp->segStart;
    // A negative response is neither tested against its checksum nor joined to earlier segments.
    bool negative = isNegativePending(tp, start, tp->index) || isNegative(tp, start, tp->index);
    bool segmented = tp->segState != 0;
    if (CP(ZWTP_CHECKSUMCHECK) != 0 && !negative) {
        trace("Checksum not seqmented Index=%d ", tp->index);
        // Covers the newest segment alone; what lies before start has been tested already and has
        // lost its checksum.
        if (!TP16_CheckSum(tp->buffer + start, uint16_t(tp->index - start))) {
            trace("TP16_ubCanInd checksum falsch");
            failMessage(ch, tp, TP16_APP_ERR_CHECKSUM);
            return;
        }
    }
    if (segmented && !negative) {
        // Join the segment's data to the message: its header and checksum go.
        uint16_t h = headerLength(tp->buffer[start]);
        // For a segment from 12 to 20 with a 3-byte header, 20 - 12 - 3 - 1 leaves 4 data bytes.
        // They move down over the header to 12, which makes index 16; source and target can
        // overlap, hence memmove.
        uint16_t dataLen = uint16_t(tp->index - start - h - 1);
        // Keeps the unsigned subtraction above from giving a huge length when the segment is
        // shorter than its header and checksum.
        if (tp->index < start + h + 1) dataLen = 0;
        memmove(tp->buffer + tp->joinedEnd, tp->buffer + start + h, dataLen);
        tp->index = uint16_t(tp->joinedEnd + dataLen);
        trace("TP16_ubCanInd segIdx=%04X, segChecksum=%02X", tp->index, 0);
    }
    // A last frame that asks for no acknowledge announces a further segment, provided
    // concatenation is switched on.
    bool continues = !askAck && !negative && CP(ENABLECONCATENATION) == 1;
    if (!segmented && continues) tp->index = uint16_t(tp->index - 1); // checksum computed again
    tp->joinedEnd = tp->index;
    if (continues) {
        // "Fast": the next message continues this one.
        trace("TP16_ubCanInd Fast DCC");
        tp->segState = 1;
        tp->segmentTransfer = true;
        // Marks where the next segment's header will begin, so that its checksum and data can be
        // found when it ends.
        tp->segStart = tp->index;
        tp->sn = 0;
        tp->blockFrames = 0;
        setTpState(ch, tp, TP16_SEND_EOM_ACK, CP(ZWTP_TESTERACKDELAY));
        return;
    }
    if (segmented) {
        // The joined message with one checksum.
        uint8_t sum = 0;
        for (uint16_t i = 0; i < tp->index; ++i)
            sum = uint8_t(sum + tp->buffer[i]);
        tp->buffer[tp->index++] = sum;
    }
    tp->segState = 0;
    tp->segmentTransfer = false;
    tp->segStart = 0;
    deliver(ch, tp, 0);
    // The acknowledge must still carry the current number, so sn cannot be cleared here. The flag
    // has TP16_vCanCon do it after the frame has left.
    tp->ackEndsMessage = true;
    if (askAck) {
        setTpState(ch, tp, TP16_SEND_ACK, CP(ZWTP_TESTERACKDELAY));
    } else {
        tp->sn = 0;
        setTpState(ch, tp, TP16_SEND_EOM_ACK, CP(ZWTP_TESTERACKDELAY));
    }
}

void onData(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f, uint8_t dlc, uint32_t ts) {
    uint8_t op = f[0] & 0xF0, n = f[0] & 0x0F;
    // The unit needs more time for the frame that is due, so the wait starts again.
    if (op == OP_ACK_NOT_READY && n == tp->sn) {
        setTpState(ch, tp, TP16_WAIT_DATA_IND, waitData(tp));
        return;
    }
    // Control frames and frames out of sequence are dropped without an answer. The timer is not
    // restarted, so a lost frame ends in a timeout.
    if (f[0] > 0x3F || n != tp->sn) return;
    trace("PDU_HandleExpectedResponses: Received Data = %02X %02X %02X %02X %02X %02X", f[0], f[1],
          f[2], f[3], f[4], f[5]);
    tp->respTimestamp = ts;
    // Reported for the first frame of the first segment; further segments belong to the same
    // message.
    if (tp->index == tp->segStart && tp->segState == 0 && g_port && g_port->io.vStartOfMsg)
        g_port->io.vStartOfMsg(ch, ts);
    tp->sn = uint8_t((tp->sn + 1) & 0x0F);
    ++tp->blockFrames;
    uint16_t bytes = uint16_t(dlc - 1);
    // One byte is kept free for the checksum of a joined message.
    if (uint32_t(tp->index) + bytes >= TP16_BUFFER_SIZE) {
        trace("%d TP16_ubCanInd message overflows the buffer (%u bytes)", linkOf(ch),
              unsigned(tp->index) + bytes);
        failMessage(ch, tp, TP16_APP_ERR_OVERFLOW);
        return;
    }
    memcpy(tp->buffer + tp->index, f + 1, bytes);
    tp->index = uint16_t(tp->index + bytes);
    if (op == OP_DATA_LAST || op == OP_DATA_LAST_NA) {
        tp->blockFrames = 0;
        endOfMessage(ch, tp, op);
    } else if (op == OP_DATA_ACK) {
        // The block is complete and the unit waits for an acknowledge before it goes on. index
        // keeps its place in the message.
        tp->blockFrames = 0;
        setTpState(ch, tp, TP16_SEND_ACK, CP(ZWTP_TESTERACKDELAY));
    } else {
        // Within a block the next frame is due after the unit's own T2 plus ZWTP_TN.
        setTpState(ch, tp, TP16_WAIT_DATA_IND, dueTime(tp->ecuT2, CP(ZWTP_TN)));
    }
}

void onTesterAck(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f) {
    // The confirmation raised sn, so 0xB1 is the match. The response that follows is numbered from
    // 0 again.
    if (f[0] == uint8_t(OP_ACK_READY | tp->sn)) {
        tp->sn = 0;
        setTpState(ch, tp, TP16_WAIT_TESTER_RESP, waitData(tp));
    } else if ((f[0] & 0xF0) == OP_ACK_NOT_READY) {
        setTpState(ch, tp, TP16_WAIT_TESTER_ACK, waitData(tp));
    }
}

void onTesterResponse(ProtocolChannel* ch, Tp16Channel* tp, const uint8_t* f, uint8_t dlc) {
    if (f[0] > 0x3F) return; // control frames
    // Byte 1 begins the message, so the service byte sits behind its header: with a 3-byte header
    // that is f[4]. A frame too short for it gives 0, which counts as a wrong answer.
    uint8_t h = headerLength(f[1]);
    uint8_t sid = 1 + h < dlc ? f[1 + h] : 0;
    trace("TP16_CanInd ReceivedData[GetKW2000HeaderLength(ReceivedData[1])]= 0x%02X", sid);
    if (sid != KWP_TESTER_PRESENT_OK) {
        tp->postponed = false;
        tp->appState = TP16_APP_ERR_TESTER;
        // A wrong answer ends the connection, unlike a missing one, which leaves it open.
        setTpState(ch, tp, TP16_SEND_DC, 0);
        return;
    }
    if ((f[0] & OP_NO_ACK_BIT) == 0) {
        tp->sn = uint8_t((tp->sn + 1) & 0x0F);
        setTpState(ch, tp, TP16_SEND_TESTER_ACK, CP(ZWTP_TESTERACKDELAY));
    } else {
        endTesterPresent(ch, tp);
    }
}

} // namespace

void TP16_vSetPort(const Tp16Port* port) {
    g_port = port;
}

// The last byte must equal the sum of those before it, modulo 256: 0x81 0x10 0xF1 0x3E adds up to
// 0x1C0 and needs 0xC0 at the end. An empty buffer fails.
bool TP16_CheckSum(const uint8_t* buffer, uint16_t length) {
    if (!buffer || length == 0) return false;
    uint16_t sum = 0;
    for (uint16_t i = 0; i + 1 < length; ++i)
        sum = uint16_t(sum + buffer[i]);
    trace("TP16_CheckSum sum=%04X", sum);
    trace("TP16_CheckSum len-1=%02X", buffer[length - 1]);
    return uint8_t(sum) == buffer[length - 1];
}

// ---- channel records ----

Tp16Channel* TP16_createChannel() {
    // Comes from calloc, so it has to be released with free, as TP16_destroyChannel does. Null is
    // returned when memory runs out.
    auto* tp = static_cast<Tp16Channel*>(calloc(1, sizeof(Tp16Channel)));
    if (tp) TP16_initChannel(tp);
    return tp;
}

void TP16_initChannel(Tp16Channel* tp) {
    memset(tp, 0, sizeof *tp);
    // The defaults go in after the clearing and before the timings below, which are read from
    // them.
    CPS_iWireToHost(CPS_SET_ZWG_TP16, tp->cp, ZWG_TP16_DEFAULT);
    tp->respTimestamp = TP16_TIMESTAMP_NONE;
    tp->urid = PDU_RXID_NONE_MARK;
    tp->ecuT3 = CP(ZWTP_T3);
    tp->ecuT2 = CP(ZWTP_T2);
}

void TP16_destroyChannel(Tp16Channel** tp) {
    if (!tp) return;
    // The caller's pointer is cleared afterwards, so a second call frees null, which does nothing.
    free(*tp);
    *tp = nullptr;
}

bool TP16_equalsChannel(const Tp16Channel* a, const Tp16Channel* b) {
    return a == b;
}

// Clears the progress of an exchange but keeps the state, the timers, the parameters and the key
// bytes. The callers set the state afterwards.
void TP16_InitParams(Tp16Channel* tp) {
    tp->appState = TP16_APP_IDLE;
    tp->msgLength = 0;
    tp->index = tp->segStart = tp->joinedEnd = 0;
    tp->sn = tp->blockFrames = tp->blockStartSn = 0;
    tp->notReadyCount = tp->setupRetryCount = tp->dataRetryCount = 0;
    tp->postponed = tp->segmentTransfer = false;
    tp->segState = 0;
    tp->connectIndication = false;
    tp->nrc21 = tp->nrc23 = tp->nrc78 = tp->internalDisconnect = false;
    memset(tp->savedIndex, 0, sizeof tp->savedIndex);
}

void TP16_InitCom(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return;
    trace("%d TP16_InitCom", linkOf(ch));
    TP16_InitParams(tp);
    tp->keyByte1 = tp->keyByte2 = 0;
    tp->keyBytesValid = false;
    setTpState(ch, tp, TP16_CLOSED, 0);
}

void TP16_ResetCom(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return;
    trace("%d TP16_ResetCom old state: %d", linkOf(ch), int(tp->tpState));
    // Relies on the numeric order of the states: start-up, then connected, then disconnecting. A
    // start-up begins again with the setup request; an open connection just drops its exchange,
    // and no frame is sent for that.
    if (tp->tpState >= TP16_SEND_CS && tp->tpState < TP16_OPENED) {
        TP16_InitParams(tp);
        // TP16_InitParams has set the idle state, but the core is still waiting for its connect.
        tp->appState = TP16_APP_PROCESS;
        setTpState(ch, tp, TP16_SEND_CS, 0);
    } else if (tp->tpState >= TP16_OPENED && tp->tpState <= TP16_WAIT_DC_ECU) {
        TP16_InitParams(tp);
        setTpState(ch, tp, TP16_OPENED, 0);
    } else if (tp->tpState >= TP16_SEND_DC) {
        trace("%d TP16_ResetCom impossible because of Disconnecting", linkOf(ch));
    }
}

// True means that the request was taken, not that the channel is connected; the result is polled
// through TP16_ubAppInd. During start-up or disconnect the request is rejected.
bool TP16_vConReq(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return false;
    trace("%d TP16_vConReq", linkOf(ch));
    if (tp->tpState == TP16_CLOSED) {
        if (tp->configError != 0) {
            // The identifiers were refused on open: the connect fails with that cause.
            tp->appState = tp->configError;
            return true;
        }
        tp->appState = TP16_APP_PROCESS;
        setTpState(ch, tp, TP16_SEND_CS, 0);
        return true;
    }
    if (tp->tpState >= TP16_OPENED && tp->tpState <= TP16_WAIT_DC_ECU) {
        tp->appState = TP16_APP_IDLE; // already connected
        setTpState(ch, tp, TP16_OPENED, 0);
        return true;
    }
    trace("%d TP16_WARN: connection request rejected. (actual state: %d)", linkOf(ch),
          int(tp->tpState));
    return false;
}

bool TP16_vDisConReq(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return false;
    uint8_t link = linkOf(ch);
    trace("%d TP16_vDisConReq state %d", link, int(tp->tpState));
    // A request that waits behind a tester present must not go out any more.
    tp->postponed = false;
    switch (tp->tpState) {
    case TP16_CLOSED:
        trace("%d TP16_disconnect request / channel already closed)", link);
        finalizeCops(ch);
        break;
    case TP16_WAIT_CA_IND:
    case TP16_WAIT_DATA_ACK:
        trace("%d TP16_disconnect request (actual state: %d)", link, int(tp->tpState));
        setTpState(ch, tp, TP16_SEND_DC, 0);
        break;
    case TP16_WAIT_CHA_IND:
        trace("%d TP16_disconnect request (CHA_IND) (actual state: %d)", link, int(tp->tpState));
        // No connection identifier has been entered by this exchange yet, so the setup identifier
        // is removed and no disconnect frame is sent.
        removeRxId(ch, CP(ZWTP_PHYSRESPIDSETUP));
        goIdle(ch, tp);
        break;
    case TP16_SEND_DC:
    case TP16_WAIT_DC_CONF:
        break; // already disconnecting
    default: {
        // The unit gets time to disconnect first. If its frame comes, TP16_ubCanInd closes the
        // channel; if not, onTimer sends the tester's own.
        uint32_t t = CP(ZWTP_DC_RESPONSETIMEOUT);
        trace("%d TP16_disconnect request wait %d ms for ECU DC", link, int(t / 10));
        setTpState(ch, tp, TP16_WAIT_DC_ECU, t);
        break;
    }
    }
    return true;
}

// Returns 1 when the request was taken and 0 when not. The message is built in the shared buffer,
// so it needs a connection that is open and not busy with another exchange.
uint8_t TP16_ubAppReq(const uint8_t* data, uint32_t length, ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return 0;
    uint32_t st = tp->tpState;
    // Depends on the tester present states standing together in the enumeration.
    bool testerRuns = st >= TP16_SEND_TESTER && st <= TP16_WAIT_TESTER_ACK_CONF;
    if (st != TP16_OPENED && !testerRuns) {
        trace("%d TP16 send request (TP16_ubAppReq) failed due TpState '%d'", linkOf(ch), int(st));
        return 0;
    }
    if (!data || length == 0) return 0;
    uint16_t n = buildMessage(tp, data, length, tp->buffer);
    if (n == 0) {
        trace("%d TP16 send request refused: %u bytes in header format %u", linkOf(ch),
              unsigned(length), unsigned(CP(HEADERFORMATKW)));
        tp->appState = TP16_APP_ERR_CONFIG;
        return 0;
    }
    tp->msgLength = n;
    tp->respTimestamp = TP16_TIMESTAMP_NONE;
    tp->segState = 0;
    tp->segmentTransfer = false;
    tp->segStart = tp->joinedEnd = 0;
    // The request is complete in the buffer and waits there; endTesterPresent sends it after the
    // unit's T3.
    if (testerRuns) {
        trace("TP16_ubAppReq Request postponed because of Tester Present");
        tp->postponed = true;
        tp->appState = TP16_APP_PROCESS;
        return 1;
    }
    startRequest(ch, tp, 0);
    return 1;
}

// Returns the result and consumes it: a finished, failed or disconnected outcome is reported once,
// after which the state is idle again. Idle and in-process states are returned unchanged.
uint32_t TP16_ubAppInd(uint16_t* length, ProtocolChannel* ch, uint32_t* timestamp,
                       uint16_t* headerLength_) {
    *headerLength_ = 0;
    *length = 0;
    *timestamp = TP16_TIMESTAMP_NONE;
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return 0;
    uint32_t old = tp->appState;
    switch (old) {
    case TP16_APP_IDLE:
    case TP16_APP_PROCESS:
        return old;
    case TP16_APP_READY:
        *timestamp = tp->respTimestamp;
        // TP16_vCanCon sets a length of 1 when a disconnect has finished; there is no message in
        // the buffer then.
        if (tp->msgLength == 1 || tp->msgLength == 0xFFFF) {
            *length = tp->msgLength; // a finished connect or disconnect
        } else if (tp->connectIndication) {
            tp->connectIndication = false;
            *length = TP16_INDICATION_SIZE; // the connection indication has no header
        } else if (tp->msgLength >= 2) {
            *headerLength_ = headerLength(tp->buffer[0]);
            *length = uint16_t(tp->msgLength - 1);
        }
        break;
    // A length of 0xFFFE marks a disconnect and 0xFFFF an error, so neither can be taken for a
    // message length.
    case TP16_APP_DISCONNECT:
        trace("TP16_ubAppInd: APP_STATE_DISCONNECT, request available for application? -> "
              "can_StopTxErrRetry ");
        if (g_port && g_port->io.vStopTxErrRetry) g_port->io.vStopTxErrRetry(ch);
        *length = 0xFFFE;
        break;
    default:
        if (old >= TP16_APP_ERROR) {
            trace("TP16_ubAppInd: APP_STATE_ERROR, request available for application? -> "
                  "can_StopTxErrRetry ");
            if (g_port && g_port->io.vStopTxErrRetry) g_port->io.vStopTxErrRetry(ch);
            *length = 0xFFFF;
        }
        break;
    }
    // While segments are still to come, the request remains in process.
    tp->appState = tp->segmentTransfer ? TP16_APP_PROCESS : TP16_APP_IDLE;
    return old;
}

// Waits for another message without sending anything. The receive positions go back to the start
// of the buffer, while sn is left as it is.
void TP16_vSetInProcess(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return;
    trace("TP16_vSetInProcess");
    tp->msgLength = 0;
    tp->index = tp->segStart = tp->joinedEnd = 0;
    tp->appState = TP16_APP_PROCESS;
    setTpState(ch, tp, TP16_WAIT_DATA_IND, waitData(tp));
}

// Reads the state without consuming it, cut to 8 bits.
uint8_t TP16_GetAppState(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    return tp ? uint8_t(tp->appState) : 0;
}

// Creates the channel record on first use. The entry must be at least 22 bytes long: the 32-bit
// numbers have the high byte first, so 00 00 07 40 is 0x740, and the last one starts at byte 18.
void TP16_SetURID_TABLE_ENTRY(ProtocolChannel* ch, const uint8_t* r) {
    if (!ch || !r) return;
    if (!ch->protocolState) ch->protocolState = TP16_createChannel();
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return;
    // Changing the identifiers now would cut off a running connection.
    if (tp->tpState >= TP16_OPENED) {
        trace("TP16_SetURID do not change URID params such as CPM_ZWTP_PhysReqIdCon, because of "
              "active comm");
        return;
    }
    auto be32 = [](const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    tp->urid = be32(r);
    CP_SET(ZWTP_COMFORTDIAG, r[4]);
    CP_SET(ZWTP_PHYSIDFORMAT, r[5]);
    CP_SET(ZWTP_PHYSREQIDCON, be32(r + 6));
    CP_SET(ZWTP_PHYSREQIDSETUP, be32(r + 10));
    CP_SET(ZWTP_PHYSRESPIDCON, be32(r + 14));
    CP_SET(ZWTP_PHYSRESPIDSETUP, be32(r + 18));
}

void TP16_vSetComParams(ProtocolChannel* ch, const uint8_t* set) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp || !set) return;
    trace("TP16_vSetComParams");
    // The two tables are read in parallel, so an identifier must have the same position in both.
    static const uint16_t ofs[] = {CPTP16_OFS_ZWTP_COMFORTDIAG,   CPTP16_OFS_ZWTP_PHYSIDFORMAT,
                                   CPTP16_OFS_ZWTP_PHYSREQIDCON,  CPTP16_OFS_ZWTP_PHYSREQIDSETUP,
                                   CPTP16_OFS_ZWTP_PHYSRESPIDCON, CPTP16_OFS_ZWTP_PHYSRESPIDSETUP};
    static const uint8_t wid[] = {CPTP16_WID_ZWTP_COMFORTDIAG,   CPTP16_WID_ZWTP_PHYSIDFORMAT,
                                  CPTP16_WID_ZWTP_PHYSREQIDCON,  CPTP16_WID_ZWTP_PHYSREQIDSETUP,
                                  CPTP16_WID_ZWTP_PHYSRESPIDCON, CPTP16_WID_ZWTP_PHYSRESPIDSETUP};
    constexpr int kIds = sizeof ofs / sizeof ofs[0];
    uint32_t keep[kIds];
    for (int i = 0; i < kIds; ++i)
        keep[i] = cpValue(tp, ofs[i], wid[i]);
    // Copies CPTP16_SIZE bytes in the same layout as tp->cp, and overwrites the identifiers too,
    // which is why they were saved before.
    memcpy(tp->cp, set, CPTP16_SIZE);
    // The URID entry owns the identifiers; an active connection keeps all of them.
    int from = tp->tpState >= TP16_OPENED ? 0 : kIds;
    if (from == 0)
        trace("* TP16_vSetComParams do not change URID params such as CPM_ZWTP_PhysReqIdCon, "
              "because of active communication");
    for (int i = from; i < kIds; ++i)
        CPS_vPutHost(tp->cp + ofs[i], wid[i], keep[i]);
    // Once connected, these two times come from the unit's parameter reply and must not fall back
    // to the configured ones.
    if (tp->tpState < TP16_OPENED) {
        tp->ecuT3 = CP(ZWTP_T3);
        tp->ecuT2 = CP(ZWTP_T2);
    }
}

void TP16_vOpen(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp || !g_port || !g_port->io.uiLinkStatus || g_port->io.uiLinkStatus(linkOf(ch)) < 2)
        return;
    trace("%d TP16 vOpen", linkOf(ch));
    // A refused address is kept here and reported by the next TP16_vConReq, since opening returns
    // nothing.
    tp->configError = 0;
    // Comfort diagnosis derives the identifiers from the addresses. The one for received
    // connection frames is still missing here; onSetupReply works it out from the unit's reply.
    if (CP(ZWTP_COMFORTDIAG) == 1) {
        uint32_t dest = CP(ZWTP_DESTADDR), tester = CP(ZWTP_TESTERADDR);
        switch (CP(ZWTP_BUSTYPECLASS)) {
        case 0:
            break;
        case 1:
            // For class 1, destination 5 and tester 1 give 0x305 for the connection, 0x2D1 for the
            // setup and 0x2E5 for its reply.
            if (dest > 31) {
                tp->configError = TP16_APP_ERR_DEST_CLASS1;
                break;
            }
            CP_SET(ZWTP_PHYSREQIDCON, 0x300 + dest);
            CP_SET(ZWTP_PHYSREQIDSETUP, 0x2D0 + (tester & 0x0F));
            CP_SET(ZWTP_PHYSRESPIDSETUP, 0x2E0 + dest);
            break;
        case 2:
            // For class 2, destinations 48 to 63 give the connection identifiers 0x4E0 to 0x4EF
            // and the setup replies 0x4D0 to 0x4DF.
            if (dest < 48 || dest > 63) {
                tp->configError = TP16_APP_ERR_DEST_CLASS2;
                break;
            }
            CP_SET(ZWTP_PHYSREQIDCON, 0x4B0 + dest);
            CP_SET(ZWTP_PHYSREQIDSETUP, 0x2D0 + tester);
            CP_SET(ZWTP_PHYSRESPIDSETUP, 0x4A0 + dest);
            break;
        default:
            tp->configError = TP16_APP_ERR_CONFIG;
            break;
        }
    }
    trace("TP16 CPM_ZWTP_Comfortdiag:     %4X ", unsigned(CP(ZWTP_COMFORTDIAG)));
    trace("TP16 CPM_ZWTP_TesterAddr:      %4X ", unsigned(CP(ZWTP_TESTERADDR)));
    trace("TP16 CPM_ZWTP_DestAddr:        %4X ", unsigned(CP(ZWTP_DESTADDR)));
    trace("TP16 CPM_ZWTP_BusTypeClass:    %4X ", unsigned(CP(ZWTP_BUSTYPECLASS)));
    trace("TP16 CPM_ZWTP_PhysReqIdSetup:  %4X ", unsigned(CP(ZWTP_PHYSREQIDSETUP)));
    trace("TP16 CPM_ZWTP_PhysRespIdSetup: %4X ", unsigned(CP(ZWTP_PHYSRESPIDSETUP)));
    trace("TP16 CPM_ZWTP_PhysReqIdCon:    %4X ", unsigned(CP(ZWTP_PHYSREQIDCON)));
    if (tp->configError == 0) insertRxId(ch, CP(ZWTP_PHYSRESPIDSETUP));
}

// Removes both receive identifiers but sends no disconnect and leaves the state alone.
void TP16_vClose(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp || !g_port || !g_port->io.uiLinkStatus || g_port->io.uiLinkStatus(linkOf(ch)) < 2)
        return;
    trace("%d TP16 Remove CAN-ID : %4X for Connection", linkOf(ch),
          unsigned(CP(ZWTP_PHYSRESPIDCON)));
    removeRxId(ch, CP(ZWTP_PHYSRESPIDCON));
    removeRxId(ch, CP(ZWTP_PHYSRESPIDSETUP));
}

void TP16_vProtInitFinished(ProtocolChannel* ch) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return;
    tp->sn = 0;
    tp->notReadyCount = tp->setupRetryCount = tp->dataRetryCount = 0;
    memcpy(tp->buffer, tp->indication, TP16_INDICATION_SIZE);
    // This byte takes the place of a checksum, so the indication has the shape of a received
    // message.
    tp->buffer[TP16_INDICATION_SIZE] = 0;
    tp->msgLength = TP16_INDICATION_SIZE + 1;
    tp->connectIndication = true;
    tp->appState = TP16_APP_READY;
    tp->testerTimer = CP(ZWTP_T4);
    setTpState(ch, tp, TP16_OPENED, 0);
}

// A timer of 25 is 15, 5 and 0 after three calls, and onTimer runs on the fourth. A timer set to 0
// lets it run on the next call.
void TP16_vTask(ProtocolChannel* ch, bool advance) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return;
    // Counts during transfers as well, so a tester present can be due as soon as a long exchange
    // returns to the open state.
    if (tp->tpState >= TP16_OPENED) tp->testerTimer = countDown(tp->testerTimer, advance);
    if (tp->tpTimer != 0) {
        tp->tpTimer = countDown(tp->tpTimer, advance);
        return;
    }
    onTimer(ch, tp);
}

uint8_t TP16_ubCanInd(const uint8_t* d, ProtocolChannel* ch, uint8_t dlc, uint32_t ts) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp || !d || dlc == 0) return 0;
    if (dlc > 8) dlc = 8;
    // The copy is filled up with zeros to eight bytes, so the handlers and the trace can read
    // bytes that a short frame does not have.
    uint8_t f[8] = {};
    memcpy(f, d, dlc);
    tp->lastDlc = dlc;
    uint32_t st = tp->tpState;
    trace("TP16_ubCanInd (State: %d): Len = %d, Rx = %02X %02X %02X %02X %02X %02X %02X %02X",
          int(st), dlc, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    // The unit may disconnect at any point from the setup reply to the wait for its disconnect. No
    // answer is sent; the channel closes and the core learns the cause from appState.
    if (f[0] == OP_DISCONNECT && st >= TP16_WAIT_CHA_IND && st <= TP16_WAIT_DC_ECU) {
        tp->appState = TP16_APP_ERR_ECU_DC;
        tp->postponed = false;
        removeRxId(ch, CP(ZWTP_PHYSRESPIDCON));
        goIdle(ch, tp);
        finalizeCops(ch);
        return 1;
    }
    switch (st) {
    case TP16_WAIT_CHA_IND:
        onSetupReply(ch, tp, f, dlc);
        break;
    case TP16_WAIT_CA_IND:
        onParamsReply(ch, tp, f, dlc);
        break;
    case TP16_WAIT_5BAUD_ACK:
    case TP16_WAIT_KEYINV_ACK:
        onStartAck(ch, tp, f);
        break;
    case TP16_WAIT_KEYBYTES:
        onKeyBytes(ch, tp, f, dlc);
        break;
    case TP16_WAIT_ADRINV_IND:
        onInvitation(ch, tp, f, dlc);
        break;
    case TP16_WAIT_DATA_ACK:
        onDataAck(ch, tp, f, ts);
        break;
    case TP16_WAIT_DATA_IND:
        onData(ch, tp, f, dlc, ts);
        break;
    case TP16_WAIT_TESTER_ACK:
        onTesterAck(ch, tp, f);
        break;
    case TP16_WAIT_TESTER_RESP:
        onTesterResponse(ch, tp, f, dlc);
        break;
    // Frames that arrive in a state that expects none are dropped, and the result is still 1.
    default:
        break;
    }
    return 1;
}

void TP16_vCanCon(ProtocolChannel* ch, uint8_t dlc, uint32_t ts) {
    Tp16Channel* tp = TP16_pstState(ch);
    if (!tp) return;
    trace("TP16_vCanCon: State: %d App-State: %d", int(tp->tpState), int(tp->appState));
    switch (tp->tpState) {
    case TP16_WAIT_CS_CONF:
        setTpState(ch, tp, TP16_WAIT_CHA_IND, waitSetup(tp));
        break;
    case TP16_WAIT_PARAMS_CONF:
        setTpState(ch, tp, TP16_WAIT_CA_IND, waitSetup(tp));
        break;
    case TP16_WAIT_5BAUD_CONF:
    case TP16_WAIT_KEYINV_CONF: {
        bool fiveBaud = tp->tpState == TP16_WAIT_5BAUD_CONF;
        // With an acknowledge to come, sn moves to the number it must carry; without one, the
        // unit's next frame is expected with number 0.
        if (tp->lastAckRequested) {
            tp->sn = uint8_t((tp->sn + 1) & 0x0F);
            setTpState(ch, tp, fiveBaud ? TP16_WAIT_5BAUD_ACK : TP16_WAIT_KEYINV_ACK,
                       waitSetup(tp));
        } else {
            tp->sn = 0;
            setTpState(ch, tp, fiveBaud ? TP16_WAIT_KEYBYTES : TP16_WAIT_ADRINV_IND, waitSetup(tp));
        }
        break;
    }
    case TP16_WAIT_KEYBYTES_ACK_CONF:
        if (tp->keyBytesValid)
            setTpState(ch, tp, TP16_SEND_KEYINV, CP(ZWTP_TESTERTEDELAY));
        else
            setTpState(ch, tp, TP16_SEND_DC, 0);
        break;
    case TP16_WAIT_ADRINV_ACK_CONF:
        TP16_vProtInitFinished(ch);
        break;
    case TP16_WAIT_DATA_CONF:
        // A length of 0 would move index backwards.
        if (dlc == 0) return;
        // Saved before index moves, so that an acknowledge can send this frame again. For frame 1
        // at index 7 with 8 bytes, savedIndex[1] is 7, index becomes 14 and sn becomes 2.
        tp->savedIndex[tp->sn & 0x0F] = tp->index;
        tp->index = uint16_t(tp->index + dlc - 1);
        ++tp->blockFrames;
        tp->sn = uint8_t((tp->sn + 1) & 0x0F);
        if (tp->lastAckRequested) {
            setTpState(ch, tp, TP16_WAIT_DATA_ACK, waitData(tp));
        } else if (tp->lastFrameOfMsg) {
            tp->index = 0;
            tp->blockFrames = 0;
            tp->sn = 0;
            tp->dataRetryCount = 0;
            dataCon(ch, ts);
            setTpState(ch, tp, TP16_WAIT_DATA_IND, waitData(tp));
        } else {
            // The unit asked for this gap between frames.
            setTpState(ch, tp, TP16_SEND_DATA, tp->ecuT3);
        }
        break;
    case TP16_WAIT_ACK_CONF:
        trace("TP16_vCanCon TP16_WAIT_ACK_CONF AppState=%d isSegmentTransfer=%d", int(tp->appState),
              int(tp->segmentTransfer));
        // The unit numbers its next message from 0.
        if (tp->ackEndsMessage) tp->sn = 0;
        tp->ackEndsMessage = false;
        if (tp->segState != 0) {
            // The next segment continues the message.
            setTpState(ch, tp, TP16_WAIT_DATA_IND, waitData(tp));
        } else if (tp->appState == TP16_APP_PROCESS) {
            // These flags hold for one response, so they are cleared as they are used. After 0x21
            // or 0x23 the channel opens so that a request can be sent again.
            if (tp->nrc21 || tp->nrc23) {
                trace("RC21/RC23 TP-Layer switched to open");
                tp->nrc21 = tp->nrc23 = false;
                setTpState(ch, tp, TP16_OPENED, 0);
            } else if (tp->nrc78) {
                trace("RC78 TP-Layer indication");
                tp->nrc78 = false;
                setTpState(ch, tp, TP16_WAIT_DATA_IND, TP16_NO_TIMEOUT);
            } else {
                trace("Wait for next Data - no timeout in TP");
                setTpState(ch, tp, TP16_WAIT_DATA_IND, TP16_NO_TIMEOUT);
            }
        } else {
            setTpState(ch, tp, TP16_OPENED, 0);
        }
        break;
    case TP16_WAIT_TESTER_CONF:
        if (CP(ZWTP_EOMACKHANDLING) == 0) {
            tp->sn = uint8_t((tp->sn + 1) & 0x0F);
            setTpState(ch, tp, TP16_WAIT_TESTER_ACK, waitData(tp));
        } else {
            setTpState(ch, tp, TP16_WAIT_TESTER_RESP, waitData(tp));
        }
        break;
    case TP16_WAIT_TESTER_ACK_CONF:
        endTesterPresent(ch, tp);
        break;
    case TP16_WAIT_DC_CONF:
        // A disconnect the core did not ask for is reported as such; one it asked for becomes a
        // finished request of length 1. An error reported earlier is kept in both cases.
        if (tp->internalDisconnect) {
            trace("TP16 internal disconnect occurs");
            if (tp->appState < TP16_APP_ERROR) tp->appState = TP16_APP_DISCONNECT;
            tp->internalDisconnect = false;
        } else if (tp->appState < TP16_APP_ERROR) {
            tp->appState = TP16_APP_READY;
            tp->msgLength = 1;
        }
        trace("PDU_FinalizeTP16Cops");
        finalizeCops(ch);
        removeRxId(ch, CP(ZWTP_PHYSRESPIDCON));
        trace("%d Deleted CAN-ID (2) for Connection %4X ", linkOf(ch),
              unsigned(CP(ZWTP_PHYSRESPIDCON)));
        goIdle(ch, tp);
        break;
    default:
        break;
    }
}
