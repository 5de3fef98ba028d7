// ISO 15765-2 transport state machine of the Linux engine. The frame layout lives in
// tp_codec.h; this file holds the state changes, the deadlines and the thin edge to the CAN
// layer (can_vTransmit, the receive-identifier table) and to the core's indications.
#include "tp.h"

#include "can_ifc.h"
#include "pdu_engine.h"
#include "platform/clock.h"
#include "cpsets/comparam_sets.h"

#include <cstring>
#include <new>

namespace {

// Timing ComParams take effect as 16-bit numbers of 100 µs.
constexpr uint32_t TP_TIMER_MAX_100US = 0xFFFF;
// CP_StMinOverride values that mean "not set": the 32-bit and the 16-bit all-ones ComParam
// after the division to 100 µs.
constexpr uint32_t TP_STMIN_OVERRIDE_UNSET32 = 42949672;
constexpr uint32_t TP_STMIN_OVERRIDE_UNSET16 = 655;
// The block size override is compared as a full 16-bit value in onFc, before it is narrowed to the
// 8-bit block counter.
constexpr uint16_t TP_BS_OVERRIDE_UNSET = 0xFFFF;
constexpr uint8_t TP_MAX_REMOTE_DLC = TPC_CAN_MAX_DLC;
constexpr uint8_t TP_PROT = VCI_PROT_ISO15765;

// The cast keeps the low 32 bits, so the value wraps after about 71 minutes; reached() is written
// to cope with that.
uint32_t platformNowUs() {
    return uint32_t(plat::monoUs());
}
// Source of the time behind each deadline. TP_vSetClock can replace it but never leaves it null,
// so it is called without a check.
TP_tpfNowUs g_nowUs = platformNowUs;

// ---- ComParams and identifiers ----

uint32_t cpValue(const TpChannel* tp, uint16_t ofs, uint8_t width) {
    return CPS_u32GetHost(tp->cp + ofs, width);
}
// Reads four bytes but keeps the low 16 bits, in units of 100 µs: a stored 0x10005 counts as 5,
// which is 500 µs.
uint32_t cpTime(const TpChannel* tp, uint16_t ofs) {
    return cpValue(tp, ofs, 4) & 0xFFFF;
}
uint8_t cpByte(const TpChannel* tp, uint16_t ofs) {
    return tp->cp[ofs];
}

// Reads the mode from the channel's own ComParam copy, where TP_eDataReq puts the mode of the
// accepted request.
bool isFunctional(const TpChannel* tp) {
    return tp->cp[CP15765_2_OFS_REQUESTADDRMODE] == TP_MODE_FUNCTIONAL;
}
bool isExt(uint8_t format) {
    return (format & TP_FORMAT_EXTADDR) != 0;
}
bool is29(uint8_t format) {
    return (format & TP_FORMAT_29BIT) != 0;
}

// The key of an identifier in the CAN layer's table and in received frames.
uint32_t rxKey(uint32_t id, uint8_t format) {
    // The flag keeps equal numbers apart: 0x123 as an 11-bit and 0x123 as a 29-bit identifier give
    // different keys.
    return is29(format) ? (id | CAN_ID_29BIT) : id;
}
uint32_t plainId(uint32_t key) {
    return key & ~CAN_ID_29BIT;
}

uint8_t funcFormat(const TpChannel* tp) {
    return cpByte(tp, CP15765_2_OFS_CANFUNCREQFORMAT);
}
uint32_t funcId(const TpChannel* tp) {
    return cpValue(tp, CP15765_2_OFS_CANFUNCREQID, CP15765_2_WID_CANFUNCREQID);
}

TpAddr reqAddr(const TpChannel* tp) {
    return {isExt(tp->req.format), tp->req.extAddr};
}
// The functional address comes from the ComParams, the physical one from the URID table entry. Any
// mode other than TP_MODE_FUNCTIONAL is handled as physical.
TpAddr modeAddr(const TpChannel* tp, uint8_t mode) {
    if (mode == TP_MODE_FUNCTIONAL)
        return {isExt(funcFormat(tp)), cpByte(tp, CP15765_2_OFS_CANFUNCREQEXTADDR)};
    return reqAddr(tp);
}

// Yields -1 for a null channel so that traces can still be written; hCopOf has no such guard and
// needs a valid channel.
int linkOf(const ProtocolChannel* ch) {
    return ch ? int(ch->link) : -1;
}
unsigned hCopOf(const ProtocolChannel* ch) {
    return unsigned(gethCop(uint8_t(ch->link)));
}

// ---- state and deadlines ----

void enter(TpChannel* tp, TpState s, uint32_t timer100us) {
    // The cap limits a wait to 65535 * 100 µs, about 6.55 s. That keeps the product within 32 bits
    // and the deadline far inside the half range reached() can tell apart. A timer of 0 is due at
    // the next TP_vTask.
    if (timer100us > TP_TIMER_MAX_100US) timer100us = TP_TIMER_MAX_100US;
    tp->state = s;
    tp->deadlineUs = g_nowUs() + timer100us * 100u;
}

// The signed difference stays right across the 32-bit wrap. With the deadline at 0x00000010 and
// now at 0xFFFFFFF0 the result is -32, so not reached; a plain now >= deadline would have fired
// early.
bool reached(const TpChannel* tp, uint32_t now) {
    return int32_t(now - tp->deadlineUs) >= 0;
}

// Leaves udsState and the buffer alone. A result or error stays available to TP_ubUdsDataInd, and
// a channel whose request has gone out can be idle here while udsState is still UDS_STATE_PROCESS.
void goIdle(TpChannel* tp) {
    enter(tp, TP_STATE_IDLE, 0);
    tp->dir = TpDir::NONE;
}

// The error is only recorded here; the core learns of it at its next TP_ubUdsDataInd call. Until
// udsState is set back to UDS_STATE_PROCESS, TP_vCanDataInd ignores incoming frames.
void fail(TpChannel* tp, uint16_t code) {
    tp->errorCode = code;
    tp->udsState = UDS_STATE_ERROR;
    goIdle(tp);
}

// ---- the edge to the CAN layer ----

bool validId(uint32_t id, uint8_t format) {
    // The limits are the largest 29-bit and 11-bit CAN identifiers.
    return is29(format) ? id <= 0x1FFFFFFFu : id <= 0x7FFu;
}

// One frame out. A frame without a usable identifier is never queued: the driver would refuse
// it on every tick and block the controller's ring; the state's timer reports the failure.
void transmit(ProtocolChannel* ch, TpChannel* tp, const uint8_t* frame, uint8_t dlc,
              bool onFunctionalId, bool remote, bool unconfirmed) {
    // Identifier and format must come from the same source, because the format decides both the
    // range check and the 29-bit flag given to the driver.
    uint32_t id = onFunctionalId ? funcId(tp) : tp->req.id;
    uint8_t format = onFunctionalId ? funcFormat(tp) : tp->req.format;
    if (!validId(id, format)) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d no valid identifier (0x%lx) to send on",
                            linkOf(ch), static_cast<unsigned long>(id));
        return;
    }
    can_vTransmit(TP_PROT, is29(format) ? 1 : 0, remote ? 1 : 0, id, frame, dlc, ch,
                  unconfirmed ? 1 : 0);
}

