// The self-test exports: the result code table, the progress status, the package search and the
// synchronous run on the virtual pause clock.
#include "export_fixture.h"

#include <sys/stat.h>

namespace {

using exporttest::DeviceCall;

class SelftestExports : public exporttest::ExportTest {
  protected:
    // The settings name the folder that is searched for packages. A call from the base constructor
    // would not reach this override, and `packages_` would not be set yet, so the base can use it
    // only once the whole object exists.
    std::string extraSettings() override {
        ::mkdir(packages_.c_str(), 0700);
        return "[Directory]\nSelfdiagPackage=" + packages_ + "\n";
    }
    void SetUp() override {
        // The base set-up must come first, since selecting needs the initialised toolkit. The
        // tests below all work on channel 2.
        ExportTest::SetUp();
        select(2);
    }
    // Base members are built before this one, so `world_` can already be used here.
    std::string packages_ = world_.file("packages");
};

TEST_F(SelftestExports, ResultCodeTable) {
    // r1 is the device's own result, r2 its error count and r3 its warnings; code is what the
    // export makes of them. In these rows the errors matter only for 8: {8, 0, 1} gives 1 and {8,
    // 2, 0} gives 3, while 9 gives 2 with or without errors, 7 stays 7, and 0 and 3 give 1.
    struct Row {
        int32_t r1, r2, r3, code;
    } rows[] = {{8, 0, 1, 1}, {8, 2, 0, 3}, {9, 0, 0, 2}, {9, 4, 0, 2},
                {7, 1, 0, 7}, {0, 0, 0, 1}, {3, 5, 6, 1}};
    for (const Row& r : rows) {
        device_.selftest[0] = r.r1;
        device_.selftest[1] = r.r2;
        device_.selftest[2] = r.r3;
        // The export never writes its third argument, so -7 survives every row. That is also why
        // the failing call below may pass null for it.
        int32_t code = -1, unread = -7, errors = -1, warnings = -1;
        EXPECT_EQ(VondaToolkitGetSelftestResult(2, &code, &unread, &errors, &warnings), 0);
        EXPECT_EQ(code, r.code) << r.r1 << "/" << r.r2;
        EXPECT_EQ(errors, r.r2);
        EXPECT_EQ(warnings, r.r3);
        EXPECT_EQ(unread, -7);
    }
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1,
                                   "SelfDiag returns ResultCode 3 (internal:8), Returncode 0"));
    // No result from the VCI: 8 and no counts.
    device_.results[189] = 512;
    int32_t code = -1, errors = -1, warnings = -1;
    EXPECT_EQ(VondaToolkitGetSelftestResult(2, &code, nullptr, &errors, &warnings), 512);
    EXPECT_EQ(code, 8);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(warnings, 0);
    // The code pointer is required. 599 comes back although 189 still answers 512, so the argument
    // check takes precedence over the device's result.
    EXPECT_EQ(VondaToolkitGetSelftestResult(2, nullptr, nullptr, &errors, &warnings), 599);
}

TEST_F(SelftestExports, ProgressStatus) {
    // Columns: the value read from 104, the result of that read, the status returned and the
    // progress handed out. Below 101 the run goes on with status 0. 101 ends it with the code from
    // the result table, 102 gives 5, and a failed read gives 5 with progress 105 instead of
    // passing on its 512.
    struct Row {
        int32_t progress, answer, status, out;
    } rows[] = {
        {40, 0, 0, 40}, {0, 0, 0, 0}, {101, 0, 3, 101}, {102, 0, 5, 102}, {40, 512, 5, 105}};
    // 8 with two errors is code 3 in the result table, which is the status expected for progress
    // 101.
    device_.selftest[0] = 8;
    device_.selftest[1] = 2;
    for (const Row& r : rows) {
        device_.values[104] = {r.progress};
        device_.results[104] = r.answer;
        int32_t out = -1;
        EXPECT_EQ(VondaToolkitGetSelftestProgress(2, &out), r.status) << r.progress;
        EXPECT_EQ(out, r.out);
    }
    // The status is the thread's last internal code.
    EXPECT_EQ(VondaToolkitGetLastInternalError(), 5);
    EXPECT_EQ(VondaToolkitGetSelftestProgress(2, nullptr), 599);
}

TEST_F(SelftestExports, PackageAsGivenElseFromThePackageFolder) {
    const std::string here = writeFile("local.zip", "PK");
    int32_t value = -1;
    EXPECT_EQ(VondaToolkitExecuteSelftest("local.zip", &value, 2), 0);
    EXPECT_EQ(value, 0);
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the export looks for it.
    std::ofstream(packages_ + "/diag.zip") << "PK";
    EXPECT_EQ(VondaToolkitExecuteSelftest("diag.zip", &value, 2), 0);
    const auto sent = device_.callsOf(165);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].t1, here);
    EXPECT_EQ(sent[1].t1, exporttest::realFolder(packages_) + "/diag.zip");

    EXPECT_EQ(VondaToolkitExecuteSelftest("nothere.zip", &value, 2), 603);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "nothere.zip does not exist}"));
    // A null file name counts as a missing package, 603, whereas a null value pointer is a bad
    // argument, 599.
    EXPECT_EQ(VondaToolkitExecuteSelftest(nullptr, &value, 2), 603);
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceEntry, "VondaToolkitExecuteSelftest:  Channel:2,File:<NULL>"));
    EXPECT_EQ(VondaToolkitExecuteSelftest("diag.zip", nullptr, 2), 599);
    // Still the two calls from above: none of the three refused ones sent anything to the device.
    EXPECT_EQ(device_.callsOf(165).size(), 2u);
}

