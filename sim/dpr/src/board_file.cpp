/*
 * Keeps a simulated board in one file mapped shared, so that processes which open the same file
 * see the same memory, registers and semaphores. A board is first built under a temporary name and
 * gets its real name from publish(), while open() maps a file only after its header and size
 * agree. The first part of the mapping holds the control data, with the memory pages at
 * pageFileOffset(). Control words change by atomic operations, and a semaphore is a word that
 * holds its owner or 0.
 */
#include "dprsim/board_file.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dprsim {
namespace {

constexpr char kMagic[8] = {'V', 'D', 'P', 'R', 'B', 'R', 'D', '1'};
// Registers take two bytes per port, while semaphores and counters take four bytes each, all as
// offsets from the start of the control data.
constexpr uint32_t kRegisters = 0x100;
constexpr uint32_t kSemaphores = 0x200;
constexpr uint32_t kFirmwarePid = 0x300;
constexpr uint32_t kFirmwareRunning = 0x304;
// There is room for 30 counters before kCardEvents at 0x380, so DPR_PAGES_MAX must stay within
// that.
constexpr uint32_t kResetCounts = 0x308; // u32 per page: the resets its slave went through
constexpr uint32_t kCardEvents = 0x380;  // u32 per event: the times the card raised it
constexpr uint32_t kHostAccessCount = 0x400;
constexpr uint32_t kHostAccessLog = 0x800;
static_assert(kHostAccessLog + 8 * kHostAccessLogEntries <= kControlBytes, "the control page");

// The layout is the file format: 8 + 9 * 4 = 44 bytes, 0x2C. A change to it needs a new
// kLayoutVersion, since open() relies on that to refuse files laid out differently. The
// configuration is not here because it lives in its port register.
struct Header {
    char magic[8];
    uint32_t version;
    uint32_t pages;
    uint32_t ioBase;
    uint32_t memoryAddress;
    uint32_t memorySizeKb;
    uint32_t interrupt;
    uint32_t bus;
    uint32_t slot;
    uint32_t board;
};
static_assert(sizeof(Header) == 0x2C, "the header ends before the registers");

// The address must be aligned for T; the mapping itself starts on a memory page, so an aligned
// offset is enough. The reference is valid only while the mapping exists.
template <class T> std::atomic_ref<T> at(uint8_t* p) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(p));
}

uint8_t* mapWhole(int fd, size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

} // namespace

std::string boardFilePath(const std::string& dir, unsigned board) {
    return dir + "/dpr" + std::to_string(board) + ".mem";
}

