/*
 * Gives a process memory windows onto two simulated boards and serves the driver requests that
 * touch them. A window is a fixed address range whose first part shows the board page the page
 * register selects and whose rest is the semaphore page; page writes, through a request or another
 * handle, swap the mapping underneath it. Requests enter through control, which checks sizes,
 * hands port and memory work to transfer and then logs what was served. The windows of the whole
 * process sit in one list under g_lock, and each mapping change also takes the trap lock, g_lock
 * first.
 */
#include "windrv/window_boards.h"

#include "board_memory.h"
#include "trapped_pages.h"

#include "outside/win_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace windrv {
namespace {

// The process's windows: every window of a board shows the page its register selects, so a page
// write through any handle remaps all of them.
// A window's own memory (a memory file, mapped a second time as its backdoor) holds what it
// shows while its board has no page selected, and the view of the semaphores behind it.
struct Window {
    // Shared ownership keeps the board open while the window exists: the trap slots hold a bare
    // pointer to it.
    std::shared_ptr<dprsim::BoardFile> board;
    // Start of kWindowSpan bytes: DPR_WINDOW_BYTES of board page, then the semaphore page.
    uint8_t* base;
    int scratch;       // the memory file, kWindowSpan bytes
    uint8_t* backdoor; // all of it, writable
    int pageSlot;      // the trap slot while the window shows no memory
    // Either slot is -1 when there is none; trapRemoveLocked ignores that value.
    int semaphoreSlot;
};
// Guards windows() and the mappings behind it. It is taken before the trap lock, never while
// holding it.
std::mutex g_lock;
std::vector<Window>& windows() {
    static std::vector<Window> w;
    return w;
}
// Shows `page` in the window: the board's page, or no memory. Under g_lock.
bool showPage(Window& w, uint16_t page) {
    bool ok = true;
    trapLock();
    if (w.board->hasPage(page)) {
        // MAP_FIXED replaces the old mapping in place, so the address the caller already holds
        // stays good.
        ok = mmap(w.base, DPR_WINDOW_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                  w.board->fd(), off_t(dprsim::pageFileOffset(page))) != MAP_FAILED;
        // The slot goes under the same hold of the trap lock as the new mapping. Otherwise a trap
        // could close the page and make board memory read-only.
        if (ok && w.pageSlot >= 0) {
            trapRemoveLocked(w.pageSlot);
            w.pageSlot = -1;
        }
    } else if (w.pageSlot < 0) {
        // A window that already has its slot skips this branch. The fill comes before the mapping
        // because a NoMemory range must hold 0xFF when its slot is added.
        std::memset(w.backdoor, 0xFF, DPR_WINDOW_BYTES);
        // Without traps the memory keeps what is written; with them it stays 0xFF.
        const int prot = trapsAvailable() ? PROT_READ : PROT_READ | PROT_WRITE;
        ok = mmap(w.base, DPR_WINDOW_BYTES, prot, MAP_SHARED | MAP_FIXED, w.scratch, 0) !=
             MAP_FAILED;
        if (ok)
            w.pageSlot = trapAddLocked(w.base, DPR_WINDOW_BYTES, TrapKind::NoMemory, w.board.get(),
                                       w.backdoor);
    }
    trapUnlock();
    return ok;
}

// The slots go first, so that no later fault is emulated on memory about to vanish. It also serves
// a half-built window, whose slots may still be -1, but base must be mapped.
void unmap(Window& w) {
    trapLock();
    trapRemoveLocked(w.pageSlot);
    trapRemoveLocked(w.semaphoreSlot);
    trapUnlock();
    munmap(w.base, kWindowSpan);
    if (w.backdoor) munmap(w.backdoor, kWindowSpan);
    if (w.scratch >= 0) close(w.scratch);
}

uint8_t* addressOf(WinDevAddr a) {
    return reinterpret_cast<uint8_t*>(uintptr_t(a));
}

// The board a per-board request addresses (0 or 1), or -1 for other codes.
int boardOf(uint32_t code) {
    // The board bit is stripped before the comparison, so one case serves both boards. Query and
    // unmap give -1 because they name their board by an index or an address in their input.
    const uint32_t base = code & ~WIN_DPR_BOARD2;
    const bool board2 = code & WIN_DPR_BOARD2;
    switch (base) {
    case WIN_DPR_PORT_READ:
    case WIN_DPR_PORT_WRITE:
    case WIN_DPR_REG_READ:
    case WIN_DPR_REG_WRITE:
    case WIN_DPR_MEM_BYTE_READ:
    case WIN_DPR_MEM_BYTE_WRITE:
    case WIN_DPR_MEM_WORD_READ:
    case WIN_DPR_MEM_WORD_WRITE:
    case WIN_DPR_MAP_WINDOW:
        return board2 ? 1 : 0;
    default:
        return -1;
    }
}

} // namespace

