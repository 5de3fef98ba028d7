// ISO 15765-2 frames on classic CAN: protocol control information, the frame builders and the
// parser. Pure functions on byte arrays; nothing here keeps state, reads a clock or touches the
// bus, so the transport's state machine, simulators and tests can share them.
//
// Layout (the PCI byte moves one place to the right when extended addressing puts the
// target address first):
//   SF  [ea] 0x0L  data...             L = SF_DL 1..7 (1..6 extended)
//   FF  [ea] 0x1H  LL  data...         FF_DL 12 bits, above what a SF carries; DLC 8
//   CF  [ea] 0x2N  data...             N = sequence number, low 4 bits
//   FC  [ea] 0x3S  BS  STmin           S = flow status 0 CTS, 1 WAIT, 2 overflow
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint8_t TPC_CAN_MAX_DLC = 8;
constexpr uint16_t TPC_MAX_MESSAGE = 4095; // largest FF_DL of the 12-bit length field

enum class TpPci : uint8_t { SF = 0x0, FF = 0x1, CF = 0x2, FC = 0x3 };
enum TpFlowStatus : uint8_t { TPC_FS_CTS = 0, TPC_FS_WAIT = 1, TPC_FS_OVFLW = 2 };

// Reserved STmin values ask for the longest separation the standard defines (127 ms).
constexpr uint32_t TPC_STMIN_RESERVED_100US = 1270;
constexpr uint8_t TPC_STMIN_MAX_MS = 0x7F;

// Target address of the frames one side sends (extended addressing) or receives.
struct TpAddr {
    bool ext;     // an address byte precedes the PCI
    uint8_t addr; // the address byte sent; received address bytes are skipped
};

inline uint8_t TPC_uiOffset(bool ext) {
    return ext ? 1 : 0;
}
// Data bytes of a SF, of a FF and of a full CF.
inline uint8_t TPC_uiSfCapacity(bool ext) {
    return uint8_t(7 - TPC_uiOffset(ext));
}
inline uint8_t TPC_uiFfPayload(bool ext) {
    return uint8_t(6 - TPC_uiOffset(ext));
}
inline uint8_t TPC_uiCfCapacity(bool ext) {
    return uint8_t(7 - TPC_uiOffset(ext));
}

// ---- builders: each fills frame[0..n) and returns n (0 when the data do not fit) ----

inline uint8_t TPC_uiPutAddr(uint8_t* frame, const TpAddr& a) {
    if (a.ext) frame[0] = a.addr;
    return TPC_uiOffset(a.ext);
}

inline uint8_t TPC_uiBuildSf(uint8_t* frame, const TpAddr& a, const uint8_t* data, uint16_t len) {
    if (len == 0 || len > TPC_uiSfCapacity(a.ext)) return 0;
    uint8_t n = TPC_uiPutAddr(frame, a);
    frame[n++] = uint8_t(len);
    memcpy(frame + n, data, len);
    return uint8_t(n + len);
}

// The first TPC_uiFfPayload bytes of data go into the FF.
inline uint8_t TPC_uiBuildFf(uint8_t* frame, const TpAddr& a, uint16_t total, const uint8_t* data) {
    if (total <= TPC_uiSfCapacity(a.ext) || total > TPC_MAX_MESSAGE) return 0;
    uint8_t n = TPC_uiPutAddr(frame, a);
    frame[n++] = uint8_t(0x10 | (total >> 8));
    frame[n++] = uint8_t(total);
    memcpy(frame + n, data, TPC_uiFfPayload(a.ext));
    return TPC_CAN_MAX_DLC;
}

// Takes min(remaining, CF capacity) bytes of data; *taken tells how many.
inline uint8_t TPC_uiBuildCf(uint8_t* frame, const TpAddr& a, uint8_t sn, const uint8_t* data,
                             uint16_t remaining, uint8_t* taken) {
    uint8_t cap = TPC_uiCfCapacity(a.ext);
    uint8_t k = remaining < cap ? uint8_t(remaining) : cap;
    uint8_t n = TPC_uiPutAddr(frame, a);
    frame[n++] = uint8_t(0x20 | (sn & 0x0F));
    memcpy(frame + n, data, k);
    *taken = k;
    return uint8_t(n + k);
}

