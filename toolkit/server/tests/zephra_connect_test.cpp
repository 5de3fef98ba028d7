// The server's connection of a Zephra VCI on real processes: the whole server of this process
// with the connect library's stand-in from a library folder of the test's own, which starts a
// simvci command server at the finder entry's address; the server's discovery hears it (or
// never does), the network VCI device attaches to it, and the disconnect stops it again. The
// pauses of the connecting thread run on a virtual clock.
#include "result_code.h"
#include "fake_host_network.h"
#include "host_network.h"
#include "platform/timed_wait.h"
#include "server_test_env.h"
#include "testkit/TempDir.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/channel_list.h"
#include "tkserver/device_list.h"
#include "tkserver/device_podlink.h"
#include "tkserver/global.h"
#include "tkserver/outside_library.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/zephra_find.h"
#include "trace_recorder.h"
#include "zephra_world.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using servertest::code;

namespace fs = std::filesystem;
using tk::CDevice_Podlink;
using zephratest::Library;
using zephratest::welcomeAt;

constexpr int32_t kSerial = 412345;
constexpr int32_t kChannel = 2;

// Pauses of the connecting (test) thread: recorded and skipped, the first one after the
// command server's start waiting until that server listens. Other threads sleep as usual.
struct ConnectPauses {
    static ConnectPauses& the() {
        static ConnectPauses p;
        return p;
    }
    static void hook(uint64_t us) {
        ConnectPauses& p = the();
        if (std::this_thread::get_id() != p.owner) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            return;
        }
        if (p.seen.empty() && !p.readyFile.empty())
            p.serverUp = testkit::waitForLogLine(p.readyFile, "simvci ready", 30000);
        p.seen.push_back(us);
        tk::CZephraConnectFind* finder = tk::TkGetGlobal()->GetZephraFind();
        p.finderHeldOff.push_back(finder && finder->IsStartInProgress());
    }
    // The pauses of the start and its wait for the VCI, ahead of the attach's own.
    std::vector<uint64_t> ofTheStart() const {
        size_t n = 0;
        while (n < seen.size() && seen[n] == (n == 0 ? 1'000'000u : 500'000u))
            ++n;
        return {seen.begin(), seen.begin() + long(n)};
    }
    void install(const std::string& serverReadyFile) {
        owner = std::this_thread::get_id();
        readyFile = serverReadyFile;
        seen.clear();
        finderHeldOff.clear();
        serverUp = false;
        plat::setPauseHook(hook);
    }

    std::thread::id owner;
    std::string readyFile;
    std::vector<uint64_t> seen;
    std::vector<bool> finderHeldOff;
    bool serverUp = false;
};

// The pauses of a start whose VCI discovery answered at once, and of one it never answered.
std::vector<uint64_t> answeredAtOnce() {
    return {1'000'000, 500'000};
}
std::vector<uint64_t> neverAnswered() {
    std::vector<uint64_t> p = answeredAtOnce();
    p.insert(p.end(), 60, 500'000);
    return p;
}

class ZephraServer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::remove(pool().c_str());
        address_ = zephratest::freeCommandServerAddress();
        ASSERT_FALSE(address_.empty());
        setenv("VCI_SIM_DIR", sim_.path().c_str(), 1);
        // The simulated network answers the ping for the entry's address.
        std::ofstream(sim_.file("icmp_hosts")) << address_ << "\n";
        podlink::setHostNetwork(&net_);
        fs::create_directories(folder_.file("lib"));
        tk::TkSetOutsideLibraryFolder(folder_.file("lib").c_str());
    }
    void TearDown() override {
        plat::setPauseHook(nullptr);
        if (root_) {
            for (int32_t i = 0; i < tk::kServerChannels; ++i)
                if (tk::CChannel* c = root_->GetChannelList()->GetChannel(i)) {
                    c->Connection(0, true, false);
                    c->DeselectDevice(false);
                }
            tk::TkToolkitServer().Release();
        }
        zephratest::stopLeftoverServers(sim_.path());
        tk::TkSetOutsideLibraryFolder(nullptr);
        podlink::setHostNetwork(nullptr);
        unsetenv("VCI_SIM_DIR");
        std::remove(pool().c_str());
    }
    static std::string pool() { return servertest::ProgramData::instance()->poolPath(); }

    // The server of this process, with the library (or without) and its script.
    void start(Library library, const std::string& ini) {
        zephratest::installLibrary(library, folder_.file("lib"));
        std::ofstream(sim_.file("zephra.ini")) << ini;
        ASSERT_EQ(tk::TkToolkitServer().RegisterInstance(), 0);
        server_ = tk::TkToolkitServer().GetConnection(record_, true);
        ASSERT_NE(server_, nullptr);
        root_ = tk::TkGetGlobal();
        ASSERT_NE(root_, nullptr);
    }
    // The finder's list: one unused entry and the VCI at the test's address; its command server
    // is simvci with these further arguments.
    std::string script(const std::string& more, int startResult = 1) const {
        return "[List]\nEntry1=0,5,1,127.0.0.8\nEntry2=" + std::to_string(kSerial) + ",7,1," +
               address_ +
               "\n[Application]\nProgram=" SIMVCI_PATH "\nStart=" + std::to_string(startResult) +
               "\nKeyfinder=57\nArgs" + std::to_string(kSerial) + "=" + more + "\n";
    }
    // Its command server keeps reservations and answers the server's discovery.
    static std::string answeringDiscovery() {
        return "--conn-state on --discovery-ports " +
               servertest::ProgramData::instance()->portList();
    }
    CDevice_Podlink* vci() {
        int32_t result = 0;
        return dynamic_cast<CDevice_Podlink*>(
            root_->GetDeviceList()->GetDevice(kSerial, false, result));
    }
    std::vector<int32_t> zephraSerials() {
        std::vector<int32_t> out;
        tk::CDeviceList* list = root_->GetDeviceList();
        list->Lock("test");
        for (int32_t i = 0; tk::CDevice* d = list->GetAt(i); ++i)
            if (CDevice_Podlink::isZephraSerial(d->GetSerialNumber()))
                out.push_back(d->GetSerialNumber());
        list->Unlock();
        return out;
    }
    // The VCI the finder reported, selected on the channel.
    CDevice_Podlink* selectFound() {
        EXPECT_TRUE(root_->GetZephraFind()->WaitFirstPass());
        CDevice_Podlink* d = vci();
        if (d) root_->GetChannelList()->GetChannel(kChannel)->SelectDevice(d, false);
        return d;
    }
    int32_t connect() {
        tk::TkBstr app("App");
        return server_->DeviceConnect(kChannel, 0, uint32_t(::getpid()), app.Get());
    }
    std::string calls() const { return testkit::readFile(sim_.file("zephra.log")); }
    std::string serverOutput() const {
        return sim_.file("zephra_" + std::to_string(kSerial) + ".out");
    }
    size_t listCalls() const {
        size_t n = 0;
        for (const std::string& l : testkit::splitLines(calls()))
            n += l.rfind("list ", 0) == 0;
        return n;
    }
    static bool has(const std::string& calls, const std::string& line) {
        return calls.find(line + "\n") != std::string::npos;
    }

    testkit::CTempDir sim_{"zphsrv_sim_"};
    testkit::CTempDir folder_{"zphsrv_lib_"};
    std::string address_;
    podlink_test::FakeNetwork net_;
    TraceRecorder traces_;
    tk::C_ApiCall record_;
    tk::CToolkit* server_ = nullptr;
    tk::CGlobal* root_ = nullptr;
};

TEST_F(ZephraServer, TwoEntriesOneWithoutSerialAddOneVciWhoseServerRunsWhileConnected) {
    start(Library::Full, script(answeringDiscovery()));
    CDevice_Podlink* d = selectFound();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(zephraSerials(), std::vector<int32_t>{kSerial});
    EXPECT_EQ(d->GetPartType(), 4);
    EXPECT_EQ(welcomeAt(address_), "");

    ConnectPauses::the().install(serverOutput());
    const int32_t result = connect();
    EXPECT_EQ(code(result), 100u);
    EXPECT_TRUE(ConnectPauses::the().serverUp);
    // The targeted search heard the started server: no poll was needed.
    EXPECT_EQ(ConnectPauses::the().ofTheStart(), answeredAtOnce());
    // The finder's passes kept off while the connection was being made.
    const std::vector<bool>& heldOff = ConnectPauses::the().finderHeldOff;
    EXPECT_EQ(std::count(heldOff.begin(), heldOff.end(), false), 0);
    EXPECT_FALSE(root_->GetZephraFind()->IsStartInProgress());
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug2, "CSD is avaliable after 0 seconds"));
    EXPECT_TRUE(d->IsConnected());
    EXPECT_EQ(d->GetWorkingState(), 1);
    EXPECT_EQ(welcomeAt(address_), "100 LAN 07 412345 available V12 40");
    EXPECT_TRUE(has(calls(), "start 412345 1"));

    // The key finder of a Zephra VCI is the library's.
    EXPECT_EQ(server_->DoKeyFinder(kSerial), 57);
    EXPECT_TRUE(has(calls(), "keyfinder 412345"));

    EXPECT_EQ(code(server_->DeviceDisconnect(kChannel)), 100u);
    EXPECT_FALSE(d->IsConnected());
    EXPECT_FALSE(d->IsWithinAnnounceTime());
    EXPECT_TRUE(has(calls(), "stop 412345 1"));
    EXPECT_EQ(welcomeAt(address_), "");
}

