// The server object's device operations against the recording test devices: connecting the
// three VCI families for a client, disconnecting, the icon state, and the tester's WLAN mode
// through the wlanswitch stand-in in a private library folder.
#include "result_code.h"
#include "answers.h"
#include "platform/timed_wait.h"
#include "podlink/podlink.h"
#include "server_env.h"
#include "test_devices.h"
#include "testkit/TempDir.h"
#include "tkserver/channel_list.h"
#include "tkserver/configuration.h"
#include "tkserver/device_podlink.h"
#include "tkserver/global.h"
#include "tkserver/serial_port_scan.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "trace_recorder.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using servertest::code;
using servertest::failed;

using tk::CToolkit;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// and not as an exception. Binary mode keeps the \r\n that the log checks look for.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Pauses of the test's own thread are recorded and skipped; other threads sleep as usual.
std::thread::id g_pausingThread;
// Has no lock: recordPause appends to it just from the thread stored in g_pausingThread.
std::vector<uint64_t> g_pauses;
void (*g_onPause)(size_t count) = nullptr;
// Installed with plat::setPauseHook by the tests that would otherwise wait for real seconds;
// TearDown takes it out again.
void recordPause(uint64_t us) {
    // Other threads must really sleep. Their pauses would otherwise mix into the expected
    // sequence, and a loop that relies on its pause would spin.
    if (std::this_thread::get_id() != g_pausingThread) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        return;
    }
    g_pauses.push_back(us);
    // Called after the pause is stored, so the count starts at 1 and includes the current pause.
    if (g_onPause) g_onPause(g_pauses.size());
}

// A server whose discovery stays silent and whose serial scan never runs (a pass would drop an
// automatic selection of a device the list does not hold), with an event log file and a private
// device pool.
class DeviceOps : public ::testing::Test {
  protected:
    // Reads files_ while the members are being built, so files_ has to stay declared before
    // world_.
    DeviceOps() : world_(settings(files_)) {}
    // Static because it runs before the fixture is fully constructed; it uses nothing but the
    // folder passed in. It also creates the log folder that the returned settings name.
    static std::string settings(const testkit::CTempDir& files) {
        ::mkdir(files.file("logs").c_str(), 0700);
        return "Multicast_LAN=0\nMulticast_WLAN=0\nBroadcast_LAN=0\nBroadcast_WLAN=0\n"
               "PingTime=0\nSkipComPorts=ALL\n[Directory]\nDevicePool=" +
               files.file("toolkit_devices.ini") +
               "\n[SysMon]\nSysLogServer=FILE\nSysLogPath=" + files.file("logs") + "\n";
    }
    void SetUp() override {
        // Registration has to come first: without it GetConnection gives a null server and
        // TkGetGlobal has no root.
        ASSERT_EQ(tk::TkToolkitServer().RegisterInstance(), 0);
        server_ = tk::TkToolkitServer().GetConnection(record_, true);
        ASSERT_NE(server_, nullptr);
        root_ = tk::TkGetGlobal();
        // The test body runs on the same thread as SetUp, so the pauses of its own server calls
        // match this id.
        g_pausingThread = std::this_thread::get_id();
        g_pauses.clear();
        // The hook state is global and outlives a fixture, so each test starts by clearing what an
        // earlier one left.
        g_onPause = nullptr;
    }
    void TearDown() override {
        // Taken out first so that pauses during the cleanup below are real and no callback touches
        // the test's devices.
        plat::setPauseHook(nullptr);
        // Clears every channel, including those a failed test left bound, while the device members
        // still exist. Both selection kinds are dropped, because a device may have been selected
        // with false or, as in the icon test, with true.
        for (int32_t i = 0; i < tk::kServerChannels; ++i)
            if (tk::CChannel* c = channel(i)) {
                c->Connection(0, true, false);
                c->DeselectDevice(false);
                c->DeselectDevice(true);
            }
        // Comes last: the channels are reached through the root, which is gone after the final
        // release.
        tk::TkToolkitServer().Release();
    }
    tk::CChannel* channel(int32_t n) { return root_->GetChannelList()->GetChannel(n); }
    std::string eventLog() const { return slurp(files_.file("logs/Toolkit_event.log")); }
    // Connects in the name of this process, so the channel's client id can be compared with
    // getpid(). The result is raw; tests pass it through failed() or code().
    int32_t connect(int32_t channel, const char* application, int32_t reattach = 0) {
        tk::TkBstr app(application);
        return server_->DeviceConnect(channel, reattach, uint32_t(::getpid()), app.Get());
    }
    static std::string host() {
        char name[80] = {};
        vciNetHostName(name, sizeof name);
        return name;
    }

