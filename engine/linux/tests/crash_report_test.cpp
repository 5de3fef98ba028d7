// The engine's crash report in a threaded process, also under ThreadSanitizer (which reports a
// call in the handler that is not safe in a signal): the fault writes the call stack to
// crash.log and ends the process with exit code 1, while another thread keeps the allocator
// busy.
#include "crash_report.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CrashReport, AFaultBesideABusyAllocatorWritesTheReportAndEndsWithOne) {
    testkit::CTempDir dir("crash_");
    testkit::CChildProcess peer;
    ASSERT_TRUE(peer.start(testkit::builtProgram("engine_crash_peer"), {dir.path()}, {},
                           dir.file("peer.log")));
    EXPECT_EQ(peer.wait(30000), CRASH_EXIT_CODE) << readAll(dir.file("peer.log"));
    const std::string out = readAll(dir.file("peer.log"));
    EXPECT_NE(out.find("crashing"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: signal 11:"), std::string::npos) << out;
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
    EXPECT_NE(readAll(dir.file(CRASH_LOG_FILE)).find("[0x"), std::string::npos);
}

} // namespace
