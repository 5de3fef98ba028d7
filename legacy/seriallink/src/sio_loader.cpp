/*
 * Resets a slave and, where needed, loads boot code and a program image into it over the serial
 * link. loaderState does one stage per call and keeps its place in the link: reset and ping first,
 * then the bootstrap code, then the image segments through one of two senders. SioLoaderRun
 * repeats the stages and hands over boot code and image itself, while SioLoaderStep leaves that to
 * its caller. A return of 1 asks for another call and 0 ends the load. SioLoadOpCode sends an
 * image in an exchange of its own, outside these states.
 */
#include "legacysio/sio_loader.h"

#include "legacysio/sio_dialog.h"
#include "sio_tevio.h"
#include "sio_wait.h"

#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>

namespace {

// The slave maker's first-stage code is an opaque block; the program installs it.
uint8_t g_firstStage[SIO_FIRST_STAGE_SIZE] = {};

constexpr uint8_t kPad = 0xFF;
constexpr uint32_t kPadPiece = 10;
constexpr uint32_t kSegmentPiece = 200;
constexpr uint16_t kOpCodeGreeting = 0x5532;
constexpr uint16_t kOpCodeEnd = 0x9887;
constexpr uint32_t kOpCodeTimeoutMs = 5000;
constexpr int kLoaderAttemptsMax = 3;

uint16_t u16At(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t u32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes 4 and 5 of the block hold the length and the code starts at byte 6. Null gives 0 here, but
// codeBytes needs a block, so SioBootstrap checks for one before calling it.
uint16_t codeLength(const SioBootCode* code) {
    return code && code->block ? u16At(code->block + 4) : 0;
}
const uint8_t* codeBytes(const SioBootCode* code) {
    return code->block + 6;
}

// A segment is a 4-byte address, a 2-byte length, the data and a 2-byte check word. With length 16
// the data starts at offset 6 and the check word at 22.
uint16_t segmentLength(const uint8_t* segment) {
    return u16At(segment + 4);
}
uint16_t segmentCheck(const uint8_t* segment) {
    return u16At(segment + 6 + segmentLength(segment));
}

int16_t sendByte(SioLink* link, uint8_t b) {
    return SioWriteBytes(link, &b, 1);
}

// Discards what waits: the driver's data register, or the COM port's queues and errors.
void discardInput(SioLink* link) {
    if (sio::tevioInUse(link))
        SioUartRead(sio::kUartData);
    else
        SioPurge(link);
}

// Pads with 0xFF in pieces of at most ten up to count bytes.
int16_t pad(SioLink* link, uint32_t count) {
    static const uint8_t kPieces[kPadPiece] = {kPad, kPad, kPad, kPad, kPad,
                                               kPad, kPad, kPad, kPad, kPad};
    // 23 bytes go out as 10, 10 and 3; a count of 0 sends nothing and succeeds.
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, kPadPiece);
        const int16_t r = SioWriteBytes(link, kPieces, n);
        if (r != 0) return r;
        done += n;
    }
    return SIO_OK;
}

// The senders restart the stopwatch on progress, so the limit covers a stall and not the whole
// load.
bool timeUp(SioLink* link) {
    return OSStopwatchElapsed(&link->loaderStopwatch) >= link->loaderTimeLimitMs;
}

} // namespace

void SioSetFirstStageBlock(const uint8_t block[SIO_FIRST_STAGE_SIZE]) {
    std::memcpy(g_firstStage, block, SIO_FIRST_STAGE_SIZE);
}

// The low byte is echoed before the high byte is read; the high byte gets no echo. The value is
// written only when both bytes came.
int16_t SioReadWord(SioLink* link, uint16_t* value) {
    uint8_t lo = 0, hi = 0;
    int16_t r = SioRead(link, &lo);
    if (r != 0) return r;
    sendByte(link, lo);
    r = SioRead(link, &hi);
    if (r != 0) return r;
    *value = uint16_t(lo | hi << 8);
    return SIO_OK;
}

int16_t SioReadEchoGuarded(uint8_t* buffer, SioLink* link, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t r = SioRead(link, &buffer[i]);
        if (r != 0) return r;
        sendByte(link, buffer[i]);
    }
    return SioCheckErrors(link);
}

