// The Falcon card's access table: which implementation each installer leaves in the slots, the
// small slots, and the PCI variant's multiplexer registers on simulated boards.
#include "falcon_fixture.h"

#include "legacydpr/card_pci_mux.h"
#include "legacydpr/dpr_card_slots.h"

using falcontest::FalconTest;

namespace {

// Compares all fourteen card slots, so a table mixed from two variants belongs to neither. The
// driver slots, DrvOpen and the rest, are not part of a set and need checks of their own.
bool isSet(const CardSlotSet& s) {
    const CardAccessTable& t = CardAccess();
    return t.C_InitBoard == s.initBoard && t.C_SelectMux == s.selectMux &&
           t.C_DeselectMux == s.deselectMux && t.C_SetPinLevel == s.setPinLevel &&
           t.C_SetPinLevels == s.setPinLevels && t.C_ReleasePinLevels == s.releasePinLevels &&
           t.C_SelectMeasurePin == s.selectMeasurePin && t.C_GetChipKind == s.getChipKind &&
           t.C_SetMasterPort == s.setMasterPort && t.C_SetSlavePort == s.setSlavePort &&
           t.C_GetMasterRegisters == s.getMasterRegisters &&
           t.C_SetMasterRegisters == s.setMasterRegisters &&
           t.C_GetSlaveRegisters == s.getSlaveRegisters &&
           t.C_SetSlaveRegisters == s.setSlaveRegisters;
}

// Differs from falcontest::noOpen in address and result, so a test can tell whose open function is
// in the slot.
uint16_t otherOpen() {
    return 7;
}

} // namespace

TEST_F(FalconTest, FirstSelectCardOpsStaysWhateverTheSecondAsks) {
    struct Row {
        uint16_t first, second;
        CardSlotSet (*expected)();
    };
    const Row rows[] = {
        {CARD_KIND_ISA, CARD_KIND_PCI, XpIoctlCardSlots},
        {CARD_KIND_PCI, CARD_KIND_ISA, CardPciCardSlots},
        {CARD_KIND_PCI, CARD_KIND_PCI, CardPciCardSlots},
        {5, CARD_KIND_PCI, XpIoctlCardSlots}, // any other kind is the ISA card's
    };
    for (const Row& r : rows) {
        // The table belongs to the process and keeps its first choice. Without this reset the
        // first row would decide all the others.
        CardAccessResetProcessState();
        EXPECT_EQ(CardAccess().C_InitBoard, nullptr) << "empty at the start";
        SelectCardOps(r.first);
        EXPECT_TRUE(isSet(r.expected())) << r.first;
        SelectCardOps(r.second);
        EXPECT_TRUE(isSet(r.expected())) << r.first << " then " << r.second;
    }
    // The PCI variant's small slots are the IOCTL variant's.
    EXPECT_EQ(CardPciCardSlots().getChipKind, XpIoctlCardSlots().getChipKind);
    EXPECT_EQ(CardPciCardSlots().setMasterPort, XpIoctlCardSlots().setMasterPort);
    EXPECT_NE(CardPciCardSlots().initBoard, XpIoctlCardSlots().initBoard);
}

TEST_F(FalconTest, TevioOpenKeepsThePortVariantAgainstALaterKind1) {
    // The order matters: the maker's driver functions and the IOCTL card slots go in first, so
    // that the Tevio installer has something in every slot to replace or clear.
    InstallDriverOps(otherOpen, DrvClose, DrvWritePort, DrvReadPort, DrvWriteMemory, DrvReadMemory);
    SelectCardOps(CARD_KIND_ISA);
    InstallTevioOps(falcontest::noOpen);
    const CardAccessTable& t = CardAccess();
    EXPECT_EQ(t.DrvOpen, falcontest::noOpen);
    EXPECT_EQ(t.DrvClose, TevioClosePorts);
    EXPECT_EQ(t.DrvWritePort, TevioWritePort);
    EXPECT_EQ(t.DrvReadPort, TevioReadPort);
    EXPECT_EQ(t.DrvWriteMemory, nullptr) << "the memory slots are the maker's driver's only";
    EXPECT_EQ(t.DrvReadMemory, nullptr);
    EXPECT_TRUE(isSet(XpPortCardSlots())) << "over the IOCTL variant installed before";
    // A later choice of card kind must not put the PCI slots over the port variant.
    SelectCardOps(CARD_KIND_PCI);
    EXPECT_TRUE(isSet(XpPortCardSlots()));
    // A 0 comes from noOpen. The function installed first would give 7.
    EXPECT_EQ(t.DrvOpen(), 0);
}

