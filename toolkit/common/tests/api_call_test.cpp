/*
 * Tests C_ApiCall: how internal codes and HRESULTs map to public results, what the entry, exit and
 * error trace lines say, and what the thread's last error holds. Each test creates a TraceRecorder
 * before the call object and then searches the recorded lines. Exit lines are written when the
 * call object is destroyed, so tests that check them close its scope first.
 */
#include "platform/clock.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/c_thread_error_map.h"
#include "trace_recorder.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

using tk::C_ApiCall;

// For plain codes, exitCode and lastError keep the internal code while pub is the mapped one: 315
// gives 747 to the caller but stays 315 in the trace and the last error.
struct ResultRow {
    uint32_t code;
    bool hresult;
    int32_t pub;
    const char* exitCode; // the "(Code: ...)" part of the exit line
    int32_t lastError;
};

class ApiResult : public ::testing::TestWithParam<ResultRow> {
  protected:
    TraceRecorder trace_;
};

TEST_P(ApiResult, MapsToPublicCodeAndTracesTheInternalOne) {
    const ResultRow& r = GetParam();
    {
        C_ApiCall call("VondaToolkitTest", true);
        if (r.hresult)
            call.SetHResult(r.code);
        else
            call.SetResult(r.code);
        EXPECT_EQ(call.GetPublicResult(), r.pub);
        EXPECT_EQ(call.GetPublicResult(), r.pub); // asking twice changes nothing
        EXPECT_EQ(tk::C_ThreadErrorMap::Get(), r.lastError);
    }
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry, "VondaToolkitTest:"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, r.exitCode));
}

// Rows cover codes that count as success (150 and 257, though 257 is traced as an error), mapped
// codes, 4711 passing through unchanged, and two HRESULTs.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiResult,
    ::testing::Values(
        ResultRow{150, false, 0, "Public return: 0 (Code: 150)", 150},
        ResultRow{315, false, 747, "Public return: 747 (Code: error 315)", 315},
        ResultRow{257, false, 0, "Public return: 0 (Code: error 257)", 257},
        ResultRow{242, false, 603, "Public return: 603 (Code: error 242)", 242},
        ResultRow{316, false, 757, "Public return: 757 (Code: error 316)", 316},
        ResultRow{4711, false, 4711, "Public return: 4711 (Code: error 4711)", 4711},
        ResultRow{0x800706BAu, true, 802, "Public return: 802 (Code: error 802)", 802},
        ResultRow{0xC0000005u, true, 599, "Public return: 599 (Code: error 599)", 599}));

TEST(ApiCall, ComErrorTracesSystemTextAndComLine) {
    TraceRecorder trace;
    C_ApiCall call("X", false);
    call.SetHResult(0x800706BAu);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError,
                                   "DETAILED ERROR (HRESULT: 800706BA / The RPC server is"));
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceError, "COM ERROR (HRESULT: 800706BA / error code: 802)"));
    // A second result replaces the first: 802 becomes 801.
    call.SetHResult(0x80070005u);
    EXPECT_EQ(call.GetPublicResult(), 801);
}

TEST(ApiCall, ExitLineOnTheInjectedClockAndInactiveRecords) {
    // Static, so the captureless lambda can read it.
    static std::atomic<uint64_t> now{5'000'000};
    plat::setMonoUsSource([] { return now.load(); });
    TraceRecorder trace;
    {
        C_ApiCall call("VondaToolkitConnect", true);
        call.SetArguments("port=%d", 3);
        call.SetResult(0);
        // 15,000 microseconds, shown as 15 ms in the exit line.
        now += 15'000;
    }
    { C_ApiCall quiet("", true); }
    // Restores the real clock for the tests that follow.
    plat::setMonoUsSource(nullptr);
    // The whole list is compared, so the second call must leave no exit line.
    EXPECT_EQ(TraceRecorder::find(tk::kTraceLeave, ""),
              std::vector<std::string>{
                  "VondaToolkitConnect (15 ms): Public return: 0 (Code: 0) {port=3}"});
}

TEST(ApiCall, ExceptionGives803) {
    TraceRecorder trace;
    C_ApiCall call("CToolkit::SetValue", false);
    call.OnException("boom");
    EXPECT_EQ(call.GetPublicResult(), 803);
    EXPECT_EQ(tk::C_ThreadErrorMap::Get(), 803);
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceDebug1, "##### ERROR ##### CToolkit::SetValue: Exception occured in COM-Server"));
}

} // namespace
