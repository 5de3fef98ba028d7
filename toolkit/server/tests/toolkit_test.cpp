// The server object: the command table and its names, the answers of channel -1 and the
// pattern of a command on a channel (no device, its lock, the wait for the first device).
#include "result_code.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/timed_wait.h"
#include "server_env.h"
#include "test_devices.h"
#include "tkcommon/admin_token.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/channel_list.h"
#include "tkserver/configuration.h"
#include "tkserver/global.h"
#include "tkserver/multicast.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "trace_recorder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using servertest::code;
using servertest::failed;

using tk::C_String;
using tk::CToolkit;

// A device that answers values and explains its failures in text 1.
class ScriptedDevice : public testdev::PlainDevice {
  public:
    // Answers 42 for any command, so a 42 in a test shows that the call passed the server's own
    // checks and reached the device.
    int32_t DispatchGetValue(int32_t, int32_t* value) override {
        *value = 42;
        return 0;
    }
    int32_t DispatchValues(int32_t command, int32_t& value1, int32_t& value2, int32_t&,
                           C_String& text1, C_String&, C_String& text3) override {
        // One more than the input shows that value1 went in and value2 came back out: 4 gives 5.
        value2 = value1 + 1;
        // The texts are set before the result is chosen, so a failing command still hands them
        // over. Only 181 succeeds; 190, for instance, fails with 999 and carries the answer text.
        text1 = answer.c_str();
        text3 = "";
        return command == 181 ? 0 : 999;
    }
    std::string answer = "no such flag";
};

// Only reads the wide text; the caller still owns it and has to free it.
std::string narrow(const char16_t* wide) {
    return tk::TkBstrToString(wide).GetData();
}

// Holds one registered server instance, a connection to it and the global root for each test. The
// members are built before SetUp and destroyed after TearDown, world_ first and last, so the
// environment and the trace recorder surround the whole life of the server instance.
class ServerObject : public ::testing::Test {
  protected:
    void SetUp() override {
        // An instance is registered before the connection is asked for, and Release in TearDown
        // pairs with it. ASSERT stops the test here, since the test bodies use server_ and root_
        // without checking them.
        ASSERT_EQ(tk::TkToolkitServer().RegisterInstance(), 0);
        server_ = tk::TkToolkitServer().GetConnection(record_, true);
        ASSERT_NE(server_, nullptr);
        root_ = tk::TkGetGlobal();
    }
    void TearDown() override {
        for (int32_t i = 0; i < tk::kServerChannels; ++i)
            if (tk::CChannel* c = channel(i)) {
                // Both values of the flag are passed, because a channel keeps a manual selection
                // (false) apart from the other kind. This happens before Release, while the
                // channel list is still there to be asked.
                c->DeselectDevice(false);
                c->DeselectDevice(true);
            }
        tk::TkToolkitServer().Release();
        // The hook belongs to the process, not to the fixture. Left in place, it would go on
        // recording pauses for the tests that follow.
        plat::setPauseHook(nullptr);
    }
    tk::CChannel* channel(int32_t n) { return root_->GetChannelList()->GetChannel(n); }
    // The result comes back through the reference, so one call can be checked for both its text
    // and its code. The server's string is copied and freed here, and callers have nothing to
    // release.
    std::string getString(int32_t channel, int32_t command, int32_t& result) {
        plat::BSTR text = nullptr;
        result = server_->GetString(channel, command, &text);
        const std::string s = narrow(text);
        plat::sysFreeString(text);
        return s;
    }

    testenv::ServerWorld world_;
    TraceRecorder traces_;
    tk::C_ApiCall record_;
    CToolkit* server_ = nullptr;
    tk::CGlobal* root_ = nullptr;
};

