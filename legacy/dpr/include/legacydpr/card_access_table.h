// The Falcon card's access table: every access of the Falcon back-end to the card's own hardware
// (but the channel mailboxes in dual-port RAM) goes through these twenty process-wide slots.
// Six driver slots (open and find the boards, close, one I/O port, the boards' dual-port RAM)
// and fourteen card slots (the pin and measuring multiplexers, the boards' ports and register
// shadows, the crosspoint chip found). Three implementations of the card slots exist and the
// callers never know which one is installed: the PCI variant (card_pci_mux.h) and the two
// crosspoint variants, IOCTL and port (xp_mux.h), which keep separate state.
//
// All slots are empty (null) at process start; whoever calls one tests it first. The driver
// slots have the shapes of a device context's port and memory hooks, so a device without a
// window takes them as its hooks. A board number is 1 (master) or 2 (slave); the card slots
// return 0 or one of the CARD_* codes below.
//
// The slots take no lock, and the state behind them is process-wide: callers serialise (the
// Falcon back-end under its multiplexer and service locks). The installers run during the
// driver open only.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

// Status codes of the card slots, the same in every variant.
constexpr int8_t CARD_OK = 0;
constexpr int8_t CARD_BOARD_ABSENT = -1;  // its port is not set (PCI: bad board, no second)
constexpr int8_t CARD_BAD_INTERRUPT = -2; // not 0, 4, 5, 7, 10, 11, 12 or 15
constexpr int8_t CARD_BAD_PIN = -3;       // pin out of range
constexpr int8_t CARD_BAD_UART = -4;      // UART out of range
constexpr int8_t CARD_BAD_CHANNEL = -5;   // channel out of range
constexpr int8_t CARD_BAD_WINDOW = -6;    // window misaligned, out of range or overlapping
constexpr int8_t CARD_BAD_BOARD = -7;     // not 1 or 2, board 2 with a 48-port chip; PCI: no
                                          // card or master port not set
constexpr int8_t CARD_PIN_NOT_CONNECTED = -8;
constexpr int8_t CARD_PIN_IN_USE = -9;
constexpr int8_t CARD_LINE_NOT_IN_USE = -10;
constexpr int8_t CARD_LINE_IN_USE = -11;
constexpr int8_t CARD_UNKNOWN_CHIP = -12;    // crosspoint identification code unknown
constexpr int8_t CARD_NOT_INITIALISED = -13; // or the operation needs the 160-port chip
constexpr int8_t CARD_NO_WINDOW = -14;       // no memory window set
constexpr int8_t CARD_PIN_RESERVED = -15;    // reserved by a level operation
constexpr int8_t CARD_NO_RESERVATION = -16;  // level release without reservation, no mask mode

// What C_GetChipKind answers.
constexpr uint32_t CARD_CHIP_NONE = 0;
constexpr uint32_t CARD_CHIP_160 = 1;
constexpr uint32_t CARD_CHIP_48 = 2;

// SelectCardOps kinds.
constexpr uint16_t CARD_KIND_ISA = 0;
constexpr uint16_t CARD_KIND_PCI = 1;

// Flags per connector pin (index 0 unused): non-zero marks a pin with a default path on the
// master board. A missing configuration counts as all zero.
constexpr unsigned CARD_PIN_CONFIG_ENTRIES = 36;

using CardDrvOpenFn = uint16_t (*)(); // 0 when at least one board is initialised
using CardDrvCloseFn = void (*)();
using CardInitBoardFn = int8_t (*)(uint8_t interrupt, uint8_t board, const uint16_t* pins);
using CardMuxFn = int8_t (*)(uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                             const uint16_t* pins);
using CardSetPinLevelFn = int8_t (*)(uint8_t pin, uint8_t level);
using CardSetPinLevelsFn = int8_t (*)(uint16_t mask);
using CardReleasePinLevelsFn = int8_t (*)();
using CardSelectMeasurePinFn = int8_t (*)(uint8_t pin);
using CardGetChipKindFn = uint32_t (*)();
using CardSetPortFn = void (*)(uint16_t port);
using CardGetRegistersFn = void (*)(uint16_t* reg0, uint16_t* reg2);
using CardSetRegistersFn = void (*)(uint8_t reg0, uint8_t reg2);

