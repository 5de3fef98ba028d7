/* The VCI's CAN driver as the engine uses it: devices "/dev/can/0" (CAN1, controller 0) and
 * "/dev/can/1" (CAN2, controller 1), their ioctl numbers and argument records, and the
 * 36-byte frame record both sides share. Plain C: the driver side includes it as well.
 *
 * The ioctl numbers are encoded for the VCI's processor (type 'p'; three direction bits,
 * 13 size bits): every argument record below has exactly the size its number encodes.
 *
 * Multi-byte fields are in the processor's own byte order (big-endian on the VCI).
 *
 * On the VCI (32-bit) the TRANSMIT and RECEIVE arguments carry 4-byte user addresses followed by
 * 8 unused bytes. A 64-bit host cannot put its addresses into 4 bytes, so there each address
 * word is a 64-bit field and the unused bytes disappear: the records stay 16 bytes, with the
 * words at offsets 0 and 8 instead of 0 and 4. Nothing else differs between the two builds.
 */
#ifndef VCI_CAN_DRIVER_H
#define VCI_CAN_DRIVER_H

#include "version/version.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CAN_DRV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define CAN_DRV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define CAN_DRV_DEVICE_0 "/dev/can/0"
#define CAN_DRV_DEVICE_1 "/dev/can/1"
#define CAN_DRV_VERSION VCI_VERSION_WORD

#define CAN_IOCTL_GET_VERSION 0x40047000u
#define CAN_IOCTL_TRANSMIT 0x80107004u
#define CAN_IOCTL_RECEIVE 0xC0107005u
#define CAN_IOCTL_GET_BUS_STATE 0xC010700Bu
#define CAN_IOCTL_CLEAR_TX 0x8004700Fu
#define CAN_IOCTL_GET_TIMESTAMP 0x40047011u
#define CAN_IOCTL_SET_MODE 0x80017012u
#define CAN_IOCTL_GET_STATUS 0x40147013u
#define CAN_IOCTL_SET_BUSPARAMS 0xC0107014u
#define CAN_IOCTL_SET_OPTION 0x80047015u
#define CAN_IOCTL_SET_ZERO_TIME 0xC0107016u

/* The argument size an ioctl number encodes. */
#define CAN_IOCTL_ARG_SIZE(nr) (((nr) >> 16) & 0x1FFFu)

/* CanFrameRecord.flags */
#define CAN_FRAME_FLAG_29BIT 0x04u
#define CAN_FRAME_FLAG_REMOTE 0x08u
/* CanFrameRecord.txStatus of a confirmation */
#define CAN_TX_STATUS_SENT 0u
#define CAN_TX_STATUS_FAILED 1u
/* CanFrameRecord.direction */
#define CAN_FRAME_RECEIVED 1u
/* CAN_IOCTL_SET_MODE */
#define CAN_MODE_NORMAL 0u
#define CAN_MODE_LISTEN 3u

/* One frame to send, one received frame, or the confirmation of a sent frame (the sent record
 * given back with txStatus and timestamp filled in). */
typedef struct CanFrameRecord {
    uint8_t flags;    /* CAN_FRAME_FLAG_*; a received data frame has 0 or 4 */
    uint8_t length;   /* 0..8 */
    uint8_t txStatus; /* CAN_TX_STATUS_* of a confirmation */
    uint8_t reserved3;
    uint32_t reserved4;
    uint32_t id;          /* CAN identifier, without flag bits */
    uint32_t timestampUs; /* driver time */
    uint8_t data[8];
    uint32_t protocolType; /* the sending link's protocol type; 15 = no confirmation wanted */
    uint32_t channelRef;   /* the sender's own reference, given back unchanged */
    uint8_t direction;     /* CAN_FRAME_RECEIVED, anything else a confirmation */
    uint8_t reserved33[3];
} CanFrameRecord;

CAN_DRV_STATIC_ASSERT(sizeof(CanFrameRecord) == 36, "CanFrameRecord is 36 bytes");
CAN_DRV_STATIC_ASSERT(offsetof(CanFrameRecord, id) == 8, "id at 8");
CAN_DRV_STATIC_ASSERT(offsetof(CanFrameRecord, timestampUs) == 12, "timestamp at 12");
CAN_DRV_STATIC_ASSERT(offsetof(CanFrameRecord, data) == 16, "data at 16");
CAN_DRV_STATIC_ASSERT(offsetof(CanFrameRecord, protocolType) == 24, "protocol type at 24");
CAN_DRV_STATIC_ASSERT(offsetof(CanFrameRecord, channelRef) == 28, "channel at 28");
CAN_DRV_STATIC_ASSERT(offsetof(CanFrameRecord, direction) == 32, "direction at 32");

