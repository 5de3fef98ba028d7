// PassThruReadMsgs on a channel whose link lives in the fake library: the fake's queued results
// are what the link delivers; flow-control frames the bridge answers with are read from the
// journal of primitives.
#include "fake_channel_fixture.h"
#include "read_msgs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs single reads against the fake link. The buffer and the count stay in the fixture after a
// call, so a test can check both what was returned and what was left untouched.
class Read : public fakefix::FakeChannel {
  protected:
    // Results come out of the fake in the order they were pushed, one per read.
    static void arrive(const Bytes& frame) {
        FAKE(fake_push_event_result)(frame.data(), uint32_t(frame.size()));
    }
    // One call with room for `room` records; the first record's data as hex.
    uint32_t read(uint32_t timeoutMs, uint32_t room = 1) {
        // Fresh zeroed records for each call, so a non-zero field afterwards was written by this
        // call. `room` must be at least 1 because the next line writes to the first record. The
        // count goes in as the room and comes back as the number delivered.
        msgs_.assign(room, PASSTHRU_MSG{});
        msgs_[0].RxStatus = 0xDEAD; // the record is cleared before it is filled
        count_ = room;
        return ptb::ReadMsgs(kChannel, msgs_.data(), &count_, timeoutMs);
    }
    // Prints exactly DataSize bytes, so one string comparison checks length and content together.
    // The identifier is the first four bytes, high byte first: 0x7E8 reads 00 00 07 E8.
    std::string data() const {
        std::string t;
        for (uint32_t i = 0; i < msgs_[0].DataSize; ++i)
            t += (i ? " " : "") + ptb::ToHex2Upper(msgs_[0].Data[i]);
        return t;
    }
    std::vector<PASSTHRU_MSG> msgs_;
    uint32_t count_ = 0;
};

