/*
 * Plays the slave's side of the command stream. fromHost gathers bytes, cuts them into commands
 * and gives each to handle, which logs it and replies through answer, where a scripted fault may
 * alter the reply on its way into the output queue. toHost and pending look at that one queue and
 * top it up with monitor pieces when it is empty. One non-recursive mutex guards the state: the
 * public calls lock it, the private ones expect it held. The TL personality's records come in
 * through send and feedMonitor and so take the same lock.
 */
#include "slavelinksim/slave_link.h"

#include "byte_fields.h"

#include "slwire/sl_commands.h"
#include "slwire/sl_records.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstring>

namespace slsim {
namespace {

// Commands whose data follow their head in bulk: the slave takes them as they come.
bool bulk(uint8_t command) {
    return command == slwire::kCmdFlashUpload || command == slwire::kCmdFlashWrite;
}
// Length of the head in front of the bulk data. An upload has 10 fixed bytes, a name count at byte
// 10 and that many name bytes: a count of 4 gives 11 + 4 = 15.
size_t bulkHead(uint8_t command, const uint8_t* bytes) {
    return command == slwire::kCmdFlashUpload ? size_t(11) + bytes[10] : size_t(9);
}

} // namespace

SlaveConfig::SlaveConfig()
    : kindWord(slwire::kKindOperating), versions{40000, 20500, 40000, 40000},
      analog{0, 0, 0, 0, 0x30, 0x2F, 0, 0, 0, 7, 0xB8, 0x0B}, debugBlock{} {
    // Because 7 is odd, the 160 bytes all differ, so a shifted piece shows. Values wrap at 256:
    // byte 36 is 253, byte 37 is 260 - 256 = 4.
    for (size_t i = 0; i < kDebugBlockBytes; ++i)
        debugBlock[i] = uint8_t(i * 7 + 1);
}

SlaveLink::SlaveLink(SlaveConfig config) : config_(std::move(config)) {}

// ---- the transport's side ----

void SlaveLink::fromHost(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return;
    std::lock_guard<std::mutex> g(mutex_);
    fromHost_ += length;
    // The transport may cut the stream anywhere, so new bytes join the unfinished rest of the last
    // call.
    input_.insert(input_.end(), bytes, bytes + length);
    size_t at = 0;
    while (at < input_.size()) {
        const size_t have = input_.size() - at;
        // While discard_ is not zero, the bytes belong to an open upload or write and must not be
        // read as commands.
        if (discard_) {
            const size_t n = size_t(std::min<uint64_t>(discard_, have));
            // An upload's data are kept (up to 16 MB), a write's dropped.
            if (!bulkCommand_.empty() && bulkCommand_[0] == slwire::kCmdFlashUpload &&
                bulkData_.size() + n <= (16u << 20))
                bulkData_.insert(bulkData_.end(), input_.begin() + long(at),
                                 input_.begin() + long(at + n));
            discard_ -= n;
            at += n;
            if (discard_ == 0) bulkDone();
            continue;
        }
        const uint8_t* head = input_.data() + at;
        uint32_t length32 = 0;
        // A negative result means the byte starts no command, zero asks for more bytes, and a
        // positive one has put the whole length, bulk data included, into length32.
        const int known = slwire::commandLength(head, have, &length32);
        if (known < 0) {
            ++unknown_;
            ++at;
            continue;
        }
        if (known == 0) break;
        if (bulk(head[0])) {
            const size_t headBytes = bulkHead(head[0], head);
            if (have < headBytes) break;
            // Only the head is handled here, so an upload is logged and counted before its data
            // are in; its reply waits for bulkDone.
            Bytes command(head, head + headBytes);
            // With a 15-byte head and a length of 115, 100 bytes are still to come.
            discard_ = length32 - headBytes;
            at += headBytes;
            handle(command);
            bulkCommand_ = command;
            bulkData_.clear();
            // Without data bytes the branch above never runs for this command, so it is finished
            // here.
            if (discard_ == 0) bulkDone();
            continue;
        }
        if (have < length32) break;
        Bytes command(head, head + length32);
        at += length32;
        handle(command);
    }
    input_.erase(input_.begin(), input_.begin() + long(at));
}

// Drains the queue from the front only, so a late chunk also holds back everything behind it and
// records leave in the order they were queued. Silence leaves the queue in place; it goes out once
// silence ends.
size_t SlaveLink::toHost(uint8_t* to, size_t max) {
    if (!to) return 0;
    std::lock_guard<std::mutex> g(mutex_);
    if (silent_) return 0;
    const uint64_t now = plat::monoMs();
    size_t copied = 0;
    while (copied < max) {
        // Monitor data wait until the answers are out; one long read may come round here several
        // times.
        if (output_.empty()) releaseMonitors();
        if (output_.empty() || output_.front().dueMs > now) break;
        Chunk& c = output_.front();
        const size_t n = std::min(max - copied, c.bytes.size() - c.taken);
        std::memcpy(to + copied, c.bytes.data() + c.taken, n);
        copied += n;
        c.taken += n;
        if (c.taken == c.bytes.size()) output_.pop_front();
    }
    return copied;
}

// Moves monitor pieces into the queue as toHost does; otherwise a transport that asks first would
// see 0 while a ring has data to deliver. Counting ends at the first chunk not yet due, where
// toHost stops too.
size_t SlaveLink::pending() {
    std::lock_guard<std::mutex> g(mutex_);
    if (silent_) return 0;
    if (output_.empty()) releaseMonitors();
    const uint64_t now = plat::monoMs();
    size_t n = 0;
    for (const Chunk& c : output_) {
        if (c.dueMs > now) break;
        n += c.bytes.size() - c.taken;
    }
    return n;
}

// ---- scripting ----

void SlaveLink::send(const Bytes& bytes) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(mutex_);
        queue(bytes, 0);
        wake = waker_;
    }
    // Called after the lock is released: a waker that calls pending() or toHost() directly would
    // otherwise block on the mutex this thread holds.
    if (wake) wake();
}

