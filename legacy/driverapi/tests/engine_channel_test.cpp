// The engine's channel API and the TL operations beyond their dispatch: bindings, refused
// input, the configuration block, the parameter services, the transfer areas, the receive ring,
// tester present, and the waits with the threads that end them.
#include "legacy_card.h"
#include "legacy_fixture.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/bic_further.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_channel_events.h"

#include "platform/timed_wait.h"

#include <future>

namespace legacytest {
namespace {

// Base of the tests below: a recorder stands in for the back-ends, so a test can compare which
// calls were made, in what order and with which arguments.
class EngineChannel : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        rows_.recordAll();
    }
    // The next `n` trace lines that hold `keep` (fewer when they do not come within the time);
    // the other lines are passed over.
    static std::vector<std::string> keptLines(plat::WindowMessageReceiver& viewer,
                                              const std::string& keep, size_t n) {
        std::vector<std::string> lines;
        while (lines.size() < n) {
            auto m = viewer.receive(2000);
            // Each receive has its own two seconds, so a silent viewer ends the loop. The short
            // result then fails the caller's comparison.
            if (!m) break;
            if (m->dwData == kTraceLineTag && m->bytes.find(keep) != std::string::npos)
                lines.push_back(m->bytes);
        }
        return lines;
    }
    RecordingRows rows_;
};

// Binding takes a free-standing channel number and looks it up in the card that the device's
// letter leads to. It writes kind and index, clears the abort and terminate flags, and sends
// nothing to the hardware.
TEST_F(EngineChannel, AHandleBindsOnlyAChannelOfTheDevicesCard) {
    for (uint16_t letter : {uint16_t('A'), uint16_t('V'), uint16_t('D'), uint16_t('W')}) {
        LegacyCard card(letter, 4);
        TLChannelContext* ch = card.channel(3);
        // Flags left over from an earlier use. Were they not cleared by the binding, the first
        // wait on the new handle would end at once.
        ch->abort = 1;
        ch->terminate = 1;
        TLChannelHandle* h = BICAllocChannelTL(&card.device, 3, TL_CHANNEL_KIND_CAN, 2);
        ASSERT_NE(h, nullptr) << char(letter);
        EXPECT_EQ(h->channel, ch);
        EXPECT_EQ(ch->kind, TL_CHANNEL_KIND_CAN);
        // The index is the last argument of the call, not the channel's number 3.
        EXPECT_EQ(ch->index, 2);
        EXPECT_EQ(ch->abort.load(), 0);
        EXPECT_EQ(ch->terminate.load(), 0);
        // Freeing the handle leaves the channel as it is.
        ch->abort = 1;
        EXPECT_EQ(BICFreeChannelTL(h), TL_OK);
        EXPECT_EQ(ch->abort.load(), 1);
        EXPECT_EQ(ch->kind, TL_CHANNEL_KIND_CAN);
        // The engine's context numbers run to 100; the card has four channels.
        EXPECT_EQ(BICAllocChannelTL(&card.device, 4, TL_CHANNEL_KIND_CAN, 1), nullptr);
        EXPECT_EQ(BICAllocChannelTL(&card.device, 100, TL_CHANNEL_KIND_CAN, 1), nullptr);
    }
    // This card does have a channel 0, yet its letter gets no handle.
    LegacyCard kestrel('J', 4);
    EXPECT_EQ(BICAllocChannelTL(&kestrel.device, 0, TL_CHANNEL_KIND_CAN, 1), nullptr);
    // A letter that could bind, but with no card in its slot.
    TLDeviceContext noCard{};
    noCard.letter = 'V';
    EXPECT_EQ(BICAllocChannelTL(&noCard, 0, TL_CHANNEL_KIND_CAN, 1), nullptr);
    EXPECT_EQ(BICAllocChannelTL(nullptr, 0, TL_CHANNEL_KIND_CAN, 1), nullptr);
    // Null is accepted, so a caller can free the result of a failed allocation without a check.
    EXPECT_EQ(BICFreeChannelTL(nullptr), TL_OK);
    // The binding itself opens no channel in the back-end.
    EXPECT_TRUE(RecordingRows::callsOf("TLVCIOpenChannel").empty());
}

