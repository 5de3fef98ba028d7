/* The VCI's KW1281 driver as the engine uses it: device "/dev/kw1281/1", its ioctl numbers
 * (type '8', no data direction) and argument records. Plain C: the driver side includes it.
 *
 * Multi-byte fields are in the processor's own byte order (big-endian on the VCI). On the VCI
 * (32-bit) the address fields are 4 bytes; a 64-bit host widens each to a native pointer field,
 * so the records there are laid out by the structs below (sizes asserted for both builds).
 *
 * Results: 0 done, negative refused.
 */
#ifndef VCI_KW1281_DRV_H
#define VCI_KW1281_DRV_H

#include <stdint.h>

#ifdef __cplusplus
#define KW1281_DRV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KW1281_DRV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define KW1281_DRV_DEVICE "/dev/kw1281/1"

#define KW1281_IOCTL_SET_COMPARAMS 0x20003802u /* KW1281ComParamRecord* (the 101-byte set) */
#define KW1281_IOCTL_SET_BUSPARAMS 0x20003803u /* the 7-byte physical set itself */
#define KW1281_IOCTL_SEND 0x20003805u          /* KW1281SendRecord* */
#define KW1281_IOCTL_POLL 0x20003806u          /* KW1281PollRecord* in/out */
#define KW1281_IOCTL_START 0x2000380Du         /* u32* time zero, seconds */

#define KW1281_COMPARAMS_SIZE 101
#define KW1281_BUSPARAMS_SIZE 7
#define KW1281_BLOCK_MAX 200 /* bytes of one received block the driver may deliver */
#define KW1281_REQUEST_MAX 255

typedef struct KW1281ComParamRecord {
    uintptr_t uptrUnused;
    uintptr_t uptrSet; /* address of the 101-byte set */
} KW1281ComParamRecord;

typedef struct KW1281SendRecord {
    uint8_t au8Zero[sizeof(uintptr_t) == 8 ? 4 : 1];
    uint8_t u8PrimitiveType;
    uint8_t u8Length;
    uint8_t u8Reserved;
    uintptr_t uptrData; /* address of the request bytes */
} KW1281SendRecord;

/* The engine clears the record and names its buffer; the driver fills length, error and
 * timestamp and copies at most KW1281_BLOCK_MAX bytes. */
typedef struct KW1281PollRecord {
    uintptr_t uptrZero;
    uintptr_t uptrBuffer;
    uint16_t u16Length;
    uint16_t u16Reserved1;
    uint16_t u16Error;
    uint16_t u16Reserved2;
    uint32_t u32Timestamp;
} KW1281PollRecord;

KW1281_DRV_STATIC_ASSERT(sizeof(KW1281ComParamRecord) == 2 * sizeof(uintptr_t), "set record");
KW1281_DRV_STATIC_ASSERT(sizeof(KW1281SendRecord) == 2 * sizeof(uintptr_t), "send record");
KW1281_DRV_STATIC_ASSERT(sizeof(KW1281PollRecord) == (sizeof(uintptr_t) == 4 ? 20 : 32),
                         "poll record");

#endif /* VCI_KW1281_DRV_H */