void SlaveLink::setOutputWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> g(mutex_);
    // A send that has already copied the old waker may still call it after this, so whatever it
    // captures must outlive that call.
    waker_ = std::move(waker);
}

void SlaveLink::faultNextReply(ReplyFault fault) {
    std::lock_guard<std::mutex> g(mutex_);
    faults_.push_back(fault);
}

void SlaveLink::setSilent(bool silent) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(mutex_);
        silent_ = silent;
        wake = waker_;
    }
    if (wake) wake();
}

void SlaveLink::feedMonitor(uint8_t ring, const Bytes& data) {
    std::lock_guard<std::mutex> g(mutex_);
    if (ring >= kMonitorRings) return;
    std::deque<uint8_t>& held = monitors_[ring].held;
    held.insert(held.end(), data.begin(), data.end());
    // A ring nobody switches on keeps only its latest megabyte.
    if (held.size() > kMonitorHeldMax) held.erase(held.begin(), held.end() - long(kMonitorHeldMax));
}

void SlaveLink::setServiceReply(uint8_t service, const Bytes& reply) {
    std::lock_guard<std::mutex> g(mutex_);
    services_[service] = reply;
}

void SlaveLink::setFlashDisk(std::vector<FlashEntry> entries) {
    std::lock_guard<std::mutex> g(mutex_);
    // Only the directory changes. Stored data stay under their names, so an entry given here has
    // data only if an upload or putFlashEntry stored some.
    config_.flashDisk = std::move(entries);
}

// ---- what the slave saw ----

std::vector<Bytes> SlaveLink::commands() {
    std::lock_guard<std::mutex> g(mutex_);
    return commands_;
}

size_t SlaveLink::commandCount(uint8_t command) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = counts_.find(command);
    return it == counts_.end() ? 0 : it->second;
}

size_t SlaveLink::unknownBytes() {
    std::lock_guard<std::mutex> g(mutex_);
    return unknown_;
}

