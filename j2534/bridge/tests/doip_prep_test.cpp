// DoIP preparation, locator shutdown and the entity module against the scripted fake.
#include "doip_prep.h"
#include "fake_dpdu_fixture.h"

using fakefix::CountOf;
using fakefix::FakeDpdu;
using fakefix::g_sleeps;

namespace {

// The ids the fake gives for the two command names. They reappear as the third number of a
// PDUIoCtl journal line.
constexpr uint32_t kEthSwitch = 130, kVehicleId = 18;

class DoipPrep : public FakeDpdu {
  protected:
    // Names and module must be registered before Init() and OpenModule() use them. The sleeps are
    // cleared last, so the tests see only the waits of the pre-steps.
    void SetUp() override {
        FakeDpdu::SetUp();
        FAKE(fake_set_object_id)("PDU_IOCTL_SET_ETH_SWITCH_STATE", kEthSwitch);
        FAKE(fake_set_object_id)("PDU_IOCTL_VEHICLE_ID_REQUEST", kVehicleId);
        FAKE(fake_add_module)(3, "Podlink", "", PDU_MODST_AVAIL);
        // Back to the default DoIP settings, because several tests rely on default retries, waits
        // and toggling.
        ptb::Settings().DoIP = decltype(ptb::Settings().DoIP){};
        ASSERT_TRUE(Init());
        handle_ = OpenModule();
        g_sleeps.clear();
    }
    uint32_t handle_ = 0;
};

// The journal line of one switch call on module 3. The number 4294967295 is the undefined link
// handle, as the command goes to the module and not to a link. Joining Switch(0) and Switch(1)
// demands that the two calls follow each other directly.
std::string Switch(uint32_t state) {
    return "PDUIoCtl 3 4294967295 130 6145 " + std::to_string(state) + " 8\n";
}

TEST_F(DoipPrep, TheDefaultsToggleSettleAndIdentify) {
    std::string e;
    ASSERT_TRUE(ptb::Dpdu_RunDoipPreSteps(handle_, e)) << e;
    const std::string j = Journal();
    EXPECT_NE(j.find(Switch(0) + Switch(1)), std::string::npos) << j;
    EXPECT_NE(j.find("PDUIoCtl 3 4294967295 18 6144 2 2000\n"), std::string::npos);
    // One wait of 5000 for the switch attempt and one of 400 after it; the retry test shows how
    // further attempts add to this.
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{5000, 400}));
    EXPECT_NE(Log().find("Dpdu_OpenLink: IOCTL SET_ETH_SWITCH_STATE (130) state=1 "
                         "hCLL=4294967295 -> 0x0"),
              std::string::npos);
    // The switch is off again at close.
    EXPECT_TRUE(ptb::Dpdu_CloseModule(handle_, e));
    EXPECT_NE(Log().find("Dpdu_Shutdown: IOCTL SET_ETH_SWITCH_STATE (130) state=0 "
                         "hCLL=4294967295 -> 0x0"),
              std::string::npos);
}

TEST_F(DoipPrep, SkippingTheSwitchSendsNothingEitherWay) {
    ptb::Settings().DoIP.SkipEthSwitchIoctl = true;
    // Skipping counts as success, but the module is not remembered as switched on. That is why the
    // later disable has nothing to undo.
    EXPECT_TRUE(ptb::EnableEthSwitch(3));
    ptb::Settings().DoIP.SkipEthSwitchIoctl = false;
    ptb::DisableEthSwitch(3); // the on flag stayed clear
    EXPECT_EQ(Calls("PDUIoCtl"), 0);
}

TEST_F(DoipPrep, AFailedOffStepFailsTheAttemptAndTheNextTogglesAgain) {
    // A queued result is used up by one call, so it hits the off step of the first attempt and
    // nothing after it.
    FAKE(fake_push_result)("PDUIoCtl", 0x50); // off refused, on accepted
    std::string e;
    ASSERT_TRUE(ptb::Dpdu_RunDoipPreSteps(handle_, e)) << e;
    EXPECT_EQ(CountOf(Journal(), Switch(0) + Switch(1)), 2u);
    EXPECT_NE(Log().find("Dpdu_RunDoipPreSteps: ETH switch attempt 1 failed (will retry)"),
              std::string::npos);
    // Two attempts with 5000 each, 250 between them, and the final 400 once.
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{5000, 250, 5000, 400}));
}

TEST_F(DoipPrep, RetriesZeroMeanOneAttemptAndFailureEndsThePreSteps) {
    ptb::Settings().DoIP.SwitchRetries = 0;
    ptb::Settings().DoIP.EthSwitchToggle = false;
    FAKE(fake_set_default)("PDUIoCtl", 0x62);
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_RunDoipPreSteps(handle_, e));
    EXPECT_EQ(e, "DoIP pre-steps failed (ETH switch)");
    // With the toggle off an attempt is a single call, so a count of 1 proves both that there was
    // no retry and that no identification followed the failure.
    EXPECT_EQ(Calls("PDUIoCtl"), 1);
}

