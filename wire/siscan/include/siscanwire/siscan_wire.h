// The slave-handled CAN objects (transmit objects sent by the slave periodically or on request,
// receive objects that keep the last frame of their identifier): the commands of the serial
// link (payload of request type 13) and of the slave link (after the byte '@'), and the blocks
// they take in a card's dual-port RAM. Every multi-byte number is little-endian.
//
//   command  payload after the command byte                           reply
//   2  / 21  open transmit / receive: slot, channel, mode, u32 id       status, handle
//   5  / 24  close transmit / receive: handle                           status
//   9        define: handle, u16 count, u32 id, u32 0, 8 data, u8 data  status
//            length, u8 compiled code length n, n code bytes
//   12       transmit status: handle                                    status, u32, u32
//   14 / 33  control transmit / receive object: handle, sub-code        status
//   18 / 37  control transmit / receive group: sub-code, u32 mask low,  status
//            u16 mask high (bit i: object slot i of the channel)
//   31       read receive message: handle                               status, u8 length, 8
//                                                                       data, u32 x3 (22 bytes)
//
// Dual-port RAM: a block is an unused channel area of the card (124 bytes, its byte 0 the state;
// the PC writes 8 to take it). The 122 bytes from 2 hold three 32-byte object areas (at 2, 34,
// 66) or, in the first block taken, the 38-byte header and two object areas (at 40, 72). Every
// area and the header carry a two-sided lock: turn, PC flag, slave flag (the PC's side: its flag
// 1, the turn 0, then wait until the turn is not 0 or the slave's flag is 0).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace siscanwire {

constexpr unsigned kSlots = 48;
constexpr unsigned kDataBytes = 8;

// ---- commands ----
constexpr uint8_t kOpenTx = 2;
constexpr uint8_t kCloseTx = 5;
constexpr uint8_t kDefineTx = 9;
constexpr uint8_t kTxStatus = 12;
constexpr uint8_t kControlTx = 14;
constexpr uint8_t kGroupTx = 18;
constexpr uint8_t kOpenRx = 21;
constexpr uint8_t kCloseRx = 24;
constexpr uint8_t kReadRx = 31;
constexpr uint8_t kControlRx = 33;
constexpr uint8_t kGroupRx = 37;

// The define's fixed part after the command byte; the code length stands at its end.
constexpr size_t kDefineFixed = 21;
constexpr size_t kDefineCodeLength = 20;
// The compiled control code: at most this many bytes with its end byte.
constexpr size_t kCodeMax = 100;
// The read's reply.
constexpr size_t kReadReply = 22;

// The payload length of a command after its command byte (`payload` holds `have` bytes of it):
// 1 and the length in *length, 0 when more bytes are needed, -1 for no command of the set.
inline int payloadLength(uint8_t command, const uint8_t* payload, size_t have, size_t* length) {
    switch (command) {
    case kOpenTx:
    case kOpenRx:
    case kGroupTx:
    case kGroupRx:
        *length = 7;
        return 1;
    case kCloseTx:
    case kCloseRx:
    case kTxStatus:
    case kReadRx:
        *length = 1;
        return 1;
    case kControlTx:
    case kControlRx:
        *length = 2;
        return 1;
    case kDefineTx:
        if (have <= kDefineCodeLength) return 0;
        *length = kDefineFixed + payload[kDefineCodeLength];
        return 1;
    default:
        return -1;
    }
}

// ---- the commands' bytes (command byte first) and their replies ----

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Room for the longest command: a define with the longest code.
constexpr size_t kCommandMax = 1 + kDefineFixed + kCodeMax;

// Open (kOpenTx or kOpenRx): 8 bytes.
inline size_t putOpen(uint8_t* out, uint8_t command, uint8_t slot, uint8_t channel, uint8_t mode,
                      uint32_t id) {
    out[0] = command;
    out[1] = slot;
    out[2] = channel;
    out[3] = mode;
    put32(out + 4, id);
    return 8;
}
// Close, status, read: the command and the handle.
inline size_t putHandle(uint8_t* out, uint8_t command, uint8_t handle) {
    out[0] = command;
    out[1] = handle;
    return 2;
}
// Object control: the command, the handle, the sub-code.
inline size_t putControl(uint8_t* out, uint8_t command, uint8_t handle, uint8_t sub) {
    out[0] = command;
    out[1] = handle;
    out[2] = sub;
    return 3;
}
// Group control: the command, the sub-code, the 48-bit mask (u32 low, u16 high).
inline size_t putGroup(uint8_t* out, uint8_t command, uint8_t sub, uint64_t mask) {
    out[0] = command;
    out[1] = sub;
    put32(out + 2, uint32_t(mask));
    put16(out + 6, uint16_t(mask >> 32));
    return 8;
}
// Define: `out` holds kCommandMax bytes; a code beyond kCodeMax is not written (0 returned).
inline size_t putDefine(uint8_t* out, uint8_t handle, uint16_t count, uint32_t id,
                        const uint8_t data[kDataBytes], uint8_t length, const uint8_t* code,
                        size_t codeLength) {
    if (codeLength > kCodeMax) return 0;
    out[0] = kDefineTx;
    out[1] = handle;
    put16(out + 2, count);
    put32(out + 4, id);
    put32(out + 8, 0);
    std::memcpy(out + 12, data, kDataBytes);
    out[20] = length;
    out[21] = uint8_t(codeLength);
    if (codeLength) std::memcpy(out + 22, code, codeLength);
    return 1 + kDefineFixed + codeLength;
}