size_t SlaveLink::monitorHolds(uint8_t ring) {
    std::lock_guard<std::mutex> g(mutex_);
    // The ring queries accept any number: one past the last ring reads as 0 or false instead of
    // indexing the array.
    return ring < kMonitorRings ? monitors_[ring].holds : 0;
}

bool SlaveLink::monitorDelivering(uint8_t ring) {
    std::lock_guard<std::mutex> g(mutex_);
    return ring < kMonitorRings && monitors_[ring].delivering;
}

size_t SlaveLink::monitorHeld(uint8_t ring) {
    std::lock_guard<std::mutex> g(mutex_);
    return ring < kMonitorRings ? monitors_[ring].held.size() : 0;
}

uint64_t SlaveLink::bytesFromHost() {
    std::lock_guard<std::mutex> g(mutex_);
    return fromHost_;
}

// ---- the firmware ----

void SlaveLink::handle(const Bytes& c) {
    // The log keeps the heads of long commands only, so that a long run stays small.
    commands_.push_back(c.size() > 512 ? Bytes(c.begin(), c.begin() + 512) : c);
    ++counts_[c[0]];
    // The personality goes first for its own commands. The mutex is held during this call, so
    // command() must not call send or feedMonitor on this thread.
    if (tl_ && CTlPersonality::handles(c[0])) {
        Bytes r = tl_->command(c);
        if (!r.empty()) answer(std::move(r), false);
        return;
    }
    // The cases index into the command without checking its size; they rely on fromHost passing
    // the full length that commandLength gave.
    switch (c[0]) {
    case slwire::kCmdInterrogate: {
        Bytes r{slwire::kRecInterrogate};
        putU32(r, config_.kindWord);
        return answer(r, false);
    }
    case slwire::kCmdEcho:
        // The 3 bytes skipped are the command byte and its count; echoReply writes a count of its
        // own.
        return answer(echoReply(Bytes(c.begin() + 3, c.end())), true);
    case slwire::kCmdVersions: {
        Bytes r{slwire::kRecVersions};
        for (uint32_t v : config_.versions)
            putU32(r, v);
        r.push_back(slwire::kRecVersions);
        return answer(r, false);
    }
    case slwire::kCmdReboot: // the RAM monitor answers from now on
        config_.kindWord = slwire::kKindRamRunning;
        return;
    case slwire::kCmdLoadServer: // the server code runs again once it is in
        config_.kindWord = slwire::kKindOperating;
        return answer({c[0], 0}, false);
    case slwire::kCmdLoadRam:
    case slwire::kCmdLoadFlash:
        return answer({c[0], 0}, false);
    case slwire::kCmdBootGuard:
        return answer(
            {slwire::kRecBootGuard, uint8_t(u32At(c, 1) == slwire::kBootGuardWord ? 0 : 1)}, false);
    case slwire::kCmdDebugBlock:
        return answer(record(slwire::kRecDebugBlock,
                             Bytes(config_.debugBlock, config_.debugBlock + kDebugBlockBytes)),
                      false);
    case slwire::kCmdBoot:
        // Started once: a further boot with the flag is answered but leaves the running
        // personality as it is.
        if (c[1] == 1 && !tl_) {
            tl_ = std::make_unique<CTlPersonality>(
                config_.tl, [this](const Bytes& record) { send(record); },
                [this](uint8_t ring, const Bytes& records) { feedMonitor(ring, records); });
            tl_->setBusyAcks(tlBusy_);
        }
        return answer({slwire::kRecBoot, 0}, false);
    case slwire::kCmdEraseFlash:
        return answer({slwire::kRecEraseFlash, 0}, false);
    case slwire::kCmdProtocolQuery: // the load of a description the flash holds
        return answer({slwire::kCmdProtocolQuery, flashStatus(c[0])}, false);
    case slwire::kCmdAnalogValues:
        return answer(record(slwire::kRecAnalogValues, Bytes(config_.analog, config_.analog + 12)),
                      false);
    case slwire::kCmdSlaveService: {
        auto it = services_.find(c[1]);
        Bytes reply = it == services_.end() ? Bytes() : it->second;
        // The count is one byte, so the reply is cut at 255, and r[1] then says how many bytes to
        // copy.
        Bytes r{slwire::kRecSlaveService, uint8_t(std::min<size_t>(reply.size(), 255))};
        r.insert(r.end(), reply.begin(), reply.begin() + r[1]);
        return answer(r, false);
    }
    case slwire::kCmdSetSlaveValue:
        slaveValues_[c[1]] = u16At(c, 2);
        return;
    case slwire::kCmdGetSlaveValue: {
        Bytes r{slwire::kRecSlaveValue, c[1]};
        // A channel that was never set reads as 0, since operator[] creates it with that value.
        putU16(r, slaveValues_[c[1]]);
        return answer(r, false);
    }
    case slwire::kCmdMonitorReset:
    case slwire::kCmdTLMonitorReset: {
        const bool tl = c[0] == slwire::kCmdTLMonitorReset;
        const uint8_t ring = c[1];
        // The ring then stays quiet until the next switch command; its record type and count of
        // holds are kept.
        if (ring < kMonitorRings) {
            monitors_[ring].held.clear();
            monitors_[ring].delivering = false;
        }
        return answer({tl ? slwire::kRecTLMonitorReset : slwire::kRecMonitorReset,
                       uint8_t(ring < kMonitorRings ? 0 : 1)},
                      false);
    }
    case slwire::kCmdMonitorSwitch:
    case slwire::kCmdTLMonitorSwitch: {
        const uint8_t ring = c[1];
        if (ring >= kMonitorRings) return;
        Monitor& m = monitors_[ring];
        // The latest switch sets the type for everything the ring still holds, including data fed
        // before it.
        m.recordType = c[0] == slwire::kCmdTLMonitorSwitch ? slwire::kRecTLMonitorData
                                                           : slwire::kRecMonitorData;
        // A value that is neither deliver nor hold also stops delivery, but is not counted as a
        // hold.
        m.delivering = c[2] == slwire::kMonitorDeliver;
        if (c[2] == slwire::kMonitorHold) ++m.holds;
        return;
    }
    case slwire::kCmdFlashErase:
    case slwire::kCmdFlashDelete:
    case slwire::kCmdFlashDirectory:
    case slwire::kCmdFlashDownload:
    case slwire::kCmdFlash55:
    case slwire::kCmdFlashCheck:
    case slwire::kCmdDataDump:
    case slwire::kCmdFlashQuery:
    case slwire::kCmdFlash59:
    case slwire::kCmdFlashSpace:
    case slwire::kCmdFlash5B:
    case slwire::kCmdFlash5C:
    case slwire::kCmdFlashKey:
    case slwire::kCmdFlash5E:
    case slwire::kCmdFlashStart:
        return handleFlash(c);
    default:
        return; // taken, not answered here
    }
}

