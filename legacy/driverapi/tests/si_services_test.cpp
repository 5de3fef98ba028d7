// The SI operations beyond their dispatch: the message stream, the slave dialogs and
// multiplexer services, readings, the option test, driver type, the debug panels and the
// network log line.
#include "legacy_card.h"
#include "legacy_fixture.h"

#include "legacydrv/bic_further.h"
#include "legacydrv/si_api.h"
#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_debug_panel.h"

#include <deque>

namespace legacytest {
namespace {

class SIServices : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        rows_.recordAll();
    }
    RecordingRows rows_;
};

// A slave's response stream: the bytes it has sent, counted and read as the DPR family does.
struct SlaveStream {
    // Static, because the row entries are plain function pointers with no object behind them. Call
    // reset() before each scenario, or bytes and reads of the last one carry over.
    static inline std::deque<uint8_t> bytes;
    static inline std::vector<uint16_t> reads;
    static inline size_t failingRead = 0; // the n-th read (from 1) fails, 0: none
    static void reset() {
        bytes.clear();
        reads.clear();
        failingRead = 0;
    }
    // Appends one message: a ten-byte header with the body length low byte first, then the body
    // counting up from fill. A length of 2,500 (0x09C4) starts with C4 09, followed by the filler
    // A2 to A9.
    static void message(uint16_t bodyLength, uint8_t fill) {
        bytes.push_back(uint8_t(bodyLength));
        bytes.push_back(uint8_t(bodyLength >> 8));
        for (int i = 2; i < SI_MESSAGE_HEADER_BYTES; ++i)
            bytes.push_back(uint8_t(0xA0 + i));
        for (uint16_t i = 0; i < bodyLength; ++i)
            bytes.push_back(uint8_t(fill + i));
    }
    static uint16_t count(TLDeviceContext*, uint16_t) { return uint16_t(bytes.size()); }
    static int read(TLDeviceContext*, uint16_t, uint16_t mode, uint8_t* buffer, uint16_t n) {
        EXPECT_EQ(mode, SI_DIALOG_SLAVE_DATA);
        // Noted before the failure check, so a failing read is counted too and failingRead = 1
        // hits the very first one. A failed read takes no bytes from the stream.
        reads.push_back(n);
        if (reads.size() == failingRead) return -3;
        // Stops early when the stream runs dry but still reports success; a caller has to ask for
        // the count first.
        for (uint16_t i = 0; i < n && !bytes.empty(); ++i) {
            buffer[i] = bytes.front();
            bytes.pop_front();
        }
        return 0;
    }
};

