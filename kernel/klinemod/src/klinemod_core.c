/* The K-Line telegram engine. */
#include "klinemod_core.h"

#include "kbase.h"
#include "klinemod_port.h"
#include "cpsets/comparam_sets.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

/* Builds, sends, receives and queues the telegrams of both lines. kl_send has prepareTelegramm lay
   out a telegram in the line's buffer and starts it at once or after an initialisation. Coming
   back, kbase_rx_cb feeds each byte to kl_rxByte, which checks the echo of a sent telegram or
   assembles a received one, and kwp_DataInd queues that for kl_receive. Both directions share one
   buffer, length and checksum per line, so a line does one thing at a time. The port lock guards
   the state; base driver calls made under it must not call back directly. */
kl_line kdata_ary[KLINEMOD_LINES];
kl_channel kwp_ch[KLINEMOD_CHANNELS];

/* The format byte holds the addressing in its top two bits and the data length in the low six. For
   example 0x83 is physical addressing with 3 data bytes; 0x80 has length 0, which announces a
   separate length byte. */
#define KL_FMT_ADDR_MASK 0xC0u
#define KL_FMT_PHYS 0x80u
#define KL_FMT_FUNC 0xC0u
#define KL_FMT_LEN_MASK 0x3Fu

static uint32_t cp(const kl_channel* pstCh, uint16_t u16Ofs, uint8_t u8Width) {
    return CPS_u32GetHost(pstCh->au8ComParams + u16Ofs, u8Width);
}
/* Pasting the field name onto the prefix lets names that begin with a digit work, such as
   5BAUDADDRESSPHYS, since only the joined word has to be an identifier. */
#define CP(ch, field) cp((ch), CP14230_2_OFS_##field, CP14230_2_WID_##field)

/* ComParams and URID bytes are left alone, so they outlast a close and a new open of the line. */
static void kl_resetChannel(kl_channel* pstCh, kl_line* pstLine) {
    pstCh->pstLine = pstLine;
    pstCh->u32Status = 0;
    pstCh->u8Active = 0;
    pstCh->u16ReadIdx = 0;
    pstCh->u16WriteIdx = 0;
    pstCh->u8Count = 0;
}

/* The current and the status channel both start at the line's first channel, so that an error
 * before the first send flags this line and not line 0. */
static void kl_resetLine(kl_line* pstLine, unsigned int line) {
    unsigned int i;
    pstLine->u32Line = line;
    pstLine->u32CurChannel = line * KLINEMOD_CHANNELS_PER_LINE;
    pstLine->u32StatusChannel = line * KLINEMOD_CHANNELS_PER_LINE;
    pstLine->u32RxState = KL_RX_IDLE;
    for (i = 0; i < KLINEMOD_CHANNELS_PER_LINE; i++)
        kl_resetChannel(&kwp_ch[line * KLINEMOD_CHANNELS_PER_LINE + i], pstLine);
}

/* Has to run before the channel functions, which follow pstLine without a test. Unlike the reset
   in kl_open, it also wipes ComParams, URIDs and bus parameters to zero. */
int kl_init(void) {
    kport_flags_t flags;
    unsigned int line;
    kport_lock(&flags);
    memset(kdata_ary, 0, sizeof kdata_ary);
    memset(kwp_ch, 0, sizeof kwp_ch);
    for (line = 0; line < KLINEMOD_LINES; line++) {
        kl_resetLine(&kdata_ary[line], line);
        kdata_ary[line].u8OpenState = KL_LINE_CLOSED;
    }
    kport_armBreak();
    kport_unlock(flags);
    return 0;
}

int kl_deinit(void) {
    return 0;
}

/* A null result marks a line number out of range; the driver callbacks test for it and return. */
kl_line* kl_getkdata(unsigned int line) {
    return line < KLINEMOD_LINES ? &kdata_ary[line] : 0;
}

/* The pointer difference is the line number only if pstLine points into kdata_ary. */
int kl_devid(const kl_line* pstLine) {
    return (int)(pstLine - kdata_ary);
}

