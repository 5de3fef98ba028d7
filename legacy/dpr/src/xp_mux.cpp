/*
 * Connects card pins to UART lines, interrupt lines and fixed levels through a switching chip on
 * one or two boards. Each board has a shadow of the connection matrix and of the port modes; a
 * change is made in the shadow first and then sent with the JTAG shifts. XpInitBoard must succeed
 * before pins can be selected or levels set, because it identifies the chip and sets the port
 * count that the port numbering depends on. The pin and line tables record what is taken, and
 * selecting a pin looks at both boards' tables. Parity chips receive their modes as one image, the
 * others port by port.
 */
#include "legacydpr/xp_mux.h"

#include "legacydpr/card_access_table.h"
#include "legacydpr/dpr_driver.h"

#include "dpr/isa_board.h"
#include "outside/win_device.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

// Logical port to chip port of the 160-port chip.
constexpr uint8_t kPortMap160[XP_LOGICAL_160] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  13,  14,  15,  16,  19,  20,  21,  22,
    25,  26,  27,  28,  31,  32,  33,  34,  35,  36,  37,  38,  39,  42,  43,  44,  45,  46,  48,
    49,  50,  51,  52,  54,  55,  56,  57,  58,  60,  61,  62,  63,  64,  66,  67,  68,  69,  70,
    72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  84,  85,  86,  87,  88,  90,  91,  92,  93,
    94,  96,  97,  98,  99,  100, 102, 103, 104, 105, 106, 108, 109, 110, 111, 112, 114, 115, 116,
    117, 120, 121, 122, 125, 126, 127, 128, 131, 132, 133, 134, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 148, 149, 150, 151, 152, 153, 154, 156, 157, 158, 159,
};

// The position in this list is the offset from the first interrupt port: interrupt 10 is entry 3,
// which gives logical port 18 on the 160-port chip and 7 on the 48-port one.
constexpr uint8_t kInterrupts[] = {4, 5, 7, 10, 11, 12, 15};
constexpr uint8_t kZeros[XP_IMAGE_BYTES] = {};

// The port is a chip port, not a logical one: restoreDefaults stores it in the image without going
// through XpChipPort.
struct ModeEntry {
    uint8_t port;
    uint8_t mode;
};
constexpr ModeEntry kMaster160[] = {{3, 9},   {4, 1},   {16, 6},  {19, 12}, {20, 12},
                                    {21, 12}, {22, 12}, {25, 12}, {26, 12}, {27, 12}};
constexpr ModeEntry kSlave160[] = {{16, 6},  {19, 12}, {20, 12}, {21, 12},
                                   {22, 12}, {25, 12}, {26, 12}, {27, 12}};
constexpr ModeEntry k48[] = {{3, 6},  {4, 12}, {5, 12}, {6, 12},
                             {7, 12}, {8, 12}, {9, 12}, {10, 12}};

bool is160(const XpVariant& v) {
    return v.portCount == XP_PORTS_160;
}

// The logical ports of the paths.
unsigned irqRequest(const XpVariant& v) {
    return is160(v) ? 14 : 3;
}
unsigned irqLine(const XpVariant& v, unsigned index) {
    return (is160(v) ? 15 : 4) + index;
}
unsigned transmit(const XpVariant& v, unsigned line) {
    return (is160(v) ? 22 : 11) + line - 1;
}
unsigned receive(const XpVariant& v, unsigned line) {
    return (is160(v) ? 40 : 17) + line - 1;
}
unsigned output(const XpVariant& v, unsigned pin) {
    return (is160(v) ? 57 : 22) + pin;
}
unsigned input(const XpVariant& v, unsigned pin) {
    return (is160(v) ? 92 : 34) + pin;
}

// The pin as the chip carries it, or -1 (48 ports: 1 to 12, and 18 as 25).
int carried(const XpVariant& v, unsigned pin) {
    if (pin < 1 || pin > XP_PINS) return -1;
    if (is160(v)) return int(pin);
    if (pin <= 12) return int(pin);
    return pin == 18 ? 25 : -1;
}

// Takes the card's own pin number, not the one from carried. A null table means that no pin is
// flagged.
bool flagged(const uint16_t* pins, unsigned pin) {
    return pins && pin < CARD_PIN_CONFIG_ENTRIES && pins[pin] != 0;
}

