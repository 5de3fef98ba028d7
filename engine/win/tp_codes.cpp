// The control codes of the ISO 15765 channels: the channel configuration that the layer reads at
// the open and with every request, the tester-present code of cyclic tester present inside the
// layer, and the unconfirmed single frame of the core's own tester present. Times go into the
// codes by the tenth rule; 16- and 32-bit values low byte first.
#include "can_win.h"
#include "tp_win.h"

#include "pdu_engine.h"

#include "cpsets/comparam_sets.h"

#include <cstring>

namespace {

// An EL_ byte opens an element and its fields follow without separators, so a field added, dropped
// or resized shifts what comes after it in the code.
constexpr uint8_t EL_TIMING = 12;
constexpr uint8_t EL_ADDRESSES = 205;
constexpr uint8_t EL_TEN = 10;
constexpr uint8_t EL_OPTION = 48;
constexpr uint8_t OPTION_PADDING_ON = 1;
constexpr uint8_t OPTION_PADDING_OFF = 2;
constexpr uint8_t OPTION_PENDING = 3;
constexpr uint8_t EL_TP_MESSAGE = 21;
constexpr uint8_t EL_TP_POSITIVE = 27;
constexpr uint8_t EL_TP_NEGATIVE = 28;
constexpr uint8_t EL_TP_CONTEXT = 23;
constexpr uint8_t EL_TP_ANSWERED = 26;
// The bases lie four apart so that the flags added by addressItem cannot collide: requests take 2
// to 5, responses 6 to 9.
constexpr uint8_t ITEM_REQUEST = 2;
constexpr uint8_t ITEM_RESPONSE = 6;
constexpr uint8_t TP_ADDRESSING_FUNCTIONAL = 2;
constexpr uint32_t P2MAX_TP_MARGIN = 20; // tester present answers this much inside P2Max
// Room to build a code in before it is known to fit its 80 bytes.
constexpr size_t SCRATCH = 160;

// A null set reads as 0, which lets the builders run without a parameter set. The CP15765_2
// offsets belong to the set passed as tl and the CP15765_3 offsets to the one passed as al; with
// the two swapped this would read another parameter.
uint32_t field(const uint8_t* set, uint32_t ofs, uint8_t width) {
    return set ? CPS_u32GetHost(set + ofs, width) : 0;
}

// Appends to a buffer that the caller owns and must size for the whole code. The builders hand it
// a zeroed SCRATCH array, so what lies beyond the last write is copied out as zeros.
class CodeWriter {
  public:
    explicit CodeWriter(uint8_t* out) : p_(out) {}
    // Keeps the low byte alone, so u16 and u32 can pass shifted values unmasked: u16(0x1234)
    // writes 0x34, then 0x12.
    void u8(uint32_t v) { p_[n_++] = uint8_t(v); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    void bytes(const uint8_t* b, size_t len) {
        memcpy(p_ + n_, b, len);
        n_ += len;
    }
    size_t size() const { return n_; }

  private:
    uint8_t* p_;
    size_t n_ = 0;
};

struct Address {
    uint32_t id;
    uint8_t format;
    uint8_t ext;
};

bool isExt(uint8_t format) {
    return (format & TP_FORMAT_EXTADDR) != 0;
}

// One address item: kind (request 2, response 6; +1 extended, +2 29-bit), the identifier
// and, with extended addressing, the address byte.
void addressItem(CodeWriter& w, uint8_t base, const Address& a, bool ext) {
    // The width flag comes from the address itself, while the extended flag is the caller's
    // choice. A 29-bit extended response has kind 6 + 2 + 1 = 9 and takes 6 bytes; an 11-bit one
    // without extension has kind 6 and takes 3.
    const bool is29 = (a.format & TP_FORMAT_29BIT) != 0;
    w.u8(base + (is29 ? 2 : 0) + (ext ? 1 : 0));
    if (is29)
        w.u32(a.id);
    else
        w.u16(a.id);
    if (ext) w.u8(a.ext);
}

const char* extText(bool ext) {
    return ext ? "using extended adress" : "";
}

// The timing element; P2Max as given (the tester-present code passes it less its margin).
void timing(CodeWriter& w, const uint8_t* tl, const uint8_t* al, uint32_t p2max) {
    // The element is 17 bytes long whatever the sets hold, since missing sets are written as
    // zeros.
    w.u8(EL_TIMING);
    w.u16(TP_uiTenth(field(tl, CP15765_2_OFS_BS, 4)));
    w.u16(0);
    w.u16(TP_uiTenth(p2max));
    w.u16(TP_uiTenth(field(al, CP15765_3_OFS_P2STAR, 4)));
    w.u16(TP_uiTenth(field(tl, CP15765_2_OFS_BR, 4)));
    w.u16(TP_uiTenth(field(tl, CP15765_2_OFS_CR, 4)));
    w.u8(tl ? tl[CP15765_2_OFS_BLOCKSIZE] : 0);
    // Read as two bytes but written as one after the division, so values up to 2559 fit.
    w.u8(TP_uiTenth(field(tl, CP15765_2_OFS_STMIN, 2)));
    // A count of frames, not a time, so it is not divided by ten.
    w.u16(field(tl, CP15765_2_OFS_CANMAXNUMWAITFRAMES, 2));
}

// The padding and completion time-out elements and the end byte, as both codes end.
void tail(CodeWriter& w, const uint8_t* tl, const uint8_t* al) {
    // Padding needs a set whose handling byte is exactly 1; other values and a null set turn it
    // off. The filler byte is written in both cases to keep the element's length.
    const bool padding = tl && tl[CP15765_2_OFS_CANFILLERBYTEHANDLING] == 1;
    w.u8(EL_OPTION);
    w.u8(padding ? OPTION_PADDING_ON : OPTION_PADDING_OFF);
    w.u8(tl ? tl[CP15765_2_OFS_CANFILLERBYTE] : 0);
    w.u32(0);
    // Handling 1 sends the completion time-out by the tenth rule, so 25000 becomes 2500. Handling
    // 2 sends the largest 32-bit value in place of a time, and other values send 0.
    const uint32_t handling = field(al, CP15765_3_OFS_RC78HANDLING, 1);
    uint32_t pending = 0;
    if (handling == 1)
        pending = TP_uiTenth(field(al, CP15765_3_OFS_RC78COMPLETIONTIMEOUT, 4));
    else if (handling == 2)
        pending = 0xFFFFFFFFu;
    w.u8(EL_OPTION);
    w.u8(OPTION_PENDING);
    w.u8(0);
    w.u32(pending);
    w.u8(0);
}

Address functionalRequest(const uint8_t* tl) {
    // The casts on the zeros keep both branches of each conditional at uint8_t; a plain 0 would
    // make the result an int, which brace initialization refuses to narrow.
    return Address{field(tl, CP15765_2_OFS_CANFUNCREQID, 4),
                   tl ? tl[CP15765_2_OFS_CANFUNCREQFORMAT] : uint8_t(0),
                   tl ? tl[CP15765_2_OFS_CANFUNCREQEXTADDR] : uint8_t(0)};
}

uint16_t uridCountOf(ProtocolChannel* ch) {
    // The URID table is kept on the link's default channel, so the count is looked up there and
    // not on ch. Without that state the count is 0, and responseItem then writes no item.
    const TpChannel* dtp = TP_pstState(getDefaultChannel(uint8_t(ch->link)));
    return dtp ? dtp->uridCount : 0;
}

// A response item of the channel configuration (USDT or UUDT), with its traces.
void responseItem(CodeWriter& w, ProtocolChannel* ch, TpChannel* tp, const char* name,
                  const Address& a) {
    const int link = ch->link;
    if (a.id == TP_ID_NONE) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d %s RxID rejeceted (CAN_ID_UNUSED)", link, name);
        return;
    }
    // Stored before the URID check on purpose of order: functionalReceive finds the channel by
    // rxId even when the item is left out of the code. An unused id returns earlier and leaves the
    // previous rxId standing. UUDT is handled after USDT, so a usable UUDT id replaces the USDT
    // one.
    tp->rxId = a.id;
    tp->rxFormat = a.format;
    ch->receiveId = a.id;
    // Exactly one URID entry is needed for a response item. With three entries the answers come
    // from several identifiers, and with none there is nothing to bind.
    if (uridCountOf(ch) != 1) {
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d %s RxID rejeceted (functional adressing)", link,
                            name);
        return;
    }
    addressItem(w, ITEM_RESPONSE, a, isExt(a.format));
    PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL, "%d %s RxID 0x%x %s accepted 0x%x", link, name,
                        unsigned(a.id), extText(isExt(a.format)), unsigned(a.format));
}

