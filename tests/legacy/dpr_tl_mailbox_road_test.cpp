// The system mailbox of a started TL slave and the commands built on it, against dprfw's TL
// slave with a scripted answer per command: what goes into the data field and the parameter
// word, what comes back, the result of each status byte, and each command's time-out on the
// virtual clock. The card has no poll thread here (monitoring disabled), so nothing else moves
// the clock.
#include "dpr_tl_fixture.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_si_local.h"
#include "legacydpr/dpr_tl_settings.h"

#include "legacydrv/si_api.h"
#include "legacydrv/tl_api.h"

#include <cstring>
#include <functional>
#include <vector>

using dprsim::TlCommandScript;
using dprtest::DprTlTest;

namespace {

// Every test calls start() first, scripts the slave's answers with answer(), runs commands on the
// test's thread and then compares taken() with what should have gone out. The log is read from a
// moving mark, so each look covers just the commands sent since the one before, and an empty look
// proves that a refused call never reached the slave.
class DprTlMailboxTest : public DprTlTest {
  protected:
    // A started Quasar (or card) without monitoring.
    void start(bool card = false) {
        ASSERT_TRUE(startTlBoard());
        ASSERT_TRUE(card ? openCard() : openQuasar());
        // Must stand before TLACConfigureSlave, which otherwise starts the poll thread along with
        // the slave.
        dev()->monitoringDisabled = 1;
        ASSERT_EQ(TLACConfigureSlave(dev(), 0, 4), SI_OK);
        // The mark is set after the start-up, so commands logged while the slave was configured
        // don't show in a test's first taken().
        seq_ = script_->lastSeq();
    }
    TLCardContext* card() { return dev()->cardDpr; }
    // The commands the slave took since the last look.
    std::vector<dprsim::TlLogEntry> taken() {
        // Log and mark are read in two calls, so this belongs after the commands have returned: an
        // entry logged between the two would be skipped.
        auto log = script_->logAfter(seq_);
        seq_ = script_->lastSeq();
        return log;
    }
    void answer(uint8_t command, TlCommandScript s) { script_->setCommand(command, s); }
    static TlCommandScript withStatus(uint32_t status) {
        TlCommandScript s{};
        s.status = status;
        return s;
    }
    // Builds an answer with reply data and a reply length. By default the length is the number of
    // bytes given; a test passes another one to let the slave claim less or more than that, such
    // as 17 for 24 bytes or 200 for 80.
    static TlCommandScript replying(std::vector<uint8_t> bytes, int length = -1) {
        TlCommandScript s{};
        s.flags = dprsim::kTlReplyData | dprsim::kTlReplyLength;
        // The reply area takes 80 bytes, the size of the data field; a shorter reply leaves zeros
        // behind it.
        std::memcpy(s.reply, bytes.data(), std::min<size_t>(bytes.size(), 80));
        s.replyLength = length < 0 ? uint32_t(bytes.size()) : uint32_t(length);
        return s;
    }
    // Reads n bytes as a little-endian number, from the highest byte down: {0x34, 0x12} with n = 2
    // gives 0x12, then 0x1200 | 0x34 = 0x1234.
    static uint32_t le(const uint8_t* b, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | b[i];
        return v;
    }

    // Sequence number of the last log entry already looked at.
    uint32_t seq_ = 0;
};

} // namespace

