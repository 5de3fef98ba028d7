// The host side of a local TL slave on a 'V' device: the host-message, response and
// slave-message rings with a host thread and a test "slave" thread on their two sides, the
// local command processor's commands and their refusals, and the time-outs on the platform's
// virtual clock.
#include "legacy_card.h"
#include "legacy_fixture.h"
#include "local_slave_spaces.h"

#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_local_rings.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace legacytest;

// Plays both sides of a local slave: the test writes and reads through TLChannelWrite and
// TLChannelRead as the host does, and touches the channel's rings, message space and run areas
// directly as the slave does. Commands go in as byte strings and are compared with the reply in
// the response ring, whose first byte repeats the command and whose second is a status. Where a
// call has to wait, it runs in a second thread while the test supplies the bytes or moves the
// virtual clock. The ring capacity of 8,199 bytes and the 8,200-byte message space underlie most
// of the numbers used here.
constexpr uint16_t kCp = 16;
// Larger than kCp, so that offset 23 is valid in the globals but lies outside the 16-byte areas.
constexpr uint16_t kGlobals = 24;

class LocalRings : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        // The card was allocated when the member was constructed, before SetUp ran; this is the
        // first place where a failure can end the test.
        ASSERT_EQ(v_.result, 0);
        v_.device.localSlave = 1;
        ch_ = v_.channel(1);
        spaces_.bind(ch_);
        // These lengths are the limits that commands 4 and 8 apply to offsets and item lengths.
        ch_->local.run.comParamSize = kCp;
        ch_->local.run.globalSize = kGlobals;
        prompts_ = std::make_unique<PromptRecorder>();
    }
    void TearDown() override {
        // The recorder is dropped by hand, because as a plain member it would outlive the base
        // tear-down.
        prompts_.reset();
        LegacyTest::TearDown();
    }
    const std::vector<std::string>& prompts() const { return prompts_->texts; }

    // The command is carried out within the write, so its reply is already in the response ring
    // when this returns. Errors of the command itself show in the reply's status byte, while the
    // return value covers the transfer.
    int16_t command(std::vector<uint8_t> bytes) {
        TLDataPiece piece{bytes.data(), uint16_t(bytes.size())};
        return TLChannelWrite(v_.card, &piece, 1, 0, TL_MODE_COMMAND, 1);
    }
    // The reply bytes waiting in the response ring (all of them).
    std::vector<uint8_t> reply() {
        // Asking for exactly what is there keeps the read from waiting. With an empty ring it asks
        // for zero entries, which returns 0 at once instead of running into the time-out.
        const uint16_t n = RingBufCount(&ch_->local.response.ring);
        std::vector<uint8_t> out(n);
        TLDataPiece piece{out.data(), n};
        EXPECT_EQ(TLChannelRead(v_.card, 1, 1000, TL_MODE_REPLY, n ? 1 : 0, &piece), 0);
        return out;
    }
    std::vector<uint8_t> commandReply(std::vector<uint8_t> bytes) {
        EXPECT_EQ(command(std::move(bytes)), 0);
        return reply();
    }

    // Must stay ahead of the card: members are destroyed in reverse order, so the rows still exist
    // while the card is released.
    RecordingRows rows_;
    LegacyCard v_{'V', 2};
    TLChannelContext* ch_ = nullptr;
    RunSpaces<kGlobals> spaces_;
    // Takes its address from the spaces declared just above, so the two must keep this order.
    uint8_t* globals_ = spaces_.bytes[7];
    std::unique_ptr<PromptRecorder> prompts_;
};

using Bytes = std::vector<uint8_t>;

TEST_F(LocalRings, AFullRingWaitsUntilTheSlaveReads) {
    std::vector<uint8_t> data(8200, 0x5A);
    TLDataPiece piece{data.data(), 8199};
    EXPECT_EQ(TLChannelWrite(v_.card, &piece, 1, 1000, TL_MODE_HOST_MESSAGE, 1), 0)
        << "8,199 bytes fit an empty ring";
    EXPECT_EQ(TLEventWord(ch_) & TL_EVENT_HOST_MESSAGE, TL_EVENT_HOST_MESSAGE);
    // Set by hand so that the end of the test can show the next write clearing it.
    ch_->local.hostMessages.flag.store(1);
    piece.length = 1;
    auto writer = std::async(std::launch::async, [&] {
        return TLChannelWrite(v_.card, &piece, 1, 60000, TL_MODE_HOST_MESSAGE, 1);
    });
    // This wait runs on real time: after 50 ms the writer must still be inside the call, because
    // no byte has left the full ring.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "one more waits";
    uint8_t taken[100];
    EXPECT_EQ(RingBufRead(&ch_->local.hostMessages.ring, 100, taken, 0), 100);
    EXPECT_EQ(writer.get(), 0);
    // 8,199 bytes less the 100 taken, plus the one that was waiting.
    EXPECT_EQ(RingBufCount(&ch_->local.hostMessages.ring), 8100);
    EXPECT_EQ(ch_->local.hostMessages.flag.load(), 0) << "a write clears the hold flag";
}

