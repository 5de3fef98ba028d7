// A terminal device: exclusive by TIOCEXCL and an advisory lock, raw bytes at any rate
// (termios2), modem lines by TIOCMGET/TIOCMSET. Pseudo-terminals have no modem lines.
#pragma once
#include "platform/serial_device.h"

namespace plat {

class CTermiosSerialPort : public SerialDevice {
  public:
    ~CTermiosSerialPort() override { close(); }
    int32_t open(const std::string& path, bool read, bool write) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    bool configure(int32_t baud, int32_t byteSize, int32_t parity, int32_t stopBits) override;
    void purge() override;
    int32_t write(const uint8_t* data, int32_t length, uint32_t timeoutMs) override;
    int32_t read(uint8_t* data, int32_t length, uint32_t timeoutMs) override;
    int32_t available() override;
    int32_t outputPending() override;
    bool getModemLines(uint32_t& lines) override;
    bool setModemLine(uint32_t line, bool on) override;
    bool setBreak(bool on) override;
    int32_t baudRate() const override { return baud_; }

  private:
    int fd_ = -1;
    int32_t baud_ = 0;
};

} // namespace plat
