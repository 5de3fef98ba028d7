// The Zephra finder against the connect library's stand-in from a library folder of the test's
// own: the library taken with all six exports only, the passes that feed the device list, and
// the VCI's command server (a simvci) started and stopped through the library.
#include "server_test_env.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device_podlink.h"
#include "tkserver/outside_library.h"
#include "tkserver/zephra_find.h"
#include "trace_recorder.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using servertest::TestRoot;
using tk::CDevice_Podlink;
using tk::CZephraConnectFind;

constexpr uint32_t kNoIntervalPass = 120000;

// A loopback address whose command-server port nothing listens on now.
std::string freeCommandServerAddress() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t host = 0x7F000000u | (random() & 0x00FFFFFEu) | 1u;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(4349);
        a.sin_addr.s_addr = htonl(host);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) ::close(fd);
        char text[INET_ADDRSTRLEN] = {};
        if (free) return inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    }
    return "";
}

// The first line the command server at address:4349 sends; empty when nobody answers.
std::string welcomeAt(const std::string& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4349);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string line;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 5000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n')
            line += c;
    }
    if (fd >= 0) ::close(fd);
    return line;
}

class ZephraFinder : public ::testing::Test {
  protected:
    enum class Library { None, Partial, Full };

    void SetUp() override {
        std::remove(servertest::ProgramData::instance()->poolPath().c_str());
        setenv("VCI_SIM_DIR", sim_.path().c_str(), 1);
        fs::create_directories(folder_.file("lib"));
        tk::TkSetOutsideLibraryFolder(folder_.file("lib").c_str());
        root_ = std::make_unique<TestRoot>();
        finder_.SetDeviceList(root_->devices.get());
    }
    void TearDown() override {
        finder_.Stop();
        // A command server a failed test left running.
        for (const auto& e : fs::directory_iterator(sim_.path()))
            if (e.path().extension() == ".pid")
                if (const int pid = std::atoi(testkit::readFile(e.path()).c_str()); pid > 0)
                    ::kill(pid, SIGTERM);
        root_.reset();
        tk::TkSetOutsideLibraryFolder(nullptr);
        unsetenv("VCI_SIM_DIR");
    }
    void install(Library library, std::string folder = "") {
        if (folder.empty()) folder = folder_.file("lib");
        if (library == Library::None) return;
        fs::create_symlink(library == Library::Full ? ZEPHRA_FULL : ZEPHRA_PARTIAL,
                           folder + "/TkLoadZephraConnect.so");
    }
    void script(const std::string& ini) { std::ofstream(sim_.file("zephra.ini")) << ini; }
    // The whole library, scripted, and the finder started: whether its first pass is done.
    bool startWith(const std::string& ini) {
        install(Library::Full);
        script(ini);
        finder_.Start(kNoIntervalPass);
        return finder_.WaitFirstPass();
    }
    std::string calls() const { return testkit::readFile(sim_.file("zephra.log")); }
    CDevice_Podlink* vci(int32_t serial) {
        int32_t result = 0;
        return dynamic_cast<CDevice_Podlink*>(root_->devices->GetDevice(serial, false, result));
    }
    int32_t count() {
        int32_t n = 0;
        root_->devices->Lock("test");
        while (root_->devices->GetAt(n))
            ++n;
        root_->devices->Unlock();
        return n;
    }

    testkit::CTempDir sim_{"zph_sim_"};
    testkit::CTempDir folder_{"zph_lib_"};
    std::unique_ptr<TestRoot> root_;
    CZephraConnectFind finder_;
};

