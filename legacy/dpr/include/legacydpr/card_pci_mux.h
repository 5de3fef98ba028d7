// The PCI variant of the Falcon card's card slots 7 to 13: one 8-bit register per connector pin
// (pins 1 to 7 at registers 2 x pin), the measuring pin at register 20, the pin levels at 22 and
// 24, written with the PCI/DPRAM driver's register requests (0x8000200C / 0x8000202C) on the
// handle DPRAMDriverOpen opened. Board 1 is the device the PCI probe reported as the master
// (DPRAMDriverSnapshot: no master = no PCI card), board 2 the other one, which must exist; every
// board number other than 1 counts as board 2 in the variant's own checks. It keeps per board a
// 12-bit mask of the line codes in use and the line code of each of the pins 1 to 7. "Master port
// not set" is the IOCTL variant's board 1 port (its small slots serve the PCI card too).
#pragma once
#include <cstdint>

int8_t C_InitBoardPci(uint8_t interrupt, uint8_t board, const uint16_t* pins);
// UART 1 or 2, pin 1 to 7, channel 1 to 6: line code 2 x (channel - 1) + UART.
int8_t C_SelectMuxPci(uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                      const uint16_t* pins);
int8_t C_DeselectMuxPci(uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                        const uint16_t* pins);
int8_t C_SetPinLevelPci(uint8_t pin, uint8_t level);
int8_t C_SetPinLevelsPci(uint16_t mask);
int8_t C_ReleasePinLevelsPci();
int8_t C_SelectMeasurePinPci(uint8_t pin);
// The masks and pin codes as at process start.
void CardPciResetState();
