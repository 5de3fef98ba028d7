// PassThruWriteMsgs on a channel whose link lives in the fake library: what reaches the link
// is read from the journal of primitives.
#include "fake_channel_fixture.h"
#include "periodic_msgs.h"
#include "write_msgs.h"

#include <chrono>
#include <thread>

namespace {

// Each test fills a vector with Msg, passes it through write and then reads sent() and the
// channel's fields. The base fixture supplies the channel and the fake link, so a test only sets
// what differs for its case.
class Write : public fakefix::FakeChannel {
  protected:
    void SetUp() override {
        FakeChannel::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the next statement would use a channel that may not have been set up.
        if (!HasFatalFailure()) channel().useIso15765ComParams = true;
    }
    // The first four data bytes are the CAN id, high byte first: 00 00 07 E0 is 0x7E0. The record
    // starts zeroed, so bytes past the data are 0. Nothing here checks the size, so data must fit
    // in the Data array.
    static PASSTHRU_MSG Msg(std::vector<uint8_t> data, uint32_t txFlags = 0x40) {
        PASSTHRU_MSG m{};
        m.ProtocolID = 6;
        m.TxFlags = txFlags;
        m.DataSize = uint32_t(data.size());
        std::copy(data.begin(), data.end(), m.Data);
        return m;
    }
    // The count goes both ways: n is overwritten with the number of records before the call,
    // whatever it held, and afterwards holds what WriteMsgs reported.
    uint32_t write(std::vector<PASSTHRU_MSG>& msgs, uint32_t& n) {
        n = uint32_t(msgs.size());
        return ptb::WriteMsgs(kChannel, msgs.data(), &n, 0);
    }
};

TEST_F(Write, EmptyRecordsAreSkippedAndAnOversizedOneStopsTheCall) {
    channel().protocolId = 5;
    std::vector<PASSTHRU_MSG> msgs = {Msg({}), Msg({0x00, 0x00, 0x01, 0x23, 0x11}), Msg({})};
    uint32_t n = 0;
    EXPECT_EQ(write(msgs, n), STATUS_NOERROR);
    // Three records go in and one is counted: n is the number sent, not the number looked at.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(channel().sentBuffers.size(), 1u);

    msgs = {Msg({0x00, 0x00, 0x01, 0x23, 0x11}), Msg({0x01})};
    // One more than the 4128 bytes Data can hold. Only the field is changed, so the refusal has to
    // come from DataSize. The valid record before it has already gone out, hence a count of 1
    // beside the error.
    msgs[1].DataSize = 4129;
    EXPECT_EQ(write(msgs, n), ERR_INVALID_MSG);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ptb::LastErrorText(), "Invalid message: DataSize exceeds buffer");

    msgs = {Msg({}), Msg({})};
    // With nothing but empty records there is nothing to send, and that is reported as a failure,
    // unlike the mixed list above.
    EXPECT_EQ(write(msgs, n), ERR_FAILED);
    EXPECT_EQ(n, 0u);
}