// May extend the frame in place, so the caller has to send with the returned DLC and not with n.
uint8_t padded(const TpChannel* tp, uint8_t* frame, uint8_t n) {
    return TPC_uiPad(frame, n, cpByte(tp, CP15765_2_OFS_CANFILLERBYTEHANDLING) != 0,
                     cpByte(tp, CP15765_2_OFS_CANFILLERBYTE));
}

// Records what TP_vCanDataCon needs to recognise the confirmation: the frame type and whether an
// address byte precedes it. The senders call this before transmit, so a confirmation finds
// TP_STATE_CON however soon it comes. If none comes, TP_vTask fails the message with
// TP_ERR_TIMEOUT_A.
void awaitCon(TpChannel* tp, TpPci pci, bool ext, uint32_t timer100us) {
    tp->conPci = pci;
    tp->conExt = ext;
    enter(tp, TP_STATE_CON, timer100us);
}

// ---- sending steps (TP_vTask) ----

void sendSf(ProtocolChannel* ch, TpChannel* tp) {
    uint8_t frame[TPC_CAN_MAX_DLC] = {};
    bool functional = isFunctional(tp);
    TpAddr a = modeAddr(tp, functional ? TP_MODE_FUNCTIONAL : TP_MODE_PHYSICAL);
    uint8_t dlc;
    if (tp->tx.remote) {
        // The cast loses nothing, since TP_eDataReq has limited a remote request to
        // TP_MAX_REMOTE_DLC.
        dlc = uint8_t(tp->tx.length); // a remote frame carries only its DLC
    } else {
        uint8_t n = TPC_uiBuildSf(frame, a, tp->buffer, tp->tx.length);
        dlc = padded(tp, frame, n);
    }
    awaitCon(tp, TpPci::SF, a.ext, cpTime(tp, CP15765_2_OFS_AS));
    // Opens reception: TP_vCanDataInd drops frames in any other UDS state, so this has to be set
    // before the request can be answered.
    tp->udsState = UDS_STATE_PROCESS;
    transmit(ch, tp, frame, dlc, functional, tp->tx.remote, false);
}

// Sends the start of a segmented message. The state after its confirmation is TP_STATE_IND, where
// the receiver's flow control is awaited.
void sendFf(ProtocolChannel* ch, TpChannel* tp) {
    uint8_t frame[TPC_CAN_MAX_DLC] = {};
    TpAddr a = reqAddr(tp);
    // The first frame counts as number 0; sendCf increments before use, so the first consecutive
    // frame carries 1.
    tp->tx.sn = 0;
    uint8_t dlc = TPC_uiBuildFf(frame, a, tp->tx.length, tp->buffer);
    // Data already carried by the first frame. With normal addressing that is 6 bytes, so a
    // 20-byte message moves the index 6, 13, 20 and needs two consecutive frames.
    tp->tx.index = TPC_uiFfPayload(a.ext);
    awaitCon(tp, TpPci::FF, a.ext, cpTime(tp, CP15765_2_OFS_AS));
    tp->udsState = UDS_STATE_PROCESS;
    transmit(ch, tp, frame, dlc, false, false, false);
}

// Sends exactly one consecutive frame. What follows it, be it another frame, a wait for flow
// control or the end, is decided in TP_vCanDataCon.
void sendCf(ProtocolChannel* ch, TpChannel* tp) {
    uint8_t frame[TPC_CAN_MAX_DLC] = {};
    TpAddr a = reqAddr(tp);
    // The sequence number has four bits and wraps from 15 to 0.
    tp->tx.sn = uint8_t((tp->tx.sn + 1) & 0x0F);
    uint8_t taken = 0;
    uint8_t n = TPC_uiBuildCf(frame, a, tp->tx.sn, tp->buffer + tp->tx.index,
                              uint16_t(tp->tx.length - tp->tx.index), &taken);
    // The index moves on before the confirmation arrives. TP_vCanDataCon relies on this: index >=
    // length there means that the frame just confirmed was the last one.
    tp->tx.index = uint16_t(tp->tx.index + taken);
    uint8_t dlc = padded(tp, frame, n);
    awaitCon(tp, TpPci::CF, a.ext, cpTime(tp, CP15765_2_OFS_AS));
    transmit(ch, tp, frame, dlc, false, false, false);
}

