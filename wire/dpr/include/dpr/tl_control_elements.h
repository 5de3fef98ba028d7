/* The element language of the transport layer's control codes, as both the PC's parser and the
 * slave firmware that reads the codes measure it: a code is a sequence of elements ended by the
 * byte 0; an element begins with its code byte and its length (code byte included) is fixed or
 * read from the element itself. Plain C.
 *
 *   1 byte   25 26 29 30 49 50 201 202 205 209      2 bytes  23 206
 *   3 bytes  2 6 16 31 32 37 200                    4 bytes  3 7 10 40 100
 *   5 bytes  4 8 33 34 38 44 204                    6 bytes  5 9 11 24 41 45
 *   7 bytes  35 36 48      8: 17    11: 15    12: 208    14: 18    15: 14    18: 13
 *   17 bytes 12 203 207
 *   2 + the byte at 1: 22 27 28 101 102 103         4 + the byte at 3: 21
 *   5 + the byte at 4: 20    6 + the byte at 5: 42   10 + the byte at 9: 43
 *   invalid: 1 19 39 46 47 51..99 104..199 210..255
 *
 * The elements a CAN slave reads (little-endian values):
 *   200 kind index      the channel: kind 1 UART, 2 CAN; index the controller 1 or 2
 *   201                 end of the prefix
 *   12  timing          u16 Bs time-out, 0 0, u16 P2Max, u16 P2Star, u16 Br, u16 Cr (each in
 *                       10 ms), u8 block size of the slave's flow control, u8 its STmin byte,
 *                       u16 FCWaitCount
 *   205                 the address items follow
 *   2..9 address        request (2..5) or response (6..9) identifier: 11-bit u16 (2, 3, 6, 7) or
 *                       29-bit u32 (4, 5, 8, 9); the odd kinds add the extended address byte
 *   40  1 0 0           a frame channel (one CAN frame per transmit)
 *   45  1 0 0 sn 0      the transmit's data are consecutive frames from sequence number sn
 *   48  1|2 filler 0000 padding on (1, with the filler byte) or off (2)
 *   48  3 0 u32         the completion time-out of response-pending answers (10 ms; 0 none,
 *                       0xFFFFFFFF without limit)
 *   21  u16 time n msg  tester present: the period (10 ms) and the n message bytes
 *   27  n bytes         the expected positive answer;  28 n bytes  the expected negative one
 *   23  context         the channel that tester present reports to
 *   26                  tester present waits for an answer (physical addressing)
 */
#ifndef VDIAG_TL_CONTROL_ELEMENTS_H
#define VDIAG_TL_CONTROL_ELEMENTS_H

#include <stddef.h>
#include <stdint.h>

#define TLCC_END 0u
#define TLCC_TIMING 12u
#define TLCC_TIMING_BYTES 17u
#define TLCC_ADDRESS_START 205u
#define TLCC_FRAME_CHANNEL 40u
#define TLCC_CONSECUTIVE 45u
#define TLCC_OPTION 48u
#define TLCC_OPTION_PADDING_ON 1u
#define TLCC_OPTION_PADDING_OFF 2u
#define TLCC_OPTION_PENDING_TIMEOUT 3u
#define TLCC_TP_MESSAGE 21u
#define TLCC_TP_POSITIVE 27u
#define TLCC_TP_NEGATIVE 28u
#define TLCC_TP_CONTEXT 23u
#define TLCC_TP_ANSWERED 26u
#define TLCC_PREFIX_CHANNEL 200u
#define TLCC_PREFIX_END 201u
/* Address item kinds: request 2..5, response 6..9; +1 extended address; +2 29-bit. */
#define TLCC_ADDR_REQUEST_11 2u
#define TLCC_ADDR_RESPONSE_11 6u
#define TLCC_ADDR_LAST 9u

/* The length of the element that starts at element[0] with `avail` bytes of the code left
 * (element[0] included): the length, 0 for a code byte that starts no element, -1 when the
 * element or the byte that gives its length lies beyond `avail`. Nothing beyond `avail` is
 * read. */
static inline int tlccElementLength(const uint8_t* element, size_t avail) {
    size_t n = 0, at = 0, base = 0;
    if (avail == 0) return -1;
    switch (element[0]) {
    case 25:
    case 26:
    case 29:
    case 30:
    case 49:
    case 50:
    case 201:
    case 202:
    case 205:
    case 209:
        n = 1;
        break;
    case 23:
    case 206:
        n = 2;
        break;
    case 2:
    case 6:
    case 16:
    case 31:
    case 32:
    case 37:
    case 200:
        n = 3;
        break;
    case 3:
    case 7:
    case 10:
    case 40:
    case 100:
        n = 4;
        break;
    case 4:
    case 8:
    case 33:
    case 34:
    case 38:
    case 44:
    case 204:
        n = 5;
        break;
    case 5:
    case 9:
    case 11:
    case 24:
    case 41:
    case 45:
        n = 6;
        break;
    case 35:
    case 36:
    case 48:
        n = 7;
        break;
    case 17:
        n = 8;
        break;
    case 15:
        n = 11;
        break;
    case 208:
        n = 12;
        break;
    case 18:
        n = 14;
        break;
    case 14:
        n = 15;
        break;
    case 13:
        n = 18;
        break;
    case 12:
    case 203:
    case 207:
        n = 17;
        break;
    case 22:
    case 27:
    case 28:
    case 101:
    case 102:
    case 103:
        at = 1;
        base = 2;
        break;
    case 21:
        at = 3;
        base = 4;
        break;
    case 20:
        at = 4;
        base = 5;
        break;
    case 42:
        at = 5;
        base = 6;
        break;
    case 43:
        at = 9;
        base = 10;
        break;
    default:
        return 0;
    }
    if (!n) {
        if (at >= avail) return -1;
        n = base + element[at];
    }
    return n > avail ? -1 : (int)n;
}

#endif
