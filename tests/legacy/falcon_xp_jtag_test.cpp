// The crosspoint JTAG layer against the simulated chips of the ISA card: identification, the TAP
// sequences as the chip's TAP sees them, what reaches the chip, and when nothing may reach it.
#include "falcon_fixture.h"

#include <functional>

using dprsim::TapState;
using falcontest::FalconTest;

namespace {

const uint8_t kRecords[16][7] = {
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x5F},
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x4F, 0x0F}, {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x2F, 0x0F},
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F},
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x3F}, {0x00, 0xC6, 0x00, 0x1F, 0x80, 0x1F, 0x1F},
    {0x00, 0xCF, 0x00, 0x1F, 0x0F, 0x2F, 0x3F}, {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x9F},
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x8F, 0x0F}, {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F},
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x2F, 0x0F}, {0x00, 0xC6, 0x00, 0x1F, 0x21, 0x0F, 0x0F},
    {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F}, {0x00, 0xC6, 0x00, 0x1F, 0x0F, 0x1F, 0x0F},
};

} // namespace

TEST(FalconXpParity, EvenParityInBit15) {
    const std::pair<uint16_t, uint16_t> rows[] = {
        {0x3001, 0xB001}, {0x3005, 0x3005}, {0x3009, 0x3009}, {0x3055, 0x3055},
        {0xFFD1, 0xFFD1}, {0x0009, 0x0009}, {0x8C01, 0x8C01}, {0x0001, 0x8001},
        {0x0000, 0x0000}, {0x8001, 0x8001}, {0xFFFF, 0xFFFF}, {0x7FFF, 0xFFFF},
    };
    for (auto [in, out] : rows)
        EXPECT_EQ(XpEvenParity(in), out) << std::hex << in;
}

TEST_F(FalconTest, IdentificationCodesOfTheThreeChipsInBothVariants) {
    for (uint32_t id : {XP_ID_160, XP_ID_48, XP_ID_160_PORTWISE, 0x12345678u, 0u}) {
        char text[64];
        std::snprintf(text, sizeof text, "board=1 chip=0x%X\n", id);
        auto isa = isaCard(text);
        DPRAMDriverClose();
        ASSERT_TRUE(openMaker());
        ASSERT_TRUE(openTevio());
        const uint32_t expected = id ? id : 0xFFFFFFFFu; // no chip: TDO stays high
        EXPECT_EQ(XpReadIdCode(XpIoctlVariant(), 1), expected) << std::hex << id;
        EXPECT_EQ(XpReadIdCode(XpPortVariant(), 1), expected) << std::hex << id;
        if (auto* chip = isa->board(1)->chip()) {
            EXPECT_EQ(chip->state(), TapState::RunTestIdle);
        }
        EXPECT_EQ(isa->board(1)->jtagLines() & ISA_JTAG_TCK, 0) << "TCK ends low";
    }
}

TEST_F(FalconTest, SecondBoardIsReachedOnlyWithA160PortChip) {
    auto isa = isaCard("board=1 chip=0x0000689F\nboard=2\n");
    ASSERT_TRUE(openMaker());
    XpVariant& v = XpIoctlVariant();
    EXPECT_EQ(XpReadIdCode(v, 2), 0u) << "no chip port count yet";
    ASSERT_EQ(CardAccess().C_InitBoard(0, 1, nullptr), 0);
    ASSERT_EQ(v.portCount, 48);
    windrv::clearJournal();
    const uint8_t image[XP_IMAGE_BYTES] = {};
    const std::function<void()> ops[] = {
        [&] { XpResetTap(v, 2); },
        [&] { EXPECT_EQ(XpReadIdCode(v, 2), 0u); },
        [&] { XpShiftInstruction(v, 0x8C01, 2); },
        [&] { XpShiftData(v, image, sizeof image, 2, XP_SHIFT_FOUR_BITS); },
        [&] { XpShiftWord(v, 56, 2); },
        [&] { XpUpdateData(v, 2); },
        [&] { XpWritePortConfig(v, image, 2, 3); },
        [&] { XpClock(v, 2, true, true); },
        [&] { XpSetTck(v, 2, false); },
        [&] { EXPECT_EQ(XpReadTdo(v, 2), 0); },
        [&] { XpConnect(v, 3, 6, true, 2); },
        [&] { EXPECT_EQ(CardAccess().C_InitBoard(0, 2, nullptr), CARD_UNKNOWN_CHIP); },
        [&] { XpResetTap(v, 3); },
    };
    const uint64_t before = isa->board(2)->accesses(); // the probe's counter test
    for (const auto& op : ops)
        op();
    EXPECT_EQ(registerAccesses(), 0u);
    EXPECT_EQ(isa->board(2)->accesses(), before);
    // A 160-port chip on board 1 opens board 2.
    isaCard("board=1\nboard=2 chip=0x1000989F\n");
    DPRAMDriverClose();
    ASSERT_TRUE(openMaker());
    ASSERT_EQ(CardAccess().C_InitBoard(0, 1, nullptr), 0);
    EXPECT_EQ(XpReadIdCode(v, 2), XP_ID_160_PORTWISE);
}

