// User messages of the engine link: one message per chunk, byte 0 the command (PC to engine)
// or message type (engine to PC), byte 1 the link. Every multi-byte field is big-endian.
// The encoder and decoder here are shared by the engine and the PC library, so the two sides
// cannot drift apart. Decoded messages point into the payload they were decoded from.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- commands and message types -------------------------------------------------------------
enum : uint8_t {
    VCI_CMD_OPEN = 0,
    VCI_CMD_CLOSE = 1,
    VCI_CMD_COP = 2,
    VCI_CMD_RSP = 3,
    VCI_CMD_ERR = 4,
    VCI_CMD_PARAM = 5, // both directions, with different layouts
    VCI_CMD_IOCTL = 6,
    VCI_CMD_IOR = 7,
    VCI_CMD_FILTER = 8,
    VCI_CMD_INFO = 9,
};

// ---- links and their protocol types ---------------------------------------------------------
constexpr unsigned VCI_NUM_LINKS = 245;
constexpr uint8_t VCI_LINK_ENGINE = 255; // IOCTLs that concern the engine as a whole

enum : uint8_t {
    VCI_PROT_KWP2000 = 0, // KWP2000 on K-Line
    VCI_PROT_ISO15765 = 1,
    VCI_PROT_TP20 = 2,
    VCI_PROT_RAWCAN = 3,
    VCI_PROT_MONITOR = 4,
    VCI_PROT_TP16 = 5,
    VCI_PROT_DRIVECTRL = 6,
    VCI_PROT_KW1281 = 7,
    VCI_PROT_NONE = 0xFF,
};

// The fixed partition of the link numbers by protocol type.
constexpr uint8_t VCI_LINK_FIRST_ISO15765 = 0, VCI_LINK_FIRST_TP20 = 200, VCI_LINK_FIRST_TP16 = 210,
                  VCI_LINK_FIRST_KLINE = 220, VCI_LINK_FIRST_RAWCAN = 222, VCI_LINK_MONITOR = 242,
                  VCI_LINK_DRIVECTRL = 243, VCI_LINK_KW1281 = 244;

// Protocol type of a link number (VCI_PROT_NONE for 245 and above).
uint8_t VCI_ubLinkProtocol(uint8_t link);
// Bytes per URID record of a protocol type (0: the protocol has no URID table).
uint32_t VCI_uiUridRecordSize(uint8_t protocol);

// ---- flags, types and handles ---------------------------------------------------------------
enum : uint8_t {
    VCI_OPENFLAG_RAWCAN_FILTER = 0x01,
    VCI_OPENFLAG_ISO15765_FILTER = 0x02,
    VCI_OPENFLAG_HIGHSPEED = 0x04,
};

enum : uint8_t {
    VCI_TXFLAG_TEMP_PARAM_UPDATE = 0x01,
    VCI_TXFLAG_SUPPRESS_POS_RESP = 0x02,
    VCI_TXFLAG_CAN29BIT = 0x04,
};

enum : uint8_t {
    VCI_COP_START_COMM = 1,
    VCI_COP_STOP_COMM = 2,
    VCI_COP_UPDATE_PARAM = 3,
    VCI_COP_SEND_RECV = 4,
    VCI_COP_DELAY = 5,
    VCI_COP_RESTORE_PARAM = 6,
};

enum : uint8_t {
    VCI_TYP_PARAM_ALTL = 0,
    VCI_TYP_PARAM_PL = 1,
    VCI_TYP_PARAM_URID = 2,
    VCI_TYP_PARAM_SINGLE = 3,
    VCI_TYP_PARAM_RESTORE_ALTL = 4,
    VCI_TYP_PARAM_RESTORE_PL = 5,
};

enum : uint8_t { VCI_RESP_POSITIVE = 0, VCI_RESP_NEGATIVE = 1, VCI_RESP_ANY = 2 };

constexpr uint32_t VCI_HCOP_NONE = 0xFFFFFFFFu;      // link-level acknowledges
constexpr uint32_t VCI_HCOP_NOT_A_COP = 0xFFFFFFFEu; // events that belong to no primitive
constexpr uint32_t VCI_TIMESTAMP_NONE = 0xFFFFFFFFu;
constexpr uint32_t VCI_URID_NONE = 0xFFFFFFFEu;
constexpr int32_t VCI_CYCLES_INFINITE = -1;
constexpr int32_t VCI_RECV_CYCLES_MULTIPLE = -2;

