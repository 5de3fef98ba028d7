// The engine-board link of a network VCI: one TCP connection on the control port carries a
// strict request/reply dialog, each message an 8-byte header and its payload; a second port
// (debug) carries the board's trace text. Both ends (the PC's link and the simulated board) use
// these layouts. Little-endian throughout.
//
// Header, both directions:
//   0 u8   request code            (the reply repeats it)
//   1 u8   sequence number         (the reply repeats it)
//   2 i16  0 / the engine's status (0, or the board's error code)
//   4 u16  0 / battery voltage in mV (0xFFFE: no measurement)
//   6 u16  payload length
//
// Payloads by request code:
//   1  keep-alive          none -> none
//   2  greeting            none -> up to 250 bytes
//   3  engine service      service number + arguments -> u16 result word + values
//   4, 8, 14, 15, 16       code or file transfer (the code is the transfer kind): a name
//                          message [4, name, 0] or a chunk [flags, up to 10000 bytes] -> u16
//                          result word (kind 14: + the debug log)
//   9  stream transfer     [u16 n, u16 taken | 0x8000, n stream bytes]
//                          -> [u16 m, u16 accepted, m stream bytes] (+ 0xA0: power down)
//   10 boot from flash     the flash entry name and its zero -> u16 result word
//   12 terminate           none
//   13 link settings       u32 resync attempts, u32 receive time-out ms, u8 report low battery
//   32 program a file      100 bytes control code, 30 bytes name, u16 value -> result word
//
// The monitoring file (service 16) is one request [header code 3, length 1][16] whose reply is
// [header][u32 length][length bytes of monitoring blocks].
#pragma once
#include <cstddef>
#include <cstdint>

namespace ebwire {

constexpr uint16_t kControlPort = 4000;
constexpr uint16_t kDebugPort = 4002;

constexpr size_t kHeaderBytes = 8;
// A payload up to this length leaves in one send with its header; a longer one in a second.
constexpr uint16_t kOneSendPayloadMax = 4094;
constexpr uint16_t kBatteryNone = 0xFFFE;

enum Code : uint8_t {
    kKeepAlive = 1,
    kGreeting = 2,
    kService = 3,
    kTransferFlash = 4,
    kTransferRamImage = 8,
    kStream = 9,
    kBootFromFlash = 10,
    kTerminate = 12,
    kLinkSettings = 13,
    kTransferDebugLog = 14,
    kTransferProtocol = 15,
    kTransferOperatingCode = 16,
    kProgramFile = 32,
};

struct Header {
    uint8_t code = 0;
    uint8_t sequence = 0;
    int16_t status = 0;
    uint16_t battery = 0;
    uint16_t length = 0;
};
void encodeHeader(const Header& h, uint8_t out[kHeaderBytes]);
Header decodeHeader(const uint8_t in[kHeaderBytes]);

// ---- stream transfer (code 9) ----
constexpr size_t kStreamHeadBytes = 4;
constexpr uint16_t kStreamDataMax = 4090;
// Bit 15 of the request's second word: the n bytes are all the PC has pending.
constexpr uint16_t kStreamAllPending = 0x8000;
// The byte behind a reply's stream that announces the board's power-down.
constexpr uint8_t kPowerDownMark = 0xA0;
// The largest stream reply the PC reads (head, data and the mark cut off behind it).
constexpr uint16_t kStreamReplyCapacity = kStreamHeadBytes + kStreamDataMax;

// ---- link settings (code 13) ----
constexpr size_t kLinkSettingsBytes = 9;
struct LinkSettings {
    uint32_t resyncAttempts = 0;
    uint32_t receiveTimeoutMs = 0;
    uint8_t reportLowBattery = 0;
};
void encodeLinkSettings(const LinkSettings& s, uint8_t out[kLinkSettingsBytes]);
LinkSettings decodeLinkSettings(const uint8_t in[kLinkSettingsBytes]);

// ---- code and file transfers ----
constexpr uint8_t kNameMessage = 4;
constexpr uint32_t kChunkDataMax = 10000;
constexpr uint8_t kChunkFirst = 0x01; // only when no name message went before
constexpr uint8_t kChunkLast = 0x02;  // the chunk that carries the shorter rest
// The name of the flash work file on the board.
constexpr const char* kFlashWorkName = "TmpFlashFile.dat";

// The flash work file: a leading header (compressed 0, uncompressed = the file's length,
// sequence 0), then per piece of at most 8192 bytes a header and the piece compressed (zlib).
constexpr uint32_t kWorkFileMagic = 0x2EF96CD1;
constexpr uint32_t kWorkPieceBytes = 8192;
// The monitoring file: blocks of 18-byte CAN monitor records, bit 31 of the sequence word
// marks a compressed block.
constexpr uint32_t kMonitorBlockMagic = 0x65AFE672;
constexpr uint32_t kMonitorCompressed = 0x80000000;
constexpr uint32_t kMonitorSequenceMask = 0x7FFFFFFF;

// Both block headers: magic, stored length, length after unpacking, sequence word, and the
// CRC-32 (zlib's) of the 16 bytes before it, which the encoding side computes.
constexpr size_t kBlockHeaderBytes = 20;
struct BlockHeader {
    uint32_t magic = 0;
    uint32_t storedLength = 0;
    uint32_t dataLength = 0;
    uint32_t sequence = 0;
    uint32_t crc = 0;
};
void encodeBlockHeader(const BlockHeader& h, uint8_t out[kBlockHeaderBytes]);
BlockHeader decodeBlockHeader(const uint8_t in[kBlockHeaderBytes]);

// ---- flash program (code 32) ----
constexpr size_t kProgramControlCodeBytes = 100;
constexpr size_t kProgramNameBytes = 30;
constexpr size_t kProgramPayloadBytes = kProgramControlCodeBytes + kProgramNameBytes + 2;

// ---- services (code 3): the first payload byte ----
enum Service : uint8_t {
    kServiceGreetingCheck = 3, // the link set-up's own
    kServiceAnalog = 6,        // -> result, battery mV, pin mV, counter
    kServiceMux = 7,           // [pin, second pin, 1 select | 2 measure] -> result, value
    kServiceDriverType = 8,
    kServiceCableType = 9,
    kServiceStartFirmware = 11,
    kServiceMonitorFile = 16,
    kServiceInfo = 17, // -> 80 bytes
};
// The reply buffer of a service.
constexpr uint16_t kServiceReplyCapacity = 250;

// Little-endian helpers.
inline uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace ebwire