TEST_F(SIServices, MessagesAreReadWholeAndTheStreamStaysOnTheirBoundaries) {
    SlaveStream::reset();
    rows_.dpr().SIACSlaveResponseCount = SlaveStream::count;
    rows_.dpr().SIACReadSlaveData = SlaveStream::read;
    rows_.install();
    LegacyCard v('V', 1);
    uint8_t header[SI_MESSAGE_HEADER_BYTES] = {};
    std::vector<uint8_t> body(1000);

    // Nine bytes are not a header yet.
    for (int i = 0; i < 9; ++i)
        SlaveStream::bytes.push_back(uint8_t(i));
    // 1 means that no message is there yet. Nothing may be read in that case: taking the nine
    // bytes would lose the start of the header and shift all later messages.
    EXPECT_EQ(SIReceiveMessage(&v.device, 0, header, body.data(), 1000), 1);
    EXPECT_EQ(SIReadMessageHeader(&v.device, 0, header), SI_INVALID_PARAMETER);
    EXPECT_TRUE(SlaveStream::reads.empty());
    EXPECT_EQ(SlaveStream::bytes.size(), 9u);

    // 2,500 bytes for a room of 1,000: the first 1,000 kept, the rest dropped in pieces.
    SlaveStream::reset();
    SlaveStream::message(2500, 0);
    SlaveStream::message(3, 0x40);
    EXPECT_EQ(SIReceiveMessage(&v.device, 0, header, body.data(), 1000), 0);
    // Ten bytes of header, 1,000 bytes kept, then the other 1,500 dropped as 1,000 and 500.
    EXPECT_EQ(SlaveStream::reads, (std::vector<uint16_t>{10, 1000, 1000, 500}));
    // The header keeps the full length, so a caller can tell from 2,500 against its room of 1,000
    // that the body was cut.
    EXPECT_EQ(header[0] | header[1] << 8, 2500);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(body[i], uint8_t(i)) << i;
    // The next message is read whole.
    SlaveStream::reads.clear();
    // Zeroed so that the fourth byte, still 0 below, proves that three bytes were written and no
    // more.
    std::fill(body.begin(), body.end(), 0);
    EXPECT_EQ(SIReceiveMessage(&v.device, 0, header, body.data(), 1000), 0);
    EXPECT_EQ(SlaveStream::reads, (std::vector<uint16_t>{10, 3}));
    EXPECT_EQ(header[0], 3);
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 4),
              (std::vector<uint8_t>{0x40, 0x41, 0x42, 0}));
    EXPECT_TRUE(SlaveStream::bytes.empty());

    // A failing read is the result, at any step.
    for (size_t failing : {1u, 2u, 3u, 4u}) {
        SlaveStream::reset();
        SlaveStream::message(2500, 0);
        SlaveStream::failingRead = failing;
        EXPECT_EQ(SIReceiveMessage(&v.device, 0, header, body.data(), 1000), -3) << failing;
        EXPECT_EQ(SlaveStream::reads.size(), failing);
    }
    // No room at all: the whole body is dropped.
    SlaveStream::reset();
    SlaveStream::message(5, 0);
    // A null body is fine with a room of 0, and the header is still delivered. With a room of 10
    // the same null is refused below.
    EXPECT_EQ(SIReceiveMessage(&v.device, 0, header, nullptr, 0), 0);
    EXPECT_EQ(SlaveStream::reads, (std::vector<uint16_t>{10, 5}));
    EXPECT_EQ(SIReceiveMessage(&v.device, 0, nullptr, body.data(), 10), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIReceiveMessage(&v.device, 0, header, nullptr, 10), SI_INVALID_PARAMETER);
}

struct MuxCase {
    uint8_t status;
    SIStatus result;
    // Virtual time the call must take, in microseconds: 0 for an error, 50,000 for a success.
    uint64_t settleUs;
};

