// The driver devices that serve the ISA card (windrv/isa_card.h): the maker's card driver in its
// ISA form and the Tevio port driver.
#pragma once
#include "windrv/windrv.h"

#include <memory>
#include <string>

namespace windrv {

// "\\.\CRVdrv" when the simulation folder holds the ISA card, else null (the window boards'
// form serves the device):
//   port write / read (0x80002004 / 0x80002000, board 2 + 0x20): {register, &byte, 1}, registers
//     0 to 7 of the board (an odd one or one above fails);
//   memory byte and word requests: the page the board's window shows;
//   board query 0x800020E8: index, I/O port, window address, 16 KB, interrupt of a board there;
//   configuration query 0x80002040: items 3 and 8 (u32 window address), 5 and 10 (one byte
//     interrupt) of a board there.
// Every other request fails.
std::unique_ptr<Device> makeIsaCardDriver(const std::string& simDir);
// "\\.\Tevio" (marker "Tevio"): port write 0x9C40AE84 {u32 port, u32 value}, port read
// 0x9C406E80 {u32 port} -> 1 byte, on the ISA card's boards by I/O address; a port no board
// answers at reads 0xFF and drops writes.
std::unique_ptr<Device> makeTevio(const std::string& simDir);

// The Merlin card's PC-card socket driver (pc_card.cpp), while the marker "CRVpc" is there.
std::unique_ptr<Device> makePcCard(const std::string& dir);

} // namespace windrv
