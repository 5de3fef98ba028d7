/*
 * Keeps the script area in a file mapped as shared memory, through which a controlling side and
 * the simulated firmware exchange bytes, records and settings. Streams and queues are rings with a
 * write counter and a read counter that run on and are reduced only to find a position; the
 * difference of the two is what waits. The writing side stores the content first and moves its
 * counter last, and the reading side moves only its own. put() feeds pending() and take(), while
 * record() feeds journal(), which ignores the read counter.
 */
#include "dprsim/cs_script.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace dprsim {

// "board.mem" gives "board.cs" and "board" gives "board.cs" too. A path that is nothing but ".mem"
// keeps it and becomes ".mem.cs".
std::string csScriptPath(const std::string& boardPath) {
    const std::string suffix = ".mem";
    if (boardPath.size() > suffix.size() &&
        boardPath.compare(boardPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return boardPath.substr(0, boardPath.size() - suffix.size()) + ".cs";
    return boardPath + ".cs";
}

std::unique_ptr<CsScript> CsScript::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // A new file grows to the area's size filled with zeros, so counters and flags start at 0; a
    // file already of that size keeps its content.
    if (ftruncate(fd, off_t(sizeof(CsScriptArea))) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(CsScriptArea), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<CsScript> s(new CsScript());
    s->fd_ = fd;
    s->area_ = static_cast<CsScriptArea*>(p);
    uint32_t expected = 0;
    // Only an area whose magic is still 0 is marked, so several openers can do this at once and
    // another value is left alone.
    std::atomic_ref<uint32_t>(s->area_->magic).compare_exchange_strong(expected, kCsScriptMagic);
    return s;
}

CsScript::~CsScript() {
    if (area_) munmap(area_, sizeof(CsScriptArea));
    if (fd_ >= 0) ::close(fd_);
}

// All or nothing: when the free space is too small, no byte is stored and the caller can try again
// after the reader has taken some.
bool CsScript::put(CsStream& stream, const std::vector<uint8_t>& bytes) {
    const uint32_t written = TlScript::get(stream.written);
    if (written - TlScript::get(stream.taken) + bytes.size() > kCsStreamBytes) return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        std::atomic_ref<uint8_t>(stream.bytes[(written + i) % kCsStreamBytes])
            .store(bytes[i], std::memory_order_relaxed);
    TlScript::set(stream.written, written + uint32_t(bytes.size()));
    return true;
}

std::vector<uint8_t> CsScript::journal(const CsStream& stream) {
    const uint32_t written = TlScript::get(stream.written);
    // Older bytes have been overwritten, so at most the last kCsStreamBytes are returned: with 10
    // more than that written, reading starts at 10.
    const uint32_t from = written > kCsStreamBytes ? written - kCsStreamBytes : 0;
    std::vector<uint8_t> out;
    for (uint32_t i = from; i != written; ++i)
        out.push_back(
            std::atomic_ref<uint8_t>(const_cast<uint8_t&>(stream.bytes[i % kCsStreamBytes]))
                .load(std::memory_order_relaxed));
    return out;
}

void CsScript::setService(uint8_t service, const CsServiceScript& script) {
    CsServiceScript& s = area_->service[service];
    // Flags go to 0 first and get their new value last, so a request served in between does not
    // send a half-copied reply.
    TlScript::set(s.flags, 0);
    TlScript::set(s.length, script.length);
    TlScript::set(s.delayUs, script.delayUs);
    TlScript::copyIn(s.reply, script.reply, sizeof s.reply);
    TlScript::set(s.flags, script.flags);
}

// Number 2 selects the second queue and any other number the first. A full queue returns false and
// drops nothing.
bool CsScript::pushUart(unsigned uart, const uint8_t record[8]) {
    CsMonitorScript& m = area_->monitors;
    const unsigned q = uart == 2 ? 1 : 0;
    const uint32_t w = TlScript::get(m.uartWrite[q]);
    if (w - TlScript::get(m.uartRead[q]) >= kCsUartQueue) return false;
    TlScript::copyIn(m.uart[q][w % kCsUartQueue], record, 8);
    TlScript::set(m.uartWrite[q], w + 1);
    return true;
}

bool CsScript::pushType6(const uint8_t record[18]) {
    CsMonitorScript& m = area_->monitors;
    const uint32_t w = TlScript::get(m.type6Write);
    if (w - TlScript::get(m.type6Read) >= kCsType6Queue) return false;
    TlScript::copyIn(m.type6[w % kCsType6Queue], record, 18);
    TlScript::set(m.type6Write, w + 1);
    return true;
}

// Leaves the bytes in the stream; the caller reports with take() how many it really used, which
// may be fewer.
std::vector<uint8_t> CsScript::pending(CsStream& stream, size_t max) {
    const uint32_t written = TlScript::get(stream.written);
    const uint32_t taken = TlScript::get(stream.taken);
    std::vector<uint8_t> out;
    for (uint32_t i = taken; i != written && out.size() < max; ++i)
        out.push_back(std::atomic_ref<uint8_t>(stream.bytes[i % kCsStreamBytes])
                          .load(std::memory_order_relaxed));
    return out;
}

void CsScript::take(CsStream& stream, size_t n) {
    TlScript::add(stream.taken, uint32_t(n));
}

// Unlike put() this does not look at the read counter: the newest bytes overwrite the oldest, as a
// journal needs.
void CsScript::record(CsStream& stream, const uint8_t* bytes, size_t n) {
    const uint32_t written = TlScript::get(stream.written);
    for (size_t i = 0; i < n; ++i)
        std::atomic_ref<uint8_t>(stream.bytes[(written + i) % kCsStreamBytes])
            .store(bytes[i], std::memory_order_relaxed);
    TlScript::set(stream.written, written + uint32_t(n));
}

} // namespace dprsim
