// One serial device as the PC's serial layers drive it: a terminal device (termios) or a
// simulated line (a Unix socket, see serialline). Open answers the system error numbers the
// callers distinguish, as the Windows calls give them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

enum SerialError : int32_t {
    kSerialOk = 0,
    kSerialNotFound = 2,
    kSerialAccessDenied = 5,
    kSerialGeneralFailure = 31,
    kSerialSharingViolation = 32,
    kSerialSemaphoreTimeout = 121
};

// Modem lines: inputs and outputs in one bit set.
enum SerialLine : uint32_t {
    kLineDtr = 0x01,
    kLineRts = 0x02,
    kLineCts = 0x10,
    kLineDsr = 0x20,
    kLineRing = 0x40,
    kLineRlsd = 0x80
};

enum SerialParity : int32_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2 };
enum SerialStopBits : int32_t { kStopOne = 0, kStopOneAndHalf = 1, kStopTwo = 2 };

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    // Opens exclusively: a device another holder has open answers kSerialSharingViolation.
    virtual int32_t open(const std::string& path, bool read, bool write) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Raw bytes at the given rate; false when the device refuses.
    virtual bool configure(int32_t baud, int32_t byteSize, int32_t parity, int32_t stopBits) = 0;
    // Drops what waits in both directions and clears a break.
    virtual void purge() = 0;
    // Bytes moved within the time-out; -1 on a failure of the device.
    virtual int32_t write(const uint8_t* data, int32_t length, uint32_t timeoutMs) = 0;
    virtual int32_t read(uint8_t* data, int32_t length, uint32_t timeoutMs) = 0;
    // Bytes waiting to be read; -1 on a failure.
    virtual int32_t available() = 0;
    // Bytes written that have not left yet; -1 on a failure.
    virtual int32_t outputPending() = 0;
    // The input lines (kLineCts ...); false when the device has no modem lines.
    virtual bool getModemLines(uint32_t& lines) = 0;
    // Raises (on) or drops an output line (kLineDtr, kLineRts).
    virtual bool setModemLine(uint32_t line, bool on) = 0;
    // Holds the transmit line in the spacing state (on) or releases it.
    virtual bool setBreak(bool on) = 0;
    // The rate configured last (0 before), as the device took it.
    virtual int32_t baudRate() const = 0;
};

} // namespace plat
