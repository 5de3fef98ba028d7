/*
 * Opens one of three device drivers, finds up to two DPRAM boards behind it, and maps, tests and
 * copies their memory through control requests. One static record holds the handle, the mutex and
 * the board data. Opening closes what was open, then queries the boards; the query decides which
 * is the master, and mapping or counting pages fails until it has. The exported DPRAM functions
 * nest under one lock, so that lock must allow re-entry. The card slots at the end skip it and
 * rely on the atomic handle alone.
 */
#include "legacydpr/dpr_card_slots.h"
#include "legacydpr/dpr_driver.h"

#include "legacydrv/tl_trace.h"

#include "dpr/dpr_layout.h"
#include "outside/win_device.h"
#include "platform/named_lock.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr uint8_t kPageTestByte = 0x55;

struct Driver {
    plat::CriticalSection lock;      // the open, query, page count and close
    std::atomic<int32_t> handle{-1}; // read without the lock by the card slots
    uint16_t mode = 0;
    std::shared_ptr<plat::NamedLock> mutex;
    bool mutexHeld = false;
    // The index of the master in `board`, 0 or 1. It must be compared with BOARD_INFO_NO_MASTER
    // before it is used as an index.
    uint32_t master = BOARD_INFO_NO_MASTER;
    uint16_t boards = 0;
    DPRAMBoard board[2] = {};
};

Driver& driver() {
    static Driver d;
    return d;
}

struct Locked : std::lock_guard<plat::CriticalSection> {
    Locked() : std::lock_guard<plat::CriticalSection>(driver().lock) {}
};

WinDevAddr addressOf(const void* p) {
    return WinDevAddr(uintptr_t(p));
}

// Without an open handle nothing is sent and the result is false. Only a return of exactly 1
// counts as success.
bool request(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
             uint32_t* returned = nullptr) {
    const int32_t h = driver().handle.load(std::memory_order_acquire);
    return h >= 0 && windev_control(h, code, in, inSize, out, outSize, returned) == 1;
}

uint32_t onBoard(uint32_t code, unsigned physical) {
    return physical ? code + WIN_DPR_BOARD2 : code;
}

// The buffer's address travels inside the input record, for reads as well, so the driver fills
// `data` although it is const here. The unit of `count`, bytes or words, depends on the code.
bool transfer(uint32_t code, unsigned physical, uint32_t offset, const void* data, uint32_t count) {
    const WinDprTransfer t{offset, addressOf(data), count};
    return request(onBoard(code, physical), &t, sizeof t, nullptr, 0);
}

bool readPort(unsigned physical, uint32_t port, uint16_t* value) {
    *value = 0;
    return transfer(WIN_DPR_PORT_READ, physical, port, value, 1);
}

void writeRegister(unsigned physical, uint32_t reg, uint8_t value) {
    transfer(WIN_DPR_REG_WRITE, physical, reg, &value, 1);
}

uint8_t* mapWindow(unsigned physical) {
    WinDevAddr a = 0;
    if (!request(onBoard(WIN_DPR_MAP_WINDOW, physical), nullptr, 0, &a, sizeof a)) return nullptr;
    return reinterpret_cast<uint8_t*>(uintptr_t(a));
}

// The physical board of a logical one (1 the master, 2 the other), or -1 / -7.
int physicalBoard(uint16_t board) {
    const Driver& d = driver();
    // Logical numbers start at 1 and physical ones at 0. With physical board 1 as the master,
    // logical 1 gives 1 and logical 2 gives 0.
    if (board != 1 && board != 2) return -1;
    if (d.master == BOARD_INFO_NO_MASTER) return -7;
    if (board == 2 && d.boards < 2) return -1;
    return int(board == 1 ? d.master : 1 - d.master);
}

// Unlocks only a mutex that was really obtained, so it can also be called when none is held.
void releaseMutex() {
    Driver& d = driver();
    if (d.mutex && d.mutexHeld) d.mutex->unlock();
    d.mutexHeld = false;
    d.mutex.reset();
}

void forgetBoards() {
    Driver& d = driver();
    d.master = BOARD_INFO_NO_MASTER;
    d.boards = 0;
    d.board[0] = d.board[1] = DPRAMBoard{};
}