// Holds until a dialog with its own timeout ends, which puts SIO_RESPONSE_TIMEOUT_MS back.
void SioSetResponseTimeout(SioLink* link, uint32_t ms) {
    link->responseTimeoutMs = ms;
}

int16_t SioPing(SioLink* link, uint16_t* state) {
    uint8_t reply[2] = {};
    const int16_t r = SioDialog(link, reply, 0, 7, nullptr, 0, sizeof reply);
    if (r == 0 && state) *state = uint16_t(reply[0] | reply[1] << 8);
    return r;
}

int16_t SioOpenBootstrapLink(SioLink* link) {
    uint8_t sync[3];
    SioSyncFrame(sync); // built whenever a serial link opens
    return SioOpenLink(link, 115200);
}

int16_t SioOpenBootstrapLink38400(SioLink* link) {
    uint8_t sync[3];
    SioSyncFrame(sync);
    return SioOpenLink(link, 38400);
}

int16_t SioOpenBootstrapLinkAndWait(SioLink* link) {
    const int16_t r = SioOpenBootstrapLink(link);
    return r != 0 ? r : SioWaitBootChar(link);
}

int16_t SioWaitBootChar(SioLink* link) {
    int16_t result = SIO_UNEXPECTED;
    for (int attempt = 0; attempt < 2; ++attempt) {
        result = SioResetByKind(link, 1);
        if (result != 0) continue;
        sendByte(link, 0x00);
        if (link->kind == SIO_KIND_OSPREY) {
            sio::busyWaitMs(100);
            discardInput(link);
            SioWriteBytes(link, g_firstStage, SIO_FIRST_STAGE_SIZE);
        }
        TracePrintf("Wait for RS232 boot char\n");
        uint8_t b = 0;
        result = SioRead(link, &b);
        if (result != 0) continue;
        TracePrintf(".. got char %d %c\n", b, b);
        // SIO_KIND_DTR doubles as the character expected from a slave of that kind; the others
        // must answer 'V'.
        const uint8_t expected = link->kind == SIO_KIND_DTR ? SIO_KIND_DTR : 'V';
        if (b == expected) return SIO_OK;
        result = SIO_UNEXPECTED;
    }
    return result;
}

int16_t SioBootstrap(SioLink* link) {
    TracePrintf("Load RS232 bootstrap\n");
    const SioBootCode* code = link->bootCode;
    const uint32_t length = codeLength(code);
    if (!code || !code->block) return SIO_NEED_BOOT_CODE;
    // The padding is computed in unsigned numbers: a longer code would make 960 minus its length
    // wrap to a huge count.
    if (length > SIO_BOOT_CODE_MAX) {
        // The padding up to 960 bytes has no meaning then: the load is refused.
        Prompt("Boot code is too long (%d, max 960)!\n", int(length));
        return SIO_LOAD_FAILED;
    }
    const uint8_t* bytes = codeBytes(code);
    int16_t r = SioResetByKind(link, 1);
    if (r != 0) return r;
    sendByte(link, 0x00);
    if (link->kind == SIO_KIND_DTR) {
        uint8_t id = 0;
        r = SioRead(link, &id);
        if (r != 0) return r;
        TracePrintf(".. got C161 ID %x\n", id);
    } else {
        sio::busyWaitMs(100);
    }
    SioPurge(link);
    const uint32_t first = std::min(length, SIO_FIRST_STAGE_SIZE);
    SioWriteBytes(link, bytes, first);
    uint8_t sync = 0;
    r = SioRead(link, &sync);
    if (r == SIO_NO_ANSWER) {
        // The controller may want the whole 960 bytes before its sync.
        SioWriteBytes(link, bytes + first, length - first);
        pad(link, SIO_BOOT_CODE_MAX - std::max(length, SIO_FIRST_STAGE_SIZE));
        r = SioWaitTxEmpty(link);
        if (r == 0) r = SioRead(link, &sync);
    }
    if (r != 0) return r;
    TracePrintf(".. got boot sync %c (expect 'V' (Osprey) or 'W' (Harrier)\n", sync);
    if (link->kind == SIO_KIND_DTR && sync != 'W') return SIO_UNEXPECTED;
    // The part after the first piece goes out once the sync has come, even if it was already sent
    // while waiting for it. A 700-byte code is followed by 260 bytes of padding, so that first
    // piece, rest and padding make 960.
    r = SioWriteBytes(link, bytes + first, length - first);
    if (r == 0) r = pad(link, SIO_BOOT_CODE_MAX - std::max(length, first));
    if (r == 0) r = SioWaitTxEmpty(link);
    if (r != 0) return r;
    uint8_t handshake = 0;
    r = SioRead(link, &handshake);
    if (r != 0) {
        TracePrintf(".. handshake timeout\n");
        return r;
    }
    TracePrintf(".. got handshake %c (expect 'X')\n", handshake);
    return handshake == 'X' ? SIO_OK : SIO_UNEXPECTED;
}

