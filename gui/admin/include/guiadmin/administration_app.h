// The administration program: one process at a time ("vxadminInstance"), the start page its
// command line chooses, then the main dialog as the only window. A second instance ends at
// once and silently.
#pragma once
#include "platform/named_mutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace gui {

class CMmiAdministrationApp {
  public:
    // Runs the main dialog with its start page and the command line; the dialog's result.
    using DialogRunner = std::function<int(int32_t startPage, const std::string& commandLine)>;
    explicit CMmiAdministrationApp(DialogRunner runDialog);

    // True after the dialog has closed, false when another instance runs.
    bool InitInstance(const std::string& commandLine);
    // Releases the COM apartment object, as the programs do at exit.
    int ExitInstance();

  private:
    DialogRunner runDialog_;
    std::unique_ptr<plat::SingleInstanceGuard> instance_; // held while the program runs
};

} // namespace gui
