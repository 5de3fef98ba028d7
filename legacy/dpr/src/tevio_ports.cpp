/*
 * Sends port reads and writes to a device driver through one shared handle, where -1 means closed.
 * Opening drops the previous handle first, so a failed open leaves the ports closed: writes are
 * then ignored and reads give 0xFF. InstallTevioOps registers the functions as driver operations
 * for the card layer.
 */
#include "legacydpr/tevio_ports.h"

#include "outside/win_device.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_handle{-1};

} // namespace

bool TevioOpenPorts() {
    TevioClosePorts();
    const int32_t h = windev_open(WIN_DEVICE_TEVIO);
    if (h < 0) return false;
    g_handle.store(h, std::memory_order_release);
    return true;
}

bool TevioRequest(uint32_t code, void* out, uint32_t outSize) {
    const int32_t h = g_handle.load(std::memory_order_acquire);
    uint32_t returned = 0;
    // A reply of another length than outSize counts as a failure.
    return h >= 0 && windev_control(h, code, nullptr, 0, out, outSize, &returned) != 0 &&
           returned == outSize;
}

void TevioClosePorts() {
    // Swapping in -1 before closing keeps two concurrent callers from closing the same handle
    // twice.
    const int32_t h = g_handle.exchange(-1, std::memory_order_acq_rel);
    if (h >= 0) windev_close(h);
}

void TevioWritePort(uint32_t port, uint16_t value) {
    const int32_t h = g_handle.load(std::memory_order_acquire);
    if (h < 0) return;
    const WinTevioPortWrite w{port, uint32_t(value & 0xFFu)};
    windev_control(h, WIN_TEVIO_PORT_WRITE, &w, sizeof w, nullptr, 0, nullptr);
}

uint16_t TevioReadPort(uint32_t port) {
    const int32_t h = g_handle.load(std::memory_order_acquire);
    uint8_t v = 0xFF;
    if (h < 0 || !windev_control(h, WIN_TEVIO_PORT_READ, &port, sizeof port, &v, 1, nullptr))
        return 0xFF;
    return v;
}

void InstallTevioOps(CardDrvOpenFn open) {
    InstallDriverOps(open, TevioClosePorts, TevioWritePort, TevioReadPort, nullptr, nullptr);
    InstallCardSlotSet(XpPortCardSlots());
}
