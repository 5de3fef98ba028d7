/*
 * Connects the core's protocol table to the KW1281 driver through one device descriptor. Locking
 * the row takes the line and opens the driver; after that parameters, requests and polls each
 * become one ioctl. A refused request waits in pendingError until rowDataInd is called, while a
 * polled block lands in KW1281_Buffer and is read through rowRxData. Descriptor, buffer and
 * latched error are module-wide, so they serve one link at a time, and each poll may overwrite the
 * block before it.
 */
#include "kw1281.h"

#include "KLinEx.h"
#include "kw1281_dev.h"
#include "zero_time.h"

#include "cpsets/comparam_sets.h"
#include "pdu_engine.h"

#include <cstdio>
#include <cstring>

int kwp1281_drv = -1;
uint8_t KW1281_Buffer[KW1281_BLOCK_MAX];
uint32_t KW1281_Len = 0;

namespace {

// Holds a single code, so several refusals before the next indication are reported once.
uint16_t pendingError = 0; // a refused request, reported at the next indication

void printSetValue(const char* fmt, const uint8_t* set, uint32_t ofs) {
    printf(fmt, long(CPS_u32GetHost(set + ofs, 4)));
}

// ---- the row ----

bool lineHeld = false; // a close releases only what the open took

// A repeated lock returns early, which keeps the driver from being opened twice. The result speaks
// for the line only: if the driver does not open, the lock still succeeds and kwp1281_drv stays
// negative.
bool rowLock(ProtocolChannel* ch, uint8_t pin) {
    if (lineHeld) return true;
    if (KLine_bOpenChannel(ch, pin) != 1) return false;
    lineHeld = true;
    // The link's driver is opened with its line: the link talks through nothing else.
    KW1281_vOpen(ch, ConstructTime);
    return true;
}

void rowUnlock(ProtocolChannel* ch) {
    // The driver is closed before its line is given back, and also when no line is held.
    KW1281_vClose(ch);
    if (!lineHeld) return;
    lineHeld = false;
    KLine_bCloseChannel(ch);
}

// The K-Line row releases the lines themselves at the end of the client.
void rowDeinit() {
    KW1281_vClose(nullptr);
    lineHeld = false;
}

void rowOpen(ProtocolChannel* ch) {
    // Tries again when the open during the lock failed. An existing descriptor must be kept, since
    // KW1281_vOpen would overwrite it without closing it.
    if (kwp1281_drv < 0) KW1281_vOpen(ch, ConstructTime);
}

bool rowSetComParams(ProtocolChannel* ch, const uint8_t* tl, const uint8_t*) {
    return !tl || KW1281_SetComParams(ch, tl) == 1;
}

bool rowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t, uint8_t copType,
                uint8_t) {
    KW1281_Request(ch, data, copType, length);
    return true; // a refusal is latched and reported through the failure path
}

uint16_t rowDataInd(ProtocolChannel*, PDU_tIndication* out) {
    // The latched refusal goes out before the driver is polled and is cleared on the way, so the
    // next call polls again.
    if (pendingError != 0) {
        out->protErr = pendingError;
        pendingError = 0;
        return PDU_IND_FAILURE;
    }
    uint32_t len = 0, ts = 0;
    uint16_t err = 0;
    KW1281_DataInd(&len, &err, &ts);
    // An error code takes precedence over a length reported by the same poll.
    if (err != 0) {
        out->protErr = err;
        return PDU_IND_FAILURE;
    }
    out->timestamp = ts;
    return uint16_t(len);
}

const uint8_t* rowRxData(ProtocolChannel*) {
    return KW1281_Buffer;
}

bool rowSetBus(ProtocolChannel*, const uint8_t* set7) {
    // KW1281_SetBusParams reads its fields in host form, so the set is converted into a local copy
    // first.
    uint8_t host[CP14230_1_SIZE];
    CPS_iWireToHost(CPS_SET_ISO14230_1, host, set7);
    return KW1281_SetBusParams(0, host) == 1;
}

} // namespace

void KW1281_Init() {}
void KW1281_vTask() {}
void KW1281_SetURID_TABLE_ENTRY() {}

void KW1281_vOpen(ProtocolChannel*, uint32_t zeroTime) {
    PDU_PutUserMsg_INFO(0, "KW1281_vOpen");
    kwp1281_drv = kw1281_devOpen(KW1281_DRV_DEVICE);
    printf("KW1281_vOpen drv=%d\n", kwp1281_drv);
    if (kwp1281_drv < 0) {
        printf("open kwp1281 driver failed\n");
        PDU_PutUserMsg_INFO(0, "open kwp1281 driver failed");
        return;
    }
    uint32_t zero = zeroTime;
    kw1281_devIoctl(kwp1281_drv, KW1281_IOCTL_START, &zero);
}