int16_t SioResetAndPing(SioLink* link) {
    // These two modes ask for boot code without a reset or a ping, and SIO_MODE_RUNNING returns
    // success without touching the link.
    if (link->loaderMode == SIO_MODE_CHECKED || link->loaderMode == SIO_MODE_ECHOED)
        return SIO_NEED_BOOT_CODE;
    if (link->loaderMode == SIO_MODE_RUNNING) return SIO_OK;
    const int16_t r = SioResetByKind(link, 0);
    if (r != 0) return r;
    // Without this, a link marked dead earlier would fail the ping before a byte is sent.
    SioClearDeadLink();
    if (SioPing(link, nullptr) == 0) return SIO_OK;
    link->loaderMode = SIO_MODE_ECHOED;
    return SIO_NO_ANSWER;
}

// Does one state per call, for a slave that answers each segment with a check word. Sending starts
// at list index 1, entry 0 is not read, and a segment of length 0 is the last one sent.
int16_t SioSendSegments(SioLink* link) {
    if (timeUp(link)) return SIO_NO_ANSWER;
    switch (link->loaderState) {
    case 10:
        link->segmentIndex = 1;
        link->loaderState = 11;
        return 1;
    case 11:
        link->currentSegment = link->imageList[link->segmentIndex];
        link->dataCursor = link->currentSegment + 6;
        link->loaderState = 12;
        return 1;
    case 12: {
        const int16_t r = SioWriteBytes(link, link->currentSegment, 6);
        if (r != 0) return r;
        link->segmentBytesDone = 0;
        link->loaderState = 13;
        return 1;
    }
    case 13: {
        const uint32_t remaining = segmentLength(link->currentSegment) - link->segmentBytesDone;
        if (remaining == 0) {
            link->loaderState = 14;
            return 1;
        }
        // A 450-byte segment takes 200, 200 and 50 bytes in three calls; the fourth finds nothing
        // remaining and moves on.
        const uint32_t n = std::min(remaining, kSegmentPiece);
        const int16_t r = SioWriteBytes(link, link->dataCursor, n);
        if (r != 0) return r;
        link->dataCursor += n;
        link->segmentBytesDone = uint16_t(link->segmentBytesDone + n);
        return 1;
    }
    case 14: {
        if (SioRxPending(link) == 0) {
            sio::pollTurn();
            return 1;
        }
        uint8_t lo = 0, hi = 0;
        int16_t r = SioRead(link, &lo);
        if (r == 0) r = sendByte(link, lo);
        if (r == 0) r = SioRead(link, &hi);
        if (r != 0) return r;
        // The answer is compared with the check word stored in the image. On a mismatch the index
        // stays, so state 11 takes the same segment again, and the stopwatch runs on, which bounds
        // the repeats. The closing segment goes to state 15 either way.
        if (uint16_t(hi << 8 | lo) == segmentCheck(link->currentSegment)) {
            ++link->segmentIndex;
            OSStopwatchStart(&link->loaderStopwatch);
        }
        link->loaderState = segmentLength(link->currentSegment) == 0 ? 15 : 11;
        return 1;
    }
    case 15:
        return SioAwaitResetAnswer(link);
    default:
        return SIO_UNEXPECTED;
    }
}

