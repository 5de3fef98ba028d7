/*
 * Translates between raw byte messages and structs for the traffic between a PC and the engine, in
 * both directions. The two public decoders check the command, then the link number, then the
 * lengths, and pass some of the longer bodies to helpers. Apart from the copied info text,
 * variable-length data is not copied: the structs point into the caller's message, which has to
 * stay alive and unchanged while they are used. The encoders compare the total size with the
 * buffer first and return 0 without writing if it does not fit, otherwise the number of bytes
 * written. No state is kept between calls.
 */
#include "vcimsg/vci_msg.h"

#include <cstring>

namespace {

// Commands accepted from the PC. VCI_CMD_PARAM is also in engineType, because one code serves both
// directions with different header fields, so the direction must be known before decoding.
bool pcCommand(uint8_t cmd) {
    return cmd == VCI_CMD_OPEN || cmd == VCI_CMD_CLOSE || cmd == VCI_CMD_COP ||
           cmd == VCI_CMD_PARAM || cmd == VCI_CMD_IOCTL || cmd == VCI_CMD_FILTER;
}

// Types accepted from the engine. A type missing here is refused as unknown before the switch in
// VCI_eDecodeEngineMsg runs, so a new message needs an entry in both places.
bool engineType(uint8_t t) {
    return t == VCI_CMD_RSP || t == VCI_CMD_ERR || t == VCI_CMD_PARAM || t == VCI_CMD_IOR ||
           t == VCI_CMD_INFO;
}

// Whether `need` more bytes fit behind `off` in a message of `len` bytes, without overflow.
bool fits(size_t len, size_t off, uint64_t need) {
    // The order matters: once off <= len holds, len - off cannot wrap below zero. With len 53 and
    // off 29 there are 24 bytes left, so a claimed length of 0xFFFFFFF0 is refused.
    return off <= len && need <= len - off;
}

// Checks the expected-response records of a primitive; returns their total size or -1.
long long checkExpResp(const uint8_t* p, size_t len, uint8_t count) {
    size_t off = 0;
    for (unsigned i = 0; i < count; ++i) {
        // The header has to be present before the two counts inside it are read.
        if (!fits(len, off, VCI_LEN_EXPRESP_HEADER)) return -1;
        uint64_t n = VCI_uiGetBe32(p + off + 5);
        uint64_t u = VCI_uiGetBe32(p + off + 9);
        off += VCI_LEN_EXPRESP_HEADER;
        uint64_t body = 2 * n + 4 * u; // at most 6 * 2^32: no overflow in 64 bits
        if (!fits(len, off, body)) return -1;
        // One pair and one unique id make a record of 13 + 2 + 4 = 19 bytes. The cast loses
        // nothing, since body was just found to fit into the remaining length.
        off += size_t(body);
    }
    return (long long)off;
}

// Walks the three variable parts in wire order: request, temporary parameters, expected responses.
// Each part starts where the checked end of the previous one lies. Bytes after the last record are
// neither counted nor refused. On a malformed result the struct may be partly filled and must not
// be used.
VCI_eDecode decodeCop(const uint8_t* m, size_t len, VCI_tCop* c) {
    if (len < VCI_LEN_COP_HEADER) return VCI_DEC_MALFORMED;
    c->link = m[1];
    c->hCoP = VCI_uiGetBe32(m + 2);
    c->delay = VCI_uiGetBe32(m + 6);
    // Cycle counts are signed: 0xFFFFFFFF on the wire becomes -1.
    c->numSendCycles = int32_t(VCI_uiGetBe32(m + 10));
    c->numRecvCycles = int32_t(VCI_uiGetBe32(m + 14));
    c->txFlags = m[18];
    c->copType = m[19];
    uint32_t r = VCI_uiGetBe32(m + 20);
    uint32_t t = VCI_uiGetBe32(m + 24);
    c->numExpResp = m[28];
    size_t off = VCI_LEN_COP_HEADER;
    if (!fits(len, off, r)) return VCI_DEC_MALFORMED;
    c->request = m + off;
    c->requestLen = r;
    off += r;
    if (!fits(len, off, t)) return VCI_DEC_MALFORMED;
    c->tempParams = m + off;
    c->tempParamsLen = t;
    off += t;
    // Both lengths before this point fitted, so off <= len and the remaining length cannot wrap.
    long long e = checkExpResp(m + off, len - off, c->numExpResp);
    if (e < 0) return VCI_DEC_MALFORMED;
    c->expResp = m + off;
    c->expRespLen = size_t(e);
    return VCI_DEC_OK;
}

// Reads the fixed header, then checks the claimed data size and two rules that depend on the
// parameter type. Types not named here pass, so the receiver has to deal with unknown ones.
VCI_eDecode decodeParam(const uint8_t* m, size_t len, VCI_tParam* p) {
    if (len < VCI_LEN_PARAM_HEADER) return VCI_DEC_MALFORMED;
    p->link = m[1];
    p->hCoP = VCI_uiGetBe32(m + 2);
    p->paramType = m[6];
    p->dataSize = VCI_uiGetBe32(m + 7);
    p->numUrid = VCI_uiGetBe32(m + 11);
    p->data = m + VCI_LEN_PARAM_HEADER;
    if (!fits(len, VCI_LEN_PARAM_HEADER, p->dataSize)) return VCI_DEC_MALFORMED;
    if (p->paramType == VCI_TYP_PARAM_URID) {
        // A record size of 0 means the link's protocol has no such table, and the count is then
        // left unchecked. Otherwise the records must fit: 2 records of 22 bytes need 44, so a
        // dataSize of 22 is refused. The product is formed in 64 bits because the count can use
        // the full 32.
        uint64_t rec = VCI_uiUridRecordSize(VCI_ubLinkProtocol(p->link));
        if (rec > 0 && uint64_t(p->numUrid) * rec > p->dataSize) return VCI_DEC_MALFORMED;
    }
    if (p->paramType == VCI_TYP_PARAM_SINGLE && p->dataSize < 2)
        return VCI_DEC_MALFORMED; // id and length byte at least
    return VCI_DEC_OK;
}

// Writes the two bytes shared by the messages that carry a link and returns their length, which is
// already the whole close message.
size_t putHeader(uint8_t* out, uint8_t cmd, uint8_t link) {
    out[0] = cmd;
    out[1] = link;
    return 2;
}

} // namespace

