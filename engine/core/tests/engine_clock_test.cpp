#include "engine_main.h"
#include "pdu_engine.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineClock, WholeMillisecondsAndTheCarriedRest) {
    struct Row {
        uint32_t reference, now, whole, newReference;
    } rows[] = {
        {0, 1000, 0, 0}, // exactly 1 ms: nothing yet
        {0, 999, 0, 0},
        {0, 1001, 1, 1000},                   // the rest of 1 µs carries over
        {5000, 15999, 10, 15000},             // 10999 µs
        {5000, 16000, 11, 16000},             // 11000 µs (prints the distortion warning)
        {0xFFFFFC18u, 0x000003E8u, 2, 0x3E8}, // across the 32-bit wrap: 2000 µs
    };
    for (const Row& r : rows) {
        uint32_t ref = r.reference;
        EXPECT_EQ(ENG_uiClockStep(&ref, r.now), r.whole) << r.now;
        EXPECT_EQ(ref, r.newReference) << r.now;
    }
}

TEST(EngineClock, TimerRuleAndOffValue) {
    timerValid = true;
    int32_t t = 15;
    PDU_vAdvanceTimer(&t);
    EXPECT_EQ(t, 5);
    PDU_vAdvanceTimer(&t);
    EXPECT_EQ(t, 0);
    PDU_vAdvanceTimer(&t);
    EXPECT_EQ(t, 0);
    int32_t off = PDU_TIMER_OFF;
    PDU_vAdvanceTimer(&off);
    EXPECT_EQ(off, PDU_TIMER_OFF); // an off timer never runs down
    timerValid = false;
    int32_t still = 30;
    PDU_vAdvanceTimer(&still);
    EXPECT_EQ(still, 30);
}

TEST(EngineClock, ExpressRunAndOwedMilliseconds) {
    PDU_TimerFlag = 0;
    resetRunVTaskOnce();
    addVTaskCycle(300); // only the low 8 bits are owed
    EXPECT_EQ(PDU_TimerFlag, 44);
    EXPECT_TRUE(timerValid);
    resetVTaskCycle(); // more than 10 owed: the runs catch up without moving timers
    EXPECT_FALSE(timerValid);
    runVTaskOnce(7);
    EXPECT_EQ(expressLink, 7);
    EXPECT_FALSE(timerValid);
    resetRunVTaskOnce();
    EXPECT_EQ(expressLink, PDU_NO_EXPRESS_LINK);
    EXPECT_TRUE(timerValid);
    PDU_TimerFlag = 0;

    // A run ends the express request it served; one asked for during the run stays.
    runVTaskOnce(7);
    uint32_t served = PDU_uiExpressRequests();
    PDU_vEndExpressRun(served);
    EXPECT_EQ(runvTaskOnce, 0);
    EXPECT_EQ(expressLink, PDU_NO_EXPRESS_LINK);
    runVTaskOnce(7);
    served = PDU_uiExpressRequests();
    runVTaskOnce(9); // during the run
    PDU_vEndExpressRun(served);
    EXPECT_EQ(runvTaskOnce, 1);
    EXPECT_EQ(expressLink, 9);
    EXPECT_FALSE(timerValid);
    resetRunVTaskOnce();
}

} // namespace
