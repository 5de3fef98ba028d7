// The selection and connection exports in one process, against the recording test devices:
// the remote-device question, the language set and locale reset after a connect, the
// programs' own channels, the key finder and the state queries.
#include "selection_fixture.h"

#include <clocale>
#include <cstring>
#include <string>

namespace {

using exporttest::ExportTest;
using exporttest::Pauses;

// Answers the remote-device question as told and counts the questions.
class AnsweringUi : public tk::ToolkitUi {
  public:
    // Counts each question and returns `answer` unchanged. The default 0 makes the connect fail
    // with 533, while 1 lets it go on.
    int32_t AskRemoteConnect(const tk::RemoteQuestionTexts&) override {
        ++asked;
        return answer;
    }
    void ProgressShow(bool, const std::string&) override {}
    void ProgressSetTitle(const std::string&) override {}
    void ProgressSetStatus(const std::string&) override {}
    void ProgressSetLink(const std::string&, const std::string&) override {}
    void ProgressSetPosition(int32_t, int32_t, int32_t) override {}
    int32_t answer = 0;
    int asked = 0;
};

// The base fixture initialises the toolkit before each test and undoes it afterwards. `ui_` takes
// effect only in a test that hands it to TkSetToolkitUi, and TearDown withdraws it before the
// member is destroyed.
class Selection : public ExportTest {
  protected:
    // A null locale argument only queries. The result is copied because a later setlocale may
    // overwrite the returned buffer.
    std::string locale() const { return std::setlocale(LC_ALL, nullptr); }
    AnsweringUi ui_;
};

TEST_F(Selection, TheDeviceNumberComesFromTheLeadingDigits) {
    // A null text gets 599, which is distinct from the 701 for a number that no device has.
    // SelectDevice takes the channel first and SelectVCI takes it last.
    EXPECT_EQ(VondaToolkitSelectDevice(3, nullptr, 1), 599);
    EXPECT_EQ(VondaToolkitSelectVCI(nullptr, 1, 0, 3), 599);
    // No digits: number 0, which the (empty) device list does not hold.
    EXPECT_EQ(VondaToolkitSelectDevice(3, "x7", 1), 701);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry, "Channel:3, Number:0, Type:1"));

    // Port 9, logical number 7, serial number 123456. The texts below cover both ways to match:
    // "07" and "7abc" are read as 7, the logical number, while "123456" hits the serial number.
    // The device belongs to the list, so the test must not delete it.
    testdev::NetworkDevice* seven = exporttest::addToDeviceList(9, 7, 123456);
    ASSERT_NE(seven, nullptr);
    for (const char* text : {"07", "7abc", "123456"}) {
        // Clears the selection of the round before, so a call that selects nothing cannot pass on
        // the old device.
        channel(3)->DeselectDevice(false);
        EXPECT_EQ(VondaToolkitSelectDevice(3, text, 1), 0) << text;
        EXPECT_EQ(channel(3)->GetSelectedDevice(false), seven) << text;
    }
    channel(4)->DeselectDevice(false);
    EXPECT_EQ(VondaToolkitSelectVCI("07", 1, 2, 4), 0);
    EXPECT_EQ(channel(4)->GetSelectedDevice(false), seven);
}

TEST_F(Selection, ARemoteVciTheUserDeclinesIsNotConnected) {
    // Being remote is what makes the connect ask first. The question comes before the device is
    // touched, so a refusal leaves connectCalls empty and no channel active.
    vci_.remote = true;
    channel(2)->SelectDevice(&vci_, false);
    tk::TkSetToolkitUi(&ui_);
    EXPECT_EQ(VondaToolkitConnect(2, "App"), 533);
    EXPECT_EQ(ui_.asked, 1);
    EXPECT_TRUE(vci_.connectCalls().empty());
    EXPECT_EQ(activeChannel(), -1);
    EXPECT_EQ(VondaToolkitGetLastInternalError(), 533);

    // The refusal left the device selected on channel 2, so the second connect needs no new
    // selection.
    ui_.answer = 1;
    EXPECT_EQ(VondaToolkitConnect(2, "App"), 0);
    EXPECT_EQ(vci_.connectCalls().size(), 1u);
    EXPECT_EQ(activeChannel(), 2);
}

