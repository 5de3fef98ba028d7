/* The K-Line module's device interface: ioctl numbers and records, shared by the module (kernel
 * and user-space port) and the engine.
 *
 * Devices: "/dev/klinemod/1" (line 0, minor 14) and "/dev/klinemod/2" (line 1, minor 15),
 * major 251. Ten channels per line: channel = line * 10 + index; every record that names a
 * channel carries it in its first byte. Channels 20 and above are refused with -1.
 *
 * Byte order: multi-byte fields of the records (and of the 91-byte ComParam set and the 7-byte
 * bus-parameter record) are in the engine's host order, big-endian on the VCI; read and write
 * them with CPS_u32GetHost / CPS_vPutHost.
 *
 * Address fields: on 32-bit builds (the VCI) the records are the 8-byte layouts below, byte for
 * byte. On 64-bit builds the address field is 64 bits wide and aligned: KLineSendRecord and
 * KLineChannelRecord are 16 bytes there (channel and flag bytes first, the address at offset 8).
 *
 * Results: 0, -1 (refused, busy, bad channel, no break confirmation within 1 s) or -14 (a copy
 * to or from the caller's memory failed). Unknown ioctl numbers return 0 and do nothing.
 */
#ifndef KLINEMOD_IOCTL_H
#define KLINEMOD_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KLINEMOD_NAME "klinemod"
#define KLINEMOD_MAJOR 251
#define KLINEMOD_FIRST_MINOR 14
#define KLINEMOD_LINES 2
#define KLINEMOD_CHANNELS_PER_LINE 10
#define KLINEMOD_CHANNELS (KLINEMOD_LINES * KLINEMOD_CHANNELS_PER_LINE)
#define KLINEMOD_DEVICE_FMT "/dev/klinemod/%d" /* %d = line + 1 */
#define KLINEMOD_VERSION 0x01081000u

#define KLINEMOD_ERR_FAILED (-1)
#define KLINEMOD_ERR_FAULT (-14)

/* Literal numbers: type 'k' with no data direction in the VCI's (PowerPC) encoding. */
#define IOCTL_GET_VERSION 0x20006B00u      /* u32* out */
#define IOCTL_RESERVED_1 0x20006B01u       /* nothing */
#define IOCTL_SET_COMPARAMS 0x20006B02u    /* KLineChannelRecord*, word = address of 91 bytes */
#define IOCTL_SET_BUSPARAMS 0x20006B03u    /* 7-byte bus-parameter record */
#define IOCTL_SET_URID_TABLE 0x20006B04u   /* KLineChannelRecord*, word = address of 4 bytes */
#define IOCTL_SEND 0x20006B05u             /* KLineSendRecord* */
#define IOCTL_RECEIVE 0x20006B06u          /* KLineReceiveRecord (270 bytes) in/out */
#define IOCTL_GET_STATUS 0x20006B07u       /* KLineStatusRecord (40 bytes) out */
#define IOCTL_ACTIVATE_CHANNEL 0x20006B08u /* KLineChannelRecord*, word = 1 or 0 */
#define IOCTL_SEND_BREAK 0x20006B09u       /* KLineChannelRecord* */
#define IOCTL_GET_BUSPARAMS 0x20006B0Au    /* 7 bytes out */
#define IOCTL_CLEAR_RX_BUFFER 0x20006B0Bu  /* KLineChannelRecord* */
#define IOCTL_ACTIVATE_LED 0x20006B0Cu     /* nothing */
#define IOCTL_SET_ZERO_TIME 0x20006B0Du    /* u32* in, seconds */
#define KLINEMOD_IOCTL_FIRST IOCTL_GET_VERSION
#define KLINEMOD_IOCTL_LAST IOCTL_SET_ZERO_TIME

/* Status flags of a channel. */
#define KLINE_STATUS_TX_DONE 0x01u   /* every sent byte came back as echo */
#define KLINE_STATUS_START_MSG 0x02u /* a header addressed to the channel arrived */
#define KLINE_STATUS_STORED 0x04u    /* a telegram is in the channel's ring */
#define KLINE_STATUS_ERROR 0x08u     /* collision, byte time-out, driver error, failed init */

/* Init flag of KLineSendRecord: run the channel's CP_InitializationSettings first. */
#define KLINE_SEND_INIT 1u

/* One telegram to send: the data bytes without header and checksum. */
typedef struct KLineSendRecord {
    uint8_t u8Channel;
    uint8_t u8InitFlag;
    uint8_t u8Length; /* 0..255 */
    uint8_t u8Reserved;
    uintptr_t uptrData; /* address of the data bytes (offset 4 on 32-bit, 8 on 64-bit) */
} KLineSendRecord;

/* The record of the ioctls that address one channel; the word is an address (SET_COMPARAMS,
 * SET_URID_TABLE), the active value (ACTIVATE_CHANNEL) or 0 (SEND_BREAK, CLEAR_RX_BUFFER). */
typedef struct KLineChannelRecord {
    uint8_t u8Channel;
    uint8_t au8Reserved[sizeof(uintptr_t) - 1];
    uintptr_t uptrWord;
} KLineChannelRecord;

#ifdef __cplusplus
#define KLINEMOD_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KLINEMOD_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
KLINEMOD_STATIC_ASSERT(sizeof(KLineSendRecord) == 2 * sizeof(uintptr_t), "KLineSendRecord layout");
KLINEMOD_STATIC_ASSERT(sizeof(KLineChannelRecord) == 2 * sizeof(uintptr_t),
                       "KLineChannelRecord layout");

/* KLineReceiveRecord, 270 bytes: the caller fills the channel, the module the rest. */
#define KLINE_RX_SIZE 270
#define KLINE_RX_OFS_CHANNEL 0
#define KLINE_RX_OFS_LENGTH 1 /* 0: no telegram waiting */
#define KLINE_RX_OFS_DATA 2   /* 258 bytes, at most 255 used */
#define KLINE_RX_DATA_SIZE 258
#define KLINE_RX_OFS_TIMESTAMP 260 /* u32, host order: us of the base driver's clock */
#define KLINE_RX_OFS_HDR_COUNT 264 /* 1..4 */
#define KLINE_RX_OFS_HEADER 265    /* 4 bytes as received */
#define KLINE_RX_OFS_CHECKSUM 269

/* KLineStatusRecord, 40 bytes: entry i for channel line * 10 + i of the device's line. */
#define KLINE_STATUS_SIZE 40
#define KLINE_STATUS_ENTRY_SIZE 4
#define KLINE_STATUS_OFS_CHANNEL 0
#define KLINE_STATUS_OFS_RESERVED 1
#define KLINE_STATUS_OFS_FLAGS 2 /* u16, host order */

/* The bus-parameter record is the 7-byte K-Line physical ComParam set (CP14230_1_*). */
#define KLINE_BUSPARAMS_SIZE 7
/* The channel's ComParams are the 91-byte K-Line transport set (CP14230_2_*). */
#define KLINE_COMPARAMS_SIZE 91

/* KLineUridRecord, 4 bytes. */
#define KLINE_URID_SIZE 4
#define KLINE_URID_OFS_ECU 0    /* functional target; compared with a received source */
#define KLINE_URID_OFS_TESTER 2 /* functional source; compared with a received target */

#ifdef __cplusplus
}
#endif

#endif /* KLINEMOD_IOCTL_H */
