// Runs the C probe against pduhost.so copied into a private folder with its settings file,
// with a private data folder, and reads the API log it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "../../core/tests/TempDir.h"

extern char** environ;

namespace {

// Starts the probe as a process of its own, so each run loads the library afresh. Returns the
// probe's exit code, or -1 if it could not be started or did not exit normally.
int runProbe(const std::string& library, const std::string& programData,
             const char* mode = nullptr) {
    std::vector<std::string> env;
    // An inherited VCI_PROGRAMDATA is dropped, so the child sees just the private folder set
    // below.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VCI_PROGRAMDATA=", 0) != 0) env.emplace_back(*e);
    env.push_back("VCI_PROGRAMDATA=" + programData);
    // The pointers are collected once env is complete, because a later push_back could move the
    // strings they refer to.
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string probe = PDUHOST_PROBE;
    std::string lib = library;
    std::string m = mode ? mode : "";
    // Without a mode the third element is null and ends the list early, so the probe sees argc 2.
    char* argv[] = {probe.data(), lib.data(), mode ? m.data() : nullptr, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The level name of the first line holding `text`.
std::string levelOfLine(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    // This text is returned in place of a level, so a failed comparison shows that the line was
    // missing.
    if (at == std::string::npos) return "no such line";
    const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    // The stamp takes 10 + 1 + 12 + 1 = 24 characters. The level field is seven wide and padded
    // with blanks, which is why INFO is compared with three of them behind it.
    return log.substr(start + 24, 7); // after "yyyy-mm-dd hh:mm:ss.mmm "
}

} // namespace

// Runs the full probe and then looks for the traces its calls left in the log. The lines are
// searched one by one, so their order is not tested.
TEST(PduHost, CApplicationWalksTheExportsAndTheLogShowsWhy) {
    pdutest::TempDir dir;
    const std::string lib = dir.file("lib/pduhost.so");
    std::filesystem::create_directories(dir.file("lib"));
    std::filesystem::copy_file(PDUHOST_SO, lib);
    // The settings file lies beside the copied library, not beside the built one, so the test
    // leaves the build folder alone.
    pdutest::writeFile(dir.file("lib/pduhost.INI"), "[Logging]\nLogLevel=DEBUG\nLogFilesMax=3\n"
                                                    "[SETTING]\nToolkitChannel=1\n");
    const std::string data = dir.file("programdata");

    // A failed probe ends the test here, since the log would then say little.
    ASSERT_EQ(runProbe(lib, data), 0);

    const std::string log =
        pdutest::readFile(data + "/Corvid Marrow GmbH/QLX D PDU API 1.8.16.0/logs/PDU_API_1.log");
    for (const std::string& line : std::vector<std::string>{
             "PDUConstruct failed, reason: LogLevel  (maybe take a look into the ini-File)",
             "PDUConstruct failed, reason: LogFilesMax  (maybe take a look into the ini-File)",
             "Can't locate vxmgr.dll / vxtrace.dll (402) ",
             "PDUConstruct Result=PDU_ERR_SHARING_VIOLATION (0x21)",
             "Invalid parameter: Delay time 0 not allowed",
             "Invalid parameter: Number of receive cycles invalid (-3)",
             "Invalid parameter: Number of flag bytes must be 4",
             "Invalid parameter: Either RscData or ResourceId must be defined",
             "Invalid parameter: Unknown CopType 0x8007",
             "PDUGetObjectId call (ObjectType=0x8024, ShortName=CP_RequestAddrMode)",
             "ObjectId=105 (0x69)",
             "PDUGetEventItem Result=PDU_ERR_EVENT_QUEUE_EMPTY (0x71)",
             "PDURegisterEventCallback was invoked with callback function = NULL for "
             "CLL=0xffffffff",
             "Toolkit not initialized ",
             "PDUAPI LOG STARTED (DLL path=" + lib + " ,LogLevel=DEBUG",
             "PDUAPI LOG STOPPED",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The empty queue is an ordinary answer (INFO), a refused argument an error.
    EXPECT_EQ(levelOfLine(log, "PDUGetEventItem Result=PDU_ERR_EVENT_QUEUE_EMPTY"), "INFO   ");
    EXPECT_EQ(levelOfLine(log, "PDUGetVersion Result=PDU_ERR_INVALID_PARAMETERS"), "ERROR  ");
    EXPECT_EQ(levelOfLine(log, "Can't locate vxmgr.dll"), "WARNING");
}

// The same setup without a settings file: the probe expects construction to fail, and the log must
// still exist and give the reason.
TEST(PduHost, WithoutAnySettingsFileConstructionFailsAndSaysSo) {
    pdutest::TempDir dir;
    const std::string lib = dir.file("lib/pduhost.so");
    std::filesystem::create_directories(dir.file("lib"));
    std::filesystem::copy_file(PDUHOST_SO, lib);
    ASSERT_EQ(runProbe(lib, dir.file("programdata"), "nosettings"), 0);
    const std::string log = pdutest::readFile(
        dir.file("programdata") + "/Corvid Marrow GmbH/QLX D PDU API 1.8.16.0/logs/PDU_API_1.log");
    EXPECT_NE(log.find("PDUConstruct failed, reason: invalid ini file path"), std::string::npos);
}