void SlaveLink::answer(Bytes reply, bool isEcho) {
    uint64_t due = 0;
    // An answer uses up its fault even while the slave is silent. Records put in through send do
    // not pass here and use up none.
    if (!faults_.empty()) {
        const ReplyFault f = faults_.front();
        faults_.pop_front();
        switch (f.kind) {
        case ReplyFault::Late:
            due = plat::monoMs() + f.value;
            break;
        case ReplyFault::Torn:
            // Keeping 0 bytes leaves an empty reply, which queue drops.
            if (f.value < reply.size()) reply.resize(f.value);
            break;
        case ReplyFault::Flip:
            // The index counts from the type byte: 0 flips the type, 3 the first data byte of an
            // echo. An index past the end changes nothing.
            if (f.value < reply.size()) reply[f.value] ^= 0xFF;
            break;
        case ReplyFault::Oversize:
            reply.insert(reply.end(), f.value, 0xA5);
            if (isEcho) {
                // The echo's count must cover the extra bytes: 4 data bytes and 2 extra make a
                // 9-byte record, so the count becomes 9 - 3 = 6. For other records the extra bytes
                // just trail behind.
                const uint16_t n = uint16_t(reply.size() - 3);
                reply[1] = uint8_t(n);
                reply[2] = uint8_t(n >> 8);
            }
            break;
        case ReplyFault::Drop:
            return;
        }
    }
    if (silent_) return;
    queue(std::move(reply), due);
}