// First a run of calls that must be refused before any back-end is reached, then the nearest
// allowed ones, which prove that the limits and not something else stopped the earlier calls.
TEST_F(EngineChannel, RefusedInputGivesItsCodeAndSendsNothing) {
    LegacyCard w('W', 4), a('A', 4), v('V', 4);
    TLChannelHandle hw = w.handle(0), ha = a.handle(0), hv = v.handle(0);
    TLChannelHandle none{};
    // Drops whatever building the cards recorded, so that the later checks see this test's calls
    // alone.
    RecordingRows::clearCalls();
    uint8_t buffer[8];
    uint16_t length = 8;
    // The start values show what a refusal does to its output: `ticks` must keep its 77, while
    // `mv` must lose its 777 and become 0.
    uint32_t ticks = 77;
    uint16_t mv = 777;
    static const uint16_t words[40] = {};
    // Exactly the limit, which is already too long. One byte less is accepted at the end of the
    // test.
    std::vector<uint8_t> big(TL_TRANSFER_BLOCK_LIMIT);
    TLDeviceContext outside{};
    outside.letter = 'B';

    // Status records exist for the card's channels only.
    EXPECT_EQ(BICGetChannelStatusTL(&hw, 4), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICReceiveTL(&hw, 4, buffer, &length), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICReceiveTL(&hw, 0xFFFF, buffer, &length), TL_NOT_FOR_LETTER);
    // A refused receive leaves the length alone, unlike the empty but valid one below, which sets
    // it to 0.
    EXPECT_EQ(length, 8);
    // Nothing waiting: the slave is not asked.
    EXPECT_EQ(BICReceiveTL(&hw, 3, buffer, &length), TL_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(BICReceiveTL(&ha, 0, buffer, nullptr), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICTransferBlockTL(&hv, big.data(), TL_TRANSFER_BLOCK_LIMIT), TL_NOT_OFFERED);
    EXPECT_EQ(BICTransferBlockTL(&hv, nullptr, 5), TL_NOT_OFFERED);
    EXPECT_EQ(BICGetTimestampTL(&ha, 0, &ticks), TL_NOT_FOR_HARDWARE);
    EXPECT_EQ(ticks, 77u);
    EXPECT_EQ(BICGetBatteryVoltage(&outside, &mv), TL_QUERY_FAILED);
    EXPECT_EQ(mv, 0);
    EXPECT_EQ(BICGetBatteryVoltage(&v.device, nullptr), TL_QUERY_FAILED);
    // A timer that does not exist has no time left, which is no error code.
    EXPECT_EQ(BICTimerRemainingTL(&hv, 5), 0);
    // A count above TL_PARAMETER_WORDS_MAX has its own code, -412. A count without words is
    // SI_INVALID_PARAMETER.
    EXPECT_EQ(ParameterCommandTL(v.card, 1, 1, words, 40), -412);
    EXPECT_EQ(ParameterCommandTL(v.card, 1, 1, nullptr, 2), SI_INVALID_PARAMETER);
    EXPECT_EQ(BIGetRecordList(&hv, nullptr, nullptr), SI_INVALID_PARAMETER);
    EXPECT_EQ(BITransmitFunctional(&ha, nullptr, nullptr, 0, nullptr, 0), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICAbortChannelTL(&none), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICTerminateChannelTL(nullptr), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICStartTimerTL(&none, 0, 0), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICAdvanceReceiveRingTL(nullptr, 1), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICWaitDeviceRequest(&none), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BIGetQuasarTesterPresentStatus(nullptr), TL_NOT_FOR_LETTER);
    // The poll returns event bits, not a status, so its refusal is 0: no event.
    EXPECT_EQ(BICChannelPollTL(nullptr, 0x1), 0u);
    // A length needs its data.
    const uint8_t code[] = {40, 1, 0, 0, 0};
    const uint32_t addresses[] = {0x7DF};
    EXPECT_EQ(BICTransmitFrameTL(&hv, 0, code, nullptr, 3, nullptr, 0), TL_NOT_FOR_LETTER);
    // Here the data is present but the option is not, while its length says 2. Each pointer is
    // checked against its own length.
    EXPECT_EQ(BICTransmitMessageTL(&hv, 0, code, buffer, 3, nullptr, 2), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICTransmitWithControlCodeTL(&ha, 0, code, nullptr, 1, 0), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICTransmitFunctionalTL(&hv, 0, code, nullptr, 1, buffer, 1), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICTransmitFunctionalTL(&hv, 0, code, addresses, 1, nullptr, 1), TL_NOT_FOR_LETTER);
    // The empty receive above left 0 in it. It is set again so that the null buffer is the reason
    // for the refusal.
    length = 8;
    EXPECT_EQ(BICReceiveTL(&ha, 0, nullptr, &length), TL_NOT_FOR_LETTER);
    EXPECT_EQ(BICReceiveFunctionalTL(&hv, nullptr, &length, nullptr), TL_NOT_FOR_LETTER);
    // All the refusals above came before the first back-end call.
    EXPECT_TRUE(RecordingRows::calls().empty());

    // Within the limits the same calls go through.
    w.card->channelStatus[3].dataWaiting = 2;
    EXPECT_EQ(BICReceiveTL(&hw, 3, buffer, &length), 0);
    EXPECT_EQ(BICTransferBlockTL(&hv, big.data(), TL_TRANSFER_BLOCK_LIMIT - 1), 0);
    EXPECT_EQ(ParameterCommandTL(v.card, 1, 1, words, TL_PARAMETER_WORDS_MAX), 0);
    // One call each for the receive, the transfer block and the parameter command.
    EXPECT_EQ(RecordingRows::calls().size(), 3u);
}

// A flag word and the first four bytes of the block that it must produce.
struct BlockCase {
    uint16_t flags;
    uint8_t head[4];
};

TEST_F(EngineChannel, TheConfigurationBlockCarriesTheFlagsValuesAndWord) {
    // Flag 0x01 sets byte 0 and 0x02 sets byte 2. The bits 0x10 and 0x20 stand in byte 1 as they
    // are, so 0x3F gives 0x30 there. Byte 3 holds 1 for 0x04, 2 for 0x08, and 3 for both or
    // neither. 0xC0 changes nothing.
    const BlockCase cases[] = {
        {0x00, {0, 0, 0, 3}}, {0x3F, {1, 0x30, 1, 3}}, {0x01, {1, 0, 0, 3}},
        {0x02, {0, 0, 1, 3}}, {0x04, {0, 0, 0, 1}},    {0x08, {0, 0, 0, 2}},
        {0x0C, {0, 0, 0, 3}}, {0x10, {0, 0x10, 0, 3}}, {0xC0, {0, 0, 0, 3}},
    };
    for (const BlockCase& c : cases) {
        uint8_t block[TL_CONFIGURE_BLOCK_BYTES];
        BIBuildConfigureBlock(block, c.flags, 0, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(std::vector<uint8_t>(block, block + 4), std::vector<uint8_t>(c.head, c.head + 4))
            << std::hex << c.flags;
    }
    const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8}, third[8] = {9, 9, 9, 9, 9, 9, 9, 0xA};
    uint8_t block[TL_CONFIGURE_BLOCK_BYTES];
    // Flags 0 give the head 0, 0, 0, 3. Then follow the 32-bit value with its low byte first,
    // three fields of 8 bytes and the 16-bit word, low byte first: 4 + 4 + 24 + 2 = 34 bytes.
    BIBuildConfigureBlock(block, 0, 0xA1B2C3D4, first, nullptr, third, 0xBEEF);
    std::vector<uint8_t> expected = {0, 0, 0, 3, 0xD4, 0xC3, 0xB2, 0xA1, 1, 2, 3, 4, 5, 6, 7, 8};
    // The second field was passed as null. It keeps its place as eight zeros, so the third still
    // starts at byte 24.
    expected.insert(expected.end(), 8, 0);
    expected.insert(expected.end(), third, third + 8);
    expected.insert(expected.end(), {0xEF, 0xBE});
    // The block's full size is compared, so a block constant larger or smaller than 34 fails as
    // well.
    EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), expected);

    // Any failure of the back-end is a time-out; a card without the slot too.
    LegacyCard d('D', 2);
    TLChannelHandle h = d.handle(0);
    RecordingRows::setResult("TLDSlaveCommand", 0);
    EXPECT_EQ(BIConfigure(&h, 0, 0, nullptr, nullptr, nullptr, 0), TL_OK);
    // TL_BLOCKED must not come through: the caller sees TL_TIMEOUT and cannot tell the reason.
    RecordingRows::setResult("TLDSlaveCommand", TL_BLOCKED);
    EXPECT_EQ(BIConfigure(&h, 0, 0, nullptr, nullptr, nullptr, 0), TL_TIMEOUT);
    rows_.osprey().TLDSlaveCommand = nullptr;
    rows_.install();
    EXPECT_EQ(BIConfigure(&h, 0, 0, nullptr, nullptr, nullptr, 0), TL_TIMEOUT);
}

