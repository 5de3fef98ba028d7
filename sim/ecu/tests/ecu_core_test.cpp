// The ECU without its bus on a manual clock: answers leave at their time, one transfer after
// the other, and what tests observe is recorded.
#include "TestBytes.h"

#include "simecu/EcuCore.h"

#include <gtest/gtest.h>

namespace simecu {
namespace {

using test::Bytes;
using test::hex;

using test::kMs;

// Feeds CEcuCore with request frames, ticks and confirmations at explicit times and compares the
// frames each call returns. The tests play the bus themselves: they hand a returned frame's tag to
// onTxConfirmed, which ends that transfer and may return the first frame of the next answer.
// Between those calls the core reports through nextDeadlineUs when it wants its next tick. Each
// test finishes cfg before it builds the core from it.
class Core : public ::testing::Test {
  protected:
    EcuCoreConfig cfg;
    uint64_t now = 1000000;

    // describe gives id, '#' and bytes, so a comparison covers the identifier and the padding as
    // well as the data.
    static std::vector<std::string> texts(const std::vector<TpTxFrame>& frames) {
        std::vector<std::string> out;
        for (const TpTxFrame& t : frames)
            out.push_back(test::describe(t.frame));
        return out;
    }
};

TEST_F(Core, AnswerLeavesAfterTheResponseDelay) {
    cfg.uds.responseDelayMs = 50;
    CEcuCore core(cfg);
    EXPECT_TRUE(core.onFrame(test::frame(0x7E0, hex("02 3E 00")), now).empty());
    EXPECT_EQ(core.nextDeadlineUs(), now + 50 * kMs);
    // One microsecond early must give nothing; the tick at exactly 50 ms must send.
    EXPECT_TRUE(core.onTick(now + 50 * kMs - 1).empty());
    EXPECT_EQ(texts(core.onTick(now + 50 * kMs)),
              std::vector<std::string>{"7E8#02 7E 00 CC CC CC CC CC"});
    ASSERT_EQ(core.requests().size(), 1u);
    EXPECT_EQ(core.requests()[0].data, hex("3E 00"));
    EXPECT_EQ(core.requests()[0].completedUs, now);
    ASSERT_EQ(core.requests()[0].frames.size(), 1u);
}

TEST_F(Core, PendingAnswersWaitForTheRunningTransfer) {
    cfg.uds.nrcs = {NrcSequence{0x78, 1, 0, std::nullopt, 1}};
    CEcuCore core(cfg);
    // 78 and the VIN are due at once; the VIN's FF follows the 78's confirmation.
    std::vector<TpTxFrame> out = core.onFrame(test::frame(0x7E0, hex("03 22 F1 90")), now);
    EXPECT_EQ(texts(out), std::vector<std::string>{"7E8#03 7F 22 78 CC CC CC CC"});
    EXPECT_EQ(core.nextDeadlineUs(), now + cfg.tp.nAsUs); // N_As; the VIN waits for the transport
    // This one call ends the 78 and starts the VIN answer. The VIN still lacks its flow control,
    // so just the 78 is recorded as a response.
    std::vector<TpTxFrame> ff = core.onTxConfirmed(out[0].tag, now + 1);
    EXPECT_EQ(texts(ff), std::vector<std::string>{"7E8#10 14 62 F1 90 53 4D 45"});
    ASSERT_EQ(core.responses().size(), 1u);
    EXPECT_EQ(core.responses()[0].data, hex("7F 22 78"));
    EXPECT_EQ(core.responses()[0].result, TpResult::N_OK);
}

TEST_F(Core, GapsCountFromTheEndOfThePreviousAnswer) {
    cfg.uds.nrcs = {NrcSequence{0x78, 2, 10, std::nullopt, 1}};
    CEcuCore core(cfg);
    std::vector<TpTxFrame> out = core.onFrame(test::frame(0x7E0, hex("02 3E 00")), now);
    ASSERT_EQ(texts(out), std::vector<std::string>{"7E8#03 7F 3E 78 CC CC CC CC"});
    // Confirmed 3 ms after the request, so the 10 ms gap ends at 13 ms, not at 10 ms. The second
    // 78, confirmed at 14 ms, puts the real answer at 24 ms in the same way.
    EXPECT_TRUE(core.onTxConfirmed(out[0].tag, now + 3 * kMs).empty());
    EXPECT_EQ(core.nextDeadlineUs(), now + 13 * kMs);
    EXPECT_TRUE(core.onTick(now + 13 * kMs - 1).empty());
    out = core.onTick(now + 13 * kMs);
    ASSERT_EQ(texts(out), std::vector<std::string>{"7E8#03 7F 3E 78 CC CC CC CC"});
    EXPECT_TRUE(core.onTxConfirmed(out[0].tag, now + 14 * kMs).empty());
    EXPECT_EQ(texts(core.onTick(now + 24 * kMs)),
              std::vector<std::string>{"7E8#02 7E 00 CC CC CC CC CC"});
}

TEST_F(Core, AbortedTransferIsRecordedAndTheNextStarts) {
    cfg.tp.nBsUs = 100 * kMs;
    CEcuCore core(cfg);
    core.onFrame(test::frame(0x7E0, hex("03 22 F1 90")), now);
    // Accepted and due at once, but held back because the VIN's first frame occupies the
    // transport.
    EXPECT_TRUE(core.queueResponse(hex("7E 00"), now));
    // The tester never sends its FC.
    EXPECT_EQ(texts(core.onTick(now + 100 * kMs)),
              std::vector<std::string>{"7E8#02 7E 00 CC CC CC CC CC"});
    ASSERT_EQ(core.incidents().size(), 1u);
    EXPECT_EQ(core.incidents()[0].result, TpResult::N_TIMEOUT_BS);
    // The aborted VIN answer. The 7E 00 has left but is not confirmed, so it has no record yet.
    ASSERT_EQ(core.responses().size(), 1u);
    EXPECT_EQ(core.responses()[0].result, TpResult::N_TIMEOUT_BS);
}

TEST_F(Core, QueuedResponsesKeepTheirOrder) {
    CEcuCore core(cfg);
    EXPECT_FALSE(core.queueResponse({}, now));
    // One byte more than the 4095 that a 12-bit first-frame length can express.
    EXPECT_FALSE(core.queueResponse(Bytes(4096, 0), now));
    EXPECT_TRUE(core.queueResponse(hex("01"), now + 10));
    // Due earlier than 01 although queued later, so it goes first; 03 has the same due time as 02
    // and follows it in queueing order.
    EXPECT_TRUE(core.queueResponse(hex("02"), now + 5));
    EXPECT_TRUE(core.queueResponse(hex("03"), now + 5));
    std::vector<std::string> sent;
    uint64_t t = now + 10;
    // At now + 10 all three are due, yet one leaves per step: each confirmation releases the next,
    // and an empty result ends the loop.
    for (std::vector<TpTxFrame> out = core.onTick(t); !out.empty();) {
        sent.push_back(test::describe(out[0].frame));
        out = core.onTxConfirmed(out[0].tag, ++t);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"7E8#01 02 CC CC CC CC CC CC",
                                              "7E8#01 03 CC CC CC CC CC CC",
                                              "7E8#01 01 CC CC CC CC CC CC"}));
}

TEST_F(Core, StartupFaultsAreQueued) {
    TpFault f;
    f.kind = TpFaultKind::NoFc;
    cfg.faults = {f};
    CEcuCore core(cfg);
    EXPECT_TRUE(core.onFrame(test::frame(0x7E0, hex("10 0A 2E F1 90 01 02 03")), now).empty());
    // The first frame used the fault up, so a second one would get its normal flow control.
    EXPECT_TRUE(core.tp().faults().empty());
}

} // namespace
} // namespace simecu