// Answers a first frame or a completed block, on the channel's request identifier. The flow status
// is always "continue to send"; this side never asks the sender to wait.
void sendFc(ProtocolChannel* ch, TpChannel* tp) {
    uint8_t frame[TPC_CAN_MAX_DLC] = {};
    TpAddr a = reqAddr(tp);
    uint8_t bs = cpByte(tp, CP15765_2_OFS_BLOCKSIZE);
    uint8_t stmin = TPC_uiStMinByte(cpValue(tp, CP15765_2_OFS_STMIN, CP15765_2_WID_STMIN));
    uint8_t n = TPC_uiBuildFc(frame, a, TPC_FS_CTS, bs, stmin);
    // Kept aside so that a ComParam change cannot alter the block size already announced. It
    // becomes the running counter only when the flow control is confirmed.
    tp->rx.fcBlockSize = bs;
    uint8_t dlc = padded(tp, frame, n);
    awaitCon(tp, TpPci::FC, a.ext, cpTime(tp, CP15765_2_OFS_AR));
    transmit(ch, tp, frame, dlc, false, false, false);
}

// The states in which TP_vTask emits a frame; a forced run has an effect in these only.
bool isSendState(TpState s) {
    return s == TP_STATE_SEND_SF || s == TP_STATE_SEND_FF || s == TP_STATE_SEND_CF ||
           s == TP_STATE_SEND_FC;
}

// ---- receiving ----

// Hands a complete response to the core's expected-response check.
bool deliver(ProtocolChannel* ch, TpChannel* tp, uint16_t length, uint32_t key,
             uint32_t timestamp) {
    uint32_t acceptance = 0;
    // When the core refuses the response, udsState stays as it is, normally UDS_STATE_PROCESS, so
    // the channel keeps listening for another one.
    if (!PDU_HandleExpectedResponses(ch, tp->urid, length, tp->buffer, &acceptance)) return false;
    tp->acceptanceId = acceptance;
    tp->rx.length = length;
    tp->rx.timestamp = timestamp;
    tp->rx.respId = plainId(key);
    // Makes the response available to TP_ubUdsDataInd and stops further frames from overwriting
    // the buffer until it has been fetched.
    tp->udsState = UDS_STATE_READY;
    ch->uniqueRespId = tp->urid;
    ch->acceptanceId = acceptance;
    return true;
}

void traceResponse(ProtocolChannel* ch, const TpChannel* tp, uint32_t key, uint16_t length,
                   bool accepted) {
    // A response shorter than two bytes is traced with 0 for the missing ones instead of stale
    // buffer content.
    unsigned b0 = length > 0 ? tp->buffer[0] : 0, b1 = length > 1 ? tp->buffer[1] : 0;
    if (accepted)
        PDU_PutUserMsg_INFO(
            PDU_TRACE_TP_DETAIL, "%d hCop=0x%02x 0x%x response (0x%x:0x%x,0x%x,...) accepted",
            linkOf(ch), hCopOf(ch), unsigned(tp->urid), unsigned(plainId(key)), b0, b1);
    else
        PDU_PutUserMsg_INFO(
            PDU_TRACE_TP_ERROR, "%d hCop=0x%02x 0x%x response (0x%x:0x%x,0x%x,...) rejected",
            linkOf(ch), hCopOf(ch), unsigned(tp->urid), unsigned(plainId(key)), b0, b1);
}

// Takes a frame without protocol control information: everything behind the optional address byte
// is payload. Returns 1 when the frame was offered to the core, whether accepted or not, and 0
// when it was dropped.
uint8_t onUudt(const uint8_t* data, ProtocolChannel* ch, TpChannel* tp, uint8_t dlc, uint32_t key,
               uint32_t timestamp) {
    uint8_t off = TPC_uiOffset(isExt(tp->uudt.format));
    if (off)
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_INFO,
                            "%d applied extended adressing for incomming message\n", linkOf(ch));
    // The buffer is shared by both directions, so a frame arriving in the middle of a transfer
    // must not be copied into it.
    if (tp->state != TP_STATE_IDLE) return 0;
    if (dlc > TPC_CAN_MAX_DLC) {
        goIdle(tp);
        return 0;
    }
    if (dlc <= off) return 0; // nothing after the address byte
    // With an address byte, a DLC of 8 leaves 7 payload bytes.
    uint8_t len = uint8_t(dlc - off);
    memcpy(tp->buffer, data + off, len);
    PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                        "%d hCop=0x%02x indicating response (0x%x:0x%x,0x%x,...)", linkOf(ch),
                        hCopOf(ch), unsigned(plainId(key)), unsigned(tp->buffer[0]),
                        len > 1 ? unsigned(tp->buffer[1]) : 0u);
    if (deliver(ch, tp, len, key, timestamp))
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                            "%d hCop=0x%02x response (0x%02x:0x%02x,0x%02x,0x%02x,...) accepted",
                            linkOf(ch), hCopOf(ch), unsigned(plainId(key)), unsigned(tp->buffer[0]),
                            len > 1 ? unsigned(tp->buffer[1]) : 0u,
                            len > 2 ? unsigned(tp->buffer[2]) : 0u);
    goIdle(tp);
    return 1;
}

// Handles a complete response in one frame. As in onUudt, 1 means that a message was complete, not
// that the core accepted it.
uint8_t onSf(ProtocolChannel* ch, TpChannel* tp, const TpFrameView& f, uint32_t key,
             uint32_t timestamp) {
    // Outside the idle state the buffer still holds a request being sent or a response being
    // assembled, and the copy below would destroy it.
    if (tp->state != TP_STATE_IDLE) return 0;
    memcpy(tp->buffer, f.payload, f.payloadLen);
    // A true result means that the core has dealt with the frame as a negative response, so it is
    // not offered as an expected response as well.
    if (!PDU_HandleTPNegativeResponse(ch, f.dl, tp->buffer))
        traceResponse(ch, tp, key, f.dl, deliver(ch, tp, f.dl, key, timestamp));
    goIdle(tp);
    return 1;
}

// Schedules the flow control after the Br time. With Br at 0 it is sent within this call instead
// of at the next tick, so the receive fields must be complete beforehand and callers must not
// touch the state afterwards.
void startFc(ProtocolChannel* ch, TpChannel* tp) {
    uint32_t br = cpTime(tp, CP15765_2_OFS_BR);
    enter(tp, TP_STATE_SEND_FC, br);
    if (br == 0) TP_vTask(ch, 1);
}