// A channel's kind and index, the service asked of it, and the one back-end call expected.
struct ServiceCase {
    uint16_t kind, index, service;
    // "{card}" is a placeholder, as the card's address is known only when the test runs.
    const char* call; // null: nothing sent
};

TEST_F(EngineChannel, TheParameterServicesFollowTheChannelsController) {
    // Service 20 sends its words with a leading 1, service 21 sends a leading 0 and no words.
    // Index 1 gets four words, index 2 only the first of them. Index 3 and the UART kind send
    // nothing.
    const ServiceCase cases[] = {
        {TL_CHANNEL_KIND_CAN, 1, 20, "TLACParameterCommand({card},1,1,[0x30 0x31 0x32 0x33],4)"},
        {TL_CHANNEL_KIND_CAN, 1, 21, "TLACParameterCommand({card},0,1,[],0)"},
        {TL_CHANNEL_KIND_CAN, 2, 20, "TLACParameterCommand({card},1,2,[0x30],1)"},
        {TL_CHANNEL_KIND_CAN, 2, 21, "TLACParameterCommand({card},0,2,[],0)"},
        {TL_CHANNEL_KIND_CAN, 3, 20, nullptr},
        {TL_CHANNEL_KIND_UART, 1, 21, nullptr},
        {TL_CHANNEL_KIND_UART, 2, 20, nullptr},
    };
    for (const ServiceCase& c : cases) {
        LegacyCard v('V', 1);
        TLChannelHandle h = v.handle(0);
        v.channel(0)->kind = c.kind;
        v.channel(0)->index = c.index;
        RecordingRows::clearCalls();
        // Set for the silent cases too: they still return TL_OK, which shows that no back-end was
        // asked.
        RecordingRows::setResult("TLACParameterCommand", TL_BLOCKED);
        const TLStatus r = BIService(&h, c.service, nullptr, 0);
        if (!c.call) {
            EXPECT_EQ(r, TL_OK);
            EXPECT_TRUE(RecordingRows::calls().empty());
            continue;
        }
        std::string expected = c.call;
        // 6 is the length of "{card}".
        expected.replace(expected.find("{card}"), 6, CallLog::text(v.card));
        EXPECT_EQ(RecordingRows::calls(), std::vector<std::string>{expected});
        // The back-end's TL_BLOCKED becomes SI status -410, and the engine returns this in 16
        // bits, as 0xFE66. A caller that compares with TL_BLOCKED would miss it.
        EXPECT_EQ(r, uint16_t(-410)) << "the low 16 bits of the SI result";
    }
}