// The time-outs on a slave-link local slave, whose turns show in the transport's wake-up (read)
// and link-error look (write): the clock is moved once a wait has noted its start, and the wait's
// own paced sleeps run it on.
struct LinkTurns {
    // Static and atomic, because the hook is a plain function without a context and runs on the
    // writer's thread while the test reads the count.
    static inline std::atomic<int> looks{0};
    static int16_t linkError(TLDeviceContext*) {
        ++looks;
        return 0;
    }
};

class LocalRingTimeouts : public LocalRings {
  protected:
    void SetUp() override {
        LocalRings::SetUp();
        ASSERT_EQ(w_.result, 0);
        w_.device.localSlave = 1;
        LinkTurns::looks = 0;
        // The changed row takes effect with the install below, so the two belong together.
        rows_.link().SIFSLinkError = LinkTurns::linkError;
        rows_.install();
        useVirtualClock();
    }
    LegacyCard w_{'W', 2};
};

TEST_F(LocalRingTimeouts, AWriteIntoAFullRingGivesUpAfterTheTimeOutAndTwoMoreTurns) {
    std::vector<uint8_t> data(8200, 1);
    // One byte more than the ring holds: 8,199 move at once and the last one waits until the
    // time-out.
    TLDataPiece piece{data.data(), 8200};
    const uint64_t before = g_nowUs;
    auto writer = std::async(std::launch::async, [&] {
        return TLChannelWrite(w_.card, &piece, 1, 300, TL_MODE_HOST_MESSAGE, 1);
    });
    // The link is looked at on each turn, so by the third look the wait has noted its start time.
    // Moving the clock earlier would shift the start instead of shortening the wait.
    EXPECT_TRUE(waitFor([&] { return LinkTurns::looks.load() >= 3; })) << "two idle turns";
    g_nowUs += 4'000;
    // The 30 seconds are real time and only keep a hanging call from blocking the test run; the
    // time-out itself is measured on the virtual clock.
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(writer.get(), TL_RING_TIMEOUT);
    const uint64_t waited = (g_nowUs - before) / 1000;
    // 300 ms plus two turns of 2 ms give 304; the upper limit leaves room for one more turn.
    EXPECT_GE(waited, 304u) << "the time-out, then two turns of 2 ms";
    EXPECT_LE(waited, 306u);
    EXPECT_EQ(RingBufCount(&w_.channel(1)->local.hostMessages.ring), 8199) << "what moved stays";
}

TEST_F(LocalRingTimeouts, AMissingReplyTimesOutAfterFiveMoreTurnsWithTheTraceLine) {
    auto viewer = openViewer();
    TracePrintf("start\n");
    ASSERT_EQ(viewer->receive(2000)->dwData, kTraceClearTag);
    ASSERT_EQ(nextLine(*viewer), "start\n");
    uint8_t buffer[2];
    TLDataPiece piece{buffer, 2};
    const uint64_t before = g_nowUs;
    auto reader = std::async(std::launch::async, [&] {
        return TLChannelRead(w_.card, 1, 500, TL_MODE_REPLY, 1, &piece);
    });
    // Here the wake-ups count the turns, as the looks at the link do for a write. Two of them mean
    // that the wait has begun.
    EXPECT_TRUE(waitFor([&] { return RecordingRows::callsOf("SIFSWakeTransfer").size() >= 2; }));
    g_nowUs += 4'000;
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), TL_REPLY_TIMEOUT);
    const uint64_t waited = (g_nowUs - before) / 1000;
    // 500 ms plus five turns of 2 ms give 510, again with one turn to spare above.
    EXPECT_GE(waited, 510u) << "the time-out, then five turns of 2 ms";
    EXPECT_LE(waited, 512u);
    const std::string line = nextLine(*viewer);
    EXPECT_NE(line.find("-TLChannelRead TIMEOUT TL 1, tout=500, buf=1\n"), std::string::npos)
        << line;
}

