// The Zephra finder against the connect library's stand-in from a library folder of the test's
// own: the library taken with all six exports only, the passes that feed the device list, and
// the VCI's command server (a simvci) started and stopped through the library.
#include "server_test_env.h"
#include "testkit/TempDir.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device_podlink.h"
#include "tkserver/outside_library.h"
#include "tkserver/zephra_find.h"
#include "trace_recorder.h"
#include "zephra_world.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using servertest::TestRoot;
using tk::CDevice_Podlink;
using tk::CZephraConnectFind;
using zephratest::freeCommandServerAddress;
using zephratest::Library;
using zephratest::welcomeAt;

// Start's interval, long enough that no timed pass falls into a test; an extra pass would add a
// list line to the call log, which the tests compare exactly.
constexpr uint32_t kNoIntervalPass = 120000;

class ZephraFinder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pool file outlives a test, so it is removed before the root is built; VCIs
        // remembered there would otherwise show up in the device list.
        std::remove(servertest::ProgramData::instance()->poolPath().c_str());
        setenv("VCI_SIM_DIR", sim_.path().c_str(), 1);
        fs::create_directories(folder_.file("lib"));
        tk::TkSetOutsideLibraryFolder(folder_.file("lib").c_str());
        root_ = std::make_unique<TestRoot>();
        finder_.SetDeviceList(root_->devices.get());
    }
    void TearDown() override {
        // The finder works on the root's device list, so it has to stop before the root is
        // destroyed.
        finder_.Stop();
        zephratest::stopLeftoverServers(sim_.path());
        root_.reset();
        tk::TkSetOutsideLibraryFolder(nullptr);
        unsetenv("VCI_SIM_DIR");
    }
    void install(Library library, std::string folder = "") {
        zephratest::installLibrary(library, folder.empty() ? folder_.file("lib") : folder);
    }
    // Replaces the whole script. A test may do so between two passes, and the next pass reports
    // the new list.
    void script(const std::string& ini) { std::ofstream(sim_.file("zephra.ini")) << ini; }
    // The whole library, scripted, and the finder started: whether its first pass is done.
    bool startWith(const std::string& ini) {
        // Library and script must be in place before Start, which loads the one and begins the
        // first pass over the other.
        install(Library::Full);
        script(ini);
        finder_.Start(kNoIntervalPass);
        return finder_.WaitFirstPass();
    }
    std::string calls() const { return testkit::readFile(sim_.file("zephra.log")); }
    // Null when the list has no such serial number or the device is of another class.
    CDevice_Podlink* vci(int32_t serial) {
        int32_t result = 0;
        return dynamic_cast<CDevice_Podlink*>(root_->devices->GetDevice(serial, false, result));
    }
    // GetAt gives null past the last device, which ends the count; the lock keeps the list
    // unchanged meanwhile.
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
    // Written once for all rows, as the script lies in the sim folder and not beside the library.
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
            // Without a library a start counts as done: the result is 1 and only the trace, with
            // its zero DLL handle, tells the difference.
            EXPECT_EQ(finder_.RunApplication(412345, true), 1);
            EXPECT_TRUE(TraceRecorder::has(
                tk::kTraceDebug3,
                "CZephraConnectFind::RunApplication(412345,1) (DLL:00000000) returns 1"));
            EXPECT_EQ(calls(), "");
        }
        finder_.Stop();
        EXPECT_FALSE(finder_.IsLoaded());
        // After Stop the library is gone, so the key finder gives 0 even in the row where it gave
        // 57 before.
        EXPECT_EQ(finder_.ExecuteKeyfinder(412345), 0);
    }
    // The log runs over all three rows, yet holds the calls of the last one alone: one pass with
    // its list freed, then one key finder call. The call after Stop left no line.
    EXPECT_EQ(calls(), "list 1\nfree\nkeyfinder 412345\n");
}

TEST_F(ZephraFinder, AnEntryWithoutSerialNumberIsNoVci) {
    // An entry reads serial number, logical number, visibility, address. The library reports both
    // entries, hence "list 2" in the log, but the one with serial number 0 never becomes a device.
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

// The entry starts with visibility 2, and each pass that misses it takes one off: 2, 1, 0. At 0
// the device is still in the list. An empty list isn't handed back, so "list 0" has no "free"
// after it.
TEST_F(ZephraFinder, AnEmptyListCostsOneVisibilityStepPerPass) {
    ASSERT_TRUE(startWith("[List]\nEntry1=412345,7,2,127.1.2.3\n"));
    ASSERT_NE(vci(412345), nullptr);
    EXPECT_EQ(vci(412345)->GetVisibility(), 2);
    script("[List]\n");
    // The pass is finished when the call returns, so the visibility can be checked without
    // waiting.
    finder_.DoPerformSearch(255, 1);
    EXPECT_EQ(vci(412345)->GetVisibility(), 1);
    finder_.DoPerformSearch(255, 1);
    EXPECT_EQ(vci(412345)->GetVisibility(), 0);
    EXPECT_EQ(calls(), "list 1\nfree\nlist 0\nlist 0\n");
}

TEST_F(ZephraFinder, NoPassWhileAStartIsInProgressAndARefreshPassesAgain) {
    ASSERT_TRUE(startWith("[List]\nEntry1=412345,7,1,127.1.2.3\n"));
    // Holds off direct passes too: neither DoPerformSearch nor Search reaches the library, and the
    // log stays at the first pass.
    finder_.SetStartInProgress(true);
    finder_.DoPerformSearch(255, 1);
    EXPECT_EQ(finder_.Search(255, 1), 0);
    EXPECT_EQ(calls(), "list 1\nfree\n");
    finder_.SetStartInProgress(false);
    finder_.Refresh();
    // After a Refresh this waits for the new pass, so the second list and free are in the log by
    // the next line.
    ASSERT_TRUE(finder_.WaitFirstPass());
    EXPECT_EQ(calls(), "list 1\nfree\nlist 1\nfree\n");
}

TEST_F(ZephraFinder, ConnectingStartsTheVcisCommandServerAndDisconnectingStopsIt) {
    const std::string address = freeCommandServerAddress();
    ASSERT_FALSE(address.empty());
    ASSERT_TRUE(startWith("[List]\nEntry1=412345,7,1," + address +
                          "\n[Application]\nProgram=" SIMVCI_PATH "\n"));
    TraceRecorder trace;
    // Nothing may answer at the address yet, or the welcome line below would prove nothing about
    // the start.
    EXPECT_EQ(welcomeAt(address), "");
    EXPECT_EQ(finder_.RunApplication(412345, true), 1);
    // RunApplication can return before the new process listens, so the test waits for its ready
    // line. Stopping needs no such wait: the address is silent as soon as the call returns.
    ASSERT_TRUE(testkit::waitForLogLine(sim_.file("zephra_412345.out"), "simvci ready", 10000));
    EXPECT_EQ(welcomeAt(address), "100 LAN 07 412345 available V12 40");
    EXPECT_EQ(finder_.RunApplication(412345, false), 1);
    EXPECT_EQ(welcomeAt(address), "");
    EXPECT_EQ(
        TraceRecorder::find(tk::kTraceDebug3, "CZephraConnectFind::RunApplication(412345,").size(),
        2u);
    // A zero handle is what the trace shows when no library is loaded, so its absence proves that
    // both calls went through the library.
    EXPECT_FALSE(TraceRecorder::hasAnywhere("(DLL:00000000)"));
    EXPECT_NE(calls().find("start 412345 1\nstop 412345 1\n"), std::string::npos);
}

} // namespace