TEST_F(Selection, AnUnansweredQuestionConnectsWhenItsCountdownRunsOut) {
    vci_.remote = true;
    channel(2)->SelectDevice(&vci_, false);
    // setlocale returns null where C.UTF-8 is not installed. The process then stays in "C" anyway,
    // and a check for the reset would prove nothing, so it is skipped.
    const bool otherLocale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    // No ToolkitUi is set here, so nobody answers and the connect counts down: 75 pauses of
    // 200,000 microseconds, 15 seconds in all. The hook must be in place before the connect, or
    // the test would really sleep that long.
    Pauses::install();
    EXPECT_EQ(VondaToolkitConnect(2, "App"), 0);
    EXPECT_EQ(Pauses::seen(), std::vector<uint64_t>(75, 200'000));
    ASSERT_EQ(vci_.connectCalls().size(), 1u);
    EXPECT_EQ(vci_.connectCalls()[0].tester, exporttest::hostName());
    EXPECT_EQ(vci_.connectCalls()[0].application, "App");
    EXPECT_FALSE(vci_.connectCalls()[0].reattach);
    // The VCI gets the toolkit's language, and the process its neutral locale back.
    EXPECT_EQ(vci_.valuesSent(128), std::vector<int32_t>{0});
    if (otherLocale) {
        EXPECT_EQ(locale(), "C");
    }
    EXPECT_EQ(activeChannel(), 2);
    int32_t connected = -1;
    EXPECT_EQ(VondaToolkitIsChannelConnected(2, &connected), 0);
    EXPECT_EQ(connected, 1);
}

TEST_F(Selection, TheProgramsChannelSetsNoLanguageAndKeepsTheLocale) {
    // Channel 19 differs from channel 2 in three ways checked below: the connect is marked
    // internal, value 128 is not sent, and the locale is left alone.
    channel(19)->SelectDevice(&vci_, false);
    const bool otherLocale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    EXPECT_EQ(VondaToolkitConnect(19, "vxadmin"), 0);
    ASSERT_EQ(vci_.connectCalls().size(), 1u);
    EXPECT_TRUE(vci_.connectCalls()[0].internal);
    EXPECT_TRUE(vci_.valuesSent(128).empty());
    if (otherLocale) {
        EXPECT_NE(locale(), "C");
    }
    // The locale belongs to the whole process and this connect does not reset it, so the test
    // must, or later tests would start in C.UTF-8.
    std::setlocale(LC_ALL, "C");
}

TEST_F(Selection, EveryConnectFormPassesItsReattachFlag) {
    // The two TesterToVCI exports take the application before the channel. Lambdas without
    // captures swap the arguments and still convert to the plain function pointer.
    struct Form {
        const char* name;
        int32_t (*connect)(int32_t channel, const char* application);
        bool reattach;
    };
    const Form forms[] = {
        {"Connect", VondaToolkitConnect, false},
        {"Reconnect", VondaToolkitReconnect, true},
        {"ConnectTesterToVCI",
         [](int32_t c, const char* a) { return VondaToolkitConnectTesterToVCI(a, c); }, false},
        {"ReConnectTesterToVCI",
         [](int32_t c, const char* a) { return VondaToolkitReConnectTesterToVCI(a, c); }, true},
    };
    // One selection serves all four rounds, because disconnecting does not deselect the device.
    channel(2)->SelectDevice(&vci_, false);
    for (const Form& f : forms) {
        EXPECT_EQ(f.connect(2, "App"), 0) << f.name;
        // Must be an ASSERT: calling back() on an empty vector is undefined.
        ASSERT_FALSE(vci_.connectCalls().empty()) << f.name;
        EXPECT_EQ(vci_.connectCalls().back().reattach, f.reattach) << f.name;
        EXPECT_EQ(activeChannel(), 2) << f.name;
        EXPECT_EQ(VondaToolkitDisconnectTesterFromVCI(2), 0) << f.name;
        EXPECT_EQ(activeChannel(), -1) << f.name;
    }
    // A re-attach sets no language.
    EXPECT_EQ(vci_.valuesSent(128), (std::vector<int32_t>{0, 0}));
}

TEST_F(Selection, ALanguageTheVciLacksKeepsTheConnectionAnyOtherFailureEndsIt) {
    struct Case {
        int32_t answer, result;
    };
    channel(2)->SelectDevice(&vci_, false);
    // The answer is what the device gives when value 128, the language, is set. 255 and 256 are
    // tolerated, so the connect returns 0 and channel 2 stays active; 999 is passed on to the
    // caller and leaves no channel active.
    for (const Case& c : {Case{255, 0}, Case{256, 0}, Case{999, 999}}) {
        vci_.setValueAnswers[128] = c.answer;
        EXPECT_EQ(VondaToolkitConnect(2, "App"), c.result) << c.answer;
        EXPECT_EQ(activeChannel(), c.result == 0 ? 2 : -1) << c.answer;
        // Ends the connection of the tolerated rounds, so that each round starts from an inactive
        // channel.
        VondaToolkitDisconnect(2);
    }
}

TEST_F(Selection, ANullApplicationNameIsTracedAndSentAsNone) {
    channel(2)->SelectDevice(&vci_, false);
    EXPECT_EQ(VondaToolkitConnect(2, nullptr), 0);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry, "Channel:2, Application:<NULL>"));
    ASSERT_EQ(vci_.connectCalls().size(), 1u);
    // The marker `<NULL>` exists in the trace only; the device receives an empty string.
    EXPECT_EQ(vci_.connectCalls()[0].application, "");
}