TEST_F(LocalRingTimeouts, ALinkErrorEndsTheTransferBeforeAnyByteMoves) {
    // Takes the place of the counting hook. The code -66 must come back unchanged from all three
    // calls.
    rows_.link().SIFSLinkError = [](TLDeviceContext*) -> int16_t { return -66; };
    rows_.install();
    uint8_t b[2] = {9, 0};
    TLDataPiece piece{b, 1};
    EXPECT_EQ(TLChannelWrite(w_.card, &piece, 1, 100, TL_MODE_HOST_MESSAGE, 1), -66);
    EXPECT_EQ(TLChannelWrite(w_.card, &piece, 1, 100, TL_MODE_COMMAND, 1), -66);
    EXPECT_EQ(TLChannelRead(w_.card, 1, 100, TL_MODE_REPLY, 1, &piece), -66);
    EXPECT_EQ(RingBufCount(&w_.channel(1)->local.hostMessages.ring), 0);
    // An empty response ring shows that command 9 was not carried out either, since it would have
    // left a reply.
    EXPECT_EQ(RingBufCount(&w_.channel(1)->local.response.ring), 0);
}

TEST_F(LocalRings, ListsAndChannelsAreCheckedBeforeAnythingMoves) {
    uint8_t b[4] = {1, 2, 3, 4};
    TLDataPiece good{b, 4}, bad{nullptr, 3};
    // The card has channels 0 and 1, so 2 is the first number outside.
    EXPECT_EQ(TLChannelWrite(v_.card, &good, 2, 0, TL_MODE_HOST_MESSAGE, 1), SI_INVALID_PARAMETER);
    EXPECT_EQ(TLChannelWrite(nullptr, &good, 0, 0, TL_MODE_HOST_MESSAGE, 1), SI_INVALID_PARAMETER);
    EXPECT_EQ(TLChannelWrite(v_.card, nullptr, 1, 0, TL_MODE_HOST_MESSAGE, 1),
              SI_INVALID_PARAMETER);
    TLDataPiece two[2] = {good, bad};
    // The first piece is good and the second has a length but no bytes. The whole list must be
    // refused before the first piece is copied, which the empty ring below confirms.
    EXPECT_EQ(TLChannelWrite(v_.card, two, 1, 0, TL_MODE_HOST_MESSAGE, 2), SI_INVALID_PARAMETER);
    // Modes have a direction: replies cannot be written by the host, and host messages cannot be
    // read by it.
    EXPECT_EQ(TLChannelWrite(v_.card, &good, 1, 0, TL_MODE_REPLY, 1), SI_INVALID_PARAMETER);
    EXPECT_EQ(TLChannelRead(v_.card, 1, 0, TL_MODE_HOST_MESSAGE, 1, &good), SI_INVALID_PARAMETER);
    EXPECT_EQ(RingBufCount(&ch_->local.hostMessages.ring), 0);
    EXPECT_EQ(TLChannelRead(v_.card, 1, 0, TL_MODE_REPLY, 0, nullptr), 0) << "no entries";
}

TEST_F(LocalRings, CommandsAnswerAsTheyShould) {
    struct Case {
        Bytes command, reply;
    };
    ch_->bitRate.store(500000);
    // Numbers in replies are little-endian: the bit rate 500000 is 0x0007A120 and arrives as 20 A1
    // 07 00. Status 2 marks a refusal, here for a command 7 cut short, the unknown command 0x55
    // and areas 5 and 9, which do not exist. A refused command 8 still carries its two length
    // bytes, set to 0.
    const Case cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0}},
        {{9}, {9, 0, 1, 0}},
        {{23}, {23, 0, 0x00, 0x00, 0x10, 0x00}},
        {{24}, {24, 0, 0x20, 0xA1, 0x07, 0x00}},
        {{7, 0, 0, 0, 0, 2, 1}, {7, 0}},
        {{7, 0, 0}, {7, 2}},
        {{11, 0, 0}, {11, 0}},
        {{17}, {17, 0}},
        {{27}, {27, 0}},
        {{0x55}, {0x55, 2}},
        {{8, 5, 3, 0, 4, 0, 0, 0, 4}, {8, 2, 0, 0}},
        {{4, 9, 1, 0, 0}, {4, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commandReply(c.command), c.reply) << int(c.command[0]);
    // Only the unknown command raises a prompt, with its number in hexadecimal; the other refusals
    // are silent.
    EXPECT_EQ(prompts(), (std::vector<std::string>{"BAD COMMAND 55\n"}));
}

TEST_F(LocalRings, CommandTenAsksTheFamilysMultiplexer) {
    rows_.recordAll();
    // The multiplexer's result becomes the second byte of the reply, so the 6 set here must
    // reappear there.
    CallLog::instance().setResult("TLACSelectMuxPin", 6);
    EXPECT_EQ(commandReply({10, 1, 2, 3}), (Bytes{10, 6, 0, 0}));
    EXPECT_EQ(RecordingRows::callsOf("TLACSelectMuxPin").size(), 1u);
}

