// PassThruConnect against the scripted fake library, on an open device.
#include "channel_connect.h"
#include "fake_dpdu_fixture.h"
#include "link_open.h"
#include "settings_loader.h"

namespace {

// Puts an open device in front of each test. Tests call configure(), then connect(), then read the
// outcome through record(), logHas() or the last error text; all of them go by channel_, which
// holds the id from the latest connect() call.
class Connect : public fakefix::FakeDpdu {
  protected:
    void SetUp() override {
        FakeDpdu::SetUp();
        // The link knowledge is global and outlives a test, so it is emptied here; otherwise what
        // one test learned about links could steer the next.
        ptb::LinkKnowledge() = {};
        ptb::Settings().SettingsFilePath = dir_ / "ptbridge.ini"; // no mappings
        OpenDeviceForConnect();
    }
    void TearDown() override {
        {
            // The cleanup needs the API lock held by its caller. The inner block gives the lock
            // back before the base fixture tears down.
            std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
            ptb::CleanupDeviceStateLocked();
        }
        FakeDpdu::TearDown();
    }
    // Parses the text on top of the current settings, so fields set directly in a test belong
    // after this call. The parser's own messages are dropped.
    void configure(const std::string& text) {
        std::vector<std::string> log;
        ptb::ParseSettingsText(ptb::Settings(), text, log);
    }
    uint32_t connect(uint32_t protocolId, uint32_t baud = 500000) {
        // A marker that is no real id, so a test can tell an untouched output from a cleared one:
        // a refused protocol leaves 0xDEAD, while a failed link creation writes 0.
        channel_ = 0xDEAD;
        return ptb::ConnectChannel(1, protocolId, 0, baud, &channel_);
    }
    // If the channel is missing, the expectation fails and an empty static record is returned, so
    // the test goes on to its other checks instead of following a null pointer.
    const ptb::ChannelRecord& record() {
        const ptb::ChannelRecord* r = ptb::FindChannel(channel_);
        EXPECT_NE(r, nullptr);
        static const ptb::ChannelRecord none;
        return r ? *r : none;
    }
    // Matches a whole line by asking for the line break on both sides. "=== END rc=3 ===" is
    // therefore not found inside a longer line, and a line at the very start of the log would not
    // match either.
    bool logHas(const std::string& line) const {
        return Log().find("\r\n" + line + "\r\n") != std::string::npos;
    }
    // Registers the four id names with the fake as 0x7701 to 0x7704, since the counter is raised
    // before use. Without this call the names are unknown and the Brio channel cannot set its CAN
    // ids by ComParam.
    void knowBrioIdNames() {
        uint32_t id = 0x7700;
        for (const char* n :
             {"CP_CanPhysReqFormat", "CP_CanRespUSDTFormat", "CP_CanPhysReqId", "CP_CanRespUSDTId"})
            FAKE(fake_set_object_id)(n, ++id);
    }
    uint32_t channel_ = 0;
};

// One refused connect: the settings text that picks the backend, the protocol number, and the
// exact last error text expected.
struct Refusal {
    const char* backend;
    uint32_t protocolId;
    const char* text;
};

class Refusals : public Connect, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, GiveInvalidProtocolWithTheirText) {
    configure(GetParam().backend);
    // Read before the call, to show that a protocol refused this early uses up no channel id.
    const uint32_t next = ptb::Device().nextChannelId;
    EXPECT_EQ(connect(GetParam().protocolId), ERR_INVALID_PROTOCOL_ID);
    EXPECT_EQ(ptb::LastErrorText(), GetParam().text);
    EXPECT_EQ(channel_, 0xDEADu) << "left alone";
    EXPECT_TRUE(logHas("=== END rc=3 ==="));
    // Protocol 13 is held only to the return code, the text, the untouched output and the log
    // line; its effect on the id counter is left open.
    if (GetParam().protocolId != 13) {
        EXPECT_EQ(ptb::Device().nextChannelId, next);
    }
}

using fakefix::kBrio;
using fakefix::kPdk;

