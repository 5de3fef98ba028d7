/*
 * Models a crosspoint switch's JTAG port driven by raw line levels. setLines finds the clock
 * edges: a rising edge shifts registers and moves the TAP state, a falling edge commits updates
 * and drives TDO. An instruction update goes through decode, which sets op_ and address_; op_ then
 * selects the register that data shifts pass through and what updateDr does with it. An
 * instruction therefore has to precede its data, and it stays in force until the next one or a
 * reset.
 */
#include "dprsim/crosspoint.h"

#include "dpr/isa_board.h"

#include <bitset>

namespace dprsim {
namespace {

bool evenOnes(uint16_t word) {
    return std::bitset<16>(word).count() % 2 == 0;
}

} // namespace

Crosspoint::Crosspoint(uint32_t idCode)
    : id_(idCode), ports_(0), parity_(false), portwise_(false), known_(true) {
    switch (idCode) {
    case XP_ID_160:
        ports_ = XP_PORTS_160;
        parity_ = true;
        break;
    case XP_ID_48:
        ports_ = XP_PORTS_48;
        parity_ = true;
        break;
    case XP_ID_160_PORTWISE:
        ports_ = XP_PORTS_160;
        portwise_ = true;
        break;
    // With an unknown ID there are no ports and the port-sized registers are empty. The ID can
    // still be read, but decode answers every instruction with bypass.
    default:
        known_ = false;
        break;
    }
    ir_ = Shift(XP_INSTRUCTION_BITS);
    idReg_ = Shift(XP_ID_BITS);
    bypass_ = Shift(1);
    row_ = Shift(ports_);
    modes_ = Shift(ports_ * XP_MODE_BITS);
    clear_ = Shift(ports_ * 2);
    word_ = Shift(16);
    config_ = Shift(portwise_ ? XP_CONFIG_RECORD_BITS : 0);
    matrix_.assign(size_t(ports_) * ports_, 0);
    portModes_.assign(ports_, 0);
    records_.assign(portwise_ ? ports_ : 0, Record{});
}

void Crosspoint::setLines(uint8_t lines) {
    const bool tck = lines & ISA_JTAG_TCK;
    if (!(lines & ISA_JTAG_TRST)) {
        state_ = TapState::TestLogicReset;
        op_ = Op::Idcode;
        tdo_ = true;
        // The clock level is followed even in reset, so releasing TRST does not look like an edge.
        tck_ = tck;
        return;
    }
    if (tck && !tck_) rising(lines & ISA_JTAG_TMS, lines & ISA_JTAG_TDI);
    if (!tck && tck_) falling();
    tck_ = tck;
}

void Crosspoint::Shift::shiftIn(bool tdi) {
    // Bit 0 leaves; its slot takes the new last bit.
    if (bits_.empty()) return;
    bits_[head_] = tdi ? 1 : 0;
    if (++head_ == bits_.size()) head_ = 0;
}

void Crosspoint::Shift::fill(const std::vector<uint8_t>& bits) {
    // The bit at index 0 is the next to leave; positions the source does not cover become 0.
    head_ = 0;
    for (size_t i = 0; i < bits_.size(); ++i)
        bits_[i] = i < bits.size() ? bits[i] : 0;
}

Crosspoint::Shift& Crosspoint::dataRegister() {
    switch (op_) {
    case Op::Idcode:
        return idReg_;
    case Op::Init:
        return word_;
    case Op::Row:
        return row_;
    case Op::Clear:
        return clear_;
    case Op::Modes:
        return modes_;
    case Op::PortConfig:
        return config_;
    default:
        return bypass_;
    }
}

// Acts on the state the edge finds and only then lets TMS choose the next, so the bit clocked in
// on the edge that leaves a shift state still counts.
void Crosspoint::rising(bool tms, bool tdi) {
    switch (state_) {
    case TapState::CaptureDr:
        captureDr();
        break;
    case TapState::ShiftDr:
        dataRegister().shiftIn(tdi);
        break;
    case TapState::CaptureIr:
        // The standard's fixed pattern in the two bits nearest TDO: 1, then 0.
        ir_.fill({1, 0});
        break;
    case TapState::ShiftIr:
        ir_.shiftIn(tdi);
        break;
    default:
        break;
    }
    state_ = tapNext(state_, tms);
    if (state_ == TapState::TestLogicReset) op_ = Op::Idcode;
}

void Crosspoint::falling() {
    // Updates come before TDO is set. An empty register reads as 1, as does TDO outside the shift
    // states.
    if (state_ == TapState::UpdateDr) updateDr();
    if (state_ == TapState::UpdateIr) updateIr();
    if (state_ == TapState::ShiftDr) {
        const Shift& r = dataRegister();
        tdo_ = r.size() == 0 || r[0];
    } else if (state_ == TapState::ShiftIr) {
        tdo_ = ir_[0];
    } else {
        tdo_ = true;
    }
}

void Crosspoint::captureDr() {
    if (op_ == Op::Idcode) {
        std::vector<uint8_t> bits(XP_ID_BITS);
        for (unsigned i = 0; i < XP_ID_BITS; ++i)
            bits[i] = uint8_t(id_ >> i & 1u);
        idReg_.fill(bits);
    } else if (op_ == Op::Bypass) {
        bypass_.fill({0});
    }
    // The command registers keep what they hold.
}

// The bit nearest TDO, the first one shifted in, becomes the lowest; positions past the register's
// end read as 0.
uint32_t Crosspoint::bits(const Shift& r, unsigned from, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n && from + i < r.size(); ++i)
        v |= uint32_t(r[from + i]) << i;
    return v;
}

