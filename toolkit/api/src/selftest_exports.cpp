// The self-test exports: start a self-test package on the VCI, poll its progress, read its
// result and log file, and the whole run at once.
#include "api_frame.h"
#include "export_support.h"
#include "local_paths.h"

#include "platform/timed_wait.h"
#include "tkserver/server_commands.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "vonda/vonda_toolkit.h"

#include <unistd.h>

namespace tk {
namespace {

// The folder number that findPackage passes to TkApiGetFilePath.
constexpr int32_t kPathSelftestPackages = 4;

// Result codes of a self-test.
enum : int32_t {
    // These codes reach callers through the code parameters, and VondaToolkitGetSelftestProgress
    // also returns them directly, where 0 stands for a test still running.
    kSelftestPassed = 1,
    kSelftestFailed = 2,
    kSelftestErrors = 3,
    kSelftestCode7 = 7,
    kSelftestNoResult = 8,
    kSelftestNotRun = 5,
    kSelftestRefused = 6
};

// Progress values: 0 to 100 while running, this one when finished, above it not available.
constexpr int32_t kProgressFinished = 101;
// Lies above kProgressFinished, so a caller that sees it reads it as not available.
constexpr int32_t kProgressUnknown = 105;
// 120 polls with 2000 ms before each make about four minutes, plus the time the reads take.
constexpr int32_t kSyncPolls = 120;
constexpr uint32_t kSyncPollMs = 2000;
// The public code of a refused connection.
constexpr int32_t kPublicRefused = 533;

// The defaults are what a caller gets when the result cannot be read: code 8 with no errors and no
// warnings.
struct SelftestResult {
    int32_t code = kSelftestNoResult;
    int32_t errors = 0;
    int32_t warnings = 0;
};

// The first value decides, and the error count matters only when it is 8. So 9 gives failed
// whatever r2 holds, 8 with r2 = 3 gives errors, and 8 with r2 = 0 falls through to passed.
int32_t resultCodeOf(int32_t r1, int32_t r2) {
    if (r1 == 9) return kSelftestFailed;
    if (r1 == 8 && r2 > 0) return kSelftestErrors;
    if (r1 == 7) return kSelftestCode7;
    return kSelftestPassed;
}

// SELFTEST_RESULT; its outcome stays in record.
SelftestResult readResult(int32_t channel, C_ApiCall& record) {
    int32_t r1 = 0, r2 = 0, r3 = 0;
    SelftestResult result;
    if (TkApiDispatchValues(channel, SELFTEST_RESULT, &r1, &r2, &r3, TkApiIn(nullptr),
                            TkApiIn(nullptr), TkApiIn(nullptr), record)) {
        result.code = resultCodeOf(r1, r2);
        result.errors = r2;
        result.warnings = r3;
    } else {
        // Keeps a value left by a failed read out of the trace below.
        r1 = 0;
    }
    TkTrace(kTraceDebug1, "SelfDiag returns ResultCode %d (internal:%ld), Returncode %d",
            int(result.code), long(r1), int(record.GetPublicResult()));
    return result;
}

// Connects the channel for the self-test and marks it for the process as the connect
// exports do.
bool connectForSelftest(int32_t channel, C_ApiCall& record) {
    // This is a fresh connection, so on a channel that is not internal it can also run the system
    // update and set the language before the test begins.
    const bool connected = TkApiDeviceConnect("SelfTest", channel, false, record) == 0;
    TkToolkitServer().SetChannel(channel, connected);
    return connected;
}

// The package as given, else by that name in the self-test package folder; empty (with the
// reason kept in record) when neither can be read.
C_String findPackage(const char* package, C_ApiCall& record) {
    // A null or empty package becomes the current folder here and the package folder further down.
    // Neither is a regular file, so the search ends with an empty path.
    C_String path = TkApiAbsolutePath(package);
    if (TkApiIsReadableFile(path.GetData())) return path;
    record.SetArguments("File %s does not exist", TkApiShown(package));
    C_String folder;
    if (TkApiGetFilePath(kPathSelftestPackages, folder) != 0 || folder.IsEmpty()) {
        record.SetArguments("No selftest directory found");
        return C_String();
    }
    folder.AppendPath(package ? package : "");
    path = TkApiAbsolutePath(folder.GetData());
    if (TkApiIsReadableFile(path.GetData())) return path;
    record.SetArguments("File %s does not exist", path.GetData());
    return C_String();
}

// Only starts the test; the outcome has to be polled for afterwards. The value parameter must not
// be null although it just receives 0. A missing package is reported before the server is asked to
// start anything.
int32_t executeSelftest(const char* package, int32_t* value, int32_t channel, C_ApiCall& record) {
    if (!value) return TkApiFail(record, kPublicAccessViolation);
    *value = 0;
    const C_String path = findPackage(package, record);
    if (path.IsEmpty()) return TkApiFail(record, VONDA_ERR_NO_LOCAL_FILE);
    return TkApiSetStringResult(channel, SELFTEST_EXECUTE, path.GetData(), record);
}

// Polls the progress until the test ends, the read fails or the polls run out; true when the
// last read said finished.
bool waitForEnd(int32_t channel, C_ApiCall& record) {
    for (int32_t poll = 0; poll < kSyncPolls; ++poll) {
        // The pause comes before the read, so even a short test takes at least one interval of two
        // seconds.
        plat::pauseMs(kSyncPollMs);
        int32_t progress = 0;
        if (!TkApiGetValue(channel, SELFTEST_PROGRESS, &progress, record) || !record.Succeeded())
            return false;
        // 100 still counts as running. 101 ends the wait with true, while 105 or a negative value
        // ends it with false.
        if (progress > 100 || progress < 0) return progress == kProgressFinished;
    }
    return false;
}

// Runs connect, start, wait, read and disconnect in one blocking call. The caller gets the test's
// verdict in *code and the outcome of the calls as return value, so both have to be looked at.
int32_t executeSelftestSync(const char* package, int32_t channel, int32_t* code,
                            C_ApiCall& record) {
    if (!code) return TkApiFail(record, kPublicAccessViolation);
    *code = 0;
    int32_t connected = 0;
    if (!TkApiGetValue(channel, TOOLKIT_CONNECTED, &connected, record) || !record.Succeeded()) {
        // Code 6 is kept for the public result 533; any other failure to ask for the state gives
        // 5.
        const int32_t result = record.GetPublicResult();
        *code = result == kPublicRefused ? kSelftestRefused : kSelftestNotRun;
        return result;
    }
    // Remembers who opened the connection: one that the caller already had is left open on every
    // path.
    const bool connectHere = connected == 0;
    if (connectHere && !connectForSelftest(channel, record)) {
        *code = kSelftestNotRun;
        return record.GetPublicResult();
    }
    // The start export refuses a null value pointer, so it gets a variable that is not read again.
    int32_t unused = 0;
    // The export keeps a record of its own, so its result is copied into this one for the test
    // that follows.
    record.SetResult(uint32_t(VondaToolkitExecuteSelftest(package, &unused, channel)));
    if (!record.Succeeded()) {
        // The result of this disconnect is dropped, so the caller still learns why the start
        // failed.
        if (connectHere) VondaToolkitDisconnect(channel);
        *code = kSelftestNotRun;
        return record.GetPublicResult();
    }
    *code = waitForEnd(channel, record) ? readResult(channel, record).code : kSelftestNotRun;
    // From here the record holds the result of the disconnect; the verdict is already stored in
    // *code.
    if (connectHere) record.SetResult(uint32_t(VondaToolkitDisconnect(channel)));
    record.SetArguments("SelfTest Resultcode: %d", int(*code));
    return record.GetPublicResult();
}

} // namespace
} // namespace tk