// Mode changes in an image by logical port (nothing for a port the chip does not have).
void setMode(const XpVariant& v, uint8_t* image, unsigned logical, uint8_t mode) {
    const int c = XpChipPort(v, logical);
    if (c >= 0) XpSetImageMode(image, unsigned(c), mode);
}
// Adds mode bits and keeps those already there: 4 combined with 6 stays 6, and 2 combined with 12
// gives 14.
void orMode(const XpVariant& v, uint8_t* image, unsigned logical, uint8_t mode) {
    const int c = XpChipPort(v, logical);
    if (c >= 0) XpSetImageMode(image, unsigned(c), uint8_t(XpImageMode(image, unsigned(c)) | mode));
}

// The whole row is sent, so the shadow has to hold the row's other connections too, or they would
// be dropped on the chip.
void sendRow(XpVariant& v, uint8_t board, unsigned row) {
    XpBoard& b = v.boards[board - 1];
    const uint16_t cmd = b.parity ? XpEvenParity(uint16_t(XP_WITH_ADDRESS(XP_CMD_ROW, row)))
                                  : uint16_t(XP_WITH_ADDRESS(XP_CMD_ROW_PORTWISE, row));
    XpShiftInstruction(v, cmd, board);
    XpShiftData(v, b.matrix[row], sizeof b.matrix[row], board, XP_SHIFT_ONE_BIT);
}

// The board's modes: the whole image on a parity chip, else the given logical ports one by one.
void writeModes(XpVariant& v, uint8_t board, std::initializer_list<unsigned> logical) {
    XpBoard& b = v.boards[board - 1];
    if (b.parity) {
        XpShiftInstruction(v, XP_CMD_MODES, board);
        XpShiftData(v, b.image, sizeof b.image, board, XP_SHIFT_FOUR_BITS);
        return;
    }
    for (unsigned l : logical) {
        const int c = XpChipPort(v, l);
        if (c < 0) continue;
        XpShiftInstruction(v, uint16_t(XP_WITH_ADDRESS(XP_CMD_PORT_CONFIG, unsigned(c))), board);
        XpWritePortConfig(v, b.image, board, uint16_t(c));
    }
}

// Writes after a connection change: the board's modes and, for board 2 with a flagged pin,
// board 1's (its default path changed).
void writeMuxModes(XpVariant& v, uint8_t board, bool alsoBoard1,
                   std::initializer_list<unsigned> logical) {
    // The order of the two boards depends on the selected board's chip: a parity chip is written
    // before board 1, any other after it.
    if (v.boards[board - 1].parity) {
        writeModes(v, board, logical);
        if (alsoBoard1) writeModes(v, 1, logical);
    } else {
        if (alsoBoard1) writeModes(v, 1, logical);
        writeModes(v, board, logical);
    }
}

// Fills the image only; nothing is sent until the modes are written. Ports missing from the table
// get mode 0.
void restoreDefaults(XpVariant& v, uint8_t board) {
    XpBoard* b = XpBoardOf(v, board);
    if (!b) return;
    const ModeEntry* e = board == 1 ? kMaster160 : kSlave160;
    size_t n = board == 1 ? std::size(kMaster160) : std::size(kSlave160);
    if (board == 1 && v.portCount == XP_PORTS_48) {
        e = k48;
        n = std::size(k48);
    }
    std::memset(b->image, 0, sizeof b->image);
    for (size_t i = 0; i < n; ++i)
        XpSetImageMode(b->image, e[i].port, e[i].mode);
}

// The checks that open C_SelectMux and C_DeselectMux (step 1).
int8_t muxBoardCheck(const XpVariant& v, uint8_t board) {
    if (v.portCount == XP_PORTS_48 && board == 2) return CARD_BAD_BOARD;
    if (board != 1 && board != 2) return CARD_BAD_BOARD;
    const XpBoard& b = v.boards[board - 1];
    if (v.access && v.access->ioctl && b.port == 0) return CARD_BOARD_ABSENT;
    if (!b.initialised) return CARD_NOT_INITIALISED;
    return CARD_OK;
}

int8_t masterCheck(const XpVariant& v) {
    const XpBoard& b = v.boards[0];
    if (v.access && v.access->ioctl && b.port == 0) return CARD_BOARD_ABSENT;
    // Fixed pin levels exist on board 1 with the 160-port chip alone, so the level functions can
    // use card pin numbers without carried.
    if (!b.initialised || !is160(v)) return CARD_NOT_INITIALISED;
    return CARD_OK;
}