inline uint8_t TPC_uiBuildFc(uint8_t* frame, const TpAddr& a, uint8_t fs, uint8_t bs,
                             uint8_t stmin) {
    uint8_t n = TPC_uiPutAddr(frame, a);
    frame[n++] = uint8_t(0x30 | (fs & 0x0F));
    frame[n++] = bs;
    frame[n++] = stmin;
    return n;
}

// Pads a frame of n bytes to 8 with the filler when padding is on; returns the DLC.
inline uint8_t TPC_uiPad(uint8_t* frame, uint8_t n, bool pad, uint8_t filler) {
    if (!pad || n >= TPC_CAN_MAX_DLC) return n;
    memset(frame + n, filler, TPC_CAN_MAX_DLC - n);
    return TPC_CAN_MAX_DLC;
}

// ---- STmin ----

// Separation time (100 µs) that a received STmin byte asks for: 0x00..0x7F milliseconds,
// 0xF1..0xF9 100..900 µs, every reserved value the longest, 127 ms. 0 stays 0; the caller
// decides what an STmin of 0 means.
inline uint32_t TPC_uiStMinTo100us(uint8_t s) {
    if (s <= TPC_STMIN_MAX_MS) return uint32_t(s) * 10u;
    if (s >= 0xF1 && s <= 0xF9) return uint32_t(s - 0xF0);
    return TPC_STMIN_RESERVED_100US;
}

// STmin byte of an own FC for a separation time in 100 µs: whole milliseconds, capped at the
// largest millisecond value so that the byte never lands in a reserved or µs range.
inline uint8_t TPC_uiStMinByte(uint32_t t100us) {
    uint32_t ms = t100us / 10u;
    return ms > TPC_STMIN_MAX_MS ? TPC_STMIN_MAX_MS : uint8_t(ms);
}

// ---- parser ----

enum class TpParse : uint8_t {
    OK,
    TOO_SHORT,      // the DLC does not hold what the PCI announces
    INVALID_LENGTH, // SF_DL 0 or above a SF's capacity, FF_DL not above it, DLC above 8
    UNKNOWN_TYPE,   // PCI type none of SF, FF, CF, FC
};

struct TpFrameView {
    TpPci type;
    uint16_t dl;            // SF_DL or FF_DL
    uint8_t sn;             // CF
    uint8_t fs, bs, stmin;  // FC
    const uint8_t* payload; // SF, FF and CF data bytes
    uint8_t payloadLen;     // SF: SF_DL; FF: its fixed part; CF: all bytes after the PCI
};

// Reads one received frame; every byte is read only after the DLC is known to hold it.
inline TpParse TPC_eParse(const uint8_t* data, uint8_t dlc, bool ext, TpFrameView* v) {
    *v = TpFrameView{};
    if (dlc > TPC_CAN_MAX_DLC) return TpParse::INVALID_LENGTH;
    uint8_t off = TPC_uiOffset(ext);
    if (dlc < off + 1) return TpParse::TOO_SHORT;
    uint8_t pci = data[off];
    uint8_t low = pci & 0x0F;
    switch (pci >> 4) {
    case 0x0:
        v->type = TpPci::SF;
        if (low == 0 || low > TPC_uiSfCapacity(ext)) return TpParse::INVALID_LENGTH;
        if (dlc < off + 1 + low) return TpParse::TOO_SHORT;
        v->dl = low;
        v->payload = data + off + 1;
        v->payloadLen = low;
        return TpParse::OK;
    case 0x1:
        v->type = TpPci::FF;
        if (dlc < TPC_CAN_MAX_DLC) return TpParse::TOO_SHORT;
        v->dl = uint16_t(low << 8 | data[off + 1]);
        // A FF whose length a SF could carry (or 0) is no valid FF: it is ignored.
        if (v->dl <= TPC_uiSfCapacity(ext)) return TpParse::INVALID_LENGTH;
        v->payload = data + off + 2;
        v->payloadLen = TPC_uiFfPayload(ext);
        return TpParse::OK;
    case 0x2:
        v->type = TpPci::CF;
        if (dlc < off + 2) return TpParse::TOO_SHORT;
        v->sn = low;
        v->payload = data + off + 1;
        v->payloadLen = uint8_t(dlc - off - 1);
        return TpParse::OK;
    case 0x3:
        v->type = TpPci::FC;
        if (dlc < off + 3) return TpParse::TOO_SHORT;
        v->fs = low;
        v->bs = data[off + 1];
        v->stmin = data[off + 2];
        return TpParse::OK;
    default:
        return TpParse::UNKNOWN_TYPE;
    }
}