// Link numbers are split into ascending ranges, so the comparisons must stay in this order: each
// one relies on the lower ranges having been ruled out. Link 205 fails the first test and passes
// the second, giving VCI_PROT_TP20.
uint8_t VCI_ubLinkProtocol(uint8_t link) {
    if (link < VCI_LINK_FIRST_TP20) return VCI_PROT_ISO15765;
    if (link < VCI_LINK_FIRST_TP16) return VCI_PROT_TP20;
    if (link < VCI_LINK_FIRST_KLINE) return VCI_PROT_TP16;
    if (link < VCI_LINK_FIRST_RAWCAN) return VCI_PROT_KWP2000;
    if (link < VCI_LINK_MONITOR) return VCI_PROT_RAWCAN;
    if (link == VCI_LINK_MONITOR) return VCI_PROT_MONITOR;
    if (link == VCI_LINK_DRIVECTRL) return VCI_PROT_DRIVECTRL;
    if (link == VCI_LINK_KW1281) return VCI_PROT_KW1281;
    return VCI_PROT_NONE;
}

// Bytes per table record for a protocol. 0 stands for no table, and decodeParam skips its count
// check on it, so callers must not divide by the result untested.
uint32_t VCI_uiUridRecordSize(uint8_t protocol) {
    switch (protocol) {
    case VCI_PROT_ISO15765:
    case VCI_PROT_TP20:
    case VCI_PROT_TP16:
        return 22;
    case VCI_PROT_RAWCAN:
        return 16;
    case VCI_PROT_KWP2000:
        return 8;
    default:
        return 0;
    }
}