TEST_F(LocalRings, CommandFourWritesAreasUnderTheirLockMaps) {
    GpdRunContext& r = ch_->local.run;
    // The bytes of {4, 1, 2, 4, 0, 3, 0, 1, 0xBB} are the command, area 1 (variant), level 2, a
    // record stream of 4 bytes, and one record: offset 3, length 1, value 0xBB. The level is
    // compared with the lock byte at the same offset as the target.
    r.variantLock[3] = 2;
    r.variantLock[4] = 2;
    // Level 1 against lock byte 2: unchanged; levels 2 and 3 write and take the level.
    EXPECT_EQ(commandReply({4, 1, 1, 4, 0, 3, 0, 1, 0xAA}), (Bytes{4, 0}));
    EXPECT_EQ(r.variant[3], 0);
    // Level 2 equals the lock byte, and equal is enough to write. The refused level 1 above still
    // answered with status 0, so a host cannot tell a locked byte from the reply.
    EXPECT_EQ(commandReply({4, 1, 2, 4, 0, 3, 0, 1, 0xBB}), (Bytes{4, 0}));
    EXPECT_EQ(r.variant[3], 0xBB);
    EXPECT_EQ(r.variantLock[3], 2);
    EXPECT_EQ(commandReply({4, 1, 3, 4, 0, 4, 0, 1, 0xCC}), (Bytes{4, 0}));
    EXPECT_EQ(r.variant[4], 0xCC);
    EXPECT_EQ(r.variantLock[4], 3);
    // Area 2 is the working buffer that is not current; two records in one stream.
    EXPECT_EQ(commandReply({4, 2, 1, 9, 0, 0, 0, 2, 7, 8, 15, 0, 1, 9}), (Bytes{4, 0}));
    // The stream of 9 bytes holds a record of 5, writing 7 and 8 at offset 0, and one of 4,
    // writing 9 at offset 15, the last byte of the area.
    EXPECT_EQ(r.workingB[0], 7);
    EXPECT_EQ(r.workingB[1], 8);
    EXPECT_EQ(r.workingB[15], 9);
    EXPECT_EQ(r.workingLockB[15], 1);
    // The current working buffer stays as it was; new values go only into the other one.
    EXPECT_EQ(r.workingA[0], 0);
    // Static and globals have no lock map; the signal bit raises the host-message event.
    TLResetEventWord(ch_);
    EXPECT_EQ(commandReply({4, 0x83, 0, 4, 0, 23, 0, 1, 0x42}), (Bytes{4, 0}));
    // 0x83 is area 3 with the signal bit 0x80, and offset 23 is the last byte of the globals.
    EXPECT_EQ(globals_[23], 0x42);
    EXPECT_EQ(TLEventWord(ch_), TL_EVENT_HOST_MESSAGE);
}