TEST_F(EngineChannel, ClockAndMarkerServicesTraceAndSendNothing) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    LegacyCard w('W', 1);
    TLChannelHandle h = w.handle(0);
    RecordingRows::clearCalls();
    // The largest value, so a service that does not write the clock fails the comparison below.
    uint32_t clock = 0xFFFFFFFF;
    EXPECT_EQ(BIService(&h, 2, &clock, 0), TL_OK);
    // The second reading is taken later and may be the same millisecond, hence the + 1.
    EXPECT_LT(clock, OSProcessClockMs() + 1);
    EXPECT_EQ(BIService(&h, 10, nullptr, 0), TL_OK);
    EXPECT_EQ(BIService(&h, 11, nullptr, 42), TL_OK);
    // An unknown service number is accepted without effect.
    EXPECT_EQ(BIService(&h, 99, nullptr, 0), TL_OK);
    EXPECT_EQ(BITransmitSegmentJ1708(&h), TL_OK);
    // "Service1" matches the lines of both 10 and 11. The J1708 line was sent after them, so this
    // search does not use it up.
    const std::vector<std::string> lines = keptLines(*viewer, "Service1", 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("-Service10\n"), std::string::npos);
    EXPECT_NE(lines[1].find("-Service11 42\n"), std::string::npos);
    EXPECT_EQ(keptLines(*viewer, "J1708", 1),
              std::vector<std::string>{"## BITransmitSegmentJ1708\n"});
    EXPECT_TRUE(RecordingRows::calls().empty());
}

