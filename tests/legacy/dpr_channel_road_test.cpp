// The channel areas of a Merlin card in TL mode through the legacy layer's dispatch, against
// dprfw's TL slave with four channel areas, canbusd and simecu: opens and their control codes,
// closes and the areas-in-use byte, frames, messages, blocks, streamed messages through the
// transmit ring, receives, the event flags, and an ISO 15765 request of 4,095 bytes.
#include "dpr_channel_fixture.h"

#include "legacydrv/tl_stream.h"
#include "legacydrv/tl_trace.h"

#include "canbus/CanBusClient.h"

#include <algorithm>
#include <cstring>

using dprsim::TlAreaEntry;
using dprtest::DprChannelTest;
using dprtest::kAreas;
using dprtest::pattern;

namespace {

using Bytes = std::vector<uint8_t>;

// The open's code as the slave gets it: {200, kind, index, 201} and the code.
Bytes opened(uint8_t kind, Bytes code) {
    Bytes b = {200, kind, 1, 201};
    if (code.empty()) code.push_back(0);
    b.insert(b.end(), code.begin(), code.end());
    return b;
}

// The code of an ISO 15765 channel, up to its end byte.
Bytes isoCode(uint16_t request = 0x7E0, uint16_t response = 0x7E8) {
    Bytes c = quasartest::isoTpCode(request, response);
    c.resize(43); // its elements and the end byte; the rest is padding
    return c;
}

// The code with one element more, 7 bytes in front of its end byte.
Bytes withOption(Bytes c) {
    c.insert(c.end() - 1, {48, 1, 0x55, 0, 0, 0, 0});
    return c;
}

Bytes codeOf(const TlAreaEntry& e) {
    return Bytes(e.code, e.code + e.codeLength);
}

class DprChannel : public DprChannelTest {
  protected:
    // A CAN channel on context `channel` opened with `code`; its area.
    uint16_t openCan(uint16_t channel, const Bytes& code, TLChannelHandle** h) {
        *h = handle(channel);
        EXPECT_NE(*h, nullptr);
        return BICOpenChannelTL(*h, code.empty() ? nullptr : code.data());
    }
};

} // namespace

// An open without a code: the prefix and its end byte in one hand-over, command 3, the first
// free area; a code beyond 50 bytes with the prefix in two: the last part first with its length
// in 65, then the first part with the command.
TEST_F(DprChannel, OpenHandsTheCodeOverInOneOrTwoParts) {
    start();
    TLChannelHandle* a = nullptr;
    ASSERT_EQ(openCan(0, {}, &a), 0);
    auto s = steps();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].step, dprsim::kTlAreaMode);
    EXPECT_EQ(s[0].value, DPR_CA_MODE_TOGGLE_1) << "the claim's window mode";
    EXPECT_EQ(s[1].step, dprsim::kTlAreaCommand);
    EXPECT_EQ(s[1].value, DPR_CA_CMD_OPEN);
    EXPECT_EQ(codeOf(s[1]), opened(2, {}));
    EXPECT_EQ(s[1].areasInUse, 1);

    const Bytes code = withOption(isoCode());
    ASSERT_EQ(code.size() + 4, 54u);
    TLChannelHandle* b = nullptr;
    ASSERT_EQ(openCan(1, code, &b), 1);
    // The claim's mode and the second half may reach the slave in either order; the command
    // comes last.
    s = steps();
    ASSERT_EQ(s.size(), 3u);
    std::sort(s.begin(), s.begin() + 2,
              [](const TlAreaEntry& x, const TlAreaEntry& y) { return x.step > y.step; });
    EXPECT_EQ(s[0].step, dprsim::kTlAreaHalf);
    EXPECT_EQ(s[0].value, 8) << "the last element and its end byte";
    EXPECT_EQ(s[1].step, dprsim::kTlAreaMode);
    EXPECT_EQ(s[2].step, dprsim::kTlAreaCommand);
    EXPECT_EQ(codeOf(s[2]), opened(2, code)) << "put together again";
    EXPECT_EQ(s[2].area, 1);
    EXPECT_EQ(s[2].areasInUse, 2);
    EXPECT_EQ(context(b)->openChannelCount.load(), 1);
    EXPECT_EQ(context(b)->openChannels[0].load(), 1);
}

