/*
 * Routes what the PC sends to whichever part of the simulated device is running. Line changes go
 * to the boot peer, whose callbacks start the flash monitor or a loaded code, and bytes go to the
 * boot peer, the start-byte check or the frame peer, depending on mode_. Complete frames come back
 * through the handler set in the constructor and reach the monitor or the current code. Starting a
 * code always goes through run() or runMonitor(), which set the mode and return the bytes to send
 * to the PC.
 */
#include "osprey_peer.h"

#include "simfirmware/sim_fw_personality.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace simserial {
namespace {

constexpr uint8_t kStarted = 0x93;
constexpr uint8_t kWantsStartByte = 0x35;
constexpr uint8_t kTypeWrite = 1;
constexpr uint8_t kTypeRead = 2;
constexpr uint8_t kTypeVersion = 7;

BootPeerScript bootScript() {
    BootPeerScript s;
    s.headInCheck = true;
    return s;
}

// Only the first segment is looked at, since the personality is read from there. No segments means
// false.
bool personalityOf(const std::vector<simfw::Segment>& segments, simfw::Personality* p) {
    return !segments.empty() &&
           simfw::readPersonality(segments[0].data.data(), segments[0].data.size(), p);
}

// "TYPE:NAME:BYTES" or "NAME=PERSONALITY" into a flash entry.
bool entryOf(const std::string& text, flashmon::Entry* e) {
    // The '=' form wins if the text has one: "abc=serial-cs" makes an 'F' entry abc with one
    // personality segment, which can be started later.
    const size_t eq = text.find('=');
    if (eq != std::string::npos) {
        e->name = text.substr(0, eq);
        e->type = 'F';
        e->segments.push_back(simfw::personalitySegment({text.substr(eq + 1), {}}));
        e->length = uint32_t(e->segments[0].data.size());
        return !e->name.empty();
    }
    const size_t a = text.find(':'), b = text.find(':', a + 1);
    // The type must be exactly one character. "F:abc:100" has its colons at 1 and 5, so the name
    // is abc and the block is 100 filler bytes.
    if (a != 1 || b == std::string::npos) return false;
    e->type = uint8_t(text[0]);
    e->name = text.substr(2, b - 2);
    e->length = uint32_t(std::strtoul(text.c_str() + b + 1, nullptr, 10));
    e->block.assign(e->length, 0x47);
    return !e->name.empty();
}

} // namespace

OspreyPeer::OspreyPeer(const FramePeerScript& frames, const OspreyScript& script)
    : script_(script), frames_(frames), boot_(bootScript()) {
    monitorInFlash_ = !script.emptyFlash;
    monitorVersion_ = script.monitorVersion;
    // The monitor must exist before entries can be added. Later calls carry these entries over.
    freshMonitor();
    for (const std::string& text : script.codes) {
        flashmon::Entry e;
        if (entryOf(text, &e)) monitor_->addEntry(e);
    }
    for (const std::string& text : script.entries) {
        flashmon::Entry e;
        if (entryOf(text, &e)) monitor_->addEntry(e);
    }
    boot_.onReset = [this]() -> std::vector<uint8_t> {
        // A plain reset starts what the flash holds: its monitor, or nothing.
        code_.reset();
        // A start byte still expected from the code that ran before must not swallow the first
        // byte meant for the monitor.
        awaitStartByte_ = false;
        frames_.restart();
        if (!monitorInFlash_) {
            mode_ = Mode::Silent;
            say("mode silent");
            return {};
        }
        return runMonitor(monitorVersion_);
    };
    boot_.onLoaded = [this](const std::vector<LoadedSegment>& loaded) -> std::vector<uint8_t> {
        frames_.restart();
        // The first loaded segment decides what runs. Without a readable personality the device
        // stays silent.
        simfw::Personality p;
        if (loaded.empty() ||
            !simfw::readPersonality(loaded[0].data.data(), loaded[0].data.size(), &p)) {
            mode_ = Mode::Silent;
            say("mode silent");
            return {};
        }
        return run(p.name, p);
    };
    frames_.setHandler([this](uint8_t type, bool fresh, const std::vector<uint8_t>& payload) {
        if (mode_ == Mode::Monitor) return monitorFrame(type, payload);
        if (mode_ == Mode::Code && code_) return code_->frame(type, fresh, payload);
        return FrameAnswer{FrameAnswer::Nothing, {}, {}};
    });
    if (script.run == "tl" || script.run == "cs") {
        run(script.run == "tl" ? "serial-tl" : "serial-cs", {});
        // A code chosen by the script counts as already running, so its start answer is dropped
        // and the first byte from the PC belongs to a frame.
        awaitStartByte_ = false;
    } else if (script.run == "monitor") {
        runMonitor(monitorVersion_);
    }
}

// Replaces the monitor object but copies its flash entries, so programmed codes outlive a restart.
// The count of RAM images starts over with the new object.
void OspreyPeer::freshMonitor() {
    flashmon::Options options;
    options.flashBytes = script_.flashBytes;
    std::vector<flashmon::Entry> kept;
    if (monitor_) kept = monitor_->entries();
    monitor_ = std::make_unique<flashmon::FlashMonitor>(options);
    for (const flashmon::Entry& e : kept)
        monitor_->addEntry(e);
    ramImagesSeen_ = 0;
    // Only the name is noted here. Starting at once could lead through run() back to this method
    // and replace the monitor while its own call is still active.
    monitor_->onStart = [this](const std::string& name) { started_ = name; };
}

std::vector<uint8_t> OspreyPeer::runMonitor(uint16_t version) {
    freshMonitor();
    monitorVersion_ = version;
    mode_ = Mode::Monitor;
    say("mode monitor " + std::to_string(version));
    return {kStarted};
}