TEST_F(Write, EntryChecks) {
    std::vector<PASSTHRU_MSG> msgs = {Msg({0x00, 0x00, 0x07, 0xE0, 0x3E})};
    uint32_t n = 1;
    EXPECT_EQ(ptb::WriteMsgs(kChannel, nullptr, &n, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(ptb::WriteMsgs(kChannel, msgs.data(), nullptr, 0), ERR_NULL_PARAMETER);
    // An address this low is not null but cannot be a real record, so it must be refused without
    // being read.
    EXPECT_EQ(ptb::WriteMsgs(kChannel, reinterpret_cast<PASSTHRU_MSG*>(0x8000), &n, 0),
              ERR_NULL_PARAMETER);
    EXPECT_EQ(ptb::LastErrorText(), "PassThruWriteMsgs: pMsg pointer too small (ABI mismatch)");
    EXPECT_EQ(ptb::WriteMsgs(kChannel + 1, msgs.data(), &n, 0), ERR_INVALID_CHANNEL_ID);
    // A count of zero gets the same code as a null pointer, although both pointers are valid here.
    n = 0;
    EXPECT_EQ(ptb::WriteMsgs(kChannel, msgs.data(), &n, 0), ERR_NULL_PARAMETER);
    uint32_t count = 0;
    // Reading address 16 directly would crash the process; the guarded read has to return false
    // instead.
    EXPECT_FALSE(ptb::ReadCountGuarded(reinterpret_cast<const uint32_t*>(uintptr_t(16)), count));

    // No-ECU mode without a link sends nothing and reports the caller's count.
    ptb::Settings().Profile.NoEcuMode = true;
    channel().linkHandle = 0;
    // Only one record exists behind the pointer, so the count of 3 also requires that this path
    // does not walk the records.
    n = 3;
    EXPECT_EQ(ptb::WriteMsgs(kChannel, msgs.data(), &n, 0), STATUS_NOERROR);
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logHas("NoEcuMode: DPDU TX suppressed (no link) count=3"));
}

// One row of the table: the settings, the bytes written and the single journal entry expected, as
// upper-case hex pairs. The label becomes part of the test name, so it may hold only letters,
// digits and underscores and must be unique.
struct IsoWriteCase {
    const char* label;
    ptb::BridgeVariant backend;
    bool qrt;
    std::vector<uint8_t> data;
    const char* linkGets;
};

class IsoWrites : public Write, public ::testing::WithParamInterface<IsoWriteCase> {};

TEST_P(IsoWrites, WhatTheLinkReceives) {
    const IsoWriteCase& c = GetParam();
    auto& s = ptb::Settings();
    s.Backend.Type = c.backend;
    s.Host.Qrt = c.qrt;
    s.J2534.WriteUsesSendRecv = false;
    // The fake link has its own switch for this backend, which must agree with Backend.Type or the
    // two sides would follow different rules.
    link_->trx4410Can = c.backend == ptb::BridgeVariant::TRX4410;
    std::vector<PASSTHRU_MSG> msgs = {Msg(c.data)};
    uint32_t n = 0;
    ASSERT_EQ(write(msgs, n), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(sent(), std::vector<std::string>{c.linkGets});
    // The ids hold for the whole table. The receive id is the transmit id plus 8: 0x7E0 gives
    // 0x7E8. The 0x7DF row fits too, because its id is rewritten to 0x7E0.
    EXPECT_EQ(channel().flowControlTxId, 0x7E0u);
    EXPECT_EQ(channel().lastRxCanId, 0x7E8u);
    EXPECT_TRUE(channel().comParamIdsTried);
    if (c.backend == ptb::BridgeVariant::Brio) {
        EXPECT_TRUE(logHas("Dpdu_SetIso15765Ids: Brio3 set IDs tx=0x7E0 rx=0x7E8 fmtTx=0 fmtRx=0"));
    }
}

using B = ptb::BridgeVariant;

// The first two rows differ in the bytes after the length byte 02: service 10 keeps that byte, 1A
// loses it, and both lose the four id bytes. The third row repeats the first row's data on the
// other backend, so only the backend explains the different result.
INSTANTIATE_TEST_SUITE_P(Table, IsoWrites,
                         ::testing::Values(IsoWriteCase{"ListedServiceKeepsItsPci",
                                                        B::Brio,
                                                        false,
                                                        {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03},
                                                        "02 10 03"},
                                           IsoWriteCase{"OtherServiceLosesItsPci",
                                                        B::Brio,
                                                        false,
                                                        {0x00, 0x00, 0x07, 0xE0, 0x02, 0x1A, 0x87},
                                                        "1A 87"},
                                           IsoWriteCase{"Trx4410KeepsTheFullFrame",
                                                        B::TRX4410,
                                                        false,
                                                        {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, 0x03},
                                                        "00 00 07 E0 02 10 03"},
                                           IsoWriteCase{"QrtRewritesTheFunctionalId",
                                                        B::Brio,
                                                        true,
                                                        {0x00, 0x00, 0x07, 0xDF, 0x02, 0x3E, 0x00},
                                                        "00 00 07 E0 02 3E 00"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Write, SoftwareIsoTpCutsTheMessageIntoFrames) {
    link_->dpduRawMode = true;
    channel().swIsoTp = true;
    channel().swIsoTpTxId = 0x7E0;
    std::vector<uint8_t> data = {0x00, 0x00, 0x07, 0xE0};
    // Twenty payload bytes, 0x14 in the first frame's length. That frame carries 6 (B0 to B5) and
    // the two consecutive frames 7 each, 6 + 7 + 7 = 20, so the last frame is exactly full and
    // needs no padding.
    for (uint8_t i = 0; i < 20; ++i)
        data.push_back(uint8_t(0xB0 + i));
    std::vector<PASSTHRU_MSG> msgs = {Msg(data)};
    uint32_t n = 0;
    ASSERT_EQ(write(msgs, n), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "00 00 07 E0 10 14 B0 B1 B2 B3 B4 B5",
                          "00 00 07 E0 21 B6 B7 B8 B9 BA BB BC",
                          "00 00 07 E0 22 BD BE BF C0 C1 C2 C3",
                      }));
    EXPECT_EQ(fakefix::g_sleeps, (std::vector<uint32_t>{1, 1})) << "a pause after each CF";

    FAKE(fake_reset)();
    // This record carries no id and starts with its own length byte 02. It must not be framed
    // again; the id in front of it on the link equals the swIsoTpTxId set above.
    msgs = {Msg({0x02, 0x10, 0x03, 0, 0, 0, 0, 0}, 0)};
    ASSERT_EQ(write(msgs, n), STATUS_NOERROR);
    EXPECT_EQ(sent(), std::vector<std::string>{"00 00 07 E0 02 10 03 00 00 00 00 00"})
        << "framed by the application";

    // Above 4095 bytes the 12-bit length would wrap: refused, nothing sent.
    FAKE(fake_reset)();
    // Four id bytes and 4096 of payload make 4100, which still fits the record's buffer, so the
    // ISO-TP limit is what refuses it and not the DataSize check.
    msgs = {Msg(std::vector<uint8_t>(4 + 4096, 0x55))};
    msgs[0].Data[0] = msgs[0].Data[1] = 0;
    EXPECT_EQ(write(msgs, n), ERR_INVALID_MSG);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ptb::LastErrorText(), "Invalid message: ISO-TP payload exceeds 4095 bytes");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Write, AnApplicationFlowControlFrameTurnsAutomaticFlowControlOff) {
    std::vector<PASSTHRU_MSG> msgs = {Msg({0x00, 0x00, 0x07, 0xE0, 0x30, 0x00, 0x00})};
    uint32_t n = 0;
    {
        // The exemption lasts as long as this object lives. The same frame is written again after
        // the block, so the guard is the only difference between the two results.
        ptb::OwnFlowControlWrite own; // the read path's own frame is exempt
        ASSERT_EQ(write(msgs, n), STATUS_NOERROR);
    }
    EXPECT_TRUE(channel().autoFlowControl);
    ASSERT_EQ(write(msgs, n), STATUS_NOERROR);
    EXPECT_FALSE(channel().autoFlowControl);
}

} // namespace