WindowBoards::WindowBoards(const std::string& simDir) {
    // Files are numbered from 1, indexes from 0: index 0 opens board 1.
    for (unsigned i = 0; i < 2; ++i)
        boards_[i] = sharedBoard(dprsim::boardFilePath(simDir, i + 1));
}

WindowBoards::~WindowBoards() {
    // unmapWindow removes the entry from windows_, which ends the loop. It takes g_lock itself, so
    // the loop must finish before the lock below is taken.
    while (!windows_.empty())
        unmapWindow(windows_.back());
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& b : boards_)
        b.reset();
}

bool WindowBoards::isBoardRequest(uint32_t code) {
    return boardOf(code) >= 0 || code == WIN_DPR_BOARD_QUERY || code == WIN_DPR_UNMAP_WINDOW;
}

// Callers may pass an index straight from a request: 2 or more gives null, as does a board that is
// not there.
dprsim::BoardFile* WindowBoards::board(unsigned index) const {
    return index < 2 ? boards_[index].get() : nullptr;
}

uint8_t* WindowBoards::mapWindow(unsigned index) {
    if (!board(index)) return nullptr;
    Window w{boards_[index], nullptr, -1, nullptr, -1, -1};
    // Reserves the whole span without access first, so that the two MAP_FIXED mappings later land
    // side by side in a range nothing else occupies.
    void* reserved = mmap(nullptr, kWindowSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    w.scratch = memfd_create("windrv-window", MFD_CLOEXEC);
    void* backdoor = MAP_FAILED;
    if (w.scratch >= 0 && ftruncate(w.scratch, kWindowSpan) == 0)
        backdoor = mmap(nullptr, kWindowSpan, PROT_READ | PROT_WRITE, MAP_SHARED, w.scratch, 0);
    w.base = reserved == MAP_FAILED ? nullptr : static_cast<uint8_t*>(reserved);
    w.backdoor = backdoor == MAP_FAILED ? nullptr : static_cast<uint8_t*>(backdoor);
    // Cleaned up by hand here, since unmap expects a mapped base.
    if (!w.base || !w.backdoor) {
        if (w.base) munmap(w.base, kWindowSpan);
        if (w.backdoor) munmap(w.backdoor, kWindowSpan);
        if (w.scratch >= 0) close(w.scratch);
        return nullptr;
    }
    // The semaphore page: no access while traps emulate it, plain memory without them.
    uint8_t* semaphores = w.base + DPR_WINDOW_BYTES;
    std::memset(w.backdoor + DPR_WINDOW_BYTES, 0xFF, kWindowSpan - DPR_WINDOW_BYTES);
    const int prot = trapsAvailable() ? PROT_NONE : PROT_READ | PROT_WRITE;
    std::lock_guard<std::mutex> g(g_lock);
    // The file offset equals the offset in the window, so this page and the backdoor at the same
    // offset are the same bytes.
    bool ok = mmap(semaphores, kWindowSpan - DPR_WINDOW_BYTES, prot, MAP_SHARED | MAP_FIXED,
                   w.scratch, DPR_WINDOW_BYTES) != MAP_FAILED;
    if (ok) {
        trapLock();
        w.semaphoreSlot =
            trapAddLocked(semaphores, kWindowSpan - DPR_WINDOW_BYTES, TrapKind::Semaphores,
                          w.board.get(), w.backdoor + DPR_WINDOW_BYTES);
        trapUnlock();
    }
    // The register is read under g_lock, as selectPage writes it: a page change from another
    // thread is either seen here or remaps this window once it is listed.
    if (!ok || !showPage(w, w.board->reg(DPR_PORT_PAGE))) {
        unmap(w);
        return nullptr;
    }
    windows().push_back(w);
    windows_.push_back(w.base);
    return w.base;
}

// Refuses null and any address this object did not map, even if another object in the process did.
bool WindowBoards::unmapWindow(uint8_t* base) {
    auto mine = std::find(windows_.begin(), windows_.end(), base);
    if (!base || mine == windows_.end()) return false;
    windows_.erase(mine);
    // Forgets the cached driver window too, or driverWindow would go on returning an unmapped
    // address.
    for (uint8_t*& d : driverWindows_)
        if (d == base) d = nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    auto& all = windows();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->base != base) continue;
        unmap(*it);
        all.erase(it);
        break;
    }
    return true;
}

