/*
 * Runs the administration dialog under a single-instance guard. InitInstance takes the guard
 * before anything else and returns false without it; ExitInstance gives it back last, after the
 * COM apartment is wound up, so a new start cannot overlap this clean-up.
 */
#include "guiadmin/administration_app.h"

#include "guiadmin/admin_command_line.h"
#include "guiadmin/administration_dlg.h"
#include "guictl/com_apartment.h"

namespace gui {

CMmiAdministrationApp::CMmiAdministrationApp(DialogRunner runDialog)
    : runDialog_(std::move(runDialog)) {}

bool CMmiAdministrationApp::InitInstance(const std::string& commandLine) {
    if (plat::SingleInstanceGuard::tryAcquire(kAdminInstanceName, instance_) !=
        plat::InstanceResult::Acquired)
        return false;
    const int32_t page = AdminStartPage(commandLine);
    // Whatever leaves the dialog's run is ignored: the program ends as after the dialog.
    try {
        if (runDialog_) runDialog_(page, commandLine);
    } catch (...) {
    }
    return true;
}

int CMmiAdministrationApp::ExitInstance() {
    CComApartment::Instance(true)->Uninitialize();
    CComApartment::Instance(false);
    instance_.reset();
    return 0;
}

} // namespace gui