namespace {

TEST_F(Write, PeriodicMessagesAreSentAtTheirIntervals) {
    // The sender's passes read the manual clock: each step of it is followed by the sends it
    // makes due, exactly, and never one more.
    struct Stopper {
        // As a destructor this also runs when an ASSERT leaves the test early, so the sender
        // thread cannot outlive the test body.
        ~Stopper() { ptb::StopPeriodicThread(); } // before the fake library goes
    } stopper;
    channel().protocolId = 5;
    link_->dpduRawMode = true;
    PASSTHRU_MSG fast = Msg({0x00, 0x00, 0x01, 0x00, 0xAA}, 0);
    PASSTHRU_MSG slow = Msg({0x00, 0x00, 0x02, 0x00, 0xBB}, 0);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(ptb::StartPeriodicMsg(kChannel, &fast, &a, 0), ERR_INVALID_TIME_INTERVAL);
    EXPECT_EQ(ptb::StartPeriodicMsg(kChannel, nullptr, &a, 100), ERR_NULL_PARAMETER);
    EXPECT_EQ(ptb::StartPeriodicMsg(kChannel + 1, &fast, &a, 100), ERR_INVALID_CHANNEL_ID);
    // Tallies the journal by exact frame text, fast first and slow second; each comparison adds 0
    // or 1.
    auto counts = [&] {
        std::pair<size_t, size_t> n{0, 0};
        for (const auto& d : sent()) {
            n.first += d == "00 00 01 00 AA";
            n.second += d == "00 00 02 00 BB";
        }
        return n;
    };
    auto setTick = [](uint32_t t) {
        // The sender thread reads the tick while the test changes it, so the write takes the
        // clock's lock.
        std::lock_guard<std::mutex> g(fakefix::g_clockLock);
        fakefix::g_tick = t;
    };
    const uint32_t start = 100000;
    setTick(start);
    ASSERT_EQ(ptb::StartPeriodicMsg(kChannel, &fast, &a, 100), STATUS_NOERROR);
    ASSERT_EQ(ptb::StartPeriodicMsg(kChannel, &slow, &b, 250), STATUS_NOERROR);
    EXPECT_EQ(b, a + 1);
    // Steps of 50 divide both intervals, so every due time falls exactly on a step.
    for (uint32_t ms = 50; ms <= 1050; ms += 50) {
        setTick(start + ms);
        // Whole division gives the sends due so far: at 250 ms, 2 fast and 1 slow.
        const std::pair<size_t, size_t> due{ms / 100, ms / 250};
        // The deadline uses real time because the manual clock stands still during the wait. A
        // missing or surplus send never equals the due pair, so the loop runs out and the
        // assertion fails.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (counts() != due && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(counts(), due) << "at " << ms << " ms";
    }
    EXPECT_EQ(ptb::StopPeriodicMsg(kChannel, a), STATUS_NOERROR);
    EXPECT_EQ(ptb::StopPeriodicMsg(kChannel, b), STATUS_NOERROR);
    EXPECT_EQ(ptb::StopPeriodicMsg(kChannel, a), ERR_INVALID_MSG_ID);
    ptb::StopPeriodicThread();
    // Read after the thread has stopped, so the totals are final: 1050 / 100 = 10 and 1050 / 250 =
    // 4.
    EXPECT_EQ(counts(), (std::pair<size_t, size_t>{10, 4}));
}

TEST_F(Write, FiltersAndTheirMatchingRule) {
    PASSTHRU_MSG mask = Msg({0xFF, 0xFF, 0xFF, 0xFF}), pattern = Msg({0x00, 0x00, 0x07, 0xE8});
    uint32_t id = 0;
    // A flow control filter needs a flow control message. The refusal must come before anything is
    // stored, as the empty list below shows.
    EXPECT_EQ(ptb::StartMsgFilter(kChannel, FLOW_CONTROL_FILTER, &mask, &pattern, nullptr, &id),
              ERR_NULL_PARAMETER);
    EXPECT_TRUE(channel().filters.empty());
    EXPECT_EQ(ptb::StartMsgFilter(kChannel, 4, &mask, &pattern, nullptr, &id),
              ERR_INVALID_FILTER_ID);
    EXPECT_EQ(ptb::LastErrorText(), "Invalid filter type");

    // e8 is one byte longer than the four-byte mask, so a match must look only at the masked
    // bytes.
    const PASSTHRU_MSG e8 = Msg({0x00, 0x00, 0x07, 0xE8, 0x62}), e9 = Msg({0x00, 0x00, 0x07, 0xE9});
    PASSTHRU_MSG anyMask = Msg({}), otherProto = Msg({});
    // An empty mask compares no data, which leaves the protocol to decide: 0 matches any, while 5
    // does not match these messages of protocol 6.
    anyMask.ProtocolID = 0;
    otherProto.ProtocolID = 5;
    using F = std::vector<ptb::MsgFilterEntry>;
    auto entry = [](uint32_t type, const PASSTHRU_MSG& m, const PASSTHRU_MSG& p) {
        ptb::MsgFilterEntry f;
        f.filterType = type;
        f.mask = m;
        f.pattern = p;
        return f;
    };
    // With no filters everything passes. A pass or flow control filter lets through only what it
    // matches, while a block filter alone stops its matches and lets the rest through.
    const struct {
        F filters;
        bool e8, e9;
    } rows[] = {{{}, true, true},
                {{entry(PASS_FILTER, mask, pattern)}, true, false},
                {{entry(FLOW_CONTROL_FILTER, mask, pattern)}, true, false},
                {{entry(BLOCK_FILTER, mask, pattern)}, false, true},
                {{entry(PASS_FILTER, anyMask, anyMask)}, true, true},
                {{entry(PASS_FILTER, otherProto, otherProto)}, false, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(ptb::PassesFilters(r.filters, e8), r.e8);
        EXPECT_EQ(ptb::PassesFilters(r.filters, e9), r.e9);
    }

    ASSERT_EQ(ptb::StartMsgFilter(kChannel, PASS_FILTER, &mask, &pattern, nullptr, &id),
              STATUS_NOERROR);
    EXPECT_EQ(ptb::StopMsgFilter(kChannel, id), STATUS_NOERROR);
    EXPECT_EQ(ptb::StopMsgFilter(kChannel, id), ERR_INVALID_FILTER_ID);
    uint32_t next = 0;
    // The same filter again, after the first was stopped: its old id must not be handed out a
    // second time.
    ASSERT_EQ(ptb::StartMsgFilter(kChannel, PASS_FILTER, &mask, &pattern, nullptr, &next),
              STATUS_NOERROR);
    EXPECT_EQ(next, id + 1) << "ids only increase";
}

} // namespace
