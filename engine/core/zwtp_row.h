// What the rows of the two connection-oriented transports (TP 2.0, TP 1.6) do alike: their
// indication as the core reads it, the negative-response flags, connect and the state's release.
#pragma once
#include "pdu_platform.h"

#include <cstdint>

namespace zwtp {

// The indication of a channel whose application state reads through appInd (ready is 1,
// errors from 5). A length up to maxNoData is a finished connect or disconnect, no data.
template <class T>
uint16_t dataInd(ProtocolChannel* ch, PDU_tIndication* out, T* tp,
                 uint32_t (*appInd)(uint16_t*, ProtocolChannel*, uint32_t*, uint16_t*),
                 uint32_t (*rxId)(ProtocolChannel*), uint16_t maxNoData) {
    if (!tp) return 0;
    uint16_t length = 0, header = 0;
    uint32_t ts = 0;
    uint32_t state = appInd(&length, ch, &ts, &header);
    if (state >= 5) out->protErr = uint16_t(state);
    if (state != 1) return length;
    if (length <= maxNoData || length == PDU_IND_FAILURE) {
        ch->dataOffset = 0;
        return length;
    }
    if (header >= length) return 0;
    ch->dataOffset = header;
    ch->uniqueRespId = tp->urid;
    ch->acceptanceId = tp->acceptanceId;
    out->timestamp = ts;
    out->receiveId = rxId(ch);
    return uint16_t(length - header);
}

template <class T> void noteNegResponse(T* tp, uint8_t nrc) {
    if (!tp) return;
    tp->nrc21 = tp->nrc21 || nrc == 0x21;
    tp->nrc23 = tp->nrc23 || nrc == 0x23;
    tp->nrc78 = tp->nrc78 || nrc == 0x78;
}

template <class T> void freeState(ProtocolChannel* ch, void (*destroy)(T**)) {
    if (!ch) return;
    auto* tp = static_cast<T*>(ch->protocolState);
    destroy(&tp);
    ch->protocolState = nullptr;
}

// Connect starts from a fresh connection state when the channel is idle (state 0).
template <class T>
void connect(ProtocolChannel* ch, bool on, T* tp, void (*initCom)(ProtocolChannel*),
             bool (*conReq)(ProtocolChannel*), bool (*disConReq)(ProtocolChannel*)) {
    if (on) {
        if (tp && tp->tpState == 0) initCom(ch);
        conReq(ch);
    } else {
        disConReq(ch);
    }
}

} // namespace zwtp