TEST_F(LocalRings, CommandFourRefusesWhatDoesNotLieInsideTheArea) {
    GpdRunContext& r = ch_->local.run;
    // A fill that no command here writes, so that any change to the area shows, including a clear
    // to 0.
    std::memset(r.statics, 0x11, kCp);
    struct Case {
        const char* what;
        Bytes command;
    };
    // The records are checked as a whole before the first one is applied. In the row with a good
    // and a bad record, the first would set byte 0 to 5, but the second starts at 200 in a 16-byte
    // area, so byte 0 must keep 0x11. The same goes for the clear option 0x40: it must not run
    // when a record behind it is refused.
    const Case cases[] = {
        {"offset past the area", {4, 0, 1, 5, 0, 16, 0, 1, 0xEE}},
        {"record running past the area", {4, 0, 1, 7, 0, 14, 0, 3, 1, 2, 3}},
        {"a good record, then a bad one", {4, 0, 1, 8, 0, 0, 0, 1, 5, 200, 0, 1, 6}},
        {"a record cut short", {4, 0, 1, 5, 0, 0, 0, 5, 1, 2}},
        {"a stream longer than the command", {4, 0, 1, 50, 0, 0, 0, 1, 5}},
        {"clear first, then a bad record", {4, 0x40, 1, 4, 0, 16, 0, 1, 9}},
        {"an area above 3", {4, 5, 1, 4, 0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandReply(c.command), (Bytes{4, 2})) << c.what;
        for (uint16_t i = 0; i < kCp; ++i)
            ASSERT_EQ(r.statics[i], 0x11) << c.what << " changed byte " << i;
    }
}

TEST_F(LocalRings, CommandFourOptionsCopyAndClearBeforeTheRecords) {
    GpdRunContext& r = ch_->local.run;
    std::memset(r.statics, 0x33, kCp);
    // Lock bytes other than 0, so that the clearing of the maps can be seen.
    std::memset(r.variantLock, 9, kCp);
    std::memset(r.workingLockA, 9, kCp);
    // Option 5: static into variant, lock maps cleared; option 4: variant into working B.
    EXPECT_EQ(commandReply({4, 0x31, 0, 0, 0}), (Bytes{4, 0}));
    EXPECT_EQ(r.variant[5], 0x33);
    // The value comes from the static area by way of variant, which proves the order: option 5
    // fills variant first and option 4 copies it on. In the other order working B would get the
    // old variant. 0x31 is area 1 with the bits 0x20 and 0x10.
    EXPECT_EQ(r.workingB[5], 0x33);
    EXPECT_EQ(r.variantLock[5], 0);
    EXPECT_EQ(r.workingLockA[5], 0);
    // Option 6 clears the area itself.
    EXPECT_EQ(commandReply({4, 0x40, 0, 0, 0}), (Bytes{4, 0}));
    // 0x40 is the clear bit with area 0, the static area.
    EXPECT_EQ(r.statics[5], 0);
}

TEST_F(LocalRings, CommandEightSendsAreaBytesAndFillsToTheTotal) {
    GpdRunContext& r = ch_->local.run;
    // Each byte tells its own offset, so a reply shows where its bytes were read. Area 2 here
    // reads the current working buffer, whereas command 4 writes the other one.
    for (uint16_t i = 0; i < kCp; ++i)
        r.workingA[i] = uint8_t(0xA0 + i);
    // Items {1, 2} and {14, 4}: the second runs two bytes past the area; total 8 fills two.
    EXPECT_EQ(commandReply({8, 2, 6, 0, 8, 0, 1, 0, 2, 14, 0, 4}),
              (Bytes{8, 0, 8, 0, 0xA1, 0xA2, 0xAE, 0xAF, 0, 0, 0, 0}));
    // Items longer than the total are cut.
    EXPECT_EQ(commandReply({8, 2, 3, 0, 2, 0, 0, 0, 9}), (Bytes{8, 0, 2, 0, 0xA0, 0xA1}));
    // An item of 255 bytes (the most one counts), most of them outside the 24-byte globals.
    globals_[23] = 0x99;
    const Bytes longItem = commandReply({8, 3, 3, 0, 255, 0, 0, 0, 255});
    ASSERT_EQ(longItem.size(), 4u + 255);
    // The last byte of the globals is at index 23 behind the four header bytes. From index 24 on
    // the item lies outside the area, and the reply carries zeros instead of what is in memory
    // there.
    EXPECT_EQ(longItem[4 + 23], 0x99);
    EXPECT_EQ(longItem[4 + 24], 0);
    // A reply that would not fit into the response ring is refused whole.
    EXPECT_EQ(commandReply({8, 2, 0, 0, 0xFF, 0x3F}), (Bytes{8, 2, 0, 0}));
}

TEST_F(LocalRings, RepliesThatDoNotFitAreNotAppended) {
    // Leaves 3 bytes of room. The full reply {9, 0, 1, 0} needs four, so the two-byte refusal
    // takes its place and one byte stays free. The next refusal does not fit even so, yet the
    // command still returns 0, and the host can learn of it only by a missing reply.
    std::vector<uint8_t> filler(8196, 0);
    RingBufWrite(&ch_->local.response.ring, filler.data(), 8196);
    EXPECT_EQ(command({9}), 0);
    EXPECT_EQ(RingBufCount(&ch_->local.response.ring), 8198) << "{9, 2} instead of four bytes";
    EXPECT_EQ(command({9}), 0);
    EXPECT_EQ(RingBufCount(&ch_->local.response.ring), 8198) << "nothing fits: nothing";
}

TEST_F(LocalRings, ThePipeOverflowsAfterTenSecondsWithoutRoomUntilCommand17) {
    useVirtualClock();
    // The length follows the command in little-endian order: 0x10, 0x27 is 0x2710, or 10,000.
    std::vector<uint8_t> cmd = {12, 0x10, 0x27}; // 10,000 bytes
    cmd.resize(3 + 10000, 0x77);
    auto writer = std::async(std::launch::async, [&] { return command(cmd); });
    // No room left means that the pipe has taken what it can and the command is waiting for space
    // that no one makes.
    EXPECT_TRUE(waitFor([&] { return RingBufRoom(&ch_->local.pipe.ring) == 0; }));
    const uint64_t before = g_nowUs;
    g_nowUs += 4'000;
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(writer.get(), 0);
    // The limit of ten seconds belongs to the pipe and is not taken from the caller, who passed a
    // time-out of 0.
    EXPECT_GT((g_nowUs - before) / 1000, 10000u);
    EXPECT_EQ(reply(), (Bytes{12, 4}));
    EXPECT_EQ(RingBufCount(&ch_->local.pipe.ring), 0) << "emptied";
    // The single byte would fit into the emptied pipe. It is still refused, because the overflow
    // lasts until command 17 and not until there is room.
    EXPECT_EQ(commandReply({12, 1, 0, 9}), (Bytes{12, 4})) << "the flag stays";
    EXPECT_EQ(commandReply({13, 2, 0}), (Bytes{13, 4, 0x77, 0x77}))
        << "the rest from the start of the pipe's storage";
    EXPECT_EQ(commandReply({17}), (Bytes{17, 0}));
    EXPECT_EQ(commandReply({12, 2, 0, 5, 6}), (Bytes{12, 0}));
    EXPECT_EQ(commandReply({13, 2, 0}), (Bytes{13, 0, 5, 6}));
}

TEST_F(LocalRings, ThePipeCarriesBytesInBothDirections) {
    EXPECT_EQ(commandReply({12, 3, 0, 1, 2, 3}), (Bytes{12, 0}));
    uint8_t got[3];
    EXPECT_EQ(RingBufRead(&ch_->local.pipe.ring, 3, got, 0), 3);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(commandReply({12, 0, 0}), (Bytes{12, 0}));
    EXPECT_EQ(commandReply({12, 5, 0, 1}), (Bytes{12, 2})) << "fewer bytes than announced";
    // Command 13 waits for its block: the protocol writes it meanwhile.
    auto reader = std::async(std::launch::async, [&] { return commandReply({13, 4, 0}); });
    const uint8_t later[4] = {9, 8, 7, 6};
    // Written in two halves, so that the reader may meet a block that is only half there. The
    // reply must hold all four bytes however the threads interleave.
    RingBufWrite(&ch_->local.pipe.ring, later, 2);
    RingBufWrite(&ch_->local.pipe.ring, later + 2, 2);
    EXPECT_EQ(reader.get(), (Bytes{13, 0, 9, 8, 7, 6}));
}

TEST_F(LocalRings, CommandElevenEmptiesTheMessagePaths) {
    const uint8_t b[3] = {1, 2, 3};
    RingBufWrite(&ch_->local.hostMessages.ring, b, 3);
    RingBufWrite(&ch_->local.slaveMessages.ring, b, 3);
    // Leaves 20 bytes pending in the message space; the reset must set both offsets back to 0, not
    // just make them equal.
    ch_->local.messages.write.store(40);
    ch_->local.messages.read.store(20);
    EXPECT_EQ(commandReply({11, 0x10, 0x27}), (Bytes{11, 0}));
    EXPECT_EQ(RingBufCount(&ch_->local.hostMessages.ring), 0);
    EXPECT_EQ(RingBufCount(&ch_->local.slaveMessages.ring), 0);
    EXPECT_EQ(ch_->local.messages.write.load(), 0);
    EXPECT_EQ(ch_->local.messages.read.load(), 0);
}

TEST_F(LocalRings, CommandTwentySixKeepsAnEventThatVMessagesSet) {
    const Bytes first = commandReply({26});
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[0], 26);
    // The four bytes after the status identify the event. They must not be 0, and they change when
    // the command is repeated, so a host must use the number from its latest reply.
    EXPECT_NE(GpdU32(first.data() + 2), 0u);
    ASSERT_NE(ch_->local.command26Event, nullptr);
    const Bytes second = commandReply({26});
    EXPECT_NE(GpdU32(second.data() + 2), GpdU32(first.data() + 2)) << "a new event";
    EXPECT_EQ(commandReply({27}), (Bytes{27, 0}));
    EXPECT_EQ(ch_->local.command26Event, nullptr);
}