TEST_F(DprTlMailboxTest, SlaveStatusBecomesTheResultOfASettingCommand) {
    start();
    struct Row {
        uint32_t status;
        TLStatus result;
    };
    for (const Row& r : {Row{0, TL_OK}, Row{1, TL_BLOCKED}, Row{2, TL_SLAVE_STATUS_2},
                         Row{7, TL_NOT_FOR_HARDWARE}}) {
        answer(2, withStatus(r.status));
        EXPECT_EQ(TLACSetCanParameters(dev(), 2, 500000), r.result) << r.status;
        const auto log = taken();
        ASSERT_EQ(log.size(), 1u);
        // The command number follows the CAN number: CAN 2 goes out as command 2, CAN 1 as command
        // 1 in the next test.
        EXPECT_EQ(log[0].command, 2);
        EXPECT_EQ(le(log[0].data, 4), 500000u) << "the bit rate at 14";
        EXPECT_EQ(le(log[0].data + 4, 2), 0u) << "option word 0 at 18";
    }
    // TL_BLOCKED is also what slave status 1 gives, so only the empty log shows that this refusal
    // came from the PC side.
    EXPECT_EQ(TLACSetCanParameters(dev(), 3, 500000), TL_BLOCKED);
    EXPECT_TRUE(taken().empty()) << "CAN 3: nothing sent";
    // Sent through the plain mailbox call, a status of 4 comes back as the general
    // TL_MAILBOX_STATUS, not as a code of its own as in the rows above.
    answer(27, withStatus(4));
    const uint8_t block[34] = {1, 2, 3};
    EXPECT_EQ(TLACMailboxCommand(dev(), 27, block, 34, nullptr, nullptr), TL_MAILBOX_STATUS);
}

TEST_F(DprTlMailboxTest, ChannelCommandsCheckTheChannelBeforeSending) {
    start();
    // The channel is filled in by hand, not opened; its kind and index are what the checks look
    // at. Each refusal below has one wrong field: first the kind with a valid index 1, then the
    // index with a valid kind.
    TLChannelContext* ch = &card()->channels[0];
    ch->kind = TL_CHANNEL_KIND_UART;
    ch->index = 1;
    EXPECT_EQ(TLACSetCanBaudrate(ch, 250000, 7), TL_BLOCKED) << "a UART channel";
    ch->kind = TL_CHANNEL_KIND_CAN;
    ch->index = 3;
    EXPECT_EQ(TLACSetCanBaudrate(ch, 250000, 7), TL_BLOCKED) << "CAN 3";
    EXPECT_TRUE(taken().empty());
    ch->index = 1;
    EXPECT_EQ(TLACSetCanBaudrate(ch, 250000, 7), TL_OK);
    // The channel keeps the new bit rate once the slave has completed the command.
    EXPECT_EQ(ch->bitRate.load(), 250000u);
    const auto log = taken();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 1);
    // The option word follows the four bytes of the bit rate.
    EXPECT_EQ(le(log[0].data + 4, 2), 7u);
}

TEST_F(DprTlMailboxTest, SoleUartFlagTellsWhetherTheCardHasAnotherUartChannel) {
    start();
    TLChannelContext* uart = &card()->channels[1];
    uart->kind = TL_CHANNEL_KIND_UART;
    uart->index = 2;
    EXPECT_EQ(TLACSetUartParameters(uart, 10400, 8, 0, 1), TL_OK);
    auto log = taken();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, 4);
    EXPECT_EQ(le(log[0].data, 4), 10400u);
    EXPECT_EQ(std::vector<uint8_t>(log[0].data + 4, log[0].data + 8),
              (std::vector<uint8_t>{8, 0, 1, 1}))
        << "formats in order, sole-UART flag 1";
    // Setting the kind of another channel is enough to clear the flag; its index is left alone.
    card()->channels[3].kind = TL_CHANNEL_KIND_UART;
    EXPECT_EQ(TLACSetUartParameters(uart, 9600, 8, 1, 2), TL_OK);
    log = taken();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].data[7], 0) << "another UART channel";
}