void KW1281_vClose(ProtocolChannel*) {
    printf("KW1281_vClose\n");
    if (kwp1281_drv >= 0) kw1281_devClose(kwp1281_drv);
    // With the descriptor at -1 a repeated close does nothing to the device, and a refusal latched
    // before the close is not reported after the next open.
    kwp1281_drv = -1;
    pendingError = 0;
}

int KW1281_SetComParams(ProtocolChannel*, const uint8_t* set) {
    printf("KW1281_SetComParams\n");
    printSetValue("CP_P2Max:%ld\n", set, 0);
    printSetValue("CP_P3Min:%ld\n", set, 4);
    printSetValue("CP_P1Max:%ld\n", set, 62);
    printSetValue("CP_P4Min:%ld\n", set, 66);
    printSetValue("CP_TIdle:%ld\n", set, 70);
    printSetValue("CP_TesterPresentTime:%ld\n", set, 38);
    // Without the driver the link keeps its set for the next open.
    if (kwp1281_drv < 0) return 1;
    uint8_t copy[KW1281_COMPARAMS_SIZE];
    memcpy(copy, set, sizeof copy);
    // The record carries the address of the set, not its bytes, so the copy has to live until the
    // ioctl returns.
    KW1281ComParamRecord rec{};
    rec.uptrSet = reinterpret_cast<uintptr_t>(copy);
    int r = kw1281_devIoctl(kwp1281_drv, KW1281_IOCTL_SET_COMPARAMS, &rec);
    if (r == 0) return 1;
    printf("error on set comparams (%d)\n", r);
    return 0;
}

int KW1281_SetBusParams(uint32_t, const uint8_t* set7) {
    printf("KW1281_SetBusParams\n");
    printf("Baudrate:%ld\n", long(CPS_u32GetHost(set7, 4)));
    printf("Parity:%d\n", int(set7[4]));
    uint8_t copy[KW1281_BUSPARAMS_SIZE];
    memcpy(copy, set7, sizeof copy);
    // A closed driver counts as a refusal here, whereas KW1281_SetComParams accepts the set in
    // that state.
    int r = kwp1281_drv < 0 ? -1 : kw1281_devIoctl(kwp1281_drv, KW1281_IOCTL_SET_BUSPARAMS, copy);
    if (r == 0) return 1;
    printf("error on set busparams (%d)\n", r);
    return 0;
}

int KW1281_Request(ProtocolChannel*, const uint8_t* data, uint8_t primitiveType, uint32_t length) {
    // Stays -1 when the driver is closed or the request too long, so both cases are latched like a
    // refusal by the driver. Without the length test, 256 bytes would be sent as length 0.
    int r = -1;
    // The record carries the length in one byte: a longer request is refused, never cut.
    if (kwp1281_drv >= 0 && length <= KW1281_REQUEST_MAX) {
        KW1281SendRecord rec{};
        rec.u8PrimitiveType = primitiveType;
        rec.u8Length = uint8_t(length);
        rec.uptrData = reinterpret_cast<uintptr_t>(data);
        r = kw1281_devIoctl(kwp1281_drv, KW1281_IOCTL_SEND, &rec);
    }
    if (r == 0) return 1;
    printf("KW1281 error write (%d)\n", r);
    pendingError = KW1281_ERR_REQUEST;
    return 0;
}

void KW1281_DataInd(uint32_t* length, uint16_t* error, uint32_t* timestamp) {
    *length = 0;
    *error = 0;
    *timestamp = 0;
    if (kwp1281_drv < 0) {
        printf("KW1281_DataInd drv-1\n");
        return;
    }
    KW1281PollRecord rec{};
    // The driver fills KW1281_Buffer directly; the record brings back only length, error and
    // timestamp.
    rec.uptrBuffer = reinterpret_cast<uintptr_t>(KW1281_Buffer);
    int r = kw1281_devIoctl(kwp1281_drv, KW1281_IOCTL_POLL, &rec);
    // The outputs are still zero here, so rowDataInd reports nothing received.
    if (r != 0) {
        printf("KW1281 error read (%d)\n", r);
        return;
    }
    // A block the buffer cannot hold is a failed read; nothing past the buffer is taken.
    if (rec.u16Length > KW1281_BLOCK_MAX) {
        printf("KW1281 error read (length %d)\n", int(rec.u16Length));
        KW1281_Len = 0;
        return;
    }
    if (rec.u16Length > 0) printf("hier:%d\n", int(rec.u16Length));
    *length = rec.u16Length;
    KW1281_Len = rec.u16Length;
    *error = rec.u16Error;
    *timestamp = rec.u32Timestamp;
}

const PDU_tProtocolOps KW1281_stOps = {
    .vInit = KW1281_Init,
    .bLockResource = rowLock,
    .vUnlockResource = rowUnlock,
    .vOpen = rowOpen,
    .vClose = KW1281_vClose,
    .bSetComParams = rowSetComParams,
    .bRequest = rowRequest,
    .uwDataInd = rowDataInd,
    .pubRxData = rowRxData,
    .bSetBusParams = rowSetBus,
    .vDeinit = rowDeinit,
};
