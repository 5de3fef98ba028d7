/*
 * Holds the program's one configuration behind an atomic pointer. LoadConfiguration sets the
 * folder before it reads the settings and the language file, and publishes the object once it is
 * filled.
 */
#include "guictl/gui_configuration.h"

#include <atomic>

namespace gui {
namespace {

// Owned here; the pointer is read by the text functions of any thread.
std::atomic<tk::CConfigurationBase*> g_configuration{nullptr};

} // namespace

tk::CConfigurationBase* LoadConfiguration(const char* moduleFolder) {
    auto configuration = std::make_unique<tk::CConfigurationBase>();
    if (moduleFolder && *moduleFolder) configuration->SetModuleDirectory(moduleFolder);
    configuration->ReadSettings();
    configuration->ReadLanguageFile();
    configuration->TraceStartInfo(false);
    SetConfiguration(std::move(configuration));
    return GetConfiguration();
}

void SetConfiguration(std::unique_ptr<tk::CConfigurationBase> configuration) {
    // The exchange hands back the previous object, which is deleted here, so pointers obtained
    // earlier from GetConfiguration become invalid.
    delete g_configuration.exchange(configuration.release());
}

tk::CConfigurationBase* GetConfiguration() {
    return g_configuration.load();
}

void ReleaseConfiguration() {
    SetConfiguration(nullptr);
}

} // namespace gui
