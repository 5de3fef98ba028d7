// Open, close and the byte operations of a serial link on both paths.
#include "legacysio/sio_link.h"
#include "sio_tevio.h"
#include "sio_wait.h"

#include "legacydrv/tl_trace.h"
#include "platform/serial_device.h"
#include "platform/serial_ports.h"
#include "serialline/serial_line_device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The one-byte read's re-entry guard, process-wide.
std::atomic_flag g_readBusy = ATOMIC_FLAG_INIT;

// Upper limit of one write call on the COM path: 2500 bytes go out as 1000, 1000 and 500 when the
// device takes each piece whole.
constexpr uint32_t kWritePiece = 1000;
constexpr int kStallsToFail = 4;
constexpr int kEmptyReadsToFail = 3;
constexpr int kCountedPollsToFail = 4;

// One non-blocking read of a byte on the COM path: 1 when one came, 0 when none waited.
int readNow(plat::SerialDevice* dev, uint8_t* byte) {
    if (!dev || dev->available() <= 0) return 0;
    return dev->read(byte, 1, 0) == 1 ? 1 : 0;
}

} // namespace

namespace sio {

// Waits for a line-status bit; once the time-out has passed, the fourth further poll fails.
int16_t tevioWaitStatus(uint8_t bit, uint32_t timeoutMs) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    int counted = 0;
    for (;;) {
        // The bit is read before the clock, so one that is already up counts even when the
        // time-out has passed. With a time-out of 0 the fourth unsuccessful poll returns
        // SIO_TX_TIMEOUT. Callers that wait for received data get that same code.
        if (SioUartRead(kUartLineStatus) & bit) return SIO_OK;
        if (OSStopwatchElapsed(&sw) >= timeoutMs && ++counted >= kCountedPollsToFail)
            return SIO_TX_TIMEOUT;
        pollTurn();
    }
}

} // namespace sio

SioUartTiming SioTimingFor(uint32_t baud) {
    SioUartTiming t{};
    if (baud == 0) baud = 1;
    // Adding 8 before the division by 16 rounds to the nearest divisor instead of down: a quotient
    // of 24 gives 32 / 16 = 2, one of 23 gives 1. The limits below keep the later divisions from
    // zero and fit the 16-bit register pair.
    uint32_t divisor = (SIO_UART_CLOCK / baud + 8) / 16;
    if (divisor == 0) divisor = 1; // above the UART's top rate: the top rate
    if (divisor > 0xFFFF) divisor = 0xFFFF;
    t.divisor = uint16_t(divisor);
    t.actualBaud = SIO_UART_CLOCK / (divisor * 16);
    // Ten bit times per character (start, 8 data, stop) in microseconds, plus 1 for the lost
    // fraction: at 9600 baud 1041 + 1 = 1042.
    t.characterTimeUs = uint16_t(10000000u / t.actualBaud + 1);
    return t;
}

int16_t SioOpen(SioLink* link, uint32_t baud) {
    if (!link) return SIO_PORT_FAILED;
    TracePrintf("SioOpen %d\n", link->open);
    const bool tevioPort = link->portNumber == 1 || link->portNumber == 2;
    // The driver is tried for ports 1 and 2 when the link asks for it. A link that is already open
    // while no driver handle is held goes on to the COM path instead.
    if ((link->flags & SIO_FLAG_TRY_TEVIO) && tevioPort && !(link->open && !sio::tevioOpen())) {
        // The handle is process-wide, so one already held is reused and merely set up again for
        // this port and rate.
        if (sio::tevioOpen() || sio::tevioOpenDriver(link->portNumber)) {
            link->open = 1;
            TracePrintf(".. using Tevio\n");
            link->flags |= SIO_FLAG_TEVIO_IN_USE;
            sio::tevioSetUp(link->portNumber, baud);
            return SIO_OK;
        }
        // A link that has used the driver before does not fall back to the COM port when the
        // driver cannot be opened.
        if (link->flags & SIO_FLAG_TEVIO_IN_USE) return SIO_TEVIO_LOST;
    }
    TracePrintf(".. using Win32\n");
    int16_t r;
    if (!link->open) {
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", int(link->portNumber));
        r = SioOpenPort(link, name, baud, plat::kParityNone, 8, plat::kStopOne);
        if (r == 0) link->open = 1;
    } else {
        r = SioSetCommState(link, baud, plat::kParityNone, 8, plat::kStopOne);
    }
    if (r != 0) {
        TracePrintf("SioOpen error\n");
        return SIO_PORT_FAILED;
    }
    SioPurge(link);
    TracePrintf("SioOpen OK\n");
    return SIO_OK;
}