void closeHandle() {
    Driver& d = driver();
    // The exchange hands the handle to one caller only, so two closes at the same time cannot
    // close it twice; DrvClose comes here without the lock.
    const int32_t h = d.handle.exchange(-1, std::memory_order_acq_rel);
    if (h >= 0) windev_close(h);
}

void put(uint32_t* out, uint32_t v) {
    if (out) *out = v;
}
void put(uint16_t* out, uint16_t v) {
    if (out) *out = v;
}

} // namespace

uint16_t DPRAMDriverOpen(uint32_t* memoryAddress, uint16_t* pages, uint32_t* secondMemoryAddress,
                         uint16_t* secondPages, uint16_t mode) {
    Locked locked;
    Driver& d = driver();
    // An earlier opening is dropped first, so a failed call leaves no driver open, not even the
    // previous one.
    DPRAMDriverClose();
    put(memoryAddress, 0);
    put(pages, 0);
    put(secondMemoryAddress, 0);
    put(secondPages, 0);
    int32_t handle = -1;
    // Only this mode uses the named mutex, which keeps a second process from opening the same
    // device.
    if (mode == DPRAM_MODE_VIREO) {
        bool created = false;
        d.mutex = plat::NamedLock::open(kDpramDriverMutex, created);
        if (!d.mutex) return DPRAM_CANNOT_OPEN;
        // Only a timeout refuses the opening; other results count as holding the mutex.
        if (d.mutex->lock(kDpramDriverMutexWaitMs) == plat::MutexWait::TimedOut) {
            d.mutex.reset();
            return DPRAM_IN_USE;
        }
        d.mutexHeld = true;
        handle = windev_open(WIN_DEVICE_VIREO);
        // Every failing return gives the mutex back: else this process keeps the others out.
        if (handle < 0) {
            releaseMutex();
            return DPRAM_CANNOT_OPEN;
        }
        // Stored before the requests below, because request() takes the handle from the record.
        d.handle.store(handle, std::memory_order_release);
        const uint32_t on = 1, off = 0;
        WinDevAddr window = 0;
        // The window address is asked for between switching on and switching off. If a request
        // fails the address stays 0, which is treated as disabled.
        request(WIN_VIREO_ENABLE, &on, sizeof on, nullptr, 0);
        request(WIN_VIREO_WINDOW_ADDRESS, nullptr, 0, &window, sizeof window);
        request(WIN_VIREO_ENABLE, &off, sizeof off, nullptr, 0);
        if (!window) {
            closeHandle();
            TracePrintf("Vireo driver is available, but disabled\n");
            releaseMutex();
            return DPRAM_DISABLED;
        }
    } else if (mode == DPRAM_MODE_CARD_DRIVER || mode == DPRAM_MODE_PCI) {
        handle =
            windev_open(mode == DPRAM_MODE_PCI ? WIN_DEVICE_PCI_DRIVER : WIN_DEVICE_CARD_DRIVER);
        if (handle < 0) return DPRAM_CANNOT_OPEN;
        d.handle.store(handle, std::memory_order_release);
    } else {
        return DPRAM_CANNOT_OPEN;
    }
    d.mode = mode;
    const BoardInfoRecord info = DPRAMQueryBoards();
    // A driver without boards still counts as opened; the addresses and page counts stay 0.
    if (info.boardCount == 0) return DPRAM_OPENED;
    uint16_t n = 0;
    // When no master could be chosen this call fails, so the record is not indexed with
    // BOARD_INFO_NO_MASTER.
    if (DPRAMCountPages(1, &n) == 0) {
        put(memoryAddress, d.board[d.master].memoryAddress);
        put(pages, n);
    }
    if (mode == DPRAM_MODE_VIREO || d.boards < 2) return DPRAM_OPENED;
    if (DPRAMCountPages(2, &n) == 0) {
        put(secondMemoryAddress, d.board[1 - d.master].memoryAddress);
        put(secondPages, n);
    }
    return DPRAM_OPENED;
}

