// The simulated slave of the transport-layer operating code: its start-up over the system area,
// its system mailbox, the words it keeps, and its four monitor buffers, fed from the frames it
// sees on canbusd and from UART records the test queues. What it does is scripted through
// "dpr<N>.tl" (tl_script.h).
#include "tl_slave.h"

#include "channel_areas.h"
#include "quasar_transport.h"
#include "scan_areas.h"
#include "slave_can.h"
#include "slave_memory.h"

#include "dprsim/tl_script.h"

#include "dpr/dpr_tl_area.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace dprsim {
namespace {

using Clock = std::chrono::steady_clock;

// After a busy turn the loop only yields for this long, so a PC that answers quickly meets no
// sleep; after that each idle turn sleeps kIdlePause.
constexpr auto kHotFor = std::chrono::milliseconds(2);
constexpr auto kIdlePause = std::chrono::microseconds(100);

// One thread runs run() and does the mailbox and monitor work, while the controllers' threads add
// frames to queues_, which is why those are locked. The script area is the way to the test: it
// sets words there, and the slave reports its counts and progress in it. The order of the members
// matters, since they are destroyed in reverse.
class TlSlave {
  public:
    TlSlave(FirmwareContext& c, TlScript& script, uint8_t* page, bool quasarTransport)
        : c_(c), script_(script), s_(script.area()), mem_(page), can1_(1, queues_[0], c.stop),
          can2_(2, queues_[1], c.stop) {
        // At most one of the two is built: with the transport, the areas option is not looked at.
        // Without either, all three pointers stay null, so each use tests them first.
        if (quasarTransport) {
            transport_ = std::make_unique<QuasarTransport>(mem_, s_.quasar, can1_, can2_);
            can1_.setListener(transport_.get());
            can2_.setListener(transport_.get());
        } else if (c.options && c.options->areas) {
            areas_ = std::make_unique<ChannelAreas>(mem_, script, can1_, can2_, c.stop);
            can1_.setListener(areas_.get());
            can2_.setListener(areas_.get());
            scan_ = std::make_unique<ScanAreas>(mem_, script, can1_, can2_);
            // ScanAreas hears frames through this tap and not as a listener of its own. scan_ is
            // built before the tap is set, so the lambda does not meet a null pointer.
            areas_->setTap([this](unsigned controller, const canbus::CanFrame& f) {
                scan_->heard(controller, f);
            });
        }
        // Error records asked of an earlier start are not added again.
        for (unsigned q = 0; q < 2; ++q)
            errorsAdded_[q] = TlScript::get(s_.errorRecords[q]);
    }

    // A bus that does not open is reported and the slave goes on without it. If startUp() gives
    // false, the thread only waits for the stop, and no later command is answered.
    void run() {
        if (c_.options) {
            if (!c_.options->can1Bus.empty() && !can1_.open(c_.options->can1Bus))
                std::fprintf(stderr, "dprfw: tl: no bus %s\n", c_.options->can1Bus.c_str());
            if (!c_.options->can2Bus.empty() && !can2_.open(c_.options->can2Bus))
                std::fprintf(stderr, "dprfw: tl: no bus %s\n", c_.options->can2Bus.c_str());
        }
        if (!startUp()) return idle();
        while (!stopped())
            pace(turn());
    }