// The decoder does not consult this list: an ioctl message with another code still decodes as OK,
// and the caller has to ask here.
bool VCI_bKnownIoctl(uint8_t code) {
    switch (code) {
    case VCI_IOCTL_VBAT:
    case VCI_IOCTL_SET_PROG_VOLTAGE:
    case VCI_IOCTL_GET_PROG_VOLTAGE:
    case VCI_IOCTL_REMOVE_FILTER:
    case VCI_IOCTL_REMOVE_ALL_FILTERS:
    case VCI_IOCTL_CABLE_ID:
    case VCI_IOCTL_NOP:
    case VCI_IOCTL_IGNITION:
    case VCI_IOCTL_VERSION:
    case QCL_IOCTL_CANCEL_COP:
    case VCI_IOCTL_ETH_SWITCH:
    case VCI_IOCTL_TIMESTAMP:
    case VCI_IOCTL_TRACE_LEVELS:
        return true;
    default:
        return false;
    }
}

// Iterates over the records of a decoded primitive. Start with *offset at 0 and pass the same
// variable again; it moves forward by one record per true result and stays put on false. The
// pointers in out lead into the original message.
bool VCI_bNextExpResp(const VCI_tCop& cop, size_t* offset, VCI_tExpResp* out) {
    // The decoder checked every record against the message; this only walks them.
    if (*offset + VCI_LEN_EXPRESP_HEADER > cop.expRespLen) return false;
    const uint8_t* p = cop.expResp + *offset;
    out->type = p[0];
    out->acceptanceId = VCI_uiGetBe32(p + 1);
    out->numPairs = VCI_uiGetBe32(p + 5);
    out->numUniqueIds = VCI_uiGetBe32(p + 9);
    out->pairs = p + VCI_LEN_EXPRESP_HEADER;
    // Pairs take two bytes each, so the unique ids start right after them; the widening to size_t
    // comes before the doubling.
    out->uniqueIds = out->pairs + 2 * size_t(out->numPairs);
    *offset += VCI_uiExpRespSize(*out);
    return true;
}

// Records are 36 bytes: three numbers, then 12 bytes of mask and 12 of pattern, so record 1 starts
// at byte 36. The index is not checked here; the caller keeps it below the record count. Mask and
// pattern still point into the message.
void VCI_vGetFilterRecord(const VCI_tFilter& f, uint32_t index, VCI_tFilterRecord* out) {
    const uint8_t* p = f.records + size_t(index) * VCI_LEN_FILTER_RECORD;
    out->type = VCI_uiGetBe32(p);
    out->number = VCI_uiGetBe32(p + 4);
    out->compareSize = VCI_uiGetBe32(p + 8);
    out->mask = p + 12;
    out->pattern = p + 24;
}

// Counterpart of VCI_vSetRspRxId: size 2 reads the first two bytes, and any other size reads four.
uint32_t VCI_uiRspRxId(const VCI_tRsp& r) {
    return r.idSize == 2 ? VCI_uwGetBe16(r.idBytes) : VCI_uiGetBe32(r.idBytes);
}

