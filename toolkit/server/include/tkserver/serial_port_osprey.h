// The probe for a serial VCI on a COM port: the cable loops DTR back onto RING, and unless the
// power check is switched off, the VCI's boot loader runs a small check program and answers.
#pragma once
#include "tkserver/serial_port.h"

#include <cstdint>

namespace tk {

struct HexRecord {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    uint8_t data[255] = {};
    uint8_t checksum = 0;
};

enum HexRecordType : uint8_t { kHexData = 0, kHexEndOfFile = 1 };

class CSerialPortOsprey : public CSerialPort {
  public:
    CSerialPortOsprey();
    ~CSerialPortOsprey() override;

    // One byte within timeoutMs (polled every millisecond); 0 with timedOut set when none came.
    uint8_t ReadByte(uint32_t timeoutMs, bool& timedOut);
    // One record at text: 0, -1 when a field cannot be read, -2 on a wrong checksum. consumed
    // counts the record and its line end (at most two characters, never beyond the text).
    static int32_t ParseHexRecord(const char* text, HexRecord& record, int32_t& consumed);
    // Resets the VCI into its boot loader, sends the check program and reads the answers.
    bool PowerCheck();
    // 0 no VCI, 1 cable but the power check failed, 2 VCI active.
    int32_t ProbeOsprey(int32_t port);
    // ProbeOsprey on a port that must be opened first: 3 when another application holds it.
    int32_t CheckPortForOsprey(int32_t port);

    // The setting DisablePowerCheckD: the loop-back alone then answers 2.
    void SetDisablePowerCheck(bool on) { disablePowerCheck_ = on; }
    // The program PowerCheck sends (default kOspreyCheckProgram).
    void SetCheckProgram(const char* hex) { program_ = hex; }

    static constexpr uint32_t kAnswerWaitMs = 100;
    static constexpr int32_t kFirstAnswerAfter = 32;

  private:
    bool loopBack();
    bool disablePowerCheck_ = false;
    const char* program_;
};

} // namespace tk
