/*
 * Reaches the UART of a serial port through driver requests and decides which path a link's bytes
 * take. One handle serves the whole process, while each link has its own flag; the driver path
 * needs both. The driver has to be opened before the set-up, which like the status waits works
 * through the two register functions at the end.
 */
#include "sio_tevio.h"

#include "legacysio/sio_link.h"
#include "outside/win_device.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_handle{-1};

} // namespace

namespace sio {

bool tevioInUse(const SioLink* link) {
    return (link->flags & SIO_FLAG_TEVIO_IN_USE) != 0 && tevioOpen();
}

plat::SerialDevice* comDevice(SioLink* link) {
    return link->port && link->port->device && link->port->device->isOpen()
               ? link->port->device.get()
               : nullptr;
}

bool tevioOpen() {
    return g_handle.load() >= 0;
}

bool tevioOpenDriver(uint16_t port) {
    int32_t h = windev_open(port == 1 ? "\\\\.\\Tevcom1" : "\\\\.\\Tevcom2");
    if (h < 0) h = windev_open("\\\\.\\Tevcom");
    if (h < 0) return false;
    g_handle.store(h);
    return true;
}

void tevioCloseDriver() {
    const int32_t h = g_handle.exchange(-1);
    if (h >= 0) windev_close(h);
}

void tevioSetUp(uint16_t port, uint32_t baud) {
    const uint32_t selected = port;
    windev_control(g_handle.load(), kTevioSelectPort, &selected, sizeof selected, nullptr, 0,
                   nullptr);
    // The bound ends the drain when the line keeps delivering or the status never shows an idle
    // transmitter.
    for (int i = 0; i < 100; ++i) {
        if ((SioUartRead(kUartLineStatus) & (kLsrDataReady | kLsrTxIdle)) == kLsrTxIdle) break;
        SioUartRead(kUartData);
    }
    SioUartWrite(kUartInterruptEnable, 0);
    const SioUartTiming t = SioTimingFor(baud);
    const uint8_t lcr = SioUartRead(kUartLineControl);
    // While the latch bit is set, registers 0 and 1 hold the divisor instead of data and interrupt
    // enable: 0x0180 goes out as 0x80, then 0x01.
    SioUartWrite(kUartLineControl, uint8_t(lcr | kLcrDivisorLatch));
    SioUartWrite(kUartData, uint8_t(t.divisor));
    SioUartWrite(kUartDivisorHigh, uint8_t(t.divisor >> 8));
    SioUartWrite(kUartLineControl, uint8_t(lcr & ~kLcrDivisorLatch));
    SioUartWrite(kUartLineControl, 3);    // 8 data bits, no parity, one stop bit
    SioUartWrite(kUartFifoControl, 0x87); // FIFOs on and cleared, trigger level 8
    SioUartRead(kUartData);
}

} // namespace sio

uint8_t SioUartRead(uint32_t reg) {
    // The value returned when the driver supplies no byte.
    uint8_t value = 0xFF;
    windev_control(g_handle.load(), sio::kTevioReadRegister, &reg, sizeof reg, &value, sizeof value,
                   nullptr);
    return value;
}

void SioUartWrite(uint32_t reg, uint8_t value) {
    const uint32_t in[2] = {reg, value};
    windev_control(g_handle.load(), sio::kTevioWriteRegister, in, sizeof in, nullptr, 0, nullptr);
}