TEST_F(EngineChannel, TransferAreasAndRecordsOnlyForTheCardsChannels) {
    LegacyCard a('A', 4);
    TLChannelHandle ha = a.handle(0);
    // Each channel's area is 124 bytes long and its data starts 2 bytes in: 1 * 124 + 2 = 126.
    EXPECT_EQ(BICGetTransferBlock(&ha, 1), a.card->transferAreas + 126);
    EXPECT_EQ(BICGetTransferBlock(&ha, 3), a.card->transferAreas + 3 * 124 + 2);
    // The card has four channels, so 3 is the last number with an area.
    EXPECT_EQ(BICGetTransferBlock(&ha, 4), nullptr);
    EXPECT_EQ(BICGetTransferBlock(&ha, 0xFFFF), nullptr);

    LegacyCard w('W', 2);
    // Zeroed here, so the four bytes found in the record below were written by the call.
    uint8_t record0[8] = {}, record1[8] = {};
    void* records[2] = {record0, record1};
    // The slave-link card takes its blocks from this table of the device, one pointer for each
    // channel, instead of from the card's transfer areas.
    w.device.transferBlocks = records;
    TLChannelHandle hw = w.handle(0);
    EXPECT_EQ(BICGetTransferBlock(&hw, 1), record1);
    // Handing out the record also writes its first four bytes, so the call is not a plain lookup:
    // whatever stood there is lost.
    EXPECT_EQ(std::vector<uint8_t>(record1, record1 + 4),
              (std::vector<uint8_t>{0x1D, 0x8A, 0xE7, 0x3F}));
    EXPECT_EQ(BICGetTransferBlock(&hw, 2), nullptr);
    // An empty entry gives null, and so does a missing table below. Neither may be written to.
    records[0] = nullptr;
    EXPECT_EQ(BICGetTransferBlock(&hw, 0), nullptr);
    w.device.transferBlocks = nullptr;
    EXPECT_EQ(BICGetTransferBlock(&hw, 1), nullptr);

    // 'C' gets none although it uses the same card slot as 'A', so the letter decides here and not
    // the slot.
    for (uint16_t letter : {uint16_t('C'), uint16_t('D'), uint16_t('X'), uint16_t('J')}) {
        LegacyCard other(letter, 2);
        TLChannelHandle h = other.handle(0);
        EXPECT_EQ(BICGetTransferBlock(&h, 0), nullptr) << char(letter);
    }
}

// Read and write index, the step asked for, and the read index expected afterwards.
struct RingCase {
    uint16_t read, write, count, after;
};

TEST_F(EngineChannel, TheReceiveRingAdvancesByNoMoreThanItHolds) {
    // Indices run from 0 to 8199. With read 8190 and write 10 the ring holds 10 + 10 = 20 entries:
    // a step of 15 wraps to 8205 - 8200 = 5, and one of 60000 is cut to 20 and stops at the write
    // index. Equal indices mean empty, so nothing moves. An index of 8200 or more is refused and
    // the read index stays as it was.
    const RingCase cases[] = {
        {0, 100, 40, 40},  {0, 100, 100, 100},    {0, 100, 500, 100},
        {8190, 10, 15, 5}, {8190, 10, 60000, 10}, {5, 5, 1, 5},
        {8199, 0, 1, 0},   {9000, 10, 1, 9000},   {10, 8200, 1, 10},
    };
    LegacyCard v('V', 1);
    TLChannelHandle h = v.handle(0);
    TLChannelContext* ch = v.channel(0);
    for (const RingCase& c : cases) {
        ch->receiveReadIndex = c.read;
        ch->receiveWriteIndex = c.write;
        const TLStatus r = BICAdvanceReceiveRingTL(&h, c.count);
        EXPECT_EQ(ch->receiveReadIndex.load(), c.after)
            << c.read << "/" << c.write << "+" << c.count;
        // Asking for too much is no error: the step is shortened and the result is TL_OK. Only an
        // index outside the ring is refused.
        EXPECT_EQ(r, c.read >= TL_RECEIVE_RING_SIZE || c.write >= TL_RECEIVE_RING_SIZE
                         ? TL_NOT_FOR_LETTER
                         : TL_OK);
    }
}