TEST_F(ZephraServer, AVciThatNeverShowsIsPolledSixtyTimesTriedAndItsServerStoppedAgain) {
    // Its command server runs, but discovery never hears it.
    start(Library::Full, script("--conn-state on"));
    CDevice_Podlink* d = selectFound();
    ASSERT_NE(d, nullptr);
    ConnectPauses::the().install(serverOutput());
    const int32_t result = connect();
    EXPECT_TRUE(ConnectPauses::the().serverUp);
    EXPECT_EQ(ConnectPauses::the().ofTheStart(), neverAnswered());
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceError,
        "CToolkit::DeviceConnect: Possible problem with starting CSD on ZephraConnect"));
    // The attempt: the unanswered search took the address, so the device looked for its
    // serial number, found nothing and was disconnected at once.
    EXPECT_TRUE(TraceRecorder::hasAnywhere("cmdFillCommParameter use serialnumber 412345"));
    EXPECT_NE(code(result), 100u);
    EXPECT_TRUE((uint32_t(result) & tk::kResultErrorFlag) != 0);
    EXPECT_FALSE(d->IsConnected());
    EXPECT_FALSE(d->IsWithinAnnounceTime());
    EXPECT_FALSE(root_->GetZephraFind()->IsStartInProgress());
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug2,
                                   "CDevice_Podlink::CmdDisconnect: Try to stop ZephraConnect "
                                   "csd on 412345"));
    const std::string log = calls();
    EXPECT_LT(log.find("start 412345 1\n"), log.find("stop 412345 1\n"));
    EXPECT_EQ(welcomeAt(address_), "");
}

