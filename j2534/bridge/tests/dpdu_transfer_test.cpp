// Sending, receiving and the battery voltage over a link of the fake library.
#include "dpdu_transfer.h"
#include "fake_dpdu_fixture.h"
#include "settings_loader.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

using fakefix::CountOf;

using fakefix::kHMod;
// kHandle is the bridge's own key in the link table, kHCll the handle the library knows the link
// by. Only kHCll reaches the journal; kHandle appears in the bridge's log, and kHandle + 1 serves
// as a handle no link has.
constexpr uint32_t kHCll = 100, kHandle = 900;

// The link entry is made by hand and put in the table, so no PDUCreateComLogicalLink is
// journalled. A test sets flags on link_ or in the settings, scripts the fake, calls the transfer
// function with kHandle, then reads the journal, the log and error_.
class Transfer : public fakefix::FakeDpdu {
  protected:
    // The base must run first: it loads the fake, resets it and points the settings at it, which
    // Init needs.
    void SetUp() override {
        FakeDpdu::SetUp();
        ASSERT_TRUE(Init());
        link_ = fakefix::TestLink(kHMod, kHCll);
        // The table and link_ share one entry, so a flag set through link_ is what the next send
        // or receive sees. link_ also keeps the entry alive after a lost connection has emptied
        // the table.
        ptb::BridgeLinkTable().insert(kHandle, link_);
    }
    // The primitive lines of the journal, without their fixed head.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        std::istringstream in(Journal());
        // Module 3, link 100 and the primitive type, journalled in decimal: 32772 is 0x8004. A
        // primitive of another type or on another link does not match, so a check on the size of
        // the list also pins these three.
        const std::string head = "PDUStartComPrimitive 3 100 32772 ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(head, 0) == 0) out.push_back(line.substr(head.size()));
        // What remains of a line starts with the byte count, as in "1 rx=0 time=250 data=3E".
        return out;
    }
    // The line breaks on both sides make this a match of a whole line: a text that is only part of
    // a longer log line is not found.
    bool logHas(const std::string& line) const {
        return Log().find("\r\n" + line + "\r\n") != std::string::npos;
    }
    ptb::LinkPtr link_;
    // Shared by the calls of one test, so it holds the text of the latest call that wrote it.
    std::string error_;
};

// One row of the table: the link flags and settings that decide how a frame is cut, the frame as
// the caller passes it, and the bytes expected at the library.
struct ShapeCase {
    const char* label;
    ptb::BridgeVariant backend;
    bool raw, idsByScan, iso, trxCan, apduOnly, zephra;
    // Four bytes of CAN id come first; what follows is the PCI byte and payload, or the payload
    // alone.
    std::vector<uint8_t> frame;
    const char* sent; // as the journal shows the data
};

class Shapes : public Transfer, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(Shapes, FrameAsTheLinkTakesIt) {
    const ShapeCase& c = GetParam();
    auto& s = ptb::Settings();
    s.Backend.Type = c.backend;
    s.Iso15765.UdsApduOnly = c.apduOnly;
    s.Host.Zephra = c.zephra;
    // With this off, each row is sent without a receive cycle, so the rx=0 expected below holds
    // for ISO 15765 rows and others alike.
    s.J2534.WriteUsesSendRecv = false;
    link_->dpduRawMode = c.raw;
    link_->idsSetByScan = c.idsByScan;
    link_->iso15765 = c.iso;
    link_->trx4410Can = c.trxCan;
    // The timeout of 0 becomes the default, which is why the journal is expected to show
    // time=1000.
    ASSERT_TRUE(ptb::Dpdu_Send(kHandle, c.frame.data(), uint32_t(c.frame.size()), 0, error_))
        << error_;
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_NE(starts()[0].find(std::string("rx=0 time=1000 data=") + c.sent), std::string::npos)
        << starts()[0];
    // The log counts the caller's bytes, not the ones left after cutting: ScanIdsApduOnly logs 8
    // although 2 go out. The fake gives handle 1 to each primitive it accepts.
    EXPECT_TRUE(logHas("Dpdu_Send: link=900 bytes=" + std::to_string(c.frame.size()) + " hCoP=1"));
    EXPECT_EQ(link_->lastPrimitiveHandle, 1u);
    EXPECT_NE(link_->lastSendTimeMs, 0u);
}

