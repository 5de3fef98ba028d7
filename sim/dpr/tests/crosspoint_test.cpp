// The crosspoint chip model driven line by line: its TAP controller against the state table of
// IEEE 1149.1 written out here, and what its registers take and give.
#include "dprsim/crosspoint.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint8_t TDI = 1, TCK = 2, TMS = 4, TRST = 8;

// IEEE 1149.1 TAP controller: state, next with TMS = 0, next with TMS = 1.
struct Row {
    const char* state;
    const char* zero;
    const char* one;
};
const Row kStandard[] = {
    {"Test-Logic-Reset", "Run-Test/Idle", "Test-Logic-Reset"},
    {"Run-Test/Idle", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-DR-Scan", "Capture-DR", "Select-IR-Scan"},
    {"Capture-DR", "Shift-DR", "Exit1-DR"},
    {"Shift-DR", "Shift-DR", "Exit1-DR"},
    {"Exit1-DR", "Pause-DR", "Update-DR"},
    {"Pause-DR", "Pause-DR", "Exit2-DR"},
    {"Exit2-DR", "Shift-DR", "Update-DR"},
    {"Update-DR", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-IR-Scan", "Capture-IR", "Test-Logic-Reset"},
    {"Capture-IR", "Shift-IR", "Exit1-IR"},
    {"Shift-IR", "Shift-IR", "Exit1-IR"},
    {"Exit1-IR", "Pause-IR", "Update-IR"},
    {"Pause-IR", "Pause-IR", "Exit2-IR"},
    {"Exit2-IR", "Shift-IR", "Update-IR"},
    {"Update-IR", "Run-Test/Idle", "Select-DR-Scan"},
};

// Drives a chip as the board's register does: TCK low, then TMS and TDI, then TCK high.
struct Lines {
    dprsim::Crosspoint& chip;
    uint8_t lines = TRST;
    void put(uint8_t v) {
        lines = v;
        chip.setLines(v);
    }
    void clock(bool tms, bool tdi = false) {
        put(lines & ~TCK);
        put(uint8_t((lines & ~(TMS | TDI)) | (tms ? TMS : 0) | (tdi ? TDI : 0)));
        put(lines | TCK);
    }
    void reset() {
        put(lines & ~TRST);
        put(lines | TRST);
    }
    std::string state() const { return dprsim::tapStateName(chip.state()); }
    // From Run-Test/Idle: an instruction, least significant bit first, back to Run-Test/Idle.
    void instruction(uint16_t word) {
        for (bool t : {true, true, false, false})
            clock(t);
        for (unsigned i = 0; i < 16; ++i)
            clock(i == 15, word >> i & 1u);
        clock(true);
        clock(false);
    }
    // From Run-Test/Idle: shifts `bits` through the data register and returns what TDO gave.
    std::vector<uint8_t> data(const std::vector<uint8_t>& bits) {
        std::vector<uint8_t> out;
        for (bool t : {true, false, false})
            clock(t);
        for (size_t i = 0; i < bits.size(); ++i) {
            put(lines & ~TCK);
            out.push_back(chip.tdo() ? 1 : 0);
            put(uint8_t((lines & ~(TMS | TDI)) | (i + 1 == bits.size() ? TMS : 0) |
                        (bits[i] ? TDI : 0)));
            put(lines | TCK);
        }
        clock(true);
        clock(false);
        return out;
    }
};

// The TMS sequence from Test-Logic-Reset to every state, found on the table above.
std::map<std::string, std::vector<bool>> pathsFromReset() {
    std::map<std::string, std::vector<bool>> paths{{"Test-Logic-Reset", {}}};
    std::deque<std::string> open{"Test-Logic-Reset"};
    while (!open.empty()) {
        const std::string s = open.front();
        open.pop_front();
        for (const Row& r : kStandard) {
            if (s != r.state) continue;
            for (bool tms : {false, true}) {
                const std::string next = tms ? r.one : r.zero;
                if (paths.count(next)) continue;
                paths[next] = paths[s];
                paths[next].push_back(tms);
                open.push_back(next);
            }
        }
    }
    return paths;
}

uint32_t toWord(const std::vector<uint8_t>& bits) {
    uint32_t v = 0;
    for (size_t i = 0; i < bits.size() && i < 32; ++i)
        v |= uint32_t(bits[i]) << i;
    return v;
}

} // namespace

TEST(CrosspointModel, TapFollowsTheStandardsStateTable) {
    const auto paths = pathsFromReset();
    ASSERT_EQ(paths.size(), 16u) << "every state is reached from Test-Logic-Reset";
    for (const Row& r : kStandard) {
        for (bool tms : {false, true}) {
            dprsim::Crosspoint chip(XP_ID_160);
            Lines l{chip};
            l.reset();
            for (bool step : paths.at(r.state))
                l.clock(step);
            ASSERT_EQ(l.state(), r.state);
            l.clock(tms);
            EXPECT_EQ(l.state(), tms ? r.one : r.zero) << "from " << r.state << " TMS " << tms;
        }
    }
}

TEST(CrosspointModel, TrstResetsAtOnceAndHolds) {
    dprsim::Crosspoint chip(XP_ID_160);
    Lines l{chip};
    for (bool t : {false, true, false, false})
        l.clock(t);
    ASSERT_EQ(l.state(), "Shift-DR");
    l.put(l.lines & ~TRST);
    EXPECT_EQ(l.state(), "Test-Logic-Reset") << "without a clock";
    l.put(l.lines & ~TCK);
    l.put(l.lines | TCK);
    EXPECT_EQ(l.state(), "Test-Logic-Reset") << "held while TRST is low";
}

TEST(CrosspointModel, IdentificationCodeLeastSignificantBitFirst) {
    for (uint32_t id : {XP_ID_160, XP_ID_48, XP_ID_160_PORTWISE, 0x12345678u}) {
        dprsim::Crosspoint chip(id);
        Lines l{chip};
        l.reset();
        l.clock(false);
        EXPECT_EQ(toWord(l.data(std::vector<uint8_t>(32, 0))), id) << std::hex << id;
        EXPECT_EQ(l.state(), "Run-Test/Idle");
    }
    dprsim::Crosspoint unknown(0x12345678u);
    EXPECT_EQ(unknown.ports(), 0u) << "a chip it does not know decodes nothing";
}

TEST(CrosspointModel, ParityChipRefusesAnOddWordAndKeepsTheRowRegister) {
    dprsim::Crosspoint chip(XP_ID_160);
    Lines l{chip};
    l.reset();
    l.clock(false);
    l.instruction(0x3001); // row 0 without its parity bit: three ones
    EXPECT_EQ(chip.parityErrors(), 1u);
    EXPECT_EQ(chip.op(), dprsim::Crosspoint::Op::Bypass);
    l.instruction(0xB001); // row 0
    ASSERT_EQ(chip.op(), dprsim::Crosspoint::Op::Row);
    std::vector<uint8_t> row(160, 0);
    row[5] = row[159] = 1;
    l.data(row);
    EXPECT_TRUE(chip.matrixBit(0, 5));
    EXPECT_TRUE(chip.matrixBit(0, 159));
    EXPECT_EQ(chip.connections(), 2u);
    // Row 2 (0x3009 has even parity) captured and updated without a shift takes the same bits.
    l.instruction(0x3009);
    for (bool t : {true, false, true, true, false})
        l.clock(t);
    EXPECT_TRUE(chip.matrixBit(2, 5));
    EXPECT_EQ(chip.rowWrites(), 2u);
}

TEST(CrosspointModel, ModeImageAndConfigurationRecordBitOrder) {
    dprsim::Crosspoint parity(XP_ID_48);
    Lines p{parity};
    p.reset();
    p.clock(false);
    p.instruction(XP_CMD_MODES);
    std::vector<uint8_t> image(48 * 4, 0);
    // Port 0 mode 9 (1001), port 1 mode 6 (0110): most significant bit first.
    for (unsigned i : {0u, 3u, 5u, 6u})
        image[i] = 1;
    p.data(image);
    EXPECT_EQ(parity.portMode(0), 9);
    EXPECT_EQ(parity.portMode(1), 6);
    EXPECT_EQ(parity.portMode(2), 0);

    dprsim::Crosspoint portwise(XP_ID_160_PORTWISE);
    Lines w{portwise};
    w.reset();
    w.clock(false);
    w.instruction(0x6001 + 7 * 4);
    ASSERT_EQ(portwise.op(), dprsim::Crosspoint::Op::PortConfig);
    // Record 00 C6 00 1F 0F 1F 5F: byte 6 first, each least significant bit first, then two bits
    // of byte 0.
    const uint8_t record[7] = {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x5F};
    std::vector<uint8_t> bits;
    for (int b = 6; b >= 1; --b)
        for (unsigned i = 0; i < 8; ++i)
            bits.push_back(record[b] >> i & 1u);
    bits.push_back(record[0] & 1u);
    bits.push_back(record[0] >> 1 & 1u);
    w.data(bits);
    const auto got = portwise.portRecord(7);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()),
              std::vector<uint8_t>(record, record + 7));
    EXPECT_EQ(portwise.parityErrors(), 0u) << "this chip checks no parity";
}