struct CardAccessTable {
    // ---- driver slots ----
    CardDrvOpenFn DrvOpen;           // 1
    CardDrvCloseFn DrvClose;         // 2
    TLDprPortWriteHook DrvWritePort; // 3 (port, value: the low byte is the register's)
    TLDprPortReadHook DrvReadPort;   // 4
    TLDprWriteHook DrvWriteMemory;   // 5 (board 0 master, 1 slave)
    TLDprReadHook DrvReadMemory;     // 6
    // ---- card slots ----
    CardInitBoardFn C_InitBoard;               // 7
    CardMuxFn C_SelectMux;                     // 8 (pin, UART 0-2, channel 1-based, board, pins)
    CardMuxFn C_DeselectMux;                   // 9
    CardSetPinLevelFn C_SetPinLevel;           // 10 (level 254 releases the pin)
    CardSetPinLevelsFn C_SetPinLevels;         // 11
    CardReleasePinLevelsFn C_ReleasePinLevels; // 12
    CardSelectMeasurePinFn C_SelectMeasurePin; // 13 (pin 0 = none)
    CardGetChipKindFn C_GetChipKind;           // 14
    CardSetPortFn C_SetMasterPort;             // 15
    CardSetPortFn C_SetSlavePort;              // 16
    CardGetRegistersFn C_GetMasterRegisters;   // 17 (shadows of registers +0 and +2)
    CardSetRegistersFn C_SetMasterRegisters;   // 18 (only the shadows change)
    CardGetRegistersFn C_GetSlaveRegisters;    // 19
    CardSetRegistersFn C_SetSlaveRegisters;    // 20
};

// The fourteen card slots of one implementation, in the order of slots 7 to 20.
struct CardSlotSet {
    CardInitBoardFn initBoard;
    CardMuxFn selectMux;
    CardMuxFn deselectMux;
    CardSetPinLevelFn setPinLevel;
    CardSetPinLevelsFn setPinLevels;
    CardReleasePinLevelsFn releasePinLevels;
    CardSelectMeasurePinFn selectMeasurePin;
    CardGetChipKindFn getChipKind;
    CardSetPortFn setMasterPort;
    CardSetPortFn setSlavePort;
    CardGetRegistersFn getMasterRegisters;
    CardSetRegistersFn setMasterRegisters;
    CardGetRegistersFn getSlaveRegisters;
    CardSetRegistersFn setSlaveRegisters;
};

// The process's table.
CardAccessTable& CardAccess();

// Stores the six driver slots in that order.
void InstallDriverOps(CardDrvOpenFn open, CardDrvCloseFn close, TLDprPortWriteHook writePort,
                      TLDprPortReadHook readPort, TLDprWriteHook writeMemory,
                      TLDprReadHook readMemory);
// Stores the fourteen card slots (slots 7 to 20 in order).
void InstallCardOps(CardInitBoardFn initBoard, CardMuxFn selectMux, CardMuxFn deselectMux,
                    CardSetPinLevelFn setPinLevel, CardSetPinLevelsFn setPinLevels,
                    CardReleasePinLevelsFn releasePinLevels,
                    CardSelectMeasurePinFn selectMeasurePin, CardGetChipKindFn getChipKind,
                    CardSetPortFn setMasterPort, CardSetPortFn setSlavePort,
                    CardGetRegistersFn getMasterRegisters, CardSetRegistersFn setMasterRegisters,
                    CardGetRegistersFn getSlaveRegisters, CardSetRegistersFn setSlaveRegisters);
void InstallCardSlotSet(const CardSlotSet& slots);
// Does nothing while slot 7 is filled; else slots 14 to 20 from the IOCTL variant, slots 7 to 13
// from the PCI variant for CARD_KIND_PCI and from the IOCTL variant for any other kind.
void SelectCardOps(uint16_t kind);

// The implementations' slot sets: the IOCTL and the port crosspoint variants, and the PCI
// variant (its slots 7 to 13 with the IOCTL variant's small slots).
CardSlotSet XpIoctlCardSlots();
CardSlotSet XpPortCardSlots();
CardSlotSet CardPciCardSlots();

// Empties the table and puts the state of all three variants back as at process start (for
// tests, and a program that starts the card afresh). Only while nothing else uses the card.
void CardAccessResetProcessState();
