// The crosspoint pin multiplexer of the Falcon card's ISA boards: card slots 7 to 13 of the
// access table for the two crosspoint variants (IOCTL and port, xp_jtag.h), and their small
// slots 14 to 20. Each operation keeps a shadow of what the chip holds (port modes, connection
// matrix, which pin and UART line are connected) and rewrites the changed part through the JTAG
// layer.
//
// Logical ports name the paths (below); on a 160-port chip XpChipPort maps logical 0-127 to
// chip ports, on a 48-port chip the logical port is the chip port. Modes, matrix rows and
// columns use chip ports.
//
//   role                          160-port chip          48-port chip
//   level source, level != 0      3                      -
//   level source, level 0         4                      -
//   interrupt request             14                     3
//   interrupt lines 4 5 7 10 11 12 15   15-21            4-10
//   UART line l transmit          22 + l - 1             11 + l - 1
//   UART line l receive           40 + l - 1             17 + l - 1
//   connector pin p output        57 + p                 22 + p
//   connector pin p input         92 + p                 34 + p
//
// A UART line is 3 x (channel - 1) + UART + 1. A 48-port chip carries pins 1 to 12 and pin 18,
// which is carried as pin 25 (output on port 47); it has no input path for it (its input would
// lie beyond the chip's ports), so pin 18 is connected on its output side only there.
//
// Failures are the CARD_* codes and come before any table, image or register changes, except
// that XpInitBoard clears the mask mode first, and one that fails with CARD_UNKNOWN_CHIP has also
// cleared the board's initialised flag and reset its TAP. Any XpInitBoard empties the pin and
// line tables and the matrices of both boards. XpInitBoard of a board whose port is 0 (the
// probe did not find it) gives CARD_BOARD_ABSENT before any register access, in both variants;
// the other port checks (-1) are the IOCTL variant's only. No locks: callers serialise.
#pragma once
#include "legacydpr/xp_jtag.h"

#include <cstdint>

// Logical ports of the 160-port chip.
constexpr uint8_t XP_LEVEL_HIGH = 3;
constexpr uint8_t XP_LEVEL_LOW = 4;
constexpr unsigned XP_LOGICAL_160 = 128;

// The chip port of a logical port, or -1 for none (beyond the map or the chip).
int XpChipPort(const XpVariant& v, unsigned logical);
// The rank of a chip port on an n-port chip (a permutation of 0 to n - 1).
unsigned XpRank(unsigned chipPort, unsigned n);
// Sets (on) or clears the connection of two logical ports in the board's matrix and sends the
// row; nothing when either port has no chip port.
void XpConnect(XpVariant& v, unsigned a, unsigned b, bool on, uint8_t board);
// Copies the default mode image into the board's image, without writing the chip.
void C_RestoreDefaultModes(XpVariant& v, uint8_t board);
// The measuring-register value of a pin (0 to 35).
uint8_t XpMeasureValue(uint8_t pin);

int8_t XpInitBoard(XpVariant& v, uint8_t interrupt, uint8_t board, const uint16_t* pins);
int8_t XpSelectMux(XpVariant& v, uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                   const uint16_t* pins);
int8_t XpDeselectMux(XpVariant& v, uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                     const uint16_t* pins);
int8_t XpSetPinLevel(XpVariant& v, uint8_t pin, uint8_t level);
int8_t XpSetPinLevels(XpVariant& v, uint16_t mask);
int8_t XpReleasePinLevels(XpVariant& v);
int8_t XpSelectMeasurePin(XpVariant& v, uint8_t pin);
// CARD_CHIP_* from the identification code of the variant's last initialisation.
uint32_t XpChipKind(const XpVariant& v);
