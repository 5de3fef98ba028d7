// The host-profile adjustments: Zephra's identifier check, the QRT wake-up on a channel's link
// (at connect and before the first message) and the response PASS filters.
#include "byte_order.h"
#include "fake_channel_fixture.h"
#include "periodic_msgs.h"
#include "profile_compat.h"
#include "write_msgs.h"

namespace {

// The wake-up is due only with a connected module, so SetUp marks one as connected in the device
// state without opening it. TearDown takes the mark back before the base fixture cleans up.
class Profiles : public fakefix::FakeChannel {
  protected:
    void SetUp() override {
        FakeChannel::SetUp();
        auto& d = ptb::Device();
        d.moduleConnected = true;
        d.moduleHandle = 1;
    }
    void TearDown() override {
        ptb::Device().moduleConnected = false;
        ptb::Device().moduleHandle = 0;
        FakeChannel::TearDown();
    }
};

TEST_F(Profiles, ZephraReplacesImplausibleIds) {
    ptb::Settings().Host.Zephra = true;
    // The rows mark the limits: a TX ID of 0x600 is kept and 0x5FF becomes 0x7E0, while an RX ID
    // of 0 or 0x5FF becomes 0x7E8. Only a replaced TX ID is logged, so the last row changes its RX
    // ID silently.
    const struct {
        uint32_t tx, rx, txAfter, rxAfter;
        bool logged;
    } rows[] = {{0x123, 0, 0x7E0, 0x7E8, true},
                {0x7DF, 0x7E8, 0x7DF, 0x7E8, false},
                {0x5FF, 0x7E8, 0x7E0, 0x7E8, true},
                {0x600, 0x5FF, 0x600, 0x7E8, false}};
    for (const auto& r : rows) {
        uint32_t tx = r.tx, rx = r.rx;
        // The log keeps growing from row to row, so the count from before the call is taken off.
        const size_t before = fakefix::CountOf(Log(), "ZEPHRA: suspicious");
        ptb::CheckZephraTxId(tx, rx);
        EXPECT_EQ(tx, r.txAfter) << std::hex << r.tx;
        EXPECT_EQ(rx, r.rxAfter) << std::hex << r.tx;
        EXPECT_EQ(fakefix::CountOf(Log(), "ZEPHRA: suspicious") - before, r.logged ? 1u : 0u);
    }
    EXPECT_TRUE(logHas("ZEPHRA: suspicious ISO15765 TX ID 0x123; using default 0x7E0"));
    ptb::Settings().Host.Zephra = false;
    uint32_t tx = 0x123, rx = 0;
    ptb::CheckZephraTxId(tx, rx);
    EXPECT_EQ(tx, 0x123u) << "other profiles keep their ids";
}

TEST_F(Profiles, QrtWakeupOncePerChannel) {
    ptb::Settings().Host.Qrt = true;
    ptb::ChannelRecord& ch = channel();
    ptb::RunQrtWakeup(ch);
    EXPECT_EQ(sent(), (std::vector<std::string>{"02 10 03", "02 3E 00"}));
    // One pause of 25 goes with each frame.
    EXPECT_EQ(fakefix::g_sleeps, (std::vector<uint32_t>{25, 25}));
    EXPECT_TRUE(logHas("[QRT] Injecting wake-up TX=0x7E0 data=02 10 03"));
    EXPECT_TRUE(ch.qrtWakeupDone);
    // The second call finds the channel marked as done and sends nothing, so the total stays at 2.
    ptb::RunQrtWakeup(ch);
    EXPECT_EQ(sent().size(), 2u);

    // Both frames off: nothing sent, and the channel counts as woken up all the same.
    FAKE(fake_reset)();
    // The mark is cleared by hand; otherwise the call would end before it looked at the two frame
    // settings.
    ch.qrtWakeupDone = false;
    ptb::Settings().QRT.InjectSessionStart = ptb::Settings().QRT.InjectTesterPresent = false;
    ptb::RunQrtWakeup(ch);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(ch.qrtWakeupDone);

    // Not for other protocols, PCMflash hosts or without a module.
    ptb::Settings().QRT.InjectSessionStart = true;
    // Works on a copy with the mark cleared, so each check varies one condition and the fixture's
    // channel stays as it is. The host flag and the module state lie outside the record; the flag
    // is put back before the module is taken away, so that the last check depends on the module
    // alone.
    const auto due = [&](auto change) {
        ptb::ChannelRecord c = channel();
        c.qrtWakeupDone = false;
        change(c);
        return ptb::QrtWakeupDue(c);
    };
    EXPECT_TRUE(due([](ptb::ChannelRecord&) {}));
    EXPECT_FALSE(due([](ptb::ChannelRecord& c) { c.protocolId = 5; }));
    EXPECT_FALSE(due([](ptb::ChannelRecord& c) { c.linkHandle = 0; }));
    ptb::Settings().Host.PcmflashHost = true;
    EXPECT_FALSE(due([](ptb::ChannelRecord&) {}));
    ptb::Settings().Host.PcmflashHost = false;
    ptb::Device().moduleConnected = false;
    EXPECT_FALSE(due([](ptb::ChannelRecord&) {}));
}

TEST_F(Profiles, QrtWakeupPrecedesTheFirstMessage) {
    ptb::Settings().Host.Qrt = true;
    ptb::Settings().J2534.WriteUsesSendRecv = false;
    PASSTHRU_MSG m{};
    m.ProtocolID = 6;
    m.TxFlags = 0x40;
    // The first four bytes are the CAN ID 0x7E0, high byte first, and 02 3E 00 is the data behind
    // it.
    const uint8_t request[] = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x3E, 0x00};
    std::copy(std::begin(request), std::end(request), m.Data);
    m.DataSize = sizeof request;
    uint32_t n = 1;
    ASSERT_EQ(ptb::WriteMsgs(kChannel, &m, &n, 0), STATUS_NOERROR) << ptb::LastErrorText();
    // WriteMsgs also reports through n, so it is set again before the next call.
    n = 1;
    ASSERT_EQ(ptb::WriteMsgs(kChannel, &m, &n, 0), STATUS_NOERROR);
    const auto frames = sent();
    // Two wake-up frames and two messages make 4; a wake-up before each message would make 6.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], "02 10 03");
    EXPECT_EQ(frames[1], "02 3E 00");
    EXPECT_EQ(frames[2], frames[3]) << "the second message comes without a wake-up";
    EXPECT_TRUE(channel().qrtWakeupDone);
}

