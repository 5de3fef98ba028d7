// Pages of a window that are not plain memory: a page the board does not have (reads give 0xFF,
// writes are lost) and the page of the hardware semaphores (reads give the host's view of each
// semaphore, writes ask for it or give it back). The PC reaches both by ordinary loads and
// stores, as it would on the card, so they are emulated: the pages are mapped without write
// (no memory) or without any access (semaphores); an access faults, the fault handler opens the
// page with what the access must see and sets the trap flag, the one instruction runs, and the
// trap that follows takes what it wrote and closes the page again.
//
// One lock orders the emulation: a thread holds it from its fault to its trap, and the window
// code holds it while it changes the mappings, so no page is closed under a new mapping. A
// thread that reaches a page opened for another thread's access in that one instruction sees
// what that access sees (the semaphores' fresh view; 0xFF), and what it writes there is taken
// as that access's is.
//
// Only x86-64 Linux has the trap flag here; elsewhere trapsAvailable() is false, an absent page
// is memory of its own that keeps what is written and the semaphore page plain memory.
#pragma once
#include "dprsim/board_file.h"

#include <cstddef>
#include <cstdint>

namespace windrv {

enum class TrapKind : int { None = 0, NoMemory = 1, Semaphores = 2 };

bool trapsAvailable();

// The emulation's lock; the two functions below need it held.
void trapLock();
void trapUnlock();
// Emulates [begin, begin + bytes) (whole pages) from now on. `backdoor` is a writable mapping
// of the same memory; a NoMemory range must be mapped read-only and hold 0xFF, a Semaphores
// range (the host's side of `board`'s semaphores) must be mapped without access. A slot, or -1
// (no traps, or the table is full).
int trapAddLocked(uint8_t* begin, size_t bytes, TrapKind kind, dprsim::BoardFile* board,
                  uint8_t* backdoor);
void trapRemoveLocked(int slot);

} // namespace windrv
