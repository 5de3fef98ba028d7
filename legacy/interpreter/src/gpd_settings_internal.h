// The debug level as the instruction cycle reads it before every instruction, inline.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint16_t> g_gpdDebugLevel;

inline uint16_t GpdDebugLevelNow() {
    return g_gpdDebugLevel.load(std::memory_order_relaxed);
}