// Starts the assembly of a segmented response. It returns 0 because nothing is complete until onCf
// has the last byte.
uint8_t onFf(ProtocolChannel* ch, TpChannel* tp, const TpFrameView& f, uint32_t key,
             uint32_t timestamp) {
    if (tp->state != TP_STATE_IDLE) return 0;
    PDU_HandleTPStartOfMsgInd(ch, timestamp);
    // The whole response later carries the time and identifier of this first frame, not those of
    // the last consecutive frame.
    tp->rx.timestamp = timestamp;
    tp->rx.respId = plainId(key);
    tp->rx.sn = 0;
    tp->rx.length = f.dl;
    memcpy(tp->buffer, f.payload, f.payloadLen);
    tp->rx.index = f.payloadLen;
    // Together with TP_STATE_IND the direction decides who may go on: onCf requires RX, onFc
    // requires TX.
    tp->dir = TpDir::RX;
    // Has to stay last, as it may send at once and change the state.
    startFc(ch, tp);
    return 0;
}

uint8_t onCf(ProtocolChannel* ch, TpChannel* tp, const TpFrameView& f, bool ext, uint32_t key) {
    // Consecutive frames count only after this side's flow control was confirmed, which is what
    // moves a receiving channel to TP_STATE_IND.
    if (tp->state != TP_STATE_IND || tp->dir != TpDir::RX) {
        PDU_PutUserMsg_INFO(0,
                            "%d (rub_index) ERROR, incomming consecutive frame ignored, wrong "
                            "State (%d)",
                            linkOf(ch), int(tp->state));
        return 0;
    }
    uint8_t expected = uint8_t((tp->rx.sn + 1) & 0x0F);
    // A repeated or skipped number changes neither counter, index nor deadline. After a lost frame
    // the expected number does not turn up in time, and the message ends with
    // TP_ERR_TIMEOUT_BS_CR.
    if (f.sn != expected) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "PROTOCOL PANIC - corrected internal sequence");
        return 0;
    }
    uint16_t remaining = uint16_t(tp->rx.length - tp->rx.index);
    uint8_t cap = TPC_uiCfCapacity(ext);
    // Limits the copy to what the message still lacks, so that padding is left out. With normal
    // addressing and a length of 10, the first frame brought 6 bytes; 4 remain and 4 of the 7
    // possible bytes are taken.
    uint8_t need = remaining < cap ? uint8_t(remaining) : cap;
    if (f.payloadLen < need) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d consecutive frame with %d of %d bytes ignored",
                            linkOf(ch), int(f.payloadLen), int(need));
        return 0;
    }
    memcpy(tp->buffer + tp->rx.index, f.payload, need);
    tp->rx.index = uint16_t(tp->rx.index + need);
    tp->rx.sn = expected;
    // Tested before the block counter, so no flow control is sent after the final frame even if it
    // also ends a block.
    if (tp->rx.index >= tp->rx.length) {
        traceResponse(ch, tp, key, tp->rx.length,
                      deliver(ch, tp, tp->rx.length, key, tp->rx.timestamp));
        goIdle(tp);
        return 1;
    }
    // A counter of 0 means no block limit and is not decremented. With a block size of 2, the
    // first frame leaves 1 and restarts the Cr timer; the second leaves 0 and triggers the next
    // flow control.
    if (tp->rx.blockLeft != 0 && --tp->rx.blockLeft == 0)
        startFc(ch, tp);
    else
        enter(tp, TP_STATE_IND, cpTime(tp, CP15765_2_OFS_CR));
    return 0;
}

// Chooses the gap between consecutive frames in units of 100 µs: first the override ComParam, then
// the receiver's STmin, and the own Cs time if STmin is 0.
uint32_t separationTime(const TpChannel* tp, uint8_t stmin) {
    uint32_t over = cpValue(tp, CP15765_2_OFS_STMINOVERRIDE, CP15765_2_WID_STMINOVERRIDE);
    // An override of 0 is valid and means sending without a gap. The value 655 is taken as "not
    // set", so a gap of 65.5 ms cannot be set this way.
    if (over < TP_STMIN_OVERRIDE_UNSET32 && over != TP_STMIN_OVERRIDE_UNSET16) return over;
    if (stmin == 0) return cpTime(tp, CP15765_2_OFS_CS);
    // The engine spaces frames in whole milliseconds: 100..900 µs wait one millisecond,
    // which keeps at least the separation the receiver asked for.
    uint32_t t = TPC_uiStMinTo100us(stmin);
    // An STmin of 0xF3 means 300 µs, or 3 units, and is raised to 10; 0x05 means 5 ms, or 50
    // units, and stays.
    return t < 10u ? 10u : t;
}

uint8_t onFc(ProtocolChannel* ch, TpChannel* tp, const TpFrameView& f) {
    // Flow control matters only after a confirmed first frame or a finished block; at other times
    // it is ignored without effect on the transfer.
    if (tp->state != TP_STATE_IND || tp->dir != TpDir::TX) return 0;
    switch (f.fs) {
    case TPC_FS_CTS: {
        uint16_t bsOver =
            uint16_t(cpValue(tp, CP15765_2_OFS_BLOCKSIZEOVERRIDE, CP15765_2_WID_BLOCKSIZEOVERRIDE));
        // A block size of 0 from the receiver means no further flow control for the rest of the
        // message.
        tp->tx.blockLeft = bsOver == TP_BS_OVERRIDE_UNSET ? f.bs : uint8_t(bsOver);
        tp->tx.sepTime = separationTime(tp, f.stmin);
        // The deadline runs on the microsecond clock, so no sub-millisecond tick rest is owed.
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                            "%d FC_STATUS_CTS TP_STATE_SEND_CF - taking STmin=%d (+ %d) of FC",
                            linkOf(ch), int(tp->tx.sepTime), 0);
        enter(tp, TP_STATE_SEND_CF, tp->tx.sepTime);
        // Without a gap the next frame goes out now and does not wait for the engine's tick.
        if (tp->tx.sepTime == 0) TP_vTask(ch, 1);
        return 0;
    }
    case TPC_FS_WAIT: {
        uint16_t maxWait = uint16_t(
            cpValue(tp, CP15765_2_OFS_CANMAXNUMWAITFRAMES, CP15765_2_WID_CANMAXNUMWAITFRAMES));
        // Counts over the whole message: it is cleared with the other send fields in TP_eDataReq,
        // not by a "continue to send". With a limit of 2 the third wait frame fails the message,
        // with a limit of 0 the first one does.
        ++tp->tx.waitCount;
        if (tp->tx.waitCount > maxWait) {
            PDU_PutUserMsg_INFO(0, "%d 0x%02x ERROR: max num (%d) of wait frames received",
                                linkOf(ch), hCopOf(ch), int(maxWait));
            fail(tp, TP_ERR_WFT_OVRN);
        } else {
            // Each tolerated wait frame grants a full new Bs period.
            enter(tp, TP_STATE_IND, cpTime(tp, CP15765_2_OFS_BS));
        }
        return 0;
    }
    case TPC_FS_OVFLW:
        fail(tp, TP_ERR_BUFFER_OVFLW);
        return 0;
    default:
        return 0; // reserved flow status: the FC is ignored, N_Bs keeps running
    }
}

