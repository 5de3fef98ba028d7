// The ISA boards' probe, memory window and page test, in the maker's driver's form and in the
// port form, against the driver stand-in's ISA card (and dprfw boards for the memory).
#include "falcon_fixture.h"

#include <cstring>

using falcontest::FalconTest;

namespace {

// A variant whose register +0 reads come from a list (the last repeats).
std::vector<uint8_t> g_readings;
// Counts the reads of the current row. It goes on past the end of the list, so the test can check
// how many were made.
size_t g_next = 0;
// The index stops at the last reading, which is how a one-element list acts as a constant
// register. The list must not be empty, because size() - 1 would then wrap round.
uint8_t scriptedRead(XpVariant&, uint8_t, uint8_t) {
    const uint8_t v = g_readings[std::min(g_next, g_readings.size() - 1)];
    ++g_next;
    return v;
}
// The counter test judges by what it reads, so writes are accepted and dropped.
void noWrite(XpVariant&, uint8_t, uint8_t, uint8_t) {}

} // namespace

TEST(FalconCounterTest, CounterMustAdvanceByOneOnEveryRead) {
    static const XpRegisterAccess scripted{noWrite, scriptedRead, true};
    // The counter sits in bits 1 to 3 and so goes up by 2 in the raw value. Masked with 0x0E, 0xFD
    // gives 0x0C, 0x0F gives 0x0E and 0x81 gives 0, which continues correctly across the wrap.
    // Eight readings give seven steps, and one wrong step is enough to refuse the board.
    struct Row {
        const char* name;
        std::vector<uint8_t> readings;
        bool board;
    };
    const Row rows[] = {
        {"constant", {0x0C}, false},
        {"wraps from 14 to 0", {0x0C, 0x0E, 0x00, 0x02, 0x04, 0x06, 0x08, 0x0A}, true},
        {"TDO and upper bits are not the counter",
         {0xFD, 0x0F, 0x81, 0x03, 0x05, 0x07, 0x09, 0x0B},
         true},
        {"skips one", {0x00, 0x02, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x00}, false},
        {"stops at the eighth read", {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0C}, false},
        {"counts down", {0x0E, 0x0C, 0x0A, 0x08, 0x06, 0x04, 0x02, 0x00}, false},
    };
    for (const Row& r : rows) {
        XpVariant v{};
        v.access = &scripted;
        // The variant is reset and the script rewound for each row, so no row starts with the
        // register state or read position of the one before.
        XpResetVariant(v);
        g_readings = r.readings;
        g_next = 0;
        EXPECT_EQ(XpCounterTest(v, 1), r.board) << r.name;
        EXPECT_LE(g_next, 8u) << r.name << ": at most eight reads";
    }
}

TEST_F(FalconTest, IoctlProbeFindsBoardsThatCountAndReadsTheMastersInformation) {
    struct Row {
        const char* card;
        uint32_t count, info, cable, field;
        uint32_t masterPort, slavePort;
    };
    // 0xB5 is 10 110 101: cable 5, information 6 and field 2. The values come from the master
    // alone, so the second board's 0xFF has no effect, and with the master stuck the three fields
    // read 0xFFFF. Port 255 marks a board that answered, 0 one that did not.
    const Row rows[] = {
        {"board=1 info=0xB5 counter=6\nboard=2 info=0xFF\n", 2, 6, 5, 2, 255, 255},
        {"board=1 info=0x07\nboard=2 counter=stuck\n", 1, 0, 7, 0, 255, 0},
        {"board=1 counter=stuck\nboard=2\n", 1, 0xFFFF, 0xFFFF, 0xFFFF, 0, 255},
        {"board=1 counter=stuck\n", 0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0},
    };
    for (const Row& r : rows) {
        DPRAMDriverClose();
        isaCard(r.card);
        marker("CRVdrv");
        ASSERT_EQ(DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER), 0);
        BoardInfoRecord info{};
        // The two marker values must survive the probe, which shares this record with the PCI
        // probe.
        info.pciKind = 0x1111;
        info.masterSelector = 0x2222;
        C_ProbeBoardsIoctl(&info);
        EXPECT_EQ(info.boardCount, r.count) << r.card;
        EXPECT_EQ(info.boardInfo, r.info) << r.card;
        EXPECT_EQ(info.cableType, r.cable) << r.card;
        EXPECT_EQ(info.boardField, r.field) << r.card;
        EXPECT_EQ(info.pciKind, 0x1111u) << "fields 2 and 5 are the PCI probe's";
        EXPECT_EQ(info.masterSelector, 0x2222u);
        EXPECT_EQ(XpIoctlVariant().boards[0].port, r.masterPort) << r.card;
        EXPECT_EQ(XpIoctlVariant().boards[1].port, r.slavePort) << r.card;
    }
}

