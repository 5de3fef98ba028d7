// The crosspoint multiplexer's card slots in both crosspoint variants, read back from the
// simulated chips: interrupt routing, connections of pins to UART lines, fixed levels, the
// measuring pin, and the order of the checks.
#include "falcon_fixture.h"

using falcontest::FalconTest;

namespace {

struct Variant {
    const char* name;
    bool ioctl;
};
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

// Chip ports of the 160-port chip for the logical ports the tests use.
constexpr unsigned kIrqRequest = 16;                          // logical 14
constexpr unsigned kIrqLine[] = {19, 20, 21, 22, 25, 26, 27}; // logical 15-21
constexpr unsigned kPin1Out = 73, kPin1In = 115, kPin2Out = 74, kPin21Out = 97, kPin35Out = 114;
constexpr unsigned kLine1Tx = 28, kLine1Rx = 51;
constexpr unsigned kLevelHigh = 3, kLevelLow = 4;
// Output paths of pins 5 to 20 (logical 62-77).
constexpr unsigned kPins5To20[] = {77, 78, 80, 81, 82, 84, 85, 86, 87, 88, 90, 91, 92, 93, 94, 96};

} // namespace

class FalconMuxTest : public FalconTest, public ::testing::WithParamInterface<Variant> {
  protected:
    // The card, opened through the variant's driver.
    void open(const std::string& card) {
        isa_ = isaCard(card);
        ASSERT_TRUE(GetParam().ioctl ? openMaker() : openTevio());
    }
    XpVariant& v() { return GetParam().ioctl ? XpIoctlVariant() : XpPortVariant(); }
    dprsim::Crosspoint& chip(unsigned board = 1) { return *isa_->board(board)->chip(); }
    // The interrupt both as the argument and in the maker's driver's configuration.
    int8_t init(uint8_t board, uint8_t interrupt = 0, const uint16_t* pins = nullptr) {
        if (windrv::IsaBoard* b = isa_->board(board)) b->setInterrupt(interrupt);
        return CardAccess().C_InitBoard(interrupt, board, pins);
    }
    const CardAccessTable& t() { return CardAccess(); }

    std::shared_ptr<windrv::IsaCard> isa_;
    uint16_t pins_[CARD_PIN_CONFIG_ENTRIES] = {};
};

