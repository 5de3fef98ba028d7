// The command stream of the slave link, PC to slave: each command is its command byte and its
// payload, multi-byte numbers little-endian. One writer (the PC's command send) puts commands
// whole and in order; the slave reads them in order, so it must know every command's length.
//
//   byte  payload                                              length
//   0x01  0x00, 0x00                                           3       interrogate
//   0x02  u16 n, n bytes                                       3 + n   echo
//   0x03  -                                                    1       versions
//   0x04  -                                                    1       reboot into the RAM monitor
//   0x05  u32 guard word                                       5       slave boot step
//   0x06 0x10 0x11  segment records (u32 address, u16 n, n bytes, u16 check word) up to and
//         with the empty one (address 0, n 0)                 1 + the records   image load
//         (a name given to the load goes first as a record at address kLoadNameAddress)
//   0x07  -                                                    1       debug block
//   0x14  mode, configuration, flags, 0                        5       start the operating code
//   0x15  -                                                    1       erase the slave flash
//   0x20  mode                                                 2       slave configuration
//   0x21  code, n, n bytes                                     3 + n   TL control
//   0x22  -                                                    1       slave counters
//   0x23  u32 id, n, n bytes (200, kind, controller, code)     6 + n   tester present start
//   0x24  u32 id                                               5       tester present stop
//   0x25  u32 id                                               5       tester present status
//   0x26  0, kind, controller, 0, n, n code bytes              6 + n   open channel
//   0x27  slave channel                                        2       close channel
//   0x2B  channel, type, flags, c, d, code and data            6 + (c & 0x7F) + d
//                                                                      (+ 256 when c has bit 7)
//   0x2C  monitor, 0                                           3       TL monitor reset
//   0x2D  monitor, value                                       3       TL monitor switch
//   0x30  channel, u32 CRC, 20 name bytes                      26      protocol query
//   0x31  n, n name bytes, u16 size, m, m bytes                5 + n + m  first protocol piece
//   0x32  m, m bytes                                           2 + m   further protocol piece
//   0x33  -                                                    1       analog values
//   0x34  service, n, n bytes                                  3 + n   slave service
//   0x35  channel, n, n bytes                                  3 + n   slave dialog write
//   0x36  channel, n, n bytes                                  3 + n   slave data write
//   0x37  flag                                                 2       set slave flag
//   0x38  byte, u16 value                                      4       slave control
//   0x39  channel, u16 value                                   4       set slave value
//   0x3A  channel                                              2       get slave value
//   0x3B  ring, kind group                                     3       monitor reset
//   0x3C  ring, value                                          3       monitor switch
//   0x3D  byte                                                 2       engine-board boot step
//   0x50 0x52 0x56 0x58 0x59 0x5A  -                           1       flash-disk services
//   0x51 0x54 0x55 0x60  n, n name bytes                       2 + n
//   0x53  u32 length, u32 value, flag, n, n name bytes, then length file bytes
//                                                              11 + n + length
//   0x57  u32 address, u32 length                              9
//   0x5B  byte, n, n name bytes                                3 + n
//   0x5C  byte, u32 value                                      6
//   0x5D  0, n, n bytes, m, m bytes                            4 + n + m
//   0x5E  u32, u32, u32, byte, n, n name bytes                 15 + n
//   0x5F  u32 address, u32 length, then length data bytes      9 + length
//   0x40  SISCAN command, its payload (siscanwire/siscan_wire.h) 2 + payload
//
// Any other byte is not a command of this set (the image loads come with their back-ends).
#pragma once
#include <cstddef>
#include <cstdint>

