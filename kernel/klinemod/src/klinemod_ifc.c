/* The ioctl dispatcher: every record is copied in before the lock is taken and copied out after
 * it is released, since a copy from the caller may sleep. */
#include "klinemod_ifc.h"

#include "kbase.h"
#include "klinemod_port.h"
#include "cpsets/comparam_sets.h"

/* Turns the integer an ioctl carries into the pointer type of the port's copy functions. The
   result is only handed to those copies, never dereferenced here, so a bad address comes back as a
   count of uncopied bytes. */
#define IFC_CALLER(a) ((void*)(a))

/* Writes *ppstLine only on success, so after an error the caller's pointer keeps its old value. An
   index above 1 has no line record and gives -1; a failure of kl_open is logged and passed on
   unchanged. */
int ifc_open(unsigned int line, kl_line** ppstLine) {
    kl_line* pstLine = kl_getkdata(line);
    int r;
    if (!pstLine) return KLINEMOD_ERR_FAILED;
    r = kl_open(pstLine);
    if (r != 0) {
        kport_log("<3>error on _open() (%d)\n", r);
        return r;
    }
    *ppstLine = pstLine;
    return 0;
}

/* A failed close is logged but not reported, because the caller could not act on it:
   klinemod_close has already freed its descriptor by then. */
int ifc_release(kl_line* pstLine) {
    const int r = kl_close(pstLine);
    if (r != 0) kport_log("<3>error on _close(): %d", r);
    return 0;
}

/* The channel record of an ioctl: -14 on a copy fault, -1 for a channel beyond the twenty. */
static int ifc_channelRecord(uintptr_t arg, KLineChannelRecord* pstRec) {
    if (kport_copyFromCaller(pstRec, IFC_CALLER(arg), sizeof *pstRec) != 0)
        return KLINEMOD_ERR_FAULT;
    return pstRec->u8Channel < KLINEMOD_CHANNELS ? 0 : KLINEMOD_ERR_FAILED;
}

/* Works in two copies: first the fixed record, then as many data bytes as its length field says.
   The length is a single byte, at most 255, so it cannot exceed au8Data. With length 0 the second
   copy is skipped and the data address is not looked at. */
static long ifc_send(uintptr_t arg) {
    KLineSendRecord stRec;
    uint8_t au8Data[KL_DATA_MAX];
    if (kport_copyFromCaller(&stRec, IFC_CALLER(arg), sizeof stRec) != 0) return KLINEMOD_ERR_FAULT;
    if (stRec.u8Channel >= KLINEMOD_CHANNELS) return KLINEMOD_ERR_FAILED;
    /* Data that cannot be read is a telegram that cannot be built. */
    if (stRec.u8Length &&
        kport_copyFromCaller(au8Data, IFC_CALLER(stRec.uptrData), stRec.u8Length) != 0)
        return KLINEMOD_ERR_FAILED;
    return kl_send(stRec.u8Channel, stRec.u8InitFlag, au8Data, stRec.u8Length);
}

static long ifc_receive(uintptr_t arg) {
    /* Zeroed first because the whole record goes back to the caller, and bytes that kl_receive
       leaves unset must not carry old stack contents. */
    uint8_t au8Rec[KLINE_RX_SIZE] = {0};
    /* Only one byte is read in: the channel number, which selects the ring to read from. The rest
       of the record is output. */
    if (kport_copyFromCaller(au8Rec, IFC_CALLER(arg), 1) != 0) return KLINEMOD_ERR_FAULT;
    if (au8Rec[KLINE_RX_OFS_CHANNEL] >= KLINEMOD_CHANNELS) return KLINEMOD_ERR_FAILED;
    kl_receive(au8Rec[KLINE_RX_OFS_CHANNEL], au8Rec);
    return kport_copyToCaller(IFC_CALLER(arg), au8Rec, sizeof au8Rec) ? KLINEMOD_ERR_FAULT : 0;
}

static long ifc_setComParams(uintptr_t arg) {
    /* Zeroed so that the log line below prints channel 0, not an undefined value, when the record
       itself could not be read. */
    KLineChannelRecord stRec = {0};
    uint8_t au8Set[KLINE_COMPARAMS_SIZE];
    const int r = ifc_channelRecord(arg, &stRec);
    if (r == 0 && kport_copyFromCaller(au8Set, IFC_CALLER(stRec.uptrWord), sizeof au8Set) == 0)
        return kl_setComParams(stRec.u8Channel, au8Set);
    kport_log("<7>IOCTL_SET_COMPARAMS with channel=%d failed \n", (int)stRec.u8Channel);
    /* Keeps the first error: channel 20 gives -1 from ifc_channelRecord, while a fault on the
       parameter set itself leaves r at 0 and becomes -14. */
    return r ? r : KLINEMOD_ERR_FAULT;
}

