// The simulated CS firmware (its configuration, channel layout, heartbeats and trace ring, then
// its runtime: cs_runtime.h).
#include "boot_firmware.h"

#include "cs_runtime.h"
#include "slave_memory.h"

#include "dprsim/cs_script.h"
#include "dprsim/tl_script.h"

#include "dpr/dpr_boot.h"
#include "dpr/dpr_cs_area.h"
#include "simfirmware/sim_fw_crc.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace dprsim {
namespace {

// Both version bytes are written once, in run(), before the first turn; the status area cleared in
// CsRuntime::start() leaves them out.
constexpr uint8_t kVersionMajor = 3;
constexpr uint8_t kVersionMinor = 12;

using Clock = std::chrono::steady_clock;
// The heartbeats are single bytes that wrap from 255 to 0, so at this period a full round takes
// about 128 ms (256 * 0.5 ms).
constexpr auto kBeatEvery = std::chrono::microseconds(500);
// After work the slave looks again at once for a while, as the TL slave does.
constexpr auto kHotFor = std::chrono::milliseconds(2);
constexpr auto kIdlePause = std::chrono::microseconds(100);

// Runs on the caller's thread, and its members depend on their declaration order: queues_ must
// stand before the ports that are built on its entries, so that the ports also go first at
// destruction. runtime_ outlives the queues it points to, which works because its destructor
// touches nothing but a held semaphore.
class Cs {
  public:
    Cs(FirmwareContext& c, SlaveMemory& m, TlBootScript& s, CsScript& cs)
        : c_(c), m_(m), s_(s), runtime_(m, c.board, cs), can1_(1, queues_[0], c.stop),
          can2_(2, queues_[1], c.stop) {
        // The pointers are handed over here and not in the runtime's constructor, because queues_
        // is constructed after runtime_.
        runtime_.setCanQueues(&queues_[0], &queues_[1]);
    }

    void run() {
        if (c_.options) {
            // An empty bus name leaves the port unopened. A bus that fails to open costs a message
            // only, and the dialog with the host runs on without it.
            if (!c_.options->can1Bus.empty() && !can1_.open(c_.options->can1Bus))
                std::fprintf(stderr, "dprfw: cs: no bus %s\n", c_.options->can1Bus.c_str());
            if (!c_.options->can2Bus.empty() && !can2_.open(c_.options->can2Bus))
                std::fprintf(stderr, "dprfw: cs: no bus %s\n", c_.options->can2Bus.c_str());
        }
        TlScript::add(s_.csRuns, 1);
        m_.store8(DPR_RUN_VERSION_MAJOR, kVersionMajor);
        m_.store8(DPR_RUN_VERSION_MINOR, kVersionMinor);
        // Both start at the clock's epoch, so the first pass beats at once and does not count as
        // hot.
        Clock::time_point beat{}, hotUntil{};
        while (!c_.stop.load(std::memory_order_acquire)) {
            const auto now = Clock::now();
            if (now >= beat) {
                // Counted from now and not from the last due time, so a late pass gives one beat
                // and no burst to catch up.
                beat = now + kBeatEvery;
                m_.store8(DPR_RUN_HEARTBEAT, uint8_t(m_.load8(DPR_RUN_HEARTBEAT) + 1));
                m_.store8(DPR_RUN_CS_HEARTBEAT, uint8_t(m_.load8(DPR_RUN_CS_HEARTBEAT) + 1));
                if (accepted_ && trace_) writeTrace();
                if (TlScript::get(s_.debugSet)) {
                    uint8_t debug[DPR_DEBUG_BYTES];
                    TlScript::copyOut(debug, s_.debug, sizeof debug);
                    m_.write(DPR_DEBUG_AREA, debug, sizeof debug);
                }
            }
            if (!accepted_) configure();
            // Not an else branch: the pass that accepts the configuration also makes the first
            // turn. Work seen at time t keeps the loop yielding until t + 2 ms, then it sleeps 100
            // us between looks.
            if (accepted_ && runtime_.turn(now)) hotUntil = now + kHotFor;
            if (now < hotUntil)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(kIdlePause);
        }
    }

