// The results of the firmware-file, CLD and flash-monitor operations: SIStatus codes (their
// texts: gpderrors/si_error_text.h).
//
//   code  name                      meaning
//     -2  FW_NO_MEMORY              memory exhausted
//     -3  SIMON_TIMEOUT             the link's send failed, or no reply within the time-out
//    -12  SIMON_FILE                an image file cannot be opened or read, or holds a segment
//                                   longer than 16,384 bytes
//    -14  SIMON_UNEXPECTED          the monitor's reply is not the one expected (a check word
//                                   not echoed, a wrong echo, a transfer the caller stopped)
//    -70  SIMON_NOT_IN_DIRECTORY    the code to start is not in the monitor's directory
//    -71  SIMON_PROGRAMMING         the monitor refused to program a code
//    -72  SIMON_FLASH_FULL          the monitor's flash has no room (or is too fragmented)
//    -90  FW_BAD_CONTAINER          container missing, unreadable, malformed or cut short; a
//                                   malformed CLD record
//    -91  FW_NOT_FOUND              image not in the container's table
//    -92  FW_NOT_WRITABLE           output or work file not writable
//    -93  FW_CORRUPT                a CLD segment of odd length
#pragma once
#include <cstdint>

constexpr int16_t FW_NO_MEMORY = -2;
constexpr int16_t SIMON_TIMEOUT = -3;
constexpr int16_t SIMON_FILE = -12;
constexpr int16_t SIMON_UNEXPECTED = -14;
constexpr int16_t SIMON_NOT_IN_DIRECTORY = -70;
constexpr int16_t SIMON_PROGRAMMING = -71;
constexpr int16_t SIMON_FLASH_FULL = -72;
constexpr int16_t FW_BAD_CONTAINER = -90;
constexpr int16_t FW_NOT_FOUND = -91;
constexpr int16_t FW_NOT_WRITABLE = -92;
constexpr int16_t FW_CORRUPT = -93;