TEST_F(FalconTest, PortProbeWalksTheCandidates) {
    struct Row {
        const char* card;
        uint32_t count, info, masterPort, slavePort;
    };
    // The information is the middle three bits: 0x1A is 00 011 010 and gives 3, 0x08 gives 1. A
    // slave board alone is counted, but leaves the information at 0xFFFF. The last row has a
    // candidate port whose counter does not move, so answering at a port is not enough.
    const Row rows[] = {
        {"board=1 port=0x290 info=0x1A\nboard=2 port=0x291\n", 2, 3, 0x290, 0x291},
        {"board=1 port=0x340 info=0x08\n", 1, 1, 0x340, 0},
        {"board=2 port=0x241\n", 1, 0xFFFF, 0, 0x241},
        {"board=1 port=0x300\nboard=2 port=0x301\n", 0, 0xFFFF, 0, 0}, // not a candidate
        {"board=1 port=0x240 counter=stuck\n", 0, 0xFFFF, 0, 0},
    };
    for (const Row& r : rows) {
        isaCard(r.card);
        marker("Tevio");
        ASSERT_TRUE(TevioOpenPorts());
        InstallTevioOps(falcontest::noOpen);
        const IsaProbeRecord rec = C_ProbeBoardsPort();
        EXPECT_EQ(rec.boardCount, r.count) << r.card;
        EXPECT_EQ(rec.boardInfo, r.info) << r.card;
        EXPECT_EQ(XpPortVariant().boards[0].port, r.masterPort) << r.card;
        EXPECT_EQ(XpPortVariant().boards[1].port, r.slavePort) << r.card;
    }
}

TEST_F(FalconTest, MemoryAddressFromTheDriversConfiguration) {
    auto isa = isaCard("board=1 window=0xD2000\nboard=2\n");
    ASSERT_TRUE(openMaker());
    ASSERT_EQ(C_SetMemoryAddressIoctl(1), 0);
    EXPECT_EQ(isa->board(1)->windowRegister(), 0x51) << "index 5, low nibble 1";
    uint16_t r0 = 0, r2 = 0;
    // The value written is also kept by the access layer, and this reads that copy, which must
    // agree with the board's register.
    CardAccess().C_GetMasterRegisters(&r0, &r2);
    EXPECT_EQ(r0, 0x51);
    struct Row {
        uint32_t window;
        int8_t status;
        uint8_t value;
    };
    // The value is the index times 16 plus 1, with index = (window - 0xC8000) / 0x2000. 0xD4000 is
    // index 6 and gives 0x61; 0xE6000 is index 15 and gives 0xF1. The first row is refused only
    // because board 1 already has that window.
    const Row rows[] = {
        {0xD2000, CARD_BAD_WINDOW, 0},                              // the master's own
        {0xD4000, CARD_OK, 0x61},                                   // the next 8 KB step
        {0xD0000, CARD_OK, 0x41},                                   // the step below
        {0xD3000, CARD_BAD_WINDOW, 0},                              // not 8 KB aligned
        {0xC6000, CARD_BAD_WINDOW, 0},                              // below the first window
        {0xC8000, CARD_OK, 0x01},         {0xE6000, CARD_OK, 0xF1}, // the sixteenth
        {0xE8000, CARD_BAD_WINDOW, 0},                              // index 16 does not fit
        {0xFFFFE000, CARD_BAD_WINDOW, 0},
    };
    for (const Row& r : rows) {
        isa->board(2)->setWindow(r.window);
        windrv::clearJournal();
        EXPECT_EQ(C_SetMemoryAddressIoctl(2), r.status) << std::hex << r.window;
        const auto writes = registerWrites(2);
        if (r.status != CARD_OK) {
            EXPECT_TRUE(writes.empty()) << std::hex << r.window << ": refused before any write";
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], std::make_pair(uint32_t(ISA_REG_WINDOW), uint32_t(r.value)));
        EXPECT_EQ(XpIoctlVariant().boards[1].window, r.window);
    }
    EXPECT_EQ(C_SetMemoryAddressIoctl(3), CARD_BAD_BOARD);
    // A port of 0 means the probe did not find the board, so the call ends before it looks at any
    // window.
    XpIoctlVariant().boards[0].port = 0;
    EXPECT_EQ(C_SetMemoryAddressIoctl(1), CARD_BOARD_ABSENT);
}

TEST_F(FalconTest, PortFormMemoryAddressTakesTheWindowMode) {
    isaCard("board=1\nboard=2\n");
    ASSERT_TRUE(openTevio());
    auto card = windrv::isaCard(tmp_.path());
    // In window mode 0 the boards must lie at least 48 KB apart, six pages of 8 KB. 0xD8000 is
    // only 24 KB above 0xD2000; 0xDE000 is exactly 48 KB above and gives index 11, or 0xB0. In
    // mode 1 even 0xD4000, 8 KB away, is accepted.
    ASSERT_EQ(C_SetMemoryAddressPort(0xD2000, 1, 0), 0);
    EXPECT_EQ(card->board(1)->windowRegister(), 0x50) << "bit 0 is the window mode";
    EXPECT_EQ(C_SetMemoryAddressPort(0xD8000, 2, 0), CARD_BAD_WINDOW) << "within 48 KB";
    EXPECT_EQ(C_SetMemoryAddressPort(0xDE000, 2, 0), 0);
    EXPECT_EQ(card->board(2)->windowRegister(), 0xB0);
    EXPECT_EQ(C_SetMemoryAddressPort(0xD4000, 2, 1), 0);
    EXPECT_EQ(card->board(2)->windowRegister(), 0x61);
    EXPECT_EQ(C_SetMemoryAddressPort(0xD2001, 2, 1), CARD_BAD_WINDOW);
    EXPECT_EQ(C_SetMemoryAddressPort(0xB0000, 1, 1), CARD_BAD_WINDOW);
    EXPECT_EQ(C_SetMemoryAddressPort(0xD2000, 0, 1), CARD_BAD_BOARD);
}