/* A refusal by the base driver is returned as it came and leaves the line's state untouched. */
int kl_open(kl_line* pstLine) {
    kport_flags_t flags;
    const unsigned int line = pstLine->u32Line;
    int r = kbase_Open(line);
    if (r != 0) {
        kport_log("<3>error on kbase_Open (%d)\n", r);
        return r;
    }
    kbase_SetErrorCallback(line, kbase_err_cb);
    kbase_SetRxCallback(line, kbase_rx_cb);
    kbase_Set5bpsDoneCallback(line, kbase_5b_cb);
    kport_lock(&flags);
    kl_resetLine(pstLine, line);
    pstLine->u8OpenState = KL_LINE_OPEN;
    kport_unlock(flags);
    return 0;
}

int kl_close(kl_line* pstLine) {
    kport_flags_t flags;
    int r;
    kbase_toggle_led(15);
    r = kbase_Close(pstLine->u32Line);
    if (r != 0) kport_log("<3>error on kbase_Close (%d)\n", r);
    kport_lock(&flags);
    /* The line counts as closed even when the base driver reported an error; that error is still
       returned. */
    pstLine->u8OpenState = KL_LINE_CLOSED;
    kport_unlock(flags);
    return r;
}

/* Flags add up until kl_getStatus reads and clears them. The range test makes a bad channel number
   a no-op. */
void kl_setStatus(unsigned int ch, uint32_t u32Flag) {
    if (ch < KLINEMOD_CHANNELS) kwp_ch[ch].u32Status |= u32Flag;
}

/* An aborted or failed telegram: error on the status channel, line idle. */
static void kl_fail(kl_line* pstLine) {
    kl_setStatus(pstLine->u32StatusChannel, KLINE_STATUS_ERROR);
    /* Idle makes the next byte count as a format byte and lets kl_send accept a telegram again. */
    pstLine->u32RxState = KL_RX_IDLE;
}

/* Writes header, data, fill and checksum into the line's buffer and returns their total length, or
   a negative number if the format can't carry the telegram. For example, header format 0, physical
   addressing, target 0x10, source 0xF1 and the single data byte 0x3E give 81 10 F1 3E C0 and the
   result 5. */
int prepareTelegramm(unsigned int ch, const uint8_t* pu8Data, uint8_t u8Len) {
    const kl_channel* pstCh = &kwp_ch[ch];
    kl_line* pstLine = pstCh->pstLine;
    uint8_t* pu8 = pstLine->au8Buffer;
    const uint8_t u8Addr = CP(pstCh, REQUESTADDRMODE) == 2 ? KL_FMT_FUNC : KL_FMT_PHYS;
    uint32_t u32L = u8Len;
    uint32_t n = 0;
    uint32_t i;
    uint8_t u8Sum = 0;
    int bHeader = 1;
    uint8_t u8Fmt = 0;

    /* Filling only lengthens a telegram: 2 data bytes with a filler length of 8 make u32L 8 and
       add 6 filler bytes. The header length counts them as well. */
    if (CP(pstCh, FILLERBYTEHANDLING) == 1 && CP(pstCh, FILLERBYTELENGTH) > u32L)
        u32L = CP(pstCh, FILLERBYTELENGTH) & 0xFFu;
    switch (CP(pstCh, HEADERFORMATKW)) {
    case 0:
    case 5:
        /* Up to 63 bytes fit into the format byte. For 70 the length bits stay 0, and the test
           further down adds the length byte 0x46. */
        u8Fmt = (uint8_t)(u32L <= 63 ? (u8Addr | u32L) : u8Addr);
        break;
    case 1:
        /* This format has no length byte for long telegrams, so more than 63 bytes, fill included,
           are refused. */
        if (u32L > 63) return KLINEMOD_ERR_FAULT;
        u8Fmt = (uint8_t)u32L;
        break;
    case 2:
        u8Fmt = (uint8_t)(u32L <= 63 ? u32L : 0);
        break;
    case 3:
        u8Fmt = 0;
        break;
    case 4:
        if (u32L > 63) return KLINEMOD_ERR_FAULT;
        u8Fmt = (uint8_t)(u8Addr | u32L);
        break;
    case 6:
        u8Fmt = u8Addr;
        break;
    case 8:
        /* Without a header the telegram is just data, fill and checksum. */
        bHeader = 0;
        break;
    default:
        return KLINEMOD_ERR_FAULT;
    }
    if (bHeader) {
        pu8[n++] = u8Fmt;
        /* Address bytes follow only when the top bit is set; formats 1, 2 and 3 never set it. */
        if (u8Fmt & 0x80u) {
            if (u8Addr == KL_FMT_FUNC) {
                pu8[n++] = pstCh->au8Urid[KLINE_URID_OFS_ECU];
                pu8[n++] = pstCh->au8Urid[KLINE_URID_OFS_TESTER];
            } else {
                pu8[n++] = (uint8_t)CP(pstCh, PHYSREQTARGETADDR);
                pu8[n++] = (uint8_t)CP(pstCh, TESTERSOURCEADDRESS);
            }
        }
        /* Zero length bits tell the receiver to expect this byte, so it is also added for an empty
           telegram. */
        if ((u8Fmt & KL_FMT_LEN_MASK) == 0) pu8[n++] = (uint8_t)u32L;
    }
    memcpy(pu8 + n, pu8Data, u8Len);
    n += u8Len;
    for (i = u8Len; i < u32L; i++)
        pu8[n++] = (uint8_t)CP(pstCh, FILLERBYTE);
    /* The checksum is the sum of header, data and fill modulo 256. */
    for (i = 0; i < n; i++)
        u8Sum = (uint8_t)(u8Sum + pu8[i]);
    pu8[n++] = u8Sum;
    pstLine->u8Checksum = u8Sum;
    /* The length includes the checksum byte, so the echo comparison covers that byte too. */
    pstLine->u16TelLength = (uint16_t)n;
    return (int)n;
}

