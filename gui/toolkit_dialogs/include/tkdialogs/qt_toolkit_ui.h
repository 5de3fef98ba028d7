// The toolkit's windows in a Qt widget program: the remote-device question and the one progress
// window of the process, always on the GUI thread of the running QApplication. A question asked
// on another thread opens on the GUI thread and its caller waits for the answer (the GUI
// thread keeps its events running meanwhile); progress changes from another thread are posted
// there and never waited for, and the caller then runs its own events. When the application is
// about to quit, the windows go, a question still waiting is answered 0, and the interface
// takes itself out of the toolkit. Calls after that change nothing and wait for nothing.
#pragma once
#include "tkdialogs/gui_thread_queue.h"
#include "tkdialogs/progress_window.h"
#include "tkdialogs/remote_question.h"
#include "tkserver/toolkit_ui.h"

#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class QCoreApplication;

namespace tkdlg {

class CQtToolkitUi : public tk::ToolkitUi {
  public:
    // `release` takes the interface out of the toolkit at the application's quit.
    explicit CQtToolkitUi(tk::ToolkitUiRelease release = nullptr);
    // On the GUI thread; closes its windows.
    ~CQtToolkitUi() override;
    CQtToolkitUi(const CQtToolkitUi&) = delete;
    CQtToolkitUi& operator=(const CQtToolkitUi&) = delete;

    // Any thread: binds to the running QApplication; false without one (a QCoreApplication is
    // none) and for the one this interface saw quit.
    bool Attach();
    bool IsAttached() const;
    // GUI thread: what the application's quit does. Idempotent.
    void Detach();
    // GUI thread, while the application is destroyed (its widgets with it): the binding and the
    // interface's place in the toolkit go, and a later application may attach again.
    void Forget();

    int32_t AskRemoteConnect(const tk::RemoteQuestionTexts& texts) override;
    void ProgressShow(bool show, const std::string& caption) override;
    void ProgressSetTitle(const std::string& text) override;
    void ProgressSetStatus(const std::string& text) override;
    void ProgressSetLink(const std::string& text, const std::string& target) override;
    void ProgressSetPosition(int32_t position, int32_t low, int32_t high) override;
    // QCoreApplication::processEvents for the calling thread, never waiting.
    void PumpMessages() override;

    // GUI thread: the open progress window, null while it is closed.
    CProgressWindow* ProgressWindow() const { return progress_; }

  private:
    // Ends the binding and drops the posted work; `remember` keeps the application from
    // attaching again.
    void unbind(bool remember);
    bool onGuiThread() const;
    // Now on the GUI thread (after what other threads posted before), else posted there.
    void onGui(std::function<void()> work);
    // GUI thread.
    int32_t ask(const tk::RemoteQuestionTexts& texts);
    void showProgress(bool show, const std::string& caption);

    const tk::ToolkitUiRelease release_;
    mutable std::mutex lock_;
    std::condition_variable answered_;
    QCoreApplication* application_ = nullptr; // while attached
    QCoreApplication* quit_ = nullptr;        // the application that quit
    CGuiThreadQueue* queue_ = nullptr;        // lives on the GUI thread
    QMetaObject::Connection quitConnection_;
    // GUI thread only.
    QPointer<CProgressWindow> progress_;
    std::vector<QPointer<CRemoteQuestion>> questions_;
};

} // namespace tkdlg
