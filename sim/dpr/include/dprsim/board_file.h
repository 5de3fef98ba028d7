// The simulated dual-port-RAM board: one file "dpr<N>.mem" in VCI_SIM_DIR per board, mapped
// shared by the card's firmware (dprfw) and the driver stand-in (sim/windrv) in the PC process.
//
// File layout (the header in the host's own byte order: both ends run on this machine):
//   0x0000  control page, 4 KB
//           0x000 magic "VDPRBRD1", 0x008 u32 layout version (1), 0x00C u32 pages,
//           0x010 u32 I/O base, 0x014 u32 memory address, 0x018 u32 memory size in KB,
//           0x01C u32 interrupt, 0x020 u32 bus, 0x024 u32 slot, 0x028 u32 board number
//           0x100 u16 registers[DPR_PORTS] (page, control/reset lines, configuration, ...)
//           0x200 u32 owner of each of the DPR_SEMAPHORES hardware semaphores (0 none, 1 host,
//                 2 card)
//           0x300 u32 pid of the firmware, 0x304 u32 pages whose firmware runs (bit p: page p+1),
//           0x308 u32 per page: the resets of its slave
//           0x380 u32 per card event (kBoardEvents): the times the card raised it
//           0x400 u32 count of host accesses noted, 0x800 the last kHostAccessLogEntries of
//                 them, 8 bytes each (kind, length, offset, value)
//   0x1000  page 1, then page 2 ... (DPR_WINDOW_BYTES each, little-endian contents)
// A file of any other size, magic or page count is no board.
//
// Every access goes through atomics: the two ends are other processes, and in tests other
// threads. Registers, semaphores and the words of a page use acquire loads and release stores,
// single bytes relaxed ones.
#pragma once
#include "dpr/dpr_layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dprsim {

constexpr uint32_t kControlBytes = 0x1000;
constexpr uint32_t kPageBytes = DPR_WINDOW_BYTES;
constexpr uint32_t kLayoutVersion = 1;
// The card's events (a socket driver signals them to the PC): 0-3 a channel's rings, 4-8 the
// monitor rings.
constexpr unsigned kBoardEvents = 16;

// "dir/dpr<board>.mem"
std::string boardFilePath(const std::string& dir, unsigned board);
// The name the files of one slave of a board are named after (its TL and CS scripts, its flash):
// the board's path for page 1, "dir/dpr<board>-p<page>.mem" for the others (no such file is
// made; only the names derived from it are).
std::string slaveFilesPath(const std::string& boardPath, unsigned page);
// The file size of a board of that many pages.
constexpr uint64_t boardFileBytes(unsigned pages) {
    return kControlBytes + uint64_t(pages) * kPageBytes;
}
// Where page `page` (1-based) starts in the file.
constexpr uint64_t pageFileOffset(unsigned page) {
    return kControlBytes + uint64_t(page - 1) * kPageBytes;
}

struct BoardSpec {
    uint32_t board = 1; // 1 or 2
    uint32_t pages = 1; // 1 to DPR_PAGES_MAX
    uint16_t config = 0;
    uint32_t ioBase = 0;
    uint32_t memoryAddress = 0;
    uint32_t memorySizeKb = 16;
    uint32_t interrupt = 0;
    uint32_t bus = 0;
    uint32_t slot = 0;
};

// A 16-bit word as the board's memory holds it (little-endian) and back: raw is the word's
// two bytes read as one host value.
inline uint16_t wordFromMemory(uint16_t raw) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&raw);
    return uint16_t(b[0] | b[1] << 8);
}
inline uint16_t wordToMemory(uint16_t value) {
    uint16_t raw;
    uint8_t* b = reinterpret_cast<uint8_t*>(&raw);
    b[0] = uint8_t(value);
    b[1] = uint8_t(value >> 8);
    return raw;
}

enum class Side : uint32_t { Host = 1, Card = 2 };

