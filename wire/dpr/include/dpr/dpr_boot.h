/* The dual-port RAM of a slave from its reset to its running CS firmware, as the PC's boot
 * (legacy/dpr) and the simulated slave (sim/dpr) both see it: the RAM loader's mailbox and word
 * ring, the bytes of a running code, the CS firmware's configuration, the channel-area layout
 * the CS start computes, the trace ring's records and the debug area. Plain C; every multi-byte
 * field is little-endian.
 *
 * At boot time:
 *   0        u16  the loader's mailbox offset W (the loader writes it)
 *   2        u16  ~W: the loader is ready when word 0 is the complement of word 2
 *   W + 0    u16  segment length in 16-bit words; 0: the loader takes the next segment
 *   W + 2    u32  load address             W + 6   u32  its complement
 *   W + 10   u32  checksum cell: the host writes the complement of its sum, the loader its own
 *   W + 14   u16  host write index into the word ring (the host's end signal: one more)
 *   W + 16   u16  loader read index        W + 18  u16  loader information word
 *   W + 20   1,024 16-bit slots of the word ring; free slots = read - write - 1 when
 *            write < read, else read - write + 1,023
 * The mailbox must end below DPR_BOOT_WINDOW_END (the last four bytes are the flush word).
 *
 * While a code runs: byte 0 the running code's heartbeat, 1 the CS firmware's, 3 the flash
 * monitor's; the CS configuration bytes 6 to 9; the version at 13 and 14.
 */
#ifndef VDIAG_DPR_BOOT_H
#define VDIAG_DPR_BOOT_H

#include <stdint.h>

/* ---- boot time ---- */
#define DPR_BOOT_MAILBOX 0u
#define DPR_BOOT_MAILBOX_NOT 2u
#define DPR_BOOT_LENGTH 0u /* offsets from W */
#define DPR_BOOT_ADDRESS 2u
#define DPR_BOOT_ADDRESS_NOT 6u
#define DPR_BOOT_CHECKSUM 10u
#define DPR_BOOT_WRITE 14u
#define DPR_BOOT_READ 16u
#define DPR_BOOT_INFO 18u
#define DPR_BOOT_RING 20u
#define DPR_BOOT_RING_SLOTS 1024u
#define DPR_BOOT_MAILBOX_BYTES (DPR_BOOT_RING + 2u * DPR_BOOT_RING_SLOTS) /* 2,068 */
#define DPR_BOOT_WINDOW_END 0x3FFCu /* a reset clears and a load reaches below it */

/* Free slots of the word ring. */
static inline uint32_t dprBootRingFree(uint32_t write, uint32_t read) {
    return write < read ? read - write - 1u : read - write + (DPR_BOOT_RING_SLOTS - 1u);
}

/* ---- a running code ---- */
#define DPR_RUN_HEARTBEAT 0u
#define DPR_RUN_CS_HEARTBEAT 1u
#define DPR_RUN_MONITOR_HEARTBEAT 3u
#define DPR_CS_CHANNELS 6u /* host: the channel count */
#define DPR_CS_CHECK 7u    /* host: the low byte of the CRC-16 of the count byte */
#define DPR_CS_ACCEPTED 8u /* firmware: byte 7 copied once accepted */
#define DPR_CS_CONFIG 9u   /* host: the configuration byte */
#define DPR_RUN_VERSION_MAJOR 13u
#define DPR_RUN_VERSION_MINOR 14u
#define DPR_CS_CHANNELS_MAX 4u

/* Configuration byte: bits 0, 1 and 5 the caller's, 3 the trace ring, 6 a semaphore, 7 the
 * post-start option. */
#define DPR_CS_CALLER_BITS 0x23u
#define DPR_CS_TRACE 0x08u
#define DPR_CS_SEMAPHORE 0x40u
#define DPR_CS_POST_START 0x80u

/* ---- the CS firmware's channel areas ---- */
#define DPR_CS_LAYOUT_BASE 0x3Au
#define DPR_CS_LAYOUT_BYTES 16204u
#define DPR_CS_CONTROL_BYTES 104u /* 4 bytes of header and DPR_CS_CONTROL_DATA of data */
#define DPR_CS_CONTROL_DATA 100u