// Codes the open refuses claim nothing and send nothing: one that needs three parts, one longer
// than 100 bytes with its prefix (prompted), one with an element that does not exist.
TEST_F(DprChannel, RefusedCodesClaimNoArea) {
    start();
    std::vector<std::string> prompts;
    PromptSetHook(
        [](void* c, const char*, uint32_t, const char* text) {
            static_cast<std::vector<std::string>*>(c)->push_back(text);
        },
        &prompts);
    Bytes threeParts;
    for (int i = 0; i < 5; ++i) {
        const Bytes timing = {12, 100, 0, 0, 0, 5, 0, 0, 2, 10, 0, 100, 0, 0, 0, 255, 0};
        threeParts.insert(threeParts.end(), timing.begin(), timing.end());
    }
    Bytes tooLong = threeParts;
    for (int i = 0; i < 3; ++i)
        tooLong.insert(tooLong.end(), {10, 0, 0, 0});
    threeParts.push_back(0);
    tooLong.push_back(0);
    ASSERT_EQ(tooLong.size(), 98u);
    const Bytes unknown = {12, 100, 0, 0, 0, 5, 0, 0, 2, 10, 0, 100, 0, 0, 0, 255, 0, 19, 0};
    struct Row {
        const char* what;
        const Bytes& code;
        const char* prompt;
    };
    for (const Row& r : {Row{"three parts", threeParts, nullptr},
                         Row{"too long", tooLong, "Control code is too long!\n"},
                         Row{"element 19", unknown, "Bad control code 0x13\n"}}) {
        SCOPED_TRACE(r.what);
        prompts.clear();
        TLChannelHandle* h = nullptr;
        EXPECT_EQ(openCan(0, r.code, &h), TL_BAD_CONTROL_CODE);
        if (r.prompt) {
            EXPECT_NE(std::find(prompts.begin(), prompts.end(), r.prompt), prompts.end());
        }
        EXPECT_EQ(context(h)->openChannelCount.load(), 0);
        EXPECT_EQ(areaByte(0, DPR_CA_STATE), DPR_CA_FREE);
    }
    PromptSetHook(nullptr, nullptr);
    EXPECT_TRUE(steps().empty());
    TLChannelHandle* h = nullptr;
    EXPECT_EQ(openCan(0, isoCode(), &h), 0) << "the first area is still free";
}

// A close of an area the channel does not own sends nothing; after each close byte 98 is the
// highest open area + 1 over every channel of the card; an area beyond the card's is refused.
TEST_F(DprChannel, CloseCountsTheAreasInUseAgain) {
    start();
    TLChannelHandle* a = nullptr;
    TLChannelHandle* b = nullptr;
    TLChannelHandle* c = nullptr;
    ASSERT_EQ(openCan(0, isoCode(), &a), 0);
    ASSERT_EQ(openCan(1, isoCode(), &b), 1);
    ASSERT_EQ(openCan(2, isoCode(), &c), 2);
    EXPECT_EQ(tlRead(DPR_TL_SYS_AREAS_IN_USE), 3);
    steps();
    EXPECT_EQ(BICCloseChannelTL(a, 1), TL_OK) << "area 1 is b's";
    EXPECT_EQ(BICCloseChannelTL(a, kAreas), TL_NO_FREE_CHANNEL);
    EXPECT_TRUE(steps().empty());
    struct Row {
        TLChannelHandle* h;
        uint16_t area;
        uint16_t inUse;
    };
    for (const Row& r : {Row{c, 2, 2}, Row{a, 0, 2}, Row{b, 1, 0}}) {
        SCOPED_TRACE(r.area);
        EXPECT_EQ(BICCloseChannelTL(r.h, r.area), TL_OK);
        const auto closes = stepsOf(dprsim::kTlAreaCommand, r.area);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].value, DPR_CA_CMD_CLOSE);
        EXPECT_EQ(areaByte(r.area, DPR_CA_STATE), DPR_CA_FREE);
        EXPECT_EQ(tlRead(DPR_TL_SYS_AREAS_IN_USE), r.inUse);
        EXPECT_EQ(context(r.h)->openChannelCount.load(), 0);
    }
    // A channel may own several areas: the first free ones again.
    EXPECT_EQ(BICOpenChannelTL(a, nullptr), 0);
    EXPECT_EQ(BICOpenChannelTL(a, nullptr), 1);
    EXPECT_EQ(tlRead(DPR_TL_SYS_AREAS_IN_USE), 2);
}

// Frames and messages with both data lengths 0 still post their command, with the code.
TEST_F(DprChannel, TransmitWithoutDataStillPostsTheCommand) {
    start();
    TLChannelHandle* h = nullptr;
    ASSERT_EQ(openCan(0, isoCode(), &h), 0);
    const Bytes code = {48, 2, 0, 0, 0, 0, 0, 0};
    steps();
    EXPECT_EQ(BICTransmitFrameTL(h, 0, code.data(), nullptr, 0, nullptr, 0), TL_OK);
    EXPECT_EQ(BICTransmitMessageTL(h, 0, nullptr, nullptr, 0, nullptr, 0), TL_OK);
    const auto commands = stepsOf(dprsim::kTlAreaCommand);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].value, DPR_CA_CMD_FRAME);
    EXPECT_EQ(codeOf(commands[0]), code);
    EXPECT_EQ(commands[0].length, 0);
    EXPECT_EQ(commands[1].value, DPR_CA_CMD_MESSAGE);
    EXPECT_EQ(codeOf(commands[1]), Bytes{0}) << "no code: its end byte alone";
    EXPECT_EQ(commands[1].length, 0);
    EXPECT_TRUE(legacytest::waitFor([&] {
        return areaByte(0, DPR_CA_MODE) == DPR_CA_MODE_RECEIVE;
    })) << "a message hands the window to the slave";
}