TEST_F(DprTlMailboxTest, ParameterCommandCarriesAtMost39Words) {
    start();
    std::vector<uint16_t> words(40);
    for (uint16_t i = 0; i < 40; ++i)
        words[i] = uint16_t(0x1100 + i);
    // The data field holds a count byte, a code byte and the words: 1 + 1 + 39 * 2 = 80 bytes. A
    // 40th word would need 82, so that call is refused below.
    EXPECT_EQ(TLACParameterCommand(card(), 0x5A, 2, words.data(), 39), TL_OK);
    auto log = taken();
    ASSERT_EQ(log.size(), 1u);
    // The third argument selects the command: 2 gives command 14 here and 1 gives command 13 at
    // the end; 3 is refused.
    EXPECT_EQ(log[0].command, 14);
    EXPECT_EQ(log[0].data[0], 39);
    EXPECT_EQ(log[0].data[1], 0x5A);
    EXPECT_EQ(le(log[0].data + 2, 2), 0x1100u);
    // Word 38, counted from 0, is 0x1100 + 38 = 0x1126 and takes the last two bytes, 78 and 79.
    EXPECT_EQ(le(log[0].data + 78, 2), 0x1126u) << "the 39th word fills the data field";
    EXPECT_EQ(TLACParameterCommand(card(), 0x5A, 2, words.data(), 40), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(TLACParameterCommand(card(), 0x5A, 3, words.data(), 1), TL_BLOCKED);
    EXPECT_EQ(ParameterCommandTL(card(), 1, 1, words.data(), 2), SI_OK) << "through the API";
    log = taken();
    ASSERT_EQ(log.size(), 1u) << "the refused ones sent nothing";
    EXPECT_EQ(log[0].command, 13);
}

TEST_F(DprTlMailboxTest, RecordListKeepsWholeRecordsOfTheReply) {
    start();
    std::vector<uint8_t> reply(24);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = uint8_t(i + 1);
    // A record has 6 bytes and the caller has room for 3. A reply of 20 bytes is cut to 18 and
    // gives 3 records; 17 bytes are copied whole but count as 2 records, since the third is
    // incomplete; an empty reply gives 0.
    for (auto [length, records] : {std::pair{20, 3}, std::pair{17, 2}, std::pair{0, 0}}) {
        answer(26, replying(reply, length));
        uint8_t out[18 + 4] = {};
        std::memset(out, 0xEE, sizeof out);
        // In and out: the room in records before the call, the whole records received after it. It
        // has to be set again for each call.
        uint16_t count = 3;
        EXPECT_EQ(TLACGetRecordList(card(), out, &count), TL_OK);
        EXPECT_EQ(count, records) << length;
        const int copied = std::min(length, 18);
        if (copied) {
            // The reply bytes count up from 1, so the last byte copied equals the number copied.
            EXPECT_EQ(out[copied - 1], copied);
        }
        EXPECT_EQ(out[copied], 0xEE) << "nothing beyond the reply and the room of 3 records";
    }
    answer(26, replying(reply, 12));
    uint8_t out[60];
    uint16_t count = 10;
    EXPECT_EQ(SIGetRecordList(dev(), out, &count), SI_OK) << "the SI form of a local slave";
    EXPECT_EQ(count, 2);
}

TEST_F(DprTlMailboxTest, IdentifierListsGoOutInBatches) {
    start();
    struct Row {
        uint16_t operation;
        uint32_t count, mask;
        int width;
        uint8_t base;
        std::vector<uint32_t> batches;
    };
    // A batch is as many identifiers as fill the 80 bytes: 40 of 2 bytes or 20 of 4 bytes. So 85
    // short ones go out as 40 + 40 + 5 and 45 long ones as 20 + 20 + 5.
    const Row rows[] = {{6, 85, 0x7FF, 2, 50, {40, 40, 5}},
                        {7, 45, 0x1FFFFFFF, 4, 52, {20, 20, 5}}};
    for (const Row& r : rows) {
        std::vector<uint32_t> ids(r.count);
        for (uint32_t i = 0; i < r.count; ++i)
            ids[i] = 0xE0000000u | (i * 0x10001u); // bits above the identifier's are masked
        EXPECT_EQ(TLACCardCommand(card(), r.operation, 1, ids.data(), r.count), TL_OK);
        EXPECT_EQ(card()->triggerArmed.load(), 1);
        const auto log = taken();
        ASSERT_EQ(log.size(), r.batches.size());
        uint32_t next = 0;
        for (size_t b = 0; b < log.size(); ++b) {
            EXPECT_EQ(log[b].command, r.base + 1);
            // The parameter word carries the number of identifiers in this batch, not in the whole
            // list.
            EXPECT_EQ(log[b].parameter, r.batches[b]);
            EXPECT_EQ(le(log[b].data, r.width), ids[next] & r.mask);
            // Moving on by the count the slave saw makes the next comparison fail if a batch left
            // out or repeated an identifier.
            next += log[b].parameter;
        }
        EXPECT_EQ(next, r.count);
    }
    // A null list still sends one command, with a count of 0.
    EXPECT_EQ(TLACCardCommand(card(), 6, 0, nullptr, 0), TL_OK);
    EXPECT_EQ(card()->triggerArmed.load(), 0) << "no list disarms";
    auto log = taken();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].parameter, 0u);
    // The pointer, not the count, decides here: a list that is present but empty arms the trigger
    // although nothing goes out.
    uint32_t none[1] = {};
    EXPECT_EQ(TLACCardCommand(card(), 7, 0, none, 0), TL_OK);
    EXPECT_TRUE(taken().empty()) << "an empty list sends nothing";
    EXPECT_EQ(card()->triggerArmed.load(), 1);
}

