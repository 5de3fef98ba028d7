// The D-PDU library binding against the scripted fake: loading, construction, the fault guard
// and the guarded wrappers.
#include "fake_dpdu_fixture.h"
#include "fault_guard.h"
#include "library_paths.h"

#include <csignal>

using fakefix::CountOf;
using fakefix::FakeDpdu;

namespace {

TEST(FormatHex, LowerCaseWithoutLeadingZeros) {
    const std::pair<uint32_t, const char*> rows[] = {{0, "0x0"},
                                                     {1, "0x1"},
                                                     {0xa3, "0xa3"},
                                                     {0x80000000u, "0x80000000"},
                                                     {0xffffffffu, "0xffffffff"}};
    for (const auto& [v, text] : rows)
        EXPECT_EQ(ptb::FormatHex(v), text);
}

TEST_F(FakeDpdu, ARelativeNameIsTriedInTheOwnFolderThenAsGiven) {
    ptb::Settings().DpduSettings.DllName = ptb::Settings().DpduLibraryPath = "x.so";
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_Init(e));
    // The bridge's own folder comes first, so a library placed beside it is preferred to one found
    // by the system's search.
    const std::string own = ptb::GetLibraryDir() + "/x.so";
    EXPECT_EQ(e, "Failed to load BRIO3 D-PDU DLL. Tried: " + own + "; x.so");
    EXPECT_NE(Log().find("Dpdu_Init loaded backend: FAIL (tried: " + own + "; x.so)"),
              std::string::npos);
    EXPECT_FALSE(ptb::Binding().loaded);
}

TEST_F(FakeDpdu, AnAbsoluteNameIsTriedThreeTimesAndBehindTheOwnFolder) {
    const std::string abs = dir_ / "missing.so";
    ptb::Settings().DpduSettings.DllName = ptb::Settings().DpduLibraryPath = abs;
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_Init(e));
    // Four attempts in this order: the path twice, the path appended to the own folder, and the
    // path once more. The text lists them all, repeats included.
    EXPECT_EQ(e, "Failed to load BRIO3 D-PDU DLL. Tried: " + abs + "; " + abs + "; " +
                     ptb::GetLibraryDir() + "/" + abs + "; " + abs);
}

