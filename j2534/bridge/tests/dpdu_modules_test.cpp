// Module discovery, selection, connection and shutdown against the scripted fake.
#include "doip_prep.h"
#include "fake_dpdu_fixture.h"
#include "module_select.h"

#include <numeric>
#include <thread>

using fakefix::CountOf;
using fakefix::FakeDpdu;
using fakefix::g_sleeps;
using fakefix::TestLink;

namespace {

constexpr uint32_t kAvail = PDU_MODST_AVAIL, kReady = PDU_MODST_READY,
                   kNotAvail = PDU_MODST_NOT_AVAIL;

// An empty list may mean that the device is still starting, so it is asked for again with pauses:
// six quick attempts, ten slow ones, then a reload of the library and eight more, 24 in all.
TEST_F(FakeDpdu, AnEmptyListIsProbedSixteenTimesReinitialisedAndEightTimesMore) {
    ASSERT_TRUE(Init());
    uint32_t h = 0;
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_OpenModule(h, e));
    // The error is 0x0 because each query succeeded and merely returned no modules.
    EXPECT_EQ(e, "PDUGetModuleIds failed or no modules available (error 0x0)");
    const std::string log = Log();
    for (int i = 1; i <= 16; ++i)
        EXPECT_NE(log.find("PDUGetModuleIds attempt " + std::to_string(i) + " (" +
                           (i <= 6 ? "quick" : "slow") + ") returned 0x0, modules=0"),
                  std::string::npos)
            << i;
    // The count starts again at 1 after the reload; the word in brackets tells these lines from
    // the earlier ones.
    for (int i = 1; i <= 8; ++i)
        EXPECT_NE(log.find("PDUGetModuleIds attempt " + std::to_string(i) +
                           " (reinit) returned 0x0, modules=0"),
                  std::string::npos)
            << i;
    EXPECT_LT(log.find("attempt 16 (slow)"),
              log.find("Dpdu_OpenModule: no modules after retries; attempting D-PDU reinit"));
    EXPECT_EQ(Calls("PDUGetModuleIds"), 24);
    EXPECT_EQ(Calls("PDUConstruct"), 2); // the reinit really reloaded
    // The first sixteen pauses belong to the probing before the reload: 6 times 150 ms and 10
    // times 350 ms, 4400 ms together. Later pauses are left out of the sum.
    std::vector<uint32_t> probes(g_sleeps.begin(), g_sleeps.begin() + 16);
    EXPECT_EQ(std::accumulate(probes.begin(), probes.end(), 0u), 6 * 150u + 10 * 350u);
    EXPECT_EQ(FAKE(fake_live_items)(), 0);
}

// Two queries fail with 0x20 and the third returns the module. Just the two unsuccessful attempts
// are logged, so the log has one line fewer than there were calls.
TEST_F(FakeDpdu, AModuleOnTheThirdQuickAttemptEndsTheProbing) {
    ASSERT_TRUE(Init());
    FAKE(fake_add_module)(3, "Podlink", "", kAvail);
    FAKE(fake_push_result)("PDUGetModuleIds", 0x20);
    FAKE(fake_push_result)("PDUGetModuleIds", 0x20);
    OpenModule();
    EXPECT_EQ(Calls("PDUGetModuleIds"), 3);
    EXPECT_EQ(CountOf(Log(), "PDUGetModuleIds attempt"), 2u);
}

struct SelectRow {
    const char* label;
    // Each entry holds the library's module number, the module name, its information text and its
    // status. The order counts, because it decides between equal candidates.
    std::vector<std::tuple<uint32_t, const char*, const char*, uint32_t>> modules;
    const char *deviceName, *vendorName, *serial;
    uint32_t chosen; // 0: refused with `error`
    const char* error;
};

class Selection : public FakeDpdu, public ::testing::WithParamInterface<SelectRow> {};

TEST_P(Selection, ChoosesTheExpectedModule) {
    const SelectRow& r = GetParam();
    ptb::Settings().DeviceFilter.DeviceName = r.deviceName;
    ptb::Settings().DeviceFilter.VendorName = r.vendorName;
    ptb::Settings().DeviceFilter.SerialNumber = r.serial;
    for (const auto& [hMod, name, info, status] : r.modules)
        FAKE(fake_add_module)(hMod, name, info, status);
    ASSERT_TRUE(Init());
    uint32_t h = 0;
    std::string e;
    const bool ok = ptb::Dpdu_OpenModule(h, e);
    if (r.chosen == 0) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(e, r.error);
        // The refusal has to come from the list alone, before the library is asked to connect.
        EXPECT_EQ(Calls("PDUModuleConnect"), 0);
    } else {
        ASSERT_TRUE(ok) << e;
        // The table leads from the bridge's handle to the library's module number, which is what
        // the row names.
        EXPECT_EQ(ptb::DpduModuleTable().at(h), r.chosen);
        EXPECT_NE(Journal().find("PDUModuleConnect " + std::to_string(r.chosen)),
                  std::string::npos);
    }
    // The module list has to be given back whether the selection succeeded or not.
    EXPECT_EQ(FAKE(fake_live_items)(), 0);
}

