/* The K-Line telegram engine: line and channel state, telegram building with header, filler
 * and checksum, echo check, the byte receiver that parses telegrams into the channels' rings,
 * status flags, initialisation and break. Runs on the base driver (kbase.h) through the port
 * (klinemod_port.h). Every entry takes the port's lock itself unless it says otherwise. */
#ifndef KLINEMOD_CORE_H
#define KLINEMOD_CORE_H

#include "klinemod/klinemod_ioctl.h"

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receive states of a line. */
#define KL_RX_SENDING 0 /* every byte is the echo of a sent byte */
#define KL_RX_IDLE 1    /* next byte is a format byte */
#define KL_RX_TARGET 3
#define KL_RX_SOURCE 4
#define KL_RX_LENGTH 5
#define KL_RX_DATA 6
#define KL_RX_CHECKSUM 7

#define KL_LINE_CLOSED 1
#define KL_LINE_OPEN 2

#define KL_TELEGRAM_MAX 260 /* 4 header bytes + 255 data bytes + checksum */
#define KL_RING_SLOTS 10
#define KL_DATA_MAX 255

/* Timed slots of the base driver this engine uses. */
#define KL_SLOT_TX 1
#define KL_SLOT_P1 3

/* Values handed to the base driver (see kbase.h). */
#define KL_BREAK_LOW_MS 10
#define KL_BREAK_HIGH_MS 1
#define KL_5BAUD_TIMEOUT_MS 4000
#define KL_P1_TIMER_ARG (-14)
#define KL_BREAK_WAIT_MS 1000

typedef struct kl_line {
    uint32_t u32Line;          /* base driver's line id */
    uint32_t u32CurChannel;    /* its CP_P1Max times inter-byte receive gaps */
    uint32_t u32StatusChannel; /* receives the flags of the transmission and of line errors */
    uint16_t u16RxCount;
    uint8_t u8Format;
    uint8_t u8Target;
    uint8_t u8Source;
    uint16_t u16TelLength; /* expected data bytes (receiving) / prepared bytes (sending) */
    uint8_t u8Checksum;
    uint8_t au8Buffer[KL_TELEGRAM_MAX];
    uint8_t au8Header[4];
    uint8_t u8HdrCount;
    uint32_t u32RxState;
    uint32_t u32EchoIndex;
    uint8_t u8OpenState;
    uint8_t au8BusParams[KLINE_BUSPARAMS_SIZE];
} kl_line;

typedef struct kl_slot {
    uint8_t u8Length;
    uint8_t au8Data[KL_DATA_MAX];
    uint32_t u32Timestamp;
    uint8_t u8HdrCount;
    uint8_t au8Header[4];
    uint8_t u8Checksum;
} kl_slot;

typedef struct kl_channel {
    kl_line* pstLine;
    kl_slot astRing[KL_RING_SLOTS];
    uint16_t u16ReadIdx;
    uint16_t u16WriteIdx;
    uint8_t u8Count;
    uint8_t u8Active;
    uint32_t u32Status;
    uint8_t au8ComParams[KLINE_COMPARAMS_SIZE]; /* host order */
    uint8_t au8Urid[KLINE_URID_SIZE];
} kl_channel;

extern kl_line kdata_ary[KLINEMOD_LINES];
extern kl_channel kwp_ch[KLINEMOD_CHANNELS];

/* Reset of both lines and all channels (at load). 0. */
int kl_init(void);
int kl_deinit(void);
/* The line record of a line index, NULL above 1; and back. */
kl_line* kl_getkdata(unsigned int line);
int kl_devid(const kl_line* pstLine);

int kl_open(kl_line* pstLine);
int kl_close(kl_line* pstLine);

/* A telegram from data bytes already in module memory. 0, -1 or the base driver's result. */
int kl_send(unsigned int ch, uint8_t u8InitFlag, const uint8_t* pu8Data, uint8_t u8Len);
/* Builds the channel's telegram into the line buffer (lock held). Length, or -14. */
int prepareTelegramm(unsigned int ch, const uint8_t* pu8Data, uint8_t u8Len);
/* Starts the prepared telegram (lock held). The base driver's result, -1 when none. */
int kl_sendTelegrammInternal(kl_line* pstLine);
/* The form the base driver calls after the fast-init wake-up. */
void kl_sendTelegramm(unsigned int line);

/* Moves the oldest telegram of the channel into a receive record in module memory. 0. */
int kl_receive(unsigned int ch, uint8_t au8Record[KLINE_RX_SIZE]);
/* Reads and clears the status of the line's ten channels into a status record. 0. */
int kl_getStatus(kl_line* pstLine, uint8_t au8Record[KLINE_STATUS_SIZE]);
/* ORs a flag into a channel's status (lock held). */
void kl_setStatus(unsigned int ch, uint32_t u32Flag);
/* A break on the channel's line, waiting at most 1 s for its end. 0 or -1. */
int kl_sendBreak(unsigned int ch);
/* UART code 0..17 (lock held). The base driver's result, -1 for a line above 1. */
int kl_setFormat(kl_line* pstLine, uint8_t u8Code);

int kl_setComParams(unsigned int ch, const uint8_t au8Set[KLINE_COMPARAMS_SIZE]);
int kl_setBusParams(kl_line* pstLine, const uint8_t au8Bus[KLINE_BUSPARAMS_SIZE]);
int kl_getBusParams(kl_line* pstLine, uint8_t au8Bus[KLINE_BUSPARAMS_SIZE]);
int kl_setUrid(unsigned int ch, const uint8_t au8Urid[KLINE_URID_SIZE]);
int kl_activateChannel(unsigned int ch, uint8_t u8Active);
int kl_clearRxBuffer(unsigned int ch);

/* Stores a received telegram in a channel's ring (lock held). 0. */
int kwp_DataInd(unsigned int ch, const uint8_t* pu8Data, uint8_t u8Len, uint8_t u8HdrCount,
                const uint8_t* pu8Header, uint8_t u8Checksum);
/* The first active channel of the line a telegram is addressed to (lock held). 1 and *pCh, or 0. */
int getChannelForRxId(const kl_line* pstLine, uint8_t u8Format, uint8_t u8Source, uint8_t u8Target,
                      unsigned int* pCh);
/* 1 accept, 0 reject (lock held). */
int CheckHeader(const kl_line* pstLine);

/* Callbacks of the base driver. */
void kbase_rx_cb(unsigned int line, unsigned char byte);
void rx_timeout_cb(unsigned int line, long arg);
void kbase_err_cb(unsigned int line);
void kbase_5b_cb(unsigned int line, int success);
void kbase_5b_cb2(unsigned int line, int success);
void kbase_sendBreak_cb(void);

#ifdef __cplusplus
}
#endif

#endif /* KLINEMOD_CORE_H */