// Checks each data byte by its echo instead of using the check word, and a wrong echo returns an
// error without a resend. The state numbers differ from those of SioSendSegments, where 12 sends
// the header that 13 sends here, so the mode must not change once state 10 is passed.
int16_t SioSendSegmentsEcho(SioLink* link) {
    if (timeUp(link)) return SIO_NO_ANSWER;
    switch (link->loaderState) {
    case 10:
        link->segmentIndex = 1;
        link->loaderState = 11;
        return 1;
    case 11: {
        if (SioRxPending(link) == 0) {
            sio::pollTurn();
            return 1;
        }
        uint8_t any = 0;
        const int16_t r = SioRead(link, &any);
        if (r != 0) return r;
        link->loaderState = 12;
        return 1;
    }
    case 12:
        link->currentSegment = link->imageList[link->segmentIndex];
        link->dataCursor = link->currentSegment + 6;
        link->loaderState = 13;
        return 1;
    case 13: {
        const int16_t r = SioWriteBytes(link, link->currentSegment, 6);
        if (r != 0) return r;
        link->segmentBytesDone = 0;
        link->loaderState = 14;
        return 1;
    }
    case 14: {
        const uint32_t remaining = segmentLength(link->currentSegment) - link->segmentBytesDone;
        if (remaining == 0) {
            link->loaderState = 15;
            return 1;
        }
        for (uint32_t i = 0, n = std::min(remaining, kSegmentPiece); i < n; ++i) {
            const uint8_t sent = *link->dataCursor;
            int16_t r = sendByte(link, sent);
            uint8_t back = 0;
            if (r == 0) r = SioRead(link, &back);
            if (r != 0) return r;
            if (back != sent) return SIO_UNEXPECTED;
            ++link->dataCursor;
            ++link->segmentBytesDone;
            // Restarted for each byte, so a long segment does not run into the limit while echoes
            // keep coming.
            OSStopwatchStart(&link->loaderStopwatch);
        }
        return 1;
    }
    case 15: {
        const bool last = segmentLength(link->currentSegment) == 0;
        ++link->segmentIndex;
        OSStopwatchStart(&link->loaderStopwatch);
        link->loaderState = last ? 16 : 12;
        return 1;
    }
    case 16:
        return SioAwaitResetAnswer(link);
    default:
        return SIO_UNEXPECTED;
    }
}

namespace {

// One state of the loader; open is how the link gets opened on the first attempt.
int16_t loaderState(SioLink* link, int16_t (*open)(SioLink*)) {
    switch (link->loaderState) {
    case 0: {
        link->loaderMode = link->requestedLoaderMode;
        if (link->loaderAttempts == 0 && open(link) != 0) return SIO_PORT_FAILED;
        link->dialogTimeLimitMs = SIO_LOADER_SLICE_MS;
        const int16_t r = SioResetAndPing(link);
        if (r == SIO_PORT_REFUSED || r == SIO_NO_ANSWER) return r;
        link->dialogTimeLimitMs = SIO_DIALOG_TIME_LIMIT_MS;
        if (r == 0) return SIO_OK;
        // The state moves on before the request is returned, so the caller must store the boot
        // code in the link before the bootstrap stage. The image is asked for in the same way in
        // state 3.
        link->loaderState = 3;
        return SIO_NEED_BOOT_CODE;
    }
    case 1:
    case 2:
        link->loaderState = 3;
        return SIO_NEED_BOOT_CODE;
    case 3:
        link->loaderState = 4;
        return SIO_NEED_IMAGE;
    case 4:
        link->loaderTimeLimitMs = SIO_LOADER_TIME_LIMIT_MS;
        OSStopwatchStart(&link->loaderStopwatch);
        if (SioBootstrap(link) != 0) return SIO_LOAD_FAILED;
        link->loaderState = 10;
        return 1;
    default: {
        OSStopwatch slice;
        OSStopwatchStart(&slice);
        int16_t r;
        // One call runs sender steps until the slice is used up, then returns 1, so that a caller
        // of SioLoaderStep gets control back during a long load.
        do {
            r = link->loaderMode == SIO_MODE_ECHOED ? SioSendSegmentsEcho(link)
                                                    : SioSendSegments(link);
        } while (r > 0 && OSStopwatchElapsed(&slice) < SIO_LOADER_SLICE_MS);
        return r;
    }
    }
}

int16_t openForRun(SioLink* link) {
    return SioOpenBootstrapLink(link);
}

} // namespace