INSTANTIATE_TEST_SUITE_P(Variants, FalconMuxTest,
                         ::testing::Values(Variant{"ioctl", true}, Variant{"port", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FalconXpRank, RanksOfEachQuarterMakeAPermutation) {
    struct Row {
        unsigned port, ports, rank;
    };
    const Row rows[] = {
        {0, 160, 2},   {39, 160, 158},  {40, 160, 0},  {79, 160, 156}, {80, 160, 159},
        {119, 160, 3}, {120, 160, 157}, {159, 160, 1}, {0, 48, 2},     {12, 48, 0},
        {24, 48, 47},  {36, 48, 45},    {47, 48, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(XpRank(r.port, r.ports), r.rank) << r.port << " of " << r.ports;
    for (unsigned n : {160u, 48u}) {
        std::vector<bool> seen(n, false);
        for (unsigned p = 0; p < n; ++p) {
            const unsigned rank = XpRank(p, n);
            ASSERT_LT(rank, n) << p;
            EXPECT_FALSE(seen[rank]) << "rank " << rank << " twice on " << n << " ports";
            seen[rank] = true;
        }
    }
}

TEST_P(FalconMuxTest, InitBoardRoutesTheInterruptRequestToItsLine) {
    struct Row {
        uint32_t chip;
        uint8_t interrupt;
        int8_t status;
        unsigned row, column; // the connection in the chip (chip ports); 0, 0 for none
    };
    const Row rows[] = {
        {XP_ID_160, 7, 0, 21, kIrqRequest}, // logical 14 and 17
        {XP_ID_160, 4, 0, kIrqLine[0], kIrqRequest},
        {XP_ID_160, 15, 0, kIrqLine[6], kIrqRequest},
        {XP_ID_48, 7, 0, 6, 3}, // logical 3 and 6
        {XP_ID_48, 12, 0, 9, 3},
        {XP_ID_160_PORTWISE, 11, 0, kIrqLine[4], kIrqRequest},
        {XP_ID_160, 0, 0, 0, 0},
        {XP_ID_160, 9, CARD_BAD_INTERRUPT, 0, 0},
        {XP_ID_160, 6, CARD_BAD_INTERRUPT, 0, 0},
    };
    for (const Row& r : rows) {
        char text[64];
        std::snprintf(text, sizeof text, "board=1 chip=0x%X\n", r.chip);
        DPRAMDriverClose();
        CardAccessResetProcessState();
        open(text);
        windrv::clearJournal();
        EXPECT_EQ(init(1, r.interrupt), r.status) << std::hex << r.chip << " " << int(r.interrupt);
        if (r.status != 0) {
            EXPECT_EQ(registerAccesses(), 0u) << "refused before any register access";
            continue;
        }
        if (r.row == 0) {
            EXPECT_EQ(chip().connections(), 0u) << "interrupt 0 routes nothing";
            continue;
        }
        EXPECT_TRUE(chip().matrixBit(r.row, r.column))
            << std::hex << r.chip << std::dec << " " << int(r.interrupt);
        EXPECT_EQ(chip().connections(), 1u);
        EXPECT_EQ(t().C_GetChipKind(), r.chip == XP_ID_48 ? CARD_CHIP_48 : CARD_CHIP_160);
    }
}

TEST_P(FalconMuxTest, InitBoardSendsTheDefaultImagesAndWords) {
    open("board=1\nboard=2\n");
    pins_[1] = pins_[35] = 1;
    ASSERT_EQ(init(1, 7, pins_), 0);
    dprsim::Crosspoint& c = chip();
    const std::pair<unsigned, uint8_t> modes[] = {
        {3, 9},   {4, 1},   {16, 6},  {19, 12}, {20, 12},      {21, 12},
        {22, 12}, {25, 12}, {26, 12}, {27, 12}, {kPin1Out, 2}, {kPin35Out, 2},
    };
    unsigned set = 0;
    for (unsigned p = 0; p < 160; ++p)
        set += c.portMode(p) != 0;
    EXPECT_EQ(set, std::size(modes));
    for (auto [port, mode] : modes)
        EXPECT_EQ(c.portMode(port), mode) << port;
    EXPECT_EQ(c.initWord(), 56);
    EXPECT_EQ(c.initWords(), 2u) << "first and last step";
    EXPECT_EQ(c.clears(), 1u);
    EXPECT_TRUE(c.lastClearAllZero());
    EXPECT_EQ(c.rowWrites(), 160u + 1) << "every row cleared, then the interrupt's";
    EXPECT_EQ(c.parityErrors(), 0u);
    // The slave board's default has no level sources and no pin paths.
    ASSERT_EQ(init(2, 0, pins_), 0);
    EXPECT_EQ(chip(2).portMode(3), 0);
    EXPECT_EQ(chip(2).portMode(kPin1Out), 0);
    EXPECT_EQ(chip(2).portMode(16), 6);
    EXPECT_EQ(chip(2).portMode(27), 12);
    EXPECT_EQ(chip(2).connections(), 0u);
}

TEST_P(FalconMuxTest, SelectMuxConnectsThePinsPathsToTheLine) {
    open("board=1\nboard=2\n");
    pins_[2] = 1;
    ASSERT_EQ(init(1, 0, pins_), 0);
    ASSERT_EQ(init(2, 0, pins_), 0);
    ASSERT_EQ(t().C_SelectMux(1, 0, 1, 1, pins_), 0);
    // Logical 58 to 22 and 93 to 40.
    EXPECT_TRUE(chip().connected(kPin1Out, kLine1Tx));
    EXPECT_TRUE(chip().connected(kPin1In, kLine1Rx));
    // The port of the higher rank holds the row: 73 (rank 132) over 28 (114), 51 (44) over 115
    // (19).
    EXPECT_TRUE(chip().matrixBit(kPin1Out, kLine1Tx));
    EXPECT_TRUE(chip().matrixBit(kLine1Rx, kPin1In));
    EXPECT_EQ(chip().connections(), 2u);
    EXPECT_EQ(chip().portMode(kPin1In), 6);
    EXPECT_EQ(chip().portMode(kLine1Tx), 6);
    EXPECT_EQ(chip().portMode(kLine1Rx), 12);
    EXPECT_EQ(chip().portMode(kPin1Out), 12);
    windrv::clearJournal();
    EXPECT_EQ(t().C_SelectMux(1, 0, 1, 2, pins_), CARD_PIN_IN_USE) << "taken on board 1";
    EXPECT_EQ(registerAccesses(), 0u);
    // A flagged pin on board 2 takes its default path away on board 1.
    EXPECT_EQ(chip(1).portMode(kPin2Out), 2);
    ASSERT_EQ(t().C_SelectMux(2, 0, 1, 2, pins_), 0);
    EXPECT_TRUE(chip(2).connected(kPin2Out, kLine1Tx));
    EXPECT_EQ(chip(2).portMode(kPin2Out), 12);
    EXPECT_EQ(chip(1).portMode(kPin2Out), 0);
    EXPECT_EQ(t().C_SelectMux(2, 1, 1, 1, pins_), CARD_PIN_IN_USE) << "taken on board 2";
    // Undone: the default path comes back.
    ASSERT_EQ(t().C_DeselectMux(2, 0, 1, 2, pins_), 0);
    EXPECT_EQ(chip(2).connections(), 0u);
    EXPECT_EQ(chip(2).portMode(kPin2Out), 0);
    EXPECT_EQ(chip(1).portMode(kPin2Out), 2);
    ASSERT_EQ(t().C_DeselectMux(1, 0, 1, 1, pins_), 0);
    EXPECT_EQ(chip().connections(), 0u);
    EXPECT_EQ(chip().portMode(kPin1Out), 0);
    EXPECT_EQ(chip().portMode(kLine1Rx), 0);
    // Any initialisation frees both boards' tables.
    ASSERT_EQ(t().C_SelectMux(1, 0, 1, 1, pins_), 0);
    ASSERT_EQ(init(2, 0, pins_), 0);
    EXPECT_EQ(t().C_SelectMux(1, 0, 1, 2, pins_), 0);
}

TEST_P(FalconMuxTest, MultiplexerChecksComeInOrderAndTouchNothing) {
    open("board=1\nboard=2\n");
    const CardAccessTable& s = t();
    EXPECT_EQ(s.C_SelectMux(1, 0, 1, 1, nullptr), CARD_NOT_INITIALISED);
    ASSERT_EQ(init(1), 0);
    ASSERT_EQ(init(2), 0);
    ASSERT_EQ(s.C_SetPinLevel(21, 0), 0);
    ASSERT_EQ(s.C_SelectMux(3, 2, 6, 1, nullptr), 0); // line 18
    struct Row {
        uint8_t pin, uart, channel, board;
        int8_t select, deselect;
    };
    const Row rows[] = {
        {1, 0, 1, 3, CARD_BAD_BOARD, CARD_BAD_BOARD},
        {0, 9, 9, 1, CARD_BAD_PIN, CARD_BAD_PIN},
        {36, 0, 1, 1, CARD_BAD_PIN, CARD_BAD_PIN},
        {1, 3, 9, 1, CARD_BAD_UART, CARD_BAD_UART},
        {1, 0, 0, 1, CARD_BAD_CHANNEL, CARD_BAD_CHANNEL},
        {1, 0, 7, 1, CARD_BAD_CHANNEL, CARD_BAD_CHANNEL},
        {21, 0, 1, 1, CARD_PIN_RESERVED, CARD_PIN_RESERVED},
        {21, 0, 1, 2, CARD_PIN_IN_USE, CARD_PIN_NOT_CONNECTED},
        {4, 2, 6, 1, CARD_LINE_IN_USE, CARD_PIN_NOT_CONNECTED},
        {3, 1, 6, 1, CARD_PIN_IN_USE, CARD_LINE_NOT_IN_USE},
    };
    for (const Row& r : rows) {
        windrv::clearJournal();
        EXPECT_EQ(s.C_SelectMux(r.pin, r.uart, r.channel, r.board, nullptr), r.select)
            << int(r.pin) << "/" << int(r.uart) << "/" << int(r.channel) << "/" << int(r.board);
        EXPECT_EQ(s.C_DeselectMux(r.pin, r.uart, r.channel, r.board, nullptr), r.deselect)
            << int(r.pin) << "/" << int(r.uart) << "/" << int(r.channel) << "/" << int(r.board);
        EXPECT_EQ(registerAccesses(), 0u);
    }
    EXPECT_EQ(v().boards[0].pins[3], 18) << "the tables as they were";
    EXPECT_EQ(v().boards[0].lines[18], 3);
    if (GetParam().ioctl) {
        v().boards[0].port = 0;
        EXPECT_EQ(s.C_SelectMux(5, 0, 1, 1, nullptr), CARD_BOARD_ABSENT);
        EXPECT_EQ(s.C_SetPinLevel(5, 0), CARD_BOARD_ABSENT);
        EXPECT_EQ(s.C_SelectMeasurePin(5), CARD_BOARD_ABSENT);
    }
}

TEST_P(FalconMuxTest, FortyEightPortChipCarriesPin18AsPin25) {
    open("board=1 chip=0x0000689F\nboard=2\n");
    pins_[12] = pins_[13] = pins_[18] = 1;
    ASSERT_EQ(init(1, 0, pins_), 0);
    EXPECT_EQ(chip().portMode(34), 2) << "pin 12's output path";
    EXPECT_EQ(chip().portMode(47), 2) << "pin 18's, as pin 25";
    EXPECT_EQ(chip().portMode(3), 6);
    EXPECT_EQ(chip().portMode(10), 12);
    EXPECT_EQ(chip().initWord(), 64);
    EXPECT_EQ(chip().rowWrites(), 48u);
    ASSERT_EQ(t().C_SelectMux(18, 0, 1, 1, pins_), 0);
    EXPECT_TRUE(chip().connected(47, 11)) << "output 47 to line 1's transmit";
    EXPECT_EQ(chip().connections(), 1u) << "pin 25 has no input path on this chip";
    EXPECT_EQ(t().C_SelectMux(13, 0, 1, 1, pins_), CARD_BAD_PIN);
    EXPECT_EQ(t().C_DeselectMux(13, 0, 1, 1, pins_), CARD_BAD_UART);
    EXPECT_EQ(t().C_SelectMux(1, 0, 3, 1, pins_), CARD_BAD_CHANNEL);
    EXPECT_EQ(t().C_SelectMux(1, 0, 1, 2, pins_), CARD_BAD_BOARD);
    ASSERT_EQ(t().C_SelectMux(1, 2, 2, 1, pins_), 0); // line 6
    EXPECT_TRUE(chip().connected(23, 16));
    EXPECT_TRUE(chip().connected(35, 22));
    EXPECT_EQ(t().C_SetPinLevel(5, 0), CARD_NOT_INITIALISED) << "the 160-port chip's only";
    EXPECT_EQ(t().C_SetPinLevels(1), CARD_NOT_INITIALISED);
    EXPECT_EQ(t().C_ReleasePinLevels(), CARD_NOT_INITIALISED);
    ASSERT_EQ(t().C_DeselectMux(18, 0, 1, 1, pins_), 0);
    EXPECT_FALSE(chip().connected(47, 11));
    EXPECT_EQ(chip().portMode(47), 2) << "its default path back";
}

TEST_P(FalconMuxTest, PinLevelMovesBetweenTheLevelSources) {
    open("board=1\n");
    ASSERT_EQ(init(1), 0);
    struct Row {
        uint8_t level;
        int8_t status;
        bool low, high;
        uint8_t mode, entry;
    };
    const Row rows[] = {
        {0, 0, true, false, 12, XP_RESERVED},
        {255, 0, false, true, 12, XP_RESERVED},
        {254, 0, false, false, 0, XP_FREE},
        {254, CARD_NO_RESERVATION, false, false, 0, XP_FREE},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(t().C_SetPinLevel(21, r.level), r.status) << int(r.level);
        EXPECT_EQ(chip().connected(kPin21Out, kLevelLow), r.low) << int(r.level);
        EXPECT_EQ(chip().connected(kPin21Out, kLevelHigh), r.high) << int(r.level);
        EXPECT_EQ(chip().portMode(kPin21Out), r.mode) << int(r.level);
        EXPECT_EQ(v().boards[0].pins[21], r.entry) << int(r.level);
    }
    EXPECT_EQ(t().C_SetPinLevel(0, 0), CARD_BAD_PIN);
    EXPECT_EQ(t().C_SetPinLevel(36, 0), CARD_BAD_PIN);
    ASSERT_EQ(t().C_SelectMux(7, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(t().C_SetPinLevel(7, 0), CARD_PIN_IN_USE);
}

TEST_P(FalconMuxTest, PinLevelsDriveFiveToTwentyByTheMask) {
    open("board=1\n");
    ASSERT_EQ(init(1), 0);
    ASSERT_EQ(t().C_SelectMux(9, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(t().C_SetPinLevels(0x0001), CARD_PIN_IN_USE);
    ASSERT_EQ(t().C_DeselectMux(9, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(t().C_ReleasePinLevels(), CARD_NO_RESERVATION) << "no mask mode yet";
    ASSERT_EQ(t().C_SetPinLevels(0x0001), 0);
    for (unsigned k = 0; k < 16; ++k) {
        EXPECT_EQ(chip().connected(kPins5To20[k], kLevelLow), k == 0) << "pin " << 5 + k;
        EXPECT_EQ(chip().connected(kPins5To20[k], kLevelHigh), k != 0) << "pin " << 5 + k;
        EXPECT_EQ(chip().portMode(kPins5To20[k]), 12);
        EXPECT_EQ(v().boards[0].pins[5 + k], XP_RESERVED);
    }
    EXPECT_EQ(t().C_SelectMux(5, 0, 1, 1, nullptr), CARD_PIN_RESERVED);
    ASSERT_EQ(t().C_SetPinLevels(0x8002), 0) << "in mask mode the pins are ours";
    EXPECT_TRUE(chip().connected(kPins5To20[0], kLevelHigh));
    EXPECT_TRUE(chip().connected(kPins5To20[1], kLevelLow));
    EXPECT_TRUE(chip().connected(kPins5To20[15], kLevelLow));
    EXPECT_EQ(chip().connections(), 16u);
    ASSERT_EQ(t().C_ReleasePinLevels(), 0);
    EXPECT_EQ(chip().connections(), 0u);
    EXPECT_EQ(chip().portMode(kPins5To20[3]), 12) << "the mode stays";
    EXPECT_EQ(v().boards[0].pins[20], XP_FREE);
    EXPECT_EQ(t().C_ReleasePinLevels(), CARD_NO_RESERVATION);
}

TEST_P(FalconMuxTest, MeasurePinRegisterValues) {
    open("board=1\n");
    ASSERT_EQ(init(1), 0);
    const std::pair<uint8_t, uint8_t> rows[] = {
        {0, 0x08}, {1, 0x09}, {5, 0x0D}, {6, 0x11}, {10, 0x15}, {11, 0x19}, {35, 0x3D},
    };
    for (auto [pin, value] : rows) {
        ASSERT_EQ(t().C_SelectMeasurePin(pin), 0) << int(pin);
        EXPECT_EQ(isa_->board(1)->measure(), value) << int(pin);
        EXPECT_EQ(v().measure, value);
    }
    windrv::clearJournal();
    EXPECT_EQ(t().C_SelectMeasurePin(36), CARD_BAD_PIN);
    ASSERT_EQ(t().C_SetPinLevel(12, 0), 0);
    windrv::clearJournal();
    EXPECT_EQ(t().C_SelectMeasurePin(12), CARD_PIN_RESERVED);
    EXPECT_EQ(registerAccesses(), 0u);
    EXPECT_EQ(isa_->board(1)->measure(), 0x3D);
}

TEST_P(FalconMuxTest, PortAtATimeChipGetsEveryPortsRecord) {
    open("board=1 chip=0x1000989F\n");
    pins_[1] = 1;
    ASSERT_EQ(init(1, 7, pins_), 0);
    dprsim::Crosspoint& c = chip();
    EXPECT_EQ(c.starts(), 1u);
    EXPECT_EQ(c.initWords(), 1u);
    EXPECT_EQ(c.initWord(), 56);
    EXPECT_EQ(c.modeWrites(), 0u) << "no mode image";
    EXPECT_EQ(c.configWrites(), 160u);
    EXPECT_EQ(c.parityErrors(), 0u);
    EXPECT_TRUE(c.matrixBit(21, kIrqRequest));
    const auto record = [&](unsigned port) {
        const auto r = c.portRecord(port);
        return std::vector<uint8_t>(r.begin(), r.end());
    };
    const auto of = [](uint8_t mode) {
        return std::vector<uint8_t>(XpConfigRecord(mode), XpConfigRecord(mode) + 7);
    };
    EXPECT_EQ(record(3), of(9));
    EXPECT_EQ(record(4), of(1));
    EXPECT_EQ(record(kPin1Out), of(2));
    EXPECT_EQ(record(100), of(0));
    ASSERT_EQ(t().C_SelectMux(1, 0, 1, 1, pins_), 0);
    EXPECT_EQ(c.configWrites(), 164u) << "the four ports of the connection";
    EXPECT_EQ(record(kPin1In), of(6));
    EXPECT_EQ(record(kLine1Tx), of(6));
    EXPECT_EQ(record(kLine1Rx), of(12));
    EXPECT_EQ(record(kPin1Out), of(12));
    EXPECT_TRUE(c.connected(kPin1Out, kLine1Tx));
    ASSERT_EQ(t().C_SetPinLevel(21, 255), 0);
    EXPECT_EQ(c.configWrites(), 165u) << "that port alone";
    EXPECT_EQ(record(kPin21Out), of(12));
}

TEST_P(FalconMuxTest, UnknownChipOrMissingBoardLeavesTheBoardUnusable) {
    open("board=1 chip=0x12345678\n");
    EXPECT_EQ(init(1), CARD_UNKNOWN_CHIP);
    EXPECT_EQ(t().C_GetChipKind(), CARD_CHIP_NONE);
    windrv::clearJournal();
    EXPECT_EQ(t().C_SelectMux(1, 0, 1, 1, nullptr), CARD_NOT_INITIALISED);
    EXPECT_EQ(t().C_SetPinLevel(21, 0), CARD_NOT_INITIALISED);
    EXPECT_EQ(t().C_SetPinLevels(1), CARD_NOT_INITIALISED);
    EXPECT_EQ(registerAccesses(), 0u);
    DPRAMDriverClose();
    open("board=1 chip=0\n");
    EXPECT_EQ(init(1), CARD_UNKNOWN_CHIP) << "no chip: TDO never answers";
    EXPECT_EQ(t().C_GetChipKind(), CARD_CHIP_NONE);
    // A board whose counter never moves is not found: nothing reaches its registers after the
    // probe, not even the identification read (in the port variant it would go to port 0).
    DPRAMDriverClose();
    CardAccessResetProcessState();
    open("board=1 counter=stuck\n");
    windrv::clearJournal();
    EXPECT_EQ(init(1, 7), CARD_BOARD_ABSENT);
    EXPECT_EQ(t().C_SelectMux(1, 0, 1, 1, nullptr),
              GetParam().ioctl ? CARD_BOARD_ABSENT : CARD_NOT_INITIALISED);
    EXPECT_EQ(t().C_GetChipKind(), CARD_CHIP_NONE);
    EXPECT_EQ(registerAccesses(), 0u);
    if (GetParam().ioctl) return;
    XpReadIdCode(v(), 1); // the JTAG layer itself sends nothing to a board without a port
    EXPECT_EQ(registerAccesses(), 0u);
}
