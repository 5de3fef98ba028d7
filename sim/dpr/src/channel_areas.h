// The slave's side of a card's channel areas (dprfw --personality tl --areas N;
// dpr/dpr_channel_area.h): it takes the open, frame, message, stream-length, close and block
// commands and the window modes, consumes what the PC writes into the window and gives it the
// messages it received, posts the events in the flag bytes with their error code, and runs each
// channel on its CAN controller (single frames, or ISO 15765 messages with the frame codec of
// wire/isotp) or, for a UART channel, against its script. Each area can be slowed or stalled,
// and fed messages and flags, through the script (TlAreaScripts); every step goes into its
// journal.
//
// Everything runs on the slave's thread (serve); the controllers' threads only queue what they
// hear (received, sent).
#pragma once
#include "quasar_code.h"
#include "slave_can.h"
#include "slave_memory.h"
#include "slave_tp_send.h"

#include "dprsim/tl_script.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace dprsim {

class ChannelAreas : public HeardQueue {
  public:
    ChannelAreas(SlaveMemory& memory, TlScript& script, CanPort& can1, CanPort& can2,
                 const std::atomic<bool>& stop);

    // At the slave's start: `areas` areas from TL offset 100 on, all free and cleared.
    void reset(unsigned areas);
    // One turn over every area; true when it did anything.
    bool serve();
    // Every frame the controllers hear also goes to `tap` (on the slave's thread).
    void setTap(std::function<void(unsigned controller, const canbus::CanFrame& f)> tap) {
        tap_ = std::move(tap);
    }

  private:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    using Bytes = std::vector<uint8_t>;

    using TxPhase = SlaveTpSend::Phase;
    using Tx = SlaveTpSend;
    struct Rx {
        bool active = false;
        Bytes data;
        uint16_t expected = 0;
        uint8_t sn = 1;
        unsigned blockLeft = 0;
        Time deadline{};
    };
    struct Area {
        bool open = false;
        QtlCode code;    // the open's
        QtlCode current; // the last transmit's over the open's
        Bytes half;      // the second half of a split code, until the next command
        Bytes toggle[2];
        Bytes extra; // mode 3's bytes
        unsigned lastToggle = 0;
        bool block = false;
        uint16_t blockLength = 0;
        Bytes blockData;
        Tx tx;
        Rx rx;
        // ---- received messages for the PC ----
        std::deque<Bytes> ready;
        bool delivering = false;
        Bytes message;            // the received message being delivered
        size_t delivered = 0;     // bytes of it put into the window
        uint16_t inWindow = 0;    // the chunk in the window now, 0 none
        uint32_t injectsSeen = 0; // the script's counts taken
        uint32_t postsSeen = 0;
    };
    enum class Role : uint8_t { Frame, Single, First, Middle, Last, Control };
    struct Use {
        unsigned area;
        Role role;
    };

    bool serveArea(unsigned n);
    uint32_t base(unsigned n) const;
    TlAreaScript* script(unsigned n);
    void handOverPause(unsigned n);
    void journal(unsigned n, uint8_t step, uint8_t value, uint16_t length = 0,
                 const Bytes* code = nullptr, uint32_t message = 0);
    // ---- the PC's side of the window ----
    void takeMode(unsigned n, Area& a, uint8_t mode);
    bool consume(unsigned n, Area& a);
    // The chunk the PC put into the window (at most 60 of its count), journaled; its bytes, 0
    // when there is none. The window stays full until the caller gives it back.
    uint8_t readChunk(unsigned n, uint8_t* chunk);
    bool blockStep(unsigned n, Area& a);
    void command(unsigned n, Area& a, uint8_t command);
    Bytes takeCode(unsigned n, Area& a);
    // ---- the slave's side ----
    bool deliver(unsigned n, Area& a);
    bool scripted(unsigned n, Area& a);
    void post(unsigned n, uint32_t flag, uint16_t code = 0);
    void fail(unsigned n, Area& a, uint16_t code);
    // ---- the channel ----
    void transmit(unsigned n, Area& a, uint8_t command, const Bytes& codeBytes, Bytes message);
    uint32_t sendFrame(unsigned n, const Area& a, const QtlAddress& to, const uint8_t* bytes,
                       uint8_t length, const QtlCode& code, Role role, bool pad = true);
    bool takeHeard();
    void frameHeard(unsigned controller, const canbus::CanFrame& f);
    void receiveFrame(unsigned n, Area& a, const QtlAddress& from, const canbus::CanFrame& f);
    void confirmed(unsigned controller, uint32_t tag, bool ok);
    bool timers();
    bool sendConsecutive(unsigned n, Area& a);
    unsigned controllerOf(const Area& a) const;

    SlaveMemory& mem_;
    TlScript& script_;
    const std::atomic<bool>& stop_;
    TlAreaScripts& s_;
    CanPort* ports_[2];
    std::vector<Area> areas_;
    std::map<uint64_t, Use> uses_; // by controller << 32 | tag
    std::function<void(unsigned, const canbus::CanFrame&)> tap_;
};

} // namespace dprsim
