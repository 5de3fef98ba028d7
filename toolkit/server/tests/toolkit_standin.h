// The toolkit stand-in (lib/sim/tools/vxmgr.so) as the tests of the programs over the toolkit
// drive it: a private VCI_SIM_DIR with its settings file vxmgr.ini ([device] describes its one
// VCI, [results] forces an export's result; read anew at every call) and the call log it writes
// there, one line per call: the export and its arguments. A test either links the stand-in in
// place of the toolkit library or runs a program with its folder first on LD_LIBRARY_PATH.
// The including target defines SIMVXMGR_TOOLS_DIR (the stand-in's folder).
#pragma once
#include "platform/ini_file.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace standin {

class ToolkitStandIn {
  public:
    // VCI_SIM_DIR names the private folder from here on.
    ToolkitStandIn() { setenv("VCI_SIM_DIR", dir_.path().c_str(), 1); }
    ~ToolkitStandIn() { unsetenv("VCI_SIM_DIR"); }
    ToolkitStandIn(const ToolkitStandIn&) = delete;
    ToolkitStandIn& operator=(const ToolkitStandIn&) = delete;

    static std::string folder() { return SIMVXMGR_TOOLS_DIR; }
    const std::string& simDir() const { return dir_.path(); }

    void set(const char* section, const char* key, const std::string& value) {
        plat::writeProfileString(settingsFile(), section, key, value.c_str());
    }
    void device(const char* key, const std::string& value) { set("device", key, value); }
    // The export answers `result` and does nothing else, from its next call on.
    void force(const char* exportName, int result) {
        set("results", exportName, std::to_string(result));
    }
    void release(const char* exportName) {
        plat::writeProfileString(settingsFile(), "results", exportName, nullptr);
    }

    // The calls so far, in order, each "name arg arg ...".
    std::vector<std::string> calls() const {
        return testkit::splitLines(testkit::readFile(dir_.file("vxmgr_calls.log")));
    }
    // Only the calls of that export.
    std::vector<std::string> calls(const std::string& exportName) const {
        std::vector<std::string> out;
        for (const std::string& c : calls())
            if (c == exportName || c.rfind(exportName + " ", 0) == 0) out.push_back(c);
        return out;
    }
    void clearCalls() const { ::unlink(dir_.file("vxmgr_calls.log").c_str()); }

  private:
    std::string settingsFile() const { return dir_.file("vxmgr.ini"); }
    testkit::CTempDir dir_{"standin_"};
};

} // namespace standin