// A message or expected answer of the tester-present code: its element, length and bytes;
// false when the set gives more than its field holds.
bool testerPresentBytes(CodeWriter& w, uint8_t element, const uint8_t* al, uint32_t ofs,
                        uint32_t lenOfs, bool withTime) {
    const uint32_t n = field(al, lenOfs, 1);
    // Checked before the first write. On false the scratch code may already hold earlier elements,
    // so the caller must drop it.
    if (n > TP_TESTER_PRESENT_BYTES) return false;
    w.u8(element);
    if (withTime) w.u16(TP_uiTenth(field(al, CP15765_3_OFS_TESTERPRESENTTIME, 4)));
    w.u8(n);
    // A length of 0 still leaves an element with its length byte. The copy is skipped because al
    // may be null here, since field gives 0 for a null set.
    if (n) w.bytes(al + ofs, n);
    return true;
}

} // namespace

bool TP_bTesterPresentFunctional(const uint8_t* al) {
    // Mode 1 alone means functional; a null set or another value means physical.
    return field(al, CP15765_3_OFS_TESTERPRESENTADDRMODE, 1) == 1;
}

uint32_t TP_uiTenth(uint32_t t) {
    // A nonzero time stays nonzero: 1 to 10 give 1, and larger values round down, so 19 gives 1
    // and 25 gives 2. Plain division would turn 1 to 9 into 0.
    if (t > 10) return t / 10;
    return t == 0 ? 0 : 1;
}