// The backend is part of each row because the refusal depends on it: K-Line, DoIP and CAN-FD are
// refused here under PDK, the J1850 and SCI numbers under Brio.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(Refusal{kBrio, 1, "Unsupported protocol (J1850) (not implemented)"},
                      Refusal{kBrio, 2, "Unsupported protocol (J1850) (not implemented)"},
                      Refusal{kBrio, 7, "Unsupported protocol (SCI) (not implemented)"},
                      Refusal{kBrio, 10, "Unsupported protocol (SCI) (not implemented)"},
                      Refusal{kBrio, 12, "Unsupported protocol (SCI) (not implemented)"},
                      Refusal{kPdk, 3, "K-Line not supported (no valid resource id)"},
                      Refusal{kPdk, 0x8000, "DoIP not supported (no valid resource id)"},
                      Refusal{kPdk, 16, "CAN-FD not supported"},
                      Refusal{kBrio, 13, "Unsupported protocol"}));

TEST_F(Connect, NullChannelPointerAndClosedDevice) {
    configure(kBrio);
    // Called directly, because connect() always passes the address of channel_ and so cannot
    // produce a null output pointer.
    EXPECT_EQ(ptb::ConnectChannel(1, 6, 0, 500000, nullptr), ERR_NULL_PARAMETER);
    // Only the flag is cleared and the rest of the device state stays, so the refusal must come
    // from the flag.
    ptb::Device().deviceOpen = false;
    EXPECT_EQ(connect(6), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ptb::LastErrorText(), "Device not open.");
}