TEST_F(FalconTest, ChipKindIsNoneBeforeAnyInitialisation) {
    // The sets are asked directly, without installing any of them, so the answer is the starting
    // state of each variant.
    for (const CardSlotSet& s : {XpIoctlCardSlots(), XpPortCardSlots(), CardPciCardSlots()})
        EXPECT_EQ(s.getChipKind(), CARD_CHIP_NONE);
}

TEST_F(FalconTest, SmallSlotsChangeShadowsOnlyAndBoardsKeepTheirOwn) {
    isaCard("board=1\nboard=2\n");
    ASSERT_TRUE(openMaker());
    // Opening the driver leaves entries of its own. Once they are cleared, an entry can come only
    // from the calls below.
    windrv::clearJournal();
    const CardAccessTable& t = CardAccess();
    t.C_SetMasterPort(0x1234);
    t.C_SetSlavePort(0x0002);
    t.C_SetMasterRegisters(0x51, 0xC3);
    t.C_SetSlaveRegisters(0x71, 0x01);
    EXPECT_TRUE(windrv::journal().empty()) << "nothing reaches the board";
    uint16_t r0 = 0, r2 = 0;
    t.C_GetMasterRegisters(&r0, &r2);
    EXPECT_EQ(r0, 0x51);
    EXPECT_EQ(r2, 0xC3);
    t.C_GetSlaveRegisters(&r0, &r2);
    EXPECT_EQ(r0, 0x71);
    EXPECT_EQ(r2, 0x01);
    // Either pointer may be null, and the caller then simply does not get that value.
    t.C_GetSlaveRegisters(nullptr, nullptr);
    // The master's port is kept with index 0 and the slave's with index 1. Each variant has its
    // own pair of boards, so setting one leaves the other at zero.
    EXPECT_EQ(XpIoctlVariant().boards[0].port, 0x1234u);
    EXPECT_EQ(XpIoctlVariant().boards[1].port, 2u);
    EXPECT_EQ(XpPortVariant().boards[0].port, 0u) << "the port variant keeps its own state";
    EXPECT_EQ(XpPortVariant().boards[0].reg0, 0u);
}

// A destination-less read through slot 6 has room for 4 bytes only: more is refused unread.
TEST_F(FalconTest, MemoryReadSlotRefusesMoreThanFourBytesWithoutABuffer) {
    marker("CRVdrv");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER), 0);
    DrvWritePort(DPR_PORT_PAGE, 1);
    InstallDriverOps(otherOpen, DrvClose, DrvWritePort, DrvReadPort, DrvWriteMemory, DrvReadMemory);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CardAccess().DrvWriteMemory(0, data, 0x200, 8);
    // Without a buffer the bytes come back in the result, the first one lowest: 1, 2, 3, 4 give
    // 0x04030201.
    EXPECT_EQ(CardAccess().DrvReadMemory(0, nullptr, 0x200, 4), 0x04030201u);
    windrv::clearJournal();
    // 5 is the first length beyond the limit and 0xFFFF the largest the argument can hold. The
    // empty journal shows that the refusal comes before any access.
    for (uint16_t n : {5, 8, 0xFFFF})
        EXPECT_EQ(CardAccess().DrvReadMemory(0, nullptr, 0x200, n), 0u) << n;
    EXPECT_TRUE(windrv::journal().empty());
}

