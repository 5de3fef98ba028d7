/*
 * Keeps the process-wide table of function pointers through which the card's driver and board
 * operations are called, and fills it. The driver slots and the card slots are installed
 * separately, so one group can be replaced without touching the other. A template turns each
 * crosspoint variant's state into a set of plain functions; the PCI set borrows part of the IOCTL
 * set. SelectCardOps fills the card slots only while none are installed, so an earlier explicit
 * install wins. Nothing here takes a lock.
 */
#include "legacydpr/card_access_table.h"

#include "legacydpr/card_pci_mux.h"
#include "legacydpr/xp_mux.h"

namespace {

// Starts zeroed: a null C_InitBoard is what SelectCardOps takes as "no card slots yet".
CardAccessTable g_table{};

// The fourteen slots of a crosspoint variant, each on that variant's state.
template <XpVariant& (*V)()> struct XpSlots {
    // The slot signatures have no room for a state argument, so the variant comes in as the
    // template parameter V; each instantiation yields its own function addresses.
    static int8_t initBoard(uint8_t interrupt, uint8_t board, const uint16_t* pins) {
        return XpInitBoard(V(), interrupt, board, pins);
    }
    static int8_t selectMux(uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                            const uint16_t* pins) {
        return XpSelectMux(V(), pin, uart, channel, board, pins);
    }
    static int8_t deselectMux(uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                              const uint16_t* pins) {
        return XpDeselectMux(V(), pin, uart, channel, board, pins);
    }
    static int8_t setPinLevel(uint8_t pin, uint8_t level) { return XpSetPinLevel(V(), pin, level); }
    static int8_t setPinLevels(uint16_t mask) { return XpSetPinLevels(V(), mask); }
    static int8_t releasePinLevels() { return XpReleasePinLevels(V()); }
    static int8_t selectMeasurePin(uint8_t pin) { return XpSelectMeasurePin(V(), pin); }
    static uint32_t getChipKind() { return XpChipKind(V()); }
    // Stores the port without any register access. Index 0 is board 1, index 1 board 2; a port of
    // 0 marks the board absent, and XpInitBoard then refuses it.
    static void setMasterPort(uint16_t port) { V().boards[0].port = port; }
    static void setSlavePort(uint16_t port) { V().boards[1].port = port; }
    // Returns the 8-bit shadows widened to 16 bits, not a fresh read of the board; either output
    // may be null.
    static void getRegisters(const XpBoard& b, uint16_t* reg0, uint16_t* reg2) {
        if (reg0) *reg0 = b.reg0;
        if (reg2) *reg2 = b.reg2;
    }
    static void getMasterRegisters(uint16_t* reg0, uint16_t* reg2) {
        getRegisters(V().boards[0], reg0, reg2);
    }
    // Changes the shadows only; no register is written here.
    static void setMasterRegisters(uint8_t reg0, uint8_t reg2) {
        V().boards[0].reg0 = reg0;
        V().boards[0].reg2 = reg2;
    }
    static void getSlaveRegisters(uint16_t* reg0, uint16_t* reg2) {
        getRegisters(V().boards[1], reg0, reg2);
    }
    static void setSlaveRegisters(uint8_t reg0, uint8_t reg2) {
        V().boards[1].reg0 = reg0;
        V().boards[1].reg2 = reg2;
    }
    static CardSlotSet set() {
        // Positional: the order must match CardSlotSet's members. Neighbours such as selectMux and
        // deselectMux share a signature, so the compiler would accept them swapped.
        return CardSlotSet{initBoard,         selectMux,          deselectMux,
                           setPinLevel,       setPinLevels,       releasePinLevels,
                           selectMeasurePin,  getChipKind,        setMasterPort,
                           setSlavePort,      getMasterRegisters, setMasterRegisters,
                           getSlaveRegisters, setSlaveRegisters};
    }
};

} // namespace

CardAccessTable& CardAccess() {
    return g_table;
}