// Alternatives in DeviceName are separated by bars, trimmed and compared without regard to case,
// also against the information text. In " | x " the blank part is skipped; otherwise "abc" would
// match before "box". With a filter the first match decides, even if it is NOT_AVAIL and a later
// match is free. Without one the highest score wins, the first of equals is kept, and a negative
// score can still be chosen.
INSTANTIATE_TEST_SUITE_P(
    Rows, Selection,
    ::testing::Values(
        SelectRow{"PatternAnyCase",
                  {{1, "Other", "", kAvail}, {2, "x", "BRIO4_VCI sn", kReady}},
                  "BRIO3-VCI|BRIO3_VCI|BRIO4-VCI|brio4_vci",
                  "",
                  "",
                  2,
                  ""},
        SelectRow{
            "BlankBarX", {{1, "abc", "", kAvail}, {2, "box", "", kAvail}}, " | x ", "", "", 2, ""},
        SelectRow{"NotAvailFirstMatch",
                  {{1, "Podlink", "", kNotAvail}, {2, "Podlink", "", kAvail}},
                  "podlink",
                  "",
                  "",
                  0,
                  "Matching module is NOT_AVAIL (likely already in use by another process)."},
        SelectRow{"NoFilterMatch",
                  {{1, "Podlink", "", kAvail}},
                  "",
                  "",
                  "SN42",
                  0,
                  "No module matches the configured filters (DeviceName/VendorName/SerialNumber)."},
        SelectRow{"EqualScoresFirstWins",
                  {{4, "A", "SerialNumber=1", kAvail}, {5, "B", "SerialNumber=2", kAvail}},
                  "",
                  "",
                  "",
                  4,
                  ""},
        SelectRow{"HigherScoreWins",
                  {{4, "A", "SerialNumber=1", kAvail},
                   {5, "B", "SerialNumber=2;ConnectionType=USB", kAvail}},
                  "",
                  "",
                  "",
                  5,
                  ""},
        SelectRow{"OnlyJ2534StdStillChosen",
                  {{6, "Marrow", "J2534 Standard Version", kAvail}, {7, "Busy", "", kNotAvail}},
                  "",
                  "",
                  "",
                  6,
                  ""},
        SelectRow{"NothingUsable",
                  {{7, "Busy", "", kNotAvail}},
                  "",
                  "",
                  "",
                  0,
                  "No suitable module found in PDU module list."}),
    [](const auto& info) { return std::string(info.param.label); });

// The standard version text costs 80 points and the name Marrow gives 10 back, hence -70. The four
// fields in the third line add up to 110. An empty pattern matches everything, while a pattern of
// nothing but blanks and a bar matches nothing.
TEST(ModuleScore, TheTableOfPoints) {
    EXPECT_EQ(ptb::ScoreModule("x", "J2534 Standard Version").score, -80);
    EXPECT_EQ(ptb::ScoreModule("Marrow", "J2534 Standard Version").score, -70);
    EXPECT_EQ(ptb::ScoreModule("x", "Vendor=a;ModuleName=b;SerialNumber=1;ConnectionType=IP").score,
              40 + 30 + 15 + 25);
    EXPECT_TRUE(ptb::MatchesDeviceNamePattern("anything", ""));
    EXPECT_FALSE(ptb::MatchesDeviceNamePattern("abc", " | "));
    EXPECT_FALSE(ptb::ContainsNoCase("ab", "abc"));
}