using B = ptb::BridgeVariant;
// Id 0x7E0, then PCI 02 for a single frame with two payload bytes, 10 03, and one padding byte 55.
// Cutting by the PCI therefore drops the 55 too, while keeping the PCI leaves 02 10 03 55.
const std::vector<uint8_t> kSingle = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03, 0x55};

// The values are positional: label, back-end, raw, idsByScan, iso, trxCan, apduOnly, zephra,
// frame, sent. Some rows are edges of a rule: a frame of just the four id bytes is not stripped to
// nothing, and a first byte of 0x1F still counts as a header for PDK while 0x20, beyond what a
// 29-bit id can hold, leaves the frame whole.
INSTANTIATE_TEST_SUITE_P(
    Table, Shapes,
    ::testing::Values(ShapeCase{"FourBytesUnchanged",
                                B::PDK,
                                false,
                                false,
                                false,
                                false,
                                true,
                                false,
                                {0x00, 0x00, 0x07, 0xE0},
                                "00 00 07 E0"},
                      ShapeCase{"RawModeUnchanged", B::PDK, true, true, true, false, true, false,
                                kSingle, "00 00 07 E0 02 10 03 55"},
                      ShapeCase{"ScanIdsApduOnly", B::PDK, false, true, true, false, true, false,
                                kSingle, "10 03"},
                      ShapeCase{"ScanIdsKeepPci", B::PDK, false, true, true, false, false, false,
                                kSingle, "02 10 03 55"},
                      ShapeCase{"PdkTwentyBitSetIsWhole",
                                B::PDK,
                                false,
                                false,
                                false,
                                false,
                                true,
                                false,
                                {0x20, 0x00, 0x07, 0xE0, 0x3E},
                                "20 00 07 E0 3E"},
                      ShapeCase{"PdkStripsTheHeader",
                                B::PDK,
                                false,
                                false,
                                false,
                                false,
                                true,
                                false,
                                {0x1F, 0x00, 0x07, 0xE0, 0x3E, 0x00},
                                "3E 00"},
                      ShapeCase{"BrioKeepsTheHeader", B::Brio, false, false, true, false, true,
                                false, kSingle, "00 00 07 E0 02 10 03 55"},
                      ShapeCase{"BrioZephraStripsThePci", B::Brio, false, false, true, false, true,
                                true, kSingle, "00 00 07 E0 10 03"},
                      ShapeCase{"TrxStripsThePci", B::TRX4410, false, false, true, true, true,
                                false, kSingle, "00 00 07 E0 10 03"}),
    [](const auto& info) { return std::string(info.param.label); });

// The setting comes first: with sendRecv off the profile does not matter. With it on, a link that
// is not ISO 15765 waits for an answer, and an ISO 15765 link does so only if the Qrt profile is
// set.
TEST_F(Transfer, ReceiveCyclesFollowTheSettingsAndProfiles) {
    auto& s = ptb::Settings();
    const uint8_t frame[] = {0x00, 0x00, 0x07, 0xE0, 0x3E};
    const struct {
        bool sendRecv, iso, qrt;
        const char* rx;
        const char* line;
    } rows[] = {
        {false, true, true, "rx=0", nullptr},
        {true, false, false, "rx=1", nullptr},
        {true, true, true, "rx=1", "Dpdu_Send: ISO15765 -> using SENDRECV (profile)"},
        {true, true, false, "rx=0", "Dpdu_Send: ISO15765 -> forcing send-only (no SENDRECV wait)"}};
    for (const auto& r : rows) {
        // Empties the journal, so that the single primitive expected below is the one of this row.
        FAKE(fake_reset)();
        s.J2534.WriteUsesSendRecv = r.sendRecv;
        s.Host.Qrt = r.qrt;
        link_->iso15765 = r.iso;
        // A timeout other than 0 is passed on as it is: 250 here gives time=250.
        ASSERT_TRUE(ptb::Dpdu_Send(kHandle, frame, sizeof frame, 250, error_));
        ASSERT_EQ(starts().size(), 1u);
        // The leading 1 is the byte count: the fixture's PDK back-end strips the four id bytes of
        // the five and sends 3E alone.
        EXPECT_EQ(starts()[0].rfind(std::string("1 ") + r.rx + " time=250", 0), 0u) << starts()[0];
        if (r.line) {
            EXPECT_TRUE(logHas(r.line)) << r.line;
        }
    }
}

