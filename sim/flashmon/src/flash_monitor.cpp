/*
 * Plays the flash monitor as a state machine over a byte queue. write appends the host's bytes to
 * in_ and runs step until no complete unit is left; by state_, step works on a command, a transfer
 * segment, a block or an upload section, which may change the directory in entries_ and puts
 * answers into out_ for read. A step that lacks bytes leaves them queued, so the host may split
 * its input anywhere. write, read and the copying getters lock mutex_, which the private methods
 * need held; it is not recursive, so those must not call the locking ones.
 */
#include "flashmonsim/flash_monitor.h"

#include "simfirmware/sim_fw_crc.h"

#include "platform/timed_wait.h"

#include <algorithm>
#include <strings.h>

namespace flashmon {
namespace {

constexpr size_t kNameSize = 20;
constexpr uint32_t kDumpMax = 1 << 20;
constexpr uint8_t kNoRoom = 0x06;
constexpr uint8_t kRefused = 0x01;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A full 20-character name has no zero behind it, so the count stops the scan as well.
std::string nameOf(const uint8_t* p) {
    size_t n = 0;
    while (n < kNameSize && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Byte 20 is skipped here and written as zero by putEntry; otherwise both use the same layout, 20
// + 1 + 3 + 3 x 4 = 36 bytes.
Entry entryOf(const uint8_t* p) {
    Entry e;
    e.name = nameOf(p);
    e.kind = p[21];
    e.type = p[22];
    e.use = p[23];
    e.length = le32(p + 24);
    e.value = le32(p + 28);
    e.crc = le32(p + 32);
    return e;
}

void putEntry(std::vector<uint8_t>& b, const Entry& e) {
    for (size_t i = 0; i < kNameSize; ++i)
        b.push_back(i < e.name.size() ? uint8_t(e.name[i]) : 0);
    b.push_back(0);
    b.push_back(e.kind);
    b.push_back(e.type);
    b.push_back(e.use);
    put32(b, e.length);
    put32(b, e.value);
    put32(b, e.crc);
}

// How many bytes commandStep waits for behind the command byte. Unknown commands give 0, so they
// are dropped a byte at a time.
size_t parameterLength(uint8_t command) {
    switch (command) {
    case 0x81:
    case 0x8A:
    case 0x8B:
    case 0x8E:
        return kEntrySize;
    case 0x82:
        return 2;
    case 0x83:
    case 0x8F:
        return kNameSize;
    case 0x85:
    case 0x91:
        return 8;
    default:
        return 0;
    }
}

} // namespace

FlashMonitor::FlashMonitor(Options options) : options_(options) {}

void FlashMonitor::write(const uint8_t* bytes, size_t length) {
    std::string startedCode;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (bytes) in_.insert(in_.end(), bytes, bytes + length);
        while (step(&startedCode)) {
        }
    }
    // Called after the lock is released, so the callback can use the monitor without blocking on
    // itself. startedCode is set only by the write that brings the second 0x83.
    if (!startedCode.empty() && onStart) onStart(startedCode);
}

size_t FlashMonitor::available() const {
    std::lock_guard<std::mutex> g(mutex_);
    return out_.size();
}

size_t FlashMonitor::read(uint8_t* to, size_t length) {
    std::lock_guard<std::mutex> g(mutex_);
    const size_t n = std::min(length, out_.size());
    std::copy(out_.begin(), out_.begin() + long(n), to);
    out_.erase(out_.begin(), out_.begin() + long(n));
    return n;
}

std::vector<Entry> FlashMonitor::entries() const {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_;
}

void FlashMonitor::addEntry(const Entry& entry) {
    std::lock_guard<std::mutex> g(mutex_);
    store(entry);
}

uint32_t FlashMonitor::freeBytes() const {
    std::lock_guard<std::mutex> g(mutex_);
    // addEntry makes no room check, so the entries may exceed the flash; the clamp then gives 0
    // instead of wrapping to a huge number.
    return options_.flashBytes - std::min(options_.flashBytes, used());
}

std::string FlashMonitor::started() const {
    std::lock_guard<std::mutex> g(mutex_);
    return started_;
}

std::vector<std::vector<simfw::Segment>> FlashMonitor::ramImages() const {
    std::lock_guard<std::mutex> g(mutex_);
    return ram_;
}

std::vector<uint8_t> FlashMonitor::commands() const {
    std::lock_guard<std::mutex> g(mutex_);
    return commands_;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> FlashMonitor::namedUploads() const {
    std::lock_guard<std::mutex> g(mutex_);
    return named_;
}

void FlashMonitor::setMemory(bool second, uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < bytes.size(); ++i)
        memory_[second ? 1 : 0][address + uint32_t(i)] = bytes[i];
}

uint32_t FlashMonitor::used() const {
    uint32_t n = 0;
    for (const Entry& e : entries_)
        n += uint32_t(kEntrySize) + e.length;
    return n;
}

// Gives the index of the first match or -1. Case is ignored, and a negative type matches every
// type.
int FlashMonitor::find(const std::string& name, int type) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if ((type < 0 || entries_[i].type == type) &&
            strcasecmp(entries_[i].name.c_str(), name.c_str()) == 0)
            return int(i);
    return -1;
}

// An entry that would be replaced counts as free. With 262144 bytes of flash and one 1000-byte
// entry, 261108 are free, but a replacement of the same name and type may use 262144, which allows
// a length of 262108. The 64-bit sum keeps a length near 4 GiB from wrapping.
uint8_t FlashMonitor::room(uint32_t length, const std::string& replacing, uint8_t type) const {
    uint64_t free = options_.flashBytes - std::min(options_.flashBytes, used());
    const int old = find(replacing, type);
    if (old >= 0) free += kEntrySize + entries_[size_t(old)].length;
    return uint64_t(kEntrySize) + length <= free ? 0 : kNoRoom;
}

// Name and type together identify an entry, so an F and a B entry may share a name. A replacement
// keeps its place in the directory.
void FlashMonitor::store(const Entry& entry) {
    const int old = find(entry.name, entry.type);
    if (old >= 0)
        entries_[size_t(old)] = entry;
    else
        entries_.push_back(entry);
}

void FlashMonitor::answerBytes(const std::vector<uint8_t>& bytes) {
    // Only the answer is dropped; the command still takes effect.
    if (faults_.silent) return;
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    out_.insert(out_.end(), faults_.extraBytes, 0xEE);
}

void FlashMonitor::answer(std::initializer_list<uint8_t> bytes) {
    answerBytes(std::vector<uint8_t>(bytes));
}

bool FlashMonitor::step(std::string* startedCode) {
    switch (state_) {
    case State::Started:
        in_.clear(); // the started code has the link now
        return false;
    case State::Command:
        return commandStep();
    case State::Transfer:
        return transferStep();
    case State::Sections:
        return sectionStep();
    case State::StartPending:
        if (in_.empty()) return false;
        if (in_[0] != 0x83) {
            state_ = State::Command; // not started: the byte is the next command
            return true;
        }
        in_.erase(in_.begin());
        started_ = pendingStart_;
        *startedCode = started_;
        state_ = State::Started;
        return true;
    case State::GpdBlock: {
        // The answer waits for the whole block, so even a refused one is taken out of the input
        // and not read as commands.
        if (in_.size() < gpd_.length) return false;
        gpd_.block.assign(in_.begin(), in_.begin() + long(gpd_.length));
        in_.erase(in_.begin(), in_.begin() + long(gpd_.length));
        const uint8_t status =
            faults_.refuseProgramming ? kRefused : room(gpd_.length, gpd_.name, 'G');
        answer({0x8A, status});
        if (status == 0) store(gpd_);
        state_ = State::Command;
        return true;
    }
    }
    return false;
}

bool FlashMonitor::commandStep() {
    if (in_.empty()) return false;
    const uint8_t command = in_[0];
    const size_t n = parameterLength(command);
    // Nothing is taken until the parameters are complete: 0x82 alone or with one byte stays queued
    // until the third byte arrives.
    if (in_.size() < 1 + n) return false;
    const std::vector<uint8_t> p(in_.begin() + 1, in_.begin() + 1 + long(n));
    in_.erase(in_.begin(), in_.begin() + 1 + long(n));
    // Refused and unknown commands are recorded too, but not the second 0x83 of a start, which
    // step takes.
    commands_.push_back(command);
    switch (command) {
    case 0x80:
        answer({uint8_t(ramCodeLoaded_ ? 0x80 : 0)});
        if (ramCodeLoaded_) {
            transfer_ = Transfer{Target::RamCode, {}, {}, 0};
            state_ = State::Transfer;
        }
        break;
    case 0x81: {
        Entry e = entryOf(p.data());
        const uint8_t status = faults_.refuseProgramming ? kRefused : room(e.length, e.name, 'F');
        answer({0x81, status});
        if (status == 0) {
            transfer_ = Transfer{Target::Flash, e, {}, 0};
            state_ = State::Transfer;
        }
        break;
    }
    case 0x82: {
        const bool ok = le16(p.data()) == kEraseAllWord;
        if (ok) entries_.clear();
        answer({0x82, uint8_t(ok ? 0 : 1)});
        break;
    }
    case 0x83: {
        const std::string name = nameOf(p.data());
        const bool found = find(name) >= 0;
        answer({0x83, uint8_t(found ? 0 : 1)});
        if (found) {
            // The directory's spelling is kept, not the host's, as find ignores case.
            pendingStart_ = entries_[size_t(find(name))].name;
            state_ = State::StartPending;
        }
        break;
    }
    case 0x84: {
        std::vector<uint8_t> b = {0};
        const uint32_t count = uint32_t(entries_.size()) + faults_.extraDirectoryCount;
        b.push_back(uint8_t(count));
        b.push_back(uint8_t(count >> 8));
        for (const Entry& e : entries_)
            putEntry(b, e);
        answerBytes(b);
        break;
    }
    case 0x85:
    case 0x91: {
        const uint32_t address = le32(p.data()), length = le32(p.data() + 4);
        if (length > kDumpMax) {
            answer({command, 1});
            break;
        }
        std::vector<uint8_t> b = {command, 0};
        const auto& memory = memory_[command == 0x85 ? 1 : 0];
        for (uint32_t i = 0; i < length; ++i) {
            const auto it = memory.find(address + i);
            b.push_back(it == memory.end() ? 0xFF : it->second);
        }
        answerBytes(b);
        break;
    }
    case 0x86:
        answer({0x86});
        transfer_ = Transfer{Target::Ram, {}, {}, 0};
        state_ = State::Transfer;
        break;
    case 0x8A:
        gpd_ = entryOf(p.data());
        state_ = State::GpdBlock;
        break;
    case 0x8B: {
        const uint16_t crc = simfw::crc16(p.data(), 32);
        const int at = find(nameOf(p.data()));
        // The whole 32-bit field must equal the 16-bit sum, so its upper two bytes have to be
        // zero. The sum is tested before the name, so a bad one gives 2 even for an unknown entry.
        if (le32(p.data() + 32) != crc) {
            answer({0x8B, 2});
        } else if (at < 0) {
            answer({0x8B, 1});
        } else if (!entries_[size_t(at)].undeletable) {
            entries_.erase(entries_.begin() + at);
            answer({0x8B, 0});
        }
        break;
    }
    case 0x8C:
    case 0x8D:
        answer({command, 0});
        break;
    case 0x8E: {
        Entry e = entryOf(p.data());
        const uint8_t status = faults_.refuseProgramming ? kRefused : room(e.length, e.name, 'B');
        answer({0x8E, status});
        if (status == 0) {
            upload_ = Upload{0x8E, e, -1, {}};
            state_ = State::Sections;
        }
        break;
    }
    // Neither room nor refuseProgramming is looked at: these sections go to named_, not into the
    // directory.
    case 0x8F: {
        Entry e;
        e.name = nameOf(p.data());
        answer({0x8F, 0});
        upload_ = Upload{0x8F, e, -1, {}};
        state_ = State::Sections;
        break;
    }
    case 0x90: {
        std::vector<uint8_t> b = {0x90, 0};
        put32(b, options_.word);
        answerBytes(b);
        break;
    }
    default:
        break; // not a command of ours: dropped
    }
    return true;
}

bool FlashMonitor::transferStep() {
    // The 6-byte head has to be there before its length can be read; the full unit is then 6 +
    // length + 2, for instance 10 for two data bytes.
    if (in_.size() < 6) return false;
    const uint32_t address = le32(in_.data());
    const uint16_t length = le16(in_.data() + 4);
    if (in_.size() < 6u + length + 2u) return false;
    simfw::Segment s;
    s.address = address;
    s.data.assign(in_.begin() + 6, in_.begin() + 6 + length);
    const uint16_t sent = le16(in_.data() + 6 + length);
    in_.erase(in_.begin(), in_.begin() + 6 + length + 2);
    const bool closing = address == 0 && length == 0;
    uint16_t computed = simfw::segmentCheck(address, s.data.data(), s.data.size());
    // Flipping all bits guarantees a mismatch with a correct host word, 0x0E10 becoming 0xF1EF, so
    // the comparison below ends the transfer too. A badCheckAt of -1 matches no index, as they
    // start at 0.
    if ((closing && faults_.badClosingCheck) || (!closing && transfer_.index == faults_.badCheckAt))
        computed ^= 0xFFFF;
    // Answered before the comparison, so the host gets the monitor's word even when the transfer
    // fails.
    answer({uint8_t(computed), uint8_t(computed >> 8)});
    if (computed != sent) {
        state_ = State::Command; // the transfer is broken off
        return true;
    }
    ++transfer_.index;
    if (!closing) {
        transfer_.segments.push_back(s);
        return true;
    }
    switch (transfer_.target) {
    case Target::Flash:
        // The directory changes only once the closing segment has passed, so a broken transfer
        // leaves an old entry of that name as it was.
        transfer_.entry.segments = transfer_.segments;
        store(transfer_.entry);
        break;
    case Target::Ram:
        ram_.push_back(transfer_.segments);
        ramCodeLoaded_ = true;
        break;
    case Target::RamCode:
        ram_.push_back(transfer_.segments);
        // Used up: another 0x80 needs a new 0x86 first.
        ramCodeLoaded_ = false;
        break;
    }
    answer({0});
    state_ = State::Command;
    return true;
}

// Takes the count, then one section a step, then answers. The last part needs no input, so
// returning true after the final section lets step run it at once.
bool FlashMonitor::sectionStep() {
    if (upload_.sections < 0) {
        if (in_.size() < 2) return false;
        upload_.sections = le16(in_.data());
        in_.erase(in_.begin(), in_.begin() + 2);
        return true;
    }
    if (upload_.sections > 0) {
        if (in_.size() < 8) return false;
        const uint32_t length = le32(in_.data() + 4);
        // Subtracting on the left avoids 8 + length, which would wrap in 32 bits for a length near
        // 4 GiB; the test above ensures at least 8 bytes.
        if (in_.size() - 8 < length) return false;
        upload_.bytes.insert(upload_.bytes.end(), in_.begin() + 8, in_.begin() + 8 + long(length));
        in_.erase(in_.begin(), in_.begin() + 8 + long(length));
        --upload_.sections;
        return true;
    }
    const uint8_t command = upload_.command;
    if (command == 0x8E) {
        // The section addresses are passed over and the data joined in order; the total must match
        // the header's length or the entry is not stored.
        const bool whole = upload_.bytes.size() == upload_.entry.length;
        upload_.entry.block = upload_.bytes;
        if (whole) store(upload_.entry);
        answer({command, uint8_t(whole ? 0 : 1)});
    } else {
        named_.push_back({upload_.entry.name, upload_.bytes});
        answer({command, 0});
    }
    state_ = State::Command;
    return true;
}

int16_t linkSend(FlashMonitor* monitor, uint16_t count, const Piece* pieces) {
    if (!monitor || (count && !pieces)) return 1;
    std::vector<uint8_t> message;
    for (uint16_t i = 0; i < count; ++i) {
        const auto* p = static_cast<const uint8_t*>(pieces[i].data);
        if (p) message.insert(message.end(), p, p + pieces[i].length);
    }
    monitor->write(message.data(), message.size());
    return 0;
}

int16_t linkReceive(FlashMonitor* monitor, uint32_t waitMs, uint16_t count, const Piece* pieces) {
    if (!monitor || (count && !pieces)) return 1;
    size_t total = 0;
    for (uint16_t i = 0; i < count; ++i)
        total += pieces[i].length;
    // All or nothing: no piece is filled until enough bytes wait for all. After the pause the
    // count is not tested again, so the caller has to call once more.
    if (monitor->available() < total) {
        plat::pauseMs(waitMs ? waitMs : monitor->defaultWaitMs());
        return 1;
    }
    for (uint16_t i = 0; i < count; ++i)
        monitor->read(static_cast<uint8_t*>(pieces[i].data), pieces[i].length);
    return 0;
}

} // namespace flashmon