// The PCI variant against two simulated PCI boards (board 2 the master by its configuration).
class FalconPciTest : public FalconTest {
  protected:
    // The boards must run before the driver opens, since the open finds the master from their
    // configuration. Two numberings meet here: the snapshot counts from 0, so master 1 is
    // simulated board 2, while the card functions call the master board 1. Hence master_ is
    // card(2) and other_ is card(1).
    void SetUp() override {
        FalconTest::SetUp();
        marker("vondacpci");
        ASSERT_TRUE(startBoard(1, 1, 0));
        ASSERT_TRUE(startBoard(2, 1, DPR_CONFIG_MASTER | 4));
        ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_PCI), 0);
        ASSERT_EQ(DPRAMDriverSnapshot().master, 1u);
        SelectCardOps(CARD_KIND_PCI);
        // Any value but 0 will do. Deselect, the pin levels and the measuring pin refuse to work
        // while this port is 0.
        CardAccess().C_SetMasterPort(1);
        master_ = card(2);
        other_ = card(1);
        ASSERT_TRUE(master_ && other_);
    }
    std::unique_ptr<dprsim::BoardFile> master_, other_;
};

TEST_F(FalconPciTest, SelectMuxChecksInOrderAndWritesTheLineCode) {
    const CardAccessTable& t = CardAccess();
    ASSERT_EQ(t.C_InitBoard(7, 1, nullptr), 0);
    ASSERT_EQ(t.C_InitBoard(7, 2, nullptr), 0);
    struct Row {
        uint8_t pin, uart, channel, board;
        int8_t status;
        uint8_t reg, code; // the register written and its value on success
    };
    const Row rows[] = {
        {1, 0, 1, 1, CARD_BAD_UART, 0, 0},   {0, 3, 9, 1, CARD_BAD_UART, 0, 0}, // the UART first
        {8, 1, 9, 1, CARD_BAD_PIN, 0, 0},    {1, 1, 7, 1, CARD_BAD_CHANNEL, 0, 0},
        {3, 2, 6, 1, CARD_OK, 6, 12},        {4, 2, 6, 1, CARD_LINE_IN_USE, 0, 0},
        {3, 1, 1, 1, CARD_PIN_IN_USE, 0, 0}, {7, 1, 1, 1, CARD_OK, 14, 1},
        {3, 2, 6, 2, CARD_OK, 6, 12}, // board 2 keeps its own codes
        {2, 1, 3, 9, CARD_OK, 4, 5},  // any board but 1 is board 2
    };
    for (const Row& r : rows) {
        windrv::clearJournal();
        EXPECT_EQ(t.C_SelectMux(r.pin, r.uart, r.channel, r.board, nullptr), r.status)
            << int(r.pin) << "/" << int(r.uart) << "/" << int(r.channel) << "/" << int(r.board);
        const auto j = windrv::journal();
        // A refused select must leave the board untouched, so its journal stays empty.
        if (r.status != CARD_OK) {
            EXPECT_TRUE(j.empty());
            continue;
        }
        ASSERT_EQ(j.size(), 1u);
        // Board 1 is the master, which the driver opened as its second device, so its writes carry
        // the board 2 offset.
        const bool onMaster = r.board == 1;
        EXPECT_EQ(j[0].code, onMaster ? WIN_DPR_REG_WRITE + WIN_DPR_BOARD2 : WIN_DPR_REG_WRITE);
        EXPECT_EQ(j[0].offset, r.reg);
        EXPECT_EQ((onMaster ? master_ : other_)->reg(r.reg), r.code);
    }
    // Deselecting clears the register and gives the line back on this board only.
    ASSERT_EQ(t.C_DeselectMux(3, 2, 6, 1, nullptr), 0);
    EXPECT_EQ(master_->reg(6), 0);
    EXPECT_EQ(t.C_SelectMux(4, 2, 6, 1, nullptr), 0) << "code 12 free again";
}