// Works from the stored keys, not from the endpoints, which a new URID table entry may have
// changed. Clearing the keys makes a second call do nothing.
void withdrawRxIds(ProtocolChannel* ch, TpChannel* tp) {
    if (tp->rxKeyUsdt != TP_ID_NONE) can_removeRxID(TP_PROT, tp->rxKeyUsdt, ch);
    if (tp->rxKeyUudt != TP_ID_NONE) can_removeRxID(TP_PROT, tp->rxKeyUudt, ch);
    tp->rxKeyUsdt = tp->rxKeyUudt = TP_ID_NONE;
}

void registerRxId(ProtocolChannel* ch, const TpEndpoint& ep, uint32_t* slot) {
    // An occupied slot is left alone, so opening twice does not register twice. A changed
    // identifier is entered only after TP_vClose has freed the slot.
    if (ep.id == TP_ID_NONE || *slot != TP_ID_NONE || !PDU_ApplyIdFilter(uint8_t(ch->link), ep.id))
        return;
    uint32_t key = rxKey(ep.id, ep.format);
    // The key is stored only on success, so that withdrawRxIds removes nothing this channel has
    // not entered.
    if (can_insertRxID(TP_PROT, key, ch)) *slot = key;
}

TpEndpoint endpointAt(const uint8_t* entry, uint32_t extOfs, uint32_t formatOfs, uint32_t idOfs) {
    // Identifiers in a table entry are big-endian. The offsets are passed as address, format,
    // identifier, but the result is filled as identifier, format, address; keep the two orders
    // apart.
    return {VCI_uiGetBe32(entry + idOfs), entry[formatOfs], entry[extOfs]};
}

} // namespace

// ---- channel records ----

void TP_vSetClock(TP_tpfNowUs now) {
    // Null restores the platform clock. Deadlines already stored were computed from the previous
    // clock, so switch only while no message is running.
    g_nowUs = now ? now : platformNowUs;
}

void TP_initChannel(TpChannel* tp) {
    // The zeroed ComParams include the timers, so until TP_SetComParams supplies a set, a state
    // entered with one of them is due at once.
    memset(tp, 0, sizeof *tp);
    tp->udsState = UDS_STATE_IDLE;
    tp->state = TP_STATE_IDLE;
    tp->dir = TpDir::NONE;
    tp->deadlineUs = g_nowUs();
    CPS_vPutHost(tp->cp + CP15765_2_OFS_STMIN, CP15765_2_WID_STMIN, 0);
    tp->tx.sepTime = 0;
    tp->cp[CP15765_2_OFS_BLOCKSIZE] = 15;
    tp->tx.blockLeft = tp->rx.blockLeft = 15;
    tp->cp[CP15765_2_OFS_CANFILLERBYTEHANDLING] = 1;
    tp->cp[CP15765_2_OFS_CANFILLERBYTE] = 0;
    // Unset identifiers need the explicit mark, because registration, withdrawal and the receive
    // path compare against TP_ID_NONE.
    tp->req = tp->usdt = tp->uudt = TpEndpoint{TP_ID_NONE, 0, 0};
    tp->urid = PDU_RXID_NONE_MARK;
    tp->rx.respId = TP_ID_NONE;
    tp->rx.timestamp = VCI_TIMESTAMP_NONE;
    tp->tx.waitCount = 0;
    tp->rxKeyUsdt = tp->rxKeyUudt = TP_ID_NONE;
}

// Returns null when memory is short, without throwing; the caller owns the record and releases it
// through TP_destroyChannel.
TpChannel* TP_createChannel() {
    TpChannel* tp = new (std::nothrow) TpChannel;
    if (tp) TP_initChannel(tp);
    return tp;
}

// Also accepts a pointer to null, and clears the caller's pointer after the delete.
void TP_destroyChannel(TpChannel** tp) {
    if (!tp) return;
    delete *tp;
    *tp = nullptr;
}

bool TP_equalsChannel(const TpChannel* a, const TpChannel* b) {
    return a == b;
}

void TP_vFreeState(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return;
    // The CAN layer must never dispatch to a freed channel.
    withdrawRxIds(ch, tp);
    TP_destroyChannel(&tp);
    // TP_destroyChannel cleared only the local copy, so the channel's own pointer must be reset
    // here.
    ch->protocolState = nullptr;
}