  private:
    // The configuration once the host wrote the count's check byte.
    void configure() {
        // A refusal writes nothing, and the next pass looks again, so taking the flag back lets
        // the same configuration through.
        if (TlScript::get(s_.refuseConfig)) return;
        const uint8_t count = m_.load8(DPR_CS_CHANNELS);
        const uint8_t check = m_.load8(DPR_CS_CHECK);
        // The check is the low byte of the CRC over the single count byte. A mismatch is not
        // reported; it counts as a configuration not yet complete and is tested again next pass.
        if (check != uint8_t(simfw::crc16(&count, 1))) return;
        const uint8_t config = m_.load8(DPR_CS_CONFIG);
        DprRingDesc a[4], b[4], cc[4], d[4], e[4];
        DprControlDesc control[4];
        const bool wantTrace = config & DPR_CS_TRACE;
        const uint16_t n = dprComputeLayout(count, DPR_CS_LAYOUT_BASE, a, b, cc, d, control, e,
                                            wantTrace ? &traceRing_ : nullptr);
        // A layout of 0 channels also turns the trace off, so traceRing_ is used only after a
        // layout that gave at least one channel.
        trace_ = wantTrace && n;
        if (trace_) {
            m_.store16(traceRing_.write, 0);
            m_.store16(traceRing_.read, 0);
        }
        TlScript::set(s_.config, config);
        TlScript::set(s_.channels, count);
        TlScript::set(s_.laidOut, n);
        TlScript::set(s_.traceRing, trace_ ? 1 : 0);
        // Must come before the acceptance byte: it clears the ring indices, and the host may start
        // using the rings once it sees the acceptance.
        runtime_.start(n, config & DPR_CS_SEMAPHORE, a, b, cc, d, control, e);
        // From here on byte 9 is the service byte.
        m_.store8(DPR_CS_SERVICE, 0);
        TlScript::add(s_.accepted, 1);
        // Written last, as the host's signal that the layout, the cleared indices and the service
        // byte are ready.
        m_.store8(DPR_CS_ACCEPTED, check);
        accepted_ = true;
    }

    // Moves queued trace records from the script into the trace ring. Positions in the ring count
    // records, not bytes, and write_ is the slave's own index, to which the DPR's copy is set on
    // each normal pass.
    void writeTrace() {
        const uint32_t bad = TlScript::get(s_.badTraceWrite);
        if (bad) {
            // write_ stays as it was, so the first pass after the fault is taken back puts the
            // right index into the DPR again.
            m_.store16(traceRing_.write, uint16_t(bad));
            return;
        }
        const uint16_t size = traceRing_.size;
        for (uint32_t t = TlScript::get(s_.traceTaken); t != TlScript::get(s_.traceQueued); ++t) {
            const uint16_t read = m_.load16(traceRing_.read);
            // One record stays free, because equal indices mean empty: with size 8, write_ 7 and
            // read 0 the ring is full. The range test comes first and also keeps a size of 0 away
            // from the modulo.
            if (read >= size || (write_ + 1) % size == read) break; // full (or no index)
            uint8_t record[DPR_TRACE_RECORD_BYTES];
            TlScript::copyOut(record, s_.trace[t % kTlTraceQueue], sizeof record);
            m_.write(traceRing_.data + uint32_t(write_) * DPR_TRACE_RECORD_BYTES, record,
                     sizeof record);
            write_ = uint16_t((write_ + 1) % size);
            TlScript::set(s_.traceTaken, t + 1);
        }
        // Published after all the records are in place, so the host never finds an index ahead of
        // its data.
        m_.store16(traceRing_.write, write_);
    }

    FirmwareContext& c_;
    SlaveMemory& m_;
    TlBootScript& s_;
    CsRuntime runtime_;
    CanQueue queues_[2];
    CanPort can1_;
    CanPort can2_;
    bool accepted_ = false;
    bool trace_ = false;
    DprRingDesc traceRing_{};
    uint16_t write_ = 0;
};

} // namespace

// The scripts and mem are locals that Cs refers to; they stay alive because run() returns only
// after the stop flag is set. Without the page or either script the firmware idles and shows the
// host no heartbeat from here.
void csFirmware(FirmwareContext& c) {
    uint8_t* page = c.board.pageBytes(c.page);
    auto script = TlScript::open(tlScriptPath(slaveFilesPath(c.board.path(), c.page)));
    auto cs = CsScript::open(csScriptPath(slaveFilesPath(c.board.path(), c.page)));
    if (!page || !script || !cs) return idleUntilStopped(c);
    SlaveMemory mem(page);
    Cs(c, mem, script->area().boot, *cs).run();
}

} // namespace dprsim