// An unknown command is reported before a bad link, and a bad link before a short body. Besides
// cmd, only the member belonging to that command is written, so callers must select by out->cmd,
// and only after VCI_DEC_OK.
VCI_eDecode VCI_eDecodePcMsg(const uint8_t* msg, size_t len, VCI_tPcMsg* out) {
    if (!msg || len < 2) return VCI_DEC_MALFORMED;
    uint8_t cmd = msg[0], link = msg[1];
    if (!pcCommand(cmd)) return VCI_DEC_UNKNOWN;
    // The engine's own number lies outside the link range and is allowed for ioctls alone; an open
    // or close addressed to it is a bad link.
    bool engineWide = cmd == VCI_CMD_IOCTL && link == VCI_LINK_ENGINE;
    if (link >= VCI_NUM_LINKS && !engineWide) return VCI_DEC_BAD_LINK;
    out->cmd = cmd;
    switch (cmd) {
    case VCI_CMD_OPEN:
        if (len < VCI_LEN_OPEN) return VCI_DEC_MALFORMED;
        out->open = VCI_tOpen{link, msg[2], msg[3], msg[4], msg[5]};
        return VCI_DEC_OK;
    case VCI_CMD_CLOSE:
        // No further length check is needed: the two bytes tested at the top are the entire
        // message.
        out->close = VCI_tClose{link};
        return VCI_DEC_OK;
    case VCI_CMD_COP:
        out->cop = VCI_tCop{};
        return decodeCop(msg, len, &out->cop);
    case VCI_CMD_PARAM:
        out->param = VCI_tParam{};
        return decodeParam(msg, len, &out->param);
    case VCI_CMD_IOCTL:
        if (len < VCI_LEN_IOCTL) return VCI_DEC_MALFORMED;
        out->ioctl = VCI_tIoctl{link, msg[2], VCI_uiGetBe32(msg + 3), VCI_uiGetBe32(msg + 7)};
        return VCI_DEC_OK;
    case VCI_CMD_FILTER: {
        if (len < VCI_LEN_FILTER_HEADER) return VCI_DEC_MALFORMED;
        uint32_t l = VCI_uiGetBe32(msg + 3);
        if (!fits(len, VCI_LEN_FILTER_HEADER, l)) return VCI_DEC_MALFORMED;
        out->filter = VCI_tFilter{link, msg[2], l, msg + VCI_LEN_FILTER_HEADER};
        return VCI_DEC_OK;
    }
    }
    return VCI_DEC_UNKNOWN;
}

// Works like VCI_eDecodePcMsg for the other direction. Some bodies are filled in before their data
// length is checked, so on any result but VCI_DEC_OK the contents of out must be ignored.
VCI_eDecode VCI_eDecodeEngineMsg(const uint8_t* msg, size_t len, VCI_tEngineMsg* out) {
    if (!msg || len < 2) return VCI_DEC_MALFORMED;
    uint8_t type = msg[0], link = msg[1];
    if (!engineType(type)) return VCI_DEC_UNKNOWN;
    // INFO leaves bytes 1..5 unfilled; every other message names a link or the engine.
    if (type != VCI_CMD_INFO && link >= VCI_NUM_LINKS && link != VCI_LINK_ENGINE)
        return VCI_DEC_BAD_LINK;
    out->type = type;
    switch (type) {
    case VCI_CMD_RSP: {
        if (len < VCI_LEN_RSP_HEADER) return VCI_DEC_MALFORMED;
        VCI_tRsp& r = out->rsp;
        r.link = link;
        r.hCoP = VCI_uiGetBe32(msg + 2);
        r.uniqueRespId = VCI_uiGetBe32(msg + 6);
        r.acceptanceId = VCI_uiGetBe32(msg + 10);
        r.txTimestamp = VCI_uiGetBe32(msg + 14);
        r.rxTimestamp = VCI_uiGetBe32(msg + 18);
        r.idSize = msg[23];
        // The id field has a fixed width on the wire whatever idSize says, so it is copied whole
        // and later read through VCI_uiRspRxId.
        memcpy(r.idBytes, msg + 24, sizeof r.idBytes);
        r.dataLen = VCI_uiGetBe32(msg + 30);
        r.data = msg + VCI_LEN_RSP_HEADER;
        return fits(len, VCI_LEN_RSP_HEADER, r.dataLen) ? VCI_DEC_OK : VCI_DEC_MALFORMED;
    }
    case VCI_CMD_ERR:
        if (len < VCI_LEN_ERR) return VCI_DEC_MALFORMED;
        out->err = VCI_tErr{link, VCI_uiGetBe32(msg + 2), VCI_uiGetBe32(msg + 6),
                            VCI_uwGetBe16(msg + 10), msg[12]};
        return VCI_DEC_OK;
    case VCI_CMD_PARAM: {
        if (len < VCI_LEN_PARAM_HEADER) return VCI_DEC_MALFORMED;
        VCI_tParamReadback& p = out->param;
        // In this direction bytes 11 to 14 of the header are not read, unlike the count that
        // decodeParam takes from there.
        p = VCI_tParamReadback{link, VCI_uiGetBe32(msg + 2), msg[6], VCI_uiGetBe32(msg + 7),
                               msg + VCI_LEN_PARAM_HEADER};
        return fits(len, VCI_LEN_PARAM_HEADER, p.setSize) ? VCI_DEC_OK : VCI_DEC_MALFORMED;
    }
    case VCI_CMD_IOR:
        if (len < VCI_LEN_IOR) return VCI_DEC_MALFORMED;
        out->ior = VCI_tIor{link, msg[2], VCI_uiGetBe32(msg + 3), VCI_uiGetBe32(msg + 7)};
        return VCI_DEC_OK;
    case VCI_CMD_INFO: {
        if (len < VCI_LEN_INFO) return VCI_DEC_MALFORMED;
        const char* t = reinterpret_cast<const char*>(msg + 6);
        // A text of full length has no terminator on the wire, so the scan is bounded and the zero
        // is added after the copy. The target array therefore needs room for VCI_INFO_TEXT_MAX + 1
        // characters.
        size_t n = strnlen(t, VCI_INFO_TEXT_MAX);
        memcpy(out->info.text, t, n);
        out->info.text[n] = '\0';
        return VCI_DEC_OK;
    }
    }
    return VCI_DEC_UNKNOWN;
}

