#include "gpdinterp/gpd_settings.h"

#include "gpd_settings_internal.h"

#include "legacycommon/lc_crc.h"

#include <atomic>

std::atomic<uint16_t> g_gpdDebugLevel{0};

namespace {

constexpr uint32_t kSeedWord = 0x55AA1123;

std::atomic<uint16_t>& g_level = g_gpdDebugLevel;
std::atomic<uint16_t> g_prompt{0};
std::atomic<uint32_t> g_seed{kSeedWord};
std::atomic<uint32_t> g_state{0};
std::atomic<uint8_t> g_variables[GPD_SYSTEM_VARIABLES];

} // namespace

void GpdSetDebugLevel(uint16_t level, uint16_t prompt) {
    GpdSetDebugLevelOnly(level);
    g_prompt.store(prompt, std::memory_order_relaxed);
}

void GpdSetDebugLevelOnly(uint16_t level) {
    g_level.store(level > GPD_DEBUG_LEVEL_MAX ? GPD_DEBUG_LEVEL_MAX : level,
                  std::memory_order_relaxed);
}

void GpdSetErrorPromptFlag(uint16_t prompt) {
    g_prompt.store(prompt, std::memory_order_relaxed);
}

uint16_t GpdDebugLevel() {
    return g_level.load(std::memory_order_relaxed);
}

uint16_t GpdErrorPromptFlag() {
    return g_prompt.load(std::memory_order_relaxed);
}

void GpdRandomSeed() {
    g_seed.store(kSeedWord);
    g_state.store(0);
}

uint32_t GpdRandom() {
    // One step for each caller: the state moves by compare and exchange.
    uint32_t state = g_state.load();
    for (;;) {
        const uint32_t seed = g_seed.load();
        const uint8_t bytes[4] = {uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16),
                                  uint8_t(seed >> 24)};
        const uint32_t next = Crc32Update(state ? state : 0xFFFFFFFFu, bytes, 4) + 1;
        if (g_state.compare_exchange_weak(state, next)) return next;
    }
}

uint8_t GpdSystemVariable(uint16_t index) {
    return index < GPD_SYSTEM_VARIABLES ? g_variables[index].load(std::memory_order_relaxed) : 0;
}

void GpdSetSystemVariable(uint16_t index, uint8_t value) {
    if (index < GPD_SYSTEM_VARIABLES) g_variables[index].store(value, std::memory_order_relaxed);
}

void GpdResetSettings() {
    g_level.store(0);
    g_prompt.store(0);
    GpdRandomSeed();
    for (auto& v : g_variables)
        v.store(0);
}