/* Expects the lock held and a telegram from prepareTelegramm in the buffer. The sending state is
   set before the transmission starts, so that the first echo byte is compared and not taken for
   the format byte of a new telegram. */
int kl_sendTelegrammInternal(kl_line* pstLine) {
    int r;
    if (pstLine->u32Line >= KLINEMOD_LINES || pstLine->u16TelLength == 0)
        return KLINEMOD_ERR_FAILED;
    pstLine->u32RxState = KL_RX_SENDING;
    pstLine->u32EchoIndex = 0;
    r = kbase_Send(pstLine->u32Line, pstLine->au8Buffer, pstLine->u16TelLength);
    /* Nothing goes out, so no echo will end the sending state. */
    if (r != 0) pstLine->u32RxState = KL_RX_IDLE;
    return r;
}

/* Runs as the base driver's callback after the wake-up pattern. Nobody is left to take a result by
   then, so a failure becomes the channel's error flag. */
void kl_sendTelegramm(unsigned int line) {
    kport_flags_t flags;
    kl_line* pstLine = kl_getkdata(line);
    if (!pstLine) return;
    kport_lock(&flags);
    if (kl_sendTelegrammInternal(pstLine) != 0) kl_fail(pstLine);
    kport_unlock(flags);
}

/* A result of 0 means that the transmission or the initialisation has started. Its end shows later
   in the status flags: TX_DONE after the last echo byte, ERROR otherwise. */
int kl_send(unsigned int ch, uint8_t u8InitFlag, const uint8_t* pu8Data, uint8_t u8Len) {
    kport_flags_t flags;
    kl_channel* pstCh = &kwp_ch[ch];
    kl_line* pstLine = pstCh->pstLine;
    const unsigned int line = pstLine->u32Line;
    int r;

    kport_lock(&flags);
    kbase_toggle_led(0);
    /* The idle test must come first: prepareTelegramm overwrites the buffer, length and checksum
       that a telegram still being received is using. */
    if (pstLine->u32RxState != KL_RX_IDLE || prepareTelegramm(ch, pu8Data, u8Len) < 0) {
        kport_unlock(flags);
        return KLINEMOD_ERR_FAILED;
    }
    /* From here on echo, collision and driver errors are flagged on the sending channel. */
    pstLine->u32StatusChannel = ch;
    if (u8InitFlag == KLINE_SEND_INIT) {
        const uint32_t u32Init = CP(pstCh, INITIALIZATIONSETTINGS);
        if (u32Init == 1) {
            const uint8_t u8Address =
                (uint8_t)(CP(pstCh, REQUESTADDRMODE) == 1 ? CP(pstCh, 5BAUDADDRESSPHYS)
                                                          : CP(pstCh, 5BAUDADDRESSFUNC));
            /* The telegram stays in the buffer during the handshake; kbase_5b_cb2 sends it on
               success and flags an error otherwise. */
            r = kbase_5BaudAndSync(line, u8Address, KL_5BAUD_TIMEOUT_MS, kbase_5b_cb2);
            kport_unlock(flags);
            if (r != 0) kport_log("<3>5BAUD_INIT failed\n");
            return r;
        }
        if (u32Init == 2) {
            /* Here too the prepared telegram waits in the buffer until the driver calls
               kl_sendTelegramm. */
            r = kbase_FastInitWuP(line, kl_sendTelegramm);
            kport_unlock(flags);
            return r == 0 ? 0 : r;
        }
        /* Setting 3 means no initialisation and falls through to the plain send; any other value
           is refused. */
        if (u32Init != 3) {
            kport_unlock(flags);
            kport_log("<3>Invalid InitializationSettings ComParam (%u)\n", (unsigned)u32Init);
            return KLINEMOD_ERR_FAILED;
        }
    }
    r = kl_sendTelegrammInternal(pstLine);
    kport_unlock(flags);
    return r;
}