TEST_F(FalconPciTest, InitLevelsAndMeasurePinRegisters) {
    const CardAccessTable& t = CardAccess();
    ASSERT_EQ(t.C_SelectMux(1, 1, 1, 1, nullptr), 0);
    ASSERT_EQ(t.C_SelectMeasurePin(5), 0);
    EXPECT_EQ(master_->reg(20), 5);
    EXPECT_EQ(t.C_SelectMeasurePin(8), CARD_BAD_PIN);
    ASSERT_EQ(t.C_SetPinLevel(9, 1), 0);
    EXPECT_EQ(master_->reg(24), 8);
    ASSERT_EQ(t.C_SetPinLevel(9, 0), 0);
    EXPECT_EQ(master_->reg(24), 0);
    // 0x0F05 inverted is 0xF0FA, of which the register takes FA.
    ASSERT_EQ(t.C_SetPinLevels(0x0F05), 0);
    EXPECT_EQ(master_->reg(22), 0xFA) << "the low byte of the inverted mask";
    EXPECT_EQ(t.C_ReleasePinLevels(), 0);
    // Raised again so that the initialisation has something to clear in register 24. Registers 2
    // and 20 still hold the values from the start of the test.
    ASSERT_EQ(t.C_SetPinLevel(9, 1), 0);
    ASSERT_EQ(t.C_InitBoard(0, 1, nullptr), 0);
    EXPECT_EQ(master_->reg(2), 0);
    EXPECT_EQ(master_->reg(20), 0);
    EXPECT_EQ(master_->reg(24), 0);
    // The same select as at the start. It would be refused as in use if the initialisation had
    // cleared the registers but kept its own record of them.
    EXPECT_EQ(t.C_SelectMux(1, 1, 1, 1, nullptr), 0) << "the masks were cleared";
    // Unlike C_SelectMux, which takes any number but 1 as board 2, the initialisation accepts only
    // 1 and 2.
    EXPECT_EQ(t.C_InitBoard(0, 3, nullptr), CARD_BOARD_ABSENT);
}

TEST_F(FalconPciTest, NoCardNoSecondDeviceNoMasterPort) {
    const CardAccessTable& t = CardAccess();
    // Takes back the port that the fixture set.
    t.C_SetMasterPort(0);
    EXPECT_EQ(t.C_DeselectMux(1, 1, 1, 1, nullptr), CARD_BAD_BOARD) << "master port not set";
    EXPECT_EQ(t.C_SetPinLevel(1, 1), CARD_BAD_BOARD);
    EXPECT_EQ(t.C_SetPinLevels(1), CARD_BAD_BOARD);
    EXPECT_EQ(t.C_SelectMeasurePin(1), CARD_BAD_BOARD);
    // The port is still 0 here, so the board number is checked before it.
    EXPECT_EQ(t.C_DeselectMux(1, 1, 1, 3, nullptr), CARD_BOARD_ABSENT);
    EXPECT_EQ(t.C_SelectMux(1, 1, 1, 1, nullptr), 0) << "the select has no port check";
    DPRAMDriverClose();
    windrv::clearJournal();
    EXPECT_EQ(t.C_InitBoard(0, 1, nullptr), CARD_BAD_BOARD);
    // Pin 2 has not been used, so the refusal comes from the closed driver and not from the select
    // that succeeded above.
    EXPECT_EQ(t.C_SelectMux(2, 1, 1, 1, nullptr), CARD_BAD_BOARD);
    EXPECT_TRUE(windrv::journal().empty());
}

TEST_F(FalconTest, PciVariantWithOneDeviceRefusesBoard2) {
    marker("vondacpci");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_PCI), 0);
    SelectCardOps(CARD_KIND_PCI);
    const CardAccessTable& t = CardAccess();
    // With a single device there is nothing behind board 2. Both calls say so, while board 1 goes
    // on working below.
    EXPECT_EQ(t.C_InitBoard(0, 2, nullptr), CARD_BOARD_ABSENT);
    EXPECT_EQ(t.C_SelectMux(1, 1, 1, 2, nullptr), CARD_BOARD_ABSENT);
    EXPECT_EQ(t.C_InitBoard(0, 1, nullptr), 0);
    EXPECT_EQ(t.C_SelectMux(1, 1, 1, 1, nullptr), 0);
    // Pin 1 has register 2, and UART 1 on channel 1 gives code 1. The master port was not set in
    // this test, and the select does not need it.
    EXPECT_EQ(card(1)->reg(2), 1);
}
