// Modem lines, BREAK and the debug port.
#include "legacysio/sio_link.h"
#include "sio_lines.h"
#include "sio_tevio.h"

#include "legacydrv/tl_trace.h"
#include "platform/serial_device.h"
#include "platform/serial_ports.h"
#include "serialline/serial_line_device.h"

#include <memory>
#include <mutex>

namespace {

// A read-modify-write of one UART bit.
void uartBit(uint32_t reg, uint8_t bit, bool on) {
    const uint8_t v = SioUartRead(reg);
    SioUartWrite(reg, on ? uint8_t(v | bit) : uint8_t(v & ~bit));
}

// The modem-status bits (CTS, DSR, RING, RLSD in bits 0..3); false when they cannot be read.
bool modemBits(SioLink* link, uint16_t& bits) {
    if (sio::tevioInUse(link)) {
        const uint8_t msr = SioUartRead(sio::kUartModemStatus);
        // Both paths yield the same layout, whatever bits the register itself uses: CTS and RLSD
        // high give 1 + 8 = 9.
        bits = uint16_t((msr & sio::kMsrCts ? 1 : 0) | (msr & sio::kMsrDsr ? 2 : 0) |
                        (msr & sio::kMsrRing ? 4 : 0) | (msr & sio::kMsrRlsd ? 8 : 0));
        return true;
    }
    plat::SerialDevice* dev = sio::comDevice(link);
    uint32_t lines = 0;
    if (!dev || !dev->getModemLines(lines)) return false;
    bits = uint16_t((lines & plat::kLineCts ? 1 : 0) | (lines & plat::kLineDsr ? 2 : 0) |
                    (lines & plat::kLineRing ? 4 : 0) | (lines & plat::kLineRlsd ? 8 : 0));
    return true;
}

// The debug port: its device and the two output lines as last set.
std::mutex g_debugLock;
std::unique_ptr<plat::SerialDevice> g_debugPort;
// Kept because a toggle needs the last state. They record what was asked for, whatever
// setModemLine returns.
bool g_debugDtr = false, g_debugRts = false;

// Callers hold g_debugLock. With the port closed nothing is sent and the remembered state stays as
// it was.
void debugLine(uint32_t line, bool on) {
    if (!g_debugPort) return;
    g_debugPort->setModemLine(line, on);
    (line == plat::kLineDtr ? g_debugDtr : g_debugRts) = on;
}

} // namespace

namespace sio {

// The UART path has no result to pass on and returns true; the COM path returns what the device
// reports, or false without a device.
bool setLine(SioLink* link, Line line, bool on) {
    if (sio::tevioInUse(link)) {
        if (line == Line::Break)
            uartBit(kUartLineControl, kLcrBreak, on);
        else
            uartBit(kUartModemControl, line == Line::Dtr ? kMcrDtr : kMcrRts, on);
        return true;
    }
    plat::SerialDevice* dev = sio::comDevice(link);
    if (!dev) return false;
    if (line == Line::Break) return dev->setBreak(on);
    return dev->setModemLine(line == Line::Dtr ? plat::kLineDtr : plat::kLineRts, on);
}

} // namespace sio

// A status that cannot be read counts as low, so the caller cannot tell a failed read from a low
// line.
bool SioCtsLow(SioLink* link) {
    uint16_t bits = 0;
    return !modemBits(link, bits) || !(bits & 1);
}

bool SioDsrLow(SioLink* link) {
    uint16_t bits = 0;
    return !modemBits(link, bits) || !(bits & 2);
}

uint16_t SioModemStatus(SioLink* link) {
    uint16_t bits = 0;
    // 0xFFF0 lies outside the 0 to 15 of a real status, and its low four bits are clear, so a
    // caller testing single bits sees the lines as low.
    return modemBits(link, bits) ? bits : 0xFFF0;
}

int16_t SioLineControl(SioLink* link, uint16_t mask) {
    using sio::Line;
    struct Step {
        uint16_t bit;
        Line line;
        bool on;
    };
    // Table order is the order of action, whatever the mask: a mask with both DTR bits drops the
    // line and then raises it, while one with both BREAK bits starts a break and then ends it.
    static const Step kSteps[] = {
        {SIO_LINE_CLEAR_DTR, Line::Dtr, false},  {SIO_LINE_CLEAR_RTS, Line::Rts, false},
        {SIO_LINE_SET_DTR, Line::Dtr, true},     {SIO_LINE_SET_RTS, Line::Rts, true},
        {SIO_LINE_SET_BREAK, Line::Break, true}, {SIO_LINE_CLEAR_BREAK, Line::Break, false}};
    // As the layer always answered: the last function applied does not count.
    bool failedBefore = false, lastOk = true;
    for (const Step& s : kSteps) {
        if (!(mask & s.bit)) continue;
        // Looks back one step: DTR failing and RTS then succeeding gives -1, while a failure of
        // the last step alone gives 0.
        failedBefore = failedBefore || !lastOk;
        lastOk = sio::setLine(link, s.line, s.on);
    }
    return failedBefore ? -1 : 0;
}

int16_t SioSetDtr(SioLink* link, bool on) {
    return sio::setLine(link, sio::Line::Dtr, on) ? SIO_OK : -1;
}

int SioDebugPortOpen() {
    std::lock_guard<std::mutex> lock(g_debugLock);
    TracePrintf("\nOpen debug COM port %s\n", "COM1");
    if (g_debugPort) return 1;
    const std::string path = plat::serialPortDevice(1);
    if (path.empty()) return 0;
    auto dev = serialline::makeSerialDevice(path);
    if (dev->open(path, true, true) != plat::kSerialOk ||
        !dev->configure(57600, 8, plat::kParityNone, plat::kStopOne))
        return 0;
    dev->purge();
    // Only a port that opened and took its settings gets here; on the earlier failure returns dev
    // is destroyed and the debug port stays closed.
    g_debugPort = std::move(dev);
    g_debugDtr = g_debugRts = false;
    return 1;
}

void SioDebugPortClose() {
    std::lock_guard<std::mutex> lock(g_debugLock);
    g_debugPort.reset();
}

void SioDebugRts(int op) {
    std::lock_guard<std::mutex> lock(g_debugLock);
    // 1 turns the line on, 2 inverts the last state, and 0 or another value turns it off.
    debugLine(plat::kLineRts, op == 2 ? !g_debugRts : op == 1);
}

void SioDebugLines(int op) {
    std::lock_guard<std::mutex> lock(g_debugLock);
    switch (op) {
    case 0:
    case 1:
        debugLine(plat::kLineDtr, op == 1);
        break;
    case 2:
        debugLine(plat::kLineDtr, !g_debugDtr);
        break;
    case 3:
    case 4:
        debugLine(plat::kLineRts, op == 4);
        break;
    default:
        break;
    }
}