/* A user address in an argument record: 4 bytes on the VCI, 8 on a 64-bit host. */
#if UINTPTR_MAX == 0xFFFFFFFFu
typedef uint32_t CanDrvAddr;
#define CAN_DRV_ADDR_PAD 8
#else
typedef uint64_t CanDrvAddr;
#define CAN_DRV_ADDR_PAD 0
#endif

/* CAN_IOCTL_TRANSMIT: count records starting at `frames` (the engine always passes 1). */
typedef struct CanTransmitArg {
    uint32_t count;
#if !CAN_DRV_ADDR_PAD
    uint32_t unused; /* keeps the 64-bit address aligned */
#endif
    CanDrvAddr frames; /* const CanFrameRecord* */
#if CAN_DRV_ADDR_PAD
    uint8_t pad[CAN_DRV_ADDR_PAD];
#endif
} CanTransmitArg;

/* CAN_IOCTL_RECEIVE: on entry `countOrCapacity` holds the address of a u32 with the capacity
 * and `frames` the address of that many records; on return `countOrCapacity` holds the number
 * of records delivered. */
typedef struct CanReceiveArg {
    CanDrvAddr countOrCapacity;
    CanDrvAddr frames; /* CanFrameRecord* */
#if CAN_DRV_ADDR_PAD
    uint8_t pad[CAN_DRV_ADDR_PAD];
#endif
} CanReceiveArg;

/* CAN_IOCTL_GET_BUS_STATE: word[0] = 2 on entry, the bus state on return. */
typedef struct CanBusStateArg {
    uint32_t word[4];
} CanBusStateArg;

/* CAN_IOCTL_GET_STATUS (out). */
typedef struct CanStatusArg {
    uint8_t mode;     /* CAN_MODE_* */
    uint8_t busState; /* as CAN_IOCTL_GET_BUS_STATE */
    uint8_t reserved[2];
    uint32_t txFrames;
    uint32_t rxFrames;
    uint32_t txErrors;
    uint32_t rxLost;
} CanStatusArg;

/* CAN_IOCTL_SET_BUSPARAMS: the requested values in, the applied values out. */
typedef struct CanBusParamsArg {
    uint32_t baudrate;
    uint32_t bitSamplePoint;
    uint32_t samplesPerBit;
    uint32_t syncJumpWidth;
} CanBusParamsArg;

/* CAN_IOCTL_SET_ZERO_TIME: the driver clock counts microseconds since `timeS` (seconds of the
 * time of day). */
typedef struct CanZeroTimeArg {
    uint32_t timeS;
    uint32_t zero;
    uint8_t unused[8];
} CanZeroTimeArg;

/* Bus-state bits (receive side 0x30, transmit side 0x0C). */
#define CAN_BUS_RX_WARNING 0x10u
#define CAN_BUS_RX_ERROR 0x20u
#define CAN_BUS_TX_WARNING 0x04u
#define CAN_BUS_TX_ERROR 0x08u
#define CAN_BUS_OFF 0x3Cu

CAN_DRV_STATIC_ASSERT(offsetof(CanTransmitArg, frames) == sizeof(CanDrvAddr),
                      "TRANSMIT address at 4 (VCI) or 8 (64-bit host)");
CAN_DRV_STATIC_ASSERT(offsetof(CanReceiveArg, frames) == sizeof(CanDrvAddr),
                      "RECEIVE record address at 4 (VCI) or 8 (64-bit host)");
CAN_DRV_STATIC_ASSERT(sizeof(CanTransmitArg) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_TRANSMIT),
                      "TRANSMIT argument size");
CAN_DRV_STATIC_ASSERT(sizeof(CanReceiveArg) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_RECEIVE),
                      "RECEIVE argument size");
CAN_DRV_STATIC_ASSERT(sizeof(CanBusStateArg) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_GET_BUS_STATE),
                      "GET_BUS_STATE argument size");
CAN_DRV_STATIC_ASSERT(sizeof(CanStatusArg) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_GET_STATUS),
                      "GET_STATUS argument size");
CAN_DRV_STATIC_ASSERT(sizeof(CanBusParamsArg) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_SET_BUSPARAMS),
                      "SET_BUSPARAMS argument size");
CAN_DRV_STATIC_ASSERT(sizeof(CanZeroTimeArg) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_SET_ZERO_TIME),
                      "SET_ZERO_TIME argument size");
CAN_DRV_STATIC_ASSERT(sizeof(uint32_t) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_GET_VERSION),
                      "GET_VERSION argument size");
CAN_DRV_STATIC_ASSERT(sizeof(uint8_t) == CAN_IOCTL_ARG_SIZE(CAN_IOCTL_SET_MODE),
                      "SET_MODE argument size");

#endif
