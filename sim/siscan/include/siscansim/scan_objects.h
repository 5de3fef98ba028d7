// The CAN objects a simulated slave handles itself: 48 transmit and 48 receive objects. A
// transmit object sends its message (with the automatic fields of its compiled control code:
// message counter, parity bits, SAE J1850 CRC) on its controller: on request (sub-code 8, group
// sub-code 3), or, when its mode byte is not 0, every mode x 10 ms once started, `count` times.
// Its message counter starts at 0 with every message defined.
// A receive object keeps the last frame of its identifier while it runs.
//
// The slave's conventions: a transmit object's identifier 0xFFFFFFFF is the identifier of its
// open, an identifier above 0x7FF (or with bit 31) is sent extended; channel 2 is controller 2,
// any other controller 1. Reply status: 0 done, 1 no such open object, 2 the slot is taken, 3 a
// bad argument. A receive message's values: A the time of the frame in ms, B the frames caught,
// C the frame's identifier; the serial and slave-link reply carries them as B, C, A, the order in
// which the PC hands them on.
//
// Every step is said as one line ("scan ..."), for the tests that read the slave's log.
#pragma once
#include "canbus/CanFrame.h"
#include "siscanwire/siscan_wire.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scansim {

using Bytes = std::vector<uint8_t>;

// The compiled control code applied to a frame's data; `counter` is the message counter's value.
void applyCode(const Bytes& code, uint8_t counter, uint8_t* data, uint8_t length);
// The SAE J1850 CRC-8 (polynomial 0x1D, start 0xFF, final inversion).
uint8_t crcJ1850(const uint8_t* data, size_t length);

struct RxMessage {
    uint8_t status = 1;
    uint8_t length = 0;
    uint8_t data[8] = {};
    uint32_t a = 0, b = 0, c = 0;
};

class ScanObjects {
  public:
    using Send = std::function<void(unsigned controller, const canbus::CanFrame& frame)>;
    using Say = std::function<void(const std::string& line)>;
    ScanObjects(Send send, Say say);
    ~ScanObjects();
    ScanObjects(const ScanObjects&) = delete;
    ScanObjects& operator=(const ScanObjects&) = delete;

    // A command of the serial and slave links: its command byte and payload; the reply (status
    // first), or a reply of the status 3 alone for a command it cannot read.
    Bytes command(const uint8_t* bytes, size_t length);

    // ---- the dual-port RAM's form: slots, not handles ----
    uint8_t openTx(unsigned slot, uint8_t channel, uint8_t mode, uint32_t openValue);
    uint8_t openRx(unsigned slot, uint8_t channel, uint8_t mode, uint32_t id);
    uint8_t closeTx(unsigned slot);
    uint8_t closeRx(unsigned slot);
    uint8_t defineTx(unsigned slot, uint16_t count, uint32_t id, const uint8_t data[8],
                     uint8_t length, const Bytes& code);
    uint8_t controlTx(unsigned slot, uint8_t sub);
    uint8_t controlRx(unsigned slot, uint8_t sub);
    uint8_t groupTx(uint8_t sub, uint64_t mask);
    uint8_t groupRx(uint8_t sub, uint64_t mask);
    // Status value (frames sent) and identifier of a transmit object.
    uint8_t txStatus(unsigned slot, uint32_t* value, uint32_t* id);
    RxMessage readRx(unsigned slot);
    // The same without a line said.
    RxMessage peekRx(unsigned slot);

    // A frame the slave heard on a controller.
    void heard(unsigned controller, const canbus::CanFrame& frame);

  private:
    using Clock = std::chrono::steady_clock;
    struct Tx {
        bool open = false;
        uint8_t channel = 0, mode = 0;
        uint32_t openValue = 0;
        uint16_t count = 1;
        uint32_t id = 0xFFFFFFFF;
        uint8_t data[8] = {};
        uint8_t length = 0;
        Bytes code;
        bool running = false;
        uint32_t left = 0;
        uint32_t sent = 0;
        uint8_t counter = 0;
        Clock::time_point next{};
    };
    struct Rx {
        bool open = false, running = false, caught = false;
        uint8_t channel = 0, mode = 0;
        uint32_t id = 0;
        uint8_t length = 0;
        uint8_t data[8] = {};
        uint32_t frames = 0, at = 0;
    };

    void sendLocked(unsigned slot, std::vector<std::pair<unsigned, canbus::CanFrame>>& out);
    void flush(std::vector<std::pair<unsigned, canbus::CanFrame>>& out);
    uint8_t controlTxLocked(unsigned slot, uint8_t sub,
                            std::vector<std::pair<unsigned, canbus::CanFrame>>& out);
    void timer();
    void say(const std::string& line) {
        if (say_) say_(line);
    }

    Send send_;
    Say say_;
    std::mutex m_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::array<Tx, siscanwire::kSlots> tx_;
    std::array<Rx, siscanwire::kSlots> rx_;
    Clock::time_point epoch_ = Clock::now();
    std::thread timer_;
};

std::string hexOf(const uint8_t* bytes, size_t length);

} // namespace scansim