// Page 1 keeps the board's own path. For page 2, "x/dpr1.mem" gives "x/dpr1-p2.mem", and a path
// without the suffix, "x/board", gives "x/board-p2.mem".
std::string slaveFilesPath(const std::string& boardPath, unsigned page) {
    if (page <= 1) return boardPath;
    const std::string suffix = ".mem";
    std::string stem = boardPath;
    if (stem.size() > suffix.size() &&
        stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return stem + "-p" + std::to_string(page) + suffix;
}

std::unique_ptr<BoardFile> BoardFile::createAside(const std::string& path, const BoardSpec& spec) {
    if (spec.pages < 1 || spec.pages > DPR_PAGES_MAX) return nullptr;
    std::unique_ptr<BoardFile> b(new BoardFile());
    b->path_ = path;
    // The process id keeps two processes that create the same board from writing into one
    // temporary file.
    b->asidePath_ = path + ".new." + std::to_string(getpid());
    b->spec_ = spec;
    b->bytes_ = size_t(boardFileBytes(spec.pages));
    b->fd_ = ::open(b->asidePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (b->fd_ < 0) return nullptr;
    // Growing the empty file fills it with zeros, which is the starting state the rest relies on:
    // semaphores free, counters at 0 and the control register holding every slave in reset.
    if (ftruncate(b->fd_, off_t(b->bytes_)) != 0 || !(b->base_ = mapWhole(b->fd_, b->bytes_))) {
        ::unlink(b->asidePath_.c_str());
        // The descriptor is closed by the destructor when b goes out of scope.
        return nullptr;
    }
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kLayoutVersion;
    h.pages = spec.pages;
    h.ioBase = spec.ioBase;
    h.memoryAddress = spec.memoryAddress;
    h.memorySizeKb = spec.memorySizeKb;
    h.interrupt = spec.interrupt;
    h.bus = spec.bus;
    h.slot = spec.slot;
    h.board = spec.board;
    std::memcpy(b->base_, &h, sizeof h);
    b->setReg(DPR_PORT_PAGE, 1);
    b->setReg(DPR_PORT_CONFIG, spec.config);
    return b;
}

std::unique_ptr<BoardFile> BoardFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    Header h{};
    const bool headerRead = fstat(fd, &st) == 0 && pread(fd, &h, sizeof h, 0) == ssize_t(sizeof h);
    // The size must match exactly, because touching a mapped page that lies beyond the end of the
    // file would kill the process with a bus error.
    const bool valid = headerRead && std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 &&
                       h.version == kLayoutVersion && h.pages >= 1 && h.pages <= DPR_PAGES_MAX &&
                       uint64_t(st.st_size) == boardFileBytes(h.pages);
    uint8_t* base = valid ? mapWhole(fd, size_t(st.st_size)) : nullptr;
    if (!base) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<BoardFile> b(new BoardFile());
    b->path_ = path;
    b->fd_ = fd;
    b->base_ = base;
    b->bytes_ = size_t(st.st_size);
    b->spec_ = BoardSpec{h.board,        h.pages,     uint16_t(0), h.ioBase, h.memoryAddress,
                         h.memorySizeKb, h.interrupt, h.bus,       h.slot};
    // Read from the register, as the header has no such field; the copy in spec_ is the value at
    // the time of opening.
    b->spec_.config = b->reg(DPR_PORT_CONFIG);
    return b;
}

BoardFile::~BoardFile() {
    if (base_) munmap(base_, bytes_);
    if (fd_ >= 0) ::close(fd_);
    // A path is left here only while the board is unpublished, so an abandoned board leaves no
    // file behind.
    if (!asidePath_.empty()) ::unlink(asidePath_.c_str());
}

bool BoardFile::publish() {
    if (asidePath_.empty()) return true;
    // The contents are written out before the rename, which replaces an existing file in one step,
    // so nobody can open a half-built board under the real name. On failure the temporary path is
    // kept, so the call can be repeated.
    if (msync(base_, bytes_, MS_SYNC) != 0 || rename(asidePath_.c_str(), path_.c_str()) != 0)
        return false;
    asidePath_.clear();
    return true;
}

void BoardFile::unlinkFile() {
    ::unlink(asidePath_.empty() ? path_.c_str() : asidePath_.c_str());
    // Cleared so that the destructor does not unlink again; the mapping stays usable until then.
    asidePath_.clear();
}

uint8_t* BoardFile::pageBytes(unsigned page) {
    return hasPage(page) ? base_ + pageFileOffset(page) : nullptr;
}

uint8_t BoardFile::loadByte(unsigned page, uint32_t offset) const {
    if (!hasPage(page) || offset >= kPageBytes) return 0xFF;
    // Relaxed order: a byte says nothing about other writes. To hand data over, store it first and
    // then a word with storeWord(), whose release pairs with the acquire in loadWord().
    return at<uint8_t>(base_ + pageFileOffset(page) + offset).load(std::memory_order_relaxed);
}

void BoardFile::storeByte(unsigned page, uint32_t offset, uint8_t value) {
    if (!hasPage(page) || offset >= kPageBytes) return;
    at<uint8_t>(base_ + pageFileOffset(page) + offset).store(value, std::memory_order_relaxed);
}

uint16_t BoardFile::loadWord(unsigned page, uint32_t offset) const {
    // The parity test also catches offset 0xFFFFFFFF, where offset + 1 wraps to 0 and passes the
    // range test.
    if (!hasPage(page) || offset + 1 >= kPageBytes || offset % 2) return 0xFFFF;
    return wordFromMemory(
        at<uint16_t>(base_ + pageFileOffset(page) + offset).load(std::memory_order_acquire));
}

void BoardFile::storeWord(unsigned page, uint32_t offset, uint16_t value) {
    if (!hasPage(page) || offset + 1 >= kPageBytes || offset % 2) return;
    at<uint16_t>(base_ + pageFileOffset(page) + offset)
        .store(wordToMemory(value), std::memory_order_release);
}

uint16_t BoardFile::reg(unsigned port) const {
    if (port >= DPR_PORTS) return 0;
    return at<uint16_t>(control(kRegisters + 2 * port)).load(std::memory_order_acquire);
}

void BoardFile::setReg(unsigned port, uint16_t value) {
    if (port >= DPR_PORTS) return;
    // One exchange gives the old value and sets the new one, so two writers cannot both count the
    // same falling line.
    const uint16_t old =
        at<uint16_t>(control(kRegisters + 2 * port)).exchange(value, std::memory_order_acq_rel);
    if (port != DPR_PORT_CONTROL) return;
    // A slave whose line goes low is reset, however short the pulse.
    const uint16_t asserted = uint16_t(old & ~value);
    // For example, 0x0003 followed by 0x0001 leaves 0x0002 in asserted, and only page 2 is
    // counted. Writing the same value again counts nothing.
    for (unsigned page = 1; page <= DPR_PAGES_MAX; ++page)
        if (asserted >> (page - 1) & 1u)
            at<uint32_t>(control(kResetCounts + 4 * (page - 1)))
                .fetch_add(1, std::memory_order_acq_rel);
}

void BoardFile::raiseEvent(unsigned n) {
    if (n < kBoardEvents)
        at<uint32_t>(control(kCardEvents + 4 * n)).fetch_add(1, std::memory_order_acq_rel);
}

uint32_t BoardFile::eventCount(unsigned n) const {
    return n < kBoardEvents
               ? at<uint32_t>(control(kCardEvents + 4 * n)).load(std::memory_order_acquire)
               : 0;
}

uint32_t BoardFile::resetCount(unsigned page) const {
    if (page < 1 || page > DPR_PAGES_MAX) return 0;
    return at<uint32_t>(control(kResetCounts + 4 * (page - 1))).load(std::memory_order_acquire);
}

bool BoardFile::slaveReleased(unsigned page) const {
    return page >= 1 && page <= 16 && (reg(DPR_PORT_CONTROL) >> (page - 1) & 1u);
}

// Takes the semaphore only when it is free, and also answers true when the side already owns it. A
// refused request is not remembered, so the side must ask again. No Side may have the value 0,
// which means free.
bool BoardFile::request(Side side, unsigned n) {
    if (n >= DPR_SEMAPHORES) return false;
    auto owner = at<uint32_t>(control(kSemaphores + 4 * n));
    uint32_t expected = 0;
    owner.compare_exchange_strong(expected, uint32_t(side), std::memory_order_acq_rel);
    return owner.load(std::memory_order_acquire) == uint32_t(side);
}

void BoardFile::release(Side side, unsigned n) {
    if (n >= DPR_SEMAPHORES) return;
    // Only the owner's release takes effect; the other side's leaves the word as it is.
    uint32_t expected = uint32_t(side);
    at<uint32_t>(control(kSemaphores + 4 * n))
        .compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

// A side reads 0 when it holds the semaphore and 1 when it is free or held by the other side.
uint16_t BoardFile::view(Side side, unsigned n) const {
    return owner(n) == uint32_t(side) ? 0 : 1;
}

uint32_t BoardFile::owner(unsigned n) const {
    if (n >= DPR_SEMAPHORES) return 0;
    return at<uint32_t>(control(kSemaphores + 4 * n)).load(std::memory_order_acquire);
}

// Only bit 0 counts. A request made this way reports no result, so the side has to read view() to
// learn whether it got the semaphore.
void BoardFile::write(Side side, unsigned n, uint16_t value) {
    if (value & 1u)
        release(side, n);
    else
        request(side, n);
}

void BoardFile::setFirmwarePid(uint32_t pid) {
    at<uint32_t>(control(kFirmwarePid)).store(pid, std::memory_order_release);
}

uint32_t BoardFile::firmwarePid() const {
    return at<uint32_t>(control(kFirmwarePid)).load(std::memory_order_acquire);
}

void BoardFile::setFirmwareRunning(unsigned page, bool running) {
    if (page < 1 || page > 32) return;
    // All pages share this word, so bits are changed by atomic or/and; a plain read and write back
    // could lose the change of another page.
    auto word = at<uint32_t>(control(kFirmwareRunning));
    const uint32_t bit = 1u << (page - 1);
    if (running)
        word.fetch_or(bit, std::memory_order_acq_rel);
    else
        word.fetch_and(~bit, std::memory_order_acq_rel);
}

bool BoardFile::firmwareRunning(unsigned page) const {
    if (page < 1 || page > 32) return false;
    return at<uint32_t>(control(kFirmwareRunning)).load(std::memory_order_acquire) >> (page - 1) &
           1u;
}

void BoardFile::noteHostAccess(HostAccessKind kind, uint32_t offset, uint32_t length,
                               uint32_t value) {
    const uint32_t n =
        at<uint32_t>(control(kHostAccessCount)).fetch_add(1, std::memory_order_acq_rel);
    // Packed into one 64-bit word so that an entry is stored whole: kind in bits 0-7, length
    // (capped at 255) in 8-15, the low half of the offset in 16-31, value above. Length 2, offset
    // 0x3FF0 and value 5 give 0x000000053FF002 followed by the kind byte.
    const uint64_t entry = uint64_t(kind) | uint64_t(length > 255 ? 255 : length) << 8 |
                           uint64_t(offset & 0xFFFF) << 16 | uint64_t(value) << 32;
    at<uint64_t>(control(kHostAccessLog + 8 * (n % kHostAccessLogEntries)))
        .store(entry, std::memory_order_release);
}

std::vector<HostAccess> BoardFile::hostAccesses() const {
    const uint32_t n = at<uint32_t>(control(kHostAccessCount)).load(std::memory_order_acquire);
    std::vector<HostAccess> all;
    // The count runs on past the size of the log, whose slots are reused in turn. With three
    // accesses more than it holds, reading starts at 3, the oldest one still there.
    for (uint32_t i = n > kHostAccessLogEntries ? n - kHostAccessLogEntries : 0; i < n; ++i) {
        const uint64_t e = at<uint64_t>(control(kHostAccessLog + 8 * (i % kHostAccessLogEntries)))
                               .load(std::memory_order_acquire);
        all.push_back(HostAccess{HostAccessKind(e & 0xFF), uint8_t(e >> 8), uint16_t(e >> 16),
                                 uint32_t(e >> 32)});
    }
    return all;
}

void BoardFile::clearHostAccesses() {
    for (unsigned i = 0; i < kHostAccessLogEntries; ++i)
        at<uint64_t>(control(kHostAccessLog + 8 * i)).store(0, std::memory_order_relaxed);
    // The count goes last, with release, so whoever reads the 0 also sees the emptied slots.
    at<uint32_t>(control(kHostAccessCount)).store(0, std::memory_order_release);
}

} // namespace dprsim