    // Declared first, so it is built before the settings that need its path and removed after the
    // world that uses it.
    testkit::CTempDir files_{"tkops_"};
    testenv::ServerWorld world_;
    TraceRecorder traces_;
    tk::C_ApiCall record_;
    CToolkit* server_ = nullptr;
    tk::CGlobal* root_ = nullptr;
    // Devices outlive the channels' bindings, which TearDown ends.
    testdev::NetworkDevice vci_, other_;
    testdev::SerialDevice serial_;
};

TEST_F(DeviceOps, ConnectBindsTheClientAndStampsTheLastUse) {
    vci_.SetSerialNumber(123456);
    vci_.setLogicalNumber(7);
    channel(2)->SelectDevice(&vci_, false);
    // Set before connecting because the connection writes it to the event log.
    root_->GetConfiguration()->hardwareId = "HW-42";
    // The clock counts whole seconds, so the stamp may equal this value; hence the check is
    // greater or equal.
    const uint32_t before = tk::TkNowSeconds();
    EXPECT_FALSE(failed(connect(2, "App")));
    ASSERT_EQ(vci_.connectCalls().size(), 1u);
    const testdev::ConnectCall call = vci_.connectCalls()[0];
    EXPECT_EQ(call.tester, host());
    EXPECT_EQ(call.application, "App");
    EXPECT_FALSE(call.reattach);
    EXPECT_TRUE(call.checkMode);
    EXPECT_FALSE(call.internal);
    EXPECT_EQ(channel(2)->GetClientProcessId(), uint32_t(::getpid()));
    EXPECT_TRUE(channel(2)->IsKeepaliveRunning());
    EXPECT_GE(vci_.GetLastUseTime(), before);

    // Once more: already connected, and the event log says so.
    const int32_t again = connect(2, "App");
    EXPECT_TRUE(failed(again));
    EXPECT_EQ(code(again), 501u);
    // Still one call: the server refused the second attempt with 501 before it reached the device.
    EXPECT_EQ(vci_.connectCalls().size(), 1u);
    const std::string log = eventLog();
    EXPECT_NE(log.find(";Tester Hardware-ID;HW-42\r\n"), std::string::npos) << log;
    const size_t success = log.find(";Connection;successful\r\n");
    const size_t failure = log.find(";Connection;failed\r\n");
    EXPECT_NE(success, std::string::npos) << log;
    EXPECT_NE(failure, std::string::npos) << log;
    // Each search finds the first entry of its kind, so this order ties the success to the first
    // attempt and the failure to the second.
    EXPECT_LT(success, failure);

    EXPECT_FALSE(failed(server_->DeviceDisconnect(2)));
    // One ordinary disconnect, not urgent; compare the urgent one after a failed connection
    // further down.
    EXPECT_EQ(vci_.disconnectCalls(), std::vector<bool>{false});
    EXPECT_FALSE(channel(2)->HasClient());
    EXPECT_FALSE(channel(2)->IsKeepaliveRunning());
    EXPECT_NE(eventLog().find(";Disconnection;successful\r\n"), std::string::npos);
}