void TP_BuildChannelConfig(ProtocolChannel* ch, const uint8_t* tl, const uint8_t* al) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp) return;
    const int link = ch->link;
    // Built aside and copied at the end, so tp->config does not pass through half-written states.
    uint8_t code[SCRATCH] = {};
    CodeWriter w(code);
    timing(w, tl, al, field(al, CP15765_3_OFS_P2MAX, 4));
    PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL,
                        "%d %d %d P2Max=%d, STmin=%d Bs=%d, Br=%d, Cr=%d, P2Star=%d, RC78=%d, "
                        "FCWaitCount=%d",
                        link, link, int(tp->ctx ? tp->ctx->canContext : TP_NO_CONTEXT),
                        int(field(al, CP15765_3_OFS_P2MAX, 4)),
                        int(field(tl, CP15765_2_OFS_STMIN, 2)), int(field(tl, CP15765_2_OFS_BS, 4)),
                        int(field(tl, CP15765_2_OFS_BR, 4)), int(field(tl, CP15765_2_OFS_CR, 4)),
                        int(field(al, CP15765_3_OFS_P2STAR, 4)),
                        int(field(al, CP15765_3_OFS_RC78HANDLING, 1)),
                        int(field(tl, CP15765_2_OFS_CANMAXNUMWAITFRAMES, 2)));
    w.u8(EL_ADDRESSES);
    // A functional link takes its request address from the parameter set, a physical one from the
    // addresses stored in the channel.
    if (isFunctional(uint8_t(link))) {
        const Address f = functionalRequest(tl);
        addressItem(w, ITEM_REQUEST, f, isExt(f.format));
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL, "%d functional TxID 0x%x %s accepted 0x%x", link,
                            unsigned(f.id), extText(isExt(f.format)), unsigned(f.format));
    } else {
        const Address p{tp->txId, tp->txFormat, tp->txExt};
        addressItem(w, ITEM_REQUEST, p, isExt(p.format));
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL, "%d physical TxID 0x%x %s accepted 0x%x", link,
                            unsigned(p.id), extText(isExt(p.format)), unsigned(p.format));
    }
    responseItem(w, ch, tp, "USDT", Address{tp->usdtId, tp->usdtFormat, tp->usdtExt});
    responseItem(w, ch, tp, "UUDT", Address{tp->uudtId, tp->uudtFormat, tp->uudtExt});
    w.u8(EL_TEN);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    tail(w, tl, al);
    if (field(al, CP15765_3_OFS_RC78HANDLING, 1) == 1) {
        const uint32_t t = TP_uiTenth(field(al, CP15765_3_OFS_RC78COMPLETIONTIMEOUT, 4));
        PDU_PutUserMsg_INFO(PDU_TRACE_TP_DETAIL, "%d %d %d RC78ComplTimeout=0x%x 0x%x 0x%x 0x%x",
                            link, link, int(tp->ctx ? tp->ctx->canContext : TP_NO_CONTEXT),
                            t & 0xFF, (t >> 8) & 0xFF, (t >> 16) & 0xFF, t >> 24);
    }
    static_assert(SCRATCH >= TP_CONFIG_BYTES, "the configuration is built in place");
    // The 55 bytes are 17 of timing, 19 of addresses (the element byte and three items of up to
    // 6), 4 of EL_TEN and 15 of tail.
    memcpy(tp->config, code, TP_CONFIG_BYTES); // at most 55 bytes are written
}

