/*
 * Runs the send and receive state of a raw-CAN channel, kept in a RawCanChannel behind the
 * channel's protocolState pointer and driven by the core through RawCan_stOps. A request or
 * sequence is only stored when it arrives; RawCan_vTask later transmits it, and RawCan_vCanDataCon
 * moves the state on when the CAN layer confirms a frame. One timer serves both as the gap before
 * the next frame and as the limit on waiting for a request's confirmation. Received frames that
 * match an expected response are appended to rxBuf as records until rowDataInd hands them over.
 */
#include "raw_can.h"

#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"
#include "vcimsg/vci_msg.h"

#include <cstring>
#include <cstdlib>
#include <type_traits>

namespace {

// Send states: even ones send, the odd one after each waits for the confirmation.
enum : uint32_t {
    SEND_IDLE = 0,
    SEND_WAIT_CON = 1,
    SEQ_FIRST = 2, // 2 to 10: the "a" and "b" frames of a sequence
    SEQ_LAST_AB = 11,
    SEQ1_STEP = 12, // Sequence1_1 or Sequence1_3 by the step byte
    SEQ1_STEP_CON = 13,
    // Sequence 4 alternates between these two sends without an end of its own, until a reset puts
    // the channel back to idle.
    SEQ4_A = 14,
    SEQ4_A_CON = 15,
    SEQ4_B = 16,
    SEQ4_B_CON = 17,
    SEQ_DONE = 18,
};

constexpr uint16_t AB_GAP = 190;          // 19 ms after each confirmation
constexpr uint16_t SEQ4_PERIOD = 9990;    // 999 ms
constexpr uint16_t DELAY_AFTER_AB = 2490; // 249 ms
constexpr uint16_t DELAY_AFTER_STEP = 11490;
constexpr uint32_t RAW_ID_BYTES = 4;

struct SeqFrame {
    uint32_t id;
    uint8_t length;
    uint8_t bytes[8];
};

constexpr SeqFrame Sequence1_1{0x700, 8, {0x01, 0x04, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr SeqFrame Sequence1_3{0x700, 8, {0x04, 0x14, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0x55}};
// The "a" and "b" frames of sequences 1 to 5.
constexpr SeqFrame SEQ_AB[5][2] = {
    {{0x200, 7, {0xFE, 0x23, 0x14, 0xFF, 0x00, 0x55, 0x55}},
     {0x200, 7, {0xFE, 0x23, 0x14, 0xFF, 0x00, 0xAA, 0xAA}}},
    {{0x200, 7, {0xFE, 0x23, 0x3B, 0x00, 0xFF, 0xAA, 0xAA}},
     {0x200, 7, {0xFE, 0x23, 0x3B, 0x00, 0xFF, 0x55, 0x55}}},
    {{0x200, 7, {0xFE, 0x23, 0x3B, 0x00, 0x00, 0xAA, 0xAA}},
     {0x200, 7, {0xFE, 0x23, 0x3B, 0x00, 0x00, 0x55, 0x55}}},
    {{0x200, 7, {0xFE, 0x23, 0x28, 0x01, 0x04, 0x55, 0x55}},
     {0x200, 7, {0xFE, 0x23, 0x28, 0x01, 0x04, 0xAA, 0xAA}}},
    {{0x200, 7, {0xFE, 0x23, 0x28, 0x00, 0x04, 0x55, 0x55}},
     {0x200, 7, {0xFE, 0x23, 0x28, 0x00, 0x04, 0xAA, 0xAA}}},
};

int linkOf(const ProtocolChannel* ch) {
    return ch ? int(ch->link) : -1;
}

bool rawMode(const ProtocolChannel* ch) {
    return PDU_isRawMode(uint8_t(ch->link));
}

uint16_t confirmationTime(const RawCanChannel* rc) {
    return uint16_t(CPS_u32GetHost(rc->cp + CP11898_RAW_2_OFS_AS, 4) & 0xFFFF);
}
bool sendsRemote(const RawCanChannel* rc) {
    return rc->cp[CP11898_RAW_2_OFS_SENDREMOTEFRAME] != 0;
}
// Adds the 29-bit flag so that equal numbers in the two identifier formats give different keys.
uint32_t keyOf(uint32_t id, uint8_t format) {
    return (format & RAWCAN_FORMAT_29BIT) ? (id | CAN_ID_29BIT) : id;
}

// Clears both fields because RawCan_ubDataReq refuses a request while either is non-zero.
void goIdle(RawCanChannel* rc) {
    rc->sendState = SEND_IDLE;
    rc->reqLength = 0;
}

void enter(RawCanChannel* rc, uint32_t state, uint16_t timer) {
    rc->sendState = state;
    rc->timer = timer;
}

// Creates the record of a channel that has none, with the link's current transport set.
RawCanChannel* stateFor(ProtocolChannel* ch) {
    if (!ch) return nullptr;
    if (RawCanChannel* rc = RawCan_pstState(ch)) return rc;
    PDU_PutUserMsg_INFO(0, "%d creating new RawCan_Channel", linkOf(ch));
    RawCanChannel* rc = RawCan_createChannel();
    if (!rc) return nullptr;
    // Attached first, because RawCan_SetComParams finds the record through the channel.
    ch->protocolState = rc;
    if (const uint8_t* tl = PDU_GetTransportParams(uint8_t(ch->link))) RawCan_SetComParams(ch, tl);
    return rc;
}

void sendSeqFrame(ProtocolChannel* ch, RawCanChannel* rc, const SeqFrame& f) {
    can_vTransmit(RAWCAN_PROT, (rc->reqFormat & RAWCAN_FORMAT_29BIT) ? 1 : 0,
                  sendsRemote(rc) ? 1 : 0, f.id, f.bytes, f.length, ch, 0);
}

// Builds the stored request into frame. With an extended address and 3 request bytes, n goes from
// 1 to 4; with filler on, 4 bytes are added and the length becomes 8, otherwise it stays 4.
void sendRequestFrame(ProtocolChannel* ch, RawCanChannel* rc) {
    uint8_t n = 0;
    if (rc->reqFormat & RAWCAN_FORMAT_EXTADDR) rc->frame[n++] = rc->reqExt;
    // The format may have changed since the request was taken; it must still fit the frame.
    if (n + rc->reqLength > 8) {
        goIdle(rc);
        rc->appState = RAWAPP_STATE_ERROR;
        return;
    }
    memcpy(rc->frame + n, rc->reqBuf, rc->reqLength);
    n = uint8_t(n + rc->reqLength);
    if (rc->cp[CP11898_RAW_2_OFS_CANFILLERBYTEHANDLING]) {
        memset(rc->frame + n, rc->cp[CP11898_RAW_2_OFS_CANFILLERBYTE], 8u - n);
        n = 8;
    }
    // The wait begins before the transmit call, so a confirmation delivered during that call
    // already finds the right state. PROCESS also lets RawCan_vCanDataInd accept responses.
    enter(rc, SEND_WAIT_CON, confirmationTime(rc));
    rc->appState = RAWAPP_STATE_PROCESS;
    if (rc->reqId == RAWCAN_ID_NONE) {
        // Nothing goes out on an unset identifier; the confirmation time ends the request.
        PDU_PutUserMsg_INFO(0, "%d RawCan request identifier not set", linkOf(ch));
        return;
    }
    can_vTransmit(RAWCAN_PROT, (rc->reqFormat & RAWCAN_FORMAT_29BIT) ? 1 : 0,
                  sendsRemote(rc) ? 1 : 0, rc->reqId, rc->frame, n, ch, 0);
}

// Sets the state and the delay that the step byte b of sequence 1 starts.
bool startStep(RawCanChannel* rc, uint8_t b, uint16_t timer) {
    // The timer is the pause before this step, while sequenceDelay is the pause to keep after it.
    // An unknown byte changes nothing.
    if (b == 2) {
        enter(rc, SEQ_FIRST, timer);
        rc->sequenceDelay = DELAY_AFTER_AB;
    } else if (b == 1 || b == 3) {
        enter(rc, SEQ1_STEP, timer);
        rc->sequenceDelay = DELAY_AFTER_STEP;
    } else {
        return false;
    }
    return true;
}

// Moves sequence 1 on once the last frame of a step is confirmed. For the description 1, 2, 3,
// step 1 sends the five "a" and "b" frames, 249 ms pass, step 2 sends Sequence1_3, 1149 ms pass,
// and SEQ_DONE ends the sequence.
void ContinueClearDTC(RawCanChannel* rc, uint32_t timestamp) {
    ++rc->step;
    if (rc->step < rc->reqLength) {
        // The old sequenceDelay is passed by value before startStep replaces it with the new
        // step's own.
        startStep(rc, rc->reqBuf[rc->step], rc->sequenceDelay); // any other byte stops here
        return;
    }
    rc->sequenceTimestamp = timestamp;
    enter(rc, SEQ_DONE, rc->sequenceDelay);
}

void finishSend(ProtocolChannel* ch, RawCanChannel* rc, uint32_t timestamp) {
    goIdle(rc);
    PDU_HandleTPDataCon(ch, timestamp);
}

void putBe32(uint8_t* p, uint32_t v) {
    VCI_vPutBe32(p, v);
}

} // namespace

RawCanChannel* RawCan_pstState(ProtocolChannel* ch) {
    return ch ? static_cast<RawCanChannel*>(ch->protocolState) : nullptr;
}

// Zero already means idle and empty; identifiers need a marker instead, because 0 is a valid CAN
// identifier.
void RawCan_initChannel(RawCanChannel* rc) {
    memset(rc, 0, sizeof *rc);
    rc->reqId = rc->respId = RAWCAN_ID_NONE;
    rc->urid = PDU_RXID_NONE_MARK;
    rc->rxKey = RAWCAN_ID_NONE;
    rc->respTimestamp = VCI_TIMESTAMP_NONE;
}

// The state is a plain record taken with malloc, so that the core's own free() of a channel's
// state releases it whatever row is installed when the channel goes.
static_assert(std::is_trivially_copyable_v<RawCanChannel>, "a plain record");

RawCanChannel* RawCan_createChannel() {
    RawCanChannel* rc = static_cast<RawCanChannel*>(malloc(sizeof(RawCanChannel)));
    if (rc) RawCan_initChannel(rc);
    return rc;
}

void RawCan_destroyChannel(RawCanChannel** rc) {
    if (!rc) return;
    free(*rc);
    *rc = nullptr;
}

// Takes the identifiers from a table entry, whose 32-bit fields are big-endian. While rxKey is
// set, a changed response identifier is registered only after a RawCan_vClose and a new
// RawCan_vOpen.
void RawCan_SetURID_TABLE_ENTRY(ProtocolChannel* ch, uint32_t, uint32_t, const uint8_t* entry) {
    RawCanChannel* rc = stateFor(ch);
    if (!rc || !entry) return;
    rc->urid = VCI_uiGetBe32(entry + CPURID_11898_OFS_URID);
    // Raw mode keeps the unique identifier for reporting but not the rest, as each raw request
    // brings its own identifier and format.
    if (rawMode(ch)) {
        PDU_PutUserMsg_INFO(0, "Setting URID-Table in Raw-Mode not allowed!");
        return;
    }
    rc->reqExt = entry[CPURID_11898_OFS_CANPHYSREQEXTADDR];
    rc->reqFormat = entry[CPURID_11898_OFS_CANPHYSREQFORMAT];
    rc->reqId = VCI_uiGetBe32(entry + CPURID_11898_OFS_CANPHYSREQID);
    rc->respExt = entry[CPURID_11898_OFS_CANRESPUUDTEXTADDR];
    rc->respFormat = entry[CPURID_11898_OFS_CANRESPUUDTFORMAT];
    rc->respId = VCI_uiGetBe32(entry + CPURID_11898_OFS_CANRESPUUDTID);
}

// Copies exactly the 7 bytes of cp, so tl must hold at least that many. A channel without a record
// is left alone.
void RawCan_SetComParams(ProtocolChannel* ch, const uint8_t* tl) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (rc && tl) memcpy(rc->cp, tl, sizeof rc->cp);
}

// Registers the response identifier for reception, at most once until RawCan_vClose. Until the
// link is open and an identifier is set it does nothing.
void RawCan_vOpen(ProtocolChannel* ch) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc || PDU_GetStatus(uint8_t(ch->link)) < PDU_LINK_OPEN || rc->respId == RAWCAN_ID_NONE ||
        rc->rxKey != RAWCAN_ID_NONE)
        return;
    if (!PDU_ApplyIdFilter(uint8_t(ch->link), rc->respId)) {
        PDU_PutUserMsg_INFO(0, "%d response CanID 0x%lx rejected", linkOf(ch),
                            static_cast<unsigned long>(rc->respId));
        return;
    }
    PDU_PutUserMsg_INFO(0, "%d insert USDT RxID:%x", linkOf(ch), rc->respId);
    uint32_t key = keyOf(rc->respId, rc->respFormat);
    // Recorded only on success, so RawCan_vClose never removes an entry that was not made.
    if (can_insertRxID(RAWCAN_PROT, key, ch)) rc->rxKey = key;
}

