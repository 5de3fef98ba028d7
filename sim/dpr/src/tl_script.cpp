/*
 * Maps a file that a test and the simulated slave share, and moves scripts, queued input and logs
 * through it. Queues use free-running write and read counters, and the writer advances its counter
 * after the entry is complete. Logs number their entries from 1 and zero an entry's number while
 * it is rewritten, so readers can tell a finished entry from a torn or replaced one. Counters are
 * read and then stored in separate steps by the push and log methods, so each queue or log needs a
 * single writer at a time.
 */
#include "dprsim/tl_script.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace dprsim {

std::string tlScriptPath(const std::string& boardPath) {
    const std::string suffix = ".mem";
    // "board.mem" gives "board.tl" and "board" gives "board.tl" too; a path that is nothing but
    // ".mem" keeps it and becomes ".mem.tl".
    if (boardPath.size() > suffix.size() &&
        boardPath.compare(boardPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return boardPath.substr(0, boardPath.size() - suffix.size()) + ".tl";
    return boardPath + ".tl";
}

std::unique_ptr<TlScript> TlScript::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Both sides may make it: growing a file to its size is the same for either.
    if (ftruncate(fd, off_t(sizeof(TlScriptArea))) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(TlScriptArea), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // From here the destructor owns the mapping and the descriptor; the error paths above close
    // the descriptor themselves.
    std::unique_ptr<TlScript> s(new TlScript());
    s->fd_ = fd;
    s->area_ = static_cast<TlScriptArea*>(p);
    uint32_t expected = 0;
    // A new file reads as zeros, so the side that comes first turns 0 into the magic, and the
    // exchange of the other changes nothing.
    std::atomic_ref<uint32_t>(s->area_->magic).compare_exchange_strong(expected, kTlScriptMagic);
    return s;
}

TlScript::~TlScript() {
    if (area_) munmap(area_, sizeof(TlScriptArea));
    if (fd_ >= 0) ::close(fd_);
}

void TlScript::copyIn(uint8_t* to, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; ++i)
        std::atomic_ref<uint8_t>(to[i]).store(from[i], std::memory_order_relaxed);
    // The fence follows the bytes, so that the counter or number set next is not seen before them.
    std::atomic_thread_fence(std::memory_order_release);
}

void TlScript::copyOut(uint8_t* to, const uint8_t* from, size_t n) {
    // The mirror of copyIn(): the fence comes first, so the bytes are read after the counter or
    // number the caller has just looked at.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
        to[i] =
            std::atomic_ref<uint8_t>(const_cast<uint8_t&>(from[i])).load(std::memory_order_relaxed);
}

void TlScript::setCommand(uint8_t command, const TlCommandScript& script) {
    // The flags are 0 while the other fields change and get their new value last, so a reader that
    // goes by them does not act on a half-written script.
    TlCommandScript& c = area_->command[command];
    set(c.flags, 0);
    set(c.status, script.status);
    set(c.replyLength, script.replyLength);
    set(c.delayUs, script.delayUs);
    set(c.parameter, script.parameter);
    copyIn(c.reply, script.reply, sizeof c.reply);
    set(c.flags, script.flags);
}

void TlScript::clearCommands() {
    // The counter is wider than the command, as a uint8_t would never reach 256.
    for (unsigned i = 0; i < 256; ++i)
        setCommand(uint8_t(i), TlCommandScript{});
}

bool TlScript::setWords(uint32_t battery, uint32_t pin, uint32_t counter) {
    set(area_->battery, battery);
    set(area_->pin, pin);
    set(area_->counter, counter);
    const uint32_t generation = add(area_->generation, 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The signed difference holds across the wrap: applied 0xFFFFFFFF against generation 1 gives
    // -2, still behind. On a timeout the words stay in place, though the slave has not confirmed
    // them.
    while (int32_t(get(area_->applied) - generation) < 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

bool TlScript::pushUart(unsigned uart, const uint8_t record[8]) {
    if (uart != 1 && uart != 2) return false;
    const unsigned u = uart - 1;
    const uint32_t w = get(area_->uartWrite[u]);
    // The counters are reduced to a slot only when indexing, so their difference is the fill
    // level: write 5 and read 2 mean three waiting. A full queue refuses the record and overwrites
    // nothing.
    if (w - get(area_->uartRead[u]) >= kTlUartQueue) return false;
    copyIn(area_->uart[u][w % kTlUartQueue], record, 8);
    set(area_->uartWrite[u], w + 1);
    return true;
}

bool TlScript::pushTx(const TlTxRequest& request) {
    const uint32_t w = get(area_->txWrite);
    // Same scheme as pushUart(); the request's fields are filled before txWrite makes them
    // visible.
    if (w - get(area_->txRead) >= kTlTxQueue) return false;
    TlTxRequest& slot = area_->tx[w % kTlTxQueue];
    set(slot.controller, request.controller);
    set(slot.id, request.id);
    set(slot.flags, request.flags);
    set(slot.length, request.length);
    copyIn(slot.data, request.data, sizeof slot.data);
    set(area_->txWrite, w + 1);
    return true;
}

std::vector<TlLogEntry> TlScript::logAfter(uint32_t seq) const {
    std::vector<TlLogEntry> out;
    const uint32_t last = get(area_->logNext);
    // Entries older than the ring holds are skipped: with last at kTlLogEntries + 10 and seq 3,
    // reading starts at 11.
    if (last - seq > kTlLogEntries) seq = last - kTlLogEntries;
    for (uint32_t s = seq + 1; int32_t(last - s) >= 0; ++s) {
        const TlLogEntry& e = area_->log[(s - 1) % kTlLogEntries];
        TlLogEntry copy{};
        copy.seq = get(e.seq);
        // Number s lives in slot (s - 1) % kTlLogEntries. A different number there means the entry
        // is being rewritten or already belongs to a later round.
        if (copy.seq != s) continue;
        // Fetches the four bytes that logCommand() stores as head, starting at command.
        copyOut(&copy.command, &e.command, 4);
        copy.parameter = get(e.parameter);
        copyOut(copy.data, e.data, sizeof copy.data);
        out.push_back(copy);
    }
    return out;
}

void TlScript::logCommand(uint8_t command, uint8_t areasInUse, uint32_t parameter,
                          const uint8_t data[80]) {
    // Order matters: the entry's number goes to 0, the fields are written, the number is set, and
    // logNext moves last, so logAfter() is not led to an unfinished entry.
    const uint32_t seq = get(area_->logNext) + 1;
    TlLogEntry& e = area_->log[(seq - 1) % kTlLogEntries];
    set(e.seq, 0);
    const uint8_t head[4] = {command, areasInUse, 0, 0};
    copyIn(&e.command, head, 4);
    set(e.parameter, parameter);
    copyIn(e.data, data, sizeof e.data);
    set(e.seq, seq);
    set(area_->logNext, seq);
}

bool TlScript::pushTrace(const uint8_t record[8]) {
    TlBootScript& b = area_->boot;
    const uint32_t queued = get(b.traceQueued);
    // When the slave is behind by a full queue the record is refused, and the caller has to try
    // again.
    if (queued - get(b.traceTaken) >= kTlTraceQueue) return false;
    copyIn(b.trace[queued % kTlTraceQueue], record, 8);
    set(b.traceQueued, queued + 1);
    return true;
}

bool TlScript::injectResponse(const std::vector<uint8_t>& bytes) {
    TlQuasarScript& q = area_->quasar;
    const uint32_t write = get(q.injectWrite);
    // All or nothing: a response that does not fit in the free space leaves the ring unchanged.
    if (write - get(q.injectRead) + bytes.size() > kTlQuasarInjectBytes) return false;
    // Copied byte by byte because the response may run over the ring's end; the write counter
    // moves once, after the last byte.
    for (size_t i = 0; i < bytes.size(); ++i)
        std::atomic_ref<uint8_t>(q.inject[(write + i) % kTlQuasarInjectBytes])
            .store(bytes[i], std::memory_order_relaxed);
    set(q.injectWrite, write + uint32_t(bytes.size()));
    return true;
}

std::vector<TlQuasarRecord> TlScript::quasarRecordsAfter(uint32_t seq) const {
    const TlQuasarScript& q = area_->quasar;
    const uint32_t last = get(q.recordNext);
    std::vector<TlQuasarRecord> out;
    // Starts behind seq or at the oldest record still held, whichever is later: with last at
    // kTlQuasarRecords + 4 the oldest is 5.
    const uint32_t first =
        std::max(seq + 1, last >= kTlQuasarRecords ? last - kTlQuasarRecords + 1 : 1u);
    for (uint32_t n = first; n <= last; ++n) {
        TlQuasarRecord r;
        copyOut(reinterpret_cast<uint8_t*>(&r),
                reinterpret_cast<const uint8_t*>(&q.records[(n - 1) % kTlQuasarRecords]), sizeof r);
        // The number is checked in the copy; a record replaced since last was read carries another
        // one and is left out.
        if (r.seq == n) out.push_back(r);
    }
    return out;
}

namespace {

// Waits until the slave took the last one the test put in (within 5 s).
bool taken(const uint32_t& write, const uint32_t& read) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Both counters are read afresh on each pass; equal means nothing is waiting.
    while (TlScript::get(read) != TlScript::get(write)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

} // namespace

bool TlScript::injectMessage(unsigned area, const std::vector<uint8_t>& bytes) {
    if (area >= kTlAreaScripts || bytes.size() > kTlAreaMessageBytes) return false;
    TlAreaScript& a = area_->areas.area[area];
    // There is one buffer per area, so the previous message must be gone before it is overwritten.
    if (!taken(a.injectWrite, a.injectRead)) return false;
    copyIn(a.inject, bytes.data(), bytes.size());
    set(a.injectLength, uint32_t(bytes.size()));
    add(a.injectWrite, 1);
    // True means the slave took this message. With both waits the call can last about 10 s, and
    // after a timeout here the message is still posted.
    return taken(a.injectWrite, a.injectRead);
}

bool TlScript::postFlags(unsigned area, uint32_t flags, uint16_t code) {
    if (area >= kTlAreaScripts) return false;
    TlAreaScript& a = area_->areas.area[area];
    // Flags and code share one slot per area, with the same two waits as injectMessage().
    if (!taken(a.postWrite, a.postRead)) return false;
    set(a.postFlags, flags);
    set(a.postCode, code);
    add(a.postWrite, 1);
    return taken(a.postWrite, a.postRead);
}

std::vector<TlAreaEntry> TlScript::areaStepsAfter(uint32_t seq) const {
    const TlAreaScripts& a = area_->areas;
    const uint32_t last = get(a.journalNext);
    std::vector<TlAreaEntry> out;
    const uint32_t first =
        std::max(seq + 1, last >= kTlAreaJournal ? last - kTlAreaJournal + 1 : 1u);
    for (uint32_t n = first; n <= last; ++n) {
        TlAreaEntry e;
        copyOut(reinterpret_cast<uint8_t*>(&e),
                reinterpret_cast<const uint8_t*>(&a.journal[(n - 1) % kTlAreaJournal]), sizeof e);
        // As in quasarRecordsAfter(), a step overwritten in the meantime is dropped from the
        // result.
        if (e.seq == n) out.push_back(e);
    }
    return out;
}

bool TlScript::areaMessage(uint32_t seq, std::vector<uint8_t>* bytes, uint32_t* length) const {
    const TlAreaScripts& a = area_->areas;
    // Numbers start at 1, so 0 names no message, and one not yet written is refused.
    if (seq == 0 || int32_t(get(a.messageNext) - seq) < 0) return false;
    const TlAreaMessage& m = a.messages[(seq - 1) % kTlAreaMessages];
    if (get(m.seq) != seq) return false;
    const uint32_t n = get(m.length);
    // The bytes are cut to what the slot holds, while *length reports the full length, so a caller
    // can notice the cut.
    bytes->resize(std::min(n, kTlAreaMessageBytes));
    copyOut(bytes->data(), m.data, bytes->size());
    if (length) *length = n;
    // Message seq + kTlAreaMessages reuses this slot. On false at this point *bytes and *length
    // have already been changed and must not be used.
    return get(m.seq) == seq; // not overwritten while it was read
}

void TlScript::logAreaStep(const TlAreaEntry& entry) {
    TlAreaScripts& a = area_->areas;
    const uint32_t seq = get(a.journalNext) + 1;
    TlAreaEntry& e = a.journal[(seq - 1) % kTlAreaJournal];
    set(e.seq, 0);
    // Copies what lies behind seq, which therefore has to stay the first member; the number in the
    // caller's entry is ignored.
    copyIn(reinterpret_cast<uint8_t*>(&e) + sizeof e.seq,
           reinterpret_cast<const uint8_t*>(&entry) + sizeof entry.seq, sizeof e - sizeof e.seq);
    set(e.seq, seq);
    set(a.journalNext, seq);
}

uint32_t TlScript::logAreaMessage(const uint8_t* data, uint32_t length) {
    TlAreaScripts& a = area_->areas;
    const uint32_t seq = get(a.messageNext) + 1;
    TlAreaMessage& m = a.messages[(seq - 1) % kTlAreaMessages];
    set(m.seq, 0);
    set(m.length, length);
    // A longer message is cut here, but m.length keeps its real size for areaMessage().
    copyIn(m.data, data, std::min(length, kTlAreaMessageBytes));
    set(m.seq, seq);
    set(a.messageNext, seq);
    // The number by which areaMessage() finds this message again.
    return seq;
}

} // namespace dprsim