/* A ring: its write index (u16, the producer's), read index (u16, the consumer's) directly
 * after it, then its data; `size` is what the layout says (bytes, items or records). Offsets
 * count from the window's start. */
typedef struct {
    uint32_t write;
    uint32_t read;
    uint32_t data;
    uint16_t size;
} DprRingDesc;

/* A channel's control area: its first, third, fourth and fifth byte, and its data size. */
typedef struct {
    uint32_t first;
    uint32_t third;
    uint32_t fourth;
    uint32_t fifth;
    uint16_t size;
} DprControlDesc;

static inline DprRingDesc dprRingAt(uint32_t at, uint16_t size) {
    DprRingDesc r;
    r.write = at;
    r.read = at + 2u;
    r.data = at + 4u;
    r.size = size;
    return r;
}

/* The channel areas of `channels` channels (at most 4) from `base`: per channel rings A, B, C,
 * D, the control area and ring E, and, when `extra` is given, the extra ring behind the last
 * channel. The channels used: min(channels, 4); 0 fills nothing. */
static inline uint16_t dprComputeLayout(uint16_t channels, uint32_t base, DprRingDesc a[4],
                                        DprRingDesc b[4], DprRingDesc c[4], DprRingDesc d[4],
                                        DprControlDesc control[4], DprRingDesc e[4],
                                        DprRingDesc* extra) {
    const uint32_t n = channels > DPR_CS_CHANNELS_MAX ? DPR_CS_CHANNELS_MAX : channels;
    uint32_t unit, p = base, i;
    if (n == 0) return 0;
    unit = (DPR_CS_LAYOUT_BYTES - DPR_CS_CONTROL_BYTES * n) / (8u * n + (extra ? 2u : 0u));
    unit &= ~1u;
    for (i = 0; i < n; ++i) {
        const uint32_t q = p + 6u * unit;
        a[i] = dprRingAt(p, (uint16_t)(unit - 4u));
        b[i] = dprRingAt(p + unit, (uint16_t)(unit - 4u));
        c[i] = dprRingAt(p + 2u * unit, (uint16_t)(2u * unit - 4u));
        d[i] = dprRingAt(p + 4u * unit, (uint16_t)(2u * unit - 4u));
        control[i].first = q;
        control[i].third = q + 2u;
        control[i].fourth = q + 3u;
        control[i].fifth = q + 4u;
        control[i].size = DPR_CS_CONTROL_DATA;
        /* Ring E counts 16-bit items; 2 x unit - 4 bytes are reserved for them. */
        e[i] = dprRingAt(q + DPR_CS_CONTROL_BYTES, (uint16_t)((2u * unit - 4u) / 2u));
        p += 8u * unit + DPR_CS_CONTROL_BYTES;
    }
    /* The extra ring counts 8-byte trace records. */
    if (extra) *extra = dprRingAt(p, (uint16_t)((2u * unit - 4u) / 8u));
    return (uint16_t)n;
}

/* The fixed two-ring layout: ring 1 at `base` with 13,000 data bytes, ring 2 at base + 13,004
 * with 3,250 (the flash monitor's host-to-slave and slave-to-host rings from 0x22). */
#define DPR_MONITOR_RINGS_BASE 0x22u
static inline void dprTwoRings(uint32_t base, DprRingDesc* one, DprRingDesc* two) {
    *one = dprRingAt(base, 13000u);
    *two = dprRingAt(base + 13004u, 3250u);
}

/* ---- the trace ring and the debug area ---- */
/* A trace record: u16 text index, u8 protocol slot (0-3), u8 overrun flag, u32 value. Both
 * indices count records, wrapping to 0 at the ring's size. */
#define DPR_TRACE_RECORD_BYTES 8u
#define DPR_TRACE_SLOTS 4u
#define DPR_TRACE_VALUE_SCALE 576u /* the value reported is the record's / this */
#define DPR_DEBUG_AREA 0x3F9Au
#define DPR_DEBUG_BYTES 80u

#endif