// A reservation on board 1 does not count as a connection, so the level of a reserved pin can be
// changed again. On board 2 anything but free counts.
bool pinConnected(const XpVariant& v, unsigned pin) {
    const uint8_t b1 = v.boards[0].pins[pin], b2 = v.boards[1].pins[pin];
    return (b1 != XP_FREE && b1 != XP_RESERVED) || b2 != XP_FREE;
}

} // namespace

// Logical ports skip chip ports without a role here: on the 160-port chip logical 11 is chip port
// 13. A port the chip lacks, or a port count not yet set, gives -1, and the callers then leave
// that port alone.
int XpChipPort(const XpVariant& v, unsigned logical) {
    if (is160(v)) return logical < XP_LOGICAL_160 ? kPortMap160[logical] : -1;
    if (v.portCount == XP_PORTS_48) return logical < XP_PORTS_48 ? int(logical) : -1;
    return -1;
}

// Gives each port below n a different rank from 0 to n - 1, one quarter of the ports at a time.
// With n = 160, ports 0, 40, 80 and 120 get 2, 0, 159 and 157.
unsigned XpRank(unsigned p, unsigned n) {
    const unsigned q = n / 4;
    if (p < q) return 4 * p + 2;
    if (p < 2 * q) return 4 * (p - q);
    if (p < 3 * q) return n - 1 - 4 * (p - 2 * q);
    return n - 3 - 4 * (p - 3 * q);
}

void XpConnect(XpVariant& v, unsigned a, unsigned b, bool on, uint8_t board) {
    XpBoard* x = XpBoardOf(v, board);
    const int ca = XpChipPort(v, a), cb = XpChipPort(v, b);
    if (!x || ca < 0 || cb < 0) return;
    const bool aRow = XpRank(unsigned(ca), v.portCount) > XpRank(unsigned(cb), v.portCount);
    const unsigned row = unsigned(aRow ? ca : cb), column = unsigned(aRow ? cb : ca);
    uint8_t& byte = x->matrix[row][column / 8];
    const uint8_t bit = uint8_t(0x80u >> (column % 8));
    byte = uint8_t(on ? byte | bit : byte & ~bit);
    sendRow(v, board, row);
}

void C_RestoreDefaultModes(XpVariant& v, uint8_t board) {
    restoreDefaults(v, board);
}

// Pins are taken in groups of five, with the group in the bits from 3 up and the position 1 to 5
// below. Pin 5 gives 13, pin 6 gives 17 and pin 12 gives 26; pin 0 gives 8, a group with no
// position.
uint8_t XpMeasureValue(uint8_t pin) {
    if (pin <= 5) return uint8_t(1u << 3 | pin);
    const unsigned g = (pin - 6u) / 5u;
    return uint8_t((g + 2) << 3 | (pin - 5u * (g + 1)));
}

