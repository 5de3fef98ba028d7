// The control-code language of the transport layer: the byte strings that open, configure and
// address channels, and travel to the slave with an open, a transmit or a tester-present
// request. The slave firmware interprets the elements; here a code is validated, measured,
// reordered and cut up before it is sent. This is the layer's one parser of control codes: the
// engine's codes and every back-end use it.
//
// A code is a sequence of elements ended by the byte 0. An element begins with its code byte;
// its length (code byte included) is fixed or read from the element:
//   1 byte   25 26 29 30 49 50 201 202 205 209      2 bytes  23 206
//   3 bytes  2 6 16 31 32 37 200                    4 bytes  3 7 10 40 100
//   5 bytes  4 8 33 34 38 44 204                    6 bytes  5 9 11 24 41 45
//   7 bytes  35 36 48      8: 17    11: 15    12: 208    14: 18    15: 14    18: 13
//   17 bytes 12 203 207
//   2 + the byte at 1: 22 27 28 101 102 103         4 + the byte at 3: 21
//   5 + the byte at 4: 20    6 + the byte at 5: 42   10 + the byte at 9: 43
//   invalid: 1 19 39 46 47 51..99 104..199 210..255
// Address elements 2..9 (2: 11-bit CAN identifier, u16 little-endian; 4: 29-bit, u32); channel
// setup elements 12 13 14 17 40 203 204 207 (a CAN frame channel opens with 40,1,0,0,0, an
// ISO 15765 channel with a code that begins with element 12); prefix elements 200 and 201, behind
// the last of which the setup element is moved. A code, without its end byte, stays below 100
// bytes.
//
// Every walk stays inside the buffer its caller passes: an element is measured before it is read,
// and a code whose end byte or any element lies beyond the buffer is refused (0).
#pragma once
#include <cstdint>

constexpr uint16_t TL_CONTROL_CODE_MAX = 100; // a code without its end byte is shorter
constexpr uint16_t TL_CONTROL_CODE_PART = 50; // one part of a split code, end byte included

// The modes of the mode block.
constexpr uint16_t TL_CC_FIND_SETUP = 1;       // return the code of the first setup element
constexpr uint16_t TL_CC_TAKE_OUT = 2;         // move one element behind the code's end byte
constexpr uint16_t TL_CC_SPLIT = 3;            // cut the code into two parts of 50 bytes
constexpr uint16_t TL_CC_DELETE_ADDRESSES = 4; // drop the address elements

struct TLControlCodeBlock {
    uint16_t mode;
    uint8_t elementCode;      // take out: the element to move
    uint8_t* elementPosition; // take out: where the moved element now lies (null: none found)
    uint8_t firstPart[TL_CONTROL_CODE_PART]; // split: the first part, ended by 0
    uint16_t firstLength;                    // split: its length with the end byte (0: none)
    uint8_t lastPart[TL_CONTROL_CODE_PART];  // split: the last part, ended by 0
    uint16_t lastLength;                     // split: its length with the end byte
};

// Walks the code in `code[0..size)` (null block: a plain walk).
//   0  the code is refused: an invalid element ("Bad control code 0x%02x" prompted), 100 bytes
//      or more ("Bad control code length %d>%d" and "Bad control code X" prompted), an element
//      or the end byte beyond the buffer, or, when split, an element that fits no 50-byte part
//      or a code that needs a third part. `*length` is 0.
//   1  done: `*length` is the code's length with its end byte (split: the last part's). A plain
//      walk (and delete and take-out without a find) moves the last setup element to the front,
//      behind the last prefix element, shifting the elements between down behind it; delete
//      then drops the address elements; take-out moves the last element of the block's code out
//      from among the others to just behind the new end byte.
//   find: the code of the first setup element, or 1 when there is none.
// A null code gives `*length` 0 and 1 (0 for take-out).
uint16_t TLParseControlCode(uint8_t* code, uint16_t size, uint16_t* length,
                            TLControlCodeBlock* block);

// The code of the first setup element of `code[0..size)`, 1 when there is none, 0 for a refused
// code (TLParseControlCode in find mode with a cleared block).
uint16_t TLCompileControlCode(uint8_t* code, uint16_t size);

// The length of the code at `code` with its end byte, read element by element and never past
// the end byte or `size` bytes: 0 for a null code, an invalid element, a code of 100 bytes or
// more, or one whose end does not come within `size`. Nothing is prompted or changed, so a
// caller can copy a code of unknown size before parsing it.
uint16_t TLControlCodeLength(const uint8_t* code, uint16_t size);