// An ordinary refusal must leave the stack up, while a result that means the device is gone must
// take it down. The order matters: the last part leaves no link to send on.
TEST_F(Transfer, RefusedSendsAndCommLoss) {
    // Longer than the 32 bytes the error text shows, so the cut is tested: the text runs from A0
    // to BF and leaves out C0 to C7.
    std::vector<uint8_t> big(40);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(0xA0 + i);
    // This back-end keeps the header here, so the bytes in the error text are the first ones of
    // the caller's buffer.
    ptb::Settings().Backend.Type = ptb::BridgeVariant::Brio;
    FAKE(fake_push_result)("PDUStartComPrimitive", 0x50);
    EXPECT_FALSE(ptb::Dpdu_Send(kHandle, big.data(), 40, 0, error_));
    std::string bytes;
    for (size_t i = 0; i < 32; ++i)
        bytes += (i ? " " : "") + ptb::ToHex2Upper(big[i]);
    EXPECT_EQ(error_, "PDUStartComPrimitive(SENDRECV-sendonly) failed with error 0x50 | "
                      "tx[0..32]=" +
                          bytes);
    EXPECT_TRUE(logHas(error_));
    EXPECT_FALSE(ptb::Device().commLost);
    // The fake writes a primitive handle only on success, and the refused send must not record
    // one.
    EXPECT_EQ(link_->lastPrimitiveHandle, 0u);

    EXPECT_FALSE(ptb::Dpdu_Send(kHandle + 1, big.data(), 40, 0, error_));
    EXPECT_EQ(error_, "Dpdu_Send: invalid link handle");
    EXPECT_FALSE(ptb::Dpdu_Send(kHandle, nullptr, 0, 0, error_));
    EXPECT_EQ(error_, "Dpdu_Send: no data");

    // Unlike 0x50 above, this result counts as a lost connection.
    FAKE(fake_push_result)("PDUStartComPrimitive", 0x11);
    EXPECT_FALSE(ptb::Dpdu_Send(kHandle, big.data(), 8, 0, error_));
    EXPECT_TRUE(ptb::Device().commLost);
    EXPECT_TRUE(ptb::BridgeLinkTable().empty()) << "the stack was taken down";
    EXPECT_FALSE(ptb::Binding().initialised);
    // The link has left the table too, yet the text is about the connection: a send looks at
    // commLost before it looks up the handle.
    EXPECT_FALSE(ptb::Dpdu_Send(kHandle, big.data(), 8, 0, error_));
    EXPECT_EQ(error_, "Dpdu_Send: comm lost");
}

