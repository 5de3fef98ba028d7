/* The dual-port RAM of a slave that runs the transport-layer operating code: the TL area, its
 * system area and mailbox commands, the channel areas of the cards, the Quasar's transfer rings
 * and the four monitor buffers. The PC's TL back-end (legacy/dpr) and the simulated slave
 * (sim/dpr) both lay it out from here. Plain C; every multi-byte field is little-endian.
 *
 * The TL area starts DPR_TL_BASE bytes into the window and is DPR_TL_BYTES long; the offsets
 * below are relative to its start.
 *
 * Cards (letters A and C), n channel areas, R = 100 + 124 n,
 * H = ((16,276 - (R + 868)) / 2, truncated) - 2:
 *   0              system area (100 bytes)
 *   100 + 124 i    channel area i (124 bytes)
 *   R              UART1 count word, then 432 bytes of data (54 records of 8 bytes)
 *   R + 434        UART2 count word and data
 *   R + 868        CAN2 count word, then H bytes of data (H / 18 records of 18 bytes)
 *   R + 870 + H    CAN1 count word and H bytes of data
 * The layout fits when R + 872 + 2 H <= 16,276: for 0 to 123 channel areas.
 *
 * The Quasar (letter V) has no channel areas but two transfer rings (commands to the slave,
 * responses from it), and the same monitor buffers behind them (R = 13,108, H = 1,148).
 *
 * A monitor buffer: the slave writes records from the start of the data and then the number of
 * records into the count word; the PC copies them and writes 0 into the count word, after which
 * the slave starts again at the beginning of the data.
 */
#ifndef VDIAG_DPR_TL_AREA_H
#define VDIAG_DPR_TL_AREA_H

#include <stdint.h>

#define DPR_TL_BASE 6u
#define DPR_TL_BYTES 16276u

/* ---- system area ---- */
#define DPR_TL_SYSTEM_BYTES 100u
#define DPR_TL_SYS_BATTERY 0u       /* u16 mV, slave; DPR_TL_NOT_MEASURED until measured */
#define DPR_TL_SYS_PIN 2u           /* u16 mV, slave; DPR_TL_NOT_MEASURED until measured */
#define DPR_TL_SYS_COUNTER 4u       /* u16, slave: free-running counter */
#define DPR_TL_SYS_REPLY_LENGTH 11u /* u8, slave: reply bytes in the data field */
#define DPR_TL_SYS_COMMAND 12u      /* u8, PC sets, slave clears when done */
#define DPR_TL_SYS_STATUS 13u       /* u8, slave: 0 success */
#define DPR_TL_SYS_DATA 14u         /* 80 bytes: parameters in, reply out; start-up words */
#define DPR_TL_SYS_DATA_BYTES 80u
#define DPR_TL_SYS_CHANNEL_COUNT 18u /* start-up only: u16 (Quasar) or u8 (cards), PC */
#define DPR_TL_SYS_PARAMETER 94u     /* u32, both: counts and identifiers */
#define DPR_TL_SYS_AREAS_IN_USE 98u  /* u8, PC: highest open channel area + 1 */

#define DPR_TL_NOT_MEASURED 0xFFFFu
/* The slave's signs at offset DPR_TL_SYS_DATA (u32): it runs the TL code and wants the channel
 * count, then it wants the start flags and command DPR_TL_CMD_START. */
#define DPR_TL_READY_WORD 0x92A6C7E1u
#define DPR_TL_START_WORD 0x00005AA3u

/* ---- mailbox commands (the command byte) ---- */
#define DPR_TL_CMD_OTHER_SERVICE 0u /* a slave service without a command of its own */
#define DPR_TL_CMD_CAN1_BITRATE 1u  /* u32 bit rate at 14, u16 option word at 18 */
#define DPR_TL_CMD_CAN2_BITRATE 2u
#define DPR_TL_CMD_UART1 3u /* u32 baud at 14, three format bytes at 18..20, sole-UART flag 21 */
#define DPR_TL_CMD_UART2 4u
#define DPR_TL_CMD_START 5u           /* u16 start flags at 14 */
#define DPR_TL_CMD_RESET_MONITOR 6u   /* kind at 14 (2 CAN, 1 UART), number 1 or 2 at 15 */
#define DPR_TL_CMD_MUX 7u             /* three selectors at 14..16; reply u16 at 14, byte at 16 */
#define DPR_TL_CMD_SERVICE_1 8u       /* slave service 1 */
#define DPR_TL_CMD_TP_START 9u        /* 200, kind, index, control code from 17; u32 id at 94 */
#define DPR_TL_CMD_TP_STOP 10u        /* u32 id at 94; reply u16 at 14 */
#define DPR_TL_CMD_TP_STATUS 11u      /* u32 id at 94; reply u16 at 14 */
#define DPR_TL_CMD_CAN1_PARAMETER 13u /* word count n at 14, parameter byte 15, n u16 from 16 */
#define DPR_TL_CMD_CAN2_PARAMETER 14u
#define DPR_TL_CMD_UART_DRIVER 23u
#define DPR_TL_CMD_TEST_OPTION 25u   /* u16 option at 14; reply u16 at 14 */
#define DPR_TL_CMD_RECORD_LIST 26u   /* reply: 6-byte records from 14 */
#define DPR_TL_CMD_CONFIGURE 27u     /* a 34-byte block from 14 */
#define DPR_TL_CMD_SERVICE_6 28u     /* slave service 6 */
#define DPR_TL_CMD_SERVICE_7 30u     /* slave service 7 */
#define DPR_TL_CMD_TIMESTAMP 31u     /* selector byte at 14; reply u32 at 14 */
#define DPR_TL_CMD_SERVICE_8 32u     /* slave service 8 */
#define DPR_TL_CMD_MONITOR_START 48u /* the monitors record again */
#define DPR_TL_CMD_MONITOR_STOP 49u  /* the monitors stop recording */
#define DPR_TL_CMD_MONITOR_CLEAR 50u /* the monitors start afresh */
/* The card command family: a selector s added to the base. */
#define DPR_TL_CMD_IDS_11BIT 50u      /* + s: up to 40 u16 identifiers from 14, their count at 94 */
#define DPR_TL_CMD_IDS_29BIT 52u      /* + s: up to 20 u32 identifiers from 14, their count at 94 */
#define DPR_TL_CMD_TRIGGER_WORDS 54u  /* + s: u16 at 14 and u16 at 16 */
#define DPR_TL_CMD_TRIGGER_VALUES 56u /* + s: u32 at 14 and u32 at 18 */
#define DPR_TL_CMD_READ_VALUE_A 58u   /* + s: reply u32 at 94 */
#define DPR_TL_CMD_READ_VALUE_B 60u   /* + s: reply u32 at 94 */
#define DPR_TL_CMD_READ_BLOCK 63u     /* + s: reply 28 bytes from 14 */
#define DPR_TL_CMD_SYNC_TIME 0x3Fu