void SlaveLink::queue(Bytes bytes, uint64_t dueMs) {
    // An empty chunk would make the queue look occupied to pending and keep monitor pieces back.
    if (bytes.empty()) return;
    output_.push_back(Chunk{dueMs, std::move(bytes), 0});
}

// One piece of each ring that may deliver, once nothing else is waiting to go out.
// ---- the flash disk ----

namespace {

// The text of a name field [n, text, 0] at `at`, or "" when it does not fit.
std::string nameAt(const Bytes& c, size_t at) {
    // The count includes the closing 0, so the text has one character less: a count of 4 before
    // "abc" and its 0 gives "abc".
    if (at >= c.size() || c[at] == 0 || at + 1 + c[at] > c.size()) return "";
    return std::string(c.begin() + long(at + 1), c.begin() + long(at + c[at]));
}

} // namespace

uint8_t SlaveLink::flashStatus(uint8_t command) {
    auto it = flashStatus_.find(command);
    if (it == flashStatus_.end() || it->second.empty()) return 0;
    // Each call uses up one scripted status, so a command must ask only once.
    const uint8_t s = it->second.front();
    it->second.pop_front();
    return s;
}

uint32_t SlaveLink::flashFree() const {
    // Space is counted by stored data, so an entry without data takes none. The sum has 64 bits so
    // that it does not wrap at 4 GB, and a flash size set below the use gives 0.
    uint64_t used = 0;
    for (const auto& [name, data] : flashData_)
        used += data.size();
    return used >= flashSize_ ? 0 : uint32_t(flashSize_ - used);
}

void SlaveLink::bulkDone() {
    const Bytes c = bulkCommand_;
    // The open command is closed first, so that one transfer gives one reply.
    bulkCommand_.clear();
    if (c.empty()) return;
    if (c[0] == slwire::kCmdFlashWrite) return answer({95, flashStatus(c[0])}, false);
    if (c[0] != slwire::kCmdFlashUpload) return;
    const std::string name = nameAt(c, 10);
    uint8_t s = flashStatus(c[0]);
    // A scripted status comes before the space check. With 1048576 bytes of flash and 1000000
    // used, 48576 are free: an upload of 50000 is refused and the disk stays as it was.
    if (!s && bulkData_.size() > flashFree()) s = 3; // no flash space
    if (!s) {
        flashData_[name] = bulkData_;
        auto it = std::find_if(config_.flashDisk.begin(), config_.flashDisk.end(),
                               [&](const FlashEntry& e) { return e.name == name; });
        if (it == config_.flashDisk.end())
            it = config_.flashDisk.insert(config_.flashDisk.end(), FlashEntry{name, 0, 0, ""});
        // The version is the u32 at byte 5 of the head. Dropping the key makes the directory show
        // the version again.
        it->version = u32At(c, 5);
        it->key.clear();
    }
    bulkData_.clear();
    answer({83, s}, false);
}

