// The maker's driver's slots of the card access table: ports and dual-port RAM of the boards
// through the driver that DPRAMDriverOpen opened. They have the shapes of the device context's
// port and memory hooks, so a device without a window uses them as its hooks.
#pragma once
#include <cstdint>

// Bit 0 of the port chooses the board (0 board 1, 1 board 2); the driver gets the port with
// bit 0 cleared.
void DrvWritePort(uint32_t port, uint16_t value);
uint16_t DrvReadPort(uint32_t port); // 0 when the request fails
// Board 0 or 1. An odd offset or length goes as byte requests with the byte count, else as word
// requests with length / 2.
void DrvWriteMemory(uint16_t board, const void* source, uint16_t offset, uint16_t length);
// Without a destination a read of up to 4 bytes gives them as a little-endian number and a
// longer one reads nothing and gives 0; with one it gives 0.
uint32_t DrvReadMemory(uint16_t board, void* destination, uint16_t offset, uint16_t length);
// Closes the driver handle only.
void DrvClose();