// The new set takes effect with the next request: the layer's channel is not opened again.
void TP_SetComParams(ProtocolChannel* ch, const uint8_t* tl) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || !tl) return;
    PDU_PutUserMsg_INFO(0, "%d %d TP_SetComParams on %p %p", ch->link, ch->link,
                        static_cast<void*>(ch), static_cast<void*>(tp));
    // Reads sizeof tp->cp bytes, so tl must point to a set of at least that size.
    memcpy(tp->cp, tl, sizeof tp->cp);
    // Must follow the copy, which would overwrite this byte with the caller's value.
    tp->cp[0] = 1;
    // Built from the stored copy, which TP_BuildTesterPresentCode and TP_uiTransmitUnconfirmed
    // read as well, so the caller's set is not needed after the return.
    TP_BuildChannelConfig(ch, tp->cp, PDU_GetAppParams(uint8_t(ch->link)));
}

// Needs TP_CONFIG_BYTES of room in out and leaves out untouched when it returns false.
bool TP_BuildTesterPresentCode(ProtocolChannel* ch, uint8_t* out) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || !out) return false;
    const int link = ch->link;
    const uint8_t* tl = tp->cp;
    const uint8_t* al = PDU_GetAppParams(uint8_t(link));
    const uint32_t canContext = tp->ctx ? tp->ctx->canContext : TP_NO_CONTEXT;
    PDU_PutUserMsg_INFO(0, "%d tester present binding to context=%d, channel=%d", link,
                        int(canContext), int(tp->ctx ? tp->ctx->channel : TP_NO_CHANNEL));
    uint8_t code[SCRATCH] = {};
    CodeWriter w(code);
    // A P2Max of 150 becomes 130 and is written as 13; 21 becomes 1 and stays 1 by the tenth rule;
    // 20 becomes 0.
    const uint32_t p2max = field(al, CP15765_3_OFS_P2MAX, 4);
    // A P2Max below the margin leaves no time: 0, not an unsigned wrap.
    timing(w, tl, al, p2max > P2MAX_TP_MARGIN ? p2max - P2MAX_TP_MARGIN : 0);
    const bool functional = TP_bTesterPresentFunctional(al);
    w.u8(EL_ADDRESSES);
    const Address request =
        functional ? functionalRequest(tl) : Address{tp->txId, tp->txFormat, tp->txExt};
    const bool ext = isExt(request.format);
    addressItem(w, ITEM_REQUEST, request, ext);
    if (functional)
        PDU_PutUserMsg_INFO(0, "%d functional RxID not required", link);
    else
        addressItem(w, ITEM_RESPONSE, Address{tp->usdtId, tp->usdtFormat, tp->usdtExt}, ext);
    w.u8(EL_TEN);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    if (!testerPresentBytes(w, EL_TP_MESSAGE, al, CP15765_3_OFS_TESTERPRESENTMESSAGE,
                            CP15765_3_OFS_TESTERPRESENTMESSAGE_LEN, true) ||
        !testerPresentBytes(w, EL_TP_POSITIVE, al, CP15765_3_OFS_TESTERPRESENTEXPPOSRESP,
                            CP15765_3_OFS_TESTERPRESENTEXPPOSRESP_LEN, false) ||
        !testerPresentBytes(w, EL_TP_NEGATIVE, al, CP15765_3_OFS_TESTERPRESENTEXPNEGRESP,
                            CP15765_3_OFS_TESTERPRESENTEXPNEGRESP_LEN, false)) {
        PDU_PutUserMsg_INFO(0, "%d tester present refused: a message or answer above %d bytes",
                            link, int(TP_TESTER_PRESENT_BYTES));
        return false;
    }
    w.u8(EL_TP_CONTEXT);
    w.u8(canContext);
    // Goes with the response item above: a functional request has neither.
    if (!functional) w.u8(EL_TP_ANSWERED);
    tail(w, tl, al);
    // The length is known once everything is written. A physical code with two 29-bit extended
    // addresses takes 60 bytes besides the message and the two answers, which leaves them 20 of
    // the 80.
    if (w.size() > TP_CONFIG_BYTES) {
        PDU_PutUserMsg_INFO(0, "%d tester present refused: its code of %d bytes exceeds %d", link,
                            int(w.size()), int(TP_CONFIG_BYTES));
        return false;
    }
    memcpy(out, code, TP_CONFIG_BYTES);
    PDU_PutUserMsg_INFO(0, "%d %d %d tester presend control code was build", link, link,
                        int(canContext));
    return true;
}