// Returns static strings that the caller must not free. A value outside the enumeration falls
// through to "?".
const char* VCI_szDecodeResult(VCI_eDecode r) {
    switch (r) {
    case VCI_DEC_OK:
        return "ok";
    case VCI_DEC_MALFORMED:
        return "malformed";
    case VCI_DEC_UNKNOWN:
        return "unknown command";
    case VCI_DEC_BAD_LINK:
        return "link number out of range";
    }
    return "?";
}

size_t VCI_uiEncodeOpen(uint8_t* out, size_t cap, const VCI_tOpen& m) {
    if (cap < VCI_LEN_OPEN) return 0;
    putHeader(out, VCI_CMD_OPEN, m.link);
    out[2] = m.bus1;
    out[3] = m.bus2;
    out[4] = m.flags;
    out[5] = m.controller;
    return VCI_LEN_OPEN;
}

size_t VCI_uiEncodeClose(uint8_t* out, size_t cap, const VCI_tClose& m) {
    if (cap < VCI_LEN_CLOSE) return 0;
    return putHeader(out, VCI_CMD_CLOSE, m.link);
}

// Exact size that VCI_uiEncodeCop will write. exp must hold numExpResp entries and is not touched
// when that count is 0.
size_t VCI_uiSizeCop(const VCI_tCop& m, const VCI_tExpResp* exp) {
    size_t n = VCI_LEN_COP_HEADER + size_t(m.requestLen) + size_t(m.tempParamsLen);
    for (unsigned i = 0; i < m.numExpResp; ++i)
        n += VCI_uiExpRespSize(exp[i]);
    return n;
}