// Two recoveries follow each other. The module open waits 1200 ms and retries once; when that
// fails as well, RecoverLockDeviceFailure unloads the library, loads it again and opens the module
// afresh.
TEST_F(FakeDpdu, ABusyModuleIsRetriedOnceAfterABackOffThenRecovered) {
    FAKE(fake_add_module)(3, "Podlink", "", kAvail);
    // The two failures answer the first attempt and its retry, so the third connect, after the
    // reload, is the one that succeeds.
    FAKE(fake_push_result)("PDUModuleConnect", 1);
    FAKE(fake_push_result)("PDUModuleConnect", 1);
    ASSERT_TRUE(Init());
    // Set by hand because the test calls Init() directly and not EnsureDpduInit.
    ptb::Device().dpduInitialised = true;
    uint32_t h = 0;
    std::string e;
    ASSERT_TRUE(ptb::RecoverLockDeviceFailure(h, e)) << e;
    const std::string log = Log();
    const size_t first = log.find("Dpdu_OpenModule: ModuleConnect attempt 1 failed: 0x1");
    const size_t busy = log.find("Dpdu_OpenModule: MARROW LockDevice failed (device busy/locked)");
    const size_t got = log.find("Dpdu_OpenModule: got 0x01 (PDU_ERR_FCT_FAILED) - likely device "
                                "busy/locked; retrying once after backoff");
    const size_t retry = log.find("Dpdu_OpenModule: ModuleConnect retry failed: 0x1");
    const size_t failed = log.find("PDUModuleConnect failed with error 0x1");
    const size_t recover = log.find("LockDevice failure; forcing toolkit unload and retry");
    EXPECT_TRUE(first < busy && busy < got && got < retry && retry < failed && failed < recover)
        << log;
    EXPECT_EQ(g_sleeps.front(), 1200u);
    EXPECT_NE(std::find(g_sleeps.begin(), g_sleeps.end(), 900u), g_sleeps.end());
    EXPECT_EQ(Calls("PDUConstruct"), 2);
    EXPECT_EQ(Calls("PDUModuleConnect"), 3);
    EXPECT_NE(h, 0u);
}

// The second call finds an open module and connects nothing. After a lost connection the existing
// handle no longer counts, and the same call connects a second time.
TEST_F(FakeDpdu, EnsureInitOpensOnceAndStartsAfreshAfterACommLoss) {
    FAKE(fake_add_module)(3, "Podlink", "", kAvail);
    ptb::DeviceState& d = ptb::Device();
    // The device state is shared by the whole process, so it is put into the closed state before
    // the test and again at its end.
    d.dpduInitialised = false;
    d.moduleHandle = 0;
    std::string e;
    ASSERT_TRUE(ptb::EnsureDpduInit(e)) << e;
    EXPECT_NE(d.moduleHandle, 0u);
    EXPECT_TRUE(d.moduleConnected);
    EXPECT_NE(Log().find("ModuleConnect OK (wrapper marker)"), std::string::npos);
    ASSERT_TRUE(ptb::EnsureDpduInit(e));
    EXPECT_EQ(Calls("PDUModuleConnect"), 1);
    d.commLost = true;
    ASSERT_TRUE(ptb::EnsureDpduInit(e)) << e;
    EXPECT_EQ(Calls("PDUModuleConnect"), 2);
    d.dpduInitialised = false;
    d.moduleHandle = 0;
}

// Only the busy error 0x1 earns a pause and a retry. With 0xa3 the first failure is final, and its
// text must not be taken for a locked device, which would start the recovery.
TEST_F(FakeDpdu, OtherConnectFailuresAreNotRetried) {
    FAKE(fake_add_module)(3, "Podlink", "", kAvail);
    FAKE(fake_push_result)("PDUModuleConnect", 0xa3);
    ASSERT_TRUE(Init());
    uint32_t h = 0;
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_OpenModule(h, e));
    EXPECT_EQ(e, "PDUModuleConnect failed with error 0xa3");
    EXPECT_EQ(Calls("PDUModuleConnect"), 1);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_FALSE(ptb::IsLockDeviceFailure(e));
}

// The error is recognised by its text, and 0x1 has to stand at the very end. That keeps 0x10 from
// counting as busy.
TEST(LockDeviceFailure, TheBusyTextOfTheModuleOpenCounts) {
    EXPECT_TRUE(ptb::IsLockDeviceFailure("PDUModuleConnect failed with error 0x1"));
    EXPECT_TRUE(ptb::IsLockDeviceFailure("got 0x01"));
    EXPECT_FALSE(ptb::IsLockDeviceFailure("PDUModuleConnect failed with error 0x10"));
    EXPECT_FALSE(ptb::IsLockDeviceFailure("PDUModuleConnect failed with error 0x1 later"));
}

// After a close the next module gets a new number. A caller that still holds the old handle is
// refused and cannot close the new module by mistake.
TEST_F(FakeDpdu, ModuleHandlesCountOnAndAreNeverReused) {
    FAKE(fake_add_module)(3, "Podlink", "", kAvail);
    ASSERT_TRUE(Init());
    const uint32_t a = OpenModule();
    std::string e;
    EXPECT_TRUE(ptb::Dpdu_CloseModule(a, e));
    const uint32_t b = OpenModule();
    EXPECT_EQ(b, a + 1);
    EXPECT_NE(Journal().find("PDUModuleDisconnect 3"), std::string::npos);
    EXPECT_FALSE(ptb::Dpdu_CloseModule(a, e));
    EXPECT_EQ(e, "Dpdu_CloseModule: invalid module handle");
    EXPECT_TRUE(ptb::Device().closing);
}