TEST_F(FalconTest, PageTestStepsTheWindowRegisterAndCountsThePagesThatAnswer) {
    auto isa = isaCard("board=1 window=0xD2000\n");
    ASSERT_TRUE(startBoard(1, 3, 0));
    ASSERT_TRUE(openMaker());
    // The outputs start at 99 to show that the refused call also sets them to 0. It is refused
    // because no window address has been set yet.
    uint16_t count = 99;
    uint8_t mask = 99;
    EXPECT_EQ(C_TestMemoryPagesIoctl(&count, 1, &mask), CARD_NO_WINDOW);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mask, 0);
    ASSERT_EQ(C_SetMemoryAddressIoctl(1), 0);
    CardAccess().C_SetMasterRegisters(0x51, 0x05);
    windrv::clearJournal();
    ASSERT_EQ(C_TestMemoryPagesIoctl(&count, 1, &mask), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(mask, 0x07);
    // Register +2 gets bit 0x40 for the duration, 0x05 becoming 0x45. Register +0 then goes down
    // by 0x0F a step: the index falls, the page number rises, and 0x06 wraps to 0xF7 after the
    // sixth page. Both registers end at their starting values, or later accesses would reach the
    // wrong page.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {2, 0x45}, {0, 0x51}, {0, 0x42}, {0, 0x33}, {0, 0x24},
        {0, 0x15}, {0, 0x06}, {0, 0xF7}, {0, 0x51}, {2, 0x05},
    };
    EXPECT_EQ(registerWrites(1), expected);
    auto board = card(1);
    for (unsigned page = 1; page <= 3; ++page)
        EXPECT_EQ(board->loadByte(page, 0), 0) << "the test byte is taken away again";
    EXPECT_EQ(isa->board(1)->control(), 0x05);
    // Another window address in the driver than on the board: no page answers.
    isa->board(1)->setWindow(0xD4000);
    ASSERT_EQ(C_TestMemoryPagesIoctl(&count, 1, &mask), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(C_TestMemoryPagesIoctl(&count, 3, &mask), CARD_BAD_BOARD);
    EXPECT_EQ(C_TestMemoryPagesIoctl(&count, 2, &mask), CARD_BOARD_ABSENT);
}

TEST_F(FalconTest, PortFormPageTestNeedsMappedPages) {
    isaCard("board=1\n");
    ASSERT_TRUE(openTevio());
    ASSERT_EQ(C_SetMemoryAddressPort(0xD2000, 1, 1), 0);
    uint16_t count = 9;
    uint8_t mask = 9;
    windrv::clearJournal();
    // The second argument turns paging on and the third keeps the control register as it is.
    // Without mapped pages the call is refused before it sends a request.
    EXPECT_EQ(C_TestMemoryPagesPort(1, 0, 1, &count, &mask), CARD_NO_WINDOW);
    EXPECT_TRUE(windrv::journal().empty());
    // The pages are tested with 16-bit words, so the byte arrays need an even address.
    alignas(2) uint8_t memory[3][16] = {};
    uint8_t* pages[3] = {memory[0], memory[1], memory[2]};
    C_SetMappedPagesPort(1, pages, 3);
    ASSERT_EQ(C_TestMemoryPagesPort(1, 0, 0, &count, &mask), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(mask, 0x07);
    EXPECT_EQ(memory[1][0] | memory[1][1], 0) << "0xAA55 written, then 0";
    const std::vector<std::pair<uint32_t, uint32_t>> control = {{2, 0x40}, {2, 0x00}};
    EXPECT_EQ(registerWrites(1), control) << "no paging: register +0 stays";
    windrv::clearJournal();
    // With paging on, the test looks at the same window for each of the six pages. Plain memory
    // does not change with the register, so it answers six times although only three pages are
    // mapped.
    ASSERT_EQ(C_TestMemoryPagesPort(1, 1, 1, &count, &mask), 0);
    EXPECT_EQ(count, 6) << "the window's page each time";
    const std::vector<std::pair<uint32_t, uint32_t>> paging = {
        {0, 0x51}, {0, 0x42}, {0, 0x33}, {0, 0x24}, {0, 0x15}, {0, 0x06}, {0, 0xF7}, {0, 0x51},
    };
    EXPECT_EQ(registerWrites(1), paging) << "keep control: register +2 stays";
}
