// The Tevio port driver ("\\.\Tevio") as the Falcon card's driver slots: I/O ports by address,
// one request per port access. Its install puts the Tevio slots and the port variant's card
// slots into the access table, whatever was installed before.
#pragma once
#include "legacydpr/card_access_table.h"

#include <cstdint>

// Opens the driver (closing a handle opened before); false when the device cannot be opened.
bool TevioOpenPorts();
// One request of the driver's own (its boards' ports, its memory window) on the open handle;
// false when none is open or the request fails.
bool TevioRequest(uint32_t code, void* out, uint32_t outSize);
// Closes the handle (slot 2).
void TevioClosePorts();
// Slot 3: writes the low byte of `value` to the port.
void TevioWritePort(uint32_t port, uint16_t value);
// Slot 4: the byte read, 0xFF when no driver is open or the request fails (nothing answers).
uint16_t TevioReadPort(uint32_t port);
// Stores `open` and the Tevio close, port write and port read as slots 1 to 4, clears the two
// memory slots and stores the fourteen card slots of the port variant.
void InstallTevioOps(CardDrvOpenFn open);