void Crosspoint::updateDr() {
    switch (op_) {
    case Op::Init:
        initWord_ = uint16_t(bits(word_, 0, 16));
        ++initWords_;
        break;
    case Op::Row:
        // A row beyond the ports is dropped and not counted as a write.
        if (address_ >= ports_) break;
        for (unsigned c = 0; c < ports_; ++c)
            matrix_[size_t(address_) * ports_ + c] = row_[c];
        ++rowWrites_;
        break;
    case Op::Clear:
        // Records whether the last clear data were all zeros; one set bit makes it false.
        clearZero_ = true;
        for (size_t i = 0; i < clear_.size(); ++i)
            clearZero_ = clearZero_ && clear_[i] == 0;
        ++clears_;
        break;
    case Op::Modes:
        // Within a port's group the first bit is the highest: 1, 0, 1 builds up 1, 2, 5.
        for (unsigned p = 0; p < ports_; ++p) {
            uint8_t m = 0;
            for (unsigned k = 0; k < XP_MODE_BITS; ++k)
                m = uint8_t(m << 1 | modes_[p * XP_MODE_BITS + k]);
            portModes_[p] = m;
        }
        ++modeWrites_;
        break;
    case Op::PortConfig: {
        if (address_ >= ports_) break;
        Record& rec = records_[address_];
        // The record is stored in reverse: register bits 0 to 7 go to rec[6], bits 40 to 47 to
        // rec[1], and the two bits from 48 on to rec[0].
        for (unsigned b = 0; b < 6; ++b)
            rec[6 - b] = uint8_t(bits(config_, 8 * b, 8));
        rec[0] = uint8_t(bits(config_, 48, 2));
        ++configWrites_;
        break;
    }
    default:
        break;
    }
}

void Crosspoint::updateIr() {
    decode(uint16_t(bits(ir_, 0, XP_INSTRUCTION_BITS)));
}

void Crosspoint::decode(uint16_t word) {
    op_ = Op::Bypass;
    address_ = XP_ADDRESS_OF(word);
    if (!known_) return;
    if (parity_) {
        // A word with an odd number of ones is counted and leaves the port in bypass, so the data
        // that follow change nothing.
        if (!evenOnes(word)) {
            ++parityErrors_;
            return;
        }
        // Whole words are compared first. The row mask leaves bit 15 and bits 2 to 11 free, so a
        // row word matches whatever they hold.
        if (word == XP_CMD_INIT)
            op_ = Op::Init;
        else if (word == XP_CMD_CLEAR)
            op_ = Op::Clear;
        else if (word == XP_CMD_MODES)
            op_ = Op::Modes;
        else if ((word & 0x7003u) == XP_CMD_ROW)
            op_ = Op::Row;
        return;
    }
    if (word == XP_CMD_START_PORTWISE) {
        // Start is only counted; dataRegister gives it the bypass bit.
        op_ = Op::Start;
        ++starts_;
    } else if (word == XP_CMD_INIT_PORTWISE) {
        op_ = Op::Init;
    } else if ((word & 0xF003u) == XP_CMD_ROW_PORTWISE) {
        op_ = Op::Row;
    } else if ((word & 0xF003u) == XP_CMD_PORT_CONFIG) {
        op_ = Op::PortConfig;
    }
}

bool Crosspoint::matrixBit(unsigned row, unsigned column) const {
    return row < ports_ && column < ports_ && matrix_[size_t(row) * ports_ + column];
}

unsigned Crosspoint::connections() const {
    unsigned n = 0;
    for (uint8_t b : matrix_)
        n += b;
    return n;
}

uint8_t Crosspoint::portMode(unsigned port) const {
    return port < ports_ ? portModes_[port] : 0;
}

Crosspoint::Record Crosspoint::portRecord(unsigned port) const {
    return port < records_.size() ? records_[port] : Record{};
}

} // namespace dprsim