TEST_F(Transfer, ReceiveTakesOneResultAndSkipsTheRest) {
    const uint8_t first[] = {0x00, 0x00, 0x07, 0xE8, 0x02, 0x50, 0x03};
    const uint8_t second[] = {0x01};
    // A status and an error event stand ahead of the results; one receive call has to pass over
    // both to reach the first result.
    FAKE(fake_push_event_status)(0x8101);
    // Not the 0x105/0x208 pair that means no response, so it is logged and the receive goes on.
    // The hCoP=0 in the log comes from the fake, which leaves that field of the item zeroed.
    FAKE(fake_push_event_error)(0x101, 7);
    FAKE(fake_push_event_result)(first, sizeof first);
    FAKE(fake_push_event_result)(second, sizeof second);
    std::vector<uint8_t> data;
    ASSERT_TRUE(ptb::Dpdu_Receive(kHandle, data, 100, error_));
    EXPECT_EQ(data, std::vector<uint8_t>(first, first + sizeof first));
    EXPECT_TRUE(fakefix::g_sleeps.empty()) << "events are consumed without sleeping";
    EXPECT_TRUE(logHas("Dpdu_Receive: CoP error event hCoP=0 errId=0x101 (257) extra=0x7 (7)"));
    // The second result was left in the queue by the first call and is still there for this one.
    ASSERT_TRUE(ptb::Dpdu_Receive(kHandle, data, 100, error_));
    EXPECT_EQ(data, std::vector<uint8_t>{0x01});
    // Each event item has to be given back with PDUDestroyItem, the skipped ones included.
    EXPECT_EQ(FAKE(fake_live_items)(), 0);

    // Nothing but status until the time is up: false without a text; timeout 0 polls 1 ms.
    FAKE(fake_push_event_status)(0x8101);
    // Shows that a plain timeout clears the text of an earlier call instead of leaving it.
    error_ = "stale";
    EXPECT_FALSE(ptb::Dpdu_Receive(kHandle, data, 0, error_));
    EXPECT_EQ(error_, "");
    // A timeout of 0 counts as 1 ms and gives two sleeps, one more than its milliseconds; the
    // status event costs none.
    EXPECT_EQ(fakefix::g_sleeps, (std::vector<uint32_t>{1, 1}));
    EXPECT_FALSE(ptb::Dpdu_Receive(kHandle + 1, data, 0, error_));
    EXPECT_EQ(error_, "Dpdu_Receive: invalid link handle");
}