TEST_F(Profiles, ResponsePassFilters) {
    ptb::ChannelRecord ch;
    // Starting at 7 shows that the ids come from the channel's own counter: the filters get 7 and
    // 8.
    ch.nextFilterId = 7;
    ptb::InstallResponsePassFilters(ch);
    ASSERT_EQ(ch.filters.size(), 2u);
    // The first mask compares all 11 bits and so passes 0x7E8 alone. The second leaves out the low
    // three.
    const uint32_t masks[] = {0x7FF, 0x7F8};
    for (size_t i = 0; i < 2; ++i) {
        const auto& f = ch.filters[i];
        EXPECT_EQ(f.filterId, 7 + i);
        EXPECT_EQ(f.filterType, PASS_FILTER);
        EXPECT_EQ(f.pattern.ProtocolID, 6u);
        EXPECT_EQ(f.pattern.DataSize, 4u);
        EXPECT_EQ(ptb::ReadBe32(f.pattern.Data), 0x7E8u);
        EXPECT_EQ(ptb::ReadBe32(f.mask.Data), masks[i]);
        EXPECT_EQ(f.flowControl.DataSize, 0u);
    }
    // The second filter passes 0x7E8 to 0x7EF and nothing else.
    PASSTHRU_MSG m{};
    m.ProtocolID = 6;
    // Four bytes of CAN ID and one byte of data.
    m.DataSize = 5;
    const std::vector<ptb::MsgFilterEntry> second = {ch.filters[1]};
    // Under the mask 0x7F8 the ID 0x7EF becomes 0x7E8 and passes, while 0x7E7 becomes 0x7E0 and
    // 0x7F0 stays 0x7F0, so both are held back.
    for (uint32_t id : {0x7E7u, 0x7E8u, 0x7EFu, 0x7F0u}) {
        ptb::WriteBe32(m.Data, id);
        EXPECT_EQ(ptb::PassesFilters(second, m), id >= 0x7E8 && id <= 0x7EF) << std::hex << id;
    }

    // Configured pairs take the place of the two default filters, one filter for the response ID
    // of each pair. The mask 0x1FFFFFFF covers all 29 bits, so the second filter passes 0x7E9 and
    // no neighbour.
    ptb::Settings().QRT.Pairs = {{0x7E0, 0x7E8}, {0x7E1, 0x7E9}};
    ptb::ChannelRecord paired;
    ptb::InstallResponsePassFilters(paired);
    ASSERT_EQ(paired.filters.size(), 2u);
    EXPECT_EQ(ptb::ReadBe32(paired.filters[1].pattern.Data), 0x7E9u);
    EXPECT_EQ(ptb::ReadBe32(paired.filters[1].mask.Data), 0x1FFFFFFFu);
}

} // namespace