TEST_F(Read, OneMessagePerCallAndTheEmptyResults) {
    for (int i = 0; i < 3; ++i)
        arrive({0x62, 0xF1, uint8_t(0x90 + i)});
    // The queued results carry no identifier, so this one is put in front of them: four bytes of
    // id and three of payload make the seven expected below.
    channel().lastRxCanId = 0x7E8;
    ASSERT_EQ(read(100, 10), STATUS_NOERROR);
    EXPECT_EQ(count_, 1u);
    EXPECT_EQ(data(), "00 00 07 E8 62 F1 90");
    EXPECT_EQ(msgs_[0].ProtocolID, 6u);
    EXPECT_EQ(msgs_[0].RxStatus, 0u);
    EXPECT_EQ(msgs_[0].Timestamp, 0u) << "D-PDU results carry no time stamp";
    EXPECT_EQ(msgs_[1].DataSize, 0u) << "the second record is left alone";
    // These two calls take the second and third results. Only the last is compared, and its 92
    // shows that none was lost or repeated.
    ASSERT_EQ(read(0), STATUS_NOERROR);
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(data(), "00 00 07 E8 62 F1 92");

    // An empty queue has two codes: buffer empty when the caller did not want to wait, time-out
    // when it did. In both cases the count must come back as 0.
    EXPECT_EQ(read(0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(count_, 0u);
    fakefix::g_sleeps.clear();
    EXPECT_EQ(read(100), ERR_TIMEOUT);
    EXPECT_GE(fakefix::g_sleeps.size(), 100u) << "polled for the whole time-out";

    // Entry checks.
    EXPECT_EQ(ptb::ReadMsgs(kChannel, nullptr, &count_, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(ptb::ReadMsgs(kChannel, msgs_.data(), nullptr, 0), ERR_NULL_PARAMETER);
    // Room for zero records is refused with the same code as a null pointer. The count then goes
    // back to 1, so that the next two calls can fail only for the channel id and the closed
    // device.
    count_ = 0;
    EXPECT_EQ(ptb::ReadMsgs(kChannel, msgs_.data(), &count_, 0), ERR_NULL_PARAMETER);
    count_ = 1;
    EXPECT_EQ(ptb::ReadMsgs(kChannel + 1, msgs_.data(), &count_, 0), ERR_INVALID_CHANNEL_ID);
    ptb::Device().deviceOpen = false;
    EXPECT_EQ(ptb::ReadMsgs(kChannel, msgs_.data(), &count_, 0), ERR_DEVICE_NOT_CONNECTED);
    ptb::Device().deviceOpen = true;
}

// One row holds the channel state before the read, the result the link delivers and what must come
// out. The last two fields are not looked at when `delivered` is null, since the test returns
// before it reaches them.
struct HeaderCase {
    const char* label;
    uint32_t protocolId;
    bool rawLink;
    bool qrt;
    // 0 stands for no identifier learnt yet.
    uint32_t lastRxBefore;
    Bytes result;
    const char* delivered; // nullptr: dropped
    uint32_t lastRxAfter;
    bool headerLog;
};

class Headers : public Read, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(Headers, WhatTheApplicationGets) {
    const HeaderCase& c = GetParam();
    auto& s = ptb::Settings();
    s.Host.Qrt = c.qrt;
    if (c.qrt) {
        // In a pair the second id is the responder's. With nothing learnt, 0x7E9 is put in front
        // of the payload; with 0x7E8 learnt, the responder is not in the list and its frame is
        // dropped.
        s.QRT.DropOtherIsoTpRx = true;
        s.QRT.Pairs = {{0x7E1, 0x7E9}};
    }
    channel().protocolId = c.protocolId;
    channel().rawLink = c.rawLink;
    channel().lastRxCanId = c.lastRxBefore;
    arrive(c.result);
    // To the application a dropped frame looks just like an empty queue.
    if (!c.delivered) {
        EXPECT_EQ(read(0), ERR_BUFFER_EMPTY);
        EXPECT_EQ(count_, 0u);
        return;
    }
    ASSERT_EQ(read(0), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(data(), c.delivered);
    EXPECT_EQ(channel().lastRxCanId, c.lastRxAfter);
    EXPECT_EQ(logHas("PassThruReadMsgs: backend returned CAN header in non-raw mode; forwarding "
                     "as-is"),
              c.headerLog);
}

// The rows turn on whether the result already starts with an identifier. 00 00 07 E8 is recognised
// with nothing learnt, while 18 DA F1 10 is recognised in a row where that id was learnt before;
// neither gets a second header. A raw link and protocol 3 skip the step altogether, so nothing is
// learnt from their results and nothing is logged. Labels become test names and must be unique and
// free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, Headers,
    ::testing::Values(
        HeaderCase{"PayloadGetsTheLearntId",
                   6,
                   false,
                   false,
                   0x7E8,
                   {0x62, 0xF1, 0x90},
                   "00 00 07 E8 62 F1 90",
                   0x7E8,
                   false},
        HeaderCase{"HeaderOfTheBackendIsKeptAndLearnt",
                   6,
                   false,
                   false,
                   0,
                   {0x00, 0x00, 0x07, 0xE8, 0x02, 0x50, 0x03},
                   "00 00 07 E8 02 50 03",
                   0x7E8,
                   true},
        HeaderCase{"TheLearntIdAlsoCountsAsHeader",
                   5,
                   false,
                   false,
                   0x18DAF110,
                   {0x18, 0xDA, 0xF1, 0x10, 0x50},
                   "18 DA F1 10 50",
                   0x18DAF110,
                   true},
        HeaderCase{"RawLinkResultsPassAsTheyAre",
                   6,
                   true,
                   false,
                   0,
                   {0x00, 0x00, 0x07, 0xE8, 0x03},
                   "00 00 07 E8 03",
                   0,
                   false},
        HeaderCase{
            "NoIdKnownGivesZeros", 6, false, false, 0, {0x50, 0x03}, "00 00 00 00 50 03", 0, false},
        HeaderCase{"QrtFallsBackOnItsFirstPair",
                   6,
                   false,
                   true,
                   0,
                   {0x50, 0x03},
                   "00 00 07 E9 50 03",
                   0,
                   false},
        HeaderCase{
            "QrtDropsOtherResponders", 6, false, true, 0x7E8, {0x50, 0x03}, nullptr, 0, false},
        HeaderCase{"OtherProtocolsGetNoHeader",
                   3,
                   false,
                   false,
                   0,
                   {0x00, 0x00, 0x07, 0xE8, 0x01},
                   "00 00 07 E8 01",
                   0,
                   false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Read, FirstFramesGetOneAutomaticFlowControl) {
    ptb::Settings().Backend.Type = ptb::BridgeVariant::TRX4410;
    link_->trx4410Can = true; // the link takes the frame as the bridge writes it
    channel().flowControlTxId = 0x7E0;
    // After the identifier, 10 14 marks a first frame of a message of 0x014 = 20 bytes. The sender
    // then waits for flow control, which is why the bridge has to answer at once.
    const Bytes ff = {0x00, 0x00, 0x07, 0xE8, 0x10, 0x14, 0x62, 0xF1, 0x90, 0x01, 0x02, 0x03};
    arrive(ff);
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(data(), "00 00 07 E8 10 14 62 F1 90 01 02 03") << "the first frame is delivered";
    // 30 00 00 is clear to send, with no block limit and no minimum gap between frames.
    EXPECT_EQ(sent(), std::vector<std::string>{"00 00 07 E0 30 00 00"});
    EXPECT_TRUE(logHas("ISO15765: Auto-FC sent (txId=7E0, rxId=7E8)"));
    EXPECT_TRUE(channel().autoFlowControl) << "the bridge's own frame keeps it on";

    arrive(ff); // again within 50 ms
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(sent().size(), 1u);
    // The tick now stands exactly 50 ms after the answer, and the frame is answered again: the
    // hold covers less than 50 ms, not 50 itself.
    fakefix::g_tick += 50;
    arrive(ff);
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(sent().size(), 2u);

    // Without a request seen, the answer goes to the response id less 8.
    FAKE(fake_reset)();
    // Here 0x7EA must give 0x7E2. The fake was reset first, so the journal holds this one answer
    // only.
    channel().flowControlTxId = 0;
    arrive({0x00, 0x00, 0x07, 0xEA, 0x10, 0x14, 0x62, 0xF1, 0x90, 0x01, 0x02, 0x03});
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(sent(), std::vector<std::string>{"00 00 07 E2 30 00 00"});

    // An application that writes its own flow control gets none from the bridge.
    FAKE(fake_reset)();
    channel().autoFlowControl = false;
    // Moves past the 50 ms hold, so that the missing answer can only come from the cleared flag.
    fakefix::g_tick += 50;
    arrive(ff);
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_TRUE(sent().empty());
}

// The link hands over single CAN frames here and the bridge does the ISO-TP work itself: it takes
// frames from 0x7E8, answers on 0x7E0 and joins the pieces into one message.
class SoftwareIsoTp : public Read {
  protected:
    void SetUp() override {
        Read::SetUp();
        link_->dpduRawMode = true;
        channel().rawLink = true;
        channel().swIsoTp = true;
        channel().swIsoTpTxId = 0x7E0;
        channel().swIsoTpRxId = 0x7E8;
        // Both values reappear in the flow control the bridge sends, as the 08 and 14 after the
        // 30.
        channel().blockSize = 8;
        channel().stMin = 0x14;
    }
};

TEST_F(SoftwareIsoTp, FramesAreReassembledWithOneFlowControl) {
    arrive({0x00, 0x00, 0x07, 0xE9, 0x02, 0x50, 0x03}); // another responder: dropped
    // 10 0A announces 10 bytes. Six are in this frame, so only four of the next frame's seven are
    // taken (04 to 07) and 08 09 10 are thrown away as padding. With the identifier that makes the
    // 14 bytes checked below.
    arrive({0x00, 0x00, 0x07, 0xE8, 0x10, 0x0A, 0x62, 0xF1, 0x90, 0x01, 0x02, 0x03});
    arrive({0x00, 0x00, 0x07, 0xE8, 0x21, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10});
    ASSERT_EQ(read(100), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(data(), "00 00 07 E8 62 F1 90 01 02 03 04 05 06 07");
    EXPECT_EQ(msgs_[0].DataSize, 14u);
    // This flow control is filled up with zeros to eight data bytes, unlike the three-byte one
    // sent outside software ISO-TP.
    EXPECT_EQ(sent(), std::vector<std::string>{"00 00 07 E0 30 08 14 00 00 00 00 00"});
    EXPECT_FALSE(channel().reassembling);

    // A single frame of length 0 is the identifier alone; one without its id is the
    // responder's.
    arrive({0x00, 0x00, 0x07, 0xE8, 0x00});
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(data(), "00 00 07 E8");
    arrive({0x02, 0x7E, 0x00});
    // Moving the tick between arrival and read tells a fresh stamp from an old one.
    fakefix::g_tick += 1000;
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(data(), "00 00 07 E8 7E 00");
    EXPECT_EQ(msgs_[0].Timestamp, fakefix::g_tick) << "stamped with the tick when it was built";
}

TEST_F(SoftwareIsoTp, WrongSequenceNumberEndsTheReassembly) {
    // 0x14 = 20 bytes are 6 + 7 + 7, so frames 21 and 22 alone would complete the message. The 23
    // between them must end it for good, or the last frame would still deliver it.
    arrive({0x00, 0x00, 0x07, 0xE8, 0x10, 0x14, 0x62, 0xF1, 0x90, 0x01, 0x02, 0x03});
    arrive({0x00, 0x00, 0x07, 0xE8, 0x21, 1, 2, 3, 4, 5, 6, 7});
    arrive({0x00, 0x00, 0x07, 0xE8, 0x23, 1, 2, 3, 4, 5, 6, 7}); // 2 expected
    arrive({0x00, 0x00, 0x07, 0xE8, 0x22, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(read(0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(count_, 0u);
    EXPECT_FALSE(channel().reassembling);

    // The escape form of the first frame is not carried: dropped, nothing answered.
    FAKE(fake_reset)();
    // A 12-bit length of 0 means that the real length follows in four bytes, here 0x1000 = 4096.
    arrive({0x00, 0x00, 0x07, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x62, 0xF1});
    EXPECT_EQ(read(0), ERR_BUFFER_EMPTY);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Read, PassFilterDropsOtherIdentifiers) {
    ptb::MsgFilterEntry f;
    f.filterType = PASS_FILTER;
    f.mask.DataSize = f.pattern.DataSize = 4;
    // All mask bits are set, so the whole identifier is compared and 0x7E9 fails on its last byte.
    // Pattern bytes 0 and 1 are not written here and have to be zero for 0x7E8 to match.
    f.mask.Data[0] = f.mask.Data[1] = f.mask.Data[2] = f.mask.Data[3] = 0xFF;
    f.pattern.Data[2] = 0x07;
    f.pattern.Data[3] = 0xE8;
    channel().filters.push_back(f);
    arrive({0x00, 0x00, 0x07, 0xE9, 0x02, 0x50, 0x03});
    EXPECT_EQ(read(0), ERR_BUFFER_EMPTY);
    arrive({0x00, 0x00, 0x07, 0xE9, 0x02, 0x50, 0x03});
    // A filtered frame does not end the wait; the call runs on to its time-out.
    EXPECT_EQ(read(10), ERR_TIMEOUT);
    arrive({0x00, 0x00, 0x07, 0xE8, 0x02, 0x50, 0x03});
    EXPECT_EQ(read(0), STATUS_NOERROR);
}

TEST_F(Read, NoEcuModeWaitsAndDeliversNothing) {
    auto& s = ptb::Settings();
    s.Profile.NoEcuMode = true;
    fakefix::g_sleeps.clear();
    // The call succeeds with a count of 0, so an application has to look at the count and not only
    // at the return code.
    ASSERT_EQ(read(5000), STATUS_NOERROR);
    EXPECT_EQ(count_, 0u);
    uint32_t waited = 0;
    // The wait may be split into many short sleeps, so their sum is checked.
    for (uint32_t ms : fakefix::g_sleeps)
        waited += ms;
    EXPECT_GE(waited, 200u);
    EXPECT_LE(waited, 202u) << "NoEcuTimeoutMs bounds the wait";
    // What the link delivers meanwhile is dropped.
    arrive({0x62, 0xF1, 0x90});
    ASSERT_EQ(read(5000), STATUS_NOERROR);
    EXPECT_EQ(count_, 0u);
    s.Profile.NoEcuMode = false;
    // With the mode off for one call, the empty queue proves that the frame was consumed and not
    // merely held back.
    EXPECT_EQ(read(0), ERR_BUFFER_EMPTY);
    s.Profile.NoEcuMode = true;

    s.Backend.Type = ptb::BridgeVariant::TRX4410;
    fakefix::g_sleeps.clear();
    ASSERT_EQ(read(50), STATUS_NOERROR);
    // Here the wait is one sleep of the full time-out, not a series of polls.
    EXPECT_EQ(fakefix::g_sleeps, std::vector<uint32_t>{50});
}

TEST_F(Read, BenchModeGivesAFrameEvery500Ms) {
    ptb::Settings().Bench.BenchEnabled = true;
    channel().protocolId = 5;
    // With no link behind the channel, the frame can only come from the bridge itself: id 0x100
    // and eight zero bytes.
    channel().linkHandle = 0;
    fakefix::g_tick += 1000;
    ASSERT_EQ(read(0), STATUS_NOERROR);
    EXPECT_EQ(data(), "00 00 01 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(msgs_[0].Timestamp, fakefix::g_tick);
    EXPECT_EQ(read(0), ERR_BUFFER_EMPTY);
    // 400 ms plus a wait of up to 50 stays under 500, so nothing is due yet. The next 100 ms reach
    // the limit.
    fakefix::g_tick += 400;
    EXPECT_EQ(read(50), ERR_TIMEOUT);
    fakefix::g_tick += 100;
    EXPECT_EQ(read(50), STATUS_NOERROR);
}

TEST_F(Read, LostSourcesFailTheCall) {
    // Only the kind is changed and no DoIP connection is set up, so the read has no source to ask.
    channel().kind = ptb::ChannelKind::NativeDoip;
    EXPECT_EQ(read(0), ERR_FAILED);
    EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP channel not initialized");

    channel().kind = ptb::ChannelKind::Dpdu;
    // One failing return is queued. The second read below fails without another, which shows that
    // the bridge remembers the loss.
    FAKE(fake_push_result)("PDUGetEventItem", PDU_ERR_COMM_PC_TO_VCI_FAILED);
    fakefix::g_sleeps.clear();
    EXPECT_EQ(read(100), ERR_FAILED);
    EXPECT_EQ(ptb::LastErrorText(), "Dpdu_Receive: comm lost");
    EXPECT_TRUE(logHas("CommLost: backoff 1000ms at PassThruReadMsgs"));
    EXPECT_EQ(read(0), ERR_FAILED) << "comm lost stays until the next connect";
    EXPECT_EQ(ptb::LastErrorText(), "VCI communication lost");
}

} // namespace