  private:
    bool stopped() const { return c_.stop.load(std::memory_order_acquire); }
    void idle() {
        while (!stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Each busy turn moves hotUntil_ on. Busy at 10 ms, for example, means yielding until 12 ms
    // and sleeping 100 us a turn from then on.
    void pace(bool busy) {
        const auto now = Clock::now();
        if (busy) hotUntil_ = now + kHotFor;
        if (now < hotUntil_)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(kIdlePause);
    }
    // Waits until `done` holds or the slave is stopped; false when stopped.
    template <class Done> bool await(Done done) {
        // The condition is tested before the stop, so one that already holds gives true even while
        // the slave is being stopped.
        while (!done()) {
            if (stopped()) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }
    // Sleeps in short slices so that a stop also ends a long scripted delay early.
    void pause(std::chrono::microseconds d) {
        const auto end = Clock::now() + d;
        while (!stopped() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // ---- start-up ----
    bool startUp() {
        TlScript::add(s_.starts, 1);
        // These defaults are set only while the generation is 0; otherwise a restart keeps the
        // battery and pin values already in the script area.
        if (TlScript::get(s_.generation) == 0) {
            TlScript::set(s_.battery, DPR_TL_NOT_MEASURED);
            TlScript::set(s_.pin, DPR_TL_NOT_MEASURED);
        }
        mem_.fill(tl(0), 0, DPR_TL_SYSTEM_BYTES);
        if (transport_) transport_->reset();
        if (areas_) areas_->reset(0);
        if (scan_) scan_->reset();
        // Must come before the ready word: the wait below ends as soon as this word is no longer
        // 0xFFFF, and storing it later could wipe out a count already written.
        mem_.store16(tl(DPR_TL_SYS_CHANNEL_COUNT), 0xFFFF); // no count yet
        const auto mode = TlStart(TlScript::get(s_.startMode));
        if (mode == TlStart::Silent) return false;
        // The start word shows for 20 ms ahead of the ready word. This mode then takes the count
        // like the others, but ends at the test for Normal below, so the start command is not
        // served.
        if (mode == TlStart::StartWordFirst) {
            mem_.store32(tl(DPR_TL_SYS_DATA), DPR_TL_START_WORD);
            pause(std::chrono::milliseconds(20));
        }
        mem_.store32(tl(DPR_TL_SYS_DATA), DPR_TL_READY_WORD);
        TlScript::set(s_.readyShown, 1);
        if (!await([&] { return mem_.load16(tl(DPR_TL_SYS_CHANNEL_COUNT)) != 0xFFFF; }))
            return false;
        takeCount();
        if (mode != TlStart::Normal) return false;
        // The areas are laid out again now that the count is known, with the smaller of the two
        // numbers: 4 from the options and a count of 2 give 2. options is not null here, since
        // areas_ is only built when it is set.
        if (areas_ && laidOut_ && !quasar_)
            areas_->reset(std::min(c_.options->areas, TlScript::get(s_.countValue)));
        mem_.store32(tl(DPR_TL_SYS_DATA), DPR_TL_START_WORD);
        if (!await([&] { return mem_.load8(tl(DPR_TL_SYS_COMMAND)) == DPR_TL_CMD_START; }))
            return false;
        logCommand(DPR_TL_CMD_START);
        // The flags lie in the same data bytes that held the start word, so they are read only
        // once the start command has been seen.
        TlScript::set(s_.startFlags, mem_.load16(tl(DPR_TL_SYS_DATA)));
        if (quasar_) writeIdentity();
        clearMonitors();
        // The command byte is cleared last, so that a PC waiting for it to become 0 finds the
        // length, the status and the emptied monitors already in place.
        mem_.store8(tl(DPR_TL_SYS_REPLY_LENGTH), 0);
        mem_.store8(tl(DPR_TL_SYS_STATUS), 0);
        mem_.store8(tl(DPR_TL_SYS_COMMAND), 0);
        TlScript::set(s_.started, 1);
        return true;
    }

    // The count as the PC wrote it: two bytes for the Quasar's layout, one for a card's.
    void takeCount() {
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // the rest of a slow write
        const uint8_t low = mem_.load8(tl(DPR_TL_SYS_CHANNEL_COUNT));
        const uint8_t high = mem_.load8(tl(DPR_TL_SYS_CHANNEL_COUNT + 1));
        // A high byte still at 0xFF was not written since start-up put 0xFFFF there. So 0xFF04 is
        // a card's count of 4 in one byte, while 0x0008 is a Quasar's count of 8 in two.
        quasar_ = high != 0xFF;
        const uint32_t count = quasar_ ? uint32_t(low | high << 8) : low;
        TlScript::set(s_.countValue, count);
        TlScript::set(s_.countBytes, quasar_ ? 2 : 1);
        TlScript::set(s_.countSeen, 1);
        // When the layout call fails, laidOut_ stays false and the monitors are neither cleared
        // nor filled, because layout_ then has no usable offsets.
        laidOut_ = quasar_ ? dprTlLayoutQuasar(&layout_) : dprTlLayoutCard(count, &layout_);
    }

    void writeIdentity() {
        uint8_t id[DPR_TL_IDENTITY_BYTES] = {};
        if (TlScript::get(s_.identitySet)) {
            TlScript::copyOut(id, s_.identity, sizeof id);
        } else {
            id[DPR_TL_IDENTITY_STATUS] = 1;
            // Copies the 14 characters without a terminator; the bytes after them are 0 from the
            // initialiser.
            std::memcpy(id + DPR_TL_IDENTITY_RECORD, "dprfw tl slave", 14);
            id[DPR_TL_IDENTITY_VERSION] = 0x23;
            id[DPR_TL_IDENTITY_VERSION + 1] = 0x01;
            const uint32_t build = 20240517;
            // Stored least significant byte first whatever the host's byte order: 20240517 is
            // 0x0134D885 and becomes 85 D8 34 01.
            for (int i = 0; i < 4; ++i)
                id[DPR_TL_IDENTITY_BUILD + i] = uint8_t(build >> (8 * i));
        }
        mem_.write(tl(DPR_TL_RING2_DATA), id, sizeof id);
    }

    // ---- serving ----
    bool turn() {
        // The results are joined with |= and not ||, so every part gets its turn even when an
        // earlier one was busy. A scripted delay inside mailbox() holds up all the others.
        bool busy = mailbox();
        // Once pong equals ping, the loop has come round since ping was written. It does not show
        // that the words below are in place; `applied` tells that.
        const uint32_t ping = TlScript::get(s_.ping);
        if (ping != TlScript::get(s_.pong)) {
            TlScript::set(s_.pong, ping);
            busy = true;
        }
        applyWords();
        busy |= transmit();
        busy |= errorRecords();
        if (transport_) busy |= transport_->serve();
        if (areas_) busy |= areas_->serve();
        if (scan_) busy |= scan_->serve();
        if (laidOut_) {
            busy |= fillCan(0);
            busy |= fillCan(1);
            busy |= fillUart(0);
            busy |= fillUart(1);
        }
        return busy;
    }

    void applyWords() {
        // The generation is read before the words and published after them. A test that sets its
        // words, raises the generation and waits for `applied` to match will find them stored. The
        // words are written again each turn, so anything the PC puts there is lost.
        const uint32_t generation = TlScript::get(s_.generation);
        mem_.store16(tl(DPR_TL_SYS_BATTERY), uint16_t(TlScript::get(s_.battery)));
        mem_.store16(tl(DPR_TL_SYS_PIN), uint16_t(TlScript::get(s_.pin)));
        mem_.store16(tl(DPR_TL_SYS_COUNTER), uint16_t(TlScript::get(s_.counter)));
        TlScript::set(s_.applied, generation);
    }

    void logCommand(uint8_t command) {
        uint8_t data[DPR_TL_SYS_DATA_BYTES];
        // Has to run before the reply is made, as the reply may overwrite the same data bytes.
        mem_.read(tl(DPR_TL_SYS_DATA), data, sizeof data);
        script_.logCommand(command, mem_.load8(tl(DPR_TL_SYS_AREAS_IN_USE)),
                           mem_.load32(tl(DPR_TL_SYS_PARAMETER)), data);
    }

    bool mailbox() {
        const uint8_t command = mem_.load8(tl(DPR_TL_SYS_COMMAND));
        if (command == 0) {
            pending_ = 0;
            return false;
        }
        bool busy = false;
        // pending_ keeps a command that stays in the mailbox from being logged again each turn. It
        // returns to 0 after the answer, so the same command sent again is logged again.
        if (command != pending_) {
            logCommand(command);
            pending_ = command;
            busy = true;
        }
        TlCommandScript& script = s_.command[pending_];
        const uint32_t flags = TlScript::get(script.flags);
        // The command byte stays as it is and nothing is carried out. The flags are read afresh
        // each turn, so clearing this one later lets the waiting command be answered.
        if (flags & kTlSilent) return busy;
        if (const uint32_t delay = TlScript::get(script.delayUs))
            pause(std::chrono::microseconds(delay));
        naturalStatus_ = 0;
        // The natural action runs first, so that scripted data, length and parameter replace what
        // it wrote.
        uint8_t length = naturalReply(pending_);
        if (flags & kTlReplyData) {
            uint8_t reply[DPR_TL_SYS_DATA_BYTES];
            TlScript::copyOut(reply, script.reply, sizeof reply);
            mem_.write(tl(DPR_TL_SYS_DATA), reply, sizeof reply);
        }
        if (flags & kTlReplyLength) length = uint8_t(TlScript::get(script.replyLength));
        if (flags & kTlParameter)
            mem_.store32(tl(DPR_TL_SYS_PARAMETER), TlScript::get(script.parameter));
        mem_.store8(tl(DPR_TL_SYS_REPLY_LENGTH), length);
        // A scripted status of 0 means none is scripted: with a natural status of 3, a script
        // value of 0 gives 3 and a value of 5 gives 5.
        const uint32_t scripted = TlScript::get(script.status);
        mem_.store8(tl(DPR_TL_SYS_STATUS), uint8_t(scripted ? scripted : naturalStatus_));
        mem_.store8(tl(DPR_TL_SYS_COMMAND), 0);
        pending_ = 0;
        return true;
    }

    // What a command does on the slave besides its scripted answer; the reply's length.
    uint8_t naturalReply(uint8_t command) {
        // The transport or the scan areas are asked first, and the switch sees only commands they
        // leave unanswered.
        if (transport_)
            if (const std::optional<uint8_t> n = transport_->mailbox(command)) return *n;
        if (scan_)
            if (const auto r = scan_->mailbox(command)) {
                naturalStatus_ = r->second;
                return r->first;
            }
        switch (command) {
        case DPR_TL_CMD_TIMESTAMP: {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                Clock::now().time_since_epoch())
                                .count();
            // One unit is 1.6 us, so 1000 us give 625. The product is formed in 64 bits and then
            // cut to 32, which makes the stamp wrap after about 6872 seconds.
            mem_.store32(tl(DPR_TL_SYS_DATA), uint32_t(uint64_t(us) * 5 / 8));
            return 4;
        }
        case DPR_TL_CMD_MUX:
            return 3;
        case DPR_TL_CMD_TEST_OPTION:
            return 2;
        case DPR_TL_CMD_RESET_MONITOR: {
            const uint8_t kind = mem_.load8(tl(DPR_TL_SYS_DATA));
            const uint8_t number = mem_.load8(tl(DPR_TL_SYS_DATA + 1));
            // Numbers count from 1, the arrays from 0. Kind 2 empties a CAN queue; kind 1 moves
            // the UART read position up to the write position, skipping what waits. Other values
            // change nothing but are still answered.
            if (number == 1 || number == 2) {
                if (kind == 2) dropQueue(number - 1);
                if (kind == 1)
                    TlScript::set(s_.uartRead[number - 1], TlScript::get(s_.uartWrite[number - 1]));
            }
            return 0;
        }
        case DPR_TL_CMD_MONITOR_START:
            TlScript::set(s_.monitorsStopped, 0);
            return 0;
        case DPR_TL_CMD_MONITOR_STOP:
            TlScript::set(s_.monitorsStopped, 1);
            return 0;
        case DPR_TL_CMD_MONITOR_CLEAR:
            dropQueue(0);
            dropQueue(1);
            return 0;
        default:
            return 0;
        }
    }

    // ---- monitors ----
    void dropQueue(unsigned q) {
        // The controllers' threads add to the same queue, so it is emptied under its lock.
        std::lock_guard<std::mutex> g(queues_[q].m);
        queues_[q].records.clear();
    }

    void clearMonitors() {
        // Without a layout the count words would all be offset 0, and the stores would land on the
        // start of the system area.
        if (!laidOut_) return;
        for (const DprTlMonitor& m : layout_.monitor)
            mem_.store16(tl(m.countWord), 0);
    }

    bool transmit() {
        bool busy = false;
        // Both positions count on without being reduced; only the slot index is taken modulo the
        // queue size. txRead moves on after the slot has been read and the frame sent, so the slot
        // is not given back too early.
        for (uint32_t r = TlScript::get(s_.txRead); r != TlScript::get(s_.txWrite); ++r) {
            TlTxRequest& t = s_.tx[r % kTlTxQueue];
            canbus::CanFrame f;
            f.id = TlScript::get(t.id);
            f.flags = uint8_t(TlScript::get(t.flags));
            // Keeps the length within the frame's data: a request for 12 bytes is sent as 8.
            f.len = uint8_t(std::min<uint32_t>(TlScript::get(t.length), 8));
            TlScript::copyOut(f.data, t.data, sizeof f.data);
            (TlScript::get(t.controller) == 2 ? can2_ : can1_).send(f);
            TlScript::set(s_.txRead, r + 1);
            busy = true;
        }
        return busy;
    }

    bool errorRecords() {
        bool busy = false;
        for (unsigned q = 0; q < 2; ++q) {
            // The script word is a running total and not a flag: going from 3 to 5 adds two more
            // records.
            const uint32_t wanted = TlScript::get(s_.errorRecords[q]);
            for (; errorsAdded_[q] != wanted; ++errorsAdded_[q]) {
                queues_[q].push(makeCanRecord(canbus::CanFrame{}, 2));
                busy = true;
            }
        }
        return busy;
    }

    bool fillCan(unsigned q) {
        const DprTlMonitor& m = layout_.monitor[q == 0 ? DPR_TL_CAN1 : DPR_TL_CAN2];
        const uint32_t capacity = m.bytes / DPR_TL_CAN_RECORD_BYTES;
        const uint32_t forced = TlScript::get(s_.countOverride[q == 0 ? DPR_TL_CAN1 : DPR_TL_CAN2]);
        // A count word other than 0 means the PC has not yet taken the last batch, so the buffer
        // is left alone and records wait in the queue. A forced count overrides both this and a
        // stopped monitor.
        if (!forced && (TlScript::get(s_.monitorsStopped) || mem_.load16(tl(m.countWord)) != 0))
            return false;
        std::vector<CanRecord> out;
        {
            // The lock covers only the move into `out`; the slower writes to the page follow
            // without it, so the controllers' threads are not held up.
            std::lock_guard<std::mutex> g(queues_[q].m);
            TlScript::set(s_.recordsDropped[q], queues_[q].dropped);
            while (out.size() < capacity && !queues_[q].records.empty()) {
                out.push_back(queues_[q].records.front());
                queues_[q].records.pop_front();
            }
        }
        if (forced) {
            // A count beyond the buffer: the buffer full of records, the count word as told.
            while (out.size() < capacity)
                out.push_back(CanRecord{});
        } else if (out.empty()) {
            return false;
        }
        for (size_t i = 0; i < out.size(); ++i)
            mem_.write(tl(m.data) + uint32_t(i * DPR_TL_CAN_RECORD_BYTES), out[i].data(),
                       DPR_TL_CAN_RECORD_BYTES);
        // The count is stored after the records, or the PC could read old ones. With room for 10,
        // 3 queued and a forced count of 40, it finds 3 records, 7 blank ones and the count 40,
        // while recordsWritten grows by 10. The override is then cleared, so it works once.
        mem_.store16(tl(m.countWord), uint16_t(forced ? forced : out.size()));
        if (forced) TlScript::set(s_.countOverride[q == 0 ? DPR_TL_CAN1 : DPR_TL_CAN2], 0);
        TlScript::add(s_.recordsWritten[q == 0 ? DPR_TL_CAN1 : DPR_TL_CAN2], uint32_t(out.size()));
        return true;
    }

    bool fillUart(unsigned u) {
        const int index = u == 0 ? DPR_TL_UART1 : DPR_TL_UART2;
        const DprTlMonitor& m = layout_.monitor[index];
        const uint32_t capacity = m.bytes / DPR_TL_UART_RECORD_BYTES;
        const uint32_t forced = TlScript::get(s_.countOverride[index]);
        if (!forced && (TlScript::get(s_.monitorsStopped) || mem_.load16(tl(m.countWord)) != 0))
            return false;
        uint32_t read = TlScript::get(s_.uartRead[u]);
        const uint32_t write = TlScript::get(s_.uartWrite[u]);
        uint32_t n = 0;
        for (; n < capacity && read != write; ++n, ++read) {
            uint8_t record[DPR_TL_UART_RECORD_BYTES];
            TlScript::copyOut(record, s_.uart[u][read % kTlUartQueue], sizeof record);
            mem_.write(tl(m.data) + n * DPR_TL_UART_RECORD_BYTES, record, sizeof record);
        }
        // A forced count goes out even with no record waiting. Unlike fillCan(), nothing is
        // padded, so the rest of the buffer keeps its old bytes.
        if (!forced && n == 0) return false;
        // Moved on only after the copies, so the test does not reuse a slot that is still being
        // read.
        TlScript::set(s_.uartRead[u], read);
        mem_.store16(tl(m.countWord), uint16_t(forced ? forced : n));
        if (forced) TlScript::set(s_.countOverride[index], 0);
        TlScript::add(s_.recordsWritten[index], n);
        return true;
    }

    FirmwareContext& c_;
    TlScript& script_;
    TlScriptArea& s_;
    SlaveMemory mem_;
    // Declared before the ports, which are built on these queues and so must be destroyed first.
    CanQueue queues_[2];
    // The quasar-tl personality's; it outlives the controllers whose threads call it.
    std::unique_ptr<QuasarTransport> transport_;
    // The tl personality's channel areas; it outlives the controllers, as the transport does.
    std::unique_ptr<ChannelAreas> areas_;
    CanPort can1_;
    CanPort can2_;
    // The CAN objects in the blocks of the channel areas: its timer sends on the controllers, so
    // it ends before them.
    std::unique_ptr<ScanAreas> scan_;
    uint8_t naturalStatus_ = 0;
    bool quasar_ = false;
    bool laidOut_ = false;
    DprTlLayout layout_{};
    // The command that is logged but not yet answered, 0 when there is none.
    uint8_t pending_ = 0;
    uint32_t errorsAdded_[2] = {0, 0};
    Clock::time_point hotUntil_{};
};

void runSlave(FirmwareContext& c, bool quasarTransport) {
    uint8_t* page = c.board.pageBytes(c.page);
    auto script = TlScript::open(tlScriptPath(slaveFilesPath(c.board.path(), c.page)));
    // Without a page or script the thread still stays until it is told to stop, as a working slave
    // would.
    if (!page || !script) {
        std::fprintf(stderr, "dprfw: tl: no page or no script file\n");
        while (!c.stop.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    // The temporary lives until run() returns and is destroyed before `script`, to which it holds
    // references.
    TlSlave(c, *script, page, quasarTransport).run();
}

} // namespace

void tlSlave(FirmwareContext& c) {
    runSlave(c, false);
}

void quasarTlSlave(FirmwareContext& c) {
    runSlave(c, true);
}

} // namespace dprsim
