// The in-process server registry: one registration record per process, the server root's
// start and stop with the first and last registration, and the calls of a process that never
// registered.
#include "server_env.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/global.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "trace_recorder.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using tk::TkToolkitServer;

// Registers nothing itself, so each test starts without a registration and has to give back those
// it makes. A leftover one would keep the root alive and upset the counts of the next test.
class Registry : public ::testing::Test {
  protected:
    testenv::ServerWorld world_;
    TraceRecorder traces_;
};

TEST_F(Registry, ThreadsOfOneProcessShareOneRegistration) {
    tk::CToolkitServer& registry = TkToolkitServer();
    ASSERT_EQ(registry.RegisterInstance(), 0);
    tk::CGlobal* root = tk::TkGetGlobal();
    ASSERT_NE(root, nullptr);
    // Joined at once, so the second registration is complete before the counts are read.
    std::thread([&] { EXPECT_EQ(registry.RegisterInstance(), 0); }).join();
    EXPECT_EQ(registry.GetReferenceCount(), 2);
    EXPECT_EQ(tk::TkGetRegistrationCount(), 2);
    // The second registration raised the count but did not build a new root.
    EXPECT_EQ(tk::TkGetGlobal(), root);
    // The registration layer's connection and the one server object.
    EXPECT_EQ(root->GetConnectionCount(), 2);

    // A thread that never registered reaches the same server object.
    tk::CToolkit* fromMain = nullptr;
    {
        tk::C_ApiCall record;
        // Paired with a ReleaseConnection, as is each successful GetConnection in this test. The
        // pointer is kept afterwards just for comparison with the one the thread gets.
        fromMain = registry.GetConnection(record, true);
        registry.ReleaseConnection(fromMain);
    }
    std::thread([&] {
        tk::C_ApiCall record;
        // Succeeds because the lookup goes by process: this thread made no registration, but its
        // process has two.
        EXPECT_EQ(registry.GetConnection(record, false), fromMain);
        EXPECT_TRUE(record.Succeeded());
        registry.ReleaseConnection(fromMain);
    }).join();

    // The releasing thread need not be one that registered. The count falls from 2 to 1, so the
    // root must survive.
    std::thread([&] { EXPECT_EQ(registry.Release(), 0); }).join();
    EXPECT_EQ(tk::TkGetGlobal(), root);
    // Checked before the last release, so the shutdown trace found later can come from nothing
    // else.
    EXPECT_FALSE(TraceRecorder::has(tk::kTraceDebug1, "Shutdown DLL-Server"));
    EXPECT_TRUE(registry.HasInstance());
    EXPECT_EQ(registry.Release(), 0);
    // The second release brings the count to 0 and takes the root down within the call.
    EXPECT_EQ(tk::TkGetGlobal(), nullptr);
    EXPECT_EQ(tk::TkGetRegistrationCount(), 0);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "Shutdown DLL-Server"));
    EXPECT_FALSE(registry.HasInstance());
}

TEST_F(Registry, ProcessThatNeverRegisteredGets899AndTheTrace) {
    tk::CToolkitServer& registry = TkToolkitServer();
    tk::C_ApiCall record;
    // A refused connection leaves nothing to release: the pointer is null and the reason, 899, is
    // in the record.
    EXPECT_EQ(registry.GetConnection(record, false), nullptr);
    EXPECT_EQ(record.GetCode(), 899u);
    EXPECT_FALSE(record.Succeeded());
    const auto lines = TraceRecorder::find(
        tk::kTraceError, "CToolkitServer::GetConnection: Toolkit isn't initialized by "
                         "process/thread: 0x");
    // Fatal on purpose, since the next line indexes the first entry.
    ASSERT_EQ(lines.size(), 1u);
    // The trace also names the calling program, here the test executable.
    EXPECT_NE(lines[0].find("toolkit_server_tests"), std::string::npos) << lines[0];

    // Releasing without a registration changes nothing.
    EXPECT_EQ(registry.Release(), 821);
    EXPECT_EQ(tk::TkGetRegistrationCount(), 0);
    EXPECT_EQ(tk::TkGetGlobal(), nullptr);
    // With no registration at all the process also counts as the last instance.
    EXPECT_TRUE(registry.IsLastInstance());
    EXPECT_EQ(registry.GetNextActiveChannel(), -1);
}