TEST_F(ZephraFinder, TheLibraryIsTakenWithAllSixExportsOnly) {
    script("[List]\nEntry1=412345,7,1,127.0.0.9\n[Application]\nKeyfinder=57\n");
    struct Row {
        Library library;
        bool loaded;
    } rows[] = {{Library::None, false}, {Library::Partial, false}, {Library::Full, true}};
    int folder = 0;
    for (const Row& r : rows) {
        // A folder each: the loader keeps a library once loaded under its path.
        const std::string lib = folder_.file("lib" + std::to_string(++folder));
        fs::create_directories(lib);
        tk::TkSetOutsideLibraryFolder(lib.c_str());
        install(r.library, lib);
        TraceRecorder trace;
        finder_.Start(kNoIntervalPass);
        EXPECT_EQ(finder_.IsLoaded(), r.loaded);
        if (r.loaded) {
            EXPECT_TRUE(finder_.WaitFirstPass());
        } else {
            EXPECT_FALSE(finder_.IsFirstPassDone());
        }
        EXPECT_EQ(vci(412345) != nullptr, r.loaded);
        EXPECT_EQ(finder_.ExecuteKeyfinder(412345), r.loaded ? 57 : 0);
        if (!r.loaded) {
            EXPECT_EQ(finder_.RunApplication(412345, true), 1);
            EXPECT_TRUE(TraceRecorder::has(
                tk::kTraceDebug3,
                "CZephraConnectFind::RunApplication(412345,1) (DLL:00000000) returns 1"));
            EXPECT_EQ(calls(), "");
        }
        finder_.Stop();
        EXPECT_FALSE(finder_.IsLoaded());
        EXPECT_EQ(finder_.ExecuteKeyfinder(412345), 0);
    }
    EXPECT_EQ(calls(), "list 1\nfree\nkeyfinder 412345\n");
}

TEST_F(ZephraFinder, AnEntryWithoutSerialNumberIsNoVci) {
    ASSERT_TRUE(startWith("[List]\nEntry1=0,5,1,127.0.0.8\nEntry2=412345,7,1,127.1.2.3\n"));
    EXPECT_EQ(count(), 1);
    CDevice_Podlink* d = vci(412345);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsZephraDevice());
    EXPECT_EQ(d->GetLogicalNumber(), 7);
    EXPECT_EQ(d->GetWorkingState(), 0);
    char address[32] = {};
    d->GetIpText(address, sizeof address);
    EXPECT_STREQ(address, "127.1.2.3/255.255.255.0");
    // The list goes back to the library once, after it was read.
    EXPECT_EQ(calls(), "list 2\nfree\n");
}

TEST_F(ZephraFinder, AnEmptyListCostsOneVisibilityStepPerPass) {
    ASSERT_TRUE(startWith("[List]\nEntry1=412345,7,2,127.1.2.3\n"));
    ASSERT_NE(vci(412345), nullptr);
    EXPECT_EQ(vci(412345)->GetVisibility(), 2);
    script("[List]\n");
    finder_.DoPerformSearch(255, 1);
    EXPECT_EQ(vci(412345)->GetVisibility(), 1);
    finder_.DoPerformSearch(255, 1);
    EXPECT_EQ(vci(412345)->GetVisibility(), 0);
    EXPECT_EQ(calls(), "list 1\nfree\nlist 0\nlist 0\n");
}

TEST_F(ZephraFinder, NoPassWhileAStartIsInProgressAndARefreshPassesAgain) {
    ASSERT_TRUE(startWith("[List]\nEntry1=412345,7,1,127.1.2.3\n"));
    finder_.SetStartInProgress(true);
    finder_.DoPerformSearch(255, 1);
    EXPECT_EQ(finder_.Search(255, 1), 0);
    EXPECT_EQ(calls(), "list 1\nfree\n");
    finder_.SetStartInProgress(false);
    finder_.Refresh();
    ASSERT_TRUE(finder_.WaitFirstPass());
    EXPECT_EQ(calls(), "list 1\nfree\nlist 1\nfree\n");
}

TEST_F(ZephraFinder, ConnectingStartsTheVcisCommandServerAndDisconnectingStopsIt) {
    const std::string address = freeCommandServerAddress();
    ASSERT_FALSE(address.empty());
    ASSERT_TRUE(startWith("[List]\nEntry1=412345,7,1," + address +
                          "\n[Application]\nProgram=" SIMVCI_PATH "\n"));
    TraceRecorder trace;
    EXPECT_EQ(welcomeAt(address), "");
    EXPECT_EQ(finder_.RunApplication(412345, true), 1);
    ASSERT_TRUE(testkit::waitForLogLine(sim_.file("zephra_412345.out"), "simvci ready", 10000));
    EXPECT_EQ(welcomeAt(address), "100 LAN 07 412345 available V12 40");
    EXPECT_EQ(finder_.RunApplication(412345, false), 1);
    EXPECT_EQ(welcomeAt(address), "");
    EXPECT_EQ(
        TraceRecorder::find(tk::kTraceDebug3, "CZephraConnectFind::RunApplication(412345,").size(),
        2u);
    EXPECT_FALSE(TraceRecorder::hasAnywhere("(DLL:00000000)"));
    EXPECT_NE(calls().find("start 412345 1\nstop 412345 1\n"), std::string::npos);
}

} // namespace