// Blocks go out in chunks of 60 and the rest, and give the slave's block result.
TEST_F(DprChannel, BlockTransferGoesInChunksOf60) {
    start();
    TLChannelHandle* h = nullptr;
    ASSERT_EQ(openCan(0, isoCode(), &h), 0);
    struct Row {
        uint16_t length;
        std::vector<uint8_t> chunks;
        uint16_t result;
    };
    for (const Row& r : {Row{61, {60, 1}, 0}, Row{120, {60, 60}, 0x1234}, Row{0, {}, 7}}) {
        SCOPED_TRACE(r.length);
        dprsim::TlScript::set(areaScript(0).blockResult, r.result);
        const Bytes block = pattern(r.length, uint8_t(r.length));
        steps();
        EXPECT_EQ(BICTransferBlockTL(h, block.data(), r.length), r.result);
        std::vector<uint8_t> chunks;
        const TlAreaEntry* command = nullptr;
        const auto s = steps();
        for (const auto& e : s)
            if (e.step == dprsim::kTlAreaChunk)
                chunks.push_back(e.value);
            else if (e.step == dprsim::kTlAreaCommand)
                command = &e;
        EXPECT_EQ(chunks, r.chunks);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->value, DPR_CA_CMD_BLOCK);
        EXPECT_EQ(message(*command), block);
    }
}

// A message longer than the room: the room's bytes delivered, the rest read from the window and
// dropped, 116 cleared; the slave saw every byte taken.
TEST_F(DprChannel, ReceiveCutsToTheRoomAndDrainsTheRest) {
    start();
    TLChannelHandle* h = nullptr;
    ASSERT_EQ(openCan(0, isoCode(), &h), 0);
    const Bytes m = pattern(25, 3);
    ASSERT_TRUE(script_->injectMessage(0, m));
    EXPECT_EQ(pollFor(h, 0x40), 0x40u);
    EXPECT_EQ(areaByte(0, DPR_CA_RECEIVED_LENGTH, 2), 25);
    Bytes buffer(10);
    uint16_t length = 10;
    std::string lines;
    TraceSetHook([](void* c, const char* line) { *static_cast<std::string*>(c) += line; }, &lines);
    EXPECT_EQ(BICReceiveTL(h, 0, buffer.data(), &length), TL_OK);
    TraceSetHook(nullptr, nullptr);
    EXPECT_NE(lines.find("#### Warning, TLACReceive() is truncating data 25->10!\n"),
              std::string::npos);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(buffer, Bytes(m.begin(), m.begin() + 10));
    EXPECT_EQ(areaByte(0, DPR_CA_RECEIVED_LENGTH, 2), 0);
    EXPECT_TRUE(legacytest::waitFor([&] { return get(areaScript(0).deliveredMessages) == 1; }));
    EXPECT_EQ(get(areaScript(0).deliveredBytes), 25u) << "the other 15 drained";
    // The next message comes whole.
    const Bytes next = pattern(130, 9);
    ASSERT_TRUE(script_->injectMessage(0, next));
    EXPECT_EQ(pollFor(h, 0x40), 0x40u);
    buffer.assign(200, 0);
    length = 200;
    EXPECT_EQ(BICReceiveTL(h, 0, buffer.data(), &length), TL_OK);
    buffer.resize(length);
    EXPECT_EQ(buffer, next);
}