void TP_SetURID_TABLE_ENTRY(ProtocolChannel* ch, uint32_t, uint32_t, const uint8_t* entry) {
    if (!ch || !entry) return;
    TpChannel* tp = TP_pstState(ch);
    if (!tp) {
        PDU_PutUserMsg_INFO(0, "%d creating new TP_Channel", linkOf(ch));
        tp = TP_createChannel();
        if (!tp) return;
        // Must precede TP_SetComParams, which finds the record through the channel.
        ch->protocolState = tp;
        // A channel added by a URID table starts with the link's current set, not with zero
        // times that would end every message at once.
        if (const uint8_t* tl = PDU_GetTransportParams(uint8_t(ch->link))) TP_SetComParams(ch, tl);
    }
    // Only the record changes here. Receive identifiers already registered keep their old keys,
    // and new ones reach the CAN layer through TP_vOpen.
    tp->urid = VCI_uiGetBe32(entry + CPURID_ISOTP_OFS_URID);
    tp->req = endpointAt(entry, CPURID_ISOTP_OFS_CANPHYSREQEXTADDR,
                         CPURID_ISOTP_OFS_CANPHYSREQFORMAT, CPURID_ISOTP_OFS_CANPHYSREQID);
    tp->usdt = endpointAt(entry, CPURID_ISOTP_OFS_CANRESPUSDTEXTADDR,
                          CPURID_ISOTP_OFS_CANRESPUSDTFORMAT, CPURID_ISOTP_OFS_CANRESPUSDTID);
    tp->uudt = endpointAt(entry, CPURID_ISOTP_OFS_CANRESPUUDTEXTADDR,
                          CPURID_ISOTP_OFS_CANRESPUUDTFORMAT, CPURID_ISOTP_OFS_CANRESPUUDTID);
}

// The source must hold at least sizeof tp->cp bytes, as the whole set is copied. A running wait
// keeps its deadline; new times apply from the next state change.
void TP_SetComParams(ProtocolChannel* ch, const uint8_t* tl) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || !tl) return;
    memcpy(tp->cp, tl, sizeof tp->cp);
    // The set's own addressing mode is not adopted, since each accepted request brings its own.
    tp->cp[CP15765_2_OFS_REQUESTADDRMODE] = TP_MODE_PHYSICAL;
}

void TP_vOpen(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    // Does nothing before the link is open, so it has to be called again once it is.
    if (!tp || PDU_GetStatus(uint8_t(ch->link)) < PDU_LINK_OPEN) return;
    registerRxId(ch, tp->usdt, &tp->rxKeyUsdt);
    registerRxId(ch, tp->uudt, &tp->rxKeyUudt);
}

void TP_vClose(ProtocolChannel* ch) {
    // Withdraws exactly what TP_vOpen entered, even when the identifiers or the link's state
    // changed in between.
    if (TpChannel* tp = TP_pstState(ch)) withdrawRxIds(ch, tp);
}

// Drops a running message without reporting an error. Receive registrations, endpoints and
// ComParams stay; a confirmation still under way is then ignored for want of TP_STATE_CON.
void TP_reset(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return;
    tp->udsState = UDS_STATE_IDLE;
    tp->tx.sepTime = cpValue(tp, CP15765_2_OFS_STMIN, CP15765_2_WID_STMIN);
    tp->tx.blockLeft = cpByte(tp, CP15765_2_OFS_BLOCKSIZE);
    tp->tx.waitCount = 0;
    goIdle(tp);
}

void TP_SetUdsState(ProtocolChannel* ch, uint8_t state) {
    // UDS_STATE_PROCESS opens the channel for incoming frames; any other value makes
    // TP_vCanDataInd drop them.
    if (TpChannel* tp = TP_pstState(ch)) tp->udsState = state;
}

void TP_StartTesterPresent(ProtocolChannel*) {} // the engine core sends tester present itself
void TP_StopTesterPresent(ProtocolChannel*) {}

const uint8_t* TP_pubRxData(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    // Points into the channel's single buffer, so the content lasts only until the next request or
    // received message and the pointer only as long as the channel.
    return tp ? tp->buffer : nullptr;
}

uint32_t TP_uiRxId(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    // This is the identifier from the URID table, not the CAN identifier, which TP_ubUdsDataInd
    // reports.
    return tp ? tp->urid : PDU_RXID_NONE_MARK;
}

// ---- requests ----

TpReqResult TP_eDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t mode) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d warning: protocolChannel == NULL", linkOf(ch));
        return TpReqResult::NO_CHANNEL;
    }
    // Only the transport state counts: a channel that has sent its request and is waiting for the
    // response is idle and accepts a new one.
    if (tp->state != TP_STATE_IDLE) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                            "%d TP layer rejected request, TP_ubDataReq %d, requestmode %d ",
                            linkOf(ch), int(tp->state), int(mode));
        return TpReqResult::BUSY;
    }
    bool remote = cpByte(tp, CP15765_2_OFS_SENDREMOTEFRAME) != 0;
    // Checked before the length is narrowed to 16 bits below.
    uint32_t limit = remote ? TP_MAX_REMOTE_DLC : TPC_MAX_MESSAGE;
    if (length > limit) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d request rejected , buffer %d > %d", linkOf(ch),
                            int(length), int(limit));
        return TpReqResult::TOO_LONG;
    }
    // An empty request succeeds without sending anything, so no confirmation follows it.
    if (length == 0) return TpReqResult::OK;
    if (!remote && !data) return TpReqResult::NO_DATA;

    // Starts the message with a clear block counter, index and wait count.
    tp->tx = TpTx{};
    tp->tx.length = uint16_t(length);
    tp->tx.remote = remote;
    tp->rx.timestamp = VCI_TIMESTAMP_NONE;
    // The request is copied, so the caller may reuse its data as soon as this returns.
    if (!remote) memcpy(tp->buffer, data, length);
    tp->cp[CP15765_2_OFS_REQUESTADDRMODE] = mode;
    TpAddr a = modeAddr(tp, mode);
    PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                        "%d Sending with Adressoffset=%d, InitMode=%d, bCanFuncReqFormat=0x%02lx, "
                        "adrType=%d",
                        linkOf(ch), int(TPC_uiOffset(a.ext)), int(mode),
                        static_cast<unsigned long>(funcFormat(tp)), int(tp->req.format));
    tp->dir = TpDir::TX;
    // With normal addressing 7 bytes still fit a single frame and 8 need segmentation; an address
    // byte lowers the limit to 6. The zero timer leaves the sending to the next TP_vTask.
    enter(tp, remote || length <= TPC_uiSfCapacity(a.ext) ? TP_STATE_SEND_SF : TP_STATE_SEND_FF, 0);
    PDU_PutUserMsg_INFO(PDU_TRACE_TP_INFO,
                        "%d TP layer accepted request, TP_ubDataReq %d, requestmode %d ",
                        linkOf(ch), int(tp->state), int(mode));
    return TpReqResult::OK;
}