// ---- codes of VCI_CMD_ERR -------------------------------------------------------------------
enum : uint16_t {
    VCI_ACK = 0,
    VCI_ERR_INVALID_FILTER_LIST = 3,
    VCI_ERR_OPEN_REFUSED = 15,
    ERR_COP_CMD_QUEUE_FULL = 30,
    VCI_EVT_EXECUTING = 201,
    VCI_EVT_WAITING = 202,
    VCI_EVT_START_OF_MSG = 203,
    VCI_EVT_TRANSMIT_DONE = 204,
    VCI_EVT_TIMING_CHANGE = 205,
    VCI_EVT_REMOTE_FRAME = 206,
    VCI_ERR_PARAM_SET_LENGTH = 302,
    VCI_ERR_RESPONSE_TIMEOUT = 305,
    VCI_ERR_APPL_TIMEOUT = 307,
    VCI_ERR_NRC_COMPLETION_TIMEOUT = 308,
    VCI_ERR_REQUEST_TIMEOUT = 310,
    VCI_ERR_REPETITIONS_EXHAUSTED = 311,
    VCI_ERR_UNEXPECTED_POS_RESP = 312,
    VCI_ERR_COMPARAM_REJECTED = 350,
    VCI_ERR_URID_REJECTED = 351,
    VCI_ERR_URID_NOT_SUPPORTED = 352,
    VCI_ERR_PARAM_TYPE_NOT_SUPPORTED = 353,
    VCI_ERR_FILTERS_NOT_SUPPORTED = 360,
    VCI_ERR_CONNECTION_LOST = 361,
    VCI_ERR_TP_NOT_SENT = 370,
    VCI_ERR_TP_ANSWER_MISSING = 371,
    VCI_ERR_TP_UNEXPECTED_ANSWER = 372,
    VCI_ERR_TP_NEGATIVE_ANSWER = 373,
};

// ---- IOCTL codes ----------------------------------------------------------------------------
enum : uint8_t {
    VCI_IOCTL_VBAT = 5,
    VCI_IOCTL_SET_PROG_VOLTAGE = 6,
    VCI_IOCTL_GET_PROG_VOLTAGE = 7,
    VCI_IOCTL_REMOVE_FILTER = 11,
    VCI_IOCTL_REMOVE_ALL_FILTERS = 12,
    VCI_IOCTL_CABLE_ID = 14,
    VCI_IOCTL_NOP = 15,
    VCI_IOCTL_IGNITION = 16,
    VCI_IOCTL_VERSION = 128,
    QCL_IOCTL_CANCEL_COP = 129,
    VCI_IOCTL_ETH_SWITCH = 130,
    VCI_IOCTL_TIMESTAMP = 131,
    VCI_IOCTL_TRACE_LEVELS = 133,
};
// Whether the engine answers an IOCTL code at all (codes outside the table get no answer).
bool VCI_bKnownIoctl(uint8_t code);

// ---- fixed sizes ----------------------------------------------------------------------------
constexpr size_t VCI_LEN_OPEN = 6;
constexpr size_t VCI_LEN_CLOSE = 2;
constexpr size_t VCI_LEN_COP_HEADER = 29;
constexpr size_t VCI_LEN_EXPRESP_HEADER = 13;
constexpr size_t VCI_LEN_PARAM_HEADER = 15;
constexpr size_t VCI_LEN_IOCTL = 11;
constexpr size_t VCI_LEN_FILTER_HEADER = 7;
constexpr size_t VCI_LEN_FILTER_RECORD = 36;
constexpr size_t VCI_LEN_RSP_HEADER = 34;
constexpr size_t VCI_LEN_ERR = 13;
constexpr size_t VCI_LEN_IOR = 11;
constexpr size_t VCI_LEN_INFO = 106;
constexpr size_t VCI_INFO_TEXT_MAX = 100;
constexpr size_t VCI_LEN_PARAM_READBACK_EXTRA = 16; // a readback is the set size + 16 bytes