void RawCan_vClose(ProtocolChannel* ch) {
    // Withdraws exactly what the open entered, whatever changed in between.
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc || rc->rxKey == RAWCAN_ID_NONE) return;
    PDU_PutUserMsg_INFO(0, "%d remove UUDT RxID:%x", linkOf(ch), rc->rxKey & ~CAN_ID_29BIT);
    can_removeRxID(RAWCAN_PROT, rc->rxKey, ch);
    rc->rxKey = RAWCAN_ID_NONE;
}

// Drops the stored request, any running sequence and the gathered records. The application state,
// the identifiers, the transport set and the CAN registration stay.
void RawCan_reset(ProtocolChannel* ch) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc) return;
    rc->step = 0;
    rc->reqLength = 0;
    rc->rxFill = 0;
    rc->sequence = 0;
    enter(rc, SEND_IDLE, 0);
}

void RawCan_ResetChannelState(ProtocolChannel* ch) {
    if (RawCanChannel* rc = RawCan_pstState(ch)) goIdle(rc);
}

// Checks and stores one frame's data for RawCan_vTask to send. In raw mode the first 4 bytes are
// the big-endian identifier, so 10 bytes give an identifier and 6 data bytes. A request without
// data returns 1 and stores nothing.
uint8_t RawCan_ubDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t flags) {
    RawCanChannel* rc = stateFor(ch);
    if (!rc) return 0;
    // A stored request that is not yet sent still has the idle state, so the length is checked as
    // well.
    if (rc->sendState != SEND_IDLE || rc->reqLength != 0) {
        PDU_PutUserMsg_INFO(0, "%d RawCan request rejected, channel busy", linkOf(ch));
        return 0;
    }
    if (length == 0) return 1;
    rc->step = 0;
    bool raw = rawMode(ch);
    uint8_t format = rc->reqFormat;
    uint32_t id = rc->reqId;
    if (raw) {
        if (length <= RAW_ID_BYTES) return 1;
        id = VCI_uiGetBe32(data);
        format = (flags & VCI_TXFLAG_CAN29BIT) ? RAWCAN_FORMAT_29BIT : 0;
        data += RAW_ID_BYTES;
        length -= RAW_ID_BYTES;
    }
    // The frame holds one frame's data; more is refused, never cut or copied past it.
    uint32_t room = (format & RAWCAN_FORMAT_EXTADDR) ? 7 : 8;
    if (length > room) {
        PDU_PutUserMsg_INFO(0, "%d RawCan request rejected, %u bytes > %u", linkOf(ch),
                            unsigned(length), unsigned(room));
        return 0;
    }
    if (raw) {
        PDU_PutUserMsg_INFO(0, (flags & VCI_TXFLAG_CAN29BIT) ? "Doing RawCan 29bit"
                                                             : "Doing RawCan 11bit");
        // Written only after the length check, so a refused request leaves the old identifier and
        // format in place.
        rc->reqId = id;
        rc->reqFormat = format;
    }
    // A remote frame carries no data, but the length is still kept because it counts towards the
    // frame's length.
    if (!sendsRemote(rc)) memcpy(rc->reqBuf, data, length);
    rc->reqLength = uint16_t(length);
    return 1;
}

