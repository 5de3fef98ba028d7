// The board's hardware options: fourteen flags probed once at start from the files of the
// board, which choose how lines, pins, voltages and the Ethernet switch are driven.
#pragma once
#include <cstdint>

constexpr uint32_t CRV_HW_SW_OPTIONS = 14;
// The flags the engine asks.
enum : uint32_t {
    CRV_OPT_KASTOR = 0,    // board library board ("/csd/lib/libkastor.so")
    CRV_OPT_KERNEL26 = 2,  // also flag 10
    CRV_OPT_TBVONDA = 4,   // the other board library board
    CRV_OPT_ATMEL254 = 11, // "/proc/atmel/version" holds 254
    CRV_OPT_VELMO_MUX = 12,
    CRV_OPT_MUX = 13,
};
constexpr uint8_t CRV_OPT_NOT_PROBED = 2;

extern uint8_t g_CrvHwSwOptions[CRV_HW_SW_OPTIONS];

void InitCrvHwSwOptions();
// The flag's value; 0 for numbers above 13.
uint8_t QueryCrvHwSwOpt(uint32_t flag);
// Replaces each flag number of the list by the flag's value.
void QueryCrvHwSwOpts(uint32_t* flags, uint32_t count);
// Boards switched through the board library (flags 0 or 4).
bool CRV_bBoardLibrary();
// The first integer of a board file, -2 when it cannot be opened (0 when it holds none).
int32_t ReadValueFromFile(const char* path);