// One access of the host as the board saw it: a memory request of the driver or a window
// access to the semaphores (offset from DPR_SEMAPHORE_OFFSET on), a port request, or a note a
// test adds (its lock and page hooks) to keep its own steps in the same order.
enum class HostAccessKind : uint8_t {
    None = 0,
    MemoryRead,
    MemoryWrite,
    PortRead,
    PortWrite,
    Note
};
struct HostAccess {
    HostAccessKind kind;
    uint8_t length;  // bytes, at most 255
    uint16_t offset; // DPR offset, port, or the note's code
    uint32_t value;  // the first bytes moved (little-endian, at most 4), the port's or note's value
    bool operator==(const HostAccess&) const = default;
};
constexpr unsigned kHostAccessLogEntries = 256;

class BoardFile {
  public:
    // A new board, written aside (zeroed pages, page 1 selected, every slave held in reset);
    // publish() puts it under its name, so an opener never sees half of it. Null on failure.
    static std::unique_ptr<BoardFile> createAside(const std::string& path, const BoardSpec& spec);
    // The board under that name; null when there is none or the file is not a board.
    static std::unique_ptr<BoardFile> open(const std::string& path);
    ~BoardFile();
    BoardFile(const BoardFile&) = delete;
    BoardFile& operator=(const BoardFile&) = delete;

    bool publish();
    // Removes the file (the mappings stay valid).
    void unlinkFile();

    const BoardSpec& spec() const { return spec_; }
    unsigned pages() const { return spec_.pages; }
    bool hasPage(unsigned page) const { return page >= 1 && page <= spec_.pages; }
    // The descriptor of the file, for mapping pages into a window.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // ---- page memory (offset within the page; absent pages and offsets read 0xFF and drop
    // writes) ----
    uint8_t loadByte(unsigned page, uint32_t offset) const;
    void storeByte(unsigned page, uint32_t offset, uint8_t value);
    uint16_t loadWord(unsigned page, uint32_t offset) const; // little-endian, even offset
    void storeWord(unsigned page, uint32_t offset, uint16_t value);
    // The page's bytes for firmware that works on them itself (through std::atomic_ref); null
    // for an absent page.
    uint8_t* pageBytes(unsigned page);

    // ---- registers (0 for a port outside DPR_PORTS, whose writes are dropped) ----
    uint16_t reg(unsigned port) const;
    void setReg(unsigned port, uint16_t value);
    // The slave of `page` runs: bit page-1 of the control register is set.
    bool slaveReleased(unsigned page) const;
    // How often that bit was cleared (the slave's resets, also those too short to be seen).
    uint32_t resetCount(unsigned page) const;

    // ---- hardware semaphores (n < DPR_SEMAPHORES; others do nothing and read 1) ----
    // Asks for semaphore n: granted unless the other side holds it. True when `side` holds it.
    bool request(Side side, unsigned n);
    // Gives it back when `side` holds it.
    void release(Side side, unsigned n);
    // What `side` reads from the register: 0 while it holds it, 1 otherwise.
    uint16_t view(Side side, unsigned n) const;
    // 0 none, else the holder.
    uint32_t owner(unsigned n) const;
    // A write of `value` by `side` to the register: bit 0 clear asks, set gives back.
    void write(Side side, unsigned n, uint16_t value);

    // ---- the host's accesses (written by the driver stand-in; lock-free, so a signal handler
    // may note one) ----
    void noteHostAccess(HostAccessKind kind, uint32_t offset, uint32_t length, uint32_t value);
    // The last kHostAccessLogEntries, oldest first (read them while the host is quiet).
    std::vector<HostAccess> hostAccesses() const;
    void clearHostAccesses();

    // ---- the card's events (n < kBoardEvents; others do nothing and count 0) ----
    void raiseEvent(unsigned n);
    uint32_t eventCount(unsigned n) const;

    // ---- firmware ----
    void setFirmwarePid(uint32_t pid);
    uint32_t firmwarePid() const;
    void setFirmwareRunning(unsigned page, bool running);
    bool firmwareRunning(unsigned page) const;

  private:
    BoardFile() = default;
    uint8_t* control(uint32_t offset) const { return base_ + offset; }
    std::string path_;
    std::string asidePath_;
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
    BoardSpec spec_;
};

} // namespace dprsim
