// A private world for a toolkit server in a test process: its own application-data folder
// (a toolkit.ini without trace files or log packing) and its own runtime folder for named
// locks, set before the first server starts.
#pragma once
#include "testkit/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace testenv {

class ServerWorld {
  public:
    explicit ServerWorld(const std::string& extraSettings = "") : data_("tksrv_") {
        ::mkdir(data_.file("run").c_str(), 0700);
        ::mkdir(data_.file("Corvid Marrow").c_str(), 0700);
        ::mkdir(data_.file("Corvid Marrow/Toolkit").c_str(), 0700);
        std::ofstream(data_.file("Corvid Marrow/Toolkit/toolkit.ini"))
            << "[COMServer Settings]\nDoTracing=0\nZipLogFiles=0\n"
            << extraSettings;
        setenv("VCI_PROGRAMDATA", data_.path().c_str(), 1);
        setenv("VCI_RUNTIME_DIR", data_.file("run").c_str(), 1);
        setenv("VCI_GLOBAL_RUNTIME_DIR", data_.file("run").c_str(), 1);
    }
    const std::string& path() const { return data_.path(); }
    std::string file(const std::string& name) const { return data_.file(name); }
    // The environment a child process of the test needs to live in this world.
    std::string runtimeDir() const { return data_.file("run"); }

  private:
    testkit::CTempDir data_;
};

} // namespace testenv