// Identifies the chip, clears its matrix, sends the modes, connects the interrupt and sends the
// init word again. Interrupt 0 means none, while another number missing from kInterrupts is
// refused.
int8_t XpInitBoard(XpVariant& v, uint8_t interrupt, uint8_t board, const uint16_t* pins) {
    if (v.access && v.access->ioctl && (board == 1 || board == 2)) {
        // The driver's configuration names the board's interrupt; the argument stays when the
        // request fails.
        const uint32_t item =
            board == 1 ? WIN_DPR_CONFIG_MASTER_INTERRUPT : WIN_DPR_CONFIG_SLAVE_INTERRUPT;
        uint8_t configured = 0;
        if (DPRAMDriverRequest(WIN_DPR_CONFIG_QUERY, &item, sizeof item, &configured, 1))
            interrupt = configured;
    }
    v.maskMode = 0;
    int line = -1;
    for (unsigned i = 0; i < std::size(kInterrupts); ++i)
        if (kInterrupts[i] == interrupt) line = int(i);
    if (interrupt != 0 && line < 0) return CARD_BAD_INTERRUPT;
    XpBoard* b = XpBoardOf(v, board);
    if (!b) return CARD_BAD_BOARD;
    // From here on a failure leaves the board uninitialised, so XpSelectMux and XpDeselectMux
    // refuse it.
    b->initialised = 0;
    // A board the probe did not find gets no register access at all.
    if (b->port == 0) return CARD_BOARD_ABSENT;
    // Board 2 is not reachable until portCount says 160; the ID then reads as 0.
    const uint32_t id = XpReadIdCode(v, board);
    if (id != XP_ID_160 && id != XP_ID_48 && id != XP_ID_160_PORTWISE) return CARD_UNKNOWN_CHIP;
    v.idCode = id;
    if (id == XP_ID_48) {
        v.portCount = XP_PORTS_48;
        restoreDefaults(v, 1);
    } else {
        v.portCount = XP_PORTS_160;
        if (id == XP_ID_160_PORTWISE) b->parity = 0;
        restoreDefaults(v, board);
    }
    // The tables and shadow matrices of both boards are cleared, so pins are to be selected after
    // the last board has been initialised.
    for (XpBoard& x : v.boards) {
        std::memset(x.pins, XP_FREE, sizeof x.pins);
        std::memset(x.lines, XP_FREE, sizeof x.lines);
        std::memset(x.matrix, 0, sizeof x.matrix);
    }
    const unsigned n = v.portCount;
    const uint16_t word = n == XP_PORTS_160 ? XP_INIT_WORD_160 : XP_INIT_WORD_48;
    if (b->parity) {
        XpShiftInstruction(v, XP_CMD_INIT, board);
        XpShiftWord(v, word, board);
        XpShiftInstruction(v, XpEvenParity(XP_CMD_ROW), board);
        XpShiftData(v, kZeros, XP_ROW_BYTES, board, XP_SHIFT_ONE_BIT);
        // Each further row takes the zeros the data register still holds.
        for (unsigned r = 1; r < n; ++r) {
            XpShiftInstruction(v, XpEvenParity(uint16_t(XP_WITH_ADDRESS(XP_CMD_ROW, r))), board);
            XpUpdateData(v, board);
        }
        XpShiftInstruction(v, XP_CMD_CLEAR, board);
        XpShiftData(v, kZeros, sizeof kZeros, board, XP_SHIFT_TWO_BITS);
    } else {
        XpShiftInstruction(v, XP_CMD_START_PORTWISE, board);
    }
    if (board == 1) {
        for (unsigned pin = 1; pin <= XP_PINS; ++pin) {
            const int c = carried(v, pin);
            // The flag is looked up by card pin, the port by the carried number. This has to
            // precede the mode writes below, which send the image.
            if (c >= 0 && flagged(pins, pin)) setMode(v, b->image, output(v, unsigned(c)), 2);
        }
    }
    if (b->parity) {
        writeModes(v, board, {});
    } else {
        // Runs over chip ports rather than logical ones, so ports outside the logical numbering
        // get their mode as well.
        for (unsigned p = 0; p < n; ++p) {
            XpShiftInstruction(v, uint16_t(XP_WITH_ADDRESS(XP_CMD_PORT_CONFIG, p)), board);
            XpWritePortConfig(v, b->image, board, uint16_t(p));
        }
    }
    if (line >= 0) XpConnect(v, irqRequest(v), irqLine(v, unsigned(line)), true, board);
    if (b->parity) {
        XpShiftInstruction(v, XP_CMD_INIT, board);
        XpShiftWord(v, word, board);
    } else {
        XpShiftInstruction(v, XP_CMD_INIT_PORTWISE, board);
        XpShiftWord(v, XP_INIT_WORD_160, board);
    }
    b->initialised = 1;
    return CARD_OK;
}

