// A crosspoint switch chip of the ISA boards behind its IEEE 1149.1 test access port, driven line
// by line as the board's JTAG register drives it (dpr/isa_board.h: TDI, TCK, TMS, TRST).
//
// - The TAP (jtag_tap.h) moves on each rising edge of TCK; a capture or shift of the selected
//   register happens on the rising edge in Capture-xR or Shift-xR, an update on the falling edge
//   in Update-xR, and TDO changes on the falling edge: the register's bit 0 in Shift-xR, high
//   (released, pulled up) otherwise. TRST low resets the TAP at once and holds it in
//   Test-Logic-Reset. Test-Logic-Reset selects the identification register.
// - Instructions (dpr/crosspoint.h) decode as the chip's kind has them; a chip that checks parity
//   takes a word with an odd number of ones as BYPASS and counts a parity error. Unknown words,
//   and every word of a chip whose code is none of the three, select BYPASS.
// - Data registers: identification (32 bits, captured from the code), bypass (1 bit, captures
//   0), and per command one shift register of its length that a capture leaves as it is, so a
//   row update without a shift writes what the register still holds. Updates: a row command
//   writes matrix row `address` (bit c = column c), the mode command every port's mode (port
//   p's mode is bits 4p .. 4p+3, the first of them its most significant bit), the configuration
//   command the port's 7-byte record, the initialisation command its word.
//
// No locking: one driver request at a time reaches it (its owner locks).
#pragma once
#include "dprsim/jtag_tap.h"

#include "dpr/crosspoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dprsim {

class Crosspoint {
  public:
    enum class Op : uint8_t { Idcode, Bypass, Init, Row, Clear, Modes, Start, PortConfig };
    using Record = std::array<uint8_t, XP_CONFIG_RECORD_BYTES>;

    explicit Crosspoint(uint32_t idCode);

    // One write of the JTAG register.
    void setLines(uint8_t lines);
    bool tdo() const { return tdo_; }

    uint32_t idCode() const { return id_; }
    unsigned ports() const { return ports_; }
    bool checksParity() const { return parity_; }
    TapState state() const { return state_; }
    Op op() const { return op_; }
    unsigned address() const { return address_; } // of the current row or port instruction

    // Matrix row `row`, column `column` (chip ports).
    bool matrixBit(unsigned row, unsigned column) const;
    // Either way round.
    bool connected(unsigned a, unsigned b) const { return matrixBit(a, b) || matrixBit(b, a); }
    // Number of set bits in the whole matrix.
    unsigned connections() const;
    // A port's mode from the last mode image (0 for a port the chip does not have).
    uint8_t portMode(unsigned port) const;
    // A port's last configuration record (zeros before one came).
    Record portRecord(unsigned port) const;

    uint16_t initWord() const { return initWord_; }
    unsigned initWords() const { return initWords_; }
    unsigned clears() const { return clears_; } // updates of the two-bits-per-port register
    bool lastClearAllZero() const { return clearZero_; }
    unsigned starts() const { return starts_; }
    unsigned rowWrites() const { return rowWrites_; }
    unsigned modeWrites() const { return modeWrites_; }
    unsigned configWrites() const { return configWrites_; }
    unsigned parityErrors() const { return parityErrors_; }

  private:
    // A shift register of fixed length: bit 0 nearest TDO, the i-th bit shifted in at i once the
    // register is full. A shift costs the same whatever the length.
    class Shift {
      public:
        explicit Shift(size_t length = 0) : bits_(length, 0) {}
        size_t size() const { return bits_.size(); }
        uint8_t operator[](size_t i) const {
            const size_t at = head_ + i;
            return bits_[at < bits_.size() ? at : at - bits_.size()];
        }
        void shiftIn(bool tdi);
        void fill(const std::vector<uint8_t>& bits); // bit i = bits[i]
      private:
        std::vector<uint8_t> bits_;
        size_t head_ = 0;
    };

    void rising(bool tms, bool tdi);
    void falling();
    Shift& dataRegister();
    void captureDr();
    void updateDr();
    void updateIr();
    void decode(uint16_t word);
    static uint32_t bits(const Shift& r, unsigned from, unsigned n);

    uint32_t id_;
    unsigned ports_;
    bool parity_;
    bool portwise_;
    bool known_;
    TapState state_ = TapState::TestLogicReset;
    bool tck_ = false;
    bool tdo_ = true;
    Op op_ = Op::Idcode;
    unsigned address_ = 0;
    Shift ir_, idReg_, bypass_, row_, modes_, clear_, word_, config_;
    std::vector<uint8_t> matrix_;    // ports_ x ports_ bits, row-major
    std::vector<uint8_t> portModes_; // one per port
    std::vector<Record> records_;
    uint16_t initWord_ = 0;
    unsigned initWords_ = 0, clears_ = 0, starts_ = 0, rowWrites_ = 0, modeWrites_ = 0,
             configWrites_ = 0, parityErrors_ = 0;
    bool clearZero_ = false;
};

} // namespace dprsim
