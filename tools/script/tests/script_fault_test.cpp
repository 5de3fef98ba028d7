// vxscript over the toolkit stand-in for what the real library cannot be made to give: a failed
// initialisation or administration-mode switch, a failed folder query, and a settings file that
// cannot be written (as root no permission stops a write: the folder is missing instead).
#include "standin_program.h"

#include "testkit/LogWait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using scripttest::Calls;
using scripttest::Outcome;

using scripttest::kAdminOff;
using scripttest::kAdminOn;
using scripttest::kInitialise;
using scripttest::kUninitialise;

class ScriptFaults : public scripttest::StandInProgram {
  protected:
    // The command line's mode and a script whose lines would each run a pass.
    std::vector<std::vector<std::string>> modes() const {
        return {{"/showversion"}, {"/script=" + file("passes.txt", "EXECUTE\nSHOWVERSION\n")}};
    }
};

TEST_F(ScriptFaults, AFailedInitialisationRunsNoPassAndStillSwitchesOffAndUninitialises) {
    standin_.force("VondaToolkitInitialiseToolkit", 510);
    for (const auto& args : modes()) {
        standin_.clearCalls();
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        // Nothing was registered, so the release fails too.
        EXPECT_EQ(r.out, "VondaToolkitInitialiseToolkit (Code: 510)\n\n"
                         "VondaToolkitUnInitialiseToolkit (Code: 899)\n\n")
            << args[0];
        EXPECT_EQ(standin_.calls(), (Calls{kInitialise, kAdminOff, kUninitialise})) << args[0];
    }
}

TEST_F(ScriptFaults, ARefusedAdministrationModeRunsNoPass) {
    standin_.force("VondaToolkitSetAdminMode", 599);
    for (const auto& args : modes()) {
        standin_.clearCalls();
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, "VondaToolkitSetAdminMode (Code: 599)\n\n") << args[0];
        EXPECT_EQ(standin_.calls(), (Calls{kInitialise, kAdminOn, kAdminOff, kUninitialise}))
            << args[0];
    }
}

// The stand-in answers the toolkit folder of id 1 as the test says, and no program-data
// settings file is there, so the settings file is that folder's toolkit.ini.
class PduApiSettings : public ScriptFaults {
  protected:
    PduApiSettings() {
        std::remove((programtest::StandInWorld::get().path() + "/Corvid Marrow/Toolkit/toolkit.ini")
                        .c_str());
        standin_.device("Listed", "0");
    }
    ~PduApiSettings() override { programtest::StandInWorld::get().settings(); }
    static std::string pass(const std::string& then) {
        return "\nDevices found: 0\n\nError: No devices found\n\n" + then;
    }
    std::string script() const {
        return file("settings.txt",
                    "PDUAPI_LOGFILE=/var/log/pdu.log\nPDUAPI_LOGLEVEL = 3\nEXECUTE\nEXECUTE\n");
    }
};

TEST_F(PduApiSettings, AreWrittenOnceAndEmptiedAfterWriting) {
    standin_.set("toolkit", "Directory1", files_.path() + "/");
    const std::string settings = files_.file("toolkit.ini");
    const Outcome r = run({"/script=" + script()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pass("- Writing PDU-API configuration to " + settings + " \n") + pass(""));
    EXPECT_EQ(testkit::readFile(settings),
              "[D-PDU API]\nLogFilename=/var/log/pdu.log\nLogLevel=3\n");
}

// Fault mended: a write that fails is reported, and its value is kept for the next pass.
TEST_F(PduApiSettings, AFileThatCannotBeWrittenIsReportedAndTheValuesKept) {
    const std::string folder = files_.file("missing/folder/");
    standin_.set("toolkit", "Directory1", folder);
    const std::string settings = folder + "toolkit.ini";
    const std::string failed = "- Writing PDU-API configuration to " + settings + " \n" +
                               "Error: File '" + settings + "' can't be written\n" +
                               "Error: File '" + settings + "' can't be written\n";
    const Outcome r = run({"/script=" + script()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, pass(failed) + pass(failed));
}

TEST_F(PduApiSettings, AFailedFolderQuerySkipsTheWritesForEveryPass) {
    standin_.force("VondaToolkitGetToolkitDirectory", 599);
    const Outcome r = run({"/script=" + script()});
    EXPECT_EQ(r.status, 0);
    const std::string failed = "VondaToolkitGetToolkitDirectory (Code: 599)\n\n";
    EXPECT_EQ(r.out, pass(failed) + pass(failed));
    EXPECT_EQ(standin_.calls("VondaToolkitGetToolkitDirectory").size(), 2u);
}

} // namespace