TEST_F(SelftestExports, LastLogFile) {
    // The export hands back the path as the device holds it.
    device_.SetLastLogFile("/logs/LOGFILE.001");
    EXPECT_EQ(exporttest::textFrom([](char** t) { return VondaToolkitGetLogfile(2, t); }),
              std::make_pair(0, std::string("/logs/LOGFILE.001")));
    EXPECT_EQ(VondaToolkitGetLogfile(2, nullptr), 599);
}

struct SyncCase {
    const char* name;
    // Successive answers to the progress query. The last one repeats when more polls follow, which
    // is how a single 40 serves a run that never ends.
    std::deque<int32_t> progress;
    int32_t code;
    size_t polls;
};

class SelftestSync : public SelftestExports, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SelftestSync, PollsUntilTheEnd) {
    const SyncCase& c = GetParam();
    std::ofstream(packages_ + "/diag.zip") << "PK";
    device_.values[104] = c.progress;
    device_.selftest[0] = 8;
    // Together with the 8 this yields code 3, which only a run that reaches 101 reports.
    device_.selftest[1] = 2;
    int32_t code = -1;
    // The return value is 0 even where the code is 5: it tells that the run was carried out, and
    // `code` tells how it ended.
    EXPECT_EQ(VondaToolkitExecuteSelftestSync("diag.zip", 2, &code), 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(device_.callsOf(104).size(), c.polls);
    // One pause of 2000 belongs to each poll, the last included, so NeverEnds pauses 120 times
    // before it gives up.
    EXPECT_EQ(exporttest::pauses(), std::vector<uint64_t>(c.polls, 2000));
    // It was connected before: it stays so, and nothing connected it again.
    EXPECT_TRUE(device_.IsConnected());
    EXPECT_TRUE(device_.connectApplications.empty());
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave,
                                   "{SelfTest Resultcode: " + std::to_string(c.code) + "}"));
}

// Finished reads 10, 50 and 101, so it takes three polls. NeverEnds gives up after 120 polls with
// 5. EndsUnavailable stops at the 102 of its second poll, and a negative progress stops the run at
// the first.
const SyncCase kSyncCases[] = {
    {"Finished", {10, 50, 101}, 3, 3},
    {"NeverEnds", {40}, 5, 120},
    {"EndsUnavailable", {60, 102}, 5, 2},
    {"Negative", {-1}, 5, 1},
};

// The case names become part of the test names, so they must be unique and may hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(SelftestExports, SelftestSync, ::testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelftestExports, SyncFailures) {
    int32_t code = -1;
    EXPECT_EQ(VondaToolkitExecuteSelftestSync("diag.zip", 2, nullptr), 599);
    // No package: not started.
    EXPECT_EQ(VondaToolkitExecuteSelftestSync("absent.zip", 2, &code), 603);
    // The code is written even though no run took place, so a caller who looks only at it still
    // sees a failure.
    EXPECT_EQ(code, 5);
    EXPECT_TRUE(device_.callsOf(104).empty());
    // The progress cannot be read: 5 with the poll's result.
    std::ofstream(packages_ + "/diag.zip") << "PK";
    device_.results[104] = 512;
    EXPECT_EQ(VondaToolkitExecuteSelftestSync("diag.zip", 2, &code), 512);
    EXPECT_EQ(code, 5);
    // A failed read ends the run at once; it is not retried up to the 120 polls.
    EXPECT_EQ(device_.callsOf(104).size(), 1u);
    // The connection state is refused with the public 533.
    device_.results[101] = 210;
    // 104 still fails with 512 from the step above, yet 533 comes back, so the connection state is
    // asked before any progress is polled. 210 is translated to 533 with code 6, while 512 below
    // passes through unchanged with code 5.
    EXPECT_EQ(VondaToolkitExecuteSelftestSync("diag.zip", 2, &code), 533);
    EXPECT_EQ(code, 6);
    device_.results[101] = 512;
    EXPECT_EQ(VondaToolkitExecuteSelftestSync("diag.zip", 2, &code), 512);
    EXPECT_EQ(code, 5);
}

TEST_F(SelftestExports, SyncConnectsAnUnconnectedChannelAsSelfTest) {
    std::ofstream(packages_ + "/diag.zip") << "PK";
    // Unlike the other synchronous runs, this one must first connect the channel itself.
    device_.setConnected(false);
    int32_t code = -1;
    // The VCI refuses the connection: nothing is started.
    EXPECT_NE(VondaToolkitExecuteSelftestSync("diag.zip", 2, &code), 0);
    EXPECT_EQ(code, 5);
    // Reattach:0 shows that the run opens a new connection and does not take over an existing one.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "Channel:2,Reattach:0,ProcessId:"));
    // 165 is the call that carries the package to the device, so an empty list means the refused
    // connection stopped the run before that.
    EXPECT_TRUE(device_.callsOf(165).empty());
    for (const std::string& application : device_.connectApplications)
        EXPECT_EQ(application, "SelfTest");
}

} // namespace