#define DPR_TL_TP_PREFIX 200u /* first byte of the tester-present block */
#define DPR_TL_IDS_11BIT_PER_COMMAND 40u
#define DPR_TL_IDS_29BIT_PER_COMMAND 20u
#define DPR_TL_READ_BLOCK_BYTES 28u

/* ---- channel areas (cards) ---- */
#define DPR_TL_CHANNEL_AREAS_OFFSET 100u
#define DPR_TL_CHANNEL_AREA_BYTES 124u

/* ---- transfer rings (Quasar) ---- */
#define DPR_TL_RING1_WRITE 100u /* u16, advanced by the PC */
#define DPR_TL_RING1_READ 102u  /* u16, advanced by the slave */
#define DPR_TL_RING1_DATA 104u
#define DPR_TL_RING1_BYTES 7000u
#define DPR_TL_RING2_WRITE 7104u /* u16, advanced by the slave */
#define DPR_TL_RING2_READ 7106u  /* u16, advanced by the PC */
#define DPR_TL_RING2_DATA 7108u
#define DPR_TL_RING2_BYTES 6000u
#define DPR_TL_QUASAR_MONITORS 13108u

/* The slave's identity, at the start of transfer ring 2's data after command DPR_TL_CMD_START:
 * u16 status word, 32-byte identity record, u16 version word, u32 build number. */
#define DPR_TL_IDENTITY_STATUS 0u
#define DPR_TL_IDENTITY_RECORD 2u
#define DPR_TL_IDENTITY_RECORD_BYTES 32u
#define DPR_TL_IDENTITY_VERSION 34u
#define DPR_TL_IDENTITY_BUILD 36u
#define DPR_TL_IDENTITY_BYTES 40u

/* ---- monitor buffers ---- */
#define DPR_TL_CAN_RECORD_BYTES 18u
#define DPR_TL_UART_RECORD_BYTES 8u
#define DPR_TL_UART_DATA_BYTES 432u

/* The monitors in the order of the PC's descriptors. */
enum { DPR_TL_CAN1 = 0, DPR_TL_CAN2 = 1, DPR_TL_UART1 = 2, DPR_TL_UART2 = 3, DPR_TL_MONITORS = 4 };

typedef struct {
    uint32_t countWord; /* TL offset of the u16 count word; the data follow it */
    uint32_t data;      /* TL offset of the data */
    uint32_t bytes;     /* size of the data */
} DprTlMonitor;

typedef struct {
    uint32_t channelAreas; /* cards: the channel areas laid out; Quasar 0 */
    DprTlMonitor monitor[DPR_TL_MONITORS];
} DprTlLayout;

/* The monitor buffers from R on; 1 when they fit into the TL area, else 0 (layout untouched). */
static inline int dprTlLayoutMonitors(uint32_t r, DprTlLayout* layout) {
    const int32_t free = (int32_t)DPR_TL_BYTES - (int32_t)(r + 868u);
    const int32_t h = free / 2 - 2; /* C division truncates towards zero */
    if (h < 0 || r + 872u + 2u * (uint32_t)h > DPR_TL_BYTES) return 0;
    layout->monitor[DPR_TL_UART1].countWord = r;
    layout->monitor[DPR_TL_UART2].countWord = r + 434u;
    layout->monitor[DPR_TL_CAN2].countWord = r + 868u;
    layout->monitor[DPR_TL_CAN1].countWord = r + 870u + (uint32_t)h;
    for (int m = 0; m < DPR_TL_MONITORS; ++m) {
        layout->monitor[m].data = layout->monitor[m].countWord + 2u;
        layout->monitor[m].bytes =
            m == DPR_TL_UART1 || m == DPR_TL_UART2 ? DPR_TL_UART_DATA_BYTES : (uint32_t)h;
    }
    return 1;
}

/* The layout of a card with `areas` channel areas: 1, or 0 when it does not fit. */
static inline int dprTlLayoutCard(uint32_t areas, DprTlLayout* layout) {
    if (areas > 0xFFFFu ||
        !dprTlLayoutMonitors(DPR_TL_CHANNEL_AREAS_OFFSET + DPR_TL_CHANNEL_AREA_BYTES * areas,
                             layout))
        return 0;
    layout->channelAreas = areas;
    return 1;
}

/* The layout of the Quasar (always fits). */
static inline int dprTlLayoutQuasar(DprTlLayout* layout) {
    layout->channelAreas = 0;
    return dprTlLayoutMonitors(DPR_TL_QUASAR_MONITORS, layout);
}

#endif