/* Takes the oldest telegram out of the channel's ring. An empty ring is no error: the result is 0
   as well, and only the length byte 0 tells the caller that nothing was waiting. */
int kl_receive(unsigned int ch, uint8_t au8Record[KLINE_RX_SIZE]) {
    kport_flags_t flags;
    kl_channel* pstCh = &kwp_ch[ch];
    const kl_slot* pstSlot;

    kport_lock(&flags);
    au8Record[KLINE_RX_OFS_LENGTH] = 0;
    if (pstCh->u8Count == 0) {
        kport_unlock(flags);
        return 0;
    }
    pstSlot = &pstCh->astRing[pstCh->u16ReadIdx];
    if (pstSlot->u8Length != 0) {
        memcpy(au8Record + KLINE_RX_OFS_DATA, pstSlot->au8Data, pstSlot->u8Length);
        CPS_vPutHost(au8Record + KLINE_RX_OFS_TIMESTAMP, 4, pstSlot->u32Timestamp);
        au8Record[KLINE_RX_OFS_LENGTH] = pstSlot->u8Length;
        au8Record[KLINE_RX_OFS_HDR_COUNT] = pstSlot->u8HdrCount;
        memcpy(au8Record + KLINE_RX_OFS_HEADER, pstSlot->au8Header, 4);
        au8Record[KLINE_RX_OFS_CHECKSUM] = pstSlot->u8Checksum;
    }
    /* The read index wraps at the ring's end. Equal read and write indices can mean empty or full,
       so u8Count decides which it is. */
    pstCh->u16ReadIdx = (uint16_t)((pstCh->u16ReadIdx + 1) % KL_RING_SLOTS);
    pstCh->u8Count--;
    kbase_toggle_led(0);
    kport_unlock(flags);
    return 0;
}

int kl_getStatus(kl_line* pstLine, uint8_t au8Record[KLINE_STATUS_SIZE]) {
    kport_flags_t flags;
    const unsigned int first = pstLine->u32Line * KLINEMOD_CHANNELS_PER_LINE;
    unsigned int i;
    kport_lock(&flags);
    for (i = 0; i < KLINEMOD_CHANNELS_PER_LINE; i++) {
        uint8_t* pu8 = au8Record + i * KLINE_STATUS_ENTRY_SIZE;
        pu8[KLINE_STATUS_OFS_CHANNEL] = (uint8_t)(first + i);
        pu8[KLINE_STATUS_OFS_RESERVED] = 0;
        CPS_vPutHost(pu8 + KLINE_STATUS_OFS_FLAGS, 2, kwp_ch[first + i].u32Status & 0xFFFFu);
        /* Reading clears the flags. Both happen under one lock, so a flag raised by a callback in
           between can't be lost. */
        kwp_ch[first + i].u32Status = 0;
    }
    kbase_toggle_led(1);
    kport_unlock(flags);
    return 0;
}

int kl_sendBreak(unsigned int ch) {
    kport_flags_t flags;
    int r;
    kport_lock(&flags);
    /* Armed before the break starts, so that neither an old confirmation is taken for this one nor
       a quick new one erased. */
    kport_armBreak();
    r = kbase_SendBreak(kwp_ch[ch].pstLine->u32Line, KL_BREAK_LOW_MS, KL_BREAK_HIGH_MS,
                        kbase_sendBreak_cb);
    /* The lock has to be released before the wait, which sleeps. */
    kport_unlock(flags);
    /* The engine's only thread waits here: never longer than a second. */
    if (r != 0 || kport_waitBreak(KL_BREAK_WAIT_MS) != 0) {
        kport_log("<7>_sendBreak failed (ch=%d)\n", (int)ch);
        return KLINEMOD_ERR_FAILED;
    }
    return 0;
}

