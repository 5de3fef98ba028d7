// The flash monitor of a card's slave: the monitor model (flashmonsim) on channel 0's two
// monitor rings, its heartbeat and version bytes, and the slave's flash kept in "dpr<N>.flash"
// beside the board so that it outlives resets (flash_file.h).
#include "boot_firmware.h"

#include "dprsim/flash_file.h"
#include "slave_memory.h"

#include "dpr/dpr_boot.h"
#include "flashmonsim/flash_monitor.h"
#include "simfirmware/sim_fw_personality.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace dprsim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBeatEvery = std::chrono::microseconds(500);
constexpr auto kPause = std::chrono::microseconds(50);

uint16_t number(const simfw::Personality* p, const char* key) {
    return p ? uint16_t(std::strtoul(p->value(key, "0").c_str(), nullptr, 0)) : 0;
}

class MonitorCode {
  public:
    MonitorCode(FirmwareContext& c, SlaveMemory& m, const std::string& flashPath)
        : c_(c), m_(m), path_(flashPath) {
        dprTwoRings(DPR_MONITOR_RINGS_BASE, &in_, &out_);
    }

    // The monitor until the host starts a code; then that code.
    void run(uint16_t version) {
        flash_ = readFlashFile(path_);
        flashmon::Options o;
        o.flashBytes = flash_.size;
        monitor_ = std::make_unique<flashmon::FlashMonitor>(o);
        for (const FlashFileEntry& e : flash_.entries)
            monitor_->addEntry(e.entry);
        signature_ = flashSignature(monitor_->entries());
        m_.store8(DPR_RUN_VERSION_MAJOR, uint8_t(version / 100));
        m_.store8(DPR_RUN_VERSION_MINOR, uint8_t(version % 100));
        // The rings start empty, before the first heartbeat tells the host the monitor runs.
        for (const DprRingDesc* ring : {&in_, &out_}) {
            m_.store16(ring->write, 0);
            m_.store16(ring->read, 0);
        }
        Clock::time_point beat{};
        while (!stopped()) {
            const auto now = Clock::now();
            if (now >= beat) {
                beat = now + kBeatEvery;
                m_.store8(DPR_RUN_HEARTBEAT, uint8_t(m_.load8(DPR_RUN_HEARTBEAT) + 1));
                m_.store8(DPR_RUN_MONITOR_HEARTBEAT,
                          uint8_t(m_.load8(DPR_RUN_MONITOR_HEARTBEAT) + 1));
            }
            const bool moved = take();
            if (moved) keep();
            give();
            const std::string started = monitor_->started();
            if (!started.empty()) {
                appendFlashLog(path_, "start " + started);
                return runCode(started);
            }
            if (!moved) std::this_thread::sleep_for(kPause);
        }
    }

  private:
    bool stopped() const { return c_.stop.load(std::memory_order_acquire); }

    // The host's bytes of the host-to-slave ring into the monitor.
    bool take() {
        const uint16_t w = m_.load16(in_.write), r = m_.load16(in_.read);
        if (w >= in_.size || r >= in_.size || w == r) return false;
        uint8_t bytes[512];
        size_t n = 0;
        uint16_t at = r;
        while (at != w && n < sizeof bytes) {
            bytes[n++] = m_.load8(in_.data + at);
            at = uint16_t((at + 1) % in_.size);
        }
        m_.store16(in_.read, at);
        monitor_->write(bytes, n);
        return true;
    }

    // The monitor's answers into the slave-to-host ring, as far as it has room.
    void give() {
        const uint16_t r = m_.load16(out_.read);
        if (r >= out_.size) return;
        uint16_t w = m_.load16(out_.write);
        const uint16_t held = uint16_t((w + out_.size - r) % out_.size);
        size_t room = size_t(out_.size - 1 - held);
        uint8_t bytes[512];
        bool moved = false;
        while (room && monitor_->available()) {
            const size_t n = monitor_->read(bytes, std::min(room, sizeof bytes));
            for (size_t i = 0; i < n; ++i) {
                m_.store8(out_.data + w, bytes[i]);
                w = uint16_t((w + 1) % out_.size);
            }
            room -= n;
            moved = true;
        }
        if (moved) m_.store16(out_.write, w);
    }