// The records come from exp; the expResp and expRespLen fields of m are ignored, so a decoded
// primitive cannot be passed on without rebuilding that array.
size_t VCI_uiEncodeCop(uint8_t* out, size_t cap, const VCI_tCop& m, const VCI_tExpResp* exp) {
    size_t total = VCI_uiSizeCop(m, exp);
    if (cap < total) return 0;
    putHeader(out, VCI_CMD_COP, m.link);
    VCI_vPutBe32(out + 2, m.hCoP);
    VCI_vPutBe32(out + 6, m.delay);
    // The cast keeps the bit pattern, so -1 goes out as 0xFFFFFFFF and decodeCop turns it back
    // into -1.
    VCI_vPutBe32(out + 10, uint32_t(m.numSendCycles));
    VCI_vPutBe32(out + 14, uint32_t(m.numRecvCycles));
    out[18] = m.txFlags;
    out[19] = m.copType;
    VCI_vPutBe32(out + 20, m.requestLen);
    VCI_vPutBe32(out + 24, m.tempParamsLen);
    out[28] = m.numExpResp;
    uint8_t* p = out + VCI_LEN_COP_HEADER;
    // The length test matters because memcpy must not be given a null pointer, even for zero
    // bytes.
    if (m.requestLen) memcpy(p, m.request, m.requestLen);
    p += m.requestLen;
    if (m.tempParamsLen) memcpy(p, m.tempParams, m.tempParamsLen);
    p += m.tempParamsLen;
    for (unsigned i = 0; i < m.numExpResp; ++i) {
        const VCI_tExpResp& e = exp[i];
        p[0] = e.type;
        VCI_vPutBe32(p + 1, e.acceptanceId);
        VCI_vPutBe32(p + 5, e.numPairs);
        VCI_vPutBe32(p + 9, e.numUniqueIds);
        p += VCI_LEN_EXPRESP_HEADER;
        if (e.numPairs) memcpy(p, e.pairs, 2 * size_t(e.numPairs));
        p += 2 * size_t(e.numPairs);
        if (e.numUniqueIds) memcpy(p, e.uniqueIds, 4 * size_t(e.numUniqueIds));
        p += 4 * size_t(e.numUniqueIds);
    }
    return total;
}

// Writes the fields as given; the type-dependent rules of decodeParam are not applied, so a
// message built here can still be refused on decoding.
size_t VCI_uiEncodeParam(uint8_t* out, size_t cap, const VCI_tParam& m) {
    size_t total = VCI_LEN_PARAM_HEADER + size_t(m.dataSize);
    if (cap < total) return 0;
    putHeader(out, VCI_CMD_PARAM, m.link);
    VCI_vPutBe32(out + 2, m.hCoP);
    out[6] = m.paramType;
    VCI_vPutBe32(out + 7, m.dataSize);
    VCI_vPutBe32(out + 11, m.numUrid);
    if (m.dataSize) memcpy(out + VCI_LEN_PARAM_HEADER, m.data, m.dataSize);
    return total;
}

size_t VCI_uiEncodeIoctl(uint8_t* out, size_t cap, const VCI_tIoctl& m) {
    if (cap < VCI_LEN_IOCTL) return 0;
    putHeader(out, VCI_CMD_IOCTL, m.link);
    out[2] = m.code;
    VCI_vPutBe32(out + 3, m.input1);
    VCI_vPutBe32(out + 7, m.input2);
    return VCI_LEN_IOCTL;
}

// The header carries the length of the list in bytes, not the number of records: one record gives
// 7 + 36 = 43 bytes in total, with 36 in the length field.
size_t VCI_uiEncodeFilter(uint8_t* out, size_t cap, uint8_t link, const VCI_tFilterRecord* recs,
                          uint32_t count) {
    size_t total = VCI_LEN_FILTER_HEADER + size_t(count) * VCI_LEN_FILTER_RECORD;
    if (cap < total) return 0;
    putHeader(out, VCI_CMD_FILTER, link);
    out[2] = 0;
    VCI_vPutBe32(out + 3, uint32_t(count * VCI_LEN_FILTER_RECORD));
    uint8_t* p = out + VCI_LEN_FILTER_HEADER;
    for (uint32_t i = 0; i < count; ++i, p += VCI_LEN_FILTER_RECORD) {
        VCI_vPutBe32(p, recs[i].type);
        VCI_vPutBe32(p + 4, recs[i].number);
        VCI_vPutBe32(p + 8, recs[i].compareSize);
        // Twelve bytes are copied regardless of compareSize, so both arrays must be that long even
        // for a shorter comparison.
        memcpy(p + 12, recs[i].mask, 12);
        memcpy(p + 24, recs[i].pattern, 12);
    }
    return total;
}

