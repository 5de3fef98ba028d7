// Loading the scripted ECU named by ENGSIM_SCRIPT (each file once).
#pragma once

namespace engsim {

// True when ENGSIM_SCRIPT is unset or its file was read (bad lines are reported on standard
// error and ignored); false when the file cannot be used.
bool loadScriptFromEnvironment();

} // namespace engsim
