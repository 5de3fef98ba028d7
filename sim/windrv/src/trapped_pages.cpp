#include "trapped_pages.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>

#if defined(__x86_64__) && defined(__linux__)
#include <ucontext.h>
#define WINDRV_TRAPS 1
#else
#define WINDRV_TRAPS 0
#endif

namespace windrv {
namespace {

constexpr int kSlots = 64;
// The instruction that faulted may reach this many emulated ranges before its trap.
constexpr int kOpenMax = 4;

struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<int> kind{0};
    std::atomic<dprsim::BoardFile*> board{nullptr};
    std::atomic<uint8_t*> backdoor{nullptr}; // the same memory, always writable
};
Slot g_slots[kSlots];

// Held by the window code around mapping changes and by a thread from its fault to its trap.
std::atomic<int> g_trapLock{0};

void spinLock() {
    int expected = 0;
    while (!g_trapLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        sched_yield();
    }
}
void spinUnlock() {
    g_trapLock.store(0, std::memory_order_release);
}

int findSlot(uintptr_t address) {
    for (int i = 0; i < kSlots; ++i) {
        const Slot& s = g_slots[i];
        if (s.kind.load(std::memory_order_acquire) != 0 &&
            address >= s.begin.load(std::memory_order_relaxed) &&
            address < s.end.load(std::memory_order_relaxed))
            return i;
    }
    return -1;
}

#if WINDRV_TRAPS

constexpr unsigned long kTrapFlag = 0x100;

// What this thread opened at its fault, for its trap to close.
struct Open {
    int slot;
    bool write;
    uintptr_t address;
    uint16_t before[DPR_SEMAPHORES];
};
struct Pending {
    int count;
    Open open[kOpenMax];
};
thread_local Pending t_pending __attribute__((tls_model("initial-exec")));

struct sigaction g_oldSegv;
struct sigaction g_oldTrap;
std::once_flag g_installed;

void chain(int sig, siginfo_t* info, void* context, struct sigaction& old) {
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN) {
        // Put the old action back: the access runs again and meets it.
        sigaction(sig, &old, nullptr);
        return;
    }
    old.sa_handler(sig);
}

uint16_t wordAt(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The view of the semaphores is filled through the backdoor while the window's page is still
// closed, and read back after it is closed again: a thread that reaches the page in between
// sees the fresh view, and what it writes is taken too.
void openSlot(int index, bool write, uintptr_t address) {
    Slot& s = g_slots[index];
    uint8_t* begin = reinterpret_cast<uint8_t*>(s.begin.load(std::memory_order_relaxed));
    const size_t bytes = s.end.load(std::memory_order_relaxed) - uintptr_t(begin);
    Open& o = t_pending.open[t_pending.count++];
    o.slot = index;
    o.write = write;
    o.address = address;
    if (TrapKind(s.kind.load(std::memory_order_relaxed)) == TrapKind::Semaphores) {
        dprsim::BoardFile* board = s.board.load(std::memory_order_relaxed);
        uint8_t* view = s.backdoor.load(std::memory_order_relaxed);
        std::memset(view, 0xFF, bytes);
        for (unsigned n = 0; n < DPR_SEMAPHORES; ++n) {
            o.before[n] = board->view(dprsim::Side::Host, n);
            const uint16_t le = dprsim::wordToMemory(o.before[n]);
            std::memcpy(view + 2 * n, &le, 2);
        }
    }
    mprotect(begin, bytes, PROT_READ | PROT_WRITE);
}

void closeSlot(const Open& o) {
    Slot& s = g_slots[o.slot];
    uint8_t* begin = reinterpret_cast<uint8_t*>(s.begin.load(std::memory_order_relaxed));
    const size_t bytes = s.end.load(std::memory_order_relaxed) - uintptr_t(begin);
    if (TrapKind(s.kind.load(std::memory_order_relaxed)) == TrapKind::Semaphores) {
        mprotect(begin, bytes, PROT_NONE);
        dprsim::BoardFile* board = s.board.load(std::memory_order_relaxed);
        const uint8_t* view = s.backdoor.load(std::memory_order_relaxed);
        for (unsigned n = 0; n < DPR_SEMAPHORES; ++n) {
            const uint16_t now = wordAt(view + 2 * n);
            const uintptr_t word = uintptr_t(begin) + 2 * n;
            const bool at = o.address >= word && o.address < word + 2;
            const bool written = o.write && at;
            if (written || now != o.before[n]) board->write(dprsim::Side::Host, n, now);
            // The board sees the access as a request for the register's word.
            if (at)
                board->noteHostAccess(written ? dprsim::HostAccessKind::MemoryWrite
                                              : dprsim::HostAccessKind::MemoryRead,
                                      DPR_SEMAPHORE_OFFSET + 2 * n, 2, written ? now : o.before[n]);
        }
    } else {
        mprotect(begin, bytes, PROT_READ);
        // What was written there is lost.
        std::memset(s.backdoor.load(std::memory_order_relaxed), 0xFF, bytes);
    }
}

void onFault(int sig, siginfo_t* info, void* context) {
    const uintptr_t address = uintptr_t(info->si_addr);
    if (info->si_code != SEGV_ACCERR || findSlot(address) < 0)
        return chain(sig, info, context, g_oldSegv);
    const bool first = t_pending.count == 0;
    if (first) spinLock();
    const int index = findSlot(address); // again, now that nobody changes the table
    if (index < 0 || t_pending.count == kOpenMax) {
        // Removed meanwhile: the access runs again on whatever is mapped there now.
        if (first) spinUnlock();
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    openSlot(index, uc->uc_mcontext.gregs[REG_ERR] & 2, address);
    uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void onTrap(int sig, siginfo_t* info, void* context) {
    if (t_pending.count == 0 || info->si_code != TRAP_TRACE)
        return chain(sig, info, context, g_oldTrap);
    for (int i = 0; i < t_pending.count; ++i)
        closeSlot(t_pending.open[i]);
    t_pending.count = 0;
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    spinUnlock();
}

void install() {
    struct sigaction sa {};
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = onFault;
    sigaction(SIGSEGV, &sa, &g_oldSegv);
    sa.sa_sigaction = onTrap;
    sigaction(SIGTRAP, &sa, &g_oldTrap);
}

#endif

} // namespace

bool trapsAvailable() {
    return WINDRV_TRAPS;
}

void trapLock() {
    spinLock();
}

void trapUnlock() {
    spinUnlock();
}

int trapAddLocked(uint8_t* begin, size_t bytes, TrapKind kind, dprsim::BoardFile* board,
                  uint8_t* backdoor) {
#if WINDRV_TRAPS
    std::call_once(g_installed, install);
    for (Slot& s : g_slots) {
        if (s.kind.load(std::memory_order_relaxed) != 0) continue;
        s.begin.store(uintptr_t(begin), std::memory_order_relaxed);
        s.end.store(uintptr_t(begin) + bytes, std::memory_order_relaxed);
        s.board.store(board, std::memory_order_relaxed);
        s.backdoor.store(backdoor, std::memory_order_relaxed);
        s.kind.store(int(kind), std::memory_order_release);
        return int(&s - g_slots);
    }
#else
    (void)begin, (void)bytes, (void)kind, (void)board, (void)backdoor;
#endif
    return -1;
}

void trapRemoveLocked(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    g_slots[slot].kind.store(0, std::memory_order_release);
}

} // namespace windrv
