// The serial port layer: one link object per RS232-connected slave and the byte-level
// operations on it (open, close, write, read one byte, read with echo, wait until sent, purge,
// the hardware resets through the modem-control lines). Everything above (the frame dialog, the
// bootstrap, the serial back-ends) reaches the port only through here.
//
// A link reaches its port through the Tevio driver (a 16550 UART register by register, polled;
// ports 1 and 2 when link flag bit 0 asks for it) or through a COM port: "COM<n>" names a device
// of the platform's serial layer (serialports.ini), a terminal or a simulated line.
//
// Results are 16-bit status codes: 0 success, the negative codes below, 1 for a query that
// failed or a read entered twice.
#pragma once
#include "legacydrv/os_layer.h"
#include "platform/serial_device.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>

constexpr int16_t SIO_OK = 0;
constexpr int16_t SIO_NO_ANSWER = -3;     // a read timed out; no answer after a reset
constexpr int16_t SIO_PORT_FAILED = -200; // the COM port cannot be opened or configured
constexpr int16_t SIO_TEVIO_LOST = -20;   // the Tevio driver was in use and cannot be reopened
constexpr int16_t SIO_OVERRUN = -201;     // receive overrun
constexpr int16_t SIO_CRC_ERROR = -202;   // CRC mismatch of a reply
constexpr int16_t SIO_FRAME_ERROR = -203; // parity or framing error
constexpr int16_t SIO_UNEXPECTED = -205;  // unexpected byte from the slave
constexpr int16_t SIO_TX_TIMEOUT = -206;  // a write, a wait-until-sent or a Tevio read timed out
constexpr int16_t SIO_REENTERED = 1;

// Link kinds: the reset sequence.
constexpr uint8_t SIO_KIND_BREAK = 0x55;
constexpr uint8_t SIO_KIND_DTR = 0xD5;
constexpr uint8_t SIO_KIND_OSPREY = 0xB5; // any other kind resets by an RTS pulse

// Link flags.
constexpr uint8_t SIO_FLAG_TRY_TEVIO = 0x01;
constexpr uint8_t SIO_FLAG_TEVIO_IN_USE = 0x02;

// Default timing.
constexpr uint32_t SIO_DIALOG_TIME_LIMIT_MS = 15000;
constexpr uint32_t SIO_RESET_ANSWER_MS = 800;
constexpr uint32_t SIO_RESET_HOLD_MS = 300;
constexpr uint32_t SIO_RESPONSE_TIMEOUT_MS = 500;
constexpr uint32_t SIO_WRITE_TIMEOUT_MS = 500;
// The UART's input clock: actual baud = clock / (divisor x 16).
constexpr uint32_t SIO_UART_CLOCK = 1843200;

struct SioLink;
struct SioBootCode;
// Called with (link, 0) before and (link, 1) after every dialog; a non-zero result of the first
// call aborts the dialog with that value.
using SioDialogCallback = int16_t (*)(SioLink* link, int phase);

// The COM path's port: the platform device and the communication-error flags gathered from
// every error query.
struct SioPortRecord {
    std::unique_ptr<plat::SerialDevice> device;
    uint32_t errors = 0;
};

// One serial link, made value-initialised (new SioLink()) by the serial link open of its
// back-end, which fills device letter, port number, link kind and link flags before the first
// SioOpenLink.
struct SioLink {
    char deviceLetter[2] = {0, 0}; // "D" Osprey, "Y" other serial slaves
    uint16_t portNumber = 0;       // 1 = COM1 ...; 1 and 2 are the Tevio ports
    uint16_t loaderMode = 0;
    uint16_t requestedLoaderMode = 0;
    uint16_t loaderState = 0;
    const SioBootCode* bootCode = nullptr;
    const uint8_t* const* imageList = nullptr; // segment records (see sio_loader.h)
    const uint8_t* currentSegment = nullptr;
    const uint8_t* dataCursor = nullptr;
    uint16_t segmentBytesDone = 0;
    uint16_t segmentIndex = 0;
    uint32_t actualBaud = 0;
    uint16_t characterTimeUs = 0;
    uint32_t loaderTimeLimitMs = 0;
    uint32_t resetHoldMs = 0;
    uint32_t resetAnswerMs = 0;
    uint32_t responseTimeoutMs = 0;
    uint32_t writeTimeoutMs = 0;
    uint16_t oneShot = 0;
    uint8_t open = 0;
    uint8_t kind = 0;
    uint8_t flags = 0;
    uint8_t replyLength = 0;
    uint16_t loaderAttempts = 0;
    uint8_t sequence = 0;
    uint8_t echoByte = 0;
    uint32_t dialogTimeLimitMs = 0;
    void* linkLock = nullptr;
    SioDialogCallback dialogCallback = nullptr;
    std::unique_ptr<SioPortRecord> port;
    OSStopwatch loaderStopwatch{};
};