// Shutdowns are counted against inits. The first of two leaves modules, links and library alone,
// and the second one takes everything down.
TEST_F(FakeDpdu, TwoInitsOneShutdownKeepEverything) {
    FAKE(fake_add_module)(3, "Podlink", "", kAvail);
    ASSERT_TRUE(Init());
    ASSERT_TRUE(Init());
    const uint32_t h = OpenModule();
    // The link is entered by hand, without a real open, so that the shutdown has something to
    // close.
    ptb::BridgeLinkTable().insert(1, TestLink(3, 100));
    ptb::Dpdu_Shutdown(false);
    EXPECT_EQ(ptb::DpduModuleTable().count(h), 1u);
    EXPECT_EQ(ptb::BridgeLinkTable().size(), 1u);
    EXPECT_EQ(Calls("PDUModuleDisconnect"), 0);
    ptb::Dpdu_Shutdown(false);
    EXPECT_TRUE(ptb::DpduModuleTable().empty());
    EXPECT_TRUE(ptb::BridgeLinkTable().empty());
    // The link is disconnected before it is destroyed, with no other library call in between.
    EXPECT_NE(Journal().find("PDUDisconnect 3 100\nPDUDestroyComLogicalLink 3 100\n"),
              std::string::npos);
    EXPECT_EQ(Calls("PDUDestruct"), 1);
    EXPECT_FALSE(ptb::Binding().loaded);
    ptb::Dpdu_Shutdown(false); // only sets closing
    EXPECT_EQ(Calls("PDUDestruct"), 1);
}

// With true the shutdown completes but the library stays loaded, so the next init uses it as it is
// and does not construct it again.
TEST_F(FakeDpdu, KeepLoadedNeverDestructs) {
    ASSERT_TRUE(Init());
    ptb::Dpdu_Shutdown(true);
    EXPECT_NE(Log().find("Dpdu_Shutdown: completed (kept toolkit loaded)"), std::string::npos);
    EXPECT_TRUE(ptb::Binding().loaded);
    ASSERT_TRUE(Init());
    EXPECT_EQ(Calls("PDUConstruct"), 1);
    EXPECT_EQ(Calls("PDUDestruct"), 0);
}

TEST_F(FakeDpdu, AShutdownAfterCommLossStillEmptiesBothTables) {
    FAKE(fake_add_module)(3, "Podlink", "", kAvail);
    ASSERT_TRUE(Init());
    OpenModule();
    ptb::BridgeLinkTable().insert(1, TestLink(3, 100));
    // After a lost connection these calls all fail. The results must not stop the cleanup: both
    // tables are emptied and the library is unloaded regardless, so no dead handle stays behind.
    for (const char* fn : {"PDUDisconnect", "PDUDestroyComLogicalLink", "PDUModuleDisconnect",
                           "PDUDestruct", "PDUIoCtl", "PDUGetObjectId"})
        FAKE(fake_set_default)(fn, 0x11);
    ptb::Dpdu_Shutdown(false);
    EXPECT_TRUE(ptb::DpduModuleTable().empty());
    EXPECT_TRUE(ptb::BridgeLinkTable().empty());
    EXPECT_FALSE(ptb::Binding().loaded);
    EXPECT_NE(Log().find("Dpdu_Shutdown: completed"), std::string::npos);
}

TEST_F(FakeDpdu, TwoLossesGiveOneLine) {
    ASSERT_TRUE(Init());
    // Either thread may come first, so the text is checked just up to the part that both share.
    // The later one finds the loss already recorded and logs nothing.
    std::thread a([] { ptb::DetectCommLost("GetEventItem", 0xa3); });
    std::thread b([] { ptb::DetectCommLost(nullptr, -1); });
    a.join();
    b.join();
    EXPECT_EQ(CountOf(Log(), "Dpdu: COMM LOST at "), 1u);
    ptb::Dpdu_Shutdown(false);
    // A fresh init clears the recorded loss, so the next one is logged again. A missing place is
    // printed as "?" and -1 as 0xffffffff.
    ASSERT_TRUE(Init());
    EXPECT_FALSE(ptb::Device().commLost);
    ptb::DetectCommLost(nullptr, -1);
    EXPECT_NE(Log().find("Dpdu: COMM LOST at ?: err=0xffffffff (-1)"), std::string::npos);
}

} // namespace
