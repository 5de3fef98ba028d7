// The numbers both ends of the dual-port RAM rely on, written out literally: a slip in the shared
// header cannot hide on both sides at once.
#include "dpr/dpr_layout.h"

#include <gtest/gtest.h>

TEST(DprLayout, WindowSemaphoresAndFlushWord) {
    EXPECT_EQ(DPR_WINDOW_BYTES, 16384u);
    EXPECT_EQ(DPR_PAGES_MAX, 6u);
    EXPECT_EQ(DPR_FLUSH_OFFSET, 0x3FFCu);
    EXPECT_EQ(DPR_SEMAPHORE_OFFSET, 0x4000u);
    EXPECT_EQ(DPR_SEMAPHORES, 8u);
    EXPECT_EQ(DPR_SEMAPHORE_OFFSET_OF(0), 0x4000u);
    EXPECT_EQ(DPR_SEMAPHORE_OFFSET_OF(7), 0x400Eu);
    EXPECT_EQ(DPR_SEMAPHORE_REQUEST, 0u);
    EXPECT_EQ(DPR_SEMAPHORE_RELEASE, 1u);
    EXPECT_EQ(DPR_SPACE_BYTES, 0x4010u);
}

TEST(DprLayout, BoardRegisters) {
    EXPECT_EQ(DPR_PORT_PAGE, 0u);
    EXPECT_EQ(DPR_PORT_CONTROL, 18u);
    EXPECT_EQ(DPR_PORT_CONFIG, 26u);
    EXPECT_EQ(DPR_RESET_ASSERT, 0xFEu);
    EXPECT_EQ(DPR_RESET_RELEASE, 0xFFu);
    EXPECT_EQ(DPR_CONFIG_MASTER, 0x08u);
    EXPECT_EQ(DPR_PORTS, 32u);
}
