// The interpreter's process-wide settings, shared by every run and changed by any of them (or by
// GpdSetDebugLevel) from the next instruction on: the debug level (0-3) that chooses the run-time
// checks, the error-prompt flag, the pseudo-random generator and the 80 system variables. Each
// is an atomic word; none is locked.
#pragma once
#include <cstdint>

constexpr uint16_t GPD_DEBUG_LEVEL_MAX = 3;
constexpr uint16_t GPD_SYSTEM_VARIABLES = 80;

// The debug level (3 for anything above), and the error-prompt flag.
void GpdSetDebugLevel(uint16_t level, uint16_t prompt);
uint16_t GpdDebugLevel();
uint16_t GpdErrorPromptFlag();
// The diagnostic controls of the 32_64 format set them one at a time.
void GpdSetDebugLevelOnly(uint16_t level);
void GpdSetErrorPromptFlag(uint16_t prompt);

// The generator: the seed word 0x55AA1123 and the state 0; then each value is the reflected
// CRC-32 step (polynomial 0xEDB88320, no final inversion) of the seed word's four bytes from the
// state (0xFFFFFFFF for a state of 0), plus 1.
void GpdRandomSeed();
uint32_t GpdRandom();

// The system variables (index below GPD_SYSTEM_VARIABLES; a read above gives 0, a write above is
// discarded).
uint8_t GpdSystemVariable(uint16_t index);
void GpdSetSystemVariable(uint16_t index, uint8_t value);

// Back to the start: level 0, no prompt, the generator seeded, the variables 0 (for tests).
void GpdResetSettings();