TEST_F(DprTlMailboxTest, MuxTestOptionTesterPresentAndTimeStampTakeTheirReplies) {
    start();
    // The first two bytes are the word handed back, 0x1234 in little-endian order; the third, 9,
    // becomes the result of the call itself.
    answer(7, replying({0x34, 0x12, 9}));
    uint16_t word = 0;
    EXPECT_EQ(TLACSelectMuxPin(dev(), 1, 2, 3, &word), 9);
    EXPECT_EQ(word, 0x1234);
    answer(25, replying({0xCD, 0xAB}));
    uint16_t option = 0;
    EXPECT_EQ(TLACTestOption(card(), 0x0102, &option), TL_OK);
    EXPECT_EQ(option, 0xABCD);
    auto log = taken();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(log[0].data, log[0].data + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(le(log[1].data, 2), 0x0102u);

    TLChannelContext* ch = &card()->channels[2];
    ch->kind = TL_CHANNEL_KIND_CAN;
    ch->index = 2;
    uint8_t code[TL_TP_CODE_BYTES] = {};
    code[0] = 2; // an 11-bit identifier, then the end byte
    code[1] = 0x41;
    code[2] = 0x07;
    // The first reply word is the result of the call: 5 here, and 2 for the status call below.
    answer(9, replying({0x05, 0x00}));
    EXPECT_EQ(TLACTesterPresentStart(ch, card(), code, 0xABCDEF01u), 5);
    answer(11, replying({0x02, 0x00}));
    TLChannelHandle h{ch};
    EXPECT_EQ(BITesterPresentStatus(&h, 0x1234), 2);
    log = taken();
    ASSERT_EQ(log.size(), 2u);
    // Three bytes stand before the code: 200, the channel's kind and its index. That leaves 80 - 3
    // = 77 bytes for the code with its end byte.
    EXPECT_EQ(std::vector<uint8_t>(log[0].data, log[0].data + 7),
              (std::vector<uint8_t>{200, TL_CHANNEL_KIND_CAN, 2, 2, 0x41, 0x07, 0}));
    EXPECT_EQ(log[0].parameter, 0xABCDEF01u);
    EXPECT_EQ(log[1].parameter, 0x1234u) << "the status names its tester present";
    // 76 bytes of code and its end byte fill the data field; one more is refused.
    std::memset(code, 0, sizeof code);
    for (int i = 0; i + 3 <= 75; i += 3)
        code[i] = 2; // 25 elements of 3 bytes
    code[75] = 25;   // and a one-byte element: 76 bytes, 77 with the end byte
    EXPECT_EQ(TLACTesterPresentStart(ch, card(), code, 1), 5);
    // This overwrites the end byte at 76, so the code now runs to 77 bytes and its end byte would
    // be the 81st of the data field.
    code[76] = 25;
    EXPECT_EQ(TLACTesterPresentStart(ch, card(), code, 1), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(TLACTesterPresentStart(ch, card(), nullptr, 1), TL_BAD_CONTROL_CODE);
    log = taken();
    // One entry for three calls: the code that was too long and the null code were both refused
    // before sending.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].data[79], 0) << "the end byte is the data field's last";

    uint32_t ticks = 0;
    EXPECT_EQ(TLACGetTimestamp(ch, 1, &ticks), TL_OK);
    EXPECT_NE(ticks, 0u);
}

TEST_F(DprTlMailboxTest, EverySilentCommandEndsWithItsOwnCode) {
    // A card, not the Quasar, because only openCard() installs the lock that counts its holders.
    start(true);
    TLChannelContext* ch = &card()->channels[0];
    ch->kind = TL_CHANNEL_KIND_CAN;
    ch->index = 1;
    struct Row {
        const char* name;
        uint8_t command;
        std::function<uint32_t()> run;
        uint32_t result;
    };
    uint32_t value = 0;
    // One row per kind of call, since each turns the same time-out into a code of its own; the mux
    // call even returns a plain 3.
    const Row rows[] = {
        {"mailbox", 27, [&] { return TLACMailboxCommand(dev(), 27, nullptr, 0, nullptr, nullptr); },
         TL_MAILBOX_TIMEOUT},
        {"bit rate", 1, [&] { return TLACSetCanBaudrate(ch, 1, 0); }, TL_TIMEOUT},
        {"test option", 25, [&] { return TLACTestOption(card(), 1, nullptr); },
         TL_NOT_FOR_HARDWARE},
        {"mux", 7, [&] { return TLACSelectMuxPin(dev(), 1, 2, 3, nullptr); }, 3},
        {"tester present", 10, [&] { return TLACTesterPresentStop(card(), 1); }, TL_TIMEOUT},
        {"card command", 60, [&] { return uint32_t(TLACCardCommand(card(), 10, 2, &value, 0)); },
         TL_MAILBOX_TIMEOUT},
        {"record list", 26,
         [&] {
             uint8_t r[6];
             uint16_t n = 1;
             // Folds the count into the upper half of the result, so the expected
             // TL_MAILBOX_TIMEOUT also proves that n went from 1 to 0.
             return TLACGetRecordList(card(), r, &n) + uint32_t(n) * 0x10000;
         },
         TL_MAILBOX_TIMEOUT},
    };
    // Switched on only after the start-up, which needs a running clock.
    useVirtualClock();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TlCommandScript silent{};
        silent.flags = dprsim::kTlSilent;
        answer(r.command, silent);
        const uint64_t start = legacytest::g_nowUs;
        EXPECT_EQ(runOutWaits(r.run), r.result);
        // runOutWaits() moves the clock exactly to the wait's deadline, so the difference is the
        // time-out itself: 10,000,000 us, or 10 s.
        EXPECT_EQ(legacytest::g_nowUs - start, 10'000'000u);
        EXPECT_EQ(dprtest::g_deviceHolders.load(), 0) << "the device lock is free";
        answer(r.command, {}); // the slave completes the command it kept
        ASSERT_TRUE(legacytest::waitFor([&] { return get(area().logNext) == seq_ + 1; }));
        // The next row needs a free mailbox, so the test waits until the command byte is 0 again.
        // The read holds the device lock and must give it back each time, or the holder count of
        // the next row would be off.
        ASSERT_TRUE(legacytest::waitFor([&] {
            DPRSelectPage(dev());
            const bool done = DPRRead8(dev(), 6 + 12) == 0;
            DPRUnlock(dev(), 0);
            return done;
        }));
        // The entry itself is of no interest, but the mark has to move past it: the next row again
        // waits for exactly seq_ + 1.
        taken();
    }
}

TEST_F(DprTlMailboxTest, InputBeyondTheDataFieldIsRefusedAndTheReplyCutToIt) {
    start();
    uint8_t big[81];
    std::memset(big, 0x77, sizeof big);
    EXPECT_EQ(TLACMailboxCommand(dev(), 28, big, 81, nullptr, nullptr), TL_BAD_CONTROL_CODE);
    EXPECT_TRUE(taken().empty()) << "nothing written, nothing sent";
    EXPECT_EQ(TLACMailboxCommand(dev(), 28, big, 80, nullptr, nullptr), TL_OK);
    ASSERT_EQ(taken().size(), 1u);

    std::vector<uint8_t> reply(80);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = uint8_t(i);
    // The slave claims 200 bytes. What arrives is the smallest of that claim, the 80 bytes of the
    // data field and the caller's room, first 120 and then 5.
    answer(30, replying(reply, 200));
    uint8_t out[120];
    std::memset(out, 0xEE, sizeof out);
    uint16_t capacity = sizeof out;
    EXPECT_EQ(TLACMailboxCommand(dev(), 30, nullptr, 0, out, &capacity), TL_OK);
    EXPECT_EQ(capacity, 80) << "a reply of 200 bytes is cut to the data field";
    EXPECT_EQ(out[79], 79);
    EXPECT_EQ(out[80], 0xEE);
    capacity = 5;
    EXPECT_EQ(TLACMailboxCommand(dev(), 30, nullptr, 0, out, &capacity), TL_OK);
    EXPECT_EQ(capacity, 5) << "and to the caller's room";
    capacity = 9;
    EXPECT_EQ(TLACMailboxCommand(dev(), 30, nullptr, 0, nullptr, &capacity), TL_OK);
    EXPECT_EQ(capacity, 9) << "no buffer, nothing copied";
}

TEST_F(DprTlMailboxTest, VoltageWordsWaitUntilMeasured) {
    start(true);
    useVirtualClock();
    uint16_t mv = 0;
    const uint64_t start = legacytest::g_nowUs;
    // No words are scripted yet, so the battery word still reads 0xFFFF, which counts as not
    // measured, and the call waits for its whole 10 s.
    EXPECT_EQ(runOutWaits([&] { return TLACGetBatteryVoltage(dev(), &mv); }), TL_MAILBOX_TIMEOUT);
    EXPECT_EQ(legacytest::g_nowUs - start, 10'000'000u);
    EXPECT_EQ(mv, 0xFFFF) << "the last value read";
    EXPECT_EQ(dprtest::g_deviceHolders.load(), 0);
    EXPECT_EQ(runOutWaits([&] { return SIACGetPinVoltage(dev(), &mv); }), -3) << "the SI form";
    // The three words are the battery in mV, the pin in mV and the counter.
    ASSERT_TRUE(script_->setWords(12600, 4800, 0));
    // Called without runOutWaits(): nothing moves the virtual clock now, so the calls from here on
    // must find their words ready without running into a wait.
    EXPECT_EQ(TLACGetBatteryVoltage(dev(), &mv), TL_OK);
    EXPECT_EQ(mv, 12600);
    EXPECT_EQ(SIGetBatteryVoltage(dev(), &mv), SI_OK) << "a card's battery through the API";
    EXPECT_EQ(mv, 12600);
    EXPECT_EQ(SIACGetPinVoltage(dev(), &mv), SI_OK);
    EXPECT_EQ(mv, 4800);
    uint16_t level = 0;
    EXPECT_EQ(SIACGetPinLevel(dev(), &level), SI_OK);
    EXPECT_EQ(level, 1) << "above 2,000 mV on a card";
}

TEST_F(DprTlMailboxTest, CounterDeltaWrapsModulo65536) {
    start();
    uint16_t delta = 0;
    // The voltages stay at the unmeasured value; only the counter matters here.
    ASSERT_TRUE(script_->setWords(0xFFFF, 0xFFFF, 65530));
    EXPECT_EQ(TLACReadCounterDelta(dev(), &delta, 0), TL_OK);
    EXPECT_EQ(delta, 65530) << "from the start's 0";
    ASSERT_TRUE(script_->setWords(0xFFFF, 0xFFFF, 4));
    EXPECT_EQ(SIACReadCounterDelta(dev(), 0, &delta), SI_OK);
    // The new reading less the previous one, in 16 bits: 4 - 65530 = -65526, which is 10 modulo
    // 65536.
    EXPECT_EQ(delta, 10);
    EXPECT_EQ(SIACReadCounterDelta(dev(), 1, &delta), SI_OK);
    EXPECT_EQ(delta, 4) << "raw";
    // The difference is taken against the 4 of the last non-raw reading, so it is 0 as long as the
    // raw call left that reading alone.
    EXPECT_EQ(SIACReadCounterDelta(dev(), 0, &delta), SI_OK);
    EXPECT_EQ(delta, 0) << "raw left the previous reading";
}
