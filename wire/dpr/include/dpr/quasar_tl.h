/* The Quasar's transport layer over its two transfer rings (dpr_tl_area.h: ring 1 carries
 * command records from the PC to the slave, ring 2 response records back). The PC's back-end
 * (legacy/dpr) and the simulated slave (sim/dpr) both read and write them from here. Plain C;
 * every multi-byte field is little-endian.
 *
 * A ring: the producer writes bytes at its write index and then advances it, the consumer reads
 * at its read index and advances that; both wrap at the ring's size. Bytes held =
 * (write - read) mod size; free = size - 1 - held. An index at or beyond the size is no index.
 *
 * Command record (ring 1), a 6-byte header, then the control code and the data:
 *   0  u8   command (QTL_CMD_*)
 *   1  u8   length of the control code that follows; continuations: the data offset / 256
 *   2  u16  data length: the whole message (5, 6, 7), the table (8), the piece (3, 4)
 *   4  u16  channel
 *   6  ...  control code (1, 5, 6, 7, 8), then at most QTL_RECORD_DATA_MAX bytes of data
 * A message longer than QTL_RECORD_DATA_MAX bytes goes first as continuation pieces of its
 * bytes from 256 on (3 for the first, 4 for the others, in order), then as its main record with
 * bytes 0..255.
 *
 * Response record (ring 2), 6 bytes, data records followed by their data:
 *   0  u8   bits 0-3 type (QTL_RSP_*), bits 4-7 the tester-present status (type 2)
 *   1  u8   status flags (QTL_FLAG_*; types 2 and 4)
 *   2  u16  data length (types 1 and 3) or error code (flag QTL_FLAG_ERROR)
 *   4  u16  types 1 and 2: the channel; types 3 and 4: byte 4 the channel, byte 5 the entry
 *
 * Functional address table (data of command 8): four u16 counts (29-bit, 29-bit extended,
 * 11-bit, 11-bit extended), then the entries in that order: {u32 request, u32 response},
 * {u32, u32, u8 request ext., u8 response ext.}, {u16, u16}, {u16, u16, u8, u8}. The entry
 * numbers of types 3 and 4 count the entries in table order.
 */
#ifndef VDIAG_QUASAR_TL_H
#define VDIAG_QUASAR_TL_H

#include <stdint.h>

/* ---- command records ---- */
#define QTL_CMD_OPEN 1u
#define QTL_CMD_CLOSE 2u
#define QTL_CMD_FIRST_PIECE 3u
#define QTL_CMD_NEXT_PIECE 4u
#define QTL_CMD_FRAME 5u
#define QTL_CMD_MESSAGE 6u
#define QTL_CMD_FUNCTIONAL 7u
#define QTL_CMD_ADDRESS_TABLE 8u

#define QTL_RECORD_HEADER_BYTES 6u
#define QTL_RECORD_DATA_MAX 256u
#define QTL_MESSAGE_MAX 4095u
#define QTL_FUNCTIONAL_ENTRIES_MAX 256u
#define QTL_TABLE_COUNTS_BYTES 8u
#define QTL_ENTRY_29_BYTES 8u
#define QTL_ENTRY_29X_BYTES 10u
#define QTL_ENTRY_11_BYTES 4u
#define QTL_ENTRY_11X_BYTES 6u

/* ---- response records ---- */
#define QTL_RESPONSE_BYTES 6u
#define QTL_RSP_DATA 1u
#define QTL_RSP_STATUS 2u
#define QTL_RSP_FUNCTIONAL_DATA 3u
#define QTL_RSP_FUNCTIONAL_STATUS 4u

#define QTL_FLAG_SENT 0x01u
#define QTL_FLAG_FIRST_FRAME_RECEIVED 0x02u
#define QTL_FLAG_COMPLETE 0x04u
#define QTL_FLAG_ERROR 0x08u
#define QTL_FLAG_TESTER_PRESENT 0x10u
#define QTL_FLAG_FIRST_FRAME_SENT 0x20u

/* Tester-present status of a type-2 record with QTL_FLAG_TESTER_PRESENT. */
#define QTL_TP_TRANSMIT_TIMEOUT 1u
#define QTL_TP_RECEIVE_TIMEOUT 2u
#define QTL_TP_NEGATIVE 3u
#define QTL_TP_OTHER 4u

/* The slave's channel errors (value of a record with QTL_FLAG_ERROR). */
#define QTL_ERR_NO_ANSWER 0xFFE6u     /* no flow control within Bs */
#define QTL_ERR_BAD_SEQUENCE 0xFFE7u  /* a consecutive frame out of sequence */
#define QTL_ERR_OVERFLOW 0xFFE8u      /* the peer's flow control reported an overflow */
#define QTL_ERR_NOT_SENT 0xFFE9u      /* the bus refused a frame */
#define QTL_ERR_FRAME_TIMEOUT 0xFFEAu /* no frame within Cr, no answer within P2Max or P2Star */
#define QTL_ERR_WAIT_LIMIT 0xFFEBu    /* more flow-control waits than FCWaitCount */
#define QTL_ERR_NOT_OPEN 0xFFECu      /* a request for a channel that is not open */
#define QTL_ERR_BAD_FLOW 0xFFEDu      /* a flow control of an unknown status */
#define QTL_ERR_BAD_REQUEST 0xFFEEu   /* a request the slave cannot send (length, address) */

/* Bytes held in a ring of `size` with a valid write and read index. */
static inline uint32_t qtlHeld(uint32_t write, uint32_t read, uint32_t size) {
    return (write + size - read) % size;
}
/* Bytes that may be written. */
static inline uint32_t qtlFree(uint32_t write, uint32_t read, uint32_t size) {
    return size - 1u - qtlHeld(write, read, size);
}

#endif