    // What changed in the flash goes to its file before the host sees the answer.
    void keep() {
        bool dirty = false;
        const auto commands = monitor_->commands();
        for (size_t i = commandsLogged_; i < commands.size(); ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "command 0x%02X", unsigned(commands[i]));
            appendFlashLog(path_, line);
        }
        commandsLogged_ = commands.size();
        const auto ram = monitor_->ramImages();
        if (ram.size() >= 2 && !replaced_) {
            simfw::Personality boot, monitor;
            const bool isBoot =
                !ram[0].empty() &&
                simfw::readPersonality(ram[0][0].data.data(), ram[0][0].data.size(), &boot) &&
                boot.name == "monitor-boot";
            if (isBoot && !ram[1].empty() &&
                simfw::readPersonality(ram[1][0].data.data(), ram[1][0].data.size(), &monitor)) {
                // The monitor boot code wrote the new monitor into the flash.
                flash_.monitor = true;
                flash_.monitorVersion = number(&monitor, "version");
                flash_.monitorKind = uint8_t(number(&monitor, "kind"));
                replaced_ = true;
                char line[48];
                std::snprintf(line, sizeof line, "monitor %u %u", unsigned(flash_.monitorVersion),
                              unsigned(flash_.monitorKind));
                appendFlashLog(path_, line);
                dirty = true;
            }
        }
        const std::string now = flashSignature(monitor_->entries());
        if (now == signature_ && !dirty) return;
        signature_ = now;
        std::vector<FlashFileEntry> entries;
        for (const flashmon::Entry& e : monitor_->entries()) {
            FlashFileEntry f{e, ""};
            for (const FlashFileEntry& old : flash_.entries)
                if (old.entry.name == e.name) f.personality = old.personality;
            entries.push_back(std::move(f));
        }
        flash_.entries = std::move(entries);
        writeFlashFile(path_, flash_);
    }

    // The started code: the personality of its first programmed segment, else the one the
    // flash file names for it.
    void runCode(const std::string& name) {
        for (const flashmon::Entry& e : monitor_->entries()) {
            if (e.name != name) continue;
            if (!e.segments.empty() && runNamed(c_, e.segments.front().data.data(),
                                                e.segments.front().data.size(), nullptr))
                return;
        }
        for (const FlashFileEntry& f : flash_.entries) {
            if (f.entry.name != name || f.personality.empty()) continue;
            const simfw::Personality p{f.personality, {}};
            const std::vector<uint8_t> data = simfw::personalityData(p);
            if (runNamed(c_, data.data(), data.size(), nullptr)) return;
        }
        idleUntilStopped(c_);
    }

    FirmwareContext& c_;
    SlaveMemory& m_;
    std::string path_;
    DprRingDesc in_{}, out_{};
    FlashFile flash_;
    std::unique_ptr<flashmon::FlashMonitor> monitor_;
    std::string signature_;
    size_t commandsLogged_ = 0;
    bool replaced_ = false;
};

} // namespace

void flashMonitor(FirmwareContext& c) {
    uint8_t* page = c.board.pageBytes(c.page);
    if (!page) return idleUntilStopped(c);
    SlaveMemory m(page);
    const std::string path = flashFilePath(slaveFilesPath(c.board.path(), c.page));
    const simfw::Personality* code = c.code;
    uint16_t version = number(code, "version");
    if (code && code->value("from") == "flash") {
        // The monitor in the flash, when there is one; without it nothing answers.
        const FlashFile flash = readFlashFile(path);
        if (!flash.monitor) return idleUntilStopped(c);
        version = flash.monitorVersion;
    }
    MonitorCode(c, m, path).run(version);
}

} // namespace dprsim
