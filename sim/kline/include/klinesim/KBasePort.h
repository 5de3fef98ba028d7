// The VCI's K-Line base driver on a simulated line: what each kbase_* call does, with the
// results the module relies on (see kernel/klinemod/outside/kbase.h). The callbacks go to a
// sink, so the same driver serves in-process callers and clients of the line program.
//
// - UART: rates are what a 1.4976 MHz divider gives (10400, 9600, 19200 ... 115200 exactly;
//   10000 becomes 9984); 0, above 1497600 or below 23 baud are refused (-EINVAL). Formats: data
//   bits 7, 8, 9; parity 0, 1, 4; stop bits 1, 2; else -EINVAL.
// - Send: the bytes go out one after another with the inter-byte time between them; each comes
//   back as echo through rx().
// - Five-baud: after TIdle without traffic, the address at 5 baud; then within W1 the sync
//   0x55, within W2 and W3 the key bytes, then (W4 / 2 later) the inverted second key byte,
//   then within W4 the inverted address from the ECU: fiveBaudDone(true). A missing or wrong
//   byte, a framing error or the overall time-out: fiveBaudDone(false).
// - Fast init: after TIdle without traffic, low for TiniL, high until TWup, then
//   fastInitSend().
// - Break: low for lowMs, high for highMs, then breakDone().
// - Timed slots 0..7: timed(slot, tag) when they run out; a new time or 0 replaces the old one.
// Every callback runs from the clock, never inside a call.
#pragma once
#include "klinesim/LineModel.h"

#include <array>
#include <cstdint>

namespace klinesim {

class IKBaseSink {
  public:
    virtual ~IKBaseSink() = default;
    virtual void rx(uint8_t byte) = 0;
    virtual void error() = 0;
    virtual void fiveBaudDone(bool success) = 0;
    virtual void fastInitSend() = 0;
    virtual void breakDone() = 0;
    virtual void timed(unsigned slot, uint64_t tag) = 0;
};

struct InitParamsMs {
    uint32_t tIdle = 300, tIniL = 25, tWup = 50, w1Max = 300, w2Max = 20, w3Max = 20, w4Max = 50;
};

constexpr uint32_t kUartClockHz = 1497600;
constexpr unsigned kTimedSlots = 8;
constexpr int kErrNoDev = -19;
constexpr int kErrBusy = -16;
constexpr int kErrInval = -22;

class CKBasePort {
  public:
    CKBasePort(CLine& line, IKBaseSink& sink);
    ~CKBasePort();

    int open();
    int close();
    bool isOpen() const { return open_; }

    int send(const uint8_t* bytes, unsigned len);
    void stopSending() { port_.stopTransmit(); }
    int sendBreak(unsigned lowMs, unsigned highMs);
    int fiveBaudAndSync(uint8_t address, unsigned timeoutMs);
    int fastInit();

    int setBaudrate(unsigned long baud);
    unsigned long baudrate() const { return port_.format().baud; }
    int setFormat(int bits, int parity, int stop);
    void setInterbyte100us(unsigned t) { p4Us_ = t * 100u; }
    void setInitParams(const InitParamsMs& p) { init_ = p; }
    void timed(unsigned slot, uint64_t delayUs, uint64_t tag);

    // What the last five-baud initialisation read.
    std::array<uint8_t, 2> keyBytes() const { return keys_; }
    const InitParamsMs& initParams() const { return init_; }
    uint32_t interbyteUs() const { return p4Us_; }
    const UartFormat& format() const { return port_.format(); }

  private:
    enum class Mode { Normal, WaitSync, WaitKb1, WaitKb2, WaitInvKb2Echo, WaitInvAddr, FastInit };
    void onEvent(const LineEvent& e);
    void handshake(const LineEvent& e);
    void expect(Mode m, uint32_t withinMs);
    void finishFiveBaud(bool success);
    uint64_t idleStart() const;

    CLine& line_;
    CScheduler& clock_;
    IKBaseSink& sink_;
    CPort port_;
    bool open_ = false;
    uint32_t p4Us_ = 0;
    InitParamsMs init_;
    Mode mode_ = Mode::Normal;
    uint8_t address_ = 0;
    std::array<uint8_t, 2> keys_{};
    uint64_t stepTimer_ = 0, overallTimer_ = 0, startTimer_ = 0;
    std::array<uint64_t, kTimedSlots> slots_{};
};

} // namespace klinesim