TEST_F(SIServices, MultiplexerStatusesAreErrorsAtOnceOrSuccessAfterTheSettleTime) {
    useVirtualClock();
    // Four status values map to errors of their own. The others, 0xFF included, count as success
    // and are followed by the settle time.
    const MuxCase cases[] = {
        {5, -107, 0},   {6, -102, 0},   {7, -15, 0},       {16, -501, 0},
        {0, 0, 50'000}, {1, 0, 50'000}, {0xFF, 0, 50'000},
    };
    LegacyCard d('D', 1);
    const TLOspreyRow& row = rows_.osprey();
    for (const MuxCase& c : cases) {
        RecordingRows::clearCalls();
        // The status is the second byte of the reply, after the command byte 10; the last two
        // bytes do not affect the result.
        RecordingRows::scriptBytes("SIDSlaveRead", {10, c.status, 0x12, 0x34});
        const uint64_t before = g_nowUs.load();
        EXPECT_EQ(SIMuxSelectService(&d.device, row.SIDSlaveWrite, row.SIDSlaveRead, 2, 6, 14),
                  c.result)
            << int(c.status);
        EXPECT_EQ(g_nowUs.load() - before, c.settleUs) << int(c.status);
        const std::string dev = CallLog::text(&d.device);
        // The command is 10 (0a), then the arguments 6 and 14 (0e), then a fixed mode byte of 1.
        // The reply is fetched as two pieces of two bytes.
        EXPECT_EQ(RecordingRows::calls(),
                  (std::vector<std::string>{"SIDSlaveWrite(" + dev + ",2,0,0,1,[0a 06 0e 01])",
                                            "SIDSlaveRead(" + dev + ",2,0,1,2,[2][2])"}));
    }
    // The dialog's own errors pass unchanged, without a settle time; a failed write reads
    // nothing.
    RecordingRows::clearCalls();
    RecordingRows::setResult("SIDSlaveWrite", -3);
    const uint64_t before = g_nowUs.load();
    EXPECT_EQ(SIMuxSelectService(&d.device, row.SIDSlaveWrite, row.SIDSlaveRead, 2, 6, 14), -3);
    EXPECT_TRUE(RecordingRows::callsOf("SIDSlaveRead").empty());
    RecordingRows::setResult("SIDSlaveWrite", 0);
    RecordingRows::setResult("SIDSlaveRead", -9);
    EXPECT_EQ(SIMuxSelectService(&d.device, row.SIDSlaveWrite, row.SIDSlaveRead, 2, 6, 14), -9);
    // Covers both failures above, the write and the read: neither may move the clock.
    EXPECT_EQ(g_nowUs.load(), before);
    EXPECT_EQ(SIMuxSelectService(&d.device, nullptr, row.SIDSlaveRead, 2, 6, 14),
              SI_INVALID_PARAMETER);

    // The dual-port-RAM form takes the card's dialog and the caller's mode byte.
    LegacyCard a('A', 1);
    RecordingRows::clearCalls();
    // Status 7 gives -15 as in the table above, so both forms map it alike; the last byte sent is
    // now the caller's 9 and not 1.
    RecordingRows::scriptBytes("SIACSlaveRead", {10, 7});
    EXPECT_EQ(SIMuxPinServiceDpr(&a.device, 1, 3, 4, 9), -15);
    EXPECT_EQ(RecordingRows::calls()[0],
              "SIACSlaveWrite(" + CallLog::text(&a.device) + ",1,0,0,1,[0a 03 04 09])");
}

TEST_F(SIServices, ThePinServiceAsksForThePinAndGivesTheReply) {
    LegacyCard w('W', 1);
    const TLSlaveLinkRow& row = rows_.link();
    uint16_t reply = 0;
    // The value follows the two leading bytes with its low byte first: 34 12 becomes 0x1234. The
    // status 7, an error for the multiplexer, is passed over here.
    RecordingRows::scriptBytes("SIFSSlaveRead", {10, 7, 0x34, 0x12});
    EXPECT_EQ(SIMuxPinService(&w.device, row.SIFSSlaveWrite, row.SIFSSlaveRead, 0, 9, &reply), 0)
        << "no status mapping here";
    EXPECT_EQ(reply, 0x1234);
    const std::string dev = CallLog::text(&w.device);
    // Pin 9 goes out as the second byte and the mode byte is 2, where the multiplexer call sends
    // 1.
    EXPECT_EQ(RecordingRows::calls(),
              (std::vector<std::string>{"SIFSSlaveWrite(" + dev + ",0,0,0,1,[0a 09 00 02])",
                                        "SIFSSlaveRead(" + dev + ",0,0,1,2,[2][2])"}));
    EXPECT_EQ(SIMuxPinService(&w.device, row.SIFSSlaveWrite, row.SIFSSlaveRead, 0, 9, nullptr),
              SI_INVALID_PARAMETER);
}

TEST_F(SIServices, SlaveDialogsWriteThenReadOnlyAfterASuccessfulWrite) {
    LegacyCard v('V', 1);
    const std::string dev = CallLog::text(&v.device);
    // The dialog check: command 11 with 1,000; the reply's status byte decides.
    RecordingRows::scriptBytes("SIACSlaveRead", {11, 1});
    EXPECT_EQ(SISlaveDialog(&v.device, 3), SI_UNEXPECTED_RESPONSE);
    RecordingRows::scriptBytes("SIACSlaveRead", {11, 0});
    EXPECT_EQ(SISlaveDialog(&v.device, 3), 0);
    EXPECT_EQ(RecordingRows::callsOf("SIACSlaveRead"),
              (std::vector<std::string>{"SIACSlaveRead(" + dev + ",3,0,1,1,[2])",
                                        "SIACSlaveRead(" + dev + ",3,0,1,1,[2])"}));
    RecordingRows::setResult("SIACSlaveRead", -3);
    EXPECT_EQ(SISlaveDialog(&v.device, 3), -3);

    // The engine's dialog fills its read items in order.
    RecordingRows::clearCalls();
    RecordingRows::setResult("SIACSlaveRead", 0);
    uint8_t command[3] = {0x21, 0x22, 0x23}, first[2] = {}, second[3] = {};
    // Two pieces cut from one array, 1 and 2 bytes long. They must reach the back-end as separate
    // items, in this order.
    const TLDataPiece writes[] = {{command, 1}, {command + 1, 2}};
    const TLDataPiece reads[] = {{first, 2}, {second, 3}};
    // Five bytes for pieces of 2 and 3: the first gets 1 and 2, the second gets 3, 4 and 5.
    // Checking the last byte of each shows that both are filled to the end.
    RecordingRows::scriptBytes("SIACSlaveRead", {1, 2, 3, 4, 5});
    EXPECT_EQ(BICSlaveDialogTL(&v.device, 4, 2, writes, 2, reads), 0);
    EXPECT_EQ(first[1], 2);
    EXPECT_EQ(second[2], 5);
    EXPECT_EQ(RecordingRows::calls(),
              (std::vector<std::string>{"SIACSlaveWrite(" + dev + ",4,0,0,2,[21][22 23])",
                                        "SIACSlaveRead(" + dev + ",4,0,1,2,[2][3])"}));
    // A failed write reads nothing; refused items send nothing.
    RecordingRows::clearCalls();
    RecordingRows::setResult("SIACSlaveWrite", -14);
    EXPECT_EQ(BICSlaveDialogTL(&v.device, 4, 2, writes, 2, reads), -14);
    EXPECT_TRUE(RecordingRows::callsOf("SIACSlaveRead").empty());
    RecordingRows::clearCalls();
    // A piece that claims four bytes but has no memory. It has to be found before the write, as
    // the empty log below demands, or the slave would get a command whose reply has nowhere to go.
    const TLDataPiece hollow[] = {{nullptr, 4}};
    EXPECT_EQ(BICSlaveDialogTL(&v.device, 4, 2, nullptr, 0, nullptr), SI_INVALID_PARAMETER);
    EXPECT_EQ(BICSlaveDialogTL(&v.device, 4, 1, writes, 1, hollow), SI_INVALID_PARAMETER);
    EXPECT_EQ(TLSlaveRequest(nullptr, 4, 1, writes, 0, nullptr), SI_INVALID_PARAMETER);
    EXPECT_TRUE(RecordingRows::calls().empty());
    // Back to success, since the block transfer below reads its reply only after a write that
    // worked.
    RecordingRows::setResult("SIACSlaveWrite", 0);

    // A block: command 12, its length low byte first, the data; a 2-byte reply.
    TLChannelHandle h = v.handle(0);
    const uint8_t block[5] = {9, 8, 7, 6, 5};
    EXPECT_EQ(BICSendSlaveBlockTL(&h, 2, block, 5), 0);
    EXPECT_EQ(
        RecordingRows::calls(),
        (std::vector<std::string>{"SIACSlaveWrite(" + dev + ",2,0,0,3,[0c][05 00][09 08 07 06 05])",
                                  "SIACSlaveRead(" + dev + ",2,0,1,1,[2])"}));
    TLChannelHandle none{};
    EXPECT_EQ(BICSendSlaveBlockTL(&none, 2, block, 5), SI_INVALID_PARAMETER);
    EXPECT_EQ(BICSendSlaveBlockTL(&h, 2, nullptr, 5), SI_INVALID_PARAMETER);
}

TEST_F(SIServices, SlaveCodesHaveTheirOffsets) {
    // Codes 5 to 8 lie two apart, from 26 to 32, while code 1 stands alone at 8. Every other code
    // tried gives 0, which is thus the answer for a code without an offset.
    const std::pair<uint16_t, uint16_t> offsets[] = {{1, 8}, {5, 26}, {6, 28}, {7, 30},    {8, 32},
                                                     {0, 0}, {2, 0},  {9, 0},  {0xFFFF, 0}};
    for (const auto& [code, offset] : offsets)
        EXPECT_EQ(SICodeToOffset(code), offset) << code;
}

struct LevelCase {
    uint16_t mv;
    int status;
    uint16_t level;
};

// The voltage that quasarPin hands out; it is set for each case before the call.
uint16_t g_pinMv = 0;
int quasarPin(TLDeviceContext*, uint16_t* mv) {
    *mv = g_pinMv;
    // The voltage is written whatever the status, so a case can pair a failure with a chosen
    // voltage.
    return CallLog::instance().result("SIQuasarGetPinVoltage");
}

TEST_F(SIServices, ReadingsClearTheirOutputAndTheQuasarsPinLevelComesFromItsVoltage) {
    rows_.quasar().SIQuasarGetPinVoltage = quasarPin;
    rows_.install();
    LegacyCard v('V', 1);
    // The level turns to 1 above 3,000 mV: 3,001 gives 1 and 3,000 gives 0. A failed reading gives
    // 1 even at 0 mV, so the level means something only when the status is 0.
    const LevelCase cases[] = {{3001, 0, 1}, {3000, 0, 0}, {0, 0, 0}, {0, -101, 1}};
    for (const LevelCase& c : cases) {
        g_pinMv = c.mv;
        RecordingRows::setResult("SIQuasarGetPinVoltage", c.status);
        uint16_t level = 9;
        EXPECT_EQ(SIGetPinLevel(&v.device, &level), c.status);
        EXPECT_EQ(level, c.level) << c.mv << " " << c.status;
    }
    // The Petrel tells no cable type; the output is cleared all the same.
    LegacyCard x('X', 1);
    // Values no call would leave by accident, so a 0 afterwards shows that the output was cleared
    // even though the call was refused.
    uint16_t cable = 99, mv = 99;
    EXPECT_EQ(SIGetCableType(&x.device, &cable), SI_INVALID_PARAMETER);
    EXPECT_EQ(cable, 0);
    TLDeviceContext outside{};
    outside.letter = 'B';
    EXPECT_EQ(SIGetPinVoltage(&outside, &mv), SI_INVALID_PARAMETER);
    EXPECT_EQ(mv, 0);
    // The Falcon's cable code is its answer.
    LegacyCard c('C', 1);
    // The back-end returns the code as its result. It must land in the output while the call
    // itself returns 0; 16 must not be taken for an error.
    RecordingRows::setResult("SICGetCableType", 16);
    EXPECT_EQ(SIGetCableType(&c.device, &cable), 0);
    EXPECT_EQ(cable, 16);
    EXPECT_EQ(BICGetCableType(&c.device, &cable), 0);
    // Monitors of a letter without them deliver nothing.
    LegacyCard j('J', 1), d('D', 1);
    TLCanMonitorRecord records[4];
    // Goes in as the room in records and comes back as the number delivered, so it has to be set
    // again before the next call.
    uint16_t count = 4;
    EXPECT_EQ(SIReadCanMonitor(&j.device, 1, records, &count, 1), 0);
    EXPECT_EQ(count, 0);
    count = 4;
    EXPECT_EQ(SIReadCanMonitor(&d.device, 1, records, &count, 1), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIReadCanMonitor(&v.device, 1, nullptr, &count, 1), SI_INVALID_PARAMETER);
    EXPECT_TRUE(RecordingRows::callsOf("SIDReadCanMonitor").empty());
}

TEST_F(SIServices, TheSlaveLinksOneShotCommandsAreNotSentToALocalSlave) {
    LegacyCard w('W', 1);
    w.device.localSlave = 1;
    // Success although nothing is sent: with a local slave the command is dropped without an
    // error. Clearing the flag on the same device makes the same call go out.
    EXPECT_EQ(SISetSlaveFlag(&w.device, 1), 0);
    EXPECT_EQ(SISlaveControl(&w.device, 1, 2), 0);
    EXPECT_TRUE(RecordingRows::callsOf("SIFSCommand").empty());
    w.device.localSlave = 0;
    EXPECT_EQ(SISetSlaveFlag(&w.device, 1), 0);
    EXPECT_EQ(RecordingRows::callsOf("SIFSCommand").size(), 1u);
}

TEST_F(SIServices, TheStatusIsTheRunStateOfTheCardsFirstChannel) {
    LegacyCard a('A', 2);
    uint16_t state = 9;
    EXPECT_EQ(SIGetStatus(&a.device, &state), 0);
    EXPECT_EQ(state, 0);
    // Sets the flag by hand on the first of the two channels; no thread is started.
    a.channel(0)->slaveRunning = 1;
    EXPECT_EQ(SIGetStatus(&a.device, &state), 0);
    EXPECT_EQ(state, 1);
    TLDeviceContext outside{};
    outside.letter = 'B';
    state = 9;
    // Unlike the readings above, this call succeeds for an unknown letter and does not clear the
    // output, so a caller has to preset it.
    EXPECT_EQ(SIGetStatus(&outside, &state), 0);
    EXPECT_EQ(state, 9) << "no output for a letter outside the table";
    // No thread stands behind the flag, so it goes back to 0 before the card leaves scope.
    a.channel(0)->slaveRunning = 0;
}

struct Prompts {
    static inline std::vector<std::string> texts;
    static void hook(void*, const char*, uint32_t, const char* text) { texts.push_back(text); }
};

TEST_F(SIServices, TheOptionTestPromptsForCardsWithoutIt) {
    Prompts::texts.clear();
    PromptSetHook(Prompts::hook, nullptr);
    LegacyCard w('W', 1), d('D', 1), a('A', 1);
    uint16_t value = 0;
    EXPECT_EQ(TLTestOption(&w.device, 1, &value), 0);
    EXPECT_EQ(TLTestOption(&d.device, 1, &value), 0);
    // A DPR slot whose card carries another letter.
    a.card->letter = 'Q';
    EXPECT_EQ(TLTestOption(&a.device, 1, &value), 0);
    a.card->letter = 'A';
    // The hook is shared by the whole process and is removed before the checks, so later prompts
    // do not reach this test's list.
    PromptSetHook(nullptr, nullptr);
    EXPECT_EQ(Prompts::texts, (std::vector<std::string>{
                                  "TLTestOption() not implemented for KessaW\n",
                                  "TLTestOption() not implemented for KessaD\n",
                                  "TLTestOption() not implemented for KessaQ\n",
                              }));
    EXPECT_TRUE(RecordingRows::callsOf("TLACTestOption").empty());
    TLDeviceContext noCard{};
    noCard.letter = 'V';
    // Without a card there is no letter to prompt for, and the result is an error instead of 0.
    EXPECT_EQ(TLTestOption(&noCard, 1, &value), TL_NOT_FOR_LETTER);
    EXPECT_EQ(TLTestOption(nullptr, 1, &value), TL_NOT_FOR_LETTER);
}

TEST_F(SIServices, DriverTypeIsTracedAndSentOnlyWhereTheFamilyHasIt) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    LegacyCard a('A', 1), v('V', 1);
    // Allocating the 'V' card logs ring and thread calls of its own, which would otherwise head
    // the list compared below.
    RecordingRows::clearCalls();
    EXPECT_EQ(SISetDriverType(&a.device, 1), 0);
    EXPECT_TRUE(RecordingRows::calls().empty());
    // Results for the two calls that one driver type setting makes. The first decides: 0 then -3
    // gives 0, and -3 then 0 gives -3, with the second call made in both cases.
    RecordingRows::script("SIQuasarControlService", {0, uint16_t(-3)});
    EXPECT_EQ(SISetDriverType(&v.device, 0), 0) << "the first call's result";
    RecordingRows::script("SIQuasarControlService", {uint16_t(-3), 0});
    EXPECT_EQ(SISetDriverType(&v.device, 1), -3);
    EXPECT_EQ(SISetCan2DriverType(&v.device, 3), 0);
    const std::string dev = CallLog::text(&v.device);
    // Types 0 and 1 send the same four bytes and differ in the second call, which carries the
    // type. The CAN2 setting makes a single call.
    EXPECT_EQ(RecordingRows::calls(),
              (std::vector<std::string>{
                  "SIQuasarControlService(" + dev + ",8,0,0,[02 01 04 00],0)",
                  "SIQuasarControlService(" + dev + ",4,0,0,0,0)",
                  "SIQuasarControlService(" + dev + ",8,0,0,[02 01 04 00],0)",
                  "SIQuasarControlService(" + dev + ",4,1,0,0,0)",
                  "SIQuasarControlService(" + dev + ",8,0,0,[02 02 03 00],0)",
              }));
    std::vector<std::string> lines;
    // Other traces may arrive in between and are skipped by their prefix. The loop ends at four
    // lines or when nothing comes for 2,000 ms, so a missing line fails the comparison instead of
    // hanging.
    while (lines.size() < 4) {
        auto m = viewer->receive(2000);
        if (!m) break;
        if (m->bytes.rfind("Set driver type", 0) == 0) lines.push_back(m->bytes);
    }
    // Four lines for four settings: the first belongs to the 'A' card, which traces the bytes
    // although it sends nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Set driver type 02 01 04 00\n", "Set driver type 02 01 04 00\n",
                         "Set driver type 02 01 04 00\n", "Set driver type 02 02 03 00\n"}));
}