TEST_F(DoipPrep, AllowedSwitchFailureStillIdentifies) {
    ptb::Settings().DoIP.SwitchFirst = false;
    ptb::Settings().DoIP.AllowEthSwitchFailure = true;
    ptb::Settings().DoIP.EthSwitchToggle = false;
    // Each refusal is used by one call, and without the toggle an attempt makes one call. The
    // pre-steps still return true with both the switch and the identification refused.
    for (int i = 0; i < 2; ++i)
        FAKE(fake_push_result)("PDUIoCtl", 0x62);
    FAKE(fake_push_result)("PDUIoCtl", 0x62); // the identification fails too: only logged
    std::string e;
    EXPECT_TRUE(ptb::Dpdu_RunDoipPreSteps(handle_, e)) << e;
    EXPECT_NE(Journal().find("PDUIoCtl 3 4294967295 18 6144"), std::string::npos);
    EXPECT_NE(Log().find("Dpdu_RunDoipPreSteps: VEHICLE_ID_REQUEST failed on hMod=3 (continuing)"),
              std::string::npos);
}

TEST_F(DoipPrep, ATargetAddressSkipsIdentification) {
    ptb::Settings().DoIP.TargetIp = "127.0.0.1";
    // True without any library call: a fixed target needs no search, so the caller can carry on as
    // after a successful request.
    EXPECT_TRUE(ptb::RequestVehicleId(3));
    EXPECT_EQ(Calls("PDUIoCtl"), 0);
    EXPECT_NE(Log().find("Skipping DoIP VEHICLE_ID_REQUEST (TargetIp override set)"),
              std::string::npos);
}

TEST_F(DoipPrep, TheEntityModuleIsFoundByItsNameAndIdentifiedOnce) {
    // The entity is recognised by its vendor name and is connected even though it is reported as
    // not available.
    FAKE(fake_add_module)(9, "MVCI_ISO_13400_DoIP_Entity", "info", PDU_MODST_NOT_AVAIL);
    ptb::Settings().DoIP.EthSwitchToggle = false;
    std::string e;
    ASSERT_TRUE(ptb::Dpdu_RunDoipPreSteps(handle_, e)) << e;
    EXPECT_NE(Log().find("Dpdu_OpenLink: DoIP entity module connected, hMod=9 "
                         "Vendor='MVCI_ISO_13400_DoIP_Entity' Info='info'"),
              std::string::npos);
    EXPECT_EQ(CountOf(Journal(), " 18 6144 "), 2u); // own module and the entity
    uint32_t again = 0;
    ASSERT_TRUE(ptb::ConnectDoipEntityModule(again));
    EXPECT_EQ(again, 9u);
    // One connect came from OpenModule() in SetUp and one from the pre-steps. The explicit call
    // above added none and returned the kept handle 9.
    EXPECT_EQ(Calls("PDUModuleConnect"), 2); // kept, not connected again
}

TEST_F(DoipPrep, AnEntityThatIsTheModuleItselfIsIdentifiedOnce) {
    // The reset also forgets the names, so they are registered again. Module 3 now bears the
    // entity name while handle_ still refers to it, and it must not be identified a second time as
    // its own entity.
    FAKE(fake_reset)();
    FAKE(fake_set_object_id)("PDU_IOCTL_SET_ETH_SWITCH_STATE", kEthSwitch);
    FAKE(fake_set_object_id)("PDU_IOCTL_VEHICLE_ID_REQUEST", kVehicleId);
    FAKE(fake_add_module)(3, "doip_entity", "", PDU_MODST_AVAIL);
    ptb::Settings().DoIP.EthSwitchToggle = false;
    std::string e;
    ASSERT_TRUE(ptb::Dpdu_RunDoipPreSteps(handle_, e)) << e;
    EXPECT_EQ(CountOf(Journal(), " 18 6144 "), 1u);
}

TEST_F(DoipPrep, UnknownHandlesAreRefused) {
    std::string e;
    EXPECT_FALSE(ptb::Dpdu_RunDoipPreSteps(0, e));
    EXPECT_EQ(e, "Dpdu_RunDoipPreSteps: invalid module handle");
    // A handle that was never given out. Zero and unknown handles are told apart in the error
    // text.
    EXPECT_FALSE(ptb::Dpdu_RunDoipPreSteps(handle_ + 1000, e));
    EXPECT_EQ(e, "Dpdu_RunDoipPreSteps: unknown module handle");
}

TEST_F(DoipPrep, TheLocatorIsStoppedWithSevenLookUpsEvenWhenNoneIsKnown) {
    ptb::StopLocatorAndDiscovery(3);
    // A name unknown to the fake still looks up successfully, as id 4294967294, and the command is
    // sent with it. Hence seven look-ups and seven calls.
    EXPECT_EQ(CountOf(Log(), "Dpdu_OpenLink: PDUGetObjectId PDU_IOCTL_"), 7u);
    EXPECT_EQ(Calls("PDUIoCtl"), 7);
    EXPECT_NE(Log().find("Dpdu_Shutdown: IOCTL PDU_IOCTL_STOP_DISCOVERY (4294967294) value=0 "
                         "hCLL=4294967295 -> 0x0"),
              std::string::npos);
    FAKE(fake_set_default)("PDUGetObjectId", 0x50);
    ptb::StopLocatorAndDiscovery(3);
    EXPECT_EQ(CountOf(Log(), "Dpdu_OpenLink: PDUGetObjectId failed for PDU_IOCTL_"), 7u);
    // When the look-up itself fails, the command is skipped, so the count stays at the seven from
    // the first round.
    EXPECT_EQ(Calls("PDUIoCtl"), 7);
}

} // namespace
