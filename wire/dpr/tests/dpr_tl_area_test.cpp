// The TL area's numbers, written out literally, and its layouts for a few channel counts: the
// PC's back-end and the simulated slave both lay the area out from the shared header.
#include "dpr/dpr_tl_area.h"

#include <gtest/gtest.h>

// The fields must abut: 80 data bytes from 14 end at the parameter (94), whose 4 bytes end at 98.
// Likewise ring 2's 6000 bytes from 7108 end at the Quasar's monitors, 13108.
TEST(DprTlArea, SystemAreaAndSigns) {
    EXPECT_EQ(DPR_TL_BASE, 6u);
    EXPECT_EQ(DPR_TL_BYTES, 16276u);
    EXPECT_EQ(DPR_TL_SYS_REPLY_LENGTH, 11u);
    EXPECT_EQ(DPR_TL_SYS_COMMAND, 12u);
    EXPECT_EQ(DPR_TL_SYS_STATUS, 13u);
    EXPECT_EQ(DPR_TL_SYS_DATA, 14u);
    EXPECT_EQ(DPR_TL_SYS_DATA_BYTES, 80u);
    EXPECT_EQ(DPR_TL_SYS_PARAMETER, 94u);
    EXPECT_EQ(DPR_TL_SYS_AREAS_IN_USE, 98u);
    EXPECT_EQ(DPR_TL_READY_WORD, 0x92A6C7E1u);
    EXPECT_EQ(DPR_TL_START_WORD, 0x5AA3u);
    EXPECT_EQ(DPR_TL_RING2_DATA, 7108u);
    EXPECT_EQ(DPR_TL_QUASAR_MONITORS, 13108u);
}

TEST(DprTlArea, CardLayoutsFitUpTo123ChannelAreas) {
    struct Row {
        uint32_t areas;
        uint32_t uart1, uart2, can2, can1, canBytes;
    };
    // For 4 areas R = 100 + 496 = 596, so 16,276 - 1464 = 14,812 bytes remain; half of that less 2
    // is 7404, and CAN1 starts at 596 + 870 + 7404 = 8870. With 123 areas just 26 bytes are left
    // per CAN buffer, room for one record.
    for (const Row& r : {Row{0, 100, 534, 968, 8622, 7652}, Row{4, 596, 1030, 1464, 8870, 7404},
                         Row{123, 15352, 15786, 16220, 16248, 26}}) {
        SCOPED_TRACE(r.areas);
        DprTlLayout l{};
        ASSERT_EQ(dprTlLayoutCard(r.areas, &l), 1);
        EXPECT_EQ(l.channelAreas, r.areas);
        EXPECT_EQ(l.monitor[DPR_TL_UART1].countWord, r.uart1);
        EXPECT_EQ(l.monitor[DPR_TL_UART2].countWord, r.uart2);
        EXPECT_EQ(l.monitor[DPR_TL_CAN2].countWord, r.can2);
        EXPECT_EQ(l.monitor[DPR_TL_CAN1].countWord, r.can1);
        EXPECT_EQ(l.monitor[DPR_TL_CAN1].data, r.can1 + 2);
        EXPECT_EQ(l.monitor[DPR_TL_CAN1].bytes, r.canBytes);
        EXPECT_EQ(l.monitor[DPR_TL_UART2].bytes, 432u);
        EXPECT_LE(l.monitor[DPR_TL_CAN1].data + l.monitor[DPR_TL_CAN1].bytes, 16276u);
    }
    // The marks show that a refused layout writes nothing: 124 areas put R + 868 at 16,344, beyond
    // the area.
    DprTlLayout untouched{};
    untouched.channelAreas = 77;
    EXPECT_EQ(dprTlLayoutCard(124, &untouched), 0);
    // Refused by the bound on the count, which also keeps 124 * areas from wrapping in 32 bits;
    // 2^30 areas would otherwise give R = 100.
    EXPECT_EQ(dprTlLayoutCard(0x10000, &untouched), 0);
    EXPECT_EQ(untouched.channelAreas, 77u);
    EXPECT_EQ(untouched.monitor[DPR_TL_CAN1].countWord, 0u);
}

TEST(DprTlArea, QuasarLayoutLiesBehindItsTransferRings) {
    DprTlLayout l{};
    ASSERT_EQ(dprTlLayoutQuasar(&l), 1);
    EXPECT_EQ(l.monitor[DPR_TL_UART1].countWord, 13108u);
    EXPECT_EQ(l.monitor[DPR_TL_UART2].countWord, 13542u);
    EXPECT_EQ(l.monitor[DPR_TL_CAN2].countWord, 13976u);
    EXPECT_EQ(l.monitor[DPR_TL_CAN1].countWord, 15126u);
    EXPECT_EQ(l.monitor[DPR_TL_CAN1].bytes, 1148u);
    // 63 whole records take 1134 bytes; the last 14 stay unused.
    EXPECT_EQ(l.monitor[DPR_TL_CAN1].bytes / 18, 63u);
}