// On a link whose events the library reports, a receive that found the queue empty waits for
// the next event instead of sleeping its millisecond: the answer is taken as it comes.
TEST_F(Transfer, AReceiveOnAWatchedLinkWakesWithTheLinksNextEvent) {
    // Has to come before WatchLinkEvents: until then the fake refuses to register a callback.
    FAKE(fake_take_callbacks)(1);
    ASSERT_TRUE(ptb::WatchLinkEvents(kHMod, kHCll));
    // Set by hand because the link was not opened through the bridge.
    link_->eventsWatched = true;
    const uint8_t answer[] = {0x00, 0x00, 0x07, 0xE8, 0x02, 0x7E, 0x00};
    std::atomic<bool> pushed{false};
    std::thread library([&] {
        // The answer comes once the receive has looked at the empty queue.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Seeing the first PDUGetEventItem in the journal proves the queue was found empty. The
        // deadline runs on the real clock, so a receive that never polls cannot keep this thread
        // spinning.
        while (Calls("PDUGetEventItem") < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        FAKE(fake_push_event_result)(answer, sizeof answer);
        pushed = true;
    });
    std::vector<uint8_t> data;
    const bool received = ptb::Dpdu_Receive(kHandle, data, 100, error_);
    // Joined before any ASSERT: a failed one returns at once, and destroying a thread that can
    // still be joined ends the program.
    library.join();
    ASSERT_TRUE(pushed);
    ASSERT_TRUE(received) << error_;
    EXPECT_EQ(data, std::vector<uint8_t>(answer, answer + sizeof answer));
    EXPECT_TRUE(fakefix::g_sleeps.empty()) << "a watched link is not polled with sleeps";

    // A link the library does not report on still sleeps 1 ms a poll.
    link_->eventsWatched = false;
    EXPECT_FALSE(ptb::Dpdu_Receive(kHandle, data, 2, error_));
    // Three sleeps for a timeout of 2, the same one extra as with timeout 0 above. The manual
    // clock moves by each sleep, so the count is exact.
    EXPECT_EQ(fakefix::g_sleeps, (std::vector<uint32_t>{1, 1, 1}));
}

TEST_F(Transfer, NoResponseEventsAreCountedOncePerSecond) {
    link_->iso15765 = true;
    fakefix::g_tick += 1000; // a second after any earlier summary
    // The code and extra value together mark a missing answer. Both events fall within one second
    // of the manual clock, so they may bring only one summary line.
    FAKE(fake_push_event_error)(0x105, 0x208);
    FAKE(fake_push_event_error)(0x105, 0x208);
    std::vector<uint8_t> data;
    EXPECT_FALSE(ptb::Dpdu_Receive(kHandle, data, 5, error_));
    // Unlike a plain timeout, which leaves the text empty, this tells the caller that the library
    // reported no response.
    EXPECT_EQ(error_, "Dpdu_Receive: no response (0x105/0x208)");
    EXPECT_EQ(CountOf(Log(), "Dpdu_Receive: no-response events (0x105/0x208) count_last_sec="), 1u);
    // Makes the next summary due. Of the three events queued in this test it counts two.
    fakefix::g_tick += 1000;
    FAKE(fake_push_event_error)(0x105, 0x208);
    EXPECT_FALSE(ptb::Dpdu_Receive(kHandle, data, 5, error_));
    EXPECT_TRUE(logHas("Dpdu_Receive: no-response events (0x105/0x208) count_last_sec=2"));
}

TEST_F(Transfer, AnEventQueueLostWithTheVciShutsTheStackDown) {
    // Scripted results come before the fake's event queue, so the very first poll fails.
    FAKE(fake_push_result)("PDUGetEventItem", 0xA3);
    std::vector<uint8_t> data;
    EXPECT_FALSE(ptb::Dpdu_Receive(kHandle, data, 100, error_));
    EXPECT_EQ(error_, "Dpdu_Receive: comm lost");
    EXPECT_TRUE(ptb::Device().commLost);
    // A receive looks up the handle first, and the shutdown has emptied the table; a send in the
    // same state reports the lost connection instead.
    EXPECT_FALSE(ptb::Dpdu_Receive(kHandle, data, 100, error_));
    EXPECT_EQ(error_, "Dpdu_Receive: invalid link handle");
}

TEST_F(Transfer, BatteryVoltage) {
    FAKE(fake_add_module)(kHMod, "Podlink", "", PDU_MODST_AVAIL);
    const uint32_t module = OpenModule();
    // Without this the fake answers the name with PDU_ID_UNDEF.
    FAKE(fake_set_object_id)("PDU_IOCTL_READ_VBATT", 0x41);
    // One 32-bit number in millivolts, 12.6 V, handed through unscaled.
    FAKE(fake_set_ioctl_output)(PDU_IT_IO_UNUM32, 1, 12600);
    // Starts at neither 0 nor the expected value, so an output left unwritten would show.
    uint32_t mv = 1;
    ASSERT_TRUE(ptb::Dpdu_ReadVBatt(module, mv, error_)) << error_;
    EXPECT_EQ(mv, 12600u);
    // The call succeeds but hands out an item of another type; its number must not be taken for a
    // voltage.
    FAKE(fake_set_ioctl_output)(0x1001, 1, 12600);
    EXPECT_FALSE(ptb::Dpdu_ReadVBatt(module, mv, error_));
    EXPECT_EQ(error_, "Dpdu_ReadVBatt: unexpected output item type");
    // A failed read resets the output, so the 12600 of the earlier call does not linger.
    EXPECT_EQ(mv, 0u);
    FAKE(fake_push_result)("PDUIoCtl", 0x62);
    EXPECT_FALSE(ptb::Dpdu_ReadVBatt(module, mv, error_));
    EXPECT_EQ(error_, "Dpdu_ReadVBatt: PDUIoCtl failed: 0x62");
    EXPECT_FALSE(ptb::Dpdu_ReadVBatt(module + 50, mv, error_));
    EXPECT_EQ(error_, "Dpdu_ReadVBatt: invalid module handle");
    // The item of the unexpected type has to be destroyed as well, not just the one that was read.
    EXPECT_EQ(FAKE(fake_live_items)(), 0);
}

} // namespace