namespace slwire {

// The slave link's words are little-endian.
inline uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint8_t kCmdInterrogate = 0x01;
constexpr uint8_t kCmdEcho = 0x02;
constexpr uint8_t kCmdVersions = 0x03;
constexpr uint8_t kCmdReboot = 0x04;
constexpr uint8_t kCmdBootGuard = 0x05;
constexpr uint8_t kCmdLoadServer = 0x06;
constexpr uint8_t kCmdLoadRam = 0x10;
constexpr uint8_t kCmdLoadFlash = 0x11;
// The address of the record that carries an image load's name: no image lies there.
constexpr uint32_t kLoadNameAddress = 0xFFFFFFFF;
constexpr uint8_t kCmdDebugBlock = 0x07;
constexpr uint8_t kCmdBoot = 0x14;
constexpr uint8_t kCmdEraseFlash = 0x15;
constexpr uint8_t kCmdSlaveConfiguration = 0x20;
constexpr uint8_t kCmdTLControl = 0x21;
constexpr uint8_t kCmdCounters = 0x22;
constexpr uint8_t kCmdTesterPresentStart = 0x23;
constexpr uint8_t kCmdTesterPresentStop = 0x24;
constexpr uint8_t kCmdTesterPresentStatus = 0x25;
constexpr uint8_t kCmdOpenChannel = 0x26;
constexpr uint8_t kCmdCloseChannel = 0x27;
constexpr uint8_t kCmdChannelFrame = 0x2B;
constexpr uint8_t kCmdTLMonitorReset = 0x2C;
constexpr uint8_t kCmdTLMonitorSwitch = 0x2D;
constexpr uint8_t kCmdProtocolQuery = 0x30;
constexpr uint8_t kCmdProtocolFirst = 0x31;
constexpr uint8_t kCmdProtocolNext = 0x32;
constexpr uint8_t kCmdAnalogValues = 0x33;
constexpr uint8_t kCmdSlaveService = 0x34;
constexpr uint8_t kCmdDialogWrite = 0x35;
constexpr uint8_t kCmdDataWrite = 0x36;
constexpr uint8_t kCmdSetSlaveFlag = 0x37;
constexpr uint8_t kCmdSlaveControl = 0x38;
constexpr uint8_t kCmdSetSlaveValue = 0x39;
constexpr uint8_t kCmdGetSlaveValue = 0x3A;
constexpr uint8_t kCmdMonitorReset = 0x3B;
constexpr uint8_t kCmdMonitorSwitch = 0x3C;
constexpr uint8_t kCmdEngineBootStep = 0x3D;
constexpr uint8_t kCmdFlashErase = 0x50;
constexpr uint8_t kCmdFlashDelete = 0x51;
constexpr uint8_t kCmdFlashDirectory = 0x52;
constexpr uint8_t kCmdFlashUpload = 0x53;
constexpr uint8_t kCmdFlashDownload = 0x54;
constexpr uint8_t kCmdFlash55 = 0x55;
constexpr uint8_t kCmdFlashCheck = 0x56;
constexpr uint8_t kCmdDataDump = 0x57;
constexpr uint8_t kCmdFlashQuery = 0x58;
constexpr uint8_t kCmdFlash59 = 0x59;
constexpr uint8_t kCmdFlashSpace = 0x5A;
constexpr uint8_t kCmdFlash5B = 0x5B;
constexpr uint8_t kCmdFlash5C = 0x5C;
constexpr uint8_t kCmdFlashKey = 0x5D;
constexpr uint8_t kCmdFlash5E = 0x5E;
constexpr uint8_t kCmdFlashWrite = 0x5F;
constexpr uint8_t kCmdFlashStart = 0x60;
constexpr uint8_t kCmdSiscan = 0x40;

// The guard word the slave firmware expects with kCmdBootGuard (the slave's own choice; the
// simulated slave and the PC's boot share it here).
constexpr uint32_t kBootGuardWord = 0x4B53A55A;
// The kind words of the interrogate answer: the operating firmware answers, or the slave runs
// from RAM after a reboot.
constexpr uint32_t kKindOperating = 0x5F6789A3;
constexpr uint32_t kKindRamRunning = 0x78FE43A9;
// The monitor switch values: the slave delivers, or holds (the brake).
constexpr uint8_t kMonitorDeliver = 1;
constexpr uint8_t kMonitorHold = 0;

// The length of the command that starts at `bytes` (of which `have` are at hand):
//   1   *length is the whole command's length in bytes
//   0   more bytes are needed before the length is known
//  -1   the first byte is no command of this set
int commandLength(const uint8_t* bytes, size_t have, uint32_t* length);

} // namespace slwire
