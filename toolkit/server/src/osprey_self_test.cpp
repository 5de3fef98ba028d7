/*
 * Runs the external self-test program from the vetra subfolder of the package folder and wraps the
 * protocol it writes into an XML report. TkRunOspreySelfTest checks the folders, fills in the
 * command line, starts the program, waits for it and then reads protocol.dat. Once the program's
 * folder has been accepted, a report is attempted even if the program fails, with kNoProtocol as
 * its text. The protocol file is deleted before the run and after reading, so that one run does
 * not report the text of another.
 */
#include "tkserver/osprey_self_test.h"

#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/proc_list.h"
#include "platform/process.h"
#include "tkcommon/process_tools.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/self_diag.h"
#include "tkcommon/zip_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tk {
namespace {

constexpr int32_t kMinimumParameterText = 5;
constexpr uint32_t kEndGraceMs = 2000;
constexpr const char* kNoProtocol = "Error: Protocol file for Osprey not found";

// An empty folder stays empty, as a lone '/' would turn it into the root folder. Either kind of
// slash at the end counts as a separator.
C_String withSeparator(const C_String& folder) {
    C_String out = folder;
    const int32_t n = out.GetLength();
    if (n > 0 && out.GetData()[n - 1] != '/' && out.GetData()[n - 1] != '\\') out.Append('/');
    return out;
}

bool isFolder(const C_String& path) {
    struct stat st {};
    return ::stat(TkLocalPath(path).GetData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole file, trimmed; empty when it is missing.
C_String readTrimmed(const C_String& path) {
    std::ifstream in(TkLocalPath(path).GetData(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // Built from a C string, so the text ends at the first zero byte of the file.
    C_String text(s.str().c_str());
    text.Trim();
    return text;
}

void removeFile(const C_String& path) {
    // The result is ignored because a file that is already absent is just as good.
    std::remove(TkLocalPath(path).GetData());
}

// kind: "logfiles" or "packages".
bool existingFolder(const C_String& folder, const char* kind) {
    if (isFolder(folder)) return true;
    TkTrace(kTraceError, "Path for selftest %s is %s", kind, folder.GetData());
    return false;
}

C_String currentFolder() {
    char buffer[4096];
    return C_String(getcwd(buffer, sizeof buffer) ? buffer : "");
}

// The program of the command line in the tool's folder, as the Windows name names it.
std::string programIn(const std::string& folder, const std::string& program) {
    // With the folder /p/vetra, "bin\tool.exe" becomes /p/vetra/bin/tool.exe, or /p/vetra/bin/tool
    // when the first does not exist. An absolute path is not joined to the folder. The shortened
    // path is returned without a check, so a missing program shows up when it is started.
    std::string path = program;
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || path[0] != '/') path = plat::joinPath(folder, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && path.size() > 4 &&
        strcasecmp(path.c_str() + path.size() - 4, ".exe") == 0)
        path.resize(path.size() - 4);
    return path;
}

// Where a conversion at text (just after the '%') ends, and its conversion character.
const char* conversionEnd(const char* p, char& conversion) {
    // Skips the parts of a printf conversion in their fixed order: flags, width, precision,
    // length. In "-05ld" these are "-0", "5", none and "l", which leaves 'd'. Each strchr needs
    // the *p test before it, since strchr also finds the terminating zero.
    while (*p && std::strchr("-+ #0'", *p))
        ++p;
    while ((*p >= '0' && *p <= '9') || *p == '*')
        ++p;
    if (*p == '.') {
        ++p;
        while ((*p >= '0' && *p <= '9') || *p == '*')
            ++p;
    }
    while (*p && std::strchr("hlLqjzt", *p))
        ++p;
    conversion = *p;
    // At the end of the text the conversion is 0 and the pointer stays on the terminator, so the
    // caller's loop ends there.
    return *p ? p + 1 : p;
}

} // namespace

// Fills in the text by hand instead of passing it to printf, because it can come from a file and
// may hold any conversion. The first integer conversion takes the port and the first %s the path;
// later or other ones are copied unchanged. With port 3, "-p%d -x%d" becomes "-p3 -x%d". Width and
// flags are dropped, so "%03d" also gives "3".
C_String TkOspreyCommandLine(const char* text, int32_t port, const char* protocolPath) {
    std::string out;
    bool portDone = false, pathDone = false;
    for (const char* p = text ? text : ""; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        char conversion = 0;
        const char* end = conversionEnd(p + 1, conversion);
        if (!portDone && (conversion == 'd' || conversion == 'i' || conversion == 'u')) {
            out += std::to_string(port);
            portDone = true;
        } else if (!pathDone && conversion == 's') {
            out += protocolPath ? protocolPath : "";
            pathDone = true;
        } else {
            out.append(p, size_t(end - p));
        }
        p = end;
    }
    return C_String(out.c_str());
}

// Returns 0 only when the program ended with exit code 0. The reportPath stays empty unless a
// report was really written, so callers must look at both.
int32_t TkRunOspreySelfTest(const OspreySelfTestPlace& place, C_String& reportPath) {
    reportPath.Empty();
    int32_t result = kOspreySelfTestFailed;
    TkTrace(kTraceDebug1, "SelfTest with Osprey");

    const C_String logFolder = withSeparator(place.logFolder);
    const C_String packageFolder = withSeparator(place.packageFolder);
    if (!existingFolder(logFolder, "logfiles") || !existingFolder(packageFolder, "packages"))
        return kOspreySelfTestNoFolder;
    C_String protocol = logFolder;
    protocol.Append("protocol.dat");
    C_String toolFolder = packageFolder;
    toolFolder.Append("vetra");
    TkTrace(kTraceDebug1, "SelfTest Directories CWD:>>%s<< Run:>>%s<< Protocolfile: >>%s<<",
            currentFolder().GetData(), toolFolder.GetData(), protocol.GetData());
    const std::string toolDir = TkLocalPath(toolFolder).GetData();
    // For a folder X_OK means that it may be entered. Leaving here writes no report.
    if (!isFolder(toolFolder) || ::access(toolDir.c_str(), X_OK) != 0) return result;

    const plat::LocalTime t = plat::localNow();
    C_String reportName;
    reportName.Format("Osprey_%04d%02d%02d_%02d%02d%02d.xml", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
    C_String report = logFolder;
    report.Append(reportName);

    C_String parameters = readTrimmed(plat::joinPath(toolDir, "vetra.par").c_str());
    // A missing file reads as empty, so it falls under the same limit as a text of fewer than 5
    // characters and gets the default command line.
    if (parameters.GetLength() < kMinimumParameterText) parameters = kOspreyDefaultCommandLine;
    const C_String commandLine =
        TkOspreyCommandLine(parameters.GetData(), place.comPort, protocol.GetData());
    TkTrace(kTraceDebug3, "Command for execting selftest is: %s", commandLine.GetData());
    // Removes what an earlier run left, which would otherwise pass for the protocol of this one.
    removeFile(protocol);

    std::vector<std::string> argv = TkSplitCommandLine(commandLine.GetData());
    if (!argv.empty()) argv[0] = programIn(toolDir, argv[0]);
    plat::SpawnOptions options;
    options.stdinFd = plat::kNullFd;
    options.workingDir = toolDir;
    const int pid = argv.empty() ? -1 : plat::spawnProcess(argv, options);
    // EINVAL takes the place of an errno of 0, so a failed start is not traced with error 0.
    const long startError = pid < 0 ? long(errno ? errno : EINVAL) : 0;
    // An empty exitCode with a valid pid means that the wait ran out after kOspreySelfTestWaitMs.
    const auto exitCode = pid < 0 ? std::nullopt : plat::waitChild(pid, kOspreySelfTestWaitMs);
    if (pid >= 0 && exitCode && *exitCode == 0) {
        result = 0;
    } else if (pid >= 0 && !exitCode) {
        TkTrace(kTraceError, "Process %s doesn't finish", commandLine.GetData());
        // The program must be ended before its protocol is removed, or it could go on writing to
        // it.
        plat::endProcess(pid, kEndGraceMs);
        plat::reapChildren();
        removeFile(protocol);
    } else {
        // Reached by a failed start or a nonzero exit code. With a valid pid exitCode holds a
        // value here, since the branch above took the empty case. The protocol is dropped, so only
        // a run that ended with 0 gets its text into the report.
        TkTrace(kTraceError, "Can't start %s (%ld)", commandLine.GetData(),
                pid < 0 ? startError : long(*exitCode));
        removeFile(protocol);
    }

    const C_String protocolText = readTrimmed(protocol);
    removeFile(protocol);
    // The protocol comes from outside: escaped, so the report stays well-formed.
    const C_String body =
        protocolText.IsEmpty() ? C_String(kNoProtocol) : TkXmlEscape(protocolText.GetData());
    C_String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                   "<?xml-stylesheet type=\"text/xsl\" encoding=\"UTF-8\" "
                   "href=\"selfdiag_logfile.xsl\" ?>\r\n"
                   "<LogFileOsprey xml:space=\"preserve\">\r\n";
    xml.Append(body);
    xml.Append("\r\n</LogFileOsprey>");
    // A failed write leaves reportPath empty but does not change the result of the test.
    if (TkWriteSelfDiagReport(report, xml)) reportPath = report;
    CSelfDiag::WriteStylesheet(logFolder);

    if (place.plainLog) {
        C_String logName;
        logName.Format("Osprey_%04d%02d%02d_%02d%02d.log", t.year, t.month, t.day, t.hour,
                       t.minute);
        C_String log = logFolder;
        log.Append(logName);
        // The plain log takes the protocol unescaped, as it is not XML.
        C_String plain = protocolText.IsEmpty() ? C_String(kNoProtocol) : protocolText;
        TkWriteSelfDiagReport(log, plain);
    }
    return result;
}

} // namespace tk
