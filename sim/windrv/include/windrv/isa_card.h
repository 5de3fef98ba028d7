// The ISA form of the Falcon card as the driver stand-in serves it: up to two boards with their
// 8-bit registers (dpr/isa_board.h), a crosspoint chip each (dprsim::Crosspoint) behind the JTAG
// register, and their dual-port RAM, the pages of the board files "dpr1.mem" and "dpr2.mem"
// (sim/dpr), shown through the window register.
//
// The card is there while the file "isacard" is in VCI_SIM_DIR: one line per board, words
// key=value (numbers decimal or 0x hexadecimal; '#' starts a comment):
//
//   board=1 chip=0x0000389F port=0x240 window=0xD2000 interrupt=7 info=0x1D counter=6
//   board=2 chip=0x0000389F port=0x241 window=0xD4000 interrupt=5
//
//   board      1 (master) or 2 (slave); a board without a line is not there
//   chip       the crosspoint's identification code (default 0x0000389F); 0: no chip (TDO stays
//              high)
//   port       the I/O base at which the port driver reaches the board (0x240 / 0x241)
//   window     the maker's driver's window address of the board (0xD2000 / 0xD4000)
//   interrupt  the maker's driver's interrupt number of the board (7)
//   info       what register +2 reads (0)
//   counter    the counter of register +0 at the start, 0 to 7 (0), or "stuck": it never moves
//   named      1: the Tevio driver names the board's port (1), 0: it reports 0 for it
//
// Registers: +0 read gives counter << 1 | TDO and advances the counter; +0 write places the
// window; +2 read gives the information byte; +2 write is the control register, whose bits 0-5
// also go to the board file's reset lines (DPR_PORT_CONTROL), so the slaves of dprfw follow
// (a write that holds a running slave returns once its firmware has stopped, as on the board);
// +4 and +6 are write-only (read 0xFF). The memory requests reach page l of the board when
// register +0 = h << 4 | l shows it at the board's window address (ISA_WINDOW_BASE +
// ISA_WINDOW_STEP * (h + l - 1) == window), and no memory otherwise (0xFF, writes lost).
//
// Upper memory (the Tevio driver's memory window): the PC's addresses ISA_WINDOW_BASE to the
// last window + 16 KB, mapped once per card on the first ask. Each board's shown page appears at
// its window address there (16 KB, the board file's page itself); while it shows none, that span
// reads 0xFF. The mapping follows every write of register +0 through either driver; boards whose
// spans overlap: the one written last shows. A board whose window is none of the sixteen is not
// in it.
//
// One card per process, shared by every handle of the maker's and the Tevio driver: an open in
// the same folder with the same file text gets the same card, with its registers and chips as
// they are; another folder or text makes a new one.
#pragma once
#include "dprsim/board_file.h"
#include "dprsim/crosspoint.h"

#include "dpr/isa_board.h"
#include "outside/win_device.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace windrv {

struct IsaBoardSpec {
    uint32_t chipId = XP_ID_160;
    uint32_t port = 0;
    uint32_t window = 0;
    uint8_t interrupt = 7;
    uint8_t info = 0;
    uint8_t counter = 0;
    bool counterStuck = false;
    bool named = true;
};

class IsaBoard {
  public:
    IsaBoard(unsigned number, const IsaBoardSpec& spec, const std::string& simDir);

    uint8_t read(unsigned reg);
    void write(unsigned reg, uint8_t value);
    // A memory request on the page the window shows.
    bool memory(uint32_t code, const WinDprTransfer& t);
    // The board file (looked for until it is there), or null.
    dprsim::BoardFile* boardFile();

    const IsaBoardSpec& spec() const { return spec_; }
    // The last values written to the registers (+6: the JTAG lines).
    uint8_t windowRegister() const { return window_; }
    uint8_t control() const { return control_; }
    uint8_t measure() const { return measure_; }
    uint8_t jtagLines() const { return lines_; }
    // The chip, or null for a board without one.
    dprsim::Crosspoint* chip() { return chip_.get(); }
    // The page shown at the board's window address (1-based), or 0.
    unsigned shownPage() const;
    // Register reads and writes so far.
    uint64_t accesses() const { return accesses_; }
    // Faults and driver settings a test changes on the running card.
    void setCounterStuck(bool stuck) { spec_.counterStuck = stuck; }
    void setWindow(uint32_t window) { spec_.window = window; }
    void setInterrupt(uint8_t interrupt) { spec_.interrupt = interrupt; }

  private:
    unsigned number_;
    IsaBoardSpec spec_;
    std::string path_;
    std::shared_ptr<dprsim::BoardFile> file_;
    std::unique_ptr<dprsim::Crosspoint> chip_;
    uint8_t counter_;
    uint8_t window_ = 0, control_ = 0, measure_ = 0, lines_ = ISA_JTAG_TRST;
    uint64_t accesses_ = 0;
};

class IsaCard {
  public:
    // The card the text of an "isacard" file describes (board files looked for in simDir).
    static std::shared_ptr<IsaCard> parse(const std::string& simDir, const std::string& text);

    // Board 1 or 2, or null when it is not there.
    IsaBoard* board(unsigned number);
    // The board whose registers lie at this I/O port, and the register; null for none.
    IsaBoard* boardAtPort(uint32_t port, unsigned& reg);
    // Every access of a board goes under this lock.
    std::mutex& lock() { return lock_; }
    // The upper memory (see above), or null when it cannot be mapped. Under lock().
    uint8_t* upperMemory();
    // Shows the board's page in the upper memory once it is mapped. Under lock().
    void showInUpperMemory(IsaBoard& board);

    IsaCard() = default;
    ~IsaCard();
    IsaCard(const IsaCard&) = delete;
    IsaCard& operator=(const IsaCard&) = delete;

  private:
    std::mutex lock_;
    std::unique_ptr<IsaBoard> boards_[2];
    uint8_t* upper_ = nullptr;
};
// The bytes of upper memory: sixteen windows and the 16 KB page at the last.
constexpr size_t kUpperMemoryBytes = size_t(ISA_WINDOWS) * ISA_WINDOW_STEP + DPR_WINDOW_BYTES;

// The card of a simulation folder (of the current VCI_SIM_DIR), or null.
std::shared_ptr<IsaCard> isaCard(const std::string& simDir);
std::shared_ptr<IsaCard> isaCard();

} // namespace windrv