TEST_F(LocalRings, LongListsGrowTheCommandList) {
    Bytes one(40, 0);
    one[0] = 9;
    std::vector<TLDataPiece> pieces;
    pieces.push_back({one.data(), 1});
    // One command byte and thirty more, each in a piece of its own, make a list of 31 entries. The
    // surplus bytes do not change the answer of command 9.
    for (int i = 0; i < 30; ++i)
        pieces.push_back({one.data() + 1, 1});
    EXPECT_EQ(
        TLChannelWrite(v_.card, pieces.data(), 1, 0, TL_MODE_COMMAND, uint16_t(pieces.size())), 0);
    EXPECT_EQ(ch_->workCapacity, 41);
    EXPECT_EQ(reply(), (Bytes{9, 0, 1, 0}));
    OSFailAllocationsAfter(0);
    // 60 entries are more than the capacity of 41 reached before, so the list must grow again and
    // meets the refused allocation.
    pieces.resize(60, pieces.back());
    EXPECT_EQ(TLChannelWrite(v_.card, pieces.data(), 1, 0, TL_MODE_COMMAND, 60), SI_NO_MEMORY);
    OSAllowAllAllocations();
}

// A slave message committed to the message space by hand: its header and data at `at`.
void commitByHand(TLChannelContext* ch, uint16_t at, const Bytes& data) {
    TLMessageSpace& ms = ch->local.messages;
    // The header is ten bytes: the data length in the first two, six zeros, then two bytes that
    // these tests fill with letters. The data follow directly.
    GpdPutU16(ms.bytes + at, uint16_t(data.size()));
    std::memset(ms.bytes + at + 2, 0, 6);
    ms.bytes[at + 8] = 'L';
    // Byte 9 is also where the continue-at-0 mark goes, so a real message must hold something else
    // there.
    ms.bytes[at + 9] = 'Z';
    std::memcpy(ms.bytes + at + 10, data.data(), data.size());
    // Stored last and with release order: a host thread that sees the new write offset also sees
    // the header and data before it.
    ms.write.store(uint16_t(at + 10 + data.size()), std::memory_order_release);
}