BoardInfoRecord DPRAMQueryBoards() {
    Locked locked;
    Driver& d = driver();
    BoardInfoRecord info{BOARD_INFO_NOT_FOUND, 0, BOARD_INFO_NOT_FOUND, BOARD_INFO_NOT_FOUND,
                         BOARD_INFO_NO_MASTER, 0};
    // Old results go first, so an early return cannot leave the boards of a previous query behind.
    forgetBoards();
    WinDprBoardQuery q[2] = {};
    q[0].index = 0;
    // The record is both input and output. A board is there only if the request succeeds and the
    // index comes back unchanged.
    if (!request(WIN_DPR_BOARD_QUERY, &q[0], sizeof q[0], &q[0], sizeof q[0]) || q[0].index != 0)
        return info;
    d.boards = 1;
    q[1].index = 1;
    if (request(WIN_DPR_BOARD_QUERY, &q[1], sizeof q[1], &q[1], sizeof q[1]) && q[1].index == 1)
        d.boards = 2;
    info.boardCount = d.boards;
    uint16_t config[2] = {0, 0};
    for (unsigned b = 0; b < d.boards; ++b)
        readPort(b, DPR_PORT_CONFIG, &config[b]);
    if (d.boards == 2 && (config[0] & DPR_CONFIG_MASTER) == (config[1] & DPR_CONFIG_MASTER))
        return info; // the boards cannot be told apart: no master, no pages
    // A single board is the master whatever its configuration bit says.
    d.master = d.boards == 1 || (config[0] & DPR_CONFIG_MASTER) ? 0 : 1;
    for (unsigned b = 0; b < d.boards; ++b)
        d.board[b] = DPRAMBoard{q[b].ioBase, q[b].memoryAddress,
                                uint16_t(q[b].memorySizeKb != 16 ? 1 : 0), 0};
    const uint16_t c = config[d.master];
    // The fields are cut from the low byte: 0x5C gives a cable type of 4, a board info of 3 and a
    // board field of 1.
    info.boardInfo = c >> 3 & 7u;
    info.cableType = c & 7u;
    info.boardField = c >> 6 & 3u;
    info.masterSelector = d.master;
    const uint8_t low = uint8_t(c);
    // This compares the whole low byte, not just the cable type: 0x04 gives 1, but 0x5C gives 0.
    info.pciKind = low == 4 ? 1 : low == 5 || low == 6 ? 2 : 0;
    uint16_t n = 0;
    // The count in `n` is dropped; the call matters because it stores the pages in the board's
    // record.
    for (uint16_t board = 1; board <= d.boards; ++board)
        DPRAMCountPages(board, &n);
    return info;
}

// Selects page after page, writes a test byte to its first address and reads it back. The first
// page that fails ends the count: if page 5 does not answer, the result is 4. The first byte of
// each tested page is overwritten, so this must not run while a slave uses the memory.
int16_t DPRAMCountPages(uint16_t board, uint16_t* count) {
    Locked locked;
    if (count) *count = 0;
    const int physical = physicalBoard(board);
    if (physical < 0) return int16_t(physical);
    uint8_t* window = mapWindow(unsigned(physical));
    if (!window) return -14;
    writeRegister(unsigned(physical), DPR_PORT_CONTROL, 0);
    std::atomic_ref<uint8_t> first(*window);
    uint16_t n = 0;
    for (uint8_t page = 1; page <= DPR_PAGES_MAX; ++page) {
        writeRegister(unsigned(physical), DPR_PORT_PAGE, page);
        first.store(kPageTestByte, std::memory_order_release);
        if (first.load(std::memory_order_acquire) != kPageTestByte) break;
        ++n;
    }
    DPRAMUnmapWindow(window);
    driver().board[physical].pages = n;
    if (count) *count = n;
    return 0;
}

// On success page 1 is selected, and the caller gives the window back with DPRAMUnmapWindow. The
// errors look like negative codes cut to a byte: 242 is -14, while 255 covers both -1 and -7 from
// physicalBoard.
uint16_t DPRAMMapWindow(uint16_t board, uint8_t** window) {
    Locked locked;
    if (window) *window = nullptr;
    const int physical = physicalBoard(board);
    if (physical < 0) return 255;
    uint8_t* w = mapWindow(unsigned(physical));
    if (!w) return 242;
    writeRegister(unsigned(physical), DPR_PORT_CONTROL, 0);
    writeRegister(unsigned(physical), DPR_PORT_PAGE, 1);
    if (window) *window = w;
    return 0;
}