TEST_F(DeviceOps, InternalChannelsLeaveTheLastUseAndOnlyNineteenIsFlagged) {
    for (int32_t ch : {18, 19}) {
        // A device for each channel, so that each one's call list holds exactly one entry.
        testdev::NetworkDevice& d = ch == 18 ? vci_ : other_;
        channel(ch)->SelectDevice(&d, false);
        EXPECT_FALSE(failed(connect(ch, "vxadmin"))) << ch;
        ASSERT_EQ(d.connectCalls().size(), 1u) << ch;
        // Channel 18 passes false and channel 19 true, though neither stamps the last use.
        EXPECT_EQ(d.connectCalls()[0].internal, ch == 19);
        EXPECT_EQ(d.GetLastUseTime(), 0u) << ch;
        EXPECT_TRUE(channel(ch)->HasClient());
    }
}

TEST_F(DeviceOps, ConnectAndDisconnectWithoutChannelDeviceOrConnection) {
    struct Case {
        int32_t channel;
        uint32_t connect, disconnect;
    };
    // Channel 20 lies just past the last valid one, 19, and gives 599. Channel 4 is valid but has
    // no device selected, which gives 701.
    for (const Case& c : {Case{20, 599, 599}, Case{4, 701, 701}}) {
        EXPECT_EQ(code(connect(c.channel, "App")), c.connect) << c.channel;
        EXPECT_EQ(code(server_->DeviceDisconnect(c.channel)), c.disconnect) << c.channel;
    }
    // Disconnecting a device that is not connected still unbinds the client.
    channel(4)->SelectDevice(&vci_, false);
    // Binds the client on the channel directly, bypassing the device. The channel then has a
    // client while the device is not connected, the state that gives 512 below.
    channel(4)->Connection(uint32_t(::getpid()), true, false);
    ASSERT_TRUE(channel(4)->HasClient());
    EXPECT_EQ(code(server_->DeviceDisconnect(4)), 512u);
    EXPECT_FALSE(channel(4)->HasClient());
    // The device was not asked to disconnect, although the client was removed.
    EXPECT_TRUE(vci_.disconnectCalls().empty());
}

TEST_F(DeviceOps, ASerialVciKeepsTheScanOffItsPortWhileConnected) {
    tk::CStatePort* scan = root_->GetStatePort();
    ASSERT_NE(scan, nullptr);
    channel(3)->SelectDevice(&serial_, false);
    EXPECT_FALSE(failed(connect(3, "App")));
    EXPECT_TRUE(scan->IsDisabled());
    EXPECT_TRUE(channel(3)->HasClient());
    // Unlike the network VCI in the first test, a serial one gets no keepalive.
    EXPECT_FALSE(channel(3)->IsKeepaliveRunning());
    EXPECT_FALSE(failed(server_->DeviceDisconnect(3)));
    EXPECT_FALSE(scan->IsDisabled());

    // The scan is paused for the attempt as well, so a refused connection must let it run again;
    // otherwise the port search would stay off with nobody connected.
    serial_.connectResult = 210;
    EXPECT_EQ(code(connect(3, "App")), 210u);
    EXPECT_FALSE(scan->IsDisabled());
    EXPECT_FALSE(channel(3)->HasClient());
}

TEST_F(DeviceOps, AZephraVciSeenLatelyConnectsAtOnceAndAFailureForgetsIt) {
    vci_.SetSerialNumber(450000);
    // Counts as just announced, which is what lets the connection skip both the start and the
    // polls.
    vci_.SetAnnounceTime(true);
    vci_.connectResult = 210;
    channel(5)->SelectDevice(&vci_, false);
    plat::setPauseHook(recordPause);
    EXPECT_EQ(code(connect(5, "App")), 210u);
    EXPECT_TRUE(g_pauses.empty());
    EXPECT_FALSE(TraceRecorder::has(tk::kTraceDebug2, "Try to start ZephraConnect csd"));
    // Disconnected at once, and its server is started again next time.
    EXPECT_EQ(vci_.disconnectCalls(), std::vector<bool>{true});
    // The failure clears the announcement, so the next attempt does not take the short way again.
    EXPECT_FALSE(vci_.IsWithinAnnounceTime());
}

