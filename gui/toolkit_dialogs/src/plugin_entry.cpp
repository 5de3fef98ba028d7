// The entry of vxmgr_qt.so, the toolkit library's windows in a Qt widget program: the one
// interface of the process, bound to the running QApplication, or null without one. The
// interface goes out of the toolkit again at the application's quit, or as the application is
// destroyed without a quit. The plugin outlives the library (its windows and connections
// belong to the application): once the library has gone, it calls nothing of it.
#include "tkdialogs/qt_toolkit_ui.h"

#include <QApplication>

#include <atomic>

namespace {

std::atomic<tk::ToolkitUiRelease> g_release{nullptr};

void released(tk::ToolkitUi* ui) {
    if (const tk::ToolkitUiRelease release = g_release.load()) release(ui);
}

// Never destroyed: threads of the toolkit may still hold it while the process ends.
tkdlg::CQtToolkitUi& processUi() {
    static auto* ui = new tkdlg::CQtToolkitUi(&released);
    return *ui;
}

void applicationGone() {
    processUi().Forget();
}

} // namespace

extern "C" __attribute__((visibility("default"))) tk::ToolkitUi*
TkQtToolkitUi(tk::ToolkitUiRelease release) {
    try {
        g_release = release;
        if (!release) return nullptr; // the library goes
        // Without one the library lets the plugin go again: nothing of it may stay behind.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
        tkdlg::CQtToolkitUi& ui = processUi();
        const bool bound = ui.IsAttached();
        if (!ui.Attach()) return nullptr;
        if (!bound) qAddPostRoutine(&applicationGone);
        return &ui;
    } catch (...) {
        return nullptr;
    }
}
