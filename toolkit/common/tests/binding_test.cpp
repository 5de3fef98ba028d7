/*
 * Binds the real trace library, makes one failing API call and looks for its exit line in the log
 * files of a temporary directory.
 */
#include "testkit/TempDir.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/tk_trace.h"
#include "tkcommon/vxtrace_binding.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The record's lines reach the trace library's session log once bound.
TEST(TraceBinding, CallRecordsReachTheSessionLog) {
    testkit::CTempDir dir("tkbind_");
    setenv("VCI_RUNTIME_DIR", dir.path().c_str(), 1);
    tk::TkBindTraceLibrary();
    const tk::TraceControl& t = tk::TkTraceControl();
    t.setModule("ToolkitServer");
    for (int mode : {0, 2})
        t.setMode(mode, 1);
    ASSERT_EQ(t.setLogfile((dir.path() + "/").c_str(), "Toolkit", "1.8"), 1);
    {
        tk::C_ApiCall call("VondaToolkitBound", true);
        // The exit line is written when call leaves this scope, so the files are read after it.
        call.SetResult(315);
    }
    std::string all;
    // The text of all entries is joined, so the log's file name does not matter.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    EXPECT_NE(all.find("ms): Public return: 747 (Code: error 315)"), std::string::npos) << all;
    t.setMode(0, 0);
    // Unbinds the library so later tests in this process do not write to it.
    tk::TkSetTraceSink({});
    tk::TkSetTraceControl({});
    unsetenv("VCI_RUNTIME_DIR");
}

} // namespace