using namespace tk;

extern "C" {

VONDA_EXPORT int32_t VondaToolkitExecuteSelftest(const char* package, int32_t* value,
                                                 int32_t channel) {
    return TkApiGuarded("VondaToolkitExecuteSelftest", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitExecuteSelftest", false);
        record.TraceExport("Channel:%d,File:%s", int(channel), TkApiShown(package));
        return executeSelftest(package, value, channel, record);
    });
}

// Returns a self-test code, not a public result. Progress 40 returns 0, 101 returns the code from
// readResult, and 105 or a failed read returns 5.
VONDA_EXPORT int32_t VondaToolkitGetSelftestProgress(int32_t channel, int32_t* progress) {
    return TkApiGuarded("VondaToolkitGetSelftestProgress", int32_t(kSelftestNotRun), [&] {
        C_ApiCall record("VondaToolkitGetSelftestProgress", true);
        if (!progress) return TkApiFail(record, kPublicAccessViolation);
        // Stands unless the read below succeeds with a value up to 101.
        int32_t status = kSelftestNotRun;
        *progress = kProgressUnknown;
        int32_t value = 0;
        if (TkApiGetValue(channel, SELFTEST_PROGRESS, &value, record) && record.Succeeded()) {
            *progress = value;
            if (value < kProgressFinished)
                status = 0;
            else if (value == kProgressFinished)
                status = readResult(channel, record).code;
        }
        record.SetResult(uint32_t(status));
        return status;
    });
}

// The three used pointers must all be set. They are written even when the read fails, then with 8,
// 0 and 0, so the return value tells whether they count.
VONDA_EXPORT int32_t VondaToolkitGetSelftestResult(int32_t channel, int32_t* code,
                                                   int32_t* /*unused*/, int32_t* errors,
                                                   int32_t* warnings) {
    return TkApiGuarded("VondaToolkitGetSelftestResult", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetSelftestResult", true);
        if (!code || !errors || !warnings) return TkApiFail(record, kPublicAccessViolation);
        const SelftestResult result = readResult(channel, record);
        *code = result.code;
        *errors = result.errors;
        *warnings = result.warnings;
        return record.GetPublicResult();
    });
}

VONDA_EXPORT int32_t VondaToolkitGetLogfile(int32_t channel, char** path) {
    return TkApiGuarded("VondaToolkitGetLogfile", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetLogfile", true);
        if (!path) return TkApiFail(record, kPublicAccessViolation);
        // Works without an initialisation: the process is registered for the call.
        CToolkitServer& registry = TkToolkitServer();
        // Only a registration made here is released below; one that the process already had must
        // survive the call.
        const bool registered = registry.HasInstance();
        if (!registered) registry.RegisterInstance();
        TkApiGetString(channel, LAST_LOGFILE, path, record);
        if (!registered) registry.Release();
        return record.GetPublicResult();
    });
}

VONDA_EXPORT int32_t VondaToolkitExecuteSelftestSync(const char* package, int32_t channel,
                                                     int32_t* code) {
    return TkApiGuarded("VondaToolkitExecuteSelftestSync", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitExecuteSelftestSync", true);
        return executeSelftestSync(package, channel, code, record);
    });
}

} // extern "C"
