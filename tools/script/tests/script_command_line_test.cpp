// vxscript's command line as a process: the usage text, the checks of the mode and its files,
// all before any toolkit call (the stand-in's call log stays empty), and the files found
// beside the program.
#include "standin_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scripttest::Calls;
using scripttest::ProgramCopy;
using scripttest::StandInProgram;

// Compared as a whole with the program's output, so each change to the text in PrintScriptUsage
// has to be made here too.
const std::string kUsage = "vxscript Error: No valid commandline arguments\n"
                           "\n"
                           "- /script=<filename>        : Execute script containing commands\n"
                           "- /selfdiag                 : Execute selfdiag of VCI  \n"
                           "- /update                   : Execute update of VCI\n"
                           "  /all                      : Only with update, update all reachable "
                           "VCI\n"
                           "- /number=<logical number>  : Configure VCI to logical number\n"
                           "- /ip=<ip address/mask>     : Configure VCI to IP (i.e. "
                           "192.168.10.124/24)\n"
                           "- /gateway=<ip address/mask>: Configure VCI gateway to IP\n"
                           "- /sn=<serial number>       : Filter VCI with serial number\n"
                           "- /nr=<logical number>      : Filter VCI with logical number\n"
                           "- /factoryreset             : Reset VCI to factorysettings\n"
                           "- /showversion              : Show softwareversions of VCI\n";
// Without a line end, because ScriptMain prints this message without one.
const std::string kNoMode = "Error: No valid commandline arguments";

using scripttest::kAdminOff;
using scripttest::kAdminOn;
using scripttest::kInitialise;
using scripttest::kUninitialise;

using CommandLine = StandInProgram;

TEST_F(CommandLine, FailsBeforeAnyToolkitCallWithTheStatusOfItsCause) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{}, 1, kUsage},
        {{"/x"}, 1, kUsage},
        {{"/"}, 1, kUsage},
        {{"/scriptfile.txt"}, 1, kUsage},
        // An option that needs a value is dropped without one.
        {{"/ip"}, 1, kUsage},
        {{"/ip="}, 1, kUsage},
        {{"/ip:"}, 1, kUsage},
        {{"/number", "/sn="}, 1, kUsage},
        // Recognised, but no mode.
        {{"/sn=5"}, 2, kNoMode},
        {{"/nr=3", "/sn=123456"}, 2, kNoMode},
        {{"/gateway=1.2.3.4"}, 2, kNoMode},
        {{"/allx"}, 2, kNoMode},
        {{"/ip=10.0.0.1", "/ip="}, 2, kNoMode},
        // A bare word names the script: the whole rest of the line.
        {{"missing_script.txt", "/sn=5"},
         2,
         "Error: File 'missing_script.txt /sn=5' doesn't exist\n"},
        // A colon: only as given.
        {{"/script=C:\\x\\y.txt"}, 2, "Error: File 'C:\\x\\y.txt' doesn't exist\n"},
        {{"/update=nowhere/p.zip", "/all"}, 2, "Error: File 'nowhere/p.zip' doesn't exist\n"},
        {{"/selfdiag:st.zip"}, 2, "Error: File 'st.zip' doesn't exist\n"},
        // The script file before the other modes, the update before the self-test.
        {{"/selfdiag=st.zip", "/update=nowhere.zip"},
         2,
         "Error: File 'nowhere.zip' doesn't exist\n"},
        {{"/factoryreset", "/script=none.txt"}, 2, "Error: File 'none.txt' doesn't exist\n"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args)
            name += a + " ";
        // The log must hold only this case's calls, or the check for an empty log would see those
        // of an earlier one.
        standin_.clearCalls();
        const scripttest::Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_EQ(r.out, c.out) << name;
        EXPECT_EQ(standin_.calls(), Calls{}) << name;
    }
}

TEST_F(CommandLine, FilesAreFoundBesideTheProgram) {
    // Not in the current folder: only beside the program.
    const std::string name = "vxscript_beside_" + std::to_string(::getpid()) + ".txt";
    // The process id in the name keeps test processes that run at the same time from using each
    // other's file.
    const std::string beside = ProgramCopy::get().folder() + name;
    std::ofstream(beside) << "";
    // The spellings differ in case and separator, and all must lead to the same slot and the same
    // file.
    for (const char* option : {"/SCRIPT=", "/script:", ""}) {
        standin_.clearCalls();
        const scripttest::Outcome r = run({option + name});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, "") << option;
        // These calls are the frame that run puts around its loop. No device call stands between
        // them, so the script was opened and read without starting a pass.
        EXPECT_EQ(standin_.calls(), (Calls{kInitialise, kAdminOn, kAdminOff, kUninitialise}))
            << option;
    }
    // The checks above are EXPECTs, which do not end the test when they fail, so the file is
    // removed after a mismatch too.
    std::remove(beside.c_str());
}

// /update may stand without a value, so it counts and chooses the update mode with an empty
// package name. The file check has to put the folder in its place: with the name still empty, the
// pass would take the VCI for a configuration instead of an update.
TEST_F(CommandLine, UpdateWithoutAPackageUpdatesWithTheProgramsFolder) {
    standin_.clearCalls();
    const scripttest::Outcome r = run({"/update"});
    EXPECT_EQ(r.status, 0);
    const std::string folder = ProgramCopy::get().folder();
    // The successful calls leave no trace in the output, since PrintResult prints only codes from
    // 200 up.
    EXPECT_EQ(r.out,
              "\nDevices found: 1\nUse device 07 (SN:123456)\n- Update firmware " + folder + "\n");
    EXPECT_EQ(standin_.calls("VondaToolkitUpdateFirmware"),
              Calls{"VondaToolkitUpdateFirmware 19 " + folder + " 1"});
}

// ScriptMain would take "--help" for a bare word and look for a script of that name. Status 0 with
// no toolkit call therefore means that the option was answered before ScriptMain ran.
TEST_F(CommandLine, HelpPrintsTheProgramsUsageWithoutTouchingTheToolkit) {
    const scripttest::Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this checks a prefix. With the one
    // option looked for below, the rest of the help text may change without breaking the test.
    EXPECT_EQ(r.out.rfind("usage: vxscript", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("/showversion"), std::string::npos) << r.out;
    EXPECT_EQ(standin_.calls(), Calls{});
}

} // namespace