// The closing loop looks up each entry of the table by its number, so a lookup that relied on
// ascending numbers would fail at the entry that stands out of order. A number without an entry,
// such as 200, gives its own digits as the name.
TEST(CommandTable, NamesIncludingTheEntryOutOfOrderAndUnknownNumbers) {
    EXPECT_STREQ(CToolkit::GetCommandName(111).GetData(), "UPDATE_COUNTSPECIAL");
    EXPECT_STREQ(CToolkit::GetCommandName(200).GetData(), "200");
    EXPECT_STREQ(CToolkit::GetCommandName(304).GetData(), "CONFIGURE DEVICE");
    int32_t count = 0;
    const tk::ServerCommandName* table = CToolkit::GetCommandTable(count);
    ASSERT_EQ(count, 67);
    for (int32_t i = 0; i < count; ++i)
        EXPECT_STREQ(CToolkit::GetCommandName(table[i].number).GetData(), table[i].name);
}

// Each thread asks for its own number, 1000 to 1003, and reads the name back as a number. If the
// digits were built in a buffer shared by the threads, one of them would now and then read
// another's number. Failures are counted atomically and judged after the join.
TEST(CommandTable, UnknownNumbersOfOtherThreadsKeepTheirOwnText) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                const int32_t n = 1000 + t;
                const C_String name = CToolkit::GetCommandName(n);
                if (name.ToInt() != n) ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ServerObject, ChannelMinusOneAnswersTheServersOwnCommands) {
    int32_t count = 0;
    const tk::ServerCommandName* table = CToolkit::GetCommandTable(count);
    for (int32_t i = 0; i < count; ++i) {
        // Command 124 is left out, so nothing is pinned here about its answer on channel -1.
        if (table[i].number == 124) continue;
        // Starts at a value no command here answers, so the 0 checked below must have been written
        // by the call.
        int32_t value = -7;
        EXPECT_EQ(server_->GetValue(-1, table[i].number, &value), 0) << table[i].name;
        EXPECT_EQ(value, 0) << table[i].name;
    }
    int32_t result = 0;
    EXPECT_EQ(getString(-1, 143, result), "");
    EXPECT_TRUE(failed(result));
    EXPECT_EQ(code(result), 599u);
    EXPECT_EQ(getString(-1, 142, result).rfind("Podlink Toolkit V", 0), 0u);
    EXPECT_EQ(result, 0);
    // The low 16 bits of a result carry the code; the bits above them are masked off before the
    // comparison.
    EXPECT_EQ(server_->GetInfoList(-1, 301, nullptr) & 0xFFFF, 599);
    EXPECT_EQ(server_->DeviceConfiguration(-1, 302, nullptr) & 0xFFFF, 599);
}

TEST_F(ServerObject, AdministrationModeNeedsAValidTokenWhichIsNeverTraced) {
    tk::CMulticast* discovery = root_->GetMulticast();
    const int32_t configured = discovery->GetMcBcMode();
    uint32_t bad = 0x12345678;
    // Searches upward for a number the check refuses, so the test does not depend on one fixed
    // number being invalid at the time it runs.
    while (tk::TkCheckAdminToken(bad))
        ++bad;
    const int32_t refused = server_->SetValue(-1, 135, int32_t(bad));
    EXPECT_TRUE(failed(refused));
    EXPECT_EQ(code(refused), 599u);
    EXPECT_EQ(discovery->GetMcBcMode(), configured);

    const uint32_t token = tk::TkCreateAdminToken();
    // A valid token switches the mode to 0xFFFF, and a plain 0 needs no token and brings back the
    // configured flags. The refused attempt above must have left the mode as it was.
    EXPECT_EQ(server_->SetValue(-1, 135, int32_t(token)), 0);
    EXPECT_EQ(discovery->GetMcBcMode(), 0xFFFF);
    EXPECT_EQ(server_->SetValue(-1, 135, 0), 0);
    EXPECT_EQ(discovery->GetMcBcMode(), root_->GetConfiguration()->values.castFlagsCopy);

    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "Mode:ADMIN_MODE"));
    // The command takes a signed number, so the trace is searched for the signed decimal form, for
    // both the refused and the accepted token.
    for (uint32_t t : {bad, token})
        EXPECT_FALSE(TraceRecorder::has(tk::kTraceLeave, std::to_string(int32_t(t))));
}

