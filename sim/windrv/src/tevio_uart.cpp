/*
 * Emulates two UARTs at register level on top of the platform's serial ports. A caller first
 * selects port 1 or 2 and then reads and writes registers 0 to 7 of that UART. Register writes
 * become bytes, rate, break and modem-line calls on a serial device, which is opened when first
 * needed. Received bytes are fetched when a register read asks for them and wait in a queue until
 * register 0 takes them.
 */
#include "tevio_uart.h"

#include "platform/serial_ports.h"
#include "serialline/serial_line_device.h"

#include <cstring>
#include <deque>

namespace windrv {
namespace {

constexpr uint32_t kSelectPort = 0x9C42B00C;
constexpr uint32_t kReadRegister = 0x9C427004;
constexpr uint32_t kWriteRegister = 0x9C42B008;
// The rate is this clock over 16 times the divisor: divisor 12 gives 1843200 / 192 = 9600, divisor
// 1 gives 115200.
constexpr uint32_t kClock = 1843200;

constexpr uint8_t kLcrBreak = 0x40, kLcrDlab = 0x80;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02;
constexpr uint8_t kLsrDataReady = 0x01, kLsrThrEmpty = 0x20, kLsrTxIdle = 0x40;
constexpr uint8_t kFcrClearRx = 0x02;

// One UART and the line behind it.
class Uart {
  public:
    explicit Uart(int port) : port_(port) {}

    // While the DLAB bit of register 3 is set, registers 0 and 1 are the low and high byte of the
    // divisor instead of data and interrupt enable. write() follows the same rule.
    uint8_t read(uint32_t reg) {
        switch (reg) {
        case 0:
            if (lcr_ & kLcrDlab) return uint8_t(divisor_);
            return pop();
        case 1:
            return lcr_ & kLcrDlab ? uint8_t(divisor_ >> 8) : ier_;
        case 2:
            return 0xC1; // FIFOs on, no interrupt pending
        case 3:
            return lcr_;
        case 4:
            return mcr_;
        case 5:
            // pending() may fetch bytes from the device as a side effect. The two transmitter bits
            // are constant, because write() hands each byte on at once and queues none.
            return uint8_t((pending() ? kLsrDataReady : 0) | kLsrThrEmpty | kLsrTxIdle);
        case 6:
            return msr();
        default:
            return scratch_;
        }
    }

    void write(uint32_t reg, uint8_t v) {
        switch (reg) {
        case 0:
            if (lcr_ & kLcrDlab) {
                // Each half is replaced on its own, so the divisor may pass through a mixed value.
                // It is used only when DLAB is cleared, after both writes.
                divisor_ = uint16_t((divisor_ & 0xFF00) | v);
            } else if (line()) {
                line()->write(&v, 1, 0);
            }
            break;
        case 1:
            if (lcr_ & kLcrDlab)
                divisor_ = uint16_t((divisor_ & 0x00FF) | v << 8);
            else
                ier_ = v & 0x0F;
            break;
        case 2:
            // Empties rx_ only; bytes the device still holds are fetched by the next pending().
            if (v & kFcrClearRx) rx_.clear();
            break;
        case 3: {
            // The old value is needed because both actions below depend on a bit changing: DLAB
            // going from 1 to 0 and the break bit switching either way. A divisor of 0 is skipped,
            // as it would divide by zero.
            const uint8_t was = lcr_;
            lcr_ = v;
            // Leaving the divisor latch sets the rate the divisor gives.
            if ((was & kLcrDlab) && !(v & kLcrDlab) && divisor_ != 0 && line())
                line()->configure(int32_t(kClock / (16u * divisor_)), 8, 0, 0);
            if (((was ^ v) & kLcrBreak) && line()) line()->setBreak(v & kLcrBreak);
            break;
        }
        case 4: {
            // Only lines whose bit changed are passed on. Going from 0x01 to 0x03 sets RTS and
            // leaves DTR alone.
            const uint8_t changed = uint8_t(mcr_ ^ v);
            mcr_ = v & 0x1F;
            if (!line()) break;
            if (changed & kMcrDtr) line()->setModemLine(plat::kLineDtr, v & kMcrDtr);
            if (changed & kMcrRts) line()->setModemLine(plat::kLineRts, v & kMcrRts);
            break;
        }
        case 7:
            scratch_ = v;
            break;
        default:
            break;
        }
    }

