// The drivers of the dual-port-RAM cards: the maker's card driver, the PCI card driver and the
// Quasar's Vireo driver (outside/win_device.h), one open per process. The open finds the boards,
// tells the master board by its configuration register, counts its pages and hands out its
// memory address; windows of a board are mapped and unmapped through the driver.
//
// Boards: physical board 1 answers query index 0 and the board-1 requests, board 2 index 1.
// The `board` argument of DPRAMCountPages and DPRAMMapWindow is 1 for the master board and 2
// for the other one.
//
// The Quasar mode (mode 2) keeps other processes away with the named mutex
// kDpramDriverMutex, held from the open to the close (and freed by the system when its holder
// dies); a process that does not get it within 50 ms is told 5. Every failing open gives the
// mutex back.
#pragma once
#include "legacydpr/dpr_board_info.h"

#include <cstddef>
#include <cstdint>

constexpr uint16_t DPRAM_MODE_CARD_DRIVER = 0; // "\\.\CRVdrv"
constexpr uint16_t DPRAM_MODE_PCI = 1;         // "\\.\vondacpci"
constexpr uint16_t DPRAM_MODE_VIREO = 2;       // "\\.\vireo0"

// Results of DPRAMDriverOpen.
constexpr uint16_t DPRAM_OPENED = 0;
constexpr uint16_t DPRAM_CANNOT_OPEN = 1; // no such device (or no named mutex)
constexpr uint16_t DPRAM_DISABLED = 4;    // the Vireo driver reports window address 0
constexpr uint16_t DPRAM_IN_USE = 5;      // another process (or thread) holds the Quasar mode

constexpr const char* kDpramDriverMutex = "Global\\ZephraConnectDPRAMDriver";
constexpr uint32_t kDpramDriverMutexWaitMs = 50;

// Opens the driver of `mode` (closing one open before), queries the boards and counts the
// master board's pages. The four outputs (each may be null) are 0 unless found: the master's
// memory address and page count and, in modes 0 and 1 with two boards, the other board's. With
// no board the result is still DPRAM_OPENED.
uint16_t DPRAMDriverOpen(uint32_t* memoryAddress, uint16_t* pages, uint32_t* secondMemoryAddress,
                         uint16_t* secondPages, uint16_t mode);
// Asks the open driver for its boards (none when it is not open) and counts their pages.
BoardInfoRecord DPRAMQueryBoards();
// Counts the pages of a board that hold the test byte: 0, -1 no such board, -7 no board known,
// -14 the window could not be mapped.
int16_t DPRAMCountPages(uint16_t board, uint16_t* count);
// Maps a window of the board showing page 1 (the slaves held in reset): 0, 255 no such board,
// 242 the mapping failed.
uint16_t DPRAMMapWindow(uint16_t board, uint8_t** window);
// The driver's byte count of the unmap request.
uint32_t DPRAMUnmapWindow(uint8_t* window);
// Disables the Vireo driver, closes the handle and gives the named mutex back.
void DPRAMDriverClose();

// The board information text for display, six lines each ended by CR LF, into `text` (cut to
// `size`, always terminated); the length it needs.
size_t DPRAMBoardText(char* text, size_t size);

// What the open found, for the card back-ends. Boards by physical index (0 = board 1).
struct DPRAMBoard {
    uint32_t ioBase;
    uint32_t memoryAddress;
    uint16_t blockMode; // the board's memory size field is not 16
    uint16_t pages;
};
struct DPRAMDriverState {
    int32_t handle; // -1 while closed
    uint16_t mode;
    uint32_t master; // BOARD_INFO_NO_MASTER, or the physical index of the master board
    uint16_t boards;
    DPRAMBoard board[2];
    bool mutexHeld;
};
DPRAMDriverState DPRAMDriverSnapshot();