// ---- open and close ----
int16_t SioOpen(SioLink* link, uint32_t baud);
// SioOpen, then the link's timing fields.
int16_t SioOpenLink(SioLink* link, uint32_t baud);
int16_t SioClose(SioLink* link);
// The divisor of a rate on the UART clock, the rate it really gives and the time of one ten-bit
// character in microseconds.
struct SioUartTiming {
    uint16_t divisor;
    uint32_t actualBaud;
    uint16_t characterTimeUs;
};
SioUartTiming SioTimingFor(uint32_t baud);

// ---- bytes ----
// Writes count parts (const void* data, int length) in order.
int16_t SioWrite(SioLink* link, int count, ...);
int16_t SioWriteV(SioLink* link, int count, va_list parts);
int16_t SioWriteBytes(SioLink* link, const void* data, uint32_t length);
int16_t SioRead(SioLink* link, uint8_t* byte);
// Whether a one-byte read is under way in the process (the reads share one re-entry guard).
bool SioReadBusy();
// Reads count bytes, sending each straight back.
int16_t SioReadEcho(SioLink* link, uint8_t* buffer, uint32_t count);
int16_t SioWaitTxEmpty(SioLink* link);
// COM path: bytes waiting; Tevio: 1 when data is ready.
int32_t SioRxPending(SioLink* link);
int16_t SioPurge(SioLink* link);
int16_t SioCheckErrors(SioLink* link);
// Response and write time-out both.
void SioSetTimeout(SioLink* link, uint32_t ms);

// ---- COM port primitives ----
int16_t SioOpenPort(SioLink* link, const char* name, uint32_t baud, int parity, int dataBits,
                    int stopBits);
int16_t SioSetCommState(SioLink* link, uint32_t baud, int parity, int dataBits, int stopBits);
void SioClosePort(SioLink* link);

// ---- Tevio primitives (on the process-wide driver handle) ----
uint8_t SioUartRead(uint32_t reg);
void SioUartWrite(uint32_t reg, uint8_t value);

// ---- resets ----
int16_t SioReset(SioLink* link, int boot);
int16_t SioResetDtr(SioLink* link, int boot);
int16_t SioResetBreak(SioLink* link, int boot);
int16_t SioResetByKind(SioLink* link, int boot);
int16_t SioAwaitResetAnswer(SioLink* link);

// ---- modem lines ----
constexpr uint16_t SIO_LINE_CLEAR_DTR = 0x01, SIO_LINE_CLEAR_RTS = 0x02, SIO_LINE_SET_DTR = 0x04,
                   SIO_LINE_SET_RTS = 0x08, SIO_LINE_SET_BREAK = 0x10, SIO_LINE_CLEAR_BREAK = 0x20;
bool SioCtsLow(SioLink* link);
bool SioDsrLow(SioLink* link);
// Bit 0 CTS, 1 DSR, 2 RING, 3 RLSD; 0xFFF0 when the query fails.
uint16_t SioModemStatus(SioLink* link);
int16_t SioLineControl(SioLink* link, uint16_t mask);
int16_t SioSetDtr(SioLink* link, bool on);

// ---- debug port (COM1 at 57600) ----
int SioDebugPortOpen();
void SioDebugPortClose();
void SioDebugRts(int op);
void SioDebugLines(int op);

// The process-wide state of the layer back to its first use (tests).
void SioResetProcessState();
