// The channel operations' edges that need no slave: the Quasar (letter V), which has no channel
// areas, gets TL_NOT_OFFERED for the streamed transmit and the block transfer that the dispatch
// routes to them, with nothing written; the channel's transmit ring keeps what is not sent yet;
// the channel wait runs an installed stream pump and looks again at once when it moved bytes.
#include "tl_card_fixture.h"

#include "legacydpr/dpr_tl_channel.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/bic_further.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_stream.h"

#include <cstring>
#include <vector>

using dprtest::TlCardTest;

namespace {

using Bytes = std::vector<uint8_t>;

class TlChannel : public TlCardTest {
  protected:
    TLChannelHandle* handle(uint16_t channel) {
        TLChannelHandle* h = BICAllocChannelTL(dev(), channel, TL_CHANNEL_KIND_CAN, 1);
        if (h) handles_.push_back(h);
        return h;
    }
    void TearDown() override {
        for (TLChannelHandle* h : handles_)
            BICFreeChannelTL(h);
        TlCardTest::TearDown();
    }
    std::vector<TLChannelHandle*> handles_;
};

// The pump of the tests: moves 60 bytes a call for `calls_` calls, then nothing, or fails.
std::atomic<int> g_pumpCalls{0};
std::atomic<int> g_pumpMoves{0};
std::atomic<uint16_t> g_pumpResult{0};
uint16_t testPump(TLChannelContext*, uint16_t* count) {
    ++g_pumpCalls;
    if (g_pumpMoves.load() > 0) {
        --g_pumpMoves;
        if (count) *count = uint16_t(*count + 60);
    }
    return g_pumpResult.load();
}

} // namespace

TEST_F(TlChannel, QuasarRefusesTheStreamedTransmitAndTheBlockTransfer) {
    dev()->monitoringDisabled = 1;
    ASSERT_TRUE(makeCard(TL_LETTER_QUASAR, 4));
    TLChannelHandle* h = handle(0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TLAddOpenChannel(h->channel, 0), TL_OK);
    const Bytes before(window(), window() + DPR_WINDOW_BYTES);
    const Bytes data(20, 7);
    EXPECT_EQ(BICTransferBlockTL(h, data.data(), 20), TL_NOT_OFFERED);
    EXPECT_EQ(BITransmitWithControlCode(h, 0, nullptr, data.data(), 20, 0), TL_NOT_OFFERED);
    EXPECT_EQ(TLACStreamPump(h->channel, nullptr), TL_NOT_OFFERED);
    EXPECT_EQ(Bytes(window(), window() + DPR_WINDOW_BYTES), before) << "nothing written";
}

// The producer appends behind the write position and never over a byte at or after the read
// position: 8,199 bytes wait at most, and room comes back as the read position moves on.
TEST_F(TlChannel, TransmitRingKeepsWhatIsNotSent) {
    dev()->monitoringDisabled = 1;
    ASSERT_TRUE(makeCard(TL_LETTER_MERLIN, 2));
    TLChannelContext* ch = &card()->channels[0];
    TLStreamState& s = ch->stream;
    const Bytes big(5000, 1);
    TLStreamBeginMessage(ch);
    EXPECT_EQ(TLStreamWrite(ch, big.data(), 5000), 5000);
    EXPECT_EQ(TLStreamWrite(ch, big.data(), 5000), 3199) << "the ring keeps one place free";
    EXPECT_EQ(TLStreamWrite(ch, big.data(), 1), 0);
    EXPECT_EQ(TLStreamHeld(s, s.read.load()), TL_STREAM_MESSAGE_MAX);
    s.read.store(100); // a message of 100 bytes went out
    const Bytes tail = {9, 8, 7};
    EXPECT_EQ(TLStreamWrite(ch, tail.data(), 3), 3);
    EXPECT_EQ(s.write.load(), 2) << "wrapped";
    EXPECT_EQ(Bytes(s.ring + 8199, s.ring + 8200), Bytes{9});
    EXPECT_EQ(Bytes(s.ring, s.ring + 2), (Bytes{8, 7}));
    EXPECT_EQ(TLStreamWrite(ch, nullptr, 3), 0);
    EXPECT_EQ(TLStreamHeld(s, TL_STREAM_RING_BYTES), 0) << "no position";
    TLStreamBeginMessage(ch);
    EXPECT_EQ(s.messageStart.load(), 2);
    EXPECT_EQ(TLStreamHeld(s, s.read.load()), 0);
}

// One wait with nothing wanted: the pump runs while it moves bytes, then the wait gives 0; a
// pump that fails is not run again in that wait.
TEST_F(TlChannel, ChannelWaitRunsTheStreamPumpWhileItMovesBytes) {
    dev()->monitoringDisabled = 1;
    ASSERT_TRUE(makeCard(TL_LETTER_MERLIN, 2));
    TLChannelHandle* h = handle(0);
    ASSERT_NE(h, nullptr);
    struct Row {
        int moves;
        uint16_t result;
        int calls;
    };
    for (const Row& r : {Row{0, 0, 1}, Row{3, 0, 4}, Row{3, TL_TIMEOUT, 1}}) {
        SCOPED_TRACE(r.moves);
        g_pumpCalls = 0;
        g_pumpMoves = r.moves;
        g_pumpResult = r.result;
        h->channel->stream.pump.store(testPump);
        EXPECT_EQ(TLChannelPoll(h, 0, 1), 0u);
        EXPECT_EQ(g_pumpCalls.load(), r.calls);
    }
    h->channel->stream.pump.store(nullptr);
    g_pumpCalls = 0;
    EXPECT_EQ(TLChannelPoll(h, 0, 1), 0u);
    EXPECT_EQ(g_pumpCalls.load(), 0);
}