int16_t SioOpenLink(SioLink* link, uint32_t baud) {
    const int16_t r = SioOpen(link, baud);
    if (r != 0) return r;
    const SioUartTiming t = SioTimingFor(baud);
    link->dialogTimeLimitMs = SIO_DIALOG_TIME_LIMIT_MS;
    link->actualBaud = t.actualBaud;
    link->characterTimeUs = t.characterTimeUs;
    link->resetAnswerMs = SIO_RESET_ANSWER_MS;
    link->resetHoldMs = SIO_RESET_HOLD_MS;
    link->responseTimeoutMs = SIO_RESPONSE_TIMEOUT_MS;
    link->writeTimeoutMs = SIO_WRITE_TIMEOUT_MS;
    return SIO_OK;
}

int16_t SioClose(SioLink* link) {
    if (!link) return SIO_OK;
    TracePrintf("SioClose %p\n", static_cast<void*>(link));
    if (sio::tevioInUse(link)) {
        // The slave is reset while the handle is still held, because its answer is read through
        // that handle. The result is ignored, so a silent slave does not keep the link from
        // closing.
        if (link->kind == SIO_KIND_DTR)
            SioResetDtr(link, 0);
        else
            SioReset(link, 0);
        // Closing the process-wide handle makes tevioInUse false for other links too.
        // SIO_FLAG_TEVIO_IN_USE stays set in this one, so a later SioOpen that tries the driver
        // and cannot get it returns SIO_TEVIO_LOST.
        sio::tevioCloseDriver();
        link->open = 0;
        return SIO_OK;
    }
    if (link->port) {
        if (link->kind != SIO_KIND_DTR) TracePrintf("\n\n#### TEMP NO RESET ON END\n\n");
        SioClosePort(link);
    }
    link->open = 0;
    return SIO_OK;
}

int16_t SioOpenPort(SioLink* link, const char* name, uint32_t baud, int parity, int dataBits,
                    int stopBits) {
    // A port that is already open is left as it is; name and settings are not applied.
    if (link->port) return SIO_OK;
    const char* digits = name && std::strncmp(name, "COM", 3) == 0 ? name + 3 : nullptr;
    char* end = nullptr;
    const long number = digits ? std::strtol(digits, &end, 10) : 0;
    // The text after "COM" has to be a positive number up to its end: "COM3" gives 3, while
    // "COM3x", "COM0" and "LPT1" leave the path empty and end in -2.
    const std::string path =
        number > 0 && end && *end == '\0' ? plat::serialPortDevice(int32_t(number)) : "";
    if (path.empty()) return -2;
    auto record = std::make_unique<SioPortRecord>();
    record->device = serialline::makeSerialDevice(path);
    if (record->device->open(path, true, true) != plat::kSerialOk) return -2;
    // The link takes ownership before the settings are made, because SioSetCommState finds the
    // device through link->port. Up to here a failed open just lets the local record go.
    link->port = std::move(record);
    SioSetCommState(link, baud, parity, dataBits, stopBits);
    if (!link->port->device->isOpen()) { // the device went while it was set up
        SioClosePort(link);
        return -2;
    }
    return SIO_OK;
}

// Returns SIO_OK also when the device refuses the settings, so SioOpen learns of a failure from
// SioOpenPort alone.
int16_t SioSetCommState(SioLink* link, uint32_t baud, int parity, int dataBits, int stopBits) {
    plat::SerialDevice* dev = sio::comDevice(link);
    TracePrintf("SetCommState+PurgeComm, br=%d\n", int(baud));
    if (!dev || !dev->configure(int32_t(baud), dataBits, parity, stopBits)) {
        TracePrintf(".. NO SetCommState %d\n", dev ? 87 : 6); // invalid parameter, invalid handle
        return SIO_OK;
    }
    // DTR and RTS control are off: both lines drop, the resets drive them.
    dev->setModemLine(plat::kLineDtr | plat::kLineRts, false);
    dev->purge();
    return SIO_OK;
}