// The first byte selects the sequence; for sequence 1 the bytes after it are its steps. The result
// is true for an empty or unknown sequence too, although nothing is then sent.
bool RawCan_bSendSequence(ProtocolChannel* ch, const uint8_t* data, uint32_t length) {
    RawCanChannel* rc = stateFor(ch);
    if (!rc) return false;
    if (length == 0) return true;
    // Checked before anything is copied: a refused sequence must leave a running one intact.
    if (rc->sendState != SEND_IDLE) return false;
    if (length > RAWCAN_BUFFER_SIZE) {
        PDU_PutUserMsg_INFO(0, "%d RawCan sequence rejected, %u bytes > %u", linkOf(ch),
                            unsigned(length), unsigned(RAWCAN_BUFFER_SIZE));
        return false;
    }
    memcpy(rc->reqBuf, data, length);
    rc->reqLength = uint16_t(length);
    rc->step = 1;
    rc->sequence = data[0];
    rc->timer = 0;
    bool started = rc->sequence >= 2 && rc->sequence <= 5;
    if (started)
        rc->sendState = SEQ_FIRST;
    else if (rc->sequence == 1)
        started = length > 1 && startStep(rc, data[1], 0);
    if (!started) { // nothing is sent, and nothing holds the channel
        rc->reqLength = 0;
        rc->sequence = 0;
    }
    rc->appState = RAWAPP_STATE_PROCESS;
    return true;
}