// Returns what the driver reports as returned, which stays 0 when no driver is open.
uint32_t DPRAMUnmapWindow(uint8_t* window) {
    const WinDevAddr a = addressOf(window);
    uint32_t returned = 0;
    request(WIN_DPR_UNMAP_WINDOW, &a, sizeof a, nullptr, 0, &returned);
    return returned;
}

void DPRAMDriverClose() {
    Locked locked;
    const uint32_t off = 0;
    // Must come before the handle is closed. It is sent in each mode, and its result is ignored.
    request(WIN_VIREO_ENABLE, &off, sizeof off, nullptr, 0);
    closeHandle();
    // The mutex goes last, after the device is closed, so a waiting process does not get in while
    // this one still has it open.
    releaseMutex();
    forgetBoards();
}

size_t DPRAMBoardText(char* text, size_t size) {
    Locked locked;
    const Driver& d = driver();
    // Without a known master, board 0 is shown as the master so that the index stays valid.
    const unsigned m = d.master == BOARD_INFO_NO_MASTER ? 0 : d.master;
    const DPRAMBoard& master = d.board[m];
    const DPRAMBoard& slave = d.board[1 - m];
    const int n =
        std::snprintf(text, size,
                      "base I/O address flag of master board %x \r\n"
                      "base I/O address flag of slave board %x \r\n"
                      "memory address of master board (C_SetMemoryAddress() will set) %ul \r\n"
                      "memory address of slave  board (C_SetMemoryAddress() will set) %ul \r\n"
                      "MasterBlockMode %x     [0: page mode only (1x16kByte reserved)] \r\n"
                      "SlaveBlockMode %x      [1: block mode allowed]\r\n",
                      master.ioBase, slave.ioBase, master.memoryAddress, slave.memoryAddress,
                      unsigned(master.blockMode), unsigned(slave.blockMode));
    // This is the length the full text needs, without the final zero. It can exceed what fitted
    // into `size`.
    return n < 0 ? 0 : size_t(n);
}

DPRAMDriverState DPRAMDriverSnapshot() {
    Locked locked;
    const Driver& d = driver();
    return DPRAMDriverState{d.handle.load(),          d.mode,     d.master, d.boards,
                            {d.board[0], d.board[1]}, d.mutexHeld};
}

// ---- the maker's driver's card slots ----

void DrvWritePort(uint32_t port, uint16_t value) {
    // Bit 0 of the port number picks the board and is removed from the port: 0x301 means port
    // 0x300 on board 1.
    transfer(WIN_DPR_PORT_WRITE, port & 1u, port & ~1u, &value, 1);
}

uint16_t DrvReadPort(uint32_t port) {
    uint16_t v = 0;
    // A failed read gives 0, which the caller cannot tell from a port that holds 0.
    if (!transfer(WIN_DPR_PORT_READ, port & 1u, port & ~1u, &v, 1)) return 0;
    return v;
}

void DrvWriteMemory(uint16_t board, const void* source, uint16_t offset, uint16_t length) {
    if (board > 1 || !source || length == 0) return;
    // Words are used only when offset and length are both even: offset 2 with length 6 goes as 3
    // words, offset 3 with length 6 as 6 bytes.
    const bool bytes = (offset | length) & 1u;
    transfer(bytes ? WIN_DPR_MEM_BYTE_WRITE : WIN_DPR_MEM_WORD_WRITE, board, offset, source,
             bytes ? length : length / 2u);
}

uint32_t DrvReadMemory(uint16_t board, void* destination, uint16_t offset, uint16_t length) {
    // Without a destination the bytes land in a 32-bit value: more than 4 would overrun it.
    if (board > 1 || length == 0 || (!destination && length > 4)) return 0;
    uint8_t value[4] = {0, 0, 0, 0};
    void* into = destination ? destination : value;
    const bool bytes = (offset | length) & 1u;
    if (!transfer(bytes ? WIN_DPR_MEM_BYTE_READ : WIN_DPR_MEM_WORD_READ, board, offset, into,
                  bytes ? length : length / 2u))
        return 0;
    // With a destination the result is 0 on success as well as on failure. Without one the bytes
    // are put together little-endian: 34 12 read with length 2 gives 0x1234.
    if (destination) return 0;
    return uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 |
           uint32_t(value[3]) << 24;
}

// Closes only the handle. The mutex and the board data stay until DPRAMDriverClose or the next
// opening.
void DrvClose() {
    closeHandle();
}