// Applies the current tester-present handling: nonzero starts it with a freshly built code, 0
// stops it. Without a receive context there is nothing to do.
void TP_StartTesterPresent(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || !tp->ctx) return;
    TpThreadContext* ctx = tp->ctx;
    const int link = ch->link;
    ctx->mutex.lock(UINT32_MAX);
    const uint8_t* al = PDU_GetAppParams(uint8_t(link));
    if (field(al, CP15765_3_OFS_TESTERPRESENTHANDLING, 1) != 0) {
        uint8_t code[TP_CONFIG_BYTES];
        if (TP_BuildTesterPresentCode(ch, code)) {
            const TLStatus r = TesterPresentStartTL(can_getContext(ctx->canContext), code,
                                                    uint16_t(ctx->canContext));
            if (r == TL_OK) {
                // The receive thread may be asleep on this event with no request running; without
                // the wake it would not poll for tester-present events.
                ctx->wake.set();
                PDU_PutUserMsg_INFO(0, "%d %d tester present started", link, link);
            } else {
                PDU_PutUserMsg_INFO(0, "%d %d tester present failed to start (error=0x%X)", link,
                                    link, unsigned(r));
            }
        }
    } else {
        // TP_StopTesterPresent takes no lock itself, so it can be called while the context mutex
        // is held.
        TP_StopTesterPresent(ch);
    }
    ctx->mutex.unlock();
}

void TP_StopTesterPresent(ProtocolChannel* ch) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || !tp->ctx) return;
    TpThreadContext* ctx = tp->ctx;
    const TLStatus r =
        TesterPresentStopTL(can_getContext(ctx->canContext), uint16_t(ctx->canContext));
    PDU_PutUserMsg_INFO(0, "%d %p tester present stopped (%d)", ch->link, static_cast<void*>(ch),
                        int(r));
}

// Returns 1 when the frame was handed over and 0 when it was refused or the transmit failed. Null
// data is accepted with length 0.
uint8_t TP_uiTransmitUnconfirmed(const uint8_t* data, uint8_t length, ProtocolChannel* ch,
                                 uint8_t addressing) {
    TpChannel* tp = TP_pstState(ch);
    if (!tp || (length && !data)) return 0;
    const Address to = addressing == TP_ADDRESSING_FUNCTIONAL
                           ? functionalRequest(tp->cp)
                           : Address{tp->txId, tp->txFormat, tp->txExt};
    const bool ext = isExt(to.format);
    const uint32_t header = ext ? 2 : 1;
    // The length byte, and with extended addressing the address byte before it, share the 8 bytes
    // with the data: 7 data bytes fit normally, 6 with extended addressing.
    if (header + length > 8) return 0;
    uint8_t frame[8];
    uint8_t n = 0;
    if (ext) frame[n++] = to.ext;
    frame[n++] = length;
    if (length) memcpy(frame + n, data, length);
    n = uint8_t(n + length);
    // Without padding the frame goes out short: two data bytes with normal addressing give n = 3.
    // With padding, five filler bytes bring it to 8.
    if (tp->cp[CP15765_2_OFS_CANFILLERBYTEHANDLING] == 1) {
        while (n < 8)
            frame[n++] = tp->cp[CP15765_2_OFS_CANFILLERBYTE];
    }
    return can_vTransmit(VCI_PROT_ISO15765, (to.format & TP_FORMAT_29BIT) ? 1 : 0, 0, to.id, frame,
                         n, ch, 1) == 0
               ? 1
               : 0;
}
