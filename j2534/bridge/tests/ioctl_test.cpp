// PassThruIoctl: configuration parameters of a channel, the battery voltage over the fake
// library and its fallbacks, the K-Line initialisations and the requests answered without
// action.
#include "fake_dpdu_fixture.h"
#include "ioctl.h"
#include "settings_loader.h"

#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kCan = 41, kKLine = 42;

class Ioctl : public fakefix::FakeDpdu {
  protected:
    void SetUp() override {
        ptb::LoadConfigOnce(); // as the library's load does, before the fixture's settings
        FakeDpdu::SetUp();
        std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
        auto& d = ptb::Device();
        d.deviceOpen = true;
        d.channels.clear();
        d.lastBatteryValue = 0;
        d.dpduInitialised = d.moduleConnected = false;
        d.moduleHandle = 0;
        for (auto [id, proto] : {std::pair{kCan, 5u}, std::pair{kKLine, 3u}}) {
            ptb::ChannelRecord ch;
            ch.channelId = id;
            ch.protocolId = proto;
            ch.baudRate = 500000;
            d.channels.push_back(ch);
        }
    }
    void TearDown() override {
        {
            std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
            auto& d = ptb::Device();
            d.channels.clear();
            d.deviceOpen = d.dpduInitialised = d.moduleConnected = false;
            d.moduleHandle = 0;
        }
        FakeDpdu::TearDown();
    }
    ptb::ChannelRecord& channel(uint32_t id) { return *ptb::FindChannel(id); }
    bool logHas(const std::string& line) const {
        return Log().find("\r\n" + line + "\r\n") != std::string::npos;
    }
    // A list as a zero-initialising caller leaves it: the word after the count is padding 0,
    // which a record's value could be as well; only the pointer behind it tells the list.
    struct List {
        SCONFIG_LIST list;
        std::vector<SCONFIG> entries;
        explicit List(std::vector<SCONFIG> e) : entries(std::move(e)) {
            std::memset(&list, 0, sizeof list);
            list.NumOfParams = uint32_t(entries.size());
            list.ConfigPtr = entries.data();
        }
    };
};