// Two failures are kept apart: a channel that does not exist gives 599, and an existing channel
// without a device gives 701. Once a device is selected, the same command on channel 3 is answered
// by it.
TEST_F(ServerObject, ChannelCommandsWithoutChannelOrDevice) {
    int32_t value = 0, result = 0;
    EXPECT_EQ(code(server_->GetValue(20, 102, &value)), 599u);
    EXPECT_EQ(code(server_->SetValue(20, 121, 5)), 599u);
    getString(20, 143, result);
    EXPECT_EQ(code(result), 599u);
    EXPECT_EQ(code(server_->GetValue(3, 102, &value)), 701u);
    EXPECT_EQ(code(server_->SetString(3, 167, nullptr)), 701u);

    ScriptedDevice device;
    channel(3)->SelectDevice(&device, false);
    EXPECT_EQ(server_->GetValue(3, 102, &value), 0);
    EXPECT_EQ(value, 42);
}

TEST_F(ServerObject, TheFirstDeviceIsAwaitedInStepsOfTwoSeconds) {
    root_->GetConfiguration()->values.waitForEFLO = 10;
    // Static because the hook lambda captures nothing. It is cleared before use, since a repeated
    // run in the same process would find the old entries.
    static std::vector<uint64_t> pauses;
    pauses.clear();
    plat::setPauseHook([](uint64_t us) { pauses.push_back(us); });
    int32_t value = 0;
    EXPECT_EQ(code(server_->GetValue(5, 101, &value)), 701u);
    // Ten seconds in steps of two are five pauses of 2,000,000 microseconds, after which the
    // command gives up with 701.
    EXPECT_EQ(pauses, std::vector<uint64_t>(5, 2'000'000));

    // A device that turns up during the wait ends it.
    static ScriptedDevice late;
    static tk::CChannel* target;
    target = channel(5);
    pauses.clear();
    // The device is selected from inside the second pause, as if it had turned up meanwhile. The
    // wait has to look again after each step, so it ends after two pauses instead of five.
    plat::setPauseHook([](uint64_t us) {
        pauses.push_back(us);
        if (pauses.size() == 2) target->SelectDevice(&late, false);
    });
    EXPECT_EQ(server_->GetValue(5, 101, &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(pauses.size(), 2u);

    // Other commands never wait.
    channel(5)->DeselectDevice(false);
    // Cleared after the device is deselected, so an empty list shows that command 102 failed
    // without a single pause.
    pauses.clear();
    EXPECT_EQ(code(server_->GetValue(5, 102, &value)), 701u);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ServerObject, DispatchValuesReturnsItsTextsAlsoOnFailure) {
    ScriptedDevice device;
    channel(0)->SelectDevice(&device, false);
    // The texts are passed in and out: the server replaces the caller's strings, and the caller
    // frees whatever the pointers hold afterwards. The third value is passed as null, which the
    // call accepts.
    plat::BSTR t1 = C_String("flagname").AllocSysString();
    plat::BSTR t2 = nullptr, t3 = C_String("old").AllocSysString();
    int32_t v1 = 4, v2 = 0;
    const int32_t result = server_->DispatchValues(0, 190, &v1, &v2, nullptr, &t1, &t2, &t3);
    EXPECT_TRUE(failed(result));
    EXPECT_EQ(code(result), 999u);
    EXPECT_EQ(narrow(t1), "no such flag");
    EXPECT_EQ(narrow(t3), "");
    EXPECT_EQ(v2, 5);
    for (plat::BSTR t : {t1, t2, t3})
        plat::sysFreeString(t);

    // The server's own commands: a negative serial number, a command it does not answer.
    t1 = C_String("kept").AllocSysString();
    v1 = -3;
    // With serial number -3 the call stops at 702 and leaves the caller's text as it was, unlike
    // the device's failure above, which replaced it.
    EXPECT_EQ(code(server_->DispatchValues(-1, 188, &v1, &v2, nullptr, &t1, nullptr, nullptr)),
              702u);
    EXPECT_EQ(narrow(t1), "kept");
    EXPECT_EQ(
        code(server_->DispatchValues(-1, 181, nullptr, nullptr, nullptr, &t1, nullptr, nullptr)),
        599u);
    plat::sysFreeString(t1);
}

// Channels 0 and 14 are the two ends of the range that is reset, and 15 is the first one past it.
// Its device keeps the visibility 2 that makeVisible gave it.
TEST_F(ServerObject, DeviceListUpdateResetsTheFirstFifteenChannelsOnly) {
    ScriptedDevice first, last, beyond;
    for (auto* d : {&first, &last, &beyond})
        d->makeVisible();
    channel(0)->SelectDevice(&first, false);
    channel(14)->SelectDevice(&last, false);
    channel(15)->SelectDevice(&beyond, false);
    EXPECT_EQ(server_->SetValue(-1, 136, 0), 0);
    EXPECT_EQ(first.GetVisibility(), 0);
    EXPECT_EQ(last.GetVisibility(), 0);
    EXPECT_EQ(beyond.GetVisibility(), 2);
}

TEST_F(ServerObject, ServerVersionIsTheModuleVersion) {
    uint32_t version = 0;
    EXPECT_EQ(server_->GetServerVersion(&version), 0);
    EXPECT_EQ(version, root_->GetConfiguration()->GetModuleVersionNumber());
    // Two zeros would also be equal, so the number itself is checked too.
    EXPECT_NE(version, 0u);
}

} // namespace

namespace {

// Counts the overview lines traced so far; the tests compare the count before and after a pass.
size_t overviews() {
    return TraceRecorder::find(tk::kTraceInformation, "Instances:").size();
}

TEST_F(ServerObject, LifeInfoOverviewOnChangeAndEveryTwelfthPass) {
    // The expected texts below describe channel 1, which holds only with this setting.
    ASSERT_EQ(root_->GetConfiguration()->values.autoSelectChannel, 1);
    root_->TraceLifeInfo();
    ASSERT_EQ(overviews(), 1u);
    EXPECT_STREQ(root_->GetLastLifeInfo().GetData(),
                 "Instances:2,UsedChannels:0,Osprey:0,PDK Lan:0,PDK WLAN:0,EFLO:0 / "
                 "Channel:1,Select:None,Name:--,Serial:0,State:unknown,Connection:unknown");
    for (int pass = 2; pass <= 11; ++pass)
        root_->TraceLifeInfo();
    EXPECT_EQ(overviews(), 1u);
    root_->TraceLifeInfo(); // the twelfth
    EXPECT_EQ(overviews(), 2u);

    testdev::NetworkDevice vci;
    vci.SetSerialNumber(123456);
    vci.setLogicalNumber(7);
    vci.setConnected(true);
    vci.wlanMode = 2;
    channel(1)->SelectDevice(&vci, false);
    // A changed text is traced at once: the device on channel 1 raises UsedChannels from 0 to 1,
    // without waiting for another twelve passes. Logical number 7 appears as 07 and WLAN mode 2 as
    // WLAN Infra.
    root_->TraceLifeInfo();
    EXPECT_EQ(overviews(), 3u);
    EXPECT_NE(
        std::string(root_->GetLastLifeInfo().GetData())
            .find("UsedChannels:1,Osprey:0,PDK Lan:0,PDK WLAN:0,EFLO:0 / Channel:1,"
                  "Select:Manual,Name:07,Serial:123456,State:Connected,Connection:WLAN Infra"),
        std::string::npos)
        << root_->GetLastLifeInfo().GetData();
    // The device is a local of this test, so the channel lets go of it while it still exists.
    channel(1)->DeselectDevice(false);
}

} // namespace

namespace {

std::atomic<uint64_t> fastClockUs{1'000'000'000};

TEST_F(ServerObject, ADeviceHeldElsewhereAnswers804) {
    ScriptedDevice device;
    ASSERT_TRUE(device.HasLock());
    channel(6)->SelectDevice(&device, false);
    std::atomic<bool> held{false}, release{false};
    // Another thread takes the lock and keeps it until told. The main thread goes on only once
    // held is set, so the lock is surely taken before the clock is replaced and the command is
    // sent.
    std::thread holder([&] {
        device.Lock("holder", 1000);
        held = true;
        while (!release)
            std::this_thread::yield();
        device.Unlock();
    });
    while (!held)
        std::this_thread::yield();
    // Every look at the clock moves it on: the 5 s wait for the device ends at once.
    plat::setMonoUsSource([] { return fastClockUs += 100'000; });
    int32_t value = 0;
    const int32_t result = server_->GetValue(6, 102, &value);
    // The real clock returns before the holder is released and joined. The same command then
    // succeeds, so the timeout left the device usable.
    plat::setMonoUsSource(nullptr);
    release = true;
    holder.join();
    EXPECT_EQ(code(result), 804u);
    EXPECT_EQ(server_->GetValue(6, 102, &value), 0);
    EXPECT_EQ(value, 42);
}

} // namespace

namespace {

std::atomic<int> today{17};

// Looks through all recorded traces, so a false answer means something only until the first
// restart has been traced.
bool restarted() {
    return TraceRecorder::has(tk::kTraceDebug1, "ThreadStart (CGlobal:Startup (Restart)");
}

TEST_F(ServerObject, TraceFilesRestartOnANewDayOnlyWhileTracing) {
    plat::setLocalTimeSource([] {
        // Year and month stay fixed, so the day alone decides whether a new day is seen.
        plat::LocalTime t;
        t.year = 2026;
        t.month = 12;
        t.day = today.load();
        return t;
    });
    auto& v = root_->GetConfiguration()->values;
    v.zipLogFiles = 1;
    v.doTracing = 0;
    // With tracing off, the step from day 17 to 18 must not restart anything. With tracing on, two
    // looks on day 18 do nothing either, and only 19 brings the restart.
    root_->CheckDayChange();
    today = 18;
    root_->CheckDayChange();
    EXPECT_FALSE(restarted());

    v.doTracing = 1;
    root_->CheckDayChange(); // the first day seen
    root_->CheckDayChange();
    EXPECT_FALSE(restarted());
    today = 19;
    root_->CheckDayChange();
    EXPECT_TRUE(restarted());
    plat::setLocalTimeSource(nullptr);
}

} // namespace

namespace {

// The codes tell how far a call got: 599 for no such channel, 530 for a channel without a device,
// 531 for a plain device, and 512 for a network device when the record passed is null.
TEST_F(ServerObject, ListRecordAndSelectionCommandsWithoutAUsableDevice) {
    EXPECT_EQ(code(server_->GetInfoList(4, 301, nullptr)), 530u);
    EXPECT_EQ(code(server_->DeviceConfiguration(4, 302, nullptr)), 530u);
    EXPECT_EQ(code(server_->GetInfoList(20, 301, nullptr)), 599u);
    ScriptedDevice plain;
    channel(4)->SelectDevice(&plain, false);
    EXPECT_EQ(code(server_->DeviceConfiguration(4, 302, nullptr)), 531u);
    testdev::NetworkDevice vci;
    channel(4)->SelectDevice(&vci, false);
    EXPECT_EQ(code(server_->DeviceConfiguration(4, 302, nullptr)), 512u);

    // A channel out of range gives 599 before the device is looked up; in range, no device
    // with that number in the (empty) device list.
    const int32_t count = root_->GetChannelList()->GetCount();
    for (const auto& [ch, expected] :
         {std::pair<int32_t, uint32_t>{-1, 599u}, {count + 1, 599u}, {1000, 599u}, {3, 701u}}) {
        EXPECT_EQ(code(server_->DeviceSelect(ch, 5, 1, 0)), expected) << ch;
    }
    // The refused selection on channel 3 must not leave a device behind.
    EXPECT_FALSE(channel(3)->HasSelectedDevice());
}

} // namespace