TEST_F(FakeDpdu, ALibraryWithoutDestructIsRefusedAndUnloaded) {
    ptb::Settings().DpduSettings.DllName = ptb::Settings().DpduLibraryPath = FAKEPDU_NODESTRUCT_SO;
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_Init(e));
    // The quote in the pattern pins the start of the path, so the attempt behind the own folder is
    // not counted; that leaves three of the four.
    EXPECT_EQ(CountOf(Log(), std::string("Dpdu_Init: Load failed for '") + FAKEPDU_NODESTRUCT_SO),
              3u);
    // With RTLD_NOLOAD, dlopen gives a handle only if the library is still in the process. Null
    // therefore proves that the refused library was unloaded.
    EXPECT_EQ(dlopen(FAKEPDU_NODESTRUCT_SO, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(FakeDpdu, ALibraryWithoutEventItemsLoads) {
    ptb::Settings().DpduSettings.DllName = ptb::Settings().DpduLibraryPath = FAKEPDU_NOEVENTS_SO;
    ASSERT_TRUE(Init());
    // The event function is optional and its pointer stays null, so code that reads events has to
    // test it before a call.
    EXPECT_EQ(ptb::Binding().pdu.PDUGetEventItem, nullptr);
    EXPECT_NE(ptb::Binding().pdu.PDUGetModuleIds, nullptr);
}

TEST_F(FakeDpdu, TheNullOptionRefusedTheEmptyOneAccepted) {
    // One refusal is queued, so it meets the null option, and the empty string that follows gets
    // the normal result.
    FAKE(fake_push_result)("PDUConstruct", 0x50);
    ASSERT_TRUE(Init());
    EXPECT_EQ(Journal(), "PDUConstruct null\nPDUConstruct ''\n");
    const std::string log = Log();
    EXPECT_NE(log.find("Dpdu_Init: PDUConstruct returned 0x50"), std::string::npos);
    EXPECT_NE(log.find("Dpdu_Init: D-PDU initialised PASS using option empty string"),
              std::string::npos);
    EXPECT_NE(log.find("Backend: Podlink_C4 (DpduDll='"), std::string::npos);
}

TEST_F(FakeDpdu, AllOptionsRefusedUnloadsWithTheLastResult) {
    FAKE(fake_set_default)("PDUConstruct", 0x21);
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_Init(e));
    EXPECT_EQ(e, "PDUConstruct failed with error 0x21. BRIO3/MVCI runtime or VCI may not be "
                 "initialised.");
    // Four options are tried before giving up. The library is then unloaded, so a later init
    // starts from the beginning.
    EXPECT_EQ(Calls("PDUConstruct"), 4);
    EXPECT_FALSE(ptb::Binding().loaded);
}

TEST_F(FakeDpdu, ASecondInitOnlyCountsAndLeavesCommLostAlone) {
    ASSERT_TRUE(Init());
    ptb::Device().commLost = true;
    // The log must not grow, which shows that the second init returns early after raising the
    // count.
    const size_t logSize = Log().size();
    ASSERT_TRUE(Init());
    EXPECT_EQ(ptb::Binding().initCount, 2);
    EXPECT_EQ(Calls("PDUConstruct"), 1);
    EXPECT_EQ(Log().size(), logSize);
    EXPECT_TRUE(ptb::Device().commLost);
}

// A library the last shutdown kept loaded starts afresh at the next init, without a second
// construct: the loss that shut it down is behind it.
TEST_F(FakeDpdu, TheInitAfterAKeptShutdownClearsCommLost) {
    ASSERT_TRUE(Init());
    ptb::Device().commLost = true;
    ptb::Dpdu_Shutdown(true);
    ASSERT_TRUE(ptb::Binding().initialised);
    EXPECT_TRUE(ptb::Device().commLost);
    ASSERT_TRUE(Init());
    // A count of 1 shows that the shutdown had taken it down to 0 although the library stayed
    // initialised. Initialised and in use are thus separate states, and commLost is cleared when
    // the count leaves 0.
    EXPECT_EQ(ptb::Binding().initCount, 1);
    EXPECT_EQ(Calls("PDUConstruct"), 1);
    EXPECT_FALSE(ptb::Device().commLost);
}

TEST_F(FakeDpdu, MissingBackendAndMissingNameAreRefused) {
    std::string e;
    ptb::Settings().DpduSettings.DllName.clear();
    EXPECT_FALSE(ptb::Dpdu_Init(e));
    EXPECT_EQ(e, "DpduSettings.DllName not specified in INI");
    // The library name is still empty here, so getting the backend text proves that the backend
    // type is checked first.
    ptb::Settings().Backend.TypeValid = false;
    EXPECT_FALSE(ptb::Dpdu_Init(e));
    EXPECT_EQ(e, "Backend type not specified in INI (expected [Backend] Type=Brio / TRX4410 / "
                 "PDK)");
}

// Each kind of fault inside the library ends the call with 0x50 and its code.
struct FaultRow {
    int kind;
    uint32_t code;
};
class GuardFaults : public FakeDpdu, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(GuardFaults, AFaultingIoCtlGivesInvalidParametersAndItsCode) {
    ASSERT_TRUE(Init());
    // The fault is raised inside the fake's function, so it passes through the same guard as a
    // real library fault. The guard turns it into a return value and logs its code.
    FAKE(fake_set_fault)("PDUIoCtl", GetParam().kind);
    uint32_t value = 1;
    PDU_DATA_ITEM in{PDU_IT_IO_UNUM32, &value};
    EXPECT_EQ(ptb::SafeIoCtl(5, PDU_HANDLE_UNDEF, 130, &in, nullptr), 0x50u);
    EXPECT_NE(Log().find("PDUIoCtl exception=" + ptb::FormatHex(GetParam().code) +
                         " hMod=5 hCLL=4294967295 cmdId=130 pInput="),
              std::string::npos);
    // The process goes on and the next call is made normally.
    FAKE(fake_set_fault)("PDUIoCtl", 0);
    EXPECT_EQ(ptb::SafeIoCtl(5, PDU_HANDLE_UNDEF, 130, &in, nullptr), 0u);
}

// The second kind is a C++ exception and the others are processor faults. All four must end the
// same way for the caller, differing only in the logged code.
INSTANTIATE_TEST_SUITE_P(Kinds, GuardFaults,
                         ::testing::Values(FaultRow{1, ptb::kExcAccessViolation},
                                           FaultRow{2, ptb::kExcCppException},
                                           FaultRow{3, ptb::kExcIllegalInstruction},
                                           FaultRow{4, ptb::kExcIntegerDivideByZero}));

TEST(FaultGuardDeathTest, AFaultOutsideAGuardedCallIsNotSwallowed) {
    // This style runs the test binary again for the death test instead of only forking. The whole
    // test body runs in the child, so the guarded call below installs the handlers there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint32_t code = 0;
    ptb::FaultGuarded([] { return 0u; }, &code); // the handlers are in place
    // Through a volatile pointer, so the compiler sees no constant out-of-bounds store.
    volatile int* volatile bad = reinterpret_cast<volatile int*>(uintptr_t(16));
    // The handlers stay installed after the guarded call, so they must tell a fault outside a
    // guard from one inside and let the process die.
    EXPECT_DEATH({ *bad = 1; }, "");
}

TEST_F(FakeDpdu, CreateFaultingInTheStandardOrderKeepsTheOrderThatWorksOnPdk) {
    ASSERT_TRUE(Init());
    // The fake now accepts only argument order 3. The first create needs three library calls to
    // arrive at it and stores it in createCllArgOrder; the second create goes straight to it,
    // which makes four calls in all.
    FAKE(fake_set_create_order)(3);
    uint32_t hCll = 0;
    EXPECT_EQ(ptb::CreateCLL(7, nullptr, 0x300C0001, &hCll, nullptr, true), 0u);
    EXPECT_EQ(ptb::Binding().createCllArgOrder, 3);
    EXPECT_NE(hCll, 0u);
    EXPECT_EQ(Calls("PDUCreateComLogicalLink"), 3);
    EXPECT_EQ(ptb::CreateCLL(7, nullptr, 0x300C0001, &hCll, nullptr, true), 0u);
    EXPECT_EQ(Calls("PDUCreateComLogicalLink"), 4);
}

TEST_F(FakeDpdu, BrioNeverProbesOtherOrders) {
    ptb::Settings().Backend.Type = ptb::BridgeVariant::Brio;
    ASSERT_TRUE(Init());
    FAKE(fake_set_create_order)(3);
    uint32_t hCll = 0;
    // The fault is reported as 0x50 after a single call and the stored order stays 0. Probing is
    // left to other backends such as PDK.
    EXPECT_EQ(ptb::CreateCLL(7, nullptr, 0x300C0001, &hCll, nullptr, true), 0x50u);
    EXPECT_EQ(Calls("PDUCreateComLogicalLink"), 1);
    EXPECT_EQ(ptb::Binding().createCllArgOrder, 0);
}

TEST_F(FakeDpdu, CreateRefusesNoResourceAndWhileClosing) {
    ASSERT_TRUE(Init());
    uint32_t hCll = 0;
    // Neither a resource id nor resource data: refused before the library is called.
    EXPECT_EQ(ptb::CreateCLL(7, nullptr, 0, &hCll, nullptr, true), 0x50u);
    EXPECT_NE(Log().find("CreateCLL: invalid params (rid=0,pRsc=null) tid="), std::string::npos);
    PDU_RSC_DATA rsc{};
    EXPECT_EQ(ptb::CreateCLL(7, &rsc, 0, &hCll, nullptr, true), 0u); // data alone is enough
    // Closing blocks new links with a different code, 1, even if the parameters are good. The
    // final count of 1 belongs to the accepted create in between.
    ptb::Device().closing = true;
    EXPECT_EQ(ptb::CreateCLL(7, nullptr, 0x300C0001, &hCll, nullptr, true), 1u);
    EXPECT_NE(Log().find("CreateCLL: blocked (closing=1) tid="), std::string::npos);
    EXPECT_EQ(Calls("PDUCreateComLogicalLink"), 1);
}

TEST_F(FakeDpdu, TheFixedIoCtlNeverReachesTheLibrary) {
    ASSERT_TRUE(Init());
    PDU_DATA_ITEM* out = nullptr;
    // Command 134 is answered by the bridge itself. Its only product is the output item, so a call
    // without a place for it is an error.
    EXPECT_EQ(ptb::SafeIoCtl(5, 0, 134, nullptr, nullptr), 0x50u);
    ASSERT_EQ(ptb::SafeIoCtl(5, 0, 134, nullptr, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->ItemType, PDU_IT_IO_UNUM32);
    EXPECT_EQ(*static_cast<uint32_t*>(out->pData), 0u);
    // This item was made by the bridge, so SafeDestroyItem() must free it itself. Handing it to
    // PDUDestroyItem would give the library memory it did not allocate.
    EXPECT_EQ(ptb::SafeDestroyItem(out), 0u);
    EXPECT_EQ(Calls("PDUIoCtl"), 0);
    EXPECT_EQ(Calls("PDUDestroyItem"), 0);
}

TEST_F(FakeDpdu, IgnitionSenseWithoutOutputOrRefusedIsAnsweredByTheBridge) {
    ASSERT_TRUE(Init());
    // Without an output pointer there is nothing to report, so command 16 succeeds without
    // reaching the library; command 134 fails in the same situation.
    EXPECT_EQ(ptb::SafeIoCtl(5, 0, 16, nullptr, nullptr), 0u);
    EXPECT_EQ(Calls("PDUIoCtl"), 0);
    // The library refuses the command, and the bridge replaces the refusal with an item holding
    // the configured ignition state, here 1.
    FAKE(fake_push_result)("PDUIoCtl", 0x62);
    ptb::Settings().Ignition.IgnitionState = true;
    PDU_DATA_ITEM* out = nullptr;
    ASSERT_EQ(ptb::SafeIoCtl(5, 0, 16, nullptr, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(out->pData), 1u);
    EXPECT_EQ(ptb::SafeDestroyItem(out), 0u);
    EXPECT_EQ(Calls("PDUDestroyItem"), 0);
}

TEST_F(FakeDpdu, IgnitionOverrideWritesOnlyIntoDataThatExists) {
    ASSERT_TRUE(Init());
    ptb::Settings().Ignition.EnableOverride = true;
    ptb::Settings().SettingsFilePath = dir_ / "none.ini";
    // The library returns an item without data. The override would write its value through pData,
    // so it has to leave such an item alone.
    FAKE(fake_set_ioctl_output)(PDU_IT_IO_UNUM32, 0, 0);
    PDU_DATA_ITEM* out = nullptr;
    ASSERT_EQ(ptb::SafeIoCtl(5, 0, 16, nullptr, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pData, nullptr);
    EXPECT_EQ(ptb::SafeDestroyItem(out), 0u);
    // This item came from the library, so its release must go back there, in contrast to the
    // bridge's own items above.
    EXPECT_EQ(Calls("PDUDestroyItem"), 1);
}

TEST_F(FakeDpdu, AComParamRefusedOnceIsNotReadAgain) {
    ASSERT_TRUE(Init());
    // The refused ids stay refused for the life of the process: each run of the test takes an
    // id no run before it has seen.
    static uint32_t runs = 0;
    FAKE(fake_set_object_id)("CP_Refused", 901000 + runs++);
    FAKE(fake_push_result)("PDUGetComParam", 0x63);
    EXPECT_EQ(ptb::SetComParamByName(5, 9, "CP_Refused", 1), 0x63u);
    // The name is looked up again, but the refused id is recognised and the read is skipped: two
    // look-ups, one read, the same 0x63 both times.
    EXPECT_EQ(ptb::SetComParamByName(5, 9, "CP_Refused", 1), 0x63u);
    EXPECT_EQ(Calls("PDUGetObjectId"), 2);
    EXPECT_EQ(Calls("PDUGetComParam"), 1);
    EXPECT_EQ(ptb::SetComParamByName(5, 9, "CP_Unknown", 1), 0x63u); // PDU_ID_UNDEF
    EXPECT_EQ(Calls("PDUGetComParam"), 1);
}

TEST_F(FakeDpdu, AComParamIsWrittenOnlyIntoThirtyTwoBitData) {
    ASSERT_TRUE(Init());
    FAKE(fake_set_object_id)("CP_P2Max", 902);
    EXPECT_EQ(ptb::SetComParamByName(5, 9, "CP_P2Max", 1234), 0u);
    EXPECT_NE(Journal().find("PDUSetComParam 5 9 902 1234 CP_P2Max\n"), std::string::npos);
    // First an item without data, then one of another type. Both give 0x50 and are never written,
    // so PDUSetComParam stays at the one call from the good case.
    FAKE(fake_set_comparam_item)(PDU_PT_UNUM32, 0);
    EXPECT_EQ(ptb::SetComParamByName(5, 9, "CP_P2Max", 1), 0x50u);
    FAKE(fake_set_comparam_item)(PDU_PT_BYTEFIELD, 1);
    EXPECT_EQ(ptb::SetComParamByName(5, 9, "CP_P2Max", 1), 0x50u);
    EXPECT_EQ(Calls("PDUSetComParam"), 1);
    // The item read from the library has to be released on the refused paths as well as on the
    // good one.
    EXPECT_EQ(FAKE(fake_live_items)(), 0);
}

// Init() is not called here, so the function pointers are not bound. The wrappers must return 1
// before using them, and the empty journal confirms that nothing got through.
TEST_F(FakeDpdu, NothingIsCalledWhileNotLoaded) {
    uint32_t hCll = 0;
    EXPECT_EQ(ptb::SafeIoCtl(5, 0, 130, nullptr, nullptr), 1u);
    EXPECT_EQ(ptb::CreateCLL(5, nullptr, 1, &hCll, nullptr, true), 1u);
    EXPECT_EQ(ptb::SafeDestroyComLogicalLink(5, 1), 1u);
    EXPECT_EQ(Journal(), "");
}

} // namespace
