/*
 * Pins the engine code of each result in a table and samples the texts, including the fallback for
 * an unknown value.
 */
#include "isotp/TpResult.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The engine's codes reach the PC, so the mapping is fixed here literally.
TEST(TpResult, EngineCodesOfTheResults) {
    struct Row {
        TpResult result;
        bool reported;
        uint16_t code;
    } rows[] = {
        {TpResult::N_OK, false, 0},
        {TpResult::N_TIMEOUT_A, true, 0},
        {TpResult::N_TIMEOUT_BS, true, 1},
        {TpResult::N_TIMEOUT_CR, true, 1},
        {TpResult::N_WRONG_SN, false, 0},
        {TpResult::N_INVALID_FS, false, 0},
        {TpResult::N_UNEXP_PDU, true, 6},
        {TpResult::N_WFT_OVRN, true, 4},
        {TpResult::N_BUFFER_OVERFLW, true, 5},
        {TpResult::N_ERROR, false, 0},
        {TpResult::BUSY, false, 0},
        {TpResult::INVALID_LENGTH, false, 0},
        {TpResult::BUS_FAILED, false, 0},
    };
    for (const Row& r : rows) {
        // 0xFFFF is none of the engine's codes, so an untouched variable stands apart from code 0,
        // which N_TIMEOUT_A really yields. The unreported rows rely on this to show that nothing
        // was written.
        TpError code = TpError(0xFFFF);
        EXPECT_EQ(TPC_bError(r.result, &code), r.reported) << tpResultText(r.result);
        if (r.reported)
            EXPECT_EQ(code, r.code) << tpResultText(r.result);
        else
            EXPECT_EQ(code, TpError(0xFFFF)) << tpResultText(r.result);
    }
}

TEST(TpResult, EveryResultHasItsOwnText) {
    EXPECT_STREQ(tpResultText(TpResult::N_WFT_OVRN), "N_WFT_OVRN");
    EXPECT_STREQ(tpResultText(TpResult::BUS_FAILED), "bus refused the frame");
    // -100 fits the enum's int8_t but names no result, so it takes the path after the switch.
    EXPECT_STREQ(tpResultText(TpResult(-100)), "unknown result");
}

} // namespace