uint8_t* WindowBoards::driverWindow(unsigned index) {
    if (index >= 2) return nullptr;
    // Mapped at the first call and reused after. A failed mapping leaves null, so the next call
    // tries again.
    if (!driverWindows_[index]) driverWindows_[index] = mapWindow(index);
    return driverWindows_[index];
}

void WindowBoards::selectPage(unsigned index, uint16_t page) {
    dprsim::BoardFile* b = board(index);
    if (!b) return;
    // Register and windows change under one lock. With two windows open on a board, writing page 3
    // through either handle remaps both.
    std::lock_guard<std::mutex> g(g_lock);
    b->setReg(DPR_PORT_PAGE, page);
    for (Window& w : windows())
        if (w.board.get() == b) showPage(w, page);
}

namespace {

// Notes a port, register or memory request that the board served in its host-access log, with
// the first bytes (at most 4) that it moved.
void noteTransfer(dprsim::BoardFile& b, uint32_t code, const void* in) {
    using Kind = dprsim::HostAccessKind;
    // Runs only after transfer succeeded, which has checked that the input is a whole
    // WinDprTransfer; for a read the caller's buffer is filled by then.
    WinDprTransfer t{};
    std::memcpy(&t, in, sizeof t);
    // The starting values fit a byte write to memory, which falls to the default case.
    Kind kind = Kind::MemoryWrite;
    uint32_t bytes = t.count;
    switch (code & ~WIN_DPR_BOARD2) {
    case WIN_DPR_PORT_READ:
        kind = Kind::PortRead;
        bytes = 2;
        break;
    case WIN_DPR_REG_READ:
        kind = Kind::PortRead;
        bytes = 1;
        break;
    case WIN_DPR_PORT_WRITE:
        kind = Kind::PortWrite;
        bytes = 2;
        break;
    case WIN_DPR_REG_WRITE:
        kind = Kind::PortWrite;
        bytes = 1;
        break;
    case WIN_DPR_MEM_BYTE_READ:
        kind = Kind::MemoryRead;
        break;
    case WIN_DPR_MEM_WORD_READ:
        kind = Kind::MemoryRead;
        bytes = 2 * t.count;
        break;
    case WIN_DPR_MEM_WORD_WRITE:
        bytes = 2 * t.count;
        break;
    default:
        break;
    }
    const uint8_t* data = addressOf(t.data);
    uint32_t first = 0;
    // Lowest address goes to the lowest byte: 0x34, 0x12 gives 0x1234. Three words count 6 bytes,
    // of which the first 4 are kept.
    for (uint32_t i = 0; i < bytes && i < 4; ++i)
        first |= uint32_t(data[i]) << (8 * i);
    b.noteHostAccess(kind, t.offset, bytes, first);
}

} // namespace