// Counts the timer down, sends one frame or ends a wait. The call that brings the timer to 0
// returns too, so the action comes with the next call.
void RawCan_vTask(ProtocolChannel* ch, uint8_t) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc) return;
    if (rc->timer != 0) {
        // Clamped at 0 because a value below 10 would wrap the unsigned timer; a timer of 25 runs
        // 15, 5, 0.
        if (timerValid) rc->timer = rc->timer > 10 ? uint16_t(rc->timer - 10) : 0;
        return;
    }
    uint32_t s = rc->sendState;
    if (s == SEND_IDLE) {
        if (rc->reqLength != 0 && rc->sequence == 0) sendRequestFrame(ch, rc);
        return;
    }
    // Reached only when the confirmation time has run out; rowDataInd then reports the failure.
    if (s == SEND_WAIT_CON) {
        goIdle(rc);
        rc->appState = RAWAPP_STATE_ERROR;
        return;
    }
    if (s == SEQ_DONE) {
        // The delay counts 0.1 ms and the factor 100 turns it into microseconds: 2490 adds 249000.
        finishSend(ch, rc, rc->sequenceTimestamp + uint32_t(rc->sequenceDelay) * 100u);
        rc->sequence = 0;
        return;
    }
    if (s % 2 != 0 || s > SEQ4_B) return; // waiting for a confirmation
    if (rc->sequence < 1 || rc->sequence > 5) return;
    const SeqFrame* f = nullptr;
    if (s >= SEQ_FIRST && s <= 10) {
        // States 2, 6 and 10 give an odd s / 2 and pick the "a" frame; 4 and 8 pick "b". The five
        // frames therefore go a, b, a, b, a.
        f = &SEQ_AB[rc->sequence - 1][(s / 2) % 2 == 0 ? 1 : 0];
    } else if (s == SEQ1_STEP) {
        uint8_t b = rc->step < rc->reqLength ? rc->reqBuf[rc->step] : 0;
        if (b == 1)
            f = &Sequence1_1;
        else if (b == 3)
            f = &Sequence1_3;
        else
            return;
    } else if (s == SEQ4_A) {
        f = &SEQ_AB[3][0];
    } else if (s == SEQ4_B) {
        f = &SEQ_AB[3][1];
    }
    // Each even state from 2 to 16 has picked a frame or returned, so f is set here.
    sendSeqFrame(ch, rc, *f);
    enter(rc, s + 1, 0);
}