// Clears the field first so that unused bytes go out as zero. With size 2, 0x0300 is stored as 03
// 00; with size 4, 0x7E8 becomes 00 00 07 E8.
void VCI_vSetRspRxId(VCI_tRsp* r, uint32_t rxId, uint8_t idSize) {
    memset(r->idBytes, 0, sizeof r->idBytes);
    r->idSize = idSize;
    if (idSize == 2)
        VCI_vPutBe16(r->idBytes, uint16_t(rxId));
    else
        VCI_vPutBe32(r->idBytes, rxId);
}

size_t VCI_uiEncodeRsp(uint8_t* out, size_t cap, const VCI_tRsp& m) {
    size_t total = VCI_uiSizeRsp(m.dataLen);
    if (cap < total) return 0;
    putHeader(out, VCI_CMD_RSP, m.link);
    VCI_vPutBe32(out + 2, m.hCoP);
    VCI_vPutBe32(out + 6, m.uniqueRespId);
    VCI_vPutBe32(out + 10, m.acceptanceId);
    VCI_vPutBe32(out + 14, m.txTimestamp);
    VCI_vPutBe32(out + 18, m.rxTimestamp);
    out[22] = 0;
    out[23] = m.idSize;
    memcpy(out + 24, m.idBytes, sizeof m.idBytes);
    VCI_vPutBe32(out + 30, m.dataLen);
    if (m.dataLen) memcpy(out + VCI_LEN_RSP_HEADER, m.data, m.dataLen);
    return total;
}

size_t VCI_uiEncodeErr(uint8_t* out, size_t cap, const VCI_tErr& m) {
    if (cap < VCI_LEN_ERR) return 0;
    putHeader(out, VCI_CMD_ERR, m.link);
    VCI_vPutBe32(out + 2, m.hCoP);
    VCI_vPutBe32(out + 6, m.timestamp);
    VCI_vPutBe16(out + 10, m.code);
    out[12] = m.extra;
    return VCI_LEN_ERR;
}

// The total exceeds the fixed header plus data by one byte. VCI_eDecodeEngineMsg does not require
// that last byte.
size_t VCI_uiEncodeParamReadback(uint8_t* out, size_t cap, const VCI_tParamReadback& m) {
    size_t total = size_t(m.setSize) + VCI_LEN_PARAM_READBACK_EXTRA;
    if (cap < total) return 0;
    // Provides the zeros for header bytes 11 to 14 and for the byte after the data, none of which
    // is written below.
    memset(out, 0, total);
    putHeader(out, VCI_CMD_PARAM, m.link);
    VCI_vPutBe32(out + 2, m.hCoP);
    out[6] = m.paramType;
    VCI_vPutBe32(out + 7, m.setSize);
    if (m.setSize) memcpy(out + VCI_LEN_PARAM_HEADER, m.data, m.setSize);
    return total;
}

size_t VCI_uiEncodeIor(uint8_t* out, size_t cap, const VCI_tIor& m) {
    if (cap < VCI_LEN_IOR) return 0;
    putHeader(out, VCI_CMD_IOR, m.link);
    out[2] = m.code;
    VCI_vPutBe32(out + 3, m.result1);
    VCI_vPutBe32(out + 7, m.result2);
    return VCI_LEN_IOR;
}

// The message has a fixed length whatever the text. A null text is sent as an empty one, and a
// longer text is cut without a terminator.
size_t VCI_uiEncodeInfo(uint8_t* out, size_t cap, const char* text) {
    if (cap < VCI_LEN_INFO) return 0;
    // Also zeroes bytes 1 to 5, including the place where other messages carry the link.
    memset(out, 0, VCI_LEN_INFO);
    out[0] = VCI_CMD_INFO;
    size_t n = text ? strnlen(text, VCI_INFO_TEXT_MAX) : 0;
    if (n) memcpy(out + 6, text, n);
    return VCI_LEN_INFO;
}