TEST_F(Selection, DisconnectMarksTheChannelInactiveAlsoWhenItFails) {
    channel(2)->SelectDevice(&vci_, false);
    ASSERT_EQ(VondaToolkitConnect(2, "App"), 0);
    vci_.setConnected(false); // lost meanwhile
    // The caller learns of the lost connection through 512, yet the channel is taken off the
    // active ones. Otherwise GetNextActiveChannel would go on returning 2 for a dead connection.
    EXPECT_EQ(VondaToolkitDisconnect(2), 512);
    EXPECT_EQ(activeChannel(), -1);
}

TEST_F(Selection, TheKeyFinderNeedsASelectedSerialNumber) {
    vci_.setLogicalNumber(7); // selected by number: no serial number
    channel(4)->SelectDevice(&vci_, false);
    EXPECT_EQ(VondaToolkitKeyFinder(4), 531);
    EXPECT_EQ(VondaToolkitKeyFinder(5), 531); // no device at all
    // With a serial number the device list runs it; it knows no such VCI.
    vci_.SetSerialNumber(123456);
    // The device is bound straight to the channel and was never put into the device list, so the
    // serial number passes the 531 check but the lookup fails with 533. The trace shows that
    // DoKeyFinder was reached.
    EXPECT_EQ(VondaToolkitKeyFinder(4), 533);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "CToolkit::DoKeyFinder"));
}

TEST_F(Selection, StateQueriesWantTheirOutArguments) {
    // These four exports share one signature, so one loop covers them. Channel 2 has no device
    // yet, and the null pointer still gets 599.
    int32_t (*flags[])(int32_t, int32_t*) = {
        VondaToolkitIsChannelConnected, VondaToolkitIsToolkitConnected, VondaToolkitIsDevicePresent,
        VondaToolkitGetPodVondaPresentFlag};
    for (auto* flag : flags)
        EXPECT_EQ(flag(2, nullptr), 599);
    // Starts at 9 so that the 0 checked below must have been written by a call: an unknown serial
    // number returns 701 and also clears the state.
    int32_t state = 9;
    EXPECT_EQ(VondaToolkitGetConnectionState(nullptr, &state), 599);
    EXPECT_EQ(VondaToolkitGetConnectionState("123456", nullptr), 599);
    EXPECT_EQ(VondaToolkitGetConnectionState("123456", &state), 701);
    EXPECT_EQ(state, 0);

    vci_.makeVisible();
    channel(2)->SelectDevice(&vci_, false);
    ASSERT_EQ(VondaToolkitConnect(2, "App"), 0);
    int32_t present = 0;
    EXPECT_EQ(VondaToolkitIsDevicePresent(2, &present), 0);
    EXPECT_EQ(present, 1);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "Channel:2,Present:1"));
}

} // namespace
