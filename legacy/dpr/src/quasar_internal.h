// What the Quasar device's parts share.
#pragma once
#include "legacydrv/os_layer.h"

#include <mutex>

// The Quasar lock (recursive: the boots inside the locate take it again).
OSLock& SIQuasarLock();
using QuasarGuard = std::lock_guard<OSLock>;

void SIQuasarResetPowerState();
// Waits for the end of the loader thread (bounded: it loads one library and ends).
void SIQuasarAwaitPowerLoader();
void SIQuasarResetCableCache();
