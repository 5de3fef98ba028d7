// The two result families of the legacy driver layer and their mapping.
//
// TLStatus (u16) is the result of every transport-layer (TL) operation: 0 success, 1 success
// with a notice, errors as the 16-bit forms of small negative numbers. SIStatus (int) is the
// result of every system-interface (SI), locate and boot operation: 0 success, -792..-1 errors
// (their texts: gpderrors/si_error_text.h), and 1 where an operation says so.
//
//   TLStatus                     meaning                                      SIStatusFromTL
//   0x0000 TL_OK                 success                                      0
//   0x0001 TL_NOTICE             success with a notice                        1
//   0xFFC8 TL_TOO_MUCH_DATA      too much data                                -413
//   0xFFCB TL_QUERY_FAILED       voltage or cable query failed                -415
//   0xFFCC TL_BAD_CONTROL_CODE   control code format error                    -412
//   0xFFCD TL_TIMEOUT            time-out                                     -37
//   0xFFCE TL_NO_FREE_CHANNEL    no free channel                              -411
//   0xFFCF TL_BLOCKED            controller on another bit rate, or not
//                                available for this hardware (slave status 1) -410
//   0xFFD3 TL_SLAVE_CRC          CRC error in a response from the slave       -202
//   0xFF9E TL_NOT_FOR_LETTER     no back-end for the hardware letter          -415
//   0xFF9F TL_NOT_FOR_HARDWARE   not for this hardware (time stamp; other
//                                slave status)                                -415
//   any other                    communication error                          -415
//
// Codes the back-ends add: 0xFFBF slave status 2, 0xFFE1 operation not offered (or a wrong
// number), 0xFFE5 mailbox status not 0, 0xFFFD mailbox time-out, 0xFF00 + n slave status n.
#pragma once
#include <cstdint>

using TLStatus = uint16_t;
using SIStatus = int;

constexpr TLStatus TL_OK = 0x0000;
constexpr TLStatus TL_NOTICE = 0x0001;
constexpr TLStatus TL_TOO_MUCH_DATA = 0xFFC8;
constexpr TLStatus TL_QUERY_FAILED = 0xFFCB;
constexpr TLStatus TL_BAD_CONTROL_CODE = 0xFFCC;
constexpr TLStatus TL_TIMEOUT = 0xFFCD;
constexpr TLStatus TL_NO_FREE_CHANNEL = 0xFFCE;
constexpr TLStatus TL_BLOCKED = 0xFFCF;
constexpr TLStatus TL_SLAVE_CRC = 0xFFD3;
constexpr TLStatus TL_NOT_FOR_LETTER = 0xFF9E;
constexpr TLStatus TL_NOT_FOR_HARDWARE = 0xFF9F;
constexpr TLStatus TL_SLAVE_STATUS_2 = 0xFFBF;
constexpr TLStatus TL_NOT_OFFERED = 0xFFE1;
constexpr TLStatus TL_MAILBOX_STATUS = 0xFFE5;
constexpr TLStatus TL_MAILBOX_TIMEOUT = 0xFFFD;
// Operations whose result is a channel number report failure with a status at or above this.
constexpr TLStatus TL_FIRST_ERROR = 0xFF00;

constexpr SIStatus SI_OK = 0;
constexpr SIStatus SI_STRUCTURE = -1;     // "structure size/alignment error"
constexpr SIStatus SI_NO_MEMORY = -2;     // "malloc error (no memory left)"
constexpr SIStatus SI_SLAVE_TIMEOUT = -3; // "timeout of slave handshake"
constexpr SIStatus SI_UNSUPPORTED_HARDWARE = -7;
constexpr SIStatus SI_NO_SEMAPHORE = -10;      // "error allocating semaphore"
constexpr SIStatus SI_SEMAPHORE_TIMEOUT = -11; // "timeout acquiring semaphore"
constexpr SIStatus SI_UNEXPECTED_RESPONSE = -14;
constexpr SIStatus SI_THREAD_SYNC_TIMEOUT = -25;
constexpr SIStatus SI_TOKEN_ERROR = -26;       // "error in token handling"
constexpr SIStatus SI_INVALID_PARAMETER = -31; // also the result of a letter outside the table
constexpr SIStatus SI_ECU_TIMEOUT = -37;
constexpr SIStatus SI_COMMUNICATION = -415;

// The SIStatus of a TLStatus, by the table above; only the low 16 bits of `status` count.
SIStatus SIStatusFromTL(uint32_t status);

// The signed TL result of a slave-link slave's status byte: 0 -> 0, 1 -> -49 (0xFFCF),
// 2 -> -65 (0xFFBF), any other -> -97 (0xFF9F).
int TLMapSlaveStatus(uint8_t status);