TEST_F(ZephraServer, AFailedAttachStopsTheStartedServer) {
    // A command server with other keys: the attach handshake fails.
    std::ofstream(sim_.file("other.keys"))
        << "InitialWords=01234567 89ABCDEF FEDCBA98 76543210 0\n";
    start(Library::Full, script(answeringDiscovery() + " --auth-keys " + sim_.file("other.keys")));
    CDevice_Podlink* d = selectFound();
    ASSERT_NE(d, nullptr);
    ConnectPauses::the().install(serverOutput());
    EXPECT_EQ(code(connect()), 290u);
    EXPECT_EQ(ConnectPauses::the().ofTheStart(), answeredAtOnce());
    EXPECT_FALSE(d->IsConnected());
    EXPECT_FALSE(d->IsWithinAnnounceTime());
    EXPECT_FALSE(root_->GetChannelList()->GetChannel(kChannel)->HasClient());
    const std::string log = calls();
    EXPECT_LT(log.find("start 412345 1\n"), log.find("stop 412345 1\n"));
    EXPECT_EQ(welcomeAt(address_), "");
}

TEST_F(ZephraServer, AnApplicationThatDoesNotStartAnswers615AndFreesTheFinder) {
    start(Library::Full, script(answeringDiscovery(), 0));
    CDevice_Podlink* d = selectFound();
    ASSERT_NE(d, nullptr);
    ConnectPauses::the().install("");
    EXPECT_EQ(code(connect()), 615u);
    EXPECT_TRUE(ConnectPauses::the().seen.empty());
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceError, "CToolkit::DeviceConnect: Couldn't start ZephraConnect application"));
    EXPECT_FALSE(d->IsConnected());
    EXPECT_FALSE(root_->GetChannelList()->GetChannel(kChannel)->HasClient());
    EXPECT_TRUE(has(calls(), "start 412345 0"));
    EXPECT_FALSE(has(calls(), "stop 412345 0"));
    EXPECT_FALSE(fs::exists(serverOutput()));
    // The finder passes again.
    plat::setPauseHook(nullptr);
    EXPECT_FALSE(root_->GetZephraFind()->IsStartInProgress());
    const size_t before = listCalls();
    root_->GetZephraFind()->Refresh();
    EXPECT_TRUE(root_->GetZephraFind()->WaitFirstPass());
    EXPECT_GT(listCalls(), before);
}

TEST_F(ZephraServer, WithoutTheLibraryNoZephraVciIsFoundAndAStartCountsAsDone) {
    // A Zephra VCI that the pool remembers; the finder's script names it too.
    std::ofstream(pool()) << "[COMServer Registered Podlinks]\nMAX=1\nDevice1=" << kSerial
                          << "/7/0/0/0////61/0\n";
    start(Library::None, script(answeringDiscovery()));
    EXPECT_FALSE(root_->GetZephraFind()->IsLoaded());
    EXPECT_FALSE(root_->GetZephraFind()->IsFirstPassDone());
    EXPECT_EQ(calls(), "");
    CDevice_Podlink* d = vci();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->IsVisible());
    root_->GetChannelList()->GetChannel(kChannel)->SelectDevice(d, false);

    ConnectPauses::the().install("");
    const int32_t result = connect();
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceDebug3, "CZephraConnectFind::RunApplication(412345,1) (DLL:00000000) returns 1"));
    EXPECT_NE(code(result), 615u);
    // Nothing was started, so nothing showed: every poll, then the attempt.
    EXPECT_EQ(ConnectPauses::the().ofTheStart(), neverAnswered());
    EXPECT_TRUE(TraceRecorder::hasAnywhere("cmdFillCommParameter use serialnumber 412345"));
    EXPECT_FALSE(d->IsConnected());
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceDebug3, "CZephraConnectFind::RunApplication(412345,0) (DLL:00000000) returns 1"));
    EXPECT_EQ(calls(), "");
}

} // namespace