bool TP_ubDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t requestMode) {
    return TP_eDataReq(data, ch, length, requestMode) == TpReqResult::OK;
}

// Leaves state, direction and buffer untouched by building the frame locally, so it can be used
// while a message is in progress. True means that a frame was built; transmit may still drop it
// for an invalid identifier.
bool TP_bTransmitUnconfirmed(ProtocolChannel* ch, const uint8_t* data, uint8_t length,
                             uint8_t mode) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || !data) return false;
    uint8_t frame[TPC_CAN_MAX_DLC] = {};
    uint8_t n = TPC_uiBuildSf(frame, modeAddr(tp, mode), data, length);
    if (n == 0) return false;
    transmit(ch, tp, frame, padded(tp, frame, n), mode == TP_MODE_FUNCTIONAL, false, true);
    return true;
}

// The core sends an unconfirmed frame only as functional tester present.
void TP_vTransmitUnconfirmed(ProtocolChannel* ch, const uint8_t* data, uint8_t length) {
    TP_bTransmitUnconfirmed(ch, data, length, TP_MODE_FUNCTIONAL);
}

// ---- the engine task's step ----

void TP_vTask(ProtocolChannel* ch, uint8_t flag) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || tp->state == TP_STATE_IDLE) return;
    // A forced run (from this module) only ever hurries a sending step; waits expire by time.
    bool forced = flag != 0 && isSendState(tp->state);
    // A waiting state passes this point only once its deadline is over, so reaching TP_STATE_CON
    // or TP_STATE_IND below means a timeout.
    if (!forced && !reached(tp, g_nowUs())) return;
    switch (tp->state) {
    case TP_STATE_SEND_SF:
        sendSf(ch, tp);
        break;
    case TP_STATE_SEND_FF:
        sendFf(ch, tp);
        break;
    case TP_STATE_SEND_CF:
        sendCf(ch, tp);
        break;
    case TP_STATE_SEND_FC:
        sendFc(ch, tp);
        break;
    case TP_STATE_CON:
        fail(tp, TP_ERR_TIMEOUT_A);
        break;
    case TP_STATE_IND:
        if (tp->udsState == UDS_STATE_READY) {
            goIdle(tp); // a complete response is waiting already; nothing is lost
            break;
        }
        PDU_PutUserMsg_INFO(0,
                            "%d hCop=0x%02x TP_STATE_IND_TIMEOUT TPstatus is TP_STATE_IND but "
                            "UDSState is %d",
                            linkOf(ch), hCopOf(ch), int(tp->udsState));
        // One code serves both directions: no flow control within Bs when sending, no consecutive
        // frame within Cr when receiving.
        fail(tp, TP_ERR_TIMEOUT_BS_CR);
        break;
    default:
        break;
    }
}

// Polled by the core. A result or error is handed out once, after which udsState is idle. A return
// of 0 means nothing to report yet, and PDU_IND_FAILURE takes the place of a length on error.
uint16_t TP_ubUdsDataInd(uint16_t* length, ProtocolChannel* ch, uint16_t* protErr,
                         uint32_t* timestamp, uint32_t* receiveId) {
    uint16_t len = 0;
    // Preset so that the caller gets defined values on each path; each output pointer may be null.
    if (timestamp) *timestamp = VCI_TIMESTAMP_NONE;
    if (receiveId) *receiveId = TP_ID_NONE;
    TpChannel* tp = TP_pstState(ch);
    if (tp) {
        switch (tp->udsState) {
        case UDS_STATE_PROCESS:
            break;
        case UDS_STATE_READY:
            tp->udsState = UDS_STATE_IDLE;
            if (timestamp) *timestamp = tp->rx.timestamp;
            if (receiveId) *receiveId = tp->rx.respId;
            // The payload is not copied here; the core reads it through TP_pubRxData.
            len = tp->rx.length;
            break;
        case UDS_STATE_ERROR:
            if (protErr) *protErr = tp->errorCode;
            PDU_PutUserMsg_INFO(0, "%d hCop=0x%02x RxID: 0x%x ERROR: occured error: %d", linkOf(ch),
                                hCopOf(ch), unsigned(tp->usdt.id), int(tp->errorCode));
            can_StopTxErrRetry(1, ch);
            len = PDU_IND_FAILURE;
            tp->udsState = UDS_STATE_IDLE;
            break;
        default:
            tp->udsState = UDS_STATE_IDLE;
            break;
        }
    }
    if (length) *length = len;
    return len;
}

// ---- frame entry points of the CAN layer ----