TEST_F(LocalRings, CommittedMessagesAreHandedOnWholeOrInParts) {
    commitByHand(ch_, 0, Bytes(30, 3));
    // Nobody has handed the message on yet, so the count must do that itself. 10 header bytes and
    // 30 of data give 40.
    EXPECT_EQ(TLSlaveMessageCount(v_.card, 1), 40);
    // A message bigger than the room of the slave-message ring goes in parts.
    std::vector<uint8_t> fill(8199 - 40 - 5, 0);
    // With the 40 bytes already there, this leaves room for just 5.
    RingBufWrite(&ch_->local.slaveMessages.ring, fill.data(), uint16_t(fill.size()));
    commitByHand(ch_, 40, Bytes(20, 4));
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 1);
    // The second message is 30 bytes long; 5 went into the ring and 25 are still owed. They must
    // follow before any other message, or the host would lose track of the headers.
    EXPECT_EQ(ch_->local.messages.remainder.load(), 25);
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 0) << "nothing fits";
    std::vector<uint8_t> sink(9000);
    // Empties the ring, so that the rest of the message fits in one go.
    RingBufRead(&ch_->local.slaveMessages.ring, 8199, sink.data(), 0);
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 1);
    EXPECT_EQ(ch_->local.messages.remainder.load(), 0);
    EXPECT_EQ(RingBufCount(&ch_->local.slaveMessages.ring), 25);
}

TEST_F(LocalRings, AMessageRunningPastTheSpaceIsDropped) {
    TLMessageSpace& ms = ch_->local.messages;
    ms.read.store(8000);
    GpdPutU16(ms.bytes + 8000, 500); // 8000 + 10 + 500 runs past 8,200
    ms.write.store(100);
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 0);
    // With a length that cannot be right, the start of the next message is unknown, so everything
    // pending is given up.
    EXPECT_EQ(ms.read.load(), 100) << "read offset to write offset";
    EXPECT_EQ(RingBufCount(&ch_->local.slaveMessages.ring), 0);
    // A continue-at-0 mark, and an offset too near the end for a header, both go on at 0.
    ms.read.store(7000);
    // Byte 9 of the header at 7000 carries the mark, so the reader skips to 0 without looking at a
    // length.
    ms.bytes[7009] = TL_MESSAGE_CONTINUE_AT_0;
    commitByHand(ch_, 0, Bytes(2, 1));
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 1);
    // Two data bytes and the ten of the header.
    EXPECT_EQ(RingBufCount(&ch_->local.slaveMessages.ring), 12);
    // A header at 8195 would end at 8205, past the 8,200 bytes of the space. No mark can be stored
    // there, so the reader must go to 0 by itself.
    ms.read.store(8195);
    commitByHand(ch_, 0, Bytes(1, 1));
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 1);
}

TEST_F(LocalRings, ASecondHandOnWhileOneRunsIsRefusedWithThePrompt) {
    commitByHand(ch_, 0, Bytes(4, 1));
    ch_->local.messages.guard.store(1); // another host thread is inside
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 0);
    EXPECT_EQ(prompts(), (std::vector<std::string>{"\n###### REENTERED???\n"}));
    ch_->local.messages.guard.store(0);
    // The refused call left the message where it was, and it goes out once the guard is free.
    EXPECT_EQ(TLSlaveTransmitPending(ch_), 1);
}

