/* The channel areas of a card that runs the transport-layer operating code (dpr_tl_area.h: area
 * i lies at TL offset 100 + 124 i): the bytes through which one open channel moves its commands,
 * its control code and its data in both directions, and the events the slave posts. The PC's
 * back-end (legacy/dpr) and the simulated slave (sim/dpr) both use it. Plain C; every multi-byte
 * field is little-endian.
 *
 *   0    u8   state and command: 0 free, 1 idle; the PC writes a command (DPR_CA_CMD_*), the
 *             slave moves it on and back to 1 (to 0 after a close)
 *   1    u8   cleared by the PC whenever it has seen the state it waited for
 *   2    60   data window, both directions; after a block transfer the end signature
 *   62   u8   bytes in the window: the producer sets it, the consumer clears it
 *   63   u8   window-mode request (DPR_CA_MODE_*): the PC writes it, the slave clears it when it
 *             has taken the mode
 *   64   u8   the window mode in force (slave)
 *   65   u8   length of the second half of a split control code; the slave clears it when it
 *             has taken that half from 66
 *   66   50   control code (or one half of it); for commands 7 and 10 the first u16 is a length
 *   116  u16  length of the received message waiting to be read; the PC clears it after reading
 *   118  u8   transmit flag (events 0x2000 and 0x100): the channel's message or frame is out
 *   119  u8   receive flag (events 0x4000 and 0x40): a message waits at 116
 *   120  u8   first-frame flag (events 0x20000 and 0x10000): a long message is arriving
 *   121  u8   error and end flag (events 0x8000, 0x200 and 0x80), its code at 122
 *   122  u16  the error code that goes with 121; after a block transfer the block result
 *
 * The window modes. Toggle buffers: a message the PC streams gathers in the buffer of 0x81 or
 * 0x82; 0x81 and 0x82 start their buffer afresh, 1 and 2 return to it as it stands. Mode 3 adds
 * a control code and data in front of the buffer's bytes for the next message command; 4 hands
 * the window to the slave for a received message; 11 takes it back from the slave without
 * starting anything.
 */
#ifndef VDIAG_DPR_CHANNEL_AREA_H
#define VDIAG_DPR_CHANNEL_AREA_H

#include "dpr/dpr_tl_area.h"

#include <stdint.h>

#define DPR_CA_STATE 0u
#define DPR_CA_SEEN 1u
#define DPR_CA_WINDOW 2u
#define DPR_CA_WINDOW_BYTES 60u
#define DPR_CA_COUNT 62u
#define DPR_CA_MODE_REQUEST 63u
#define DPR_CA_MODE 64u
#define DPR_CA_SPLIT_LENGTH 65u
#define DPR_CA_CODE 66u
#define DPR_CA_CODE_BYTES 50u
#define DPR_CA_RECEIVED_LENGTH 116u
#define DPR_CA_FLAG_TRANSMIT 118u
#define DPR_CA_FLAG_RECEIVE 119u
#define DPR_CA_FLAG_FIRST_FRAME 120u
#define DPR_CA_FLAG_ERROR 121u
#define DPR_CA_ERROR_CODE 122u

/* States and commands of byte 0. */
#define DPR_CA_FREE 0u
#define DPR_CA_IDLE 1u
#define DPR_CA_CMD_OPEN 3u    /* start the channel with the control code at 66 */
#define DPR_CA_CMD_FRAME 4u   /* the window's data as one frame */
#define DPR_CA_CMD_MESSAGE 5u /* the window's data as one message */
#define DPR_CA_CMD_STREAM 7u  /* u16 at 66: the length of the message already streamed */
#define DPR_CA_CMD_CLOSE 9u
#define DPR_CA_CMD_BLOCK 10u /* u16 at 66: the length of the block that follows */
#define DPR_CA_BLOCK 8u      /* the area is taken as a block of another layer */

/* Window modes. */
#define DPR_CA_MODE_TOGGLE_1 0x81u
#define DPR_CA_MODE_TOGGLE_2 0x82u
#define DPR_CA_MODE_RESUME_1 1u
#define DPR_CA_MODE_RESUME_2 2u
#define DPR_CA_MODE_ADD 3u
#define DPR_CA_MODE_RECEIVE 4u
#define DPR_CA_MODE_LEAVE 11u

/* The slave's sign at the window's start that a block transfer is done. */
#define DPR_CA_BLOCK_END 0x3FE78A1Du

/* TL offset of channel area `area`. */
static inline uint32_t dprChannelArea(uint32_t area) {
    return DPR_TL_CHANNEL_AREAS_OFFSET + DPR_TL_CHANNEL_AREA_BYTES * area;
}

#endif