TEST_F(SIServices, TheOspreyRestartsOnlyOverALinkThatOpened) {
    LegacyCard d('D', 1);
    const std::string dev = CallLog::text(&d.device);
    RecordingRows::setResult("SIDRestartFirmware", -20);
    EXPECT_EQ(SIRestartFirmware(&d.device), -20);
    // The link is opened at 115200 before the restart goes out, and the restart's own error is
    // what the caller gets.
    EXPECT_EQ(RecordingRows::calls(),
              (std::vector<std::string>{"SioOpen(" + dev + ",115200)",
                                        "SIDRestartFirmware(" + dev + ")"}));
}

struct PanelLog {
    static inline std::vector<void*> closed;
    static void close(void* panel) { closed.push_back(panel); }
    static void trace(void*, const char*, uint32_t) {}
};

TEST_F(SIServices, ClosingTheDevicesPanelsClosesEachOpenOneOnceAndEmptiesItsSlot) {
    PanelLog::closed.clear();
    TLDeviceContext device{};
    // Used for their addresses alone, as panel handles that can be told apart.
    int handles[3] = {};
    for (int i = 0; i < 3; ++i) {
        ProtocolDebugPanel* p = OSNew<ProtocolDebugPanel>();
        ASSERT_NE(p, nullptr);
        p->close = PanelLog::close;
        p->panel = &handles[i];
        p->isOpen = i != 1; // the second was never opened
        device.debugPanels[i] = p;
    }
    // Attach replaces the trace function and the handle of a slot with a record.
    EXPECT_EQ(TLDebugPanelAttach(&device, 2, PanelLog::trace, &handles[0]), 0);
    EXPECT_EQ(device.debugPanels[2]->stateTrace, PanelLog::trace);
    EXPECT_EQ(TLDebugPanelAttach(&device, 3, PanelLog::trace, &handles[0]), 0) << "an empty slot";
    EXPECT_EQ(TLDebugPanelAttach(&device, TL_PROTOCOL_SLOTS, PanelLog::trace, nullptr),
              SI_INVALID_PARAMETER);
    // One panel closed on its own stays closed.
    EXPECT_EQ(TLDebugPanelClose(device.debugPanels[0]), 0);
    EXPECT_EQ(TLDebugPanelCloseAll(&device), 0);
    // The first entry is slot 0, closed on its own; the second is slot 2 with its replaced handle.
    // Slot 1 was never open and does not appear.
    EXPECT_EQ(PanelLog::closed, (std::vector<void*>{&handles[0], &handles[0]}));
    for (ProtocolDebugPanel* slot : device.debugPanels)
        EXPECT_EQ(slot, nullptr);
    // With the slots emptied, a second close of all finds nothing to do and succeeds.
    EXPECT_EQ(TLDebugPanelCloseAll(&device), 0);
    EXPECT_EQ(TLDebugPanelCloseAll(nullptr), SI_INVALID_PARAMETER);
    EXPECT_EQ(TLDebugPanelClose(nullptr), SI_INVALID_PARAMETER);
}

struct LogLines {
    static inline std::vector<std::pair<int, std::string>> lines;
    // A null text is stored as "-", since a std::string must not be built from a null pointer.
    static void write(int code, const char* text) { lines.emplace_back(code, text ? text : "-"); }
};

TEST_F(SIServices, NetworkLogLinesGoToTheFirmwareRowOrAreLost) {
    LogLines::lines.clear();
    // No firmware row is set here, so the line is dropped; it is not held back for a row set
    // later, as the final list shows.
    EXPECT_EQ(SINetworkLogLine("lost"), 0);
    const TLFirmwareRow row{LogLines::write, nullptr, nullptr, nullptr};
    TLSetFirmwareRow(&row);
    EXPECT_EQ(SINetworkLogLine("link down"), 0);
    // The row is a local object whose address was handed over, so it must be withdrawn before the
    // test returns.
    TLSetFirmwareRow(nullptr);
    // The code 1 is added by the call itself, which takes nothing but the text.
    EXPECT_EQ(LogLines::lines, (std::vector<std::pair<int, std::string>>{{1, "link down"}}));
}

} // namespace
} // namespace legacytest