TEST_F(FalconTest, ShiftsThatCannotBeMadeMakeNoAccess) {
    auto isa = isaCard("board=1\n");
    ASSERT_TRUE(openMaker());
    XpVariant& v = XpIoctlVariant();
    ASSERT_EQ(CardAccess().C_InitBoard(0, 1, nullptr), 0);
    windrv::clearJournal();
    const uint8_t image[XP_IMAGE_BYTES] = {};
    XpShiftData(v, image, sizeof image, 1, 4);
    XpShiftData(v, image, sizeof image, 1, 0);
    XpShiftData(v, image, 79, 1, XP_SHIFT_FOUR_BITS); // 640 bits do not fit 79 bytes
    XpShiftData(v, nullptr, 80, 1, XP_SHIFT_ONE_BIT);
    XpWritePortConfig(v, image, 1, 160);
    XpWritePortConfig(v, image, 1, 1023);
    XpWritePortConfig(v, nullptr, 1, 3);
    EXPECT_EQ(registerAccesses(), 0u);
    // A row is 160 bits: 3 steps in, 160 data bits, 2 out, three writes each.
    XpShiftData(v, image, XP_ROW_BYTES, 1, XP_SHIFT_ONE_BIT);
    EXPECT_EQ(registerAccesses(), 3u * (3 + 160 + 2));
    EXPECT_EQ(isa->board(1)->chip()->state(), TapState::RunTestIdle);
}

TEST_F(FalconTest, PortConfigSendsTheRecordOfTheMode) {
    auto isa = isaCard("board=1 chip=0x1000989F\n");
    ASSERT_TRUE(openMaker());
    XpVariant& v = XpIoctlVariant();
    ASSERT_EQ(CardAccess().C_InitBoard(0, 1, nullptr), 0);
    dprsim::Crosspoint& chip = *isa->board(1)->chip();
    uint8_t image[XP_IMAGE_BYTES] = {};
    for (uint8_t mode = 0; mode < 16; ++mode)
        XpSetImageMode(image, 100u + mode, mode);
    for (uint8_t mode = 0; mode < 16; ++mode) {
        const uint16_t port = uint16_t(100 + mode);
        XpShiftInstruction(v, uint16_t(0x6001 + port * 4), 1);
        XpWritePortConfig(v, image, 1, port);
        const auto got = chip.portRecord(port);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()),
                  std::vector<uint8_t>(kRecords[mode], kRecords[mode] + 7))
            << "mode " << int(mode);
        EXPECT_EQ(std::vector<uint8_t>(XpConfigRecord(mode), XpConfigRecord(mode) + 7),
                  std::vector<uint8_t>(kRecords[mode], kRecords[mode] + 7));
    }
    EXPECT_EQ(std::vector<uint8_t>(XpConfigRecord(11), XpConfigRecord(11) + 7),
              std::vector<uint8_t>(kRecords[0], kRecords[0] + 7))
        << "mode 11 sends mode 0's record";
    EXPECT_EQ(chip.parityErrors(), 0u);
}

