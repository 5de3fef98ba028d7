// The TL area's layout as the card context gets it: the monitor buffers of the cards' layout
// behind their channel areas and of the Quasar's behind its transfer rings, and the channel
// counts that do not fit. The offsets are written out literally.
#include "tl_card_fixture.h"

#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"

using dprtest::TlCardTest;

TEST(TlLayout, CardMonitorsFollowTheChannelAreas) {
    static uint8_t base[16276];
    struct Row {
        uint16_t areas;
        uint32_t uart1, uart2, can2, can1, canBytes;
    };
    // The offsets follow from the area count: UART1's count word stands at 100 + 124 * areas, a
    // UART buffer takes 434 bytes with its count word, and the two CAN buffers halve the rest. For
    // 4 areas that gives 596, 1030 and 1464; the remaining 14,812 bytes make 7,406 per CAN buffer,
    // 7,404 of them data.
    const Row rows[] = {
        {4, 596, 1030, 1464, 8870, 7404},
        {1, 224, 658, 1092, 8684, 7590},
        {123, 15352, 15786, 16220, 16248, 26},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.areas);
        uint8_t* system = nullptr;
        uint8_t* first = nullptr;
        TLDprRingDesc d[TL_MONS] = {};
        ASSERT_EQ(TLACInitDprRings(base, r.areas, &system, &first, d), 1);
        EXPECT_EQ(system, base);
        EXPECT_EQ(first, base + 100);
        EXPECT_EQ(d[TL_MON_UART1].base, base + r.uart1 + 2);
        EXPECT_EQ(d[TL_MON_UART2].base, base + r.uart2 + 2);
        EXPECT_EQ(d[TL_MON_CAN2].base, base + r.can2 + 2);
        EXPECT_EQ(d[TL_MON_CAN1].base, base + r.can1 + 2);
        EXPECT_EQ(d[TL_MON_UART1].sizeBytes, 432u);
        EXPECT_EQ(d[TL_MON_CAN2].sizeBytes, r.canBytes);
        EXPECT_EQ(r.can1 + 2 + r.canBytes, 16276u) << "CAN1 ends the TL area";
    }
    // 124 areas would put CAN2's count word at 16,344, past the end of the 16,276 bytes, so 123 is
    // the highest count that fits.
    TLDprRingDesc d[TL_MONS] = {};
    uint8_t* system = nullptr;
    EXPECT_EQ(TLACInitDprRings(base, 124, &system, nullptr, d), 0);
    EXPECT_EQ(system, nullptr) << "nothing written";
    EXPECT_EQ(TLACInitDprRings(nullptr, 4, &system, nullptr, d), 1) << "no window: sizes only";
    EXPECT_EQ(d[TL_MON_CAN1].base, nullptr);
    EXPECT_EQ(d[TL_MON_CAN1].sizeBytes, 7404u);
}

TEST(TlLayout, QuasarMonitorsFollowItsTransferRings) {
    static uint8_t base[16276];
    uint8_t* system = nullptr;
    TLDprRingDesc d[TL_MONS] = {};
    ASSERT_EQ(DPRBuildChannelMap(base, &system, d), 1);
    // The bases point at the data, two bytes behind the count words. CAN1's 1,148 bytes end at
    // 16,276; 63 records of 18 bytes use 1,134 of them, too few being left for another.
    EXPECT_EQ(d[TL_MON_UART1].base, base + 13110);
    EXPECT_EQ(d[TL_MON_UART2].base, base + 13544);
    EXPECT_EQ(d[TL_MON_CAN2].base, base + 13978);
    EXPECT_EQ(d[TL_MON_CAN1].base, base + 15128);
    EXPECT_EQ(d[TL_MON_CAN1].sizeBytes, 1148u) << "63 records";
    EXPECT_EQ(d[TL_MON_CAN2].sizeBytes, 1148u);
}

TEST_F(TlCardTest, CardContextGetsItsCopyBuffersFromTheLayout) {
    // The Quasar's map takes no channel count, so even 256 channels leave its buffers at 1,148 /
    // 18 = 63 CAN and 432 / 8 = 54 UART records.
    ASSERT_TRUE(makeCard(TL_LETTER_QUASAR, 256));
    EXPECT_EQ(card()->monitorCopies[TL_MON_CAN1].capacity, 63);
    EXPECT_EQ(card()->monitorCopies[TL_MON_UART2].capacity, 54);
    EXPECT_EQ(card()->dprArea, window() + 6);
    EXPECT_EQ(card()->dprMonitors[TL_MON_CAN1].base, window() + 6 + 15128);
}

TEST_F(TlCardTest, ChannelCountThatDoesNotFitGivesMinusOne) {
    dev()->letter = TL_LETTER_FALCON;
    dev()->dprWindow = window();
    EXPECT_EQ(TLACConfigureSlave(dev(), 0, 124), SI_STRUCTURE);
    EXPECT_EQ(dev()->cardDpr, nullptr) << "no card context";
    EXPECT_EQ(dev()->localSlave, 1) << "set before the card is made";
    ASSERT_TRUE(makeCard(TL_LETTER_FALCON, 123));
    // The 26 data bytes left at 123 areas hold one whole 18-byte record.
    EXPECT_EQ(card()->monitorCopies[TL_MON_CAN1].capacity, 1) << "one record each";
    EXPECT_EQ(card()->transferAreas, window() + 6 + 100);
}
