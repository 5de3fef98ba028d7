// A simulated serial line: a stream connection to the socket of a line stand-in, carrying data,
// modem lines, BREAK and the rate as serialline frames. Exclusive by an advisory lock on
// "<socket>.lock". The PC end of the line model, so it lives with the frames.
#pragma once
#include "serialline/serial_line_frames.h"
#include "platform/serial_device.h"

#include <deque>
#include <memory>
#include <string>

namespace serialline {

class CLineSerialPort : public plat::SerialDevice {
  public:
    ~CLineSerialPort() override { close(); }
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

    // How long the far end may take to acknowledge before the line counts as broken.
    static constexpr uint32_t kAckWaitMs = 2000;

  private:
    bool send(const std::vector<uint8_t>& bytes);
    bool sendLines();
    // Takes in what has arrived, waiting up to waitMs for the first byte.
    bool pump(uint32_t waitMs);
    // Waits until the far end has acknowledged everything sent.
    bool settle();
    void fail();

    int fd_ = -1;
    int lockFd_ = -1;
    int32_t baud_ = 0;
    uint8_t outLines_ = 0;
    uint32_t lineSeq_ = 0;
    uint32_t dataSent_ = 0;
    Ack ack_;
    FrameReader reader_;
    std::deque<uint8_t> input_;
};

// The device for a path: a simulated line for a Unix socket, else a terminal device.
std::unique_ptr<plat::SerialDevice> makeSerialDevice(const std::string& path);

} // namespace serialline