// ---- big-endian helpers ---------------------------------------------------------------------
inline uint16_t VCI_uwGetBe16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t VCI_uiGetBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void VCI_vPutBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void VCI_vPutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ---- message records ------------------------------------------------------------------------
struct VCI_tOpen {
    uint8_t link;
    uint8_t bus1;  // connector pin of the resource's first pin (KW1281: line setting)
    uint8_t bus2;  // second pin, 255 when the resource has one
    uint8_t flags; // VCI_OPENFLAG_*
    uint8_t controller;
};

struct VCI_tClose {
    uint8_t link;
};

// One expected-response record of a primitive.
struct VCI_tExpResp {
    uint8_t type; // VCI_RESP_*
    uint32_t acceptanceId;
    uint32_t numPairs;        // n: mask/pattern pairs
    uint32_t numUniqueIds;    // u: 0 = any
    const uint8_t* pairs;     // 2n bytes: mask, pattern, mask, pattern ...
    const uint8_t* uniqueIds; // 4u bytes, big-endian each
};
inline uint8_t VCI_ubExpRespMask(const VCI_tExpResp& r, uint32_t i) {
    return r.pairs[2 * i];
}
inline uint8_t VCI_ubExpRespPattern(const VCI_tExpResp& r, uint32_t i) {
    return r.pairs[2 * i + 1];
}
inline uint32_t VCI_uiExpRespUniqueId(const VCI_tExpResp& r, uint32_t i) {
    return VCI_uiGetBe32(r.uniqueIds + 4 * i);
}
inline size_t VCI_uiExpRespSize(const VCI_tExpResp& r) {
    return VCI_LEN_EXPRESP_HEADER + 2 * size_t(r.numPairs) + 4 * size_t(r.numUniqueIds);
}

struct VCI_tCop {
    uint8_t link;
    uint32_t hCoP;
    uint32_t delay;        // 0.1 ms, delay primitive only
    int32_t numSendCycles; // -1 infinite; 2 or more, or -1: cyclic
    int32_t numRecvCycles; // -1 infinite, -2 collect until the application timer ends
    uint8_t txFlags;       // VCI_TXFLAG_*
    uint8_t copType;       // VCI_COP_*
    const uint8_t* request;
    uint32_t requestLen;
    const uint8_t* tempParams; // an application+transport block (and optional URID records)
    uint32_t tempParamsLen;
    uint8_t numExpResp;
    const uint8_t* expResp; // the records back to back, already checked to fit
    size_t expRespLen;
};
// Iterates the expected-response records of a decoded primitive: *offset starts at 0.
// Returns false after the last record.
bool VCI_bNextExpResp(const VCI_tCop& cop, size_t* offset, VCI_tExpResp* out);

struct VCI_tParam {
    uint8_t link;
    uint32_t hCoP;
    uint8_t paramType; // VCI_TYP_PARAM_*
    uint32_t dataSize;
    uint32_t numUrid; // type 2 only
    const uint8_t* data;
};

struct VCI_tIoctl {
    uint8_t link;
    uint8_t code;
    uint32_t input1;
    uint32_t input2;
};

struct VCI_tFilterRecord {
    uint32_t type; // 1 pass, 2 block
    uint32_t number;
    uint32_t compareSize;
    const uint8_t* mask;    // 12 bytes
    const uint8_t* pattern; // 12 bytes
};

struct VCI_tFilter {
    uint8_t link;
    uint8_t selector;    // anything but 0: the engine ignores the message
    uint32_t byteLength; // L; a length that is no multiple of 36 is the engine's error 3
    const uint8_t* records;
};
inline uint32_t VCI_uiFilterCount(const VCI_tFilter& f) {
    return f.byteLength / uint32_t(VCI_LEN_FILTER_RECORD);
}
void VCI_vGetFilterRecord(const VCI_tFilter& f, uint32_t index, VCI_tFilterRecord* out);

struct VCI_tRsp {
    uint8_t link;
    uint32_t hCoP;
    uint32_t uniqueRespId;
    uint32_t acceptanceId;
    uint32_t txTimestamp;
    uint32_t rxTimestamp;
    uint8_t idSize;     // 4, or 2 on TP 2.0 links (K-Line: number of header bytes)
    uint8_t idBytes[6]; // bytes 24..29 as they travel (identifier, or K-Line frame bytes)
    const uint8_t* data;
    uint32_t dataLen;
};
// The receive identifier of a response (big-endian in idSize bytes, 2 or 4).
uint32_t VCI_uiRspRxId(const VCI_tRsp& r);

