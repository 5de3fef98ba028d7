// The program's one configuration object of the toolkit common library: settings from
// toolkit.ini and the texts of the language file, both read from the toolkit's module folder.
// GUI thread for creation and release; the text lookups may run on the programs' worker
// threads as well (they only read).
#pragma once
#include "tkcommon/configuration_base.h"

#include <memory>

namespace gui {

// Creates the object over `moduleFolder` (the folder of the toolkit library, the folder of
// this code when empty), reads the settings and the language file and traces the start
// information; replaces a previous object.
tk::CConfigurationBase* LoadConfiguration(const char* moduleFolder);
// Takes over an object the caller prepared (tests).
void SetConfiguration(std::unique_ptr<tk::CConfigurationBase> configuration);
// Null before LoadConfiguration and after ReleaseConfiguration.
tk::CConfigurationBase* GetConfiguration();
void ReleaseConfiguration();

} // namespace gui