void SioClosePort(SioLink* link) {
    if (!link->port) return;
    if (link->port->device) {
        link->port->device->purge();
        link->port->device->close();
    }
    link->port.reset();
}

int16_t SioWriteBytes(SioLink* link, const void* data, uint32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length > 0 && !p) return SIO_TX_TIMEOUT;
    if (sio::tevioInUse(link)) {
        for (uint32_t i = 0; i < length; ++i) {
            // The time-out starts anew for each byte, so a long block may take many times
            // writeTimeoutMs in total.
            const int16_t r = sio::tevioWaitStatus(sio::kLsrTxEmpty, link->writeTimeoutMs);
            if (r != 0) return r;
            SioUartWrite(sio::kUartData, p[i]);
        }
        return SIO_OK;
    }
    plat::SerialDevice* dev = sio::comDevice(link);
    OSStopwatch sw{};
    int stalls = 0;
    int32_t lastPending = -2;
    uint32_t done = 0;
    while (done < length) {
        const uint32_t piece = std::min(length - done, kWritePiece);
        // A missing device is not refused at once: the -1 here and the -1 as queue length look
        // like a queue that stands still, which ends in SIO_TX_TIMEOUT.
        const int32_t n = dev ? dev->write(p + done, int32_t(piece), 0) : -1;
        // A piece may be taken in part: if 600 of 1000 bytes go, the next piece starts 600 further
        // on, but the stall check below runs first.
        if (n > 0) done += uint32_t(n);
        if (n == int32_t(piece)) continue;
        // A piece that did not go: a stall when the output queue does not move.
        SioCheckErrors(link);
        const int32_t pending = dev ? dev->outputPending() : -1;
        // The first look, marked by -2, and each change of the queue length, up or down, start the
        // time-out over.
        if (lastPending == -2 || pending != lastPending) {
            OSStopwatchStart(&sw);
            lastPending = pending;
            stalls = 0;
        } else if (OSStopwatchElapsed(&sw) >= link->writeTimeoutMs) {
            if (++stalls >= kStallsToFail) return SIO_TX_TIMEOUT;
        }
        sio::pollTurn();
    }
    return SIO_OK;
}

// Takes pairs of pointer and length from the list. The lengths must be passed as int, since va_arg
// reads them as that type. A failure stops at that part; the parts before it have been handed over
// already.
int16_t SioWriteV(SioLink* link, int count, va_list parts) {
    for (int i = 0; i < count; ++i) {
        const void* data = va_arg(parts, const void*);
        const int length = va_arg(parts, int);
        if (length < 0) return SIO_TX_TIMEOUT;
        const int16_t r = SioWriteBytes(link, data, uint32_t(length));
        if (r != 0) return r;
    }
    return SIO_OK;
}

int16_t SioWrite(SioLink* link, int count, ...) {
    va_list parts;
    va_start(parts, count);
    const int16_t r = SioWriteV(link, count, parts);
    va_end(parts);
    return r;
}

bool SioReadBusy() {
    return g_readBusy.test();
}

int16_t SioRead(SioLink* link, uint8_t* byte) {
    if (g_readBusy.test_and_set()) {
        TracePrintf("#### SioRead() reentered\n");
        return SIO_REENTERED;
    }
    // Declared after the early return, so a rejected caller does not clear the flag of the read
    // that is still running. From here on each return clears it.
    struct Clear {
        ~Clear() { g_readBusy.clear(); }
    } clear;
    if (sio::tevioInUse(link)) {
        const int16_t r = sio::tevioWaitStatus(sio::kLsrDataReady, link->responseTimeoutMs);
        if (r != 0) return r;
        *byte = SioUartRead(sio::kUartData);
        return SIO_OK;
    }
    plat::SerialDevice* dev = sio::comDevice(link);
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    int empty = 0;
    for (;;) {
        // The byte is stored even when SioCheckErrors then returns an overrun or frame error.
        if (readNow(dev, byte) == 1) return SioCheckErrors(link);
        if (OSStopwatchElapsed(&sw) >= link->responseTimeoutMs && ++empty >= kEmptyReadsToFail)
            return SIO_NO_ANSWER;
        OSSleep(1);
    }
}

