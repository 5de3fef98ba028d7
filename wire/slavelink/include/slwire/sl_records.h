// The response stream of the slave link, slave to PC: a sequence of records, each a type byte
// (1 to 178) and a body whose length the type fixes, or a length field in the record's head
// (lengths count the type byte; bN is byte N, u16@N and u32@N little-endian numbers at N):
//
//   type                                          length          head
//   1                                             5
//   2 (echo)                                      3 + u16@1       3
//   3 (versions)                                  18
//   5 6 16-21 44 48 50 59 80 81 83 85 86 89 91-96 2
//   7 (debug block)                               161
//   51 (analog values)                            13
//   52 (slave service)                            2 + b1          2
//   58 (slave value)                              4
//   82 (flash directory)                          4 + u16@2       4
//   84 87 (file data)                             6 + u32@2       6
//   88                                            6
//   90                                            10
//   176                                           17
//   32 (slave configuration)                      42
//   33 (TL control)                               2 + b1          2
//   34 (counters)                                 7
//   35 36 37 39                                   2
//   38 (channel open)                             3
//   64 (SISCAN)                                   2 + b1          2
//   43 (channel acknowledgement)                  3
//   128 (event head)                              7 + b6          7
//   130 (event data)                              3 + b2          3
//   131 146 (monitor data)                        3 + b2          3
//   132 (notification)                            8 + u16@6       8
//   144 145 (channel-response ring data)          3 + b2          3
//   147 (monitor slots)                           5
//   148 (trace records)                           2 + b1          2
//   160 (power down)                              2
//   177 (debug dump)                              81
//   178 (receive objects)                         2 + b1          2
//
// Every other type (0, the gaps, above 178) is invalid: the stream cannot be followed past it.
#pragma once
#include <cstdint>

namespace slwire {

constexpr uint8_t kRecInterrogate = 1;
constexpr uint8_t kRecEcho = 2;
constexpr uint8_t kRecVersions = 3;
constexpr uint8_t kRecBootGuard = 5;
constexpr uint8_t kRecDebugBlock = 7;
constexpr uint8_t kRecBoot = 20;
constexpr uint8_t kRecEraseFlash = 21;
constexpr uint8_t kRecSlaveConfiguration = 32;
constexpr uint8_t kRecTLControl = 33;
constexpr uint8_t kRecCounters = 34;
constexpr uint8_t kRecTesterPresentStart = 35;
constexpr uint8_t kRecTesterPresentStop = 36;
constexpr uint8_t kRecTesterPresentStatus = 37;
constexpr uint8_t kRecOpenChannel = 38;
constexpr uint8_t kRecCloseChannel = 39;
constexpr uint8_t kRecChannelAck = 43;
constexpr uint8_t kRecTLMonitorReset = 44;
constexpr uint8_t kRecAnalogValues = 51;
constexpr uint8_t kRecSlaveService = 52;
constexpr uint8_t kRecSlaveValue = 58;
constexpr uint8_t kRecMonitorReset = 59;
constexpr uint8_t kRecSiscan = 64;
constexpr uint8_t kRecFlashDirectory = 82;
constexpr uint8_t kRecFileData = 84;
constexpr uint8_t kRecDumpData = 87;
constexpr uint8_t kRecEventHead = 128;
constexpr uint8_t kRecEventData = 130;
constexpr uint8_t kRecTLMonitorData = 131;
constexpr uint8_t kRecNotification = 132;
constexpr uint8_t kRecSystemMessage = 144;
constexpr uint8_t kRecDialogReply = 145;
constexpr uint8_t kRecMonitorData = 146;
constexpr uint8_t kRecMonitorSlots = 147;
constexpr uint8_t kRecTraceRecords = 148;
constexpr uint8_t kRecPowerDown = 160;
constexpr uint8_t kRecDebugDump = 177;
constexpr uint8_t kRecReceiveObjects = 178;
constexpr uint8_t kRecLastType = 178;

// The longest record head (the bytes that hold a record's length).
constexpr uint8_t kRecordHeadMax = 8;

// The bytes of a record of this type that hold its length (1 for a record of fixed length);
// 0 for an invalid type.
uint8_t recordHeadBytes(uint8_t type);
// The whole length of the record whose head (recordHeadBytes(head[0]) bytes) is at `head`; 0
// for an invalid type.
uint32_t recordLength(const uint8_t* head);

} // namespace slwire