bool WindowBoards::control(uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned) {
    if (returned) *returned = 0;
    if (code == WIN_DPR_BOARD_QUERY) return query(in, inSize, out, outSize, returned);
    if (code == WIN_DPR_UNMAP_WINDOW) {
        WinDevAddr a = 0;
        if (!in || inSize != sizeof a || outSize != 0) return false;
        std::memcpy(&a, in, sizeof a);
        return unmapWindow(addressOf(a));
    }
    // From here the code itself must name the board; a code that does not, or a missing board, is
    // refused.
    const int index = boardOf(code);
    if (index < 0 || !board(unsigned(index))) return false;
    if ((code & ~WIN_DPR_BOARD2) == WIN_DPR_MAP_WINDOW) {
        if (inSize != 0 || !out || outSize != sizeof(WinDevAddr)) return false;
        uint8_t* base = mapWindow(unsigned(index));
        if (!base) return false;
        const WinDevAddr a = WinDevAddr(uintptr_t(base));
        std::memcpy(out, &a, sizeof a);
        if (returned) *returned = sizeof a;
        return true;
    }
    // Logged after it is served, so refused requests leave no entry and reads can show their data.
    if (!transfer(code, in, inSize, outSize)) return false;
    noteTransfer(*board(unsigned(index)), code, in);
    return true;
}

bool WindowBoards::query(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                         uint32_t* returned) {
    WinDprBoardQuery q{};
    if (!in || !out || inSize != sizeof q || outSize != sizeof q) return false;
    // Works on a copy, so in and out may be the same buffer.
    std::memcpy(&q, in, sizeof q);
    const dprsim::BoardFile* b = board(q.index);
    if (!b) return false;
    const dprsim::BoardSpec& s = b->spec();
    q = WinDprBoardQuery{q.index,     s.ioBase, s.memoryAddress, s.memorySizeKb,
                         s.interrupt, s.bus,    s.slot};
    std::memcpy(out, &q, sizeof q);
    if (returned) *returned = sizeof q;
    return true;
}

bool WindowBoards::transfer(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize) {
    WinDprTransfer t{};
    if (!in || inSize != sizeof t || outSize != 0) return false;
    std::memcpy(&t, in, sizeof t);
    const unsigned index = unsigned(boardOf(code));
    dprsim::BoardFile& b = *boards_[index];
    uint8_t* data = addressOf(t.data);
    const uint32_t base = code & ~WIN_DPR_BOARD2;
    switch (base) {
    case WIN_DPR_PORT_READ:
    case WIN_DPR_PORT_WRITE:
    case WIN_DPR_REG_READ:
    case WIN_DPR_REG_WRITE: {
        // Ports and registers move exactly one item; the offset is a port index below DPR_PORTS.
        if (t.count != 1 || !data || t.offset >= DPR_PORTS) return false;
        const bool port = base == WIN_DPR_PORT_READ || base == WIN_DPR_PORT_WRITE;
        if (base == WIN_DPR_PORT_READ || base == WIN_DPR_REG_READ) {
            // A register request returns the low byte of the 16-bit value: 0x1234 reads as 0x34.
            const uint16_t v = b.reg(t.offset);
            if (port)
                std::memcpy(data, &v, 2);
            else
                *data = uint8_t(v);
            return true;
        }
        // Starts at zero so that an 8-bit write clears the high byte.
        uint16_t v = 0;
        if (port)
            std::memcpy(&v, data, 2);
        else
            v = *data;
        // The page register must go through selectPage; setting it alone would leave the windows
        // on the old page.
        if (t.offset == DPR_PORT_PAGE) {
            selectPage(index, v);
            return true;
        }
        const uint16_t before = b.reg(t.offset);
        b.setReg(t.offset, v);
        // Passes the bits that drop from 1 to 0: before 0x0003 and v 0x0001 give 0x0002.
        if (t.offset == DPR_PORT_CONTROL) awaitSlaveResets(b, uint16_t(before & ~v));
        return true;
    }
    default:
        break;
    }
    // Memory requests use the page selected now and need no mapped window.
    return boardMemory(b, b.reg(DPR_PORT_PAGE), code, t);
}

} // namespace windrv