void SlaveLink::handleFlash(const Bytes& c) {
    // Taken once for all cases; a status other than 0 leaves entries and data untouched.
    uint8_t s = flashStatus(c[0]);
    auto entry = [&](const std::string& name) {
        return std::find_if(config_.flashDisk.begin(), config_.flashDisk.end(),
                            [&](const FlashEntry& e) { return e.name == name; });
    };
    switch (c[0]) {
    case slwire::kCmdFlashErase:
        if (!s) {
            config_.flashDisk.clear();
            flashData_.clear();
        }
        return answer({80, s}, false);
    case slwire::kCmdFlashDelete: {
        const std::string name = nameAt(c, 1);
        auto it = entry(name);
        if (!s && it == config_.flashDisk.end()) s = 2;
        // Here s is 0 only if the entry was found, so the iterator is valid. Entry and data go
        // together, which frees the space.
        if (!s) {
            config_.flashDisk.erase(it);
            flashData_.erase(name);
        }
        return answer({81, s}, false);
    }
    case slwire::kCmdFlashStart:
        if (!s && entry(nameAt(c, 1)) == config_.flashDisk.end()) s = 2;
        return answer({96, s}, false);
    case slwire::kCmdFlashDirectory: {
        Bytes entries;
        for (const FlashEntry& e : config_.flashDisk) {
            uint8_t one[kDirectoryEntryBytes] = {};
            // The array starts zeroed and at most 20 characters are copied, so byte 20 stays 0 and
            // ends even the longest name.
            std::memcpy(one, e.name.data(), std::min<size_t>(e.name.size(), 20));
            one[21] = e.attribute;
            // A key fills bytes 26 to 33, the place of both version and CRC, so an entry shows
            // either the key or those two.
            if (!e.key.empty())
                std::memcpy(one + 26, e.key.data(), std::min<size_t>(e.key.size(), 8));
            else
                for (int i = 0; i < 4; ++i) {
                    one[26 + i] = uint8_t(e.version >> (8 * i));
                    one[30 + i] = uint8_t(e.crc >> (8 * i));
                }
            entries.insert(entries.end(), one, one + kDirectoryEntryBytes);
        }
        Bytes r{slwire::kRecFlashDirectory, 0};
        // Two entries make 68 bytes. A scripted length replaces this number for one reply, and the
        // entries follow unchanged.
        putU16(r, directoryLength_ >= 0 ? uint16_t(directoryLength_) : uint16_t(entries.size()));
        directoryLength_ = -1;
        r.insert(r.end(), entries.begin(), entries.end());
        return answer(r, false);
    }
    case slwire::kCmdFlashDownload: {
        const auto it = flashData_.find(nameAt(c, 1));
        if (!s && it == flashData_.end()) s = 2;
        Bytes r{slwire::kRecFileData, s};
        // The iterator is read only when s is 0, as it may be the end otherwise. The conditional
        // gives a temporary that the reference keeps alive; on failure it is empty, so the count
        // is 0.
        const Bytes& data = s ? Bytes() : it->second;
        putU32(r, uint32_t(data.size()));
        r.insert(r.end(), data.begin(), data.end());
        return answer(r, false);
    }
    case slwire::kCmdDataDump: {
        const uint32_t length = std::min<uint32_t>(u32At(c, 5), 65536);
        Bytes r{slwire::kRecDumpData, 0};
        putU32(r, length);
        // Each byte is the low byte of the start value plus its index, so a test can check its
        // position: a start of 0x12FE gives FE FF 00 01.
        for (uint32_t i = 0; i < length; ++i)
            r.push_back(uint8_t(u32At(c, 1) + i));
        return answer(r, false);
    }
    case slwire::kCmdFlashQuery: {
        Bytes r{88, 0};
        putU32(r, flashFree());
        return answer(r, false);
    }
    case slwire::kCmdFlashSpace: {
        // Room is made by deleting the first unused entry.
        Bytes r{90, s};
        // Written before the deletion and once more after it; with a scripted status or no unused
        // entry both numbers are equal.
        putU32(r, flashFree());
        auto unused =
            std::find_if(config_.flashDisk.begin(), config_.flashDisk.end(),
                         [](const FlashEntry& e) { return e.attribute & kFlashEntryUnused; });
        if (!s && unused != config_.flashDisk.end()) {
            // The data go first, because the name used to find them lies in the entry erased next.
            flashData_.erase(unused->name);
            config_.flashDisk.erase(unused);
        }
        putU32(r, flashFree());
        return answer(r, false);
    }
    case slwire::kCmdFlashKey: {
        // [0x5D, attribute, n, name, 0, m, key, 0]: the entry's attribute byte and key text.
        const std::string name = nameAt(c, 2);
        // The key field starts behind the name field: with a name count of 4 that is 3 + 4 = 7.
        const size_t keyAt = 3 + size_t(c.size() > 2 ? c[2] : 0);
        auto it = entry(name);
        if (!s && it == config_.flashDisk.end()) s = 2;
        if (!s) {
            it->attribute = c[1];
            // A key that is empty or does not fit becomes "", which brings version and CRC back
            // into the directory.
            it->key = nameAt(c, keyAt);
        }
        return answer({93, s}, false);
    }
    default:                             // 0x55, 0x56, 0x59, 0x5B, 0x5C, 0x5E: the status alone
        return answer({c[0], s}, false); // each reply type is its command byte
    }
}

