// The board information that the cards' driver opens find: six 32-bit fields in this order. The
// PCI probe of the DPRAM driver (dpr_driver.h) fills all six; the ISA probe of the Falcon card
// fills fields 1, 3, 4 and 6 and leaves the others to the PCI probe.
#pragma once
#include <cstdint>

// A configuration field of a board that was not found.
constexpr uint32_t BOARD_INFO_NOT_FOUND = 0xFFFF;
// The master selector when no master board is known.
constexpr uint32_t BOARD_INFO_NO_MASTER = 255;

struct BoardInfoRecord {
    uint32_t boardInfo;      // configuration bits 3-5 of the master board
    uint32_t pciKind;        // 1 when the low byte of its port 26 is 4, 2 for 5 or 6, else 0
    uint32_t cableType;      // configuration bits 0-2 of the master board
    uint32_t boardField;     // configuration bits 6-7 of the master board
    uint32_t masterSelector; // 0 board 1 is the master, 1 board 2, BOARD_INFO_NO_MASTER
    uint32_t boardCount;     // 0, 1 or 2
};
static_assert(sizeof(BoardInfoRecord) == 24, "six 32-bit fields");