TEST_F(DeviceOps, AZephraVciThatNeverShowsUpIsPolledSixtyTimesThenTried) {
    vci_.SetSerialNumber(450001);
    vci_.setLogicalNumber(45);
    channel(5)->SelectDevice(&vci_, false);
    plat::setPauseHook(recordPause);
    EXPECT_FALSE(failed(connect(5, "App")));
    // One pause of 1 s and one of 0.5 s come before the polls, then 60 polls of 0.5 s: 62 entries
    // and 31.5 s in all, which the hook skips.
    std::vector<uint64_t> expected{1'000'000, 500'000};
    expected.insert(expected.end(), 60, 500'000);
    EXPECT_EQ(g_pauses, expected);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug2, "Try to start ZephraConnect csd"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, "Possible problem with starting CSD"));
    // Running out of polls is traced as an error but does not end the attempt: the device is still
    // asked once, and here it accepts.
    EXPECT_EQ(vci_.connectCalls().size(), 1u);
}

// g_onPause is a plain function pointer, so its lambda cannot capture the device and reaches it
// through this global.
testdev::NetworkDevice* g_announced = nullptr;

TEST_F(DeviceOps, AZephraVciAnnouncedAfterItsStartEndsThePolls) {
    vci_.SetSerialNumber(450002);
    channel(5)->SelectDevice(&vci_, false);
    g_announced = &vci_;
    // Discovery hears it during the second poll.
    g_onPause = [](size_t n) {
        // Pauses 1 and 2 belong to the start, so pause 3 is the first poll and pause 4 the second.
        if (n == 4) g_announced->SetAnnounceTime(true);
    };
    plat::setPauseHook(recordPause);
    EXPECT_FALSE(failed(connect(5, "App")));
    EXPECT_EQ(g_pauses.size(), 4u);
    // Two polls of 0.5 s make the 1 second in the text; the pauses before the polls are not
    // counted.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug2, "CSD is avaliable after 1 seconds"));
}

TEST_F(DeviceOps, IconStateOfTheChannelsDevice) {
    struct Icon {
        int32_t number, serial, state, medium, autoselected;
        bool operator==(const Icon& o) const {
            return number == o.number && serial == o.serial && state == o.state &&
                   medium == o.medium && autoselected == o.autoselected;
        }
    };
    auto icon = [&](int32_t ch, uint32_t* result = nullptr) {
        // Seeded with 9s, a value none of the cases expects, so an output the server leaves
        // unwritten fails the comparison.
        Icon i{9, 9, 9, 9, 9};
        const int32_t r = server_->GetIconInformation(ch, &i.number, &i.serial, &i.state, &i.medium,
                                                      &i.autoselected);
        if (result) *result = code(r);
        return i;
    };
    uint32_t result = 0;
    // The outputs are filled even on the error 599. They equal those of a valid channel without a
    // device, so just the result code tells the two apart.
    EXPECT_EQ(icon(20, &result), (Icon{-1, 0, 0, 0, 0}));
    EXPECT_EQ(result, 599u);
    EXPECT_EQ(icon(4, &result), (Icon{-1, 0, 0, 0, 0}));
    EXPECT_EQ(result, 0u);

    vci_.SetSerialNumber(123456);
    vci_.setLogicalNumber(7);
    vci_.setConnected(true);
    channel(4)->SelectDevice(&vci_, false);
    // State 2 comes from the connection alone, as the device has not been made visible yet.
    EXPECT_EQ(icon(4), (Icon{7, 123456, 2, 0, 0}));
    vci_.setConnected(false);
    vci_.makeVisible();
    EXPECT_EQ(icon(4), (Icon{7, 123456, 1, 0, 0}));
    vci_.setWorkingState(1); // held by another tester
    // The device is still visible, but the working state outweighs that and the state falls from 1
    // to 0.
    EXPECT_EQ(icon(4), (Icon{7, 123456, 0, 0, 0}));

    serial_.makeVisible();
    channel(6)->SelectDevice(&serial_, true);
    // The logical number -1 of the serial device comes out as -2, which keeps it apart from the -1
    // of an empty channel. The last 1 reflects the selection made with true.
    EXPECT_EQ(icon(6), (Icon{-2, 0, 1, 0, 1}));

    // A network VCI that answers over WLAN in infrastructure mode.
    tk::CDevice_Podlink wlan;
    // Uses the real device class fed with a made-up answer, because the medium has to be derived
    // from that answer and not set by the test.
    servertest::AnswerSpec s;
    s.medium = 2;
    s.wlanMode = 2;
    wlan.UpdateFromMulticast(servertest::answer(s), true);
    channel(7)->SelectDevice(&wlan, false);
    EXPECT_EQ(icon(7).medium, 2);
    // The device is local to this test and is destroyed before TearDown runs, so the channel must
    // let go of it here.
    channel(7)->DeselectDevice(false);
}