TEST_F(EngineChannel, TimersAndFlagsOfTheBoundChannel) {
    LegacyCard v('V', 1);
    TLChannelHandle h = v.handle(0);
    TLChannelContext* ch = v.channel(0);
    useVirtualClock();
    EXPECT_EQ(BICStartTimerTL(&h, 3, 0), TL_OK);
    // Timer n reports in bit n of the event word: timer 3 is 1 << 3 = 0x8.
    EXPECT_EQ(TLEventWord(ch), 0x8u) << "duration 0: at once";
    EXPECT_EQ(BICStartTimerTL(&h, 3, 250), TL_OK);
    // Starting the timer again takes back the bit of its earlier expiry, so a wait cannot be woken
    // by the old one.
    EXPECT_EQ(TLEventWord(ch), 0u);
    advanceUs(100'000);
    // The clock counts microseconds, the timer milliseconds: 250 - 100 = 150.
    EXPECT_EQ(BICTimerRemainingTL(&h, 3), 150);
    EXPECT_EQ(BICStartTimerTL(&h, 5, 0), TL_OK);
    EXPECT_EQ(TLEventWord(ch), 0u) << "timer 5 does not exist";
    EXPECT_EQ(BICTerminateChannelTL(&h), TL_OK);
    EXPECT_EQ(ch->terminate.load(), 1);
    EXPECT_EQ(BICChannelPollFlagTL(&h, 0x8), 0u) << "a terminated wait ends";
    // The poll that ends on the flag also clears it, so the next wait is not cut short.
    EXPECT_EQ(ch->terminate.load(), 0);
    ch->quasarTesterPresentStatus = 2;
    EXPECT_EQ(BIGetQuasarTesterPresentStatus(ch), 2);
}

// A receive hook that counts the wait's turns. Each turn costs the card a millisecond of the
// virtual clock, so the wait goes from yielding to its paced sleeps; the turn `abortAt` raises
// the abort itself (0: never).
struct Turns {
    // Atomic, since the hook runs in the polling thread while the test reads and sets the values.
    static inline std::atomic<int> count{0};
    static inline std::atomic<int> abortAt{0};
    // Has to be set before the hook is installed, because the hook aborts through it.
    static inline TLChannelHandle* handle = nullptr;
    static void hook(TLChannelContext*) {
        advanceUs(1000);
        // Counts first and compares then, so the first turn is 1 and an `abortAt` of 0 matches no
        // turn.
        if (++count == abortAt.load()) BICAbortChannelTL(handle);
    }
};

// The longest pause the wait took between two turns.
struct Pauses {
    static inline std::atomic<uint64_t> longestUs{0};
    static void hook(uint64_t us) {
        if (us > longestUs.load()) longestUs = us;
        // Moves the virtual clock on instead of sleeping, so the wait sees time pass without
        // costing the test any.
        advanceUs(us);
    }
};

TEST_F(EngineChannel, AnAbortEndsTheEnginesChannelPollWithinItsTurn) {
    useVirtualClock();
    plat::setPauseHook(Pauses::hook);
    LegacyCard v('V', 1);
    TLChannelHandle* h = BICAllocChannelTL(&v.device, 0, TL_CHANNEL_KIND_CAN, 1);
    ASSERT_NE(h, nullptr);
    Turns::handle = h;
    h->channel->receiveHook.store(Turns::hook);
    // Gives the poll an open Quasar channel to serve, which the check for TLVCIFlashChannelPoll at
    // the end relies on.
    ASSERT_EQ(TLAddOpenChannel(h->channel, 0), TL_OK);
    // Raised between two turns, early (the wait still yields) and late (it sleeps): the wait ends
    // at the next look, with no turn after it.
    for (int at : {1, 2, 5, 9}) {
        // Reset before each wait, so that `abortAt` counts the turns of this wait alone.
        Turns::count = 0;
        Turns::abortAt = at;
        Pauses::longestUs = 0;
        EXPECT_EQ(BICChannelPollTL(h, 0x501C0), 0u) << at;
        // The hook raised the abort during turn `at`. One more turn would mean that the wait
        // looked at the flag too late.
        EXPECT_EQ(Turns::count.load(), at) << "turns after the abort";
        EXPECT_LE(Pauses::longestUs.load(), 2000u) << "a turn sleeps at most 2 ms";
        EXPECT_EQ(h->channel->abort.load(), 0) << "the wait takes the flag";
    }
    // The longest pause is reset in each round, so this is the one of the last round, with the
    // abort in turn 9.
    EXPECT_GT(Pauses::longestUs.load(), 0u) << "the late abort came while the wait slept";
    // Raised by another thread while the wait runs: at most the turn in progress follows.
    Turns::count = 0;
    Turns::abortAt = 0;
    auto poll = std::async(std::launch::async, [&] { return BICChannelPollTL(h, 0x501C0); });
    // Five turns prove that the poll is really running. An abort raised earlier could meet a wait
    // that had not started.
    ASSERT_TRUE(waitFor([] { return Turns::count.load() >= 5; }));
    EXPECT_EQ(BICAbortChannelTL(h), TL_OK);
    // Read after the abort, so a turn that was already under way may still add one.
    const int atAbort = Turns::count.load();
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(poll.get(), 0u);
    EXPECT_LE(Turns::count.load() - atAbort, 1);
    // The Quasar's channel was polled on the way.
    EXPECT_FALSE(RecordingRows::callsOf("TLVCIFlashChannelPoll").empty());
    // The hook goes first, as it reaches the handle that is freed next.
    h->channel->receiveHook.store(nullptr);
    BICFreeChannelTL(h);
}

// Two waits on one device: a channel poll gives way to a device request, the request runs into its
// time-out, and the poll must then carry on and still deliver its event.
TEST_F(EngineChannel, ADeviceRequestThatTimesOutLetsTheChannelWaitGoOn) {
    useVirtualClock();
    LegacyCard v('V', 1);
    TLChannelHandle h = v.handle(0);
    TLChannelContext* ch = v.channel(0);
    auto poll = std::async(std::launch::async, [&] { return BICChannelPollTL(&h, 0x800); });
    auto request = std::async(std::launch::async, [&] { return BICWaitDeviceRequest(&h); });
    // The channel wait parks for the request, and the request waits for its clear.
    ASSERT_TRUE(waitFor([&] { return v.device.deviceWait.load() == 2; }));
    // The request must be sleeping with its deadline set before the clock is moved, or there would
    // be no deadline to read.
    ASSERT_TRUE(waitFor([] { return plat::timedWaiters() == 1; }));
    // Jumps exactly to the deadline, so the time-out needs no real waiting and no knowledge of its
    // length.
    g_nowUs = plat::earliestTimedWaitDeadlineUs();
    ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(request.get(), TL_TIMEOUT);
    EXPECT_EQ(v.device.deviceWait.load(), 0) << "the time-out clears the request";
    // Set after the time-out: the poll can return this bit only if the request did not end it.
    TLSetEventBits(ch, 0x800);
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(poll.get(), 0x800u);

    // Cleared by another thread in time: no time-out.
    auto again = std::async(std::launch::async, [&] { return BICWaitDeviceRequest(&h); });
    // The clear must not come before the request is raised, or it would be lost and the wait would
    // run on.
    ASSERT_TRUE(waitFor([&] { return v.device.deviceWait.load() == 1; }));
    EXPECT_EQ(BICClearDeviceRequest(&h), TL_OK);
    ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(again.get(), TL_OK);
}

// A token arbiter whose channel 0 holds token 3 in the held state.
struct HeldToken {
    static inline TLChannelContext* holder = nullptr;
    static int leave(TLChannelContext* channel) {
        CallLog::instance().add("TLLeaveHeldToken", channel);
        // A result of 0 or more is the number of the token given up, -1 means that the channel
        // held none.
        return channel == holder ? 3 : -1;
    }
    static uint16_t release(TLDeviceContext* device, uint16_t token) {
        CallLog::instance().add("TLReleaseToken", device, token);
        // A failing release on purpose: the stop still has to go out and return 0.
        return uint16_t(-11);
    }
};

TEST_F(EngineChannel, TesterPresentStopReleasesAHeldTokenFirst) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    LegacyCard v('V', 2);
    TLChannelHandle h0 = v.handle(0), h1 = v.handle(1);
    RecordingRows::clearCalls();
    const uint8_t code[80] = {};

    // No arbiter yet: the stop traces and stops.
    EXPECT_EQ(TesterPresentStartTL(&h1, code, 7), 0);
    EXPECT_EQ(TesterPresentStopTL(&h1, 7), 0);
    EXPECT_EQ(keptLines(*viewer, "Tester", 2),
              (std::vector<std::string>{"## TesterPresentStartTL Chn-Nr:1 ID:0x7\n",
                                        "## TesterPresentStopTL Chn-Nr:1 ID:0x7\n"}));
    EXPECT_EQ(RecordingRows::callsOf("TLACTesterPresentStop"),
              std::vector<std::string>{"TLACTesterPresentStop(" + CallLog::text(v.card) + ",7)"});

    // With an arbiter: a channel without a token only stops; the holder releases first.
    const TLTokenRow token{HeldToken::leave, HeldToken::release};
    // Set before the arbiter is installed, as `leave` compares with it.
    HeldToken::holder = v.channel(0);
    TLSetTokenRow(&token);
    RecordingRows::clearCalls();
    EXPECT_EQ(TesterPresentStopTL(&h1, 0x21), 0);
    EXPECT_EQ(TesterPresentStopTL(&h0, 0x22), 0);
    // The row is a local variable of this test, so it must be taken out before the test ends.
    TLSetTokenRow(nullptr);
    const std::string card = CallLog::text(v.card);
    // Channel 1 is asked for a token, has none, and goes straight to its stop. Channel 0 gives up
    // token 3, which is released on the device before the stop of 0x22 = 34.
    EXPECT_EQ(RecordingRows::calls(), (std::vector<std::string>{
                                          "TLLeaveHeldToken(" + CallLog::text(v.channel(1)) + ")",
                                          "TLACTesterPresentStop(" + card + ",33)",
                                          "TLLeaveHeldToken(" + CallLog::text(v.channel(0)) + ")",
                                          "TLReleaseToken(" + CallLog::text(&v.device) + ",3)",
                                          "TLACTesterPresentStop(" + card + ",34)",
                                      }));
    // For the holder the release line comes before the stop's own line, so the trace shows the
    // same order as the calls.
    EXPECT_EQ(keptLines(*viewer, "Tester", 3),
              (std::vector<std::string>{"## TesterPresentStopTL Chn-Nr:1 ID:0x21\n",
                                        "### TesterpresentStop() going to Release the Token\n",
                                        "## TesterPresentStopTL Chn-Nr:0 ID:0x22\n"}));
}

