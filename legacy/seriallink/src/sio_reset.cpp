// The hardware resets of a slave through its modem-control lines and the answer that follows.
// The link kind chooses the sequence; with the boot flag the slave starts in its bootstrap
// loader and the sequence ends after the last line change.
#include "legacysio/sio_link.h"
#include "sio_lines.h"
#include "sio_tevio.h"
#include "sio_wait.h"

#include "legacydrv/tl_trace.h"

namespace {

using sio::Line;

void set(SioLink* link, Line line, bool on) {
    sio::setLine(link, line, on);
}

} // namespace

int16_t SioReset(SioLink* link, int boot) {
    if (!sio::tevioInUse(link)) {
        TracePrintf("SioReset, boot=%d\n", boot);
        SioPurge(link);
    }
    if (boot) set(link, Line::Dtr, true);
    set(link, Line::Rts, true);
    OSSleep(3);
    set(link, Line::Rts, false);
    OSSleep(250);
    if (boot) {
        set(link, Line::Dtr, false);
        return SIO_OK;
    }
    return SioAwaitResetAnswer(link);
}

int16_t SioResetDtr(SioLink* link, int boot) {
    const bool t = sio::tevioInUse(link);
    if (!t) SioPurge(link);
    sio::busyWaitMs(1);
    if (boot) set(link, Line::Rts, true);
    set(link, Line::Dtr, true);
    sio::busyWaitMs(1);
    set(link, Line::Dtr, false);
    if (!t) sio::busyWaitMs(1);
    if (boot) {
        sio::busyWaitMs(200);
        set(link, Line::Rts, false);
        return SIO_OK;
    }
    return SioAwaitResetAnswer(link);
}

int16_t SioResetBreak(SioLink* link, int boot) {
    if (sio::tevioInUse(link)) {
        sio::busyWaitMs(1);
        set(link, Line::Rts, true);
        set(link, Line::Break, true);
        for (int i = 0; i < 4; ++i) // the UART takes the line state only when rewritten
            SioUartWrite(sio::kUartModemControl,
                         uint8_t(SioUartRead(sio::kUartModemControl) | sio::kMcrRts));
        set(link, Line::Break, false);
    } else {
        set(link, Line::Rts, false);
        set(link, Line::Break, true);
        set(link, Line::Rts, true);
        set(link, Line::Break, true);
        sio::busyWaitMs(1);
        set(link, Line::Break, false);
    }
    if (!boot) set(link, Line::Rts, false);
    sio::busyWaitMs(link->resetHoldMs);
    if (boot) {
        set(link, Line::Rts, false);
        return SIO_OK;
    }
    return SioAwaitResetAnswer(link);
}

int16_t SioResetByKind(SioLink* link, int boot) {
    switch (link->kind) {
    case SIO_KIND_BREAK:
        return SioResetBreak(link, boot);
    case SIO_KIND_DTR:
        return SioResetDtr(link, boot);
    default:
        return SioReset(link, boot);
    }
}

int16_t SioAwaitResetAnswer(SioLink* link) {
    const uint32_t saved = link->responseTimeoutMs;
    const uint32_t bound = 2 * link->resetAnswerMs;
    link->responseTimeoutMs = bound;
    // The whole wait is bounded too: a line that keeps chattering ends it like a silent one.
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    int16_t result = SIO_NO_ANSWER;
    for (;;) {
        uint8_t b = 0;
        if (SioRead(link, &b) != SIO_OK) break;
        if (b == 0x28 || b == 0xE5 || b == 0xF5) {
            if (SioRxPending(link) == 0) {
                link->kind = SIO_KIND_OSPREY;
                result = SIO_OK;
                break;
            }
        } else if (b == 0x35) {
            SioWriteBytes(link, &link->echoByte, 1);
        } else if (b == 0x93) {
            result = SIO_OK;
            break;
        } else if (b == 0xFA) {
            link->kind = SIO_KIND_BREAK;
            result = SIO_OK;
            break;
        }
        if (OSStopwatchElapsed(&sw) >= bound) break;
    }
    if (result != SIO_OK) {
        if (sio::tevioInUse(link))
            SioUartRead(sio::kUartData);
        else
            SioPurge(link);
    }
    link->responseTimeoutMs = saved;
    return result;
}