  private:
    // The open serial device, or null. A missing port or failed open is tried again on the next
    // call, so a port that turns up later is found. Callers must check for null each time.
    plat::SerialDevice* line() {
        if (!line_) {
            const std::string path = plat::serialPortDevice(port_);
            if (path.empty()) return nullptr;
            auto dev = serialline::makeSerialDevice(path);
            if (dev->open(path, true, true) != plat::kSerialOk) return nullptr;
            line_ = std::move(dev);
        }
        // Once opened the device is kept for good; if it has closed since, this gives null and
        // does not reopen it.
        return line_->isOpen() ? line_.get() : nullptr;
    }
    // Whether a received byte is waiting. Asks the device only when rx_ is empty, and then takes
    // up to 64 bytes with a zero timeout.
    bool pending() {
        if (!rx_.empty()) return true;
        plat::SerialDevice* l = line();
        if (!l || l->available() <= 0) return false;
        uint8_t buf[64];
        const int32_t n = l->read(buf, sizeof buf, 0);
        for (int32_t i = 0; i < n; ++i)
            rx_.push_back(buf[i]);
        return !rx_.empty();
    }
    uint8_t pop() {
        // An empty queue reads as 0, which looks like a received zero byte; the data-ready bit of
        // register 5 tells them apart.
        if (!pending()) return 0;
        const uint8_t b = rx_.front();
        rx_.pop_front();
        return b;
    }
    // Puts CTS, DSR, ring and carrier into bits 4 to 7, so CTS with DSR gives 0x30. The low four
    // change bits stay 0, and all is 0 without a line.
    uint8_t msr() {
        uint32_t lines = 0;
        plat::SerialDevice* l = line();
        if (!l || !l->getModemLines(lines)) return 0;
        return uint8_t((lines & plat::kLineCts ? 0x10 : 0) | (lines & plat::kLineDsr ? 0x20 : 0) |
                       (lines & plat::kLineRing ? 0x40 : 0) | (lines & plat::kLineRlsd ? 0x80 : 0));
    }

    int port_;
    std::unique_ptr<plat::SerialDevice> line_;
    std::deque<uint8_t> rx_;
    uint16_t divisor_ = 12;
    uint8_t ier_ = 0, lcr_ = 3, mcr_ = 0, scratch_ = 0;
};

// Checks sizes and register numbers and passes each access to the selected UART. Every device has
// its own selection and its own pair of UARTs.
class TevioUartDriver : public Device {
  public:
    bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
        // Holds the input words: the port to select, or the register number followed by the value
        // to write.
        uint32_t a[2] = {};
        switch (code) {
        case kSelectPort:
            if (!in || inSize != 4 || outSize != 0) return false;
            std::memcpy(a, in, 4);
            if (a[0] != 1 && a[0] != 2) return false;
            selected_ = int(a[0]);
            return true;
        case kReadRegister:
            // Fails until a port has been selected, which is what uart() relies on.
            if (!in || inSize != 4 || !out || outSize != 1 || !selected_) return false;
            std::memcpy(a, in, 4);
            if (a[0] > 7) return false;
            *static_cast<uint8_t*>(out) = uart().read(a[0]);
            if (returned) *returned = 1;
            return true;
        case kWriteRegister:
            if (!in || inSize != 8 || outSize != 0 || !selected_) return false;
            std::memcpy(a, in, 8);
            if (a[0] > 7) return false;
            uart().write(a[0], uint8_t(a[1]));
            return true;
        default:
            return false;
        }
    }

  private:
    // Requires selected_ to be 1 or 2; the 0 it starts with would index in front of the array.
    Uart& uart() { return uarts_[selected_ - 1]; }
    int selected_ = 0;
    Uart uarts_[2] = {Uart(1), Uart(2)};
};

} // namespace

// The three makers differ only in the marker file they look for; null means the device is not
// present.
std::unique_ptr<Device> makeTevcom1(const std::string& dir) {
    return markerExists(dir, "Tevcom1") ? std::make_unique<TevioUartDriver>() : nullptr;
}
std::unique_ptr<Device> makeTevcom2(const std::string& dir) {
    return markerExists(dir, "Tevcom2") ? std::make_unique<TevioUartDriver>() : nullptr;
}
std::unique_ptr<Device> makeTevcom(const std::string& dir) {
    return markerExists(dir, "Tevcom") ? std::make_unique<TevioUartDriver>() : nullptr;
}

} // namespace windrv