int8_t XpSelectMux(XpVariant& v, uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                   const uint16_t* pins) {
    if (const int8_t s = muxBoardCheck(v, board)) return s;
    const int p = carried(v, pin);
    if (p < 0) return CARD_BAD_PIN;
    if (uart > 2) return CARD_BAD_UART;
    if (channel < 1 || channel > (is160(v) ? 6 : 2)) return CARD_BAD_CHANNEL;
    // The line number runs over UARTs 0 to 2 within a channel: channel 2 with UART 1 is 3 * 1 + 1
    // + 1 = 5. The highest is 18 with six channels and 6 with two.
    const unsigned line = 3u * (channel - 1u) + uart + 1u;
    XpBoard& b1 = v.boards[0];
    XpBoard& b2 = v.boards[1];
    XpBoard& b = v.boards[board - 1];
    if (board == 1 && b1.pins[p] == XP_RESERVED) return CARD_PIN_RESERVED;
    // A pin may be connected on one board at a time, so both tables are checked. A pin reserved on
    // board 1 is reported as in use when selected on board 2.
    if (b1.pins[p] != XP_FREE || b2.pins[p] != XP_FREE) return CARD_PIN_IN_USE;
    if (b.lines[line] != XP_FREE) return CARD_LINE_IN_USE;
    // The two tables point at each other, and XpDeselectMux has to free both entries.
    b.pins[p] = uint8_t(line);
    b.lines[line] = uint8_t(p);
    const unsigned out = output(v, unsigned(p)), in = input(v, unsigned(p));
    const unsigned tx = transmit(v, line), rx = receive(v, line);
    XpConnect(v, out, tx, true, board);
    XpConnect(v, in, rx, true, board);
    orMode(v, b.image, in, 6);
    orMode(v, b.image, tx, 6);
    orMode(v, b.image, rx, 12);
    // On board 1 a flagged pin's output may still have mode 2, and adding 12 to it would give 14,
    // so the mode is replaced.
    if (board == 1)
        setMode(v, b.image, out, 12);
    else
        orMode(v, b.image, out, 12);
    const bool alsoBoard1 = board == 2 && flagged(pins, pin);
    // Board 1 gives up its default path for the pin while board 2 carries it.
    if (alsoBoard1) setMode(v, b1.image, out, 0);
    writeMuxModes(v, board, alsoBoard1, {in, tx, out, rx});
    return CARD_OK;
}

// Undoes XpSelectMux and takes the same pin, UART, channel and board. The line is computed from
// the arguments, not looked up in the pin table.
int8_t XpDeselectMux(XpVariant& v, uint8_t pin, uint8_t uart, uint8_t channel, uint8_t board,
                     const uint16_t* pins) {
    if (const int8_t s = muxBoardCheck(v, board)) return s;
    if (pin < 1 || pin > XP_PINS) return CARD_BAD_PIN;
    const int p = carried(v, pin);
    if (p < 0) return CARD_BAD_UART; // as the 48-port chip has it
    if (uart > 2) return CARD_BAD_UART;
    if (channel < 1 || channel > (is160(v) ? 6 : 2)) return CARD_BAD_CHANNEL;
    const unsigned line = 3u * (channel - 1u) + uart + 1u;
    XpBoard& b1 = v.boards[0];
    XpBoard& b = v.boards[board - 1];
    if (b.pins[p] == XP_FREE) return CARD_PIN_NOT_CONNECTED;
    if (board == 1 && b.pins[p] == XP_RESERVED) return CARD_PIN_RESERVED;
    if (b.lines[line] == XP_FREE) return CARD_LINE_NOT_IN_USE;
    b.pins[p] = XP_FREE;
    b.lines[line] = XP_FREE;
    const unsigned out = output(v, unsigned(p)), in = input(v, unsigned(p));
    const unsigned tx = transmit(v, line), rx = receive(v, line);
    XpConnect(v, out, tx, false, board);
    XpConnect(v, in, rx, false, board);
    for (unsigned l : {in, tx, out, rx})
        setMode(v, b.image, l, 0);
    const bool isFlagged = flagged(pins, pin);
    // Board 1's output returns to the default of a flagged pin. This must follow the loop above,
    // which on board 1 has just set the same port to 0.
    if (isFlagged) setMode(v, b1.image, out, 2);
    writeMuxModes(v, board, board == 2 && isFlagged, {in, tx, out, rx});
    return CARD_OK;
}