static long ifc_setUrid(uintptr_t arg) {
    KLineChannelRecord stRec;
    uint8_t au8Urid[KLINE_URID_SIZE];
    const int r = ifc_channelRecord(arg, &stRec);
    if (r) return r;
    if (kport_copyFromCaller(au8Urid, IFC_CALLER(stRec.uptrWord), sizeof au8Urid) != 0)
        return KLINEMOD_ERR_FAULT;
    return kl_setUrid(stRec.u8Channel, au8Urid);
}

/* Handles the three commands that need no second copy, since the channel record holds everything
   they use. */
static long ifc_channelOp(unsigned int cmd, uintptr_t arg) {
    KLineChannelRecord stRec;
    const int r = ifc_channelRecord(arg, &stRec);
    if (r) return r;
    switch (cmd) {
    case IOCTL_ACTIVATE_CHANNEL:
        /* Here the word is a value, not an address, and just its low byte counts: 0x101 passes 1,
           0x100 passes 0. */
        return kl_activateChannel(stRec.u8Channel, (uint8_t)(stRec.uptrWord & 0xFFu));
    case IOCTL_SEND_BREAK:
        return kl_sendBreak(stRec.u8Channel);
    /* Stands for IOCTL_CLEAR_RX_BUFFER, the one remaining command that ifc_ioctl routes here. A
       further command added to that route needs its own case, or it would clear the ring. */
    default:
        return kl_clearRxBuffer(stRec.u8Channel);
    }
}

/* Only the bus parameter and status commands use pstLine; the channel commands take their target
   from the channel number in the caller's record. */
long ifc_ioctl(kl_line* pstLine, unsigned int cmd, uintptr_t arg) {
    uint8_t au8Bus[KLINE_BUSPARAMS_SIZE];
    uint8_t au8Status[KLINE_STATUS_SIZE];
    uint32_t u32;
    switch (cmd) {
    case IOCTL_GET_VERSION:
        if (!arg) return KLINEMOD_ERR_FAILED;
        u32 = KLINEMOD_VERSION;
        return kport_copyToCaller(IFC_CALLER(arg), &u32, sizeof u32) ? KLINEMOD_ERR_FAULT : 0;
    case IOCTL_SET_COMPARAMS:
        return ifc_setComParams(arg);
    case IOCTL_SET_BUSPARAMS:
        if (kport_copyFromCaller(au8Bus, IFC_CALLER(arg), sizeof au8Bus) != 0) {
            kport_log("<7>IOCTL_SET_BUSPARAMS failed\n");
            return KLINEMOD_ERR_FAULT;
        }
        return kl_setBusParams(pstLine, au8Bus);
    case IOCTL_SET_URID_TABLE:
        return ifc_setUrid(arg);
    case IOCTL_SEND:
        return ifc_send(arg);
    case IOCTL_RECEIVE:
        return ifc_receive(arg);
    case IOCTL_GET_STATUS:
        /* Reading clears the flags, so the next call reports only those set since. The copy out
           comes after kl_getStatus has released the lock. */
        kl_getStatus(pstLine, au8Status);
        return kport_copyToCaller(IFC_CALLER(arg), au8Status, sizeof au8Status) ? KLINEMOD_ERR_FAULT
                                                                                : 0;
    case IOCTL_ACTIVATE_CHANNEL:
    case IOCTL_SEND_BREAK:
    case IOCTL_CLEAR_RX_BUFFER:
        return ifc_channelOp(cmd, arg);
    case IOCTL_GET_BUSPARAMS:
        kl_getBusParams(pstLine, au8Bus);
        return kport_copyToCaller(IFC_CALLER(arg), au8Bus, sizeof au8Bus) ? KLINEMOD_ERR_FAULT : 0;
    case IOCTL_ACTIVATE_LED:
        kbase_ActivateLED();
        return 0;
    case IOCTL_SET_ZERO_TIME:
        if (kport_copyFromCaller(&u32, IFC_CALLER(arg), sizeof u32) != 0) {
            kport_log("<7>IOCTL_SET_ZERO_TIME failed\n");
            return KLINEMOD_ERR_FAULT;
        }
        kbase_SetZeroTime(u32);
        return 0;
    default:
        return 0; /* 0x20006B01 and unknown numbers */
    }
}