TEST_F(LocalRings, SlaveValueAndBusyWordReachTheChannel) {
    TLSlaveSetValue(v_.card, 1, 0x1234);
    EXPECT_EQ(ch_->slaveValue.load(), 0x1234);
    EXPECT_EQ(TLSlaveGetValue(v_.card, 1), 0x1234);
    // Channel 9 does not exist on this card; like the null card below, it gives 0 and no error
    // code.
    EXPECT_EQ(TLSlaveGetValue(v_.card, 9), 0);
    ch_->local.busy.store(1);
    EXPECT_EQ(TLSlaveIsBusy(v_.card, 1), 1);
    EXPECT_EQ(TLSlaveMessageCount(nullptr, 0), 0);
}

// The host writes a 10 MB stream as host messages; a slave thread echoes each one back as a
// slave message; the host reads them in mode 3. Every byte arrives unchanged and in order.
TEST_F(LocalRings, TenMegabytesThroughModesTwoAndThreeArriveUnchanged) {
    constexpr uint32_t kTotal = 10 * 1024 * 1024;
    // 10,485,760 bytes make 2,621 messages of 4,000 and a last one of 1,760.
    constexpr uint16_t kChunk = 4000;
    std::atomic<bool> stop{false};
    std::thread slave([&] {
        RingBuf* in = &ch_->local.hostMessages.ring;
        TLMessageSpace& ms = ch_->local.messages;
        uint8_t header[12];
        while (!stop.load()) {
            // Host messages have a header of 12 bytes, slave messages one of 10. The header is
            // taken only when it is complete.
            if (RingBufCount(in) < 12) {
                std::this_thread::yield();
                continue;
            }
            RingBufRead(in, 12, header, 0);
            const uint16_t n = GpdU16(header);
            Bytes data(n);
            // The host may still be writing the data, so they are gathered in as many reads as it
            // takes.
            for (uint16_t got = 0; got < n && !stop.load();)
                got = uint16_t(got + RingBufRead(in, uint16_t(n - got), data.data() + got, 0));
            // Room in the linear space: wait until the host has taken what is pending.
            const uint16_t w = ms.write.load();
            // With 4,000 data bytes, messages take 4,010: the first lies at 0, the second at 4010
            // and ends at 8020. A third would run to 12030, so it starts at 0 again.
            const uint16_t at = w + 10 + n < TL_MESSAGE_SPACE_BYTES ? w : 0;
            // Waiting until the host has read everything keeps a message placed at 0 from
            // overwriting one that is still unread.
            while (!stop.load() && ms.read.load() != w)
                std::this_thread::yield();
            // The mark must be in place before the commit below publishes the new write offset, or
            // the host would take the bytes at the old offset for a header. Where no header fits
            // any more, the host returns to 0 without it.
            if (at == 0 && w != 0 && w + 10 <= TL_MESSAGE_SPACE_BYTES)
                ms.bytes[w + 9] = TL_MESSAGE_CONTINUE_AT_0;
            commitByHand(ch_, at, data);
        }
    });
    uint32_t sent = 0, received = 0;
    bool same = true;
    Bytes header(12, 0), chunk(kChunk), back(10 + kChunk);
    while (received < kTotal && same) {
        const uint16_t n = uint16_t(std::min<uint32_t>(kChunk, kTotal - sent));
        GpdPutU16(header.data(), n);
        // The factor 7 alone would repeat every 256 bytes. The shifted term changes the pattern
        // every 8,192 bytes, so that whole blocks in the wrong place are noticed as well.
        for (uint16_t i = 0; i < n; ++i)
            chunk[i] = uint8_t((sent + i) * 7 + ((sent + i) >> 13));
        TLDataPiece message[2] = {{header.data(), 12}, {chunk.data(), n}};
        ASSERT_EQ(TLChannelWrite(v_.card, message, 1, 10000, TL_MODE_HOST_MESSAGE, 2), 0);
        sent += n;
        // One message is under way at a time, so the host asks for exactly the echo of the one it
        // just sent: 10 header bytes and its data.
        TLDataPiece in{back.data(), uint16_t(10 + n)};
        ASSERT_EQ(TLChannelRead(v_.card, 1, 10000, TL_MODE_SLAVE_MESSAGE, 1, &in), 0);
        same = GpdU16(back.data()) == n && std::memcmp(back.data() + 10, chunk.data(), n) == 0;
        received += n;
    }
    // Ends the slave's loops, including the inner ones that wait for data or for the host, so that
    // the join returns.
    stop = true;
    slave.join();
    EXPECT_TRUE(same) << "at byte " << received;
    EXPECT_EQ(received, kTotal);
}

} // namespace
