// A COM port of the PC: opened exclusively by its number (the platform maps "COMn" to a
// device), set up for raw bytes, with its modem lines; and the checks the serial-port scan
// and the serial VCI device make: whether a port is free, which ports exist.
#pragma once
#include "tkserver/serial_port_device.h"

#include <cstdint>
#include <memory>

namespace tk {

// Probe results.
enum SerialPortState : int32_t {
    kPortNothing = 0,
    kPortCableOnly = 1, // VCI cable found, but the power check failed
    kPortActive = 2,
    kPortInUse = 3 // held by another application
};

enum SerialAccess : uint32_t { kAccessRead = 1, kAccessWrite = 2 };

class CSerialPort {
  public:
    CSerialPort() = default;
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Port 1..255; false when out of range or the open fails (LastError tells why).
    virtual bool Open(int32_t port, uint32_t access = kAccessRead | kAccessWrite);
    virtual bool Setup(int32_t baud, int32_t byteSize, int32_t parity, int32_t stopBits);
    virtual void Close();
    virtual bool IsOpen() const;
    virtual void Reset();
    virtual int32_t Write(const void* buffer, int32_t length);
    virtual int32_t Read(void* buffer, int32_t length);
    // Waits up to kWriteWaitMs for the bytes to go; 0 on time-out.
    virtual int32_t WriteOverlapped(const void* buffer, int32_t length);
    // 0 at once when nothing waits; else reads the requested length within the read time-out.
    virtual int32_t ReadOverlapped(void* buffer, int32_t length);

    bool GetRlsd() { return line(kLineRlsd); }
    bool GetCts() { return line(kLineCts); }
    bool GetDsr() { return line(kLineDsr); }
    bool GetRing() { return line(kLineRing); }
    void SetDtr(bool on);
    void SetRts(bool on);

    // 0 not usable, 1 free, 3 held by another application.
    int32_t CheckPortState(int32_t port);
    // Whether ",port," occurs in ",list," (case-blind); an absent or empty list answers
    // !emptyAnswer.
    static bool IsPortInList(const char* list, int32_t port, bool emptyAnswer);
    // The ports that exist and pass both lists, 0-terminated; the caller frees with delete[].
    int32_t* GetAvailablePorts(const char* useList, const char* skipList);

    // The rate Setup takes for a requested one: the listed rates stay, every other is 19200.
    static int32_t SetupBaudRate(int32_t requested);
    // The system error of the last failed Open.
    int32_t LastError() const { return lastError_; }
    // The device behind the open port (null while closed).
    SerialPort* Device() { return device_.get(); }

    static constexpr int32_t kMaxPort = 255;
    static constexpr uint32_t kWriteWaitMs = 2000;
    static constexpr uint32_t kReadTotalMs = 10;

  protected:
    // Open's errors that mean another application holds the port.
    static bool heldElsewhere(int32_t error);

  private:
    bool line(uint32_t which);
    std::unique_ptr<SerialPort> device_;
    int32_t lastError_ = 0;
};

} // namespace tk