// After each operation the chip's TAP is where the layer says and TCK is high, but after the
// identification read.
TEST_F(FalconTest, TckLowOnlyAfterTheIdentificationRead) {
    auto isa = isaCard("board=1\n");
    ASSERT_TRUE(openTevio());
    XpVariant& v = XpPortVariant();
    ASSERT_EQ(CardAccess().C_InitBoard(0, 1, nullptr), 0);
    dprsim::Crosspoint& chip = *isa->board(1)->chip();
    const uint8_t image[XP_IMAGE_BYTES] = {};
    struct Row {
        const char* name;
        std::function<void()> op;
        TapState after;
        bool tckHigh;
    };
    const Row rows[] = {
        {"read id code", [&] { XpReadIdCode(v, 1); }, TapState::RunTestIdle, false},
        {"shift instruction", [&] { XpShiftInstruction(v, 0x8C01, 1); }, TapState::RunTestIdle,
         true},
        {"shift data", [&] { XpShiftData(v, image, sizeof image, 1, 2); }, TapState::RunTestIdle,
         true},
        {"read id code again", [&] { XpReadIdCode(v, 1); }, TapState::RunTestIdle, false},
        {"shift word", [&] { XpShiftWord(v, 56, 1); }, TapState::RunTestIdle, true},
        {"update data", [&] { XpUpdateData(v, 1); }, TapState::RunTestIdle, true},
        {"connect", [&] { XpConnect(v, 14, 17, true, 1); }, TapState::RunTestIdle, true},
        {"reset tap", [&] { XpResetTap(v, 1); }, TapState::TestLogicReset, true},
    };
    for (const Row& r : rows) {
        r.op();
        EXPECT_EQ(chip.state(), r.after) << r.name;
        EXPECT_EQ((isa->board(1)->jtagLines() & ISA_JTAG_TCK) != 0, r.tckHigh) << r.name;
        EXPECT_EQ((v.boards[0].control & ISA_JTAG_TCK) != 0, r.tckHigh) << r.name;
        EXPECT_EQ(isa->board(1)->jtagLines() & 0xF0, 0) << "bits 4-7 stay 0";
    }
    EXPECT_EQ(chip.parityErrors(), 0u);
}

TEST_F(FalconTest, ClockStepIsThreeWritesAndTheVariantsKeepApart) {
    auto isa = isaCard("board=1 chip=0x0000689F\nboard=2\n");
    ASSERT_TRUE(openMaker());
    ASSERT_TRUE(openTevio());
    windrv::clearJournal();
    XpClock(XpIoctlVariant(), 1, true, false);
    const auto w = registerWrites(1);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], std::make_pair(uint32_t(ISA_REG_JTAG), uint32_t(0x08))) << "TCK low";
    EXPECT_EQ(w[1], std::make_pair(uint32_t(ISA_REG_JTAG), uint32_t(0x0C))) << "TMS";
    EXPECT_EQ(w[2], std::make_pair(uint32_t(ISA_REG_JTAG), uint32_t(0x0E))) << "TCK high";
    XpSetTdi(XpIoctlVariant(), true);
    XpUpdateData(XpIoctlVariant(), 1);
    EXPECT_EQ(isa->board(1)->jtagLines(), 0x0B) << "the shared TDI kept";
    // The IOCTL variant's 48-port chip leaves the port variant's count alone.
    ASSERT_EQ(XpInitBoard(XpIoctlVariant(), 0, 1, nullptr), 0);
    EXPECT_EQ(XpIoctlVariant().portCount, 48);
    EXPECT_EQ(XpPortVariant().portCount, 0);
    EXPECT_EQ(XpChipKind(XpIoctlVariant()), CARD_CHIP_48);
    EXPECT_EQ(XpChipKind(XpPortVariant()), CARD_CHIP_NONE);
    EXPECT_EQ(XpPortVariant().boards[0].control, 0x08) << "its shadow as at the start";
}
