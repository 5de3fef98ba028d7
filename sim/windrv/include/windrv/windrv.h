// The Windows driver devices of the cards in user space: outside/win_device.h's open, request
// and close reach a registry of device names, each with a handler, in place of the Windows
// calls (as sim/candev stands in for the VCI's CAN devices). A device exists while its marker
// file is in VCI_SIM_DIR; without VCI_SIM_DIR no device exists. Devices built in:
//
//   "\\.\vireo0"    marker "vireo0": the window boards' requests (window_boards.h) and the
//                   Vireo's enable, window address and Ethernet switch. The window address is a
//                   window of board 1 while the driver is enabled, 0 while it is disabled, when
//                   there is no board 1 or when the marker file holds the word "disabled".
//                   Every request is appended to "vireo0.log" there as "0x<code> <value>" (the
//                   line plat::VireoDevice writes): the u32 input of a request that has one, a
//                   port or register write's value, the count of a memory request or a read,
//                   else 0; port, register and memory requests add " at <offset>".
//   "\\.\CRVdrv"    marker "CRVdrv": the window boards' requests, or, while the folder holds
//                   the ISA card (isa_card.h), the ISA boards' registers, memory, board and
//                   configuration queries
//   "\\.\vondacpci" marker "vondacpci": the window boards' requests
//   "\\.\Tevio"     marker "Tevio": I/O ports by address, answered by the ISA card's boards;
//                   the boards' ports and the upper memory where their pages show
//                   (isa_card.h)
//   "\\.\CRVpc"     marker "CRVpc": the Merlin card's PC-card socket driver over board 1
//                   (status, memory, port 0 as the reset line, configured window, events;
//                   settings in the marker, sim/windrv/src/pc_card.cpp)
//   "\\.\Tevcom1", "\\.\Tevcom2", "\\.\Tevcom"  markers of the same names: the Tevio serial
//                   driver, two 16550 UARTs on the simulated lines of COM1 and COM2
//                   (0x9C42B00C select port, 0x9C427004 read register, 0x9C42B008 write)
//
// Unknown names fail the open; unknown codes, wrong buffer sizes and requests outside a board
// fail the request without touching anything. Every request of the process also goes into a
// journal that tests read.
#pragma once
#include "outside/win_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace windrv {

// A device's handler, one per open handle. Its requests come one at a time.
class Device {
  public:
    virtual ~Device() = default;
    virtual bool control(uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize, uint32_t* returned) = 0;
    // Packet devices: false with *error set when the transfer failed (the card drivers have none).
    virtual bool read(void* buffer, uint32_t size, uint32_t* done, uint32_t* error) {
        (void)buffer, (void)size, *done = 0, *error = WIN_ERROR_GEN_FAILURE;
        return false;
    }
    virtual bool write(const void* buffer, uint32_t size, uint32_t* done, uint32_t* error) {
        (void)buffer, (void)size, *done = 0, *error = WIN_ERROR_GEN_FAILURE;
        return false;
    }
};
// Makes the handler for an open, or null when the device is not there.
using DeviceFactory = std::unique_ptr<Device> (*)(const std::string& simDir);
// Adds a device (or replaces the one of that name; names are compared without regard to case).
void registerDevice(const std::string& name, DeviceFactory factory);

// Whether the marker file of a device is in the simulation folder.
bool markerExists(const std::string& simDir, const std::string& marker);

// One request as the journal keeps it; offset and count are those of a port, register or
// memory request's record (a Tevio port request: the port and 1; a configuration query: the
// item and 1), else 0; value is the byte that an accepted port or register write carried (a
// Tevio write: its value), else 0.
struct Request {
    std::string device;
    uint32_t code;
    uint32_t offset;
    uint32_t count;
    bool ok;
    uint32_t value = 0;
};
// The last requests of the process (at most 4096), oldest first.
std::vector<Request> journal();
void clearJournal();

} // namespace windrv