TEST_F(Connect, BaudZeroIsOpenedAtFiveHundredKilobit) {
    configure(kBrio);
    // Zero stands for the default rate. The START and devId lines still show the caller's 0, and
    // the clamp line records the change to 500000 that ends up in the record.
    ASSERT_EQ(connect(5, 0), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(record().baudRate, 500000u);
    EXPECT_EQ(record().logicalLinkName, "CanRawHS");
    EXPECT_NE(record().linkHandle, 0u);
    EXPECT_TRUE(logHas("=== START proto=0x5 baud=0 ==="));
    EXPECT_TRUE(logHas("PassThruConnect: devId=1 proto=0x5 flags=0x0 baud=0"));
    EXPECT_TRUE(logHas("PassThruConnect: clamp baud 0 -> 500000"));
    EXPECT_TRUE(logHas("PassThruConnect: using logical link 'CanRawHS'"));
    EXPECT_TRUE(logHas("=== END rc=0 ==="));
}

// Once a connect gets as far as opening the link, its id is spent even if the opening fails. With
// a first id of N, the failed connect uses N+1 and the next success gets N+2, so an id is not
// handed out twice.
TEST_F(Connect, ChannelIdsGrowAcrossFailedConnects) {
    configure(kBrio);
    ASSERT_EQ(connect(5), STATUS_NOERROR);
    const uint32_t first = channel_;
    // A default result applies to all later calls of that function, so it has to be set back to 0
    // before the connect that should succeed.
    FAKE(fake_set_default)("PDUCreateComLogicalLink", 0x21);
    EXPECT_EQ(connect(5), ERR_FAILED);
    EXPECT_EQ(channel_, 0u);
    EXPECT_EQ(ptb::LastErrorText(), "PDUCreateComLogicalLink failed with error 0x21");
    EXPECT_TRUE(logHas("Dpdu_OpenLink failed in PassThruConnect: PDUCreateComLogicalLink failed "
                       "with error 0x21"));
    FAKE(fake_set_default)("PDUCreateComLogicalLink", 0);
    ASSERT_EQ(connect(6), STATUS_NOERROR);
    EXPECT_EQ(channel_, first + 2);
    EXPECT_EQ(ptb::Device().channels.size(), 2u);
    EXPECT_EQ(FAKE(fake_count)("PDUConstruct"), 1) << "the D-PDU side comes up once";
}

// The limit counts channels that are open: the first connect passes, and the second is refused
// because the first was not disconnected.
TEST_F(Connect, PcmflashExclusiveUseAllowsOneChannel) {
    auto& s = ptb::Settings();
    configure(kBrio);
    s.PCMflash.PCMflashEnabled = s.PCMflash.ExclusiveDevice = s.PCMflash.AllowKLine = true;
    s.Host.PcmflashPresetApplied = s.Host.Forced = true;
    ASSERT_EQ(connect(5), STATUS_NOERROR);
    EXPECT_EQ(connect(5), ERR_DEVICE_IN_USE);
    EXPECT_EQ(ptb::LastErrorText(), "Device is already in use (single channel enforced)");
}

TEST_F(Connect, BenchModeWithoutAVciOpensAChannelWithoutLink) {
    // The fixture has registered a module by now, so the fake is reset to make the module list
    // empty.
    FAKE(fake_reset)(); // no module at all
    configure("[Backend]\nType=Brio\n[Bench]\nBenchEnabled=1\n");
    ASSERT_TRUE(ptb::Settings().Bench.BenchEnabled);
    ASSERT_EQ(connect(6), STATUS_NOERROR);
    EXPECT_EQ(ptb::LastErrorText(), "OK");
    // A bench channel succeeds with link handle 0, and the D-PDU side is not marked as
    // initialised. Code that uses a record must therefore not take a successful connect as proof
    // of a link.
    EXPECT_EQ(record().linkHandle, 0u);
    EXPECT_TRUE(logHas("Dpdu_OpenModule: no modules detected; Bench mode enabled => continuing "
                       "without VCI"));
    EXPECT_TRUE(logHas("PassThruConnect: Bench mode channel created without VCI / link"));
    EXPECT_FALSE(ptb::Device().dpduInitialised);
}

// The same empty module list as in the bench test, now without BenchEnabled: the connect fails.
// The text carries error 0x0 because the list was empty, not because the query was refused.
TEST_F(Connect, NoModuleWithoutBenchModeIsNotConnected) {
    FAKE(fake_reset)();
    configure(kBrio);
    EXPECT_EQ(connect(6), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ptb::LastErrorText(),
              "Dpdu_OpenModule failed: PDUGetModuleIds failed or no modules available (error 0x0)");
}

// One ISO 15765 connect. The flag idsKnown decides whether the fake knows the CAN id names;
// linkName and softwareIsoTp are the expected outcome.
struct IsoChannelCase {
    const char* label;
    const char* settings;
    bool idsKnown;
    const char* linkName;
    bool softwareIsoTp;
};

class IsoChannel : public Connect, public ::testing::WithParamInterface<IsoChannelCase> {};

// Software ISO-TP runs only on the raw link: on an ISO 15765 link it would segment twice.
TEST_P(IsoChannel, RawFallbackAndSoftwareIsoTpOnlyTogether) {
    const IsoChannelCase& c = GetParam();
    configure(c.settings);
    if (c.idsKnown) knowBrioIdNames();
    ASSERT_EQ(connect(6), STATUS_NOERROR) << ptb::LastErrorText();
    const ptb::ChannelRecord& r = record();
    EXPECT_EQ(r.logicalLinkName, c.linkName);
    EXPECT_EQ(r.swIsoTp, c.softwareIsoTp);
    // Checked for equality, so the log line must be present with software ISO-TP and absent
    // without it.
    EXPECT_EQ(logHas("ISO15765: SW-ISO-TP enabled over RAWCAN"), c.softwareIsoTp);
    if (c.softwareIsoTp) {
        EXPECT_EQ(r.swIsoTpTxId, 0x7E0u);
        EXPECT_EQ(r.swIsoTpRxId, 0x7E8u);
        EXPECT_TRUE(logHas("ISO15765: fallback to CanRawHS (ComParams unsupported)"));
        // The ISO link is opened first and given up when the ids are refused. One remaining entry,
        // with the raw link's resource id, shows that the record was moved to the new link and the
        // old one did not leak.
        EXPECT_EQ(ptb::BridgeLinkTable().size(), 1u) << "the ISO link was closed";
        EXPECT_EQ(ptb::BridgeLinkTable().find(r.linkHandle)->resourceId, 0x300B0003u);
    }
    // The record claims its ids are set exactly when the names were known, on PDK as well as on
    // Brio.
    EXPECT_EQ(r.comParamIdsSet, c.idsKnown);
    if (c.idsKnown) {
        EXPECT_EQ(r.comParamTxId, 0x7E0u);
    }
}

// The fallback setting is on in all four rows, yet only Brio with refused ids moves to CanRawHS.
// PDK stays on the ISO link whether or not ComParams are enabled. The labels become test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IsoChannel,
    ::testing::Values(
        IsoChannelCase{"BrioAccepted", "[Backend]\nType=Brio\n[ISO15765]\nFallbackToRawCan=1\n",
                       true, "ISO15765HS", false},
        IsoChannelCase{"BrioRefused", "[Backend]\nType=Brio\n[ISO15765]\nFallbackToRawCan=1\n",
                       false, "CanRawHS", true},
        IsoChannelCase{"PdkRefused",
                       "[Backend]\nType=PDK\n[ISO15765]\nFallbackToRawCan=1\nComParams=1\n", false,
                       "ISO15765HS", false},
        IsoChannelCase{"PdkWithoutComParams",
                       "[Backend]\nType=PDK\n[ISO15765]\nFallbackToRawCan=1\n", false, "ISO15765HS",
                       false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Connect, Trx4410KeepsFullFramesWhenItsIdsCannotBeSet) {
    configure("[Backend]\nType=TRX4410\n");
    ASSERT_EQ(connect(6), STATUS_NOERROR);
    EXPECT_TRUE(logHas("Dpdu_SetIso15765Ids: ZW/KAIRO skip ComParams (unsupported)"));
    EXPECT_TRUE(logHas("ISO15765: ZW/KAIRO comparam failure; keeping full frame (no payload-only "
                       "fallback)"));
    EXPECT_FALSE(record().swIsoTp);
    // Tried but not set: the attempt is remembered and the use of ComParams is switched off for
    // this channel, which keeps it on full frames without software ISO-TP.
    EXPECT_TRUE(record().comParamIdsTried);
    EXPECT_FALSE(record().useIso15765ComParams);
}

TEST_F(Connect, PdkWithoutComParamsUsesFullFrames) {
    configure(kPdk);
    ASSERT_EQ(connect(6), STATUS_NOERROR);
    EXPECT_TRUE(logHas("ISO15765: ComParam IDs disabled; using full-frame fallback"));
    // Unlike on TRX4410, the ids are not even attempted here, because ComParams were never enabled
    // for PDK.
    EXPECT_FALSE(record().comParamIdsTried);
    EXPECT_TRUE(logHas("PassThruConnect: dpduRawMode=0"));
}

// The profile steps of a new ISO 15765 channel: the QRT wake-up on its link, Zephra's response
// filters; a CAN channel gets neither.
TEST_F(Connect, ProfileStepsOfANewChannel) {
    configure(kPdk);
    ptb::Settings().Host.Qrt = true;
    ASSERT_EQ(connect(6), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_TRUE(record().qrtWakeupDone);
    const std::string journal = Journal();
    // The journal lists calls in the order they were made, so comparing positions proves that the
    // 10 03 request went out before the first 3E 00.
    const size_t session = journal.find("data=02 10 03"), present = journal.find("data=02 3E 00");
    ASSERT_NE(session, std::string::npos) << journal;
    EXPECT_NE(present, std::string::npos);
    EXPECT_LT(session, present);
    EXPECT_TRUE(record().filters.empty());

    // The flags are swapped while the first channel is still open; the second channel follows the
    // settings in force at its own connect.
    ptb::Settings().Host.Qrt = false;
    ptb::Settings().Host.Zephra = true;
    ASSERT_EQ(connect(6), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(record().filters.size(), 2u);
    EXPECT_FALSE(record().qrtWakeupDone);
    EXPECT_TRUE(logHas("ZEPHRA: installed ISO15765 response PASS filters"));
    // Zephra is still on, so the empty filter list comes from the protocol and not from the
    // setting.
    ASSERT_EQ(connect(5), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_TRUE(record().filters.empty());
}

} // namespace
