// The world of the tests over the toolkit stand-in: an application-data folder of the program's
// own with the toolkit's settings file (its language, colour ranges and selection settings),
// a runtime folder for the program's named locks, and the stand-in's folder of its own VCI.
#pragma once
#include "server_env.h"
#include "toolkit_standin.h"

#include <fstream>
#include <string>

namespace programtest {

class StandInWorld {
  public:
    static StandInWorld& get() {
        static StandInWorld world;
        return world;
    }
    // toolkit.ini: English, then `sections` (whole sections).
    void settings(const std::string& sections = "") {
        std::ofstream(world_.file("Corvid Marrow/Toolkit/toolkit.ini"), std::ios::trunc)
            << "[COMServer Settings]\nDoTracing=0\nZipLogFiles=0\n[Toolkit]\nToolkitLanguage=en\n"
            << sections;
    }
    std::string path() const { return world_.path(); }
    std::string runtimeDir() const { return world_.runtimeDir(); }

  private:
    StandInWorld() { settings(); }
    testenv::ServerWorld world_;
};

} // namespace programtest