/* Codes 0 to 17 form three groups of six for 7, 8 and 9 data bits; within a group the first three
   have one stop bit, the others two, and parity runs none, odd, even. Code 8 is group 1, place 2:
   8 data bits, even parity, 1 stop bit. Codes above 17 give 8 data bits, no parity, 1 stop bit. */
int kl_setFormat(kl_line* pstLine, uint8_t u8Code) {
    static const int aiParity[3] = {4, 1, 0};
    int bits = 8, parity = 4, stop = 1;
    if (pstLine->u32Line >= KLINEMOD_LINES) return KLINEMOD_ERR_FAILED;
    if (u8Code <= 17) {
        const unsigned int inGroup = u8Code % 6u;
        bits = 7 + u8Code / 6;
        stop = inGroup < 3 ? 1 : 2;
        parity = aiParity[inGroup % 3u];
    }
    return kbase_SetFormat(pstLine->u32Line, bits, parity, stop, 0);
}

/* The set is stored per channel, but the timings go to the base driver per line, so the channel
   set last determines them for the whole line. */
int kl_setComParams(unsigned int ch, const uint8_t au8Set[KLINE_COMPARAMS_SIZE]) {
    kport_flags_t flags;
    kl_channel* pstCh = &kwp_ch[ch];
    unsigned int line;
    kport_lock(&flags);
    memcpy(pstCh->au8ComParams, au8Set, KLINE_COMPARAMS_SIZE);
    line = pstCh->pstLine->u32Line;
    kbase_SetInterbyteTime100us(line, CP(pstCh, P4MIN));
    /* The set counts 100 us, the base driver takes ms. */
    kbase_SetInitParams(line, CP(pstCh, TIDLE) / 10, CP(pstCh, TINIL) / 10, CP(pstCh, TWUP) / 10,
                        CP(pstCh, W1MAX) / 10, CP(pstCh, W2MAX) / 10, CP(pstCh, W3MAX) / 10,
                        CP(pstCh, W4MAX) / 10);
    kport_unlock(flags);
    return 0;
}

/* The result is that of kl_setFormat; a refused baud rate is logged, and the format is set
   regardless. */
int kl_setBusParams(kl_line* pstLine, const uint8_t au8Bus[KLINE_BUSPARAMS_SIZE]) {
    kport_flags_t flags;
    int r;
    kport_lock(&flags);
    memcpy(pstLine->au8BusParams, au8Bus, KLINE_BUSPARAMS_SIZE);
    r = kbase_SetBaudrate(pstLine->u32Line, CPS_u32GetHost(au8Bus + CP14230_1_OFS_BAUDRATE, 4));
    if (r < 0) kport_log("<3>error on setting baudrate (%d)\n", r);
    r = kl_setFormat(pstLine, au8Bus[CP14230_1_OFS_UARTCONFIG]);
    if (r < 0) kport_log("<3>error on setting parity (%d)\n", r);
    kport_unlock(flags);
    return r;
}

int kl_getBusParams(kl_line* pstLine, uint8_t au8Bus[KLINE_BUSPARAMS_SIZE]) {
    kport_flags_t flags;
    kport_lock(&flags);
    /* The rate in effect replaces the stored one first, so the caller may read back a slightly
       different rate than it set. */
    CPS_vPutHost(pstLine->au8BusParams + CP14230_1_OFS_BAUDRATE, 4,
                 (uint32_t)kbase_GetBaudrate(pstLine->u32Line));
    memcpy(au8Bus, pstLine->au8BusParams, KLINE_BUSPARAMS_SIZE);
    kport_unlock(flags);
    return 0;
}

/* prepareTelegramm uses these bytes for functional requests, and getChannelForRxId compares them
   with the addresses of a received telegram. */
int kl_setUrid(unsigned int ch, const uint8_t au8Urid[KLINE_URID_SIZE]) {
    kport_flags_t flags;
    kport_lock(&flags);
    memcpy(kwp_ch[ch].au8Urid, au8Urid, KLINE_URID_SIZE);
    kport_unlock(flags);
    return 0;
}

