// Streamed messages of a channel area through the channel's transmit ring, against dprfw's TL
// slave on a UART channel (its line is the script's): a new stream, a stream that goes on with
// the bytes its pump sent ahead, one whose pump sent more than the message (command 7), the
// ring's wrap, and the toggles of the window from message to message.
#include "dpr_channel_fixture.h"

#include "legacydrv/tl_stream.h"

#include <algorithm>
#include <atomic>
#include <thread>

using dprsim::TlAreaEntry;
using dprtest::DprChannelTest;
using dprtest::pattern;

namespace {

using Bytes = std::vector<uint8_t>;

class DprChannelStream : public DprChannelTest {
  protected:
    void SetUp() override {
        DprChannelTest::SetUp();
        start();
        // A slave slower than the PC: the pump's chunks wait for it.
        dprsim::TlScript::set(areaScript(0).delayUs, 200);
        h_ = handle(0, TL_CHANNEL_KIND_UART);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(BICOpenChannelTL(h_, nullptr), 0);
        steps();
    }
    TLChannelContext* ch() { return context(h_); }
    void produce(const Bytes& b) {
        ASSERT_EQ(TLStreamWrite(ch(), b.data(), uint16_t(b.size())), b.size());
    }
    // The channel's wait with nothing wanted: it pumps until nothing more moves.
    void pump() { EXPECT_EQ(TLChannelPoll(h_, 0, 1), 0u); }

    TLChannelHandle* h_ = nullptr;
};

} // namespace

TEST_F(DprChannelStream, MessagesGoThroughTheRingWithTheirTogglesAndCommand7) {
    const Bytes m1 = pattern(3000, 1), m2 = pattern(3000, 2), m3 = pattern(2400, 3),
                m4 = pattern(600, 4);
    const Bytes added = {0xA1, 0xA2, 0xA3};
    const Bytes code = {48, 2, 0, 0, 0, 0, 0, 0};
    TLStreamBeginMessage(ch());
    produce(m1);
    // A new stream: the whole message through the window, then the command.
    ASSERT_EQ(BITransmitWithControlCode(h_, 0, nullptr, nullptr, 0, 3000), TL_OK);
    EXPECT_EQ(ch()->stream.pump.load(), &TLACStreamPump);
    // The pump sends the next message ahead, at most 10 chunks a call.
    produce(m2);
    uint16_t moved = 0;
    EXPECT_EQ(TLACStreamPump(ch(), &moved), TL_OK);
    EXPECT_EQ(moved, 600);
    pump();
    EXPECT_EQ(ch()->stream.sent.load(), 3000);
    // It goes on: only the code and the added bytes go with the command.
    ASSERT_EQ(BITransmitWithControlCode(h_, 0, code.data(), added.data(), 3, 3000), TL_OK);
    // The third message wraps at the ring's end; the pump sends the fourth's bytes with it.
    produce(m3);
    produce(m4);
    pump();
    EXPECT_EQ(ch()->stream.sent.load(), 3000) << "as many as the message before had";
    ASSERT_EQ(BITransmitWithControlCode(h_, 0, nullptr, nullptr, 0, 2400), TL_OK);
    pump();
    EXPECT_EQ(ch()->stream.sent.load(), 600);
    ASSERT_EQ(BITransmitWithControlCode(h_, 0, nullptr, nullptr, 0, 600), TL_OK);

    std::vector<Bytes> messages;
    std::vector<uint16_t> stream7;
    std::vector<uint8_t> toggles;
    Bytes codeOfSecond;
    for (const TlAreaEntry& e : steps()) {
        if (e.step == dprsim::kTlAreaCommand && e.value == DPR_CA_CMD_MESSAGE) {
            messages.push_back(message(e));
            if (messages.size() == 2) codeOfSecond.assign(e.code, e.code + e.codeLength);
        }
        if (e.step == dprsim::kTlAreaCommand && e.value == DPR_CA_CMD_STREAM)
            stream7.push_back(e.length);
        if (e.step == dprsim::kTlAreaMode &&
            (e.value == DPR_CA_MODE_TOGGLE_1 || e.value == DPR_CA_MODE_TOGGLE_2))
            toggles.push_back(e.value);
    }
    Bytes second = added;
    second.insert(second.end(), m2.begin(), m2.end());
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], m1);
    EXPECT_EQ(messages[1], second);
    EXPECT_EQ(messages[2], m3);
    EXPECT_EQ(messages[3], m4);
    EXPECT_EQ(codeOfSecond, code);
    EXPECT_EQ(stream7, std::vector<uint16_t>{2400}) << "the pump had sent 3000 of a 2400 message";
    EXPECT_EQ(toggles, (std::vector<uint8_t>{0x82, 0x81, 0x82, 0x81}));
}

// A plain transmit or an error event ends the stream; the next streamed message starts anew.
TEST_F(DprChannelStream, PlainTransmitAndErrorEndTheStream) {
    const Bytes m = pattern(100, 7);
    TLStreamBeginMessage(ch());
    produce(m);
    ASSERT_EQ(BITransmitWithControlCode(h_, 0, nullptr, nullptr, 0, 100), TL_OK);
    ASSERT_NE(ch()->stream.pump.load(), nullptr);
    ASSERT_EQ(BICTransmitMessageTL(h_, 0, nullptr, m.data(), 5, nullptr, 0), TL_OK);
    EXPECT_EQ(ch()->stream.pump.load(), nullptr);
    produce(m);
    ASSERT_EQ(BITransmitWithControlCode(h_, 0, nullptr, nullptr, 0, 100), TL_OK);
    ASSERT_NE(ch()->stream.pump.load(), nullptr);
    ASSERT_TRUE(script_->postFlags(0, 8, 0xFFE9));
    EXPECT_EQ(TLChannelPoll(h_, 0x80, 0), 0x80u);
    EXPECT_EQ(ch()->stream.pump.load(), nullptr);
}

// The channel's wait pumps in a thread of its own while the caller streams two messages (the
// second goes on from the first), the pump sends the next one's bytes ahead, and a plain message
// ends the stream: every message the slave takes is the one it was sent as, whatever the pump
// did in between.
TEST_F(DprChannelStream, PumpOfAnotherThreadNeverMixesIntoOtherMessages) {
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop.load()) {
            TLChannelPoll(h_, 0, 1);
            std::this_thread::yield();
        }
    });
    std::vector<Bytes> expected;
    TLStreamBeginMessage(ch());
    Bytes next = pattern(700, 0);
    produce(next);
    for (uint8_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(int(k));
        for (int m = 0; m < 2; ++m) {
            ASSERT_EQ(BITransmitWithControlCode(h_, 0, nullptr, nullptr, 0, 700), TL_OK);
            expected.push_back(next);
            next = pattern(700, uint8_t(10 * k + m));
            produce(next);
            EXPECT_TRUE(legacytest::waitFor([&] { return ch()->stream.sent.load() >= 120; }))
                << "the pump sent some of it ahead";
        }
        const Bytes plain = pattern(130, uint8_t(100 + k));
        ASSERT_EQ(BICTransmitMessageTL(h_, 0, nullptr, plain.data(), 130, nullptr, 0), TL_OK);
        expected.push_back(plain);
    }
    stop = true;
    poller.join();
    std::vector<Bytes> messages;
    for (const TlAreaEntry& e : steps())
        if (e.step == dprsim::kTlAreaCommand && e.value == DPR_CA_CMD_MESSAGE)
            messages.push_back(message(e));
    EXPECT_EQ(messages, expected);
}