TEST_F(Registry, ChannelFlagsOnlyForChannels0To19LowestFirst) {
    tk::CToolkitServer& registry = TkToolkitServer();
    ASSERT_EQ(registry.RegisterInstance(), 0);
    for (int32_t outside : {-1, 20, 99})
        registry.SetChannel(outside, true);
    // Numbers outside the range are ignored without an error. -1 is the answer for no active
    // channel, so it could not be a channel itself.
    EXPECT_EQ(registry.GetNextActiveChannel(), -1);
    // The higher channel is flagged first, so getting 4 next shows that the number decides and not
    // the order of flagging.
    registry.SetChannel(19, true);
    registry.SetChannel(4, true);
    EXPECT_EQ(registry.GetNextActiveChannel(), 4);
    registry.SetChannel(4, false);
    // Clearing 4 uncovers 19, which had stayed flagged.
    EXPECT_EQ(registry.GetNextActiveChannel(), 19);
    EXPECT_EQ(registry.Release(), 0);
}

// Global so that the ender's lambda can fill it without a capture. It keeps its content between
// runs, so the test clears it.
std::vector<std::string> ended;

TEST_F(Registry, KillServerRemovesEveryRegistrationAndEndsTheEarlierPrograms) {
    tk::CToolkitServer& registry = TkToolkitServer();
    // The programs are ended by name for the whole user: the test only records the names.
    registry.SetProgramEnder([](const char* name) { ended.push_back(name); });
    ended.clear(); // the names of an earlier run of this test
    // Registered twice so that a single KillServer has to remove more than one registration; no
    // Release follows, as none is left.
    ASSERT_EQ(registry.RegisterInstance(), 0);
    ASSERT_EQ(registry.RegisterInstance(), 0);
    EXPECT_EQ(registry.KillServer(false), 0);
    EXPECT_FALSE(registry.HasInstance());
    EXPECT_EQ(tk::TkGetGlobal(), nullptr);
    EXPECT_EQ(tk::TkGetRegistrationCount(), 0);
    EXPECT_EQ(ended, std::vector<std::string>{"vxserver"});
    // Leaves just the names of the second call for the comparison below.
    ended.clear();
    // Works with no registration left. True adds vxtray, which is ended before vxserver.
    EXPECT_EQ(registry.KillServer(true), 0);
    EXPECT_EQ(ended, (std::vector<std::string>{"vxtray", "vxserver"}));
    // Takes the recorder out again, since the registry outlives this test.
    registry.SetProgramEnder(nullptr);
}

TEST_F(Registry, ARootServesItsPartsThroughTheSeam) {
    tk::CToolkitServer& registry = TkToolkitServer();
    ASSERT_EQ(registry.RegisterInstance(), 0);
    tk::CGlobal* root = tk::TkGetGlobal();
    ASSERT_NE(root, nullptr);
    // Both accessors lead to the same object, so parts reached through either one are shared.
    EXPECT_EQ(tk::TkGetServerRoot(), root);
    EXPECT_NE(root->GetChannelList(), nullptr);
    EXPECT_NE(root->GetDeviceList(), nullptr);
    EXPECT_NE(root->GetMulticast(), nullptr);
    EXPECT_NE(root->GetStatePort(), nullptr);
    EXPECT_NE(root->GetZephraFind(), nullptr);
    EXPECT_NE(root->GetConfiguration(), nullptr);
    EXPECT_EQ(registry.Release(), 0);
    // The second accessor is emptied with the last release too, so pointers to the root's parts
    // must not be kept beyond it.
    EXPECT_EQ(tk::TkGetServerRoot(), nullptr);
}

} // namespace
