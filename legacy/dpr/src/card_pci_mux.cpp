/*
 * Connects UART lines to the seven pins of a PCI card's boards and sets its level and measuring
 * registers through DPRAMDriverTransfer. Calls that write a register first take a fresh driver
 * snapshot to learn which device is the master. Selecting and deselecting share g_boards, which
 * records the lines and pins in use so that a second claim is refused. C_InitBoardPci clears those
 * records together with the registers of the board it is given.
 */
#include "legacydpr/card_pci_mux.h"

#include "legacydpr/card_access_table.h"
#include "legacydpr/dpr_driver.h"
#include "legacydpr/xp_jtag.h"

#include "outside/win_device.h"

#include <cstring>

namespace {

constexpr uint8_t kPciPins = 7;
constexpr uint8_t kRegMeasure = 20, kRegLevels = 22, kRegLevel = 24;

struct PciBoard {
    uint16_t codes; // bit code - 1 for each line code in use
    // Indexed by the pin number itself, so entry 0 stays unused; a stored 0 means the pin is free.
    uint8_t pinCode[kPciPins + 1];
};
PciBoard g_boards[2];

struct Card {
    bool present; // the PCI probe found a master
    bool second;  // and a second device
    unsigned master;
};
Card card() {
    const DPRAMDriverState s = DPRAMDriverSnapshot();
    const bool present = s.master != BOARD_INFO_NO_MASTER;
    return Card{present, present && s.boards >= 2, present ? s.master : 0};
}

bool masterPortSet() {
    return XpIoctlVariant().boards[0].port != 0;
}

// Board 1 is the master device, any other number the other one.
void writeRegister(const Card& c, uint8_t board, uint8_t reg, uint8_t value) {
    // The master can be physical device 0 or 1. With master 1, board 1 goes out with
    // WIN_DPR_BOARD2 added and board 2 reaches device 0.
    const unsigned physical = board == 1 ? c.master : 1 - c.master;
    DPRAMDriverTransfer(physical ? WIN_DPR_REG_WRITE + WIN_DPR_BOARD2 : WIN_DPR_REG_WRITE, reg,
                        &value, 1);
}

PciBoard& boardState(uint8_t board) {
    return g_boards[board == 1 ? 0 : 1];
}

int8_t rangeCheck(uint8_t pin, uint8_t uart, uint8_t channel) {
    if (uart != 1 && uart != 2) return CARD_BAD_UART;
    if (pin < 1 || pin > kPciPins) return CARD_BAD_PIN;
    if (channel < 1 || channel > 6) return CARD_BAD_CHANNEL;
    return CARD_OK;
}

uint8_t lineCode(uint8_t uart, uint8_t channel) {
    // Yields 1 to 12 for checked arguments: UART 2 on channel 3 gives 2 * 2 + 2 = 6, kept as bit 5
    // of codes. Zero is left over to mean no line.
    return uint8_t(2 * (channel - 1) + uart);
}

} // namespace

void CardPciResetState() {
    // Clears the records of both boards and writes no register.
    std::memset(g_boards, 0, sizeof g_boards);
}

int8_t C_InitBoardPci(uint8_t, uint8_t board, const uint16_t*) {
    const Card c = card();
    if (!c.present) return CARD_BAD_BOARD;
    if ((board != 1 && board != 2) || (board == 2 && !c.second)) return CARD_BOARD_ABSENT;
    CardPciResetState();
    for (uint8_t pin = 1; pin <= kPciPins; ++pin)
        writeRegister(c, board, uint8_t(2 * pin), 0);
    writeRegister(c, board, kRegMeasure, 0);
    writeRegister(c, board, kRegLevel, 0);
    return CARD_OK;
}

int8_t C_SelectMuxPci(uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board, const uint16_t*) {
    if (const int8_t s = rangeCheck(pin, uart, channel)) return s;
    const Card c = card();
    if (!c.present) return CARD_BAD_BOARD;
    if (board != 1 && !c.second) return CARD_BOARD_ABSENT;
    PciBoard& b = boardState(board);
    const uint8_t code = lineCode(uart, channel);
    // Both checks come before the first change, so a refused call leaves records and registers as
    // they were.
    if (b.codes & (1u << (code - 1))) return CARD_LINE_IN_USE;
    if (b.pinCode[pin]) return CARD_PIN_IN_USE;
    b.codes = uint16_t(b.codes | 1u << (code - 1));
    b.pinCode[pin] = code;
    writeRegister(c, board, uint8_t(2 * pin), code);
    return CARD_OK;
}

int8_t C_DeselectMuxPci(uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                        const uint16_t*) {
    if (const int8_t s = rangeCheck(pin, uart, channel)) return s;
    if (board != 1 && board != 2) return CARD_BOARD_ABSENT;
    const Card c = card();
    if (!masterPortSet() || !c.present) return CARD_BAD_BOARD;
    if (board == 2 && !c.second) return CARD_BOARD_ABSENT;
    PciBoard& b = boardState(board);
    // The bit is worked out from the caller's uart and channel, not from pinCode, so they must
    // name the line that was selected on this pin.
    b.codes = uint16_t(b.codes & ~(1u << (lineCode(uart, channel) - 1)));
    b.pinCode[pin] = 0;
    writeRegister(c, board, uint8_t(2 * pin), 0);
    return CARD_OK;
}

int8_t C_SetPinLevelPci(uint8_t, uint8_t level) {
    const Card c = card();
    if (!masterPortSet() || !c.present) return CARD_BAD_BOARD;
    writeRegister(c, 1, kRegLevel, level ? 8 : 0);
    return CARD_OK;
}

int8_t C_SetPinLevelsPci(uint16_t mask) {
    const Card c = card();
    if (!masterPortSet() || !c.present) return CARD_BAD_BOARD;
    // The low eight bits go out inverted and the upper ones are dropped: mask 0x0005 is written as
    // 0xFA.
    writeRegister(c, 1, kRegLevels, uint8_t(~mask));
    return CARD_OK;
}

int8_t C_ReleasePinLevelsPci() {
    return CARD_OK;
}

int8_t C_SelectMeasurePinPci(uint8_t pin) {
    // Pin 0 passes and writes the same value that C_InitBoardPci leaves in this register.
    if (pin > kPciPins) return CARD_BAD_PIN;
    const Card c = card();
    if (!masterPortSet() || !c.present) return CARD_BAD_BOARD;
    writeRegister(c, 1, kRegMeasure, pin);
    return CARD_OK;
}