void RawCan_vCanDataCon(ProtocolChannel* ch, uint32_t timestamp) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc) return;
    switch (rc->sendState) {
    case SEND_WAIT_CON:
        finishSend(ch, rc, timestamp);
        break;
    case 3:
    case 5:
    case 7:
    case 9:
        enter(rc, rc->sendState + 1, AB_GAP);
        break;
    case SEQ_LAST_AB:
        if (rc->sequence == 1) {
            ContinueClearDTC(rc, timestamp);
        } else if (rc->sequence == 4) {
            // The fifth frame was "a", so the alternation goes on with "b".
            enter(rc, SEQ4_B, SEQ4_PERIOD);
        } else {
            rc->sequence = 0;
            finishSend(ch, rc, timestamp);
        }
        break;
    case SEQ1_STEP_CON:
        ContinueClearDTC(rc, timestamp);
        break;
    case SEQ4_A_CON:
        enter(rc, SEQ4_B, SEQ4_PERIOD);
        break;
    case SEQ4_B_CON:
        enter(rc, SEQ4_A, SEQ4_PERIOD);
        break;
    default:
        break;
    }
}

// Appends a matching frame to rxBuf as a 21-byte record: byte 0 holds the used length, 1 to 4 the
// timestamp, 5 to 8 the acceptance identifier, 9 to 12 the identifier and 13 to 20 the data.
// Frames arriving while a send is in progress are dropped.
void RawCan_vCanDataInd(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t dlc,
                        uint8_t is29Bit, uint32_t timestamp) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc) return;
    // Records gather until the core fetches them, so a result already waiting takes more.
    if (rc->appState != RAWAPP_STATE_PROCESS && rc->appState != RAWAPP_STATE_READY) {
        PDU_PutUserMsg_INFO(0,
                            "%d RawCan_vCanDataInd ignore frame (not in RAWAPP_STATE_PROCESS) "
                            "state: %d...",
                            linkOf(ch), int(rc->appState));
        return;
    }
    if (rc->sendState != SEND_IDLE || dlc == 0) return;
    if (dlc > 8) dlc = 8;
    bool raw = rawMode(ch);
    if (!raw && (rc->respFormat & RAWCAN_FORMAT_EXTADDR)) {
        if (data[0] != rc->respExt) {
            PDU_PutUserMsg_INFO(0, "WARNING: Wrong extended address. Received frame ignored!");
            return;
        }
        ++data;
        --dlc;
    }
    // The buffer holds 195 records, 4095 bytes; the one byte left then fails this test.
    if (RAWCAN_BUFFER_SIZE - rc->rxFill < RAWCAN_RECORD_SIZE) {
        PDU_PutUserMsg_INFO(0, "WARNING: RAW-CAN RX-Buffer full. Receive frame ignored!");
        return;
    }
    uint8_t* rec = rc->rxBuf + rc->rxFill;
    memset(rec, 0, RAWCAN_RECORD_SIZE);
    rec[0] = uint8_t(dlc + 13);
    putBe32(rec + 1, timestamp);
    putBe32(rec + 9, id);
    memcpy(rec + 13, data, dlc);
    uint32_t acceptance = 0;
    // In raw mode the expected responses see the identifier before the data.
    bool match = raw ? PDU_HandleExpectedResponses(ch, rc->urid, uint16_t(dlc + RAW_ID_BYTES),
                                                   rec + 9, &acceptance)
                     : PDU_HandleExpectedResponses(ch, rc->urid, dlc, rec + 13, &acceptance);
    // rxFill has not moved yet, so the next frame overwrites the unmatched record.
    if (!match) return;
    if (rc->rxFill == 0) rc->respTimestamp = timestamp;
    // The plain identifier was needed for matching; the stored one gains the 29-bit flag in raw
    // mode or gives way to the unique identifier otherwise.
    putBe32(rec + 9, raw ? (is29Bit ? (id | CAN_ID_29BIT) : id) : rc->urid);
    putBe32(rec + 5, acceptance);
    rc->acceptanceId = acceptance;
    ch->uniqueRespId = rc->urid;
    ch->acceptanceId = acceptance;
    rc->rxFill = uint16_t(rc->rxFill + RAWCAN_RECORD_SIZE);
    rc->appState = RAWAPP_STATE_READY;
}