// The poll's order of the flags: 0x8000 shadows 0x200 and 0x80, 0x2000 shadows 0x100; an error
// brings its code as the channel's status; a delivered event clears its flag, but 0x20000 leaves
// byte 120 set.
TEST_F(DprChannel, PollTakesTheFlagsInTheirOrder) {
    start();
    TLChannelHandle* h = nullptr;
    ASSERT_EQ(openCan(0, isoCode(), &h), 0);
    constexpr uint32_t kTransmit = 1, kFirst = 4, kError = 8; // the script's flag bits
    struct Row {
        uint32_t flags;
        uint16_t code;
        uint32_t wanted;
        uint32_t got;
        uint32_t field;   // the flag byte of the event delivered
        uint8_t flagLeft; // and what it holds after the delivery
    };
    for (const Row& r : {
             Row{kError, 0xFFE9, 0x8000 | 0x200, 0x8000, DPR_CA_FLAG_ERROR, 0},
             Row{kError, 0xFFEA, 0x200 | 0x80, 0x200, DPR_CA_FLAG_ERROR, 0},
             Row{kError, 0xFFE7, 0x80 | 0x40, 0x80, DPR_CA_FLAG_ERROR, 0},
             Row{kTransmit | kError, 0xFFE6, 0x2000 | 0x100 | 0x40, 0x2000, DPR_CA_FLAG_TRANSMIT,
                 0},
             Row{kFirst, 0, 0x20000 | 0x10000, 0x20000, DPR_CA_FLAG_FIRST_FRAME, 1},
             Row{kFirst, 0, 0x10000, 0x10000, DPR_CA_FLAG_FIRST_FRAME, 0},
         }) {
        SCOPED_TRACE(r.wanted);
        ASSERT_TRUE(script_->postFlags(0, r.flags, r.code));
        EXPECT_EQ(TLChannelPoll(h, r.wanted, 0), r.got);
        EXPECT_EQ(areaByte(0, r.field), r.flagLeft);
        if (r.field == DPR_CA_FLAG_ERROR) {
            EXPECT_EQ(BICGetChannelStatusTL(h, 0), r.code);
        }
        // What the row left goes before the next.
        for (uint32_t f = DPR_CA_FLAG_TRANSMIT; f <= DPR_CA_FLAG_ERROR; ++f)
            areaWrite8(0, f, 0);
    }
}

// A frame channel: the frame as it stands on the bus (no padding), and a frame of its
// response identifier as the message it receives.
TEST_F(DprChannel, FrameChannelSendsAndReceivesSingleFrames) {
    start();
    canbus::CCanBusClient peer;
    ASSERT_EQ(peer.open("can0"), canbus::CanResult::Ok);
    TLChannelHandle* h = nullptr;
    const Bytes code = {40, 1, 0, 0, 205, 2, 0x10, 0x06, 6, 0x20, 0x06, 0};
    ASSERT_EQ(openCan(0, code, &h), 0);
    const Bytes data = {1, 2, 3, 4};
    ASSERT_EQ(BICTransmitFrameTL(h, 0, nullptr, data.data(), 4, nullptr, 0), TL_OK);
    canbus::CanFrame f;
    ASSERT_EQ(peer.receiveFrame(f, 5000), canbus::CanResult::Ok);
    EXPECT_EQ(f.id, 0x610u);
    EXPECT_EQ(Bytes(f.data, f.data + f.len), data);
    EXPECT_EQ(pollFor(h, 0x100 | 0x40), 0x100u) << "sent";
    canbus::CanFrame back;
    back.id = 0x620;
    back.len = 3;
    back.data[0] = 9, back.data[1] = 8, back.data[2] = 7;
    ASSERT_EQ(peer.send(back), canbus::CanResult::Ok);
    EXPECT_EQ(pollFor(h, 0x100 | 0x40), 0x40u);
    Bytes buffer(8);
    uint16_t length = 8;
    ASSERT_EQ(BICReceiveTL(h, 0, buffer.data(), &length), TL_OK);
    buffer.resize(length);
    EXPECT_EQ(buffer, (Bytes{9, 8, 7}));
}

// An ISO 15765 request of 4,095 bytes through area 0 reaches simecu, and its answer of 4,095
// comes back whole: sent, first frame, received, in the engine's mask.
TEST_F(DprChannel, LargestIso15765MessageGoesBothWays) {
    const Bytes request = pattern(4095, 0x31);
    Bytes answer = pattern(4095, 0x71);
    answer[0] = 0x71;
    Bytes req = request;
    req[0] = 0x31;
    start({{"--req", "7E0", "--resp", "7E8", "--answer",
            quasartest::hexText(req) + "=" + quasartest::hexText(answer)}});
    TLChannelHandle* h = nullptr;
    const Bytes code = quasartest::isoTpCode(0x7E0, 0x7E8);
    ASSERT_EQ(openCan(0, code, &h), 0);
    ASSERT_EQ(BICTransmitMessageTL(h, 0, code.data(), req.data(), 4095, nullptr, 0), TL_OK);
    // Sent and the answer's first frame (in the order the slave saw them), then the answer.
    auto events = eventsUntil(h, 0x501C0, 0x40);
    ASSERT_EQ(events.size(), 3u);
    std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events, (std::vector<uint32_t>{0x100, 0x10000, 0x40}));
    Bytes buffer(4095);
    uint16_t length = 4095;
    ASSERT_EQ(BICReceiveTL(h, 0, buffer.data(), &length), TL_OK);
    EXPECT_EQ(length, 4095);
    EXPECT_EQ(buffer, answer);
    const auto commands = stepsOf(dprsim::kTlAreaCommand);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().length, 4095);
    EXPECT_EQ(message(commands.back()), req);
}
