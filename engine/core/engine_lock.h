// The engine's one lock. The core keeps no lock of its own, yet a platform with receive
// threads calls it from them (responses, events, traces), and two threads would meet in the
// link table and on the client socket. So the main loop holds this lock for each step and lets
// go of it while it waits, and a platform thread takes it around each event it hands to the
// core. Platforms without threads take it uncontended.
//
// Lock order: the engine lock, then a platform's own locks (the Windows platform's context
// mutex, then the legacy layer's locks). The lock is recursive for its holder and is handed on
// in the order it was asked for, so a thread that waits gets it when the loop next lets go.
#pragma once
#include <cstdint>

void ENG_vLockCore();
void ENG_vUnlockCore();
// Lets go of every hold the calling thread has and returns their number (0: it held none);
// ENG_vRetakeCore takes that many again. For a platform that waits for its own thread, which
// needs the lock to end, while the core has called it.
uint32_t ENG_uiReleaseCore();
void ENG_vRetakeCore(uint32_t holds);
// Whether the calling thread holds the lock.
bool ENG_bCoreHeld();

// Holds the lock for a scope.
class CEngineCoreLock {
  public:
    CEngineCoreLock() { ENG_vLockCore(); }
    ~CEngineCoreLock() { ENG_vUnlockCore(); }
    CEngineCoreLock(const CEngineCoreLock&) = delete;
    CEngineCoreLock& operator=(const CEngineCoreLock&) = delete;
};
