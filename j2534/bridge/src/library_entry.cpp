// Attach and detach of the library: the settings are loaded once when a process loads it,
// and the periodic sender is stopped, the single-instance lock given back and the lasting
// records freed when the process lets it go (the sender's code goes away with the library).
#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "periodic_msgs.h"
#include "settings_loader.h"

namespace {

__attribute__((constructor)) void bridgeAttach() {
    try {
        ptb::LoadConfigOnce();
        const ptb::BridgeSettings& s = ptb::Settings();
        if (s.ConfigFatal)
            ptb::WriteLog("Configuration fatal: will deny PassThruOpen (not blocking DLL load)");
        ptb::WriteLoaderLog("DllMain attach: variantLocked=%s",
                            ptb::InfoOf(s.ModuleVariant).backendWord);
    } catch (...) {
        // Loading the library succeeds whatever the settings hold.
    }
}

__attribute__((destructor)) void bridgeDetach() {
    try {
        ptb::StopPeriodicThread();
        ptb::ReleaseInstanceLock();
        ptb::ReleaseLibraryRecords();
    } catch (...) {
    }
}

} // namespace