/* Only active channels are considered by getChannelForRxId; kl_send does not look at this value. */
int kl_activateChannel(unsigned int ch, uint8_t u8Active) {
    kport_flags_t flags;
    kport_lock(&flags);
    kwp_ch[ch].u8Active = u8Active;
    kport_unlock(flags);
    return 0;
}

/* Drops the waiting telegrams but leaves the status flags, so STORED may still be reported once
   afterwards. */
int kl_clearRxBuffer(unsigned int ch) {
    kport_flags_t flags;
    kport_lock(&flags);
    kwp_ch[ch].u8Count = 0;
    kwp_ch[ch].u16ReadIdx = 0;
    kwp_ch[ch].u16WriteIdx = 0;
    kport_unlock(flags);
    return 0;
}

/* Called from kl_rxByte with the lock held. When the ring is full, the new telegram is dropped and
   the older ones stay. */
int kwp_DataInd(unsigned int ch, const uint8_t* pu8Data, uint8_t u8Len, uint8_t u8HdrCount,
                const uint8_t* pu8Header, uint8_t u8Checksum) {
    kl_channel* pstCh = &kwp_ch[ch];
    kl_slot* pstSlot;
    if (pstCh->u8Count >= KL_RING_SLOTS) {
        kport_log("<3>kwp_DataInd Buffer Overflow\n");
        return 0;
    }
    pstSlot = &pstCh->astRing[pstCh->u16WriteIdx];
    memcpy(pstSlot->au8Data, pu8Data, u8Len);
    pstSlot->u8Length = u8Len;
    /* Taken when the telegram is stored, that is after its checksum byte and not at its start. */
    pstSlot->u32Timestamp = kbase_GetTimeUs(pstCh->pstLine->u32Line);
    pstSlot->u8HdrCount = u8HdrCount;
    memcpy(pstSlot->au8Header, pu8Header, 4);
    pstSlot->u8Checksum = u8Checksum;
    pstCh->u8Count++;
    pstCh->u16WriteIdx = (uint16_t)((pstCh->u16WriteIdx + 1) % KL_RING_SLOTS);
    kl_setStatus(ch, KLINE_STATUS_STORED);
    return 0;
}

/* Finds the first active channel a received telegram belongs to; 1 with *pCh set, or 0 with *pCh
   untouched. An answer carries the request's addresses swapped: a request to 0x10 from 0xF1 is
   answered with target 0xF1 and source 0x10, so the tester address is compared with the target. */
int getChannelForRxId(const kl_line* pstLine, uint8_t u8Format, uint8_t u8Source, uint8_t u8Target,
                      unsigned int* pCh) {
    const unsigned int first = pstLine->u32Line * KLINEMOD_CHANNELS_PER_LINE;
    const uint8_t u8Bits = u8Format & KL_FMT_ADDR_MASK;
    /* The addressing mode is read from the line's first channel and applied to all ten. */
    const uint32_t u32Mode = CP(&kwp_ch[first], REQUESTADDRMODE);
    unsigned int i;
    if (u8Bits == 0x40u) return 0;
    for (i = 0; i < KLINEMOD_CHANNELS_PER_LINE; i++) {
        const kl_channel* pstCh = &kwp_ch[first + i];
        int bMatch = 0;
        if (!pstCh->u8Active) continue;
        if (u8Bits == 0) {
            /* Without address bytes there is nothing to compare, so the first active channel gets
               the telegram. */
            bMatch = 1;
        } else if (u32Mode == 2) {
            bMatch = pstCh->au8Urid[KLINE_URID_OFS_TESTER] == u8Target &&
                     pstCh->au8Urid[KLINE_URID_OFS_ECU] == u8Source;
        } else if (u8Bits == KL_FMT_PHYS && u32Mode == 1) {
            bMatch = CP(pstCh, TESTERSOURCEADDRESS) == u8Target &&
                     CP(pstCh, PHYSREQTARGETADDR) == u8Source;
        }
        if (bMatch) {
            *pCh = first + i;
            return 1;
        }
    }
    return 0;
}

int CheckHeader(const kl_line* pstLine) {
    /* By this time the buffer holds the data without the header, so a telegram whose first data
       byte is 0 is not stored. */
    if (pstLine->au8Buffer[0] == 0) return 0;
    return (pstLine->u8Format & KL_FMT_ADDR_MASK) != 0x40u;
}

/* Restarts the limit on the gap between two bytes. The time comes from the channel in
   u32CurChannel, which kl_resetLine sets to the line's first one. */