// A level equal to XP_RESERVED releases the pin and fails if it was not reserved. Otherwise 0
// connects the low level and any other value the high one, and the pin becomes reserved.
int8_t XpSetPinLevel(XpVariant& v, uint8_t pin, uint8_t level) {
    if (const int8_t s = masterCheck(v)) return s;
    if (pin < 1 || pin > XP_PINS) return CARD_BAD_PIN;
    if (pinConnected(v, pin)) return CARD_PIN_IN_USE;
    XpBoard& b1 = v.boards[0];
    if (level == XP_RESERVED) {
        if (b1.pins[pin] != XP_RESERVED) return CARD_NO_RESERVATION;
        b1.pins[pin] = XP_FREE;
    } else {
        b1.pins[pin] = XP_RESERVED;
    }
    const unsigned out = output(v, pin);
    // Both levels are disconnected before one is connected, so the pin never joins high and low.
    XpConnect(v, out, XP_LEVEL_HIGH, false, 1);
    XpConnect(v, out, XP_LEVEL_LOW, false, 1);
    if (level != XP_RESERVED) XpConnect(v, out, level ? XP_LEVEL_HIGH : XP_LEVEL_LOW, true, 1);
    setMode(v, b1.image, out, level == XP_RESERVED ? 0 : 12);
    writeModes(v, 1, {out});
    return CARD_OK;
}

// Bit k of the mask stands for pin 5 + k, and a set bit means low: 0x0001 puts pin 5 low and pins
// 6 to 20 high. The first call checks that none of these pins is connected; later calls just
// change levels.
int8_t XpSetPinLevels(XpVariant& v, uint16_t mask) {
    if (const int8_t s = masterCheck(v)) return s;
    constexpr unsigned kFirst = 5, kCount = 16;
    const bool wasOn = v.maskMode != 0;
    if (!wasOn)
        for (unsigned pin = kFirst; pin < kFirst + kCount; ++pin)
            if (pinConnected(v, pin)) return CARD_PIN_IN_USE;
    XpBoard& b1 = v.boards[0];
    for (unsigned k = 0; k < kCount; ++k) {
        const unsigned pin = kFirst + k, out = output(v, pin);
        b1.pins[pin] = XP_RESERVED;
        const bool low = mask >> k & 1u;
        // The opposite level is disconnected first, so high and low are not joined through the
        // pin.
        XpConnect(v, out, low ? XP_LEVEL_HIGH : XP_LEVEL_LOW, false, 1);
        XpConnect(v, out, low ? XP_LEVEL_LOW : XP_LEVEL_HIGH, true, 1);
    }
    // The output modes are sent once, after the levels are connected. A later call finds them in
    // place.
    if (!wasOn) {
        for (unsigned k = 0; k < kCount; ++k) {
            const unsigned out = output(v, kFirst + k);
            setMode(v, b1.image, out, 12);
            if (!b1.parity) writeModes(v, 1, {out});
        }
        if (b1.parity) writeModes(v, 1, {});
        v.maskMode = 1;
    }
    return CARD_OK;
}

int8_t XpReleasePinLevels(XpVariant& v) {
    if (const int8_t s = masterCheck(v)) return s;
    if (!v.maskMode) return CARD_NO_RESERVATION;
    XpBoard& b1 = v.boards[0];
    for (unsigned pin = 5; pin <= 20; ++pin) {
        // Also frees a pin that XpSetPinLevel had reserved earlier, since XpSetPinLevels takes
        // such pins over.
        b1.pins[pin] = XP_FREE;
        XpConnect(v, output(v, pin), XP_LEVEL_LOW, false, 1);
        XpConnect(v, output(v, pin), XP_LEVEL_HIGH, false, 1);
    }
    writeModes(v, 1, {output(v, 20)});
    v.maskMode = 0;
    return CARD_OK;
}

int8_t XpSelectMeasurePin(XpVariant& v, uint8_t pin) {
    if (v.access && v.access->ioctl && v.boards[0].port == 0) return CARD_BOARD_ABSENT;
    if (pin > XP_PINS) return CARD_BAD_PIN;
    // Pin 0 passes, as it has no entry to be reserved; XpMeasureValue turns it into 8.
    if (pin != 0 && v.boards[0].pins[pin] == XP_RESERVED) return CARD_PIN_RESERVED;
    v.measure = XpMeasureValue(pin);
    XpWriteRegister(v, 1, ISA_REG_MEASURE, v.measure);
    return CARD_OK;
}

uint32_t XpChipKind(const XpVariant& v) {
    // The ID is the last one XpInitBoard accepted; an unknown chip does not replace it.
    switch (v.idCode) {
    case XP_ID_160:
    case XP_ID_160_PORTWISE:
        return CARD_CHIP_160;
    case XP_ID_48:
        return CARD_CHIP_48;
    default:
        return CARD_CHIP_NONE;
    }
}