// The identifier must already carry the 29-bit flag where it applies, as it is compared with a
// key; rowCanRemoteFrameInd adds it.
void RawCan_vCanRemoteFrameInd(ProtocolChannel* ch, uint8_t dlc, uint32_t id, uint32_t timestamp) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc || rc->reqId == RAWCAN_ID_NONE || id != keyOf(rc->reqId, rc->reqFormat)) return;
    PDU_HandleRemoteFrameInd(uint8_t(ch->link), dlc, timestamp);
}

namespace {

// Creates the record when there is none, unlike RawCan_SetComParams.
bool rowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t*) {
    if (RawCanChannel* rc = stateFor(ch); rc && tl) memcpy(rc->cp, tl, sizeof rc->cp);
    return true;
}

bool rowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t, uint8_t,
                uint8_t txFlags) {
    if (!ch) return false;
    if (PDU_bRawCanSequence(uint8_t(ch->link))) return RawCan_bSendSequence(ch, data, length);
    return RawCan_ubDataReq(data, ch, length, txFlags) != 0;
}

// Hands a result or an error to the core once, then goes idle. The records stay in rxBuf for
// rowRxData, and RawCan_vCanDataInd writes nothing there while the state is idle.
uint16_t rowDataInd(ProtocolChannel* ch, PDU_tIndication* out) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc) return 0;
    switch (rc->appState) {
    case RAWAPP_STATE_READY: {
        uint16_t len = rc->rxFill;
        out->timestamp = rc->respTimestamp;
        out->receiveId = rc->urid;
        rc->rxFill = 0;
        rc->appState = RAWAPP_STATE_IDLE;
        return len;
    }
    case RAWAPP_STATE_ERROR:
        PDU_PutUserMsg_INFO(0, "RawCan_ubUdsDataInd ERROR");
        can_StopTxErrRetry(RAWCAN_PROT, ch);
        rc->appState = RAWAPP_STATE_IDLE;
        out->protErr = 0;
        return PDU_IND_FAILURE;
    default:
        return 0;
    }
}