TEST_F(Ioctl, ConfigurationParametersOfAChannel) {
    List set({{DATA_RATE, 250000}, {LOOPBACK, 1}, {ISO15765_BS, 0x108}, {ISO15765_STMIN, 20}});
    ASSERT_EQ(ptb::Ioctl(kCan, SET_CONFIG, &set.list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(ptb::LastErrorText(), "OK");
    EXPECT_EQ(channel(kCan).baudRate, 250000u);
    EXPECT_EQ(channel(kCan).blockSize, 8u) << "the low byte";
    EXPECT_EQ(channel(kCan).stMin, 20u);

    // Read back in place (no output list): stored values, LOOPBACK always 0, unset ones 0.
    List get({{DATA_RATE, 9}, {LOOPBACK, 9}, {ISO15765_BS, 9}, {0x20, 9}, {IGNITION_SENSE, 9}});
    ASSERT_EQ(ptb::Ioctl(kCan, GET_CONFIG, &get.list, nullptr), STATUS_NOERROR);
    const uint32_t expected[] = {250000, 0, 0x108, 0, 1};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(get.entries[i].Value, expected[i]) << i;
    }

    // No channel: only the ignition state is not 0.
    ASSERT_EQ(ptb::Ioctl(0, GET_CONFIG, &get.list, nullptr), STATUS_NOERROR);
    const uint32_t none[] = {0, 0, 0, 0, 1};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(get.entries[i].Value, none[i]) << i;

    // A separate output list gets no more entries than it declares; one without entries of
    // its own borrows the input's.
    SCONFIG room[2] = {{0, 0}, {0xEEEE, 0xEEEE}};
    SCONFIG_LIST out{1, room};
    ASSERT_EQ(ptb::Ioctl(kCan, GET_CONFIG, &get.list, &out), STATUS_NOERROR);
    EXPECT_EQ(room[0].Value, 250000u);
    EXPECT_EQ(room[1].Parameter, 0xEEEEu) << "untouched";
    SCONFIG_LIST borrow{0, nullptr};
    ASSERT_EQ(ptb::Ioctl(kCan, GET_CONFIG, &get.list, &borrow), STATUS_NOERROR);
    EXPECT_EQ(borrow.ConfigPtr, get.entries.data());
    EXPECT_EQ(borrow.NumOfParams, 5u);

    // Inputs the call refuses.
    SCONFIG_LIST empty, noEntries;
    std::memset(&empty, 0, sizeof empty);
    empty.ConfigPtr = get.entries.data();
    std::memset(&noEntries, 0, sizeof noEntries);
    noEntries.NumOfParams = 2;
    EXPECT_EQ(ptb::Ioctl(kCan, GET_CONFIG, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(ptb::Ioctl(kCan, GET_CONFIG, &empty, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(ptb::Ioctl(kCan, SET_CONFIG, &noEntries, nullptr), ERR_NULL_PARAMETER);
}

TEST_F(Ioctl, ASingleRecordInPlaceOfAList) {
    // The caller's memory behind the record holds no pointer.
    struct {
        SCONFIG config;
        uint64_t after = 0;
    } single{{DATA_RATE, 125000}};
    SCONFIG echoed{};
    ASSERT_EQ(ptb::Ioctl(kCan, SET_CONFIG, &single, &echoed), STATUS_NOERROR);
    EXPECT_EQ(channel(kCan).baudRate, 125000u);
    EXPECT_EQ(echoed.Value, 125000u);
    uint32_t value = 7;
    single.config = {0x20, 5};
    ASSERT_EQ(ptb::Ioctl(kCan, SET_CONFIG, &single, nullptr), STATUS_NOERROR);
    ASSERT_EQ(ptb::Ioctl(kCan, GET_CONFIG, &single, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 0u) << "a single record never reads stored values";
    single.config = {DATA_RATE, 1};
    ASSERT_EQ(ptb::Ioctl(kCan, GET_CONFIG, &single, &value), STATUS_NOERROR);
    EXPECT_EQ(value, 125000u);
    // Only the record's own 8 bytes decide: a pointer in the caller's memory behind it (the
    // next variable on the stack) is not taken for a list's, and a record alone on the heap is
    // read no further than its end.
    struct {
        SCONFIG config;
        void* after;
    } beforeAPointer{{DATA_RATE, 500000}, &value};
    ASSERT_EQ(ptb::Ioctl(kCan, SET_CONFIG, &beforeAPointer, nullptr), STATUS_NOERROR);
    EXPECT_EQ(channel(kCan).baudRate, 500000u);
    auto alone = std::make_unique<SCONFIG>(SCONFIG{DATA_RATE, 83333});
    ASSERT_EQ(ptb::Ioctl(kCan, SET_CONFIG, alone.get(), nullptr), STATUS_NOERROR);
    EXPECT_EQ(channel(kCan).baudRate, 83333u);
    // A first word above 256 is no count.
    struct {
        SCONFIG config;
        void* after;
    } large{{0x8001, 3}, &value};
    ASSERT_EQ(ptb::Ioctl(kCan, SET_CONFIG, &large, nullptr), STATUS_NOERROR);
    EXPECT_EQ(channel(kCan).configValues.at(0x8001), 3u);
}

TEST_F(Ioctl, BatteryVoltageAndItsFallbacks) {
    uint32_t mv = 0;
    EXPECT_EQ(ptb::Ioctl(kCan, READ_VBATT, nullptr, nullptr), ERR_NULL_PARAMETER);
    // No module: the default, clamped into the valid range.
    ASSERT_EQ(ptb::Ioctl(kCan, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12500u);
    EXPECT_EQ(ptb::LastErrorText(), "Device not connected (VBATT fallback)");
    ptb::Settings().BatteryConfig.DefaultMilliVolts = 30000;
    ASSERT_EQ(ptb::Ioctl(kCan, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12500u) << "the last value read is the fallback now";
    ptb::Device().lastBatteryValue = 0;
    ASSERT_EQ(ptb::Ioctl(kCan, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 18000u) << "clamped to MaxValid";

    FAKE(fake_add_module)(3, "Podlink", "", PDU_MODST_AVAIL);
    ASSERT_TRUE(Init());
    auto& d = ptb::Device();
    d.moduleHandle = OpenModule();
    d.dpduInitialised = d.moduleConnected = true;
    FAKE(fake_set_object_id)("PDU_IOCTL_READ_VBATT", 5);
    const struct {
        uint32_t measured;
        uint32_t ioctlResult;
        uint32_t expected;
        const char* text; // nullptr: unchanged
    } rows[] = {{13800, 0, 13800, nullptr},
                {25000, 0, 13800, nullptr},
                {12000, 0x62, 13800, "Dpdu_ReadVBatt: PDUIoCtl failed: 0x62"},
                {12000, 0, 12000, nullptr}};
    for (const auto& r : rows) {
        FAKE(fake_set_ioctl_output)(PDU_IT_IO_UNUM32, 1, r.measured);
        if (r.ioctlResult) FAKE(fake_push_result)("PDUIoCtl", r.ioctlResult);
        ptb::LastErrorText() = "before";
        ASSERT_EQ(ptb::Ioctl(kCan, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
        EXPECT_EQ(mv, r.expected) << r.measured;
        EXPECT_EQ(ptb::LastErrorText(), r.text ? r.text : "before") << r.measured;
    }
    // Bench mode never asks the VCI.
    ptb::Settings().Bench.BenchEnabled = true;
    const int asked = Calls("PDUIoCtl");
    ASSERT_EQ(ptb::Ioctl(kCan, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12000u);
    EXPECT_EQ(Calls("PDUIoCtl"), asked);
}

TEST_F(Ioctl, KLineInitialisationsAndRequestsWithoutAction) {
    uint32_t out = 0;
    const struct {
        uint32_t channel, ioctl;
        uint32_t rc;
        const char* line;
    } rows[] = {
        {kCan, FAST_INIT, ERR_INVALID_IOCTL_ID,
         "PassThruIoctl FAST_INIT on non-K-Line channel -> ERR_INVALID_IOCTL_ID"},
        {99, FAST_INIT, ERR_INVALID_IOCTL_ID,
         "PassThruIoctl FAST_INIT on non-K-Line channel -> ERR_INVALID_IOCTL_ID"},
        {kKLine, FAST_INIT, STATUS_NOERROR,
         "PassThruIoctl FAST_INIT (K-Line) -> NO-OP (STATUS_NOERROR)"},
        {kCan, FIVE_BAUD_INIT, ERR_INVALID_IOCTL_ID,
         "PassThruIoctl FIVE_BAUD_INIT on non-K-Line channel -> ERR_INVALID_IOCTL_ID"},
        {kKLine, FIVE_BAUD_INIT, STATUS_NOERROR,
         "PassThruIoctl FIVE_BAUD_INIT (K-Line) -> NO-OP (STATUS_NOERROR) addr=0x33"},
    };
    for (const auto& r : rows) {
        out = 0;
        EXPECT_EQ(ptb::Ioctl(r.channel, r.ioctl, nullptr, &out), r.rc) << r.line;
        EXPECT_EQ(out, r.rc == STATUS_NOERROR ? 1u : 0u) << r.line;
        EXPECT_TRUE(logHas(r.line)) << r.line;
    }
    EXPECT_TRUE(logHas("PassThruIoctl(Channel=41, IoctlID=5)"));
    ptb::Settings().Host.Forced = true; // the detection keeps the flag as set here
    ptb::Settings().Host.PcmflashHost = true;
    EXPECT_EQ(ptb::Ioctl(kKLine, FAST_INIT, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
    EXPECT_TRUE(logHas("[Compat] PCMflash FAST_INIT on K-Line -> ERR_INVALID_IOCTL_ID"));

    // The clear requests clear nothing.
    channel(kCan).filters.resize(2);
    ptb::LastErrorText().clear();
    EXPECT_EQ(ptb::Ioctl(kCan, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(channel(kCan).filters.size(), 2u);
    EXPECT_EQ(ptb::LastErrorText(), "OK");
    EXPECT_EQ(ptb::Ioctl(kCan, 0x7777, nullptr, nullptr), STATUS_NOERROR);

    ptb::Device().programmingVoltage = 18000;
    EXPECT_EQ(ptb::Ioctl(0, READ_PROG_VOLTAGE, nullptr, nullptr), ERR_NULL_PARAMETER);
    ASSERT_EQ(ptb::Ioctl(0, READ_PROG_VOLTAGE, nullptr, &out), STATUS_NOERROR);
    EXPECT_EQ(out, 18000u);

    // The ignition state, logged when it changes or a second has passed.
    fakefix::g_tick += 1001;
    ASSERT_EQ(ptb::Ioctl(0, IGNITION_SENSE, nullptr, &out), STATUS_NOERROR);
    EXPECT_EQ(out, 1u);
    ASSERT_EQ(ptb::Ioctl(0, IGNITION_SENSE, nullptr, &out), STATUS_NOERROR);
    EXPECT_EQ(fakefix::CountOf(Log(), "PassThruIoctl IGNITION_SENSE -> 1"), 1u);
    fakefix::g_tick += 1001;
    ASSERT_EQ(ptb::Ioctl(0, IGNITION_SENSE, nullptr, &out), STATUS_NOERROR);
    EXPECT_EQ(fakefix::CountOf(Log(), "PassThruIoctl IGNITION_SENSE -> 1"), 2u);

    ptb::Device().deviceOpen = false;
    EXPECT_EQ(ptb::Ioctl(0, IGNITION_SENSE, nullptr, &out), ERR_DEVICE_NOT_CONNECTED);
}

} // namespace