// The library's folder with or without the stand-in; its mode file in a folder of its own.
class TesterWlan : public DeviceOps {
  protected:
    void SetUp() override {
        DeviceOps::SetUp();
        setenv("VCI_SIM_DIR", sim_.path().c_str(), 1);
        ::mkdir(library_.file("with").c_str(), 0700);
        ::mkdir(library_.file("without").c_str(), 0700);
        ASSERT_EQ(::symlink(WLANSWITCH_PATH, library_.file("with/wlanswitch").c_str()), 0);
    }
    void TearDown() override {
        // The variable belongs to the whole process and would otherwise go on naming a folder that
        // is about to be removed.
        unsetenv("VCI_SIM_DIR");
        DeviceOps::TearDown();
    }
    // Needs the root from SetUp, and has to be called before the first read or switch of the mode.
    void useFolder(const char* name) {
        root_->GetConfiguration()->SetModuleDirectory(library_.file(name).c_str());
    }
    int32_t read(int32_t& mode) {
        // Preset to a value that is no mode, so a test can see that the server wrote the output,
        // even on a failure.
        mode = -1;
        // Channel -1 addresses the server itself and not a device; 124 is the command for both
        // reading and setting the mode.
        return server_->GetValue(-1, 124, &mode);
    }
    testkit::CTempDir library_{"tklib_"}, sim_{"tkwlan_"};
};

TEST_F(TesterWlan, TheStandInSwitchesAndReportsTheMode) {
    useFolder("with");
    int32_t mode = -1;
    EXPECT_EQ(read(mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(server_->SetValue(-1, 124, 1), 0);
    EXPECT_EQ(read(mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(server_->SetValue(-1, 124, 2), 0);
    EXPECT_EQ(read(mode), 0);
    EXPECT_EQ(mode, 2);
    // Mode 0 runs nothing: the mode stays.
    EXPECT_EQ(server_->SetValue(-1, 124, 0), 0);
    EXPECT_EQ(read(mode), 0);
    EXPECT_EQ(mode, 2);
    // Both neighbours of the valid range 0 to 2 are refused.
    for (int32_t bad : {3, -1})
        EXPECT_EQ(code(server_->SetValue(-1, 124, bad)), 599u) << bad;
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry, "CToolkit::SetTesterWlanMode"));
}

TEST_F(TesterWlan, WithoutTheProgramEachDirectionHasItsCode) {
    useFolder("without");
    int32_t mode = -1;
    EXPECT_EQ(code(read(mode)), 720u);
    // The failed read still overwrites the preset -1 with 0.
    EXPECT_EQ(mode, 0);
    // Switching to mode 1 and to mode 2 fail with codes of their own, both different from the 720
    // of reading.
    EXPECT_EQ(code(server_->SetValue(-1, 124, 1)), 758u);
    EXPECT_EQ(code(server_->SetValue(-1, 124, 2)), 759u);
    // Succeeds even here, because mode 0 does not need the program.
    EXPECT_EQ(server_->SetValue(-1, 124, 0), 0);
}

} // namespace
