/*
 * Runs the program once behind a single-instance guard: when the command line asks for a direct
 * selection it selects the device through the toolkit and ends, else it runs the dialog handed in
 * as a callback.
 */
#include "guiselect/selection_app.h"

#include "guiselect/command_line.h"
#include "vonda/vonda_toolkit.h"

namespace gui {
namespace {

// Direct selection accepts initialisation results below this one.
constexpr int32_t kDirectInitialiseLimit = 101;

} // namespace

CMmiSelectionApp::CMmiSelectionApp(DialogRunner runDialog) : runDialog_(std::move(runDialog)) {}

bool CMmiSelectionApp::InitInstance(const std::string& commandLine) {
    if (plat::SingleInstanceGuard::tryAcquire(kSelectionInstanceName, instance_) !=
        plat::InstanceResult::Acquired) {
        ExitInstance();
        return false;
    }
    const SelectionCommandLine options = ParseSelectionCommandLine(commandLine);
    SetCommandLineChannel(options.channel);
    if (options.directSelection()) {
        // The toolkit is released only when its initialisation was accepted; a refused one ends
        // the program without a selection or a message.
        if (VondaToolkitInitialiseToolkit() < kDirectInitialiseLimit) {
            const std::string device = DirectSelectionText(options.selectNumber);
            VondaToolkitSelectDevice(options.channel > 0 ? options.channel : 1, device.c_str(), 1);
            VondaToolkitUnInitialiseToolkit();
        }
        return false;
    }
    if (runDialog_) runDialog_();
    return false;
}

} // namespace gui