void TP_vCanDataCon(const uint8_t* data, ProtocolChannel* ch, uint32_t timestamp) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "protocol channel on channel %p unassigned",
                            static_cast<void*>(ch));
        return;
    }
    if (tp->state != TP_STATE_CON) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                            "TP_vCanDataCon EXIT rub_TpState != TP_STATE_CON...");
        return;
    }
    // A late confirmation of an aborted message must not move the new one on.
    bool remoteSf = tp->conPci == TpPci::SF && tp->tx.remote;
    // The upper four bits behind the optional address byte hold the frame type: 0x21 gives 2, a
    // consecutive frame. A remote frame has no data to compare, and without data the check is
    // skipped.
    if (data && !remoteSf && TpPci(data[TPC_uiOffset(tp->conExt)] >> 4) != tp->conPci) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                            "%d TP_vCanDataCon confirmation of another frame ignored", linkOf(ch));
        return;
    }
    switch (tp->conPci) {
    case TpPci::SF:
        // The channel is idle before the core is told, so the core finds it ready for a new
        // request. udsState remains UDS_STATE_PROCESS for the response.
        goIdle(tp);
        PDU_HandleTPDataCon(ch, timestamp);
        break;
    case TpPci::FF:
        enter(tp, TP_STATE_IND, cpTime(tp, CP15765_2_OFS_BS));
        break;
    case TpPci::CF:
        if (tp->tx.index >= tp->tx.length) {
            goIdle(tp);
            PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                                "%p can frame confirmed and all data sent, timer sopped and TP "
                                "going IDLE",
                                static_cast<void*>(ch));
            PDU_HandleTPDataCon(ch, timestamp);
        } else if (tp->tx.blockLeft != 0 && --tp->tx.blockLeft == 0) {
            enter(tp, TP_STATE_IND, cpTime(tp, CP15765_2_OFS_BS));
            tp->udsState = UDS_STATE_PROCESS;
            PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                                "%p can frame confirmed TP_STATE_SEND_CF block size reached -> "
                                "wait Bs (wait for flow control?)",
                                static_cast<void*>(ch));
        } else {
            // Only selects the trace below; the next frame is sent either way.
            bool inBlock = tp->tx.blockLeft != 0;
            enter(tp, TP_STATE_SEND_CF, tp->tx.sepTime);
            if (tp->tx.sepTime == 0) {
                if (inBlock)
                    PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                                        "TP-RLOG: TP_vCanDataCon TP_STATE_SEND_CF -> send "
                                        "next consecutive frame directly");
                TP_vTask(ch, 1);
            }
        }
        break;
    case TpPci::FC:
        // The block starts counting once the sender can have seen the flow control; 0 stands for
        // no limit.
        tp->rx.blockLeft = tp->rx.fcBlockSize;
        enter(tp, TP_STATE_IND, cpTime(tp, CP15765_2_OFS_CR));
        break;
    }
}

uint8_t TP_vCanDataInd(const uint8_t* data, ProtocolChannel* ch, uint8_t dlc, uint32_t id,
                       uint32_t timestamp) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || !data) return 0;
    // Frames are taken only between the sending of a request and its result or error, so late or
    // unasked responses do not disturb the channel.
    if (tp->udsState != UDS_STATE_PROCESS) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                            "%d hCop=0x%02x Warning: indicated frame (0x%x: %x %x) was ignored, "
                            "state: %d (exp. UDS_STATE_PROCESS)",
                            linkOf(ch), hCopOf(ch), unsigned(plainId(id)),
                            dlc > 0 ? unsigned(data[0]) : 0u, dlc > 1 ? unsigned(data[1]) : 0u,
                            int(tp->udsState));
        return 0;
    }
    // Has to come before the parser, which would read the first payload byte of such a frame as
    // protocol control information.
    if (tp->uudt.id != TP_ID_NONE && id == rxKey(tp->uudt.id, tp->uudt.format))
        return onUudt(data, ch, tp, dlc, id, timestamp);

    // Everything else is parsed with the USDT address format. The identifier is not compared here;
    // dispatch relies on the keys registered by TP_vOpen.
    bool ext = isExt(tp->usdt.format);
    TpFrameView f;
    switch (TPC_eParse(data, dlc, ext, &f)) {
    case TpParse::OK:
        break;
    case TpParse::UNKNOWN_TYPE:
        PDU_PutUserMsg_INFO(0, "TP_vCanDataInd default UDS_STATE_ERROR");
        // An unknown frame type ends the message in progress, whereas a malformed frame of a known
        // type is only ignored and leaves the timer running.
        fail(tp, TP_ERR_UNEXP_PDU);
        return 0;
    default:
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                            "%d hCop=0x%02x malformed frame (0x%x, DLC %d) ignored", linkOf(ch),
                            hCopOf(ch), unsigned(plainId(id)), int(dlc));
        return 0;
    }
    switch (f.type) {
    case TpPci::SF:
        return onSf(ch, tp, f, id, timestamp);
    case TpPci::FF:
        return onFf(ch, tp, f, id, timestamp);
    case TpPci::CF:
        return onCf(ch, tp, f, ext, id);
    case TpPci::FC:
        return onFc(ch, tp, f);
    }
    return 0;
}

void TP_vCanRemoteFrameInd(ProtocolChannel* ch, uint8_t dlc, uint32_t id, uint32_t timestamp) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return;
    // Remote frames are matched against the identifiers this channel sends on, physical or
    // functional, and not against its response identifiers.
    bool onReq = tp->req.id != TP_ID_NONE && id == rxKey(tp->req.id, tp->req.format);
    bool onFunc = funcId(tp) != TP_ID_NONE && id == rxKey(funcId(tp), funcFormat(tp));
    if (!onReq && !onFunc) return;
    // Only the identifier is noted; transport and UDS state stay as they are, so this can happen
    // in the middle of a message.
    tp->rx.respId = plainId(id);
    PDU_HandleRemoteFrameInd(uint8_t(ch->link), dlc, timestamp);
}

namespace {
uint32_t frameKey(const PDU_tCanFrame& f) {
    // Must build the same key as rxKey, or received frames would no longer match the configured
    // endpoints.
    return f.is29Bit ? (f.id | CAN_ID_29BIT) : f.id;
}
void rowCanDataInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    // The result is dropped here; the core picks up a response by polling TP_ubUdsDataInd.
    TP_vCanDataInd(f.data, ch, f.length, frameKey(f), f.timestamp);
}
void rowCanDataCon(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    TP_vCanDataCon(f.data, ch, f.timestamp);
}
void rowCanRemoteFrameInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    TP_vCanRemoteFrameInd(ch, f.length, frameKey(f), f.timestamp);
}
} // namespace

// The table through which the engine reaches this protocol. Designated initialisers must follow
// the member order of PDU_tProtocolOps, so a new entry has to be placed accordingly.
const PDU_tProtocolOps TP_stIso15765Ops = {
    PDU_ISO15765_CORE_OPS,
    .vCanDataInd = rowCanDataInd,
    .vCanDataCon = rowCanDataCon,
    .vCanRemoteFrameInd = rowCanRemoteFrameInd,
};