// Replaces all six slots, nulls included, and calls neither the old close nor the new open.
void InstallDriverOps(CardDrvOpenFn open, CardDrvCloseFn close, TLDprPortWriteHook writePort,
                      TLDprPortReadHook readPort, TLDprWriteHook writeMemory,
                      TLDprReadHook readMemory) {
    g_table.DrvOpen = open;
    g_table.DrvClose = close;
    g_table.DrvWritePort = writePort;
    g_table.DrvReadPort = readPort;
    g_table.DrvWriteMemory = writeMemory;
    g_table.DrvReadMemory = readMemory;
}

void InstallCardOps(CardInitBoardFn initBoard, CardMuxFn selectMux, CardMuxFn deselectMux,
                    CardSetPinLevelFn setPinLevel, CardSetPinLevelsFn setPinLevels,
                    CardReleasePinLevelsFn releasePinLevels,
                    CardSelectMeasurePinFn selectMeasurePin, CardGetChipKindFn getChipKind,
                    CardSetPortFn setMasterPort, CardSetPortFn setSlavePort,
                    CardGetRegistersFn getMasterRegisters, CardSetRegistersFn setMasterRegisters,
                    CardGetRegistersFn getSlaveRegisters, CardSetRegistersFn setSlaveRegisters) {
    g_table.C_InitBoard = initBoard;
    g_table.C_SelectMux = selectMux;
    g_table.C_DeselectMux = deselectMux;
    g_table.C_SetPinLevel = setPinLevel;
    g_table.C_SetPinLevels = setPinLevels;
    g_table.C_ReleasePinLevels = releasePinLevels;
    g_table.C_SelectMeasurePin = selectMeasurePin;
    g_table.C_GetChipKind = getChipKind;
    g_table.C_SetMasterPort = setMasterPort;
    g_table.C_SetSlavePort = setSlavePort;
    g_table.C_GetMasterRegisters = getMasterRegisters;
    g_table.C_SetMasterRegisters = setMasterRegisters;
    g_table.C_GetSlaveRegisters = getSlaveRegisters;
    g_table.C_SetSlaveRegisters = setSlaveRegisters;
}

void InstallCardSlotSet(const CardSlotSet& s) {
    InstallCardOps(s.initBoard, s.selectMux, s.deselectMux, s.setPinLevel, s.setPinLevels,
                   s.releasePinLevels, s.selectMeasurePin, s.getChipKind, s.setMasterPort,
                   s.setSlavePort, s.getMasterRegisters, s.setMasterRegisters, s.getSlaveRegisters,
                   s.setSlaveRegisters);
}

// Once card slots are installed, `kind` no longer matters: after a port variant install, even
// CARD_KIND_PCI leaves that variant in place. Otherwise each kind but CARD_KIND_PCI gets the IOCTL
// slots.
void SelectCardOps(uint16_t kind) {
    if (g_table.C_InitBoard) return;
    InstallCardSlotSet(kind == CARD_KIND_PCI ? CardPciCardSlots() : XpIoctlCardSlots());
}

CardSlotSet XpIoctlCardSlots() {
    return XpSlots<XpIoctlVariant>::set();
}

CardSlotSet XpPortCardSlots() {
    return XpSlots<XpPortVariant>::set();
}

CardSlotSet CardPciCardSlots() {
    // The seven slots not replaced below (chip kind, ports, registers) keep working on the IOCTL
    // variant's state.
    CardSlotSet s = XpIoctlCardSlots();
    s.initBoard = C_InitBoardPci;
    s.selectMux = C_SelectMuxPci;
    s.deselectMux = C_DeselectMuxPci;
    s.setPinLevel = C_SetPinLevelPci;
    s.setPinLevels = C_SetPinLevelsPci;
    s.releasePinLevels = C_ReleasePinLevelsPci;
    s.selectMeasurePin = C_SelectMeasurePinPci;
    return s;
}

// Clearing the table lets the next SelectCardOps choose again. DrvClose is dropped without being
// called, so an open driver handle has to be closed through the table beforehand.
void CardAccessResetProcessState() {
    g_table = CardAccessTable{};
    XpResetVariant(XpIoctlVariant());
    XpResetVariant(XpPortVariant());
    CardPciResetState();
}
