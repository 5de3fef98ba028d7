// vxscript as a process over the toolkit stand-in (its folder on LD_LIBRARY_PATH), run from a
// copy in a folder of its own so that a test can put files beside the program. The stand-in
// describes one VCI (number 07, serial 123456, available) and logs every call.
#pragma once
#include "standin_world.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace scripttest {

// The calls the stand-in records of a run's start and end.
inline const std::string kInitialise = "VondaToolkitInitialiseToolkit";
inline const std::string kAdminOn = "VondaToolkitSetAdminMode on";
inline const std::string kAdminOff = "VondaToolkitSetAdminMode off";
inline const std::string kUninitialise = "VondaToolkitUnInitialiseToolkit";

using Calls = std::vector<std::string>;

// The program's copy: <folder>/bin/vxscript.
class ProgramCopy {
  public:
    static ProgramCopy& get() {
        static ProgramCopy copy;
        return copy;
    }
    std::string program() const { return dir_.file("bin/vxscript"); }
    // The program's folder as the program names it, with its separator.
    std::string folder() const { return dir_.file("bin/"); }

  private:
    ProgramCopy() {
        std::filesystem::create_directories(dir_.file("bin"));
        std::filesystem::copy_file(VXSCRIPT_PATH, program());
    }
    testkit::CTempDir dir_{"vxscr_"};
};

struct Outcome {
    int status = -1;
    std::string out;
};

class StandInProgram : public ::testing::Test {
  protected:
    StandInProgram() {
        programtest::StandInWorld::get().settings();
        standin_.device("Number", "07");
        standin_.device("Serial", "123456");
    }
    std::map<std::string, std::string> environment() const {
        return {{"LD_LIBRARY_PATH", standin::ToolkitStandIn::folder()},
                {"VCI_SIM_DIR", standin_.simDir()},
                {"VCI_PROGRAMDATA", programtest::StandInWorld::get().path()},
                {"VCI_RUNTIME_DIR", programtest::StandInWorld::get().runtimeDir()},
                {"VCI_GLOBAL_RUNTIME_DIR", programtest::StandInWorld::get().runtimeDir()}};
    }
    // Runs the program to its end: its exit status and standard output.
    Outcome run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {ProgramCopy::get().program()};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::CChildProcess p;
        Outcome r;
        if (!p.startPiped(argv, environment())) return r;
        r.out = p.readAll(60000);
        r.status = p.wait(60000);
        return r;
    }
    // A file of the test's folder with this text.
    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = files_.file(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    standin::ToolkitStandIn standin_;
    testkit::CTempDir files_{"vxscrf_"};
};

} // namespace scripttest