std::vector<uint8_t> OspreyPeer::run(const std::string& personality,
                                     const simfw::Personality& values) {
    if (personality == "flash-monitor") {
        const std::string v = values.value("version");
        return runMonitor(v.empty() ? script_.monitorVersion : uint16_t(std::stoul(v)));
    }
    if (personality == "serial-tl" || personality == "serial-cs" || personality == "serial-sl") {
        const bool tl = personality == "serial-tl", sl = personality == "serial-sl";
        // Each start makes a new code object, so queues and counters of an earlier run are gone.
        code_ = tl ? makeTlCode(script_) : sl ? makeSlCode(script_) : makeCsCode(script_);
        mode_ = Mode::Code;
        say(std::string("mode ") + (tl ? "tl" : sl ? "sl" : "cs"));
        // With the start answer switched off, no start byte is awaited either, and the code takes
        // frames straight away.
        if (!script_.startAnswer) return {};
        if (tl) return {kStarted};
        awaitStartByte_ = true;
        return {kWantsStartByte};
    }
    mode_ = Mode::Silent;
    say("mode silent " + personality);
    return {};
}

FrameAnswer OspreyPeer::monitorFrame(uint8_t type, const std::vector<uint8_t>& payload) {
    FrameAnswer a;
    switch (type) {
    case kTypeVersion:
        // Low part first: version 417 is sent as 17, 4.
        a.data = {uint8_t(monitorVersion_ % 100), uint8_t(monitorVersion_ / 100)};
        return a;
    case kTypeWrite: {
        started_.clear();
        // The monitor's command list keeps growing, so the old length marks where the commands of
        // this write begin.
        const size_t before = monitor_->commands().size();
        monitor_->write(payload.data(), payload.size());
        const auto commands = monitor_->commands();
        for (size_t i = before; i < commands.size(); ++i)
            say("monitor " + hexOf(&commands[i], 1));
        // The monitor-boot code in RAM writes the monitor image it took into the flash.
        const auto ram = monitor_->ramImages();
        // Images count in pairs, and the second of a pair is the monitor image. With none seen
        // yet, one image does nothing and two trigger the write.
        if (ram.size() >= ramImagesSeen_ + 2 && ram.size() % 2 == 0) {
            ramImagesSeen_ = ram.size();
            simfw::Personality p;
            std::vector<simfw::Segment> image = ram.back();
            const std::string v = personalityOf(image, &p) ? p.value("version") : "";
            monitorInFlash_ = true;
            // From now on a plain reset starts this version, even if the flash was empty before.
            monitorVersion_ = v.empty() ? script_.monitorVersion : uint16_t(std::stoul(v));
            say("monitor written " + std::to_string(monitorVersion_));
        }
        if (!started_.empty()) {
            // The code starts once this frame is answered.
            const std::string name = started_;
            started_.clear();
            say("start " + name);
            simfw::Personality p;
            // Names match without regard to case, and an entry without a readable personality is
            // passed over.
            for (const flashmon::Entry& e : monitor_->entries())
                if (strcasecmp(e.name.c_str(), name.c_str()) == 0 && personalityOf(e.segments, &p))
                    break;
            a.after = run(p.name, p);
        }
        return a;
    }
    case kTypeRead: {
        const size_t want = payload.empty() ? 0 : payload[0];
        const size_t n = std::min(want, monitor_->available());
        if (n == 0) {
            a.kind = FrameAnswer::Ack;
            return a;
        }
        a.data.resize(n);
        monitor_->read(a.data.data(), n);
        return a;
    }
    default:
        return a;
    }
}

std::vector<uint8_t> OspreyPeer::lines(bool dtr, bool rts) {
    std::vector<uint8_t> out = boot_.lines(dtr, rts);
    // The boot peer has taken over, so the running code is dropped. The mode test keeps this to
    // one event per takeover.
    if (boot_.busy() && mode_ != Mode::Boot) {
        mode_ = Mode::Boot;
        code_.reset();
        awaitStartByte_ = false;
        say("mode boot");
    }
    return out;
}

std::vector<uint8_t> OspreyPeer::data(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> out;
    // One byte at a time, because a byte can change the mode and the next one must then go to
    // another receiver.
    for (size_t i = 0; i < length; ++i) {
        const std::vector<uint8_t> a = byte(bytes[i]);
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

std::vector<uint8_t> OspreyPeer::byte(uint8_t b) {
    if (mode_ == Mode::Boot || boot_.busy()) {
        std::vector<uint8_t> out = boot_.data(&b, 1);
        return out;
    }
    // Any value is accepted as the start byte, and it does not reach the frame peer.
    if (awaitStartByte_ && !frames_.echoing()) {
        awaitStartByte_ = false;
        say("start byte " + std::to_string(b));
        return {kStarted};
    }
    // With muteAfter 3, bytes arriving after the third logged request are dropped. The count runs
    // on across restarts, but boot bytes and a start byte are handled above and still answered.
    if (script_.muteAfter >= 0 && requests_ >= script_.muteAfter) return {};
    std::vector<uint8_t> out = frames_.data(&b, 1);
    for (const std::string& e : frames_.takeEvents()) {
        if (e.rfind("request ", 0) == 0) ++requests_;
        say(e);
    }
    return out;
}

// Events are grouped by source, not sorted by time: the peer's own come first, then those of the
// boot peer, then those of the code.
std::vector<std::string> OspreyPeer::takeEvents() {
    for (const std::string& e : boot_.takeEvents())
        events_.push_back(e);
    if (code_)
        for (const std::string& e : code_->takeEvents())
            events_.push_back(e);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

} // namespace simserial