static void kl_restartP1(kl_line* pstLine) {
    kbase_FncTimed(pstLine->u32Line, KL_SLOT_P1, 0, 0, 0);
    kbase_FncTimed100us(pstLine->u32Line, KL_SLOT_P1, CP(&kwp_ch[pstLine->u32CurChannel], P1MAX),
                        rx_timeout_cb, KL_P1_TIMER_ARG);
}

/* Keeps the header bytes as received for the caller's record and adds them to the running
   checksum. */
static void kl_header(kl_line* pstLine, uint8_t byte) {
    if (pstLine->u8HdrCount < 4) pstLine->au8Header[pstLine->u8HdrCount++] = byte;
    pstLine->u8Checksum = (uint8_t)(pstLine->u8Checksum + byte);
}

/* Handles one byte with the lock held. A received 83 F1 10 50 01 02 D7 passes through target and
   source, collects three data bytes and ends at the checksum: the first six bytes add up to 0x1D7,
   of which 0xD7 is kept. */
static void kl_rxByte(kl_line* pstLine, uint8_t byte) {
    unsigned int ch;
    kbase_FncTimed(pstLine->u32Line, KL_SLOT_TX, 0, 0, 0);
    switch (pstLine->u32RxState) {
    case KL_RX_SENDING:
        /* Every byte sent comes back as its echo. A different byte means that another station is
           sending too, so the transmission is stopped. */
        if (pstLine->u32EchoIndex < pstLine->u16TelLength &&
            byte == pstLine->au8Buffer[pstLine->u32EchoIndex]) {
            pstLine->u32EchoIndex++;
        } else {
            kbase_StopSending(pstLine->u32Line);
            kbase_FncTimed(pstLine->u32Line, KL_SLOT_TX, 0, 0, 0);
            kl_fail(pstLine);
            kport_log("<3>TX collision (%u, 0x%02X)\n", (unsigned)pstLine->u32EchoIndex, byte);
            return;
        }
        /* The last echo byte, that of the checksum, ends the sending state and frees the line for
           the answer. */
        if (pstLine->u32EchoIndex == pstLine->u16TelLength) {
            kbase_FncTimed(pstLine->u32Line, KL_SLOT_TX, 0, 0, 0);
            pstLine->u32RxState = KL_RX_IDLE;
            kl_setStatus(pstLine->u32StatusChannel, KLINE_STATUS_TX_DONE);
        }
        return;
    case KL_RX_IDLE:
        pstLine->u16RxCount = 0;
        pstLine->u8Checksum = 0;
        pstLine->u8HdrCount = 0;
        kl_header(pstLine, byte);
        pstLine->u8Format = byte;
        pstLine->u16TelLength = byte & KL_FMT_LEN_MASK;
        /* Any addressing bit announces target and source bytes. Without one, the length is either
           in this byte already or comes next. */
        if (byte & KL_FMT_ADDR_MASK) {
            pstLine->u32RxState = KL_RX_TARGET;
        } else if (pstLine->u16TelLength == 0) {
            pstLine->u32RxState = KL_RX_LENGTH;
        } else {
            pstLine->u8Target = 0;
            pstLine->u8Source = 0;
            pstLine->u32RxState = KL_RX_DATA;
        }
        /* A format byte followed by silence must not hold the line for good. */
        kl_restartP1(pstLine);
        return;
    case KL_RX_TARGET:
    case KL_RX_SOURCE:
    case KL_RX_LENGTH:
    case KL_RX_DATA:
        kl_restartP1(pstLine);
        break;
    case KL_RX_CHECKSUM:
        break;
    default:
        return;
    }
    switch (pstLine->u32RxState) {
    case KL_RX_TARGET:
        pstLine->u8Target = byte;
        kl_header(pstLine, byte);
        pstLine->u32RxState = KL_RX_SOURCE;
        break;
    case KL_RX_SOURCE:
        pstLine->u8Source = byte;
        kl_header(pstLine, byte);
        pstLine->u32RxState = (pstLine->u8Format & KL_FMT_LEN_MASK) ? KL_RX_DATA : KL_RX_LENGTH;
        /* The addresses are known now, so the channel learns of the start before the data arrives.
           Telegrams without address bytes skip this state and never raise START_MSG. */
        if (getChannelForRxId(pstLine, pstLine->u8Format, pstLine->u8Source, pstLine->u8Target,
                              &ch))
            kl_setStatus(ch, KLINE_STATUS_START_MSG);
        break;
    case KL_RX_LENGTH:
        pstLine->u16TelLength = byte;
        kl_header(pstLine, byte);
        pstLine->u32RxState = KL_RX_DATA;
        break;
    case KL_RX_DATA:
        pstLine->u8Checksum = (uint8_t)(pstLine->u8Checksum + byte);
        /* The remainder keeps the index within KL_TELEGRAM_MAX. */
        pstLine->au8Buffer[pstLine->u16RxCount % KL_TELEGRAM_MAX] = byte;
        pstLine->u16RxCount++;
        if (pstLine->u16RxCount == pstLine->u16TelLength) pstLine->u32RxState = KL_RX_CHECKSUM;
        break;
    case KL_RX_CHECKSUM:
        kbase_FncTimed(pstLine->u32Line, KL_SLOT_P1, 0, 0, 0);
        /* The line becomes idle whether or not the telegram is accepted; a wrong checksum or an
           unknown address drops it without an error flag. */
        pstLine->u32RxState = KL_RX_IDLE;
        if (byte == pstLine->u8Checksum && CheckHeader(pstLine) &&
            getChannelForRxId(pstLine, pstLine->u8Format, pstLine->u8Source, pstLine->u8Target,
                              &ch))
            kwp_DataInd(ch, pstLine->au8Buffer, (uint8_t)(pstLine->u16RxCount & 0xFFu),
                        pstLine->u8HdrCount, pstLine->au8Header, pstLine->u8Checksum);
        break;
    default:
        break;
    }
}