void SlaveLink::putFlashEntry(const std::string& name, const Bytes& data, uint32_t version,
                              uint8_t attribute) {
    std::lock_guard<std::mutex> g(mutex_);
    // There is no space check here, so a test can fill the flash beyond its size; flashFree then
    // gives 0.
    flashData_[name] = data;
    // A checked file carries its CRC-32 in its last 4 bytes: the entry keeps it.
    uint32_t crc = 0;
    // Data of 4 bytes or fewer get CRC 0. The tail is read low byte first: 78 56 34 12 gives
    // 0x12345678.
    if (data.size() >= 5)
        for (int i = 0; i < 4; ++i)
            crc |= uint32_t(data[data.size() - 4 + i]) << (8 * i);
    for (FlashEntry& e : config_.flashDisk)
        if (e.name == name) {
            // A known name is updated in place and keeps its position in the directory; a new one
            // goes to the end.
            e.version = version;
            e.attribute = attribute;
            e.key.clear();
            e.crc = crc;
            return;
        }
    config_.flashDisk.push_back({name, attribute, version, "", crc});
}

Bytes SlaveLink::flashData(const std::string& name) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = flashData_.find(name);
    return it == flashData_.end() ? Bytes() : it->second;
}

std::vector<FlashEntry> SlaveLink::flashDisk() {
    std::lock_guard<std::mutex> g(mutex_);
    return config_.flashDisk;
}

void SlaveLink::setFlashDirectoryLength(uint16_t bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    directoryLength_ = bytes;
}

void SlaveLink::setFlashStatus(uint8_t command, uint8_t status) {
    std::lock_guard<std::mutex> g(mutex_);
    // Statuses queue up per command, so two calls serve its next two runs.
    flashStatus_[command].push_back(status);
}

bool SlaveLink::setFlashKey(const std::string& name, const std::string& key) {
    std::lock_guard<std::mutex> g(mutex_);
    for (FlashEntry& e : config_.flashDisk)
        if (e.name == name) {
            // Version and CRC stay stored behind the key. Unlike command 0x5D, this leaves the
            // attribute alone.
            e.key = key;
            return true;
        }
    return false;
}

void SlaveLink::setFlashSize(uint32_t bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    flashSize_ = bytes;
}

void SlaveLink::setTlBusyAcks(uint32_t n) {
    std::lock_guard<std::mutex> g(mutex_);
    // Kept for a personality that has not started yet; the boot command passes it on.
    tlBusy_ = n;
    if (tl_) tl_->setBusyAcks(n);
}

bool SlaveLink::tlRunning() {
    std::lock_guard<std::mutex> g(mutex_);
    return tl_ != nullptr;
}

// Both callers come here only with an empty queue, so each ring adds one piece per round and a
// full ring cannot crowd out the others. A ring with 600 bytes sends 255, 255 and 90.
void SlaveLink::releaseMonitors() {
    for (size_t ring = 0; ring < kMonitorRings; ++ring) {
        Monitor& m = monitors_[ring];
        if (!m.delivering || m.held.empty()) continue;
        // The piece must not exceed 255, the most ringData can count; it would cut the rest, which
        // the erase below has already taken from the ring.
        const size_t n = std::min(m.held.size(), kMonitorPiece);
        Bytes piece(m.held.begin(), m.held.begin() + long(n));
        m.held.erase(m.held.begin(), m.held.begin() + long(n));
        queue(ringData(m.recordType, uint8_t(ring), piece), 0);
    }
}

} // namespace slsim