const uint8_t* rowRxData(ProtocolChannel* ch) {
    RawCanChannel* rc = RawCan_pstState(ch);
    return rc ? rc->rxBuf : nullptr;
}

// The core's value is stored unconverted, so its numbers must agree with RawCanAppState.
void rowSetAppState(ProtocolChannel* ch, PDU_eAppState state) {
    if (RawCanChannel* rc = RawCan_pstState(ch)) rc->appState = state;
}

uint32_t rowRxId(ProtocolChannel* ch) {
    RawCanChannel* rc = RawCan_pstState(ch);
    return rc ? rc->urid : PDU_RXID_NONE_MARK;
}

void rowFreeState(ProtocolChannel* ch) {
    RawCanChannel* rc = RawCan_pstState(ch);
    if (!rc) return;
    // The CAN layer must never dispatch to a freed channel.
    RawCan_vClose(ch);
    // This clears only the local pointer, so the channel's own is cleared separately.
    RawCan_destroyChannel(&rc);
    ch->protocolState = nullptr;
}

void rowCanDataInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    RawCan_vCanDataInd(ch, f.id, f.data, f.length, f.is29Bit, f.timestamp);
}
void rowCanDataCon(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    RawCan_vCanDataCon(ch, f.timestamp);
}
void rowCanRemoteFrameInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    RawCan_vCanRemoteFrameInd(ch, f.length, keyOf(f.id, f.is29Bit ? RAWCAN_FORMAT_29BIT : 0),
                              f.timestamp);
}

} // namespace

// The entries for transport parameters, table entries and requests create the record when needed;
// the others do no work on a channel without one.
const PDU_tProtocolOps RawCan_stOps = {
    .vOpen = RawCan_vOpen,
    .vClose = RawCan_vClose,
    .bSetComParams = rowSetComParams,
    .vSetUridTableEntry = RawCan_SetURID_TABLE_ENTRY,
    .bRequest = rowRequest,
    .vTask = RawCan_vTask,
    .uwDataInd = rowDataInd,
    .pubRxData = rowRxData,
    .vSetAppState = rowSetAppState,
    .vReset = RawCan_reset,
    .uiRxId = rowRxId,
    .vFreeState = rowFreeState,
    .vCanDataInd = rowCanDataInd,
    .vCanDataCon = rowCanDataCon,
    .vCanRemoteFrameInd = rowCanRemoteFrameInd,
};
