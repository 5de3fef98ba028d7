// The Tevio serial driver as the layer uses it: one process-wide handle, the port selected by
// request, the 16550 registers read and written one by one.
#pragma once
#include <cstdint>

struct SioLink;
namespace plat {
class SerialDevice;
}

namespace sio {

constexpr uint32_t kTevioSelectPort = 0x9C42B00C;    // in: u32 port (1 or 2)
constexpr uint32_t kTevioReadRegister = 0x9C427004;  // in: u32 register; out: 1 byte
constexpr uint32_t kTevioWriteRegister = 0x9C42B008; // in: u32 register, u32 value

// 16550 registers and bits.
constexpr uint32_t kUartData = 0, kUartInterruptEnable = 1, kUartDivisorHigh = 1,
                   kUartFifoControl = 2, kUartLineControl = 3, kUartModemControl = 4,
                   kUartLineStatus = 5, kUartModemStatus = 6;
constexpr uint8_t kLsrDataReady = 0x01, kLsrTxEmpty = 0x20, kLsrTxIdle = 0x40;
constexpr uint8_t kLcrBreak = 0x40, kLcrDivisorLatch = 0x80;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRing = 0x40, kMsrRlsd = 0x80;

// Communication-error flags of the COM path.
constexpr uint32_t kCeRxOver = 0x0001, kCeOverrun = 0x0002, kCeRxParity = 0x0004, kCeFrame = 0x0008;

bool tevioOpen();
// Opens "\\.\Tevcom<port>", else "\\.\Tevcom"; false when neither opens.
bool tevioOpenDriver(uint16_t port);
void tevioCloseDriver();
// Selects the port's UART, drains it and sets rate, 8N1 and the FIFOs.
void tevioSetUp(uint16_t port, uint32_t baud);
// Whether the link's bytes go through the driver, and the COM path's device (null when none
// is open).
bool tevioInUse(const SioLink* link);
plat::SerialDevice* comDevice(SioLink* link);
// Waits for a line-status bit within the time-out (-206).
int16_t tevioWaitStatus(uint8_t bit, uint32_t timeoutMs);

} // namespace sio