int16_t SioLoaderRun(SioLink* link, const SioBootCode* bootCode, const uint8_t* const* imageList) {
    for (;;) {
        const int16_t r = loaderState(link, openForRun);
        if (r == SIO_PORT_FAILED) return r;
        if (r == SIO_NEED_BOOT_CODE) {
            link->bootCode = bootCode;
            if (!bootCode) return r;
            continue;
        }
        if (r == SIO_NEED_IMAGE) {
            link->imageList = imageList;
            if (!imageList) return r;
            continue;
        }
        if (r < 0) {
            // The first three failures are handed to the caller, who can call again to start over
            // from state 0; the fourth gives SIO_LOAD_FAILED. A port that failed to open returned
            // above and does not count.
            if (++link->loaderAttempts > kLoaderAttemptsMax) return SIO_LOAD_FAILED;
            link->loaderState = 0;
            return r;
        }
        if (r == 0) return SIO_OK;
    }
}

int16_t SioLoaderStep(SioLink* link) {
    return loaderState(link, SioOpenBootstrapLink);
}

int16_t SioLoadOpCode(SioLink* link) {
    const uint32_t saved = link->responseTimeoutMs;
    link->responseTimeoutMs = kOpCodeTimeoutMs;
    struct Restore {
        SioLink* link;
        uint32_t ms;
        ~Restore() { link->responseTimeoutMs = ms; }
    } restore{link, saved};
    TracePrintf("SioLoadOpCode()\n");
    uint16_t word = 0;
    int16_t r = SioReadWord(link, &word);
    if (r != 0) return r;
    TracePrintf("SioLoadOpCode OK %x\n", word);
    if (word != kOpCodeGreeting) return SIO_UNEXPECTED;
    if (!link->imageList) return SIO_NEED_IMAGE;
    // The list must end with a segment whose address and length are both 0; length 0 alone does
    // not end it here.
    for (uint32_t index = 1;; ++index) {
        const uint8_t* seg = link->imageList[index];
        const uint32_t address = u32At(seg);
        const uint16_t length = segmentLength(seg);
        const uint8_t* d = seg + 6;
        TracePrintf("Adr=%lx, lng=%x, code=%02x %02x %02x %02x\n",
                    static_cast<unsigned long>(address), length, length > 0 ? d[0] : 0,
                    length > 1 ? d[1] : 0, length > 2 ? d[2] : 0, length > 3 ? d[3] : 0);
        r = SioWriteBytes(link, seg, 6u + length);
        if (r == 0) r = SioReadWord(link, &word);
        if (r != 0) return r;
        if (address == 0 && length == 0) // the list ends here whatever the answer
            return word == kOpCodeEnd ? SIO_OK : SIO_UNEXPECTED;
        if (word != segmentCheck(seg)) return SIO_UNEXPECTED;
        static const uint8_t kNext[2] = {0xAA, 0x33};
        // The two bytes ask for the next round. The word that follows has to arrive, but its value
        // is not looked at.
        r = SioWriteBytes(link, kNext, 2);
        if (r == 0) r = SioReadWord(link, &word);
        if (r != 0) return r;
    }
}

int16_t SioSwitchBaud(SioLink* link, uint32_t baud) {
    // Low byte first: 115200 is 0x0001C200 and goes out as 00 C2 01 00 in hex.
    const uint8_t rate[4] = {uint8_t(baud), uint8_t(baud >> 8), uint8_t(baud >> 16),
                             uint8_t(baud >> 24)};
    uint8_t frame[2 + SIO_PAYLOAD_MAX + 2];
    const uint32_t n = SioBuildRequest(frame, 0, 4, link->sequence, rate, sizeof rate);
    int16_t r = SioWriteBytes(link, frame, n); // no reply comes
    // The frame must have left before the port is opened at the new rate, or its tail could be
    // lost or go out at that rate.
    if (r == 0) r = SioWaitTxEmpty(link);
    if (r != 0) return r;
    return SioOpenLink(link, baud);
}
