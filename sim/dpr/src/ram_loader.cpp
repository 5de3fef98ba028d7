// The simulated RAM loader: it announces its mailbox (W, ~W), takes the announced segments'
// words from its ring, answers the host's closing exchange with its own sum and starts the
// code it took.
#include "boot_firmware.h"

#include "slave_memory.h"

#include "dprsim/tl_script.h"

#include "dpr/dpr_boot.h"
#include "simfirmware/sim_fw_personality.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace dprsim {
namespace {

constexpr uint32_t kDefaultMailbox = 0x0100;

struct Taken {
    uint32_t address;
    std::vector<uint8_t> data;
};

class Loader {
  public:
    Loader(FirmwareContext& c, SlaveMemory& mem, TlBootScript& s) : c_(c), m_(mem), s_(s) {}

    void run() {
        const uint32_t runs = TlScript::add(s_.loaderRuns, 1);
        failing_ = runs <= TlScript::get(s_.failFirst);
        w_ = TlScript::get(s_.mailbox) ? TlScript::get(s_.mailbox) : kDefaultMailbox;
        if (w_ < DPR_WINDOW_BYTES - DPR_BOOT_RING) { // a hostile W is shown, never used
            m_.store16(w_ + DPR_BOOT_LENGTH, 0);
            m_.store32(w_ + DPR_BOOT_ADDRESS_NOT, 0);
            m_.store16(w_ + DPR_BOOT_WRITE, 0);
            m_.store16(w_ + DPR_BOOT_READ, uint16_t(TlScript::get(s_.badRead)));
            m_.store16(w_ + DPR_BOOT_INFO, uint16_t(TlScript::get(s_.info)));
        }
        m_.store16(DPR_BOOT_MAILBOX, uint16_t(w_));
        m_.store16(DPR_BOOT_MAILBOX_NOT, uint16_t(~w_));
        if (w_ + DPR_BOOT_MAILBOX_BYTES > DPR_BOOT_WINDOW_END) return idle();
        TlScript::set(s_.segmentCount, 0);
        while (!stopped()) {
            if (!turn()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (closed_) break;
        }
        if (stopped()) return;
        // The host puts its write index back: then the code runs.
        while (!stopped() && m_.load16(w_ + DPR_BOOT_WRITE) != read_)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (stopped() || taken_.empty()) return idle();
        noteStart(taken_.front().data);
        TlScript::add(s_.codeStarts, 1);
        if (!runNamed(c_, taken_.front().data.data(), taken_.front().data.size(), nullptr)) idle();
    }

  private:
    bool stopped() const { return c_.stop.load(std::memory_order_acquire); }
    void idle() {
        while (!stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The code's name goes into the journal before it runs (it may run until the end).
    void noteStart(const std::vector<uint8_t>& data) {
        simfw::Personality p;
        char started[32] = {};
        if (simfw::readPersonality(data.data(), data.size(), &p))
            std::strncpy(started, p.name.c_str(), sizeof started - 1);
        TlScript::copyIn(reinterpret_cast<uint8_t*>(s_.started),
                         reinterpret_cast<const uint8_t*>(started), sizeof started);
    }

    bool turn() {
        const uint16_t write = m_.load16(w_ + DPR_BOOT_WRITE);
        if (remaining_) {
            bool busy = false;
            while (remaining_ && read_ != write % DPR_BOOT_RING_SLOTS) {
                const uint16_t word = m_.load16(w_ + DPR_BOOT_RING + 2u * read_);
                current_.data.push_back(uint8_t(word));
                current_.data.push_back(uint8_t(word >> 8));
                sum_ += word;
                segmentSum_ += word;
                read_ = uint16_t((read_ + 1) % DPR_BOOT_RING_SLOTS);
                --remaining_;
                busy = true;
            }
            m_.store16(w_ + DPR_BOOT_READ, read_);
            if (!remaining_) finishSegment();
            return busy;
        }
        // An announcement first: a host that sends its words one at a time has its write index
        // one beyond the read index right after announcing, which is no end signal.
        const uint32_t address = m_.load32(w_ + DPR_BOOT_ADDRESS);
        if (m_.load32(w_ + DPR_BOOT_ADDRESS_NOT) == ~address) {
            // Announced: taken, and the announcement spent.
            const uint16_t words = m_.load16(w_ + DPR_BOOT_LENGTH);
            m_.store32(w_ + DPR_BOOT_ADDRESS_NOT, address);
            if (words == 0 && address == 0) return true; // the closing segment
            current_ = Taken{address, {}};
            segmentSum_ = 0;
            remaining_ = words;
            if (!remaining_) finishSegment();
            return true;
        }
        // The host's end signal: its write index one beyond what was taken.
        if (write == (read_ + 1) % DPR_BOOT_RING_SLOTS) {
            TlScript::set(s_.hostSum, ~m_.load32(w_ + DPR_BOOT_CHECKSUM));
            const bool silent = TlScript::get(s_.silentChecksum);
            if (!silent) {
                const bool wrong = failing_ || TlScript::get(s_.wrongSum);
                m_.store32(w_ + DPR_BOOT_CHECKSUM, wrong ? sum_ + 1 : sum_);
                TlScript::add(s_.closings, 1);
                closed_ = true;
            }
            if (!endSeen_) TlScript::add(s_.endSignals, 1);
            endSeen_ = true;
            return !silent;
        }
        return false;
    }

    void finishSegment() {
        const uint32_t n = TlScript::get(s_.segmentCount);
        if (n < kTlBootSegments) {
            TlBootSegment& log = s_.segments[n];
            TlScript::set(log.address, current_.address);
            TlScript::set(log.words, uint32_t(current_.data.size() / 2));
            TlScript::set(log.sum, segmentSum_);
        }
        TlScript::set(s_.segmentCount, n + 1);
        taken_.push_back(std::move(current_));
        current_ = Taken{};
        m_.store16(w_ + DPR_BOOT_LENGTH, 0); // idle: the next segment
    }

    FirmwareContext& c_;
    SlaveMemory& m_;
    TlBootScript& s_;
    bool failing_ = false;
    uint32_t w_ = 0;
    uint16_t read_ = 0;
    uint32_t remaining_ = 0;
    uint32_t sum_ = 0;
    uint32_t segmentSum_ = 0;
    bool closed_ = false;
    bool endSeen_ = false;
    Taken current_;
    std::vector<Taken> taken_;
};

} // namespace

void ramLoader(FirmwareContext& c) {
    uint8_t* page = c.board.pageBytes(c.page);
    auto script = TlScript::open(tlScriptPath(slaveFilesPath(c.board.path(), c.page)));
    if (!page || !script) {
        while (!c.stop.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    SlaveMemory mem(page);
    Loader(c, mem, script->area().boot).run();
}

} // namespace dprsim
