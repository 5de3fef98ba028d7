// The selection program: one process at a time ("vxselectInstance"), then either the direct
// selection of the command line's VCI without any window, or the selection dialog as the only
// window. A second instance ends at once and silently.
#pragma once
#include "platform/named_mutex.h"

#include <functional>
#include <memory>
#include <string>

namespace gui {

constexpr const char* kSelectionInstanceName = "vxselectInstance";

class CMmiSelectionApp {
  public:
    // Runs the dialog (and whatever it needs first, such as the Qt application object) and
    // gives the dialog's result.
    using DialogRunner = std::function<int()>;
    explicit CMmiSelectionApp(DialogRunner runDialog);

    // Always false: the program ends when it returns.
    bool InitInstance(const std::string& commandLine);
    int ExitInstance() { return 0; }

  private:
    DialogRunner runDialog_;
    std::unique_ptr<plat::SingleInstanceGuard> instance_; // held as long as the program runs
};

} // namespace gui