// The local slave's message services, as the engine's handle reaches them.
struct Messages {
    static inline uint8_t space[16] = {};
    // Writes a different value to each output, so swapped pointers would show. The last two are
    // optional and may be null.
    static uint8_t* receive(const TLChannelHandle*, uint16_t* length, uint8_t* c, uint16_t* b,
                            uint16_t* a, uint8_t* d, uint8_t* e) {
        *length = 3, *c = 1, *b = 2, *a = 3;
        if (d) *d = 4;
        if (e) *e = 5;
        return space;
    }
    static uint8_t* commit(const TLChannelHandle*, uint16_t, uint8_t, uint8_t*, uint8_t, uint8_t,
                           uint16_t, uint16_t, uint16_t nextMax) {
        // The returned place depends on the last argument, which proves that it arrived. The
        // remainder keeps the pointer inside the 16 bytes.
        return space + nextMax % 8;
    }
};

TEST_F(EngineChannel, SlaveMessagesComeFromTheLocalSlaveOnly) {
    LegacyCard v('V', 1);
    TLChannelHandle h = v.handle(0);
    uint16_t length = 0, a = 0, b = 0;
    uint8_t c = 0, d = 0;
    // With empty slots both services must return null and not call through them.
    rows_.slave().GpdReceiveMessage = nullptr;
    rows_.slave().GpdCommitMessage = nullptr;
    rows_.install();
    EXPECT_EQ(BICReadSlaveMessageTL(&h, &length, &c, &b, &a, &d, nullptr), nullptr);
    EXPECT_EQ(BICWriteSlaveResponseTL(&h, 0, 0, nullptr, 0, 0, 0, 0, 0), nullptr);
    rows_.slave().GpdReceiveMessage = Messages::receive;
    rows_.slave().GpdCommitMessage = Messages::commit;
    rows_.install();
    // The last output is left out here, and the call still returns the message.
    EXPECT_EQ(BICReadSlaveMessageTL(&h, &length, &c, &b, &a, &d, nullptr), Messages::space);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(d, 4);
    // The last argument 5 gives space + 5 % 8.
    EXPECT_EQ(BICWriteSlaveResponseTL(&h, 3, 'L', Messages::space, 0, 0, 0, 0, 5),
              Messages::space + 5);
    // The slave's functions are in place by now, so the unbound handle alone is the reason for the
    // null.
    TLChannelHandle none{};
    EXPECT_EQ(BICReadSlaveMessageTL(&none, &length, &c, &b, &a, &d, nullptr), nullptr);
}

} // namespace
} // namespace legacytest