// The status reply: status, u32, u32.
constexpr size_t kStatusReply = 9;
// The read reply: status, length, 8 data bytes, three u32 values.
struct ReadReply {
    uint8_t status;
    uint8_t length; // as the slave states it
    uint8_t data[kDataBytes];
    uint32_t values[3];
};
inline ReadReply getReadReply(const uint8_t reply[kReadReply]) {
    ReadReply r{reply[0], reply[1], {}, {get32(reply + 10), get32(reply + 14), get32(reply + 18)}};
    std::memcpy(r.data, reply + 2, kDataBytes);
    return r;
}

// ---- sub-codes ----
constexpr uint8_t kTxTake = 1;     // take the message fields (after open and define)
constexpr uint8_t kTxStart = 2;    // transmit object: start
constexpr uint8_t kTxStop = 4;     // transmit object: stop
constexpr uint8_t kTxSend = 8;     // transmit object: send once now
constexpr uint8_t kRelease = 16;   // before a close (after a stop)
constexpr uint8_t kGroupStart = 2; // transmit group
constexpr uint8_t kGroupSend = 3;
constexpr uint8_t kGroupStop = 4;
constexpr uint8_t kRxStart = 2; // receive object
constexpr uint8_t kRxStop = 4;
constexpr uint8_t kRxGroupStart = 5; // receive group
constexpr uint8_t kRxGroupStop = 6;

// ---- the blocks in dual-port RAM (offsets within a channel area, then within a structure) ----
constexpr uint8_t kBlockState = 8;
constexpr uint32_t kBlockClear = 2; // the 122 bytes the PC clears
constexpr uint32_t kBlockClearBytes = 122;
constexpr uint32_t kAreaBytes = 32;
constexpr uint32_t kAreasPerBlock = 3;
constexpr uint32_t kAreaAt[kAreasPerBlock] = {2, 34, 66};
constexpr uint32_t kHeaderAt = 2;
constexpr uint32_t kHeaderAreasPerBlock = 2;
constexpr uint32_t kHeaderAreaAt[kHeaderAreasPerBlock] = {40, 72};

// Header.
constexpr uint32_t kHdrTurn = 0;
constexpr uint32_t kHdrPcFlag = 1;
constexpr uint32_t kHdrSlaveFlag = 2;
constexpr uint32_t kHdrGroupSub = 3;
constexpr uint32_t kHdrGroupMask = 4;            // 6 bytes
constexpr uint32_t kHdrBitmap[3] = {20, 26, 32}; // 6 bytes each
constexpr unsigned kBitmapTxRequest = 0;
constexpr unsigned kBitmapRxRequest = 1;
constexpr unsigned kBitmapCodeTransfer = 2;
constexpr uint32_t kMaskBytes = 6;

// Transmit object area.
constexpr uint32_t kTxCount = 0;       // u16
constexpr uint32_t kTxId = 2;          // u32
constexpr uint32_t kTxStatusValue = 6; // u32
constexpr uint32_t kTxData = 10;       // 8 bytes
constexpr uint32_t kTxLength = 18;
constexpr uint32_t kTxCommand = 19; // the PC writes a sub-code, the slave sets it back to 0
constexpr uint32_t kTxCodeFlags = 20;
constexpr uint32_t kTxChannel = 21;
constexpr uint32_t kTxOpenValue = 22; // u32
constexpr uint32_t kTxMode = 26;
constexpr uint32_t kTxTurn = 27;
constexpr uint32_t kTxPcFlag = 28;
constexpr uint32_t kTxSlaveFlag = 29;
// The code-transfer flags: a piece waits, the first piece, the last piece.
constexpr uint8_t kCodePiece = 1;
constexpr uint8_t kCodeFirst = 2;
constexpr uint8_t kCodeLast = 4;
constexpr uint32_t kCodePieceBytes = 8;

// Receive object area.
constexpr uint32_t kRxTurn = 0;
constexpr uint32_t kRxPcFlag = 1;
constexpr uint32_t kRxSlaveFlag = 2;
constexpr uint32_t kRxCommand = 3;
constexpr uint32_t kRxChannel = 4;
constexpr uint32_t kRxId = 6; // u32
constexpr uint32_t kRxMode = 10;
constexpr uint32_t kRxLength = 11;
constexpr uint32_t kRxData = 12;   // 8 bytes
constexpr uint32_t kRxValueA = 20; // u32 each
constexpr uint32_t kRxValueB = 24;
constexpr uint32_t kRxValueC = 28;

// Mailbox commands of the card's system area.
constexpr uint8_t kMbRegisterHeader = 15; // u16 block index at 14, u16 DPR offset at 16
constexpr uint8_t kMbOpenTx = 17;         // u16 slot at 14, u16 DPR offset of the area at 16
constexpr uint8_t kMbCloseTx = 18;        // u16 slot at 14
constexpr uint8_t kMbOpenRx = 19;
constexpr uint8_t kMbCloseRx = 20;

// A 48-bit object mask as six bytes, and back.
inline void putMask(uint8_t* out, uint64_t mask) {
    for (uint32_t i = 0; i < kMaskBytes; ++i)
        out[i] = uint8_t(mask >> (8 * i));
}
inline uint64_t getMask(const uint8_t* in) {
    uint64_t mask = 0;
    for (uint32_t i = 0; i < kMaskBytes; ++i)
        mask |= uint64_t(in[i]) << (8 * i);
    return mask;
}

} // namespace siscanwire
