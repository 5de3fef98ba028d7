/*
 * Turns the bytes of a control code into a QtlCode and lays one such code over another.
 * parseQtlCode() walks the elements, and element() stores the fields of each, with a flag where it
 * matters that they were given. mergeQtlCode() uses those flags to replace just the groups the
 * upper code brought. element() checks no lengths, so it relies on tlccElementLength() having
 * accepted the element first.
 */
#include "quasar_code.h"

#include "dpr/tl_control_elements.h"

namespace dprsim {
namespace {

QtlAddress address(const uint8_t* e) {
    // The address types come in runs of four, so the remainder gives the form for requests and
    // responses alike: a distance of 3 is 29 bits with an extended byte, and a distance of 4 is
    // plain 11 bits again.
    const unsigned form = (e[0] - TLCC_ADDR_REQUEST_11) % 4; // 0 11, 1 11x, 2 29, 3 29x
    QtlAddress a;
    a.set = true;
    a.is29 = form >= 2;
    a.ext = form % 2 == 1;
    a.id = a.is29 ? u32(e + 1) : u16(e + 1);
    // The extended byte follows the identifier, which takes bytes 1 to 4 with 29 bits and bytes 1
    // to 2 with 11.
    if (a.ext) a.extAddr = e[a.is29 ? 5 : 3];
    return a;
}

void element(const uint8_t* e, QtlCode* c) {
    switch (e[0]) {
    case TLCC_PREFIX_CHANNEL:
        c->hasChannel = true;
        c->kind = e[1];
        c->index = e[2];
        return;
    case TLCC_TIMING:
        c->hasTiming = true;
        c->bsTimeout = u16(e + 1);
        c->p2max = u16(e + 5);
        c->p2star = u16(e + 7);
        c->br = u16(e + 9);
        c->cr = u16(e + 11);
        c->blockSize = e[13];
        c->stmin = e[14];
        c->fcWaitCount = u16(e + 15);
        return;
    case TLCC_FRAME_CHANNEL:
        c->frameChannel = true;
        return;
    case TLCC_CONSECUTIVE:
        c->consecutive = true;
        c->startSn = e[4];
        return;
    case TLCC_OPTION:
        if (e[1] == TLCC_OPTION_PADDING_ON || e[1] == TLCC_OPTION_PADDING_OFF) {
            c->hasPadding = true;
            c->padding = e[1] == TLCC_OPTION_PADDING_ON;
            c->filler = e[2];
        } else if (e[1] == TLCC_OPTION_PENDING_TIMEOUT) {
            c->hasPendingTimeout = true;
            c->pendingTimeout = u32(e + 3);
        }
        return;
    case TLCC_TP_MESSAGE:
        c->testerPresent = true;
        c->tpPeriod = u16(e + 1);
        c->tpMessage.assign(e + 4, e + 4 + e[3]);
        return;
    case TLCC_TP_POSITIVE:
        c->tpPositive.assign(e + 2, e + 2 + e[1]);
        return;
    case TLCC_TP_NEGATIVE:
        c->tpNegative.assign(e + 2, e + 2 + e[1]);
        return;
    case TLCC_TP_CONTEXT:
        c->hasContext = true;
        c->context = e[1];
        return;
    case TLCC_TP_ANSWERED:
        c->tpAnswered = true;
        return;
    default:
        if (e[0] >= TLCC_ADDR_REQUEST_11 && e[0] <= TLCC_ADDR_LAST) {
            const QtlAddress a = address(e);
            // A repeated request address replaces the earlier one, while a third response address
            // is dropped because the array holds two.
            if (e[0] < TLCC_ADDR_RESPONSE_11)
                c->request = a;
            else if (c->responseCount < 2)
                c->responses[c->responseCount++] = a;
        }
        return;
    }
}

} // namespace

// Success needs the end byte. On false, out keeps the elements read so far, so a caller that
// carries on must reset it, as takeRecord() does.
bool parseQtlCode(const uint8_t* code, size_t size, QtlCode* out) {
    *out = QtlCode{};
    for (size_t pos = 0; pos < size;) {
        if (code[pos] == TLCC_END) return true;
        const int n = tlccElementLength(code + pos, size - pos);
        // A length of zero must stop the walk too, or pos would stay in place forever.
        if (n <= 0) return false;
        element(code + pos, out);
        pos += size_t(n);
    }
    return false;
}

QtlCode mergeQtlCode(const QtlCode& base, const QtlCode& over) {
    QtlCode c = base;
    if (over.hasChannel) {
        c.hasChannel = true;
        c.kind = over.kind;
        c.index = over.index;
    }
    if (over.hasTiming) {
        c.hasTiming = true;
        c.bsTimeout = over.bsTimeout;
        c.p2max = over.p2max;
        c.p2star = over.p2star;
        c.br = over.br;
        c.cr = over.cr;
        c.blockSize = over.blockSize;
        c.stmin = over.stmin;
        c.fcWaitCount = over.fcWaitCount;
    }
    if (over.request.set) c.request = over.request;
    // The responses are replaced as a set: one response over a base with two leaves one.
    if (over.responseCount) {
        c.responseCount = over.responseCount;
        c.responses[0] = over.responses[0];
        c.responses[1] = over.responses[1];
    }
    if (over.hasPadding) {
        c.hasPadding = true;
        c.padding = over.padding;
        c.filler = over.filler;
    }
    if (over.hasPendingTimeout) {
        c.hasPendingTimeout = true;
        c.pendingTimeout = over.pendingTimeout;
    }
    c.frameChannel = c.frameChannel || over.frameChannel;
    // The consecutive form comes from `over` alone, so it doesn't carry on from the base, whereas
    // a frame channel stays one once either code says so.
    c.consecutive = over.consecutive;
    c.startSn = over.startSn;
    return c;
}

} // namespace dprsim
