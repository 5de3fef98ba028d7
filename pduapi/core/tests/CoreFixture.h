// A private data folder (VCI_PROGRAMDATA) for one test, with the process-wide settings and log
// made anew around it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <platform/paths.h>

#include "TempDir.h"
#include "pducore/LibraryPath.h"
#include "pducore/Logger.h"
#include "pducore/Settings.h"

namespace pdutest {

class CoreFixture : public testing::Test {
  protected:
    void SetUp() override {
        setenv("VCI_PROGRAMDATA", (dir.path() + "/programdata").c_str(), 1);
        pdu::CSettings::destroyInstance();
        pdu::CLogger::destroyInstance();
    }
    void TearDown() override {
        pdu::CLogger::destroyInstance();
        pdu::CSettings::destroyInstance();
        unsetenv("VCI_PROGRAMDATA");
    }
    // The settings file the library finds in its data folder (the test program is the library).
    std::string dataSettingsFile() const {
        return plat::joinPath(pdu::CSettings::getDataFolder(),
                              plat::stripExtension(plat::baseName(pdu::libraryPath())) + ".INI");
    }
    void writeDataSettings(const std::string& text) const { writeFile(dataSettingsFile(), text); }

    TempDir dir;
};

} // namespace pdutest