struct VCI_tErr {
    uint8_t link;
    uint32_t hCoP;
    uint32_t timestamp;
    uint16_t code;
    uint8_t extra;
};

struct VCI_tParamReadback {
    uint8_t link;
    uint32_t hCoP;
    uint8_t paramType; // 4 or 5
    uint32_t setSize;
    const uint8_t* data;
};

struct VCI_tIor {
    uint8_t link;
    uint8_t code;
    uint32_t result1;
    uint32_t result2;
};

struct VCI_tInfo {
    char text[VCI_INFO_TEXT_MAX + 1]; // always zero-terminated here
};

// ---- decoding -------------------------------------------------------------------------------
enum VCI_eDecode : int {
    VCI_DEC_OK = 0,
    VCI_DEC_MALFORMED = -1, // shorter than its layout, or a variable part that does not fit
    VCI_DEC_UNKNOWN = -2,   // command or message type not of this direction
    VCI_DEC_BAD_LINK = -3,  // link numbers 245 to 254 (or 255 where only IOCTLs may use it)
};

// A message from the PC, as the engine receives it.
struct VCI_tPcMsg {
    uint8_t cmd;
    union {
        VCI_tOpen open;
        VCI_tClose close;
        VCI_tCop cop;
        VCI_tParam param;
        VCI_tIoctl ioctl;
        VCI_tFilter filter;
    };
};
VCI_eDecode VCI_eDecodePcMsg(const uint8_t* msg, size_t len, VCI_tPcMsg* out);

// A message from the engine, as the PC receives it.
struct VCI_tEngineMsg {
    uint8_t type;
    union {
        VCI_tRsp rsp;
        VCI_tErr err;
        VCI_tParamReadback param;
        VCI_tIor ior;
        VCI_tInfo info;
    };
};
VCI_eDecode VCI_eDecodeEngineMsg(const uint8_t* msg, size_t len, VCI_tEngineMsg* out);

const char* VCI_szDecodeResult(VCI_eDecode r);

// ---- encoding -------------------------------------------------------------------------------
// Each encoder writes one whole message into out (capacity cap) and returns its length, or 0
// when it does not fit. The VCI_uiSize* functions give the length in advance.
size_t VCI_uiEncodeOpen(uint8_t* out, size_t cap, const VCI_tOpen& m);
size_t VCI_uiEncodeClose(uint8_t* out, size_t cap, const VCI_tClose& m);
size_t VCI_uiSizeCop(const VCI_tCop& m, const VCI_tExpResp* exp);
// The expected responses come from exp[0 .. m.numExpResp-1]; m.expResp is not read.
size_t VCI_uiEncodeCop(uint8_t* out, size_t cap, const VCI_tCop& m, const VCI_tExpResp* exp);
size_t VCI_uiEncodeParam(uint8_t* out, size_t cap, const VCI_tParam& m);
size_t VCI_uiEncodeIoctl(uint8_t* out, size_t cap, const VCI_tIoctl& m);
// Filter records come from recs[0 .. count-1]; byteLength is count * 36.
size_t VCI_uiEncodeFilter(uint8_t* out, size_t cap, uint8_t link, const VCI_tFilterRecord* recs,
                          uint32_t count);

inline size_t VCI_uiSizeRsp(uint32_t dataLen) {
    return VCI_LEN_RSP_HEADER + dataLen;
}
size_t VCI_uiEncodeRsp(uint8_t* out, size_t cap, const VCI_tRsp& m);
// Sets idSize and idBytes of a response for a receive identifier in 4 bytes (or 2 on TP 2.0).
void VCI_vSetRspRxId(VCI_tRsp* r, uint32_t rxId, uint8_t idSize);
size_t VCI_uiEncodeErr(uint8_t* out, size_t cap, const VCI_tErr& m);
size_t VCI_uiEncodeParamReadback(uint8_t* out, size_t cap, const VCI_tParamReadback& m);
size_t VCI_uiEncodeIor(uint8_t* out, size_t cap, const VCI_tIor& m);
// Always VCI_LEN_INFO bytes; a text of 100 characters or more fills bytes 6..105 unterminated.
size_t VCI_uiEncodeInfo(uint8_t* out, size_t cap, const char* text);