/* The driver's entry for each byte, echo included; it takes the lock that kl_rxByte relies on. */
void kbase_rx_cb(unsigned int line, unsigned char byte) {
    kport_flags_t flags;
    kl_line* pstLine = kl_getkdata(line);
    if (!pstLine) return;
    kport_lock(&flags);
    kl_rxByte(pstLine, byte);
    kport_unlock(flags);
}

/* Ends a telegram that broke off. The range test relies on the numeric order of the KL_RX_ states,
   so a new state that waits for bytes has to lie between KL_RX_TARGET and KL_RX_CHECKSUM. */
void rx_timeout_cb(unsigned int line, long arg) {
    kport_flags_t flags;
    kl_line* pstLine = kl_getkdata(line);
    (void)arg;
    if (!pstLine) return;
    kport_lock(&flags);
    /* A time-out that fired after its telegram ended is stale. */
    if (pstLine->u32RxState >= KL_RX_TARGET && pstLine->u32RxState <= KL_RX_CHECKSUM) {
        kport_log("<7>rx_timeout_cb\n");
        kl_fail(pstLine);
    }
    kport_unlock(flags);
}

void kbase_err_cb(unsigned int line) {
    kport_flags_t flags;
    kl_line* pstLine = kl_getkdata(line);
    if (!pstLine) return;
    kport_log("<3>kbase error callback\n");
    kport_lock(&flags);
    /* The byte timer is stopped so that it can't expire later and hit the next telegram. */
    kbase_FncTimed(line, KL_SLOT_P1, 0, 0, 0);
    kl_fail(pstLine);
    kport_unlock(flags);
}

/* A failed five-baud initialisation is an error too: the engine waits for a flag. */
void kbase_5b_cb2(unsigned int line, int success) {
    kport_flags_t flags;
    kl_line* pstLine = kl_getkdata(line);
    if (!pstLine) return;
    kport_lock(&flags);
    /* The telegram kl_send prepared goes out only after a successful handshake; on failure the
       send is not even tried. */
    if (!success || kl_sendTelegrammInternal(pstLine) != 0) kl_fail(pstLine);
    kport_unlock(flags);
}

/* The installed callback, for a handshake started without one of its own; kl_send passes
   kbase_5b_cb2 directly. */
void kbase_5b_cb(unsigned int line, int success) {
    if (line >= KLINEMOD_LINES) return;
    kbase_FncTimed(line, KL_SLOT_P1, 0, 0, 0);
    kbase_5b_cb2(line, success);
}

/* Takes no lock, as it only sets the flag and wakes the caller waiting in kl_sendBreak. */
void kbase_sendBreak_cb(void) {
    kport_breakDone();
}