// Does not take the re-entry guard of SioRead. The time-out applies to each byte, not to the
// block.
int16_t SioReadEcho(SioLink* link, uint8_t* buffer, uint32_t count) {
    if (count > 0 && !buffer) return SIO_NO_ANSWER;
    if (sio::tevioInUse(link)) {
        for (uint32_t i = 0; i < count; ++i) {
            const int16_t r = sio::tevioWaitStatus(sio::kLsrDataReady, link->responseTimeoutMs);
            if (r != 0) return r;
            buffer[i] = SioUartRead(sio::kUartData);
            SioUartWrite(sio::kUartData, buffer[i]);
        }
        return SIO_OK;
    }
    plat::SerialDevice* dev = sio::comDevice(link);
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    int empty = 0;
    for (uint32_t i = 0; i < count;) {
        if (readNow(dev, &buffer[i]) == 1) {
            dev->write(&buffer[i], 1, 0);
            OSStopwatchStart(&sw);
            empty = 0;
            ++i;
            continue;
        }
        const uint32_t since = OSStopwatchElapsed(&sw);
        if (since >= link->responseTimeoutMs && ++empty >= kEmptyReadsToFail) return SIO_NO_ANSWER;
        OSSleep(since > 20 ? 20 : 1); // a pause in place of a yield, so the wait ends on any clock
    }
    return SioCheckErrors(link);
}

int16_t SioWaitTxEmpty(SioLink* link) {
    if (sio::tevioInUse(link)) return sio::tevioWaitStatus(sio::kLsrTxEmpty, link->writeTimeoutMs);
    plat::SerialDevice* dev = sio::comDevice(link);
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    int32_t last = -2;
    int counted = 0;
    for (;;) {
        const int32_t pending = dev ? dev->outputPending() : -1;
        if (pending < 0) return SIO_TX_TIMEOUT;
        if (pending == 0) return SIO_OK;
        // A fall from 600 to 400 bytes restarts the stopwatch, so a slow line may take longer than
        // writeTimeoutMs as long as the queue moves.
        if (pending != last) {
            last = pending;
            OSStopwatchStart(&sw);
            counted = 0;
        } else if (OSStopwatchElapsed(&sw) >= link->writeTimeoutMs && ++counted >= kStallsToFail) {
            SioCheckErrors(link);
            return SIO_TX_TIMEOUT;
        }
        sio::pollTurn();
    }
}

// On the driver path the result is a flag, 1 or 0, not a count, since the line status tells no
// more than that a byte is ready. SioAwaitResetAnswer needs just the zero, to see that nothing
// follows a byte.
int32_t SioRxPending(SioLink* link) {
    if (sio::tevioInUse(link))
        return (SioUartRead(sio::kUartLineStatus) & sio::kLsrDataReady) ? 1 : 0;
    plat::SerialDevice* dev = sio::comDevice(link);
    const int32_t n = dev ? dev->available() : 0;
    return n > 0 ? n : 0;
}

int16_t SioPurge(SioLink* link) {
    if (sio::tevioInUse(link)) {
        SioUartRead(sio::kUartData);
        return SIO_OK;
    }
    if (plat::SerialDevice* dev = sio::comDevice(link)) dev->purge();
    return SioCheckErrors(link);
}

int16_t SioCheckErrors(SioLink* link) {
    if (sio::tevioInUse(link)) return SIO_OK;
    if (!sio::comDevice(link)) return SIO_REENTERED; // the query itself failed
    // The platform's devices report no line errors of their own; flags gathered stay until
    // reported once.
    const uint32_t errors = link->port->errors;
    // The flags are dropped together and overrun wins: 0x0005 holds kCeRxOver and kCeRxParity,
    // returns SIO_OVERRUN, and the parity error is not reported later.
    link->port->errors = 0;
    if (errors & (sio::kCeRxOver | sio::kCeOverrun)) return SIO_OVERRUN;
    if (errors & (sio::kCeRxParity | sio::kCeFrame)) return SIO_FRAME_ERROR;
    return SIO_OK;
}

void SioSetTimeout(SioLink* link, uint32_t ms) {
    link->responseTimeoutMs = ms;
    link->writeTimeoutMs = ms;
}

void SioResetProcessState() {
    sio::tevioCloseDriver();
    // Must not run during a SioRead: the cleared guard would let a second read in beside it.
    g_readBusy.clear();
    SioDebugPortClose();
}
