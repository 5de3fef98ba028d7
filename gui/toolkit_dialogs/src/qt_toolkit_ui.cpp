/*
 * Carries the toolkit's calls from any thread to the GUI thread. Attach makes the queue there and
 * ties it to the application; calls from other threads are posted as work, while calls on the GUI
 * thread first run what is pending, so the order is kept. lock_ guards the binding and the answers
 * and is never held while work runs, since the work takes it itself. The windows are touched on
 * the GUI thread only. Detach and Forget both end the binding first, which wakes the callers still
 * waiting.
 */
#include "tkdialogs/qt_toolkit_ui.h"

#include "dialog_template.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <memory>

namespace tkdlg {

CQtToolkitUi::CQtToolkitUi(tk::ToolkitUiRelease release) : release_(release) {}

CQtToolkitUi::~CQtToolkitUi() {
    // Deleted at once, as Close would leave the deletion to an event loop that may not run again.
    if (CProgressWindow* window = progress_) {
        progress_ = nullptr;
        delete window;
    }
    Detach();
    delete queue_;
}

bool CQtToolkitUi::Attach() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(application)) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (application == quit_) return false;
    if (application == application_) return true;
    if (!queue_) {
        // Made on whichever thread asks first; it works on the GUI thread.
        queue_ = new CGuiThreadQueue;
        // An object can be moved only from the thread it lives on, so this happens right after its
        // making.
        if (queue_->thread() != application->thread()) queue_->moveToThread(application->thread());
    }
    QObject::disconnect(quitConnection_);
    application_ = application;
    // Direct, so that the windows are gone before aboutToQuit returns; a queued call might never
    // be run.
    quitConnection_ = QObject::connect(
        application, &QCoreApplication::aboutToQuit, queue_, [this] { Detach(); },
        Qt::DirectConnection);
    return true;
}

bool CQtToolkitUi::IsAttached() const {
    std::lock_guard<std::mutex> g(lock_);
    return application_ != nullptr;
}

void CQtToolkitUi::unbind(bool remember) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // A repeated Detach finds no application and keeps the one remembered. Forget clears it,
        // because a later application could have the same address and would be refused.
        quit_ = remember ? (application_ ? application_ : quit_) : nullptr;
        application_ = nullptr;
        QObject::disconnect(quitConnection_);
        answered_.notify_all();
    }
    if (queue_) queue_->Clear();
}

void CQtToolkitUi::Detach() {
    unbind(true);
    // The list is emptied first because a question's end makes ask() edit it; the weak pointers
    // skip questions already destroyed.
    const std::vector<QPointer<CRemoteQuestion>> open = std::move(questions_);
    questions_.clear();
    for (const QPointer<CRemoteQuestion>& question : open)
        if (question) question->done(0);
    showProgress(false, std::string());
    if (release_) release_(this);
}

void CQtToolkitUi::Forget() {
    // The application is half gone: its widgets are not touched any more, only let go of.
    unbind(false);
    progress_ = nullptr;
    questions_.clear();
    if (release_) release_(this);
}

bool CQtToolkitUi::onGuiThread() const {
    std::lock_guard<std::mutex> g(lock_);
    return queue_ && QThread::currentThread() == queue_->thread();
}

// Pending work can itself end the binding, so it is checked again before `work` runs. From another
// thread, check and post share one lock: work is either dropped by unbind's Clear or not posted at
// all.
void CQtToolkitUi::onGui(std::function<void()> work) {
    if (onGuiThread()) {
        queue_->RunPending();
        if (IsAttached()) work();
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (application_) queue_->Post(std::move(work));
}

// exec() runs an event loop in which another question may be opened, hence a list and not a single
// pointer. The question lives on this stack frame, so its entry is removed before returning.
int32_t CQtToolkitUi::ask(const tk::RemoteQuestionTexts& texts) {
    if (!IsAttached()) return 0;
    CRemoteQuestion question(texts);
    questions_.push_back(&question);
    const int result = question.exec();
    questions_.erase(std::remove_if(questions_.begin(), questions_.end(),
                                    [&](const QPointer<CRemoteQuestion>& q) {
                                        return !q || q.data() == &question;
                                    }),
                     questions_.end());
    return result == 1 ? 1 : 0;
}

int32_t CQtToolkitUi::AskRemoteConnect(const tk::RemoteQuestionTexts& texts) {
    if (onGuiThread()) {
        queue_->RunPending();
        return ask(texts);
    }
    struct Answer {
        bool given = false;
        int32_t value = 0;
    };
    // Shared with the posted work, which may still write its answer after the caller has left
    // because of a quit.
    const auto answer = std::make_shared<Answer>();
    std::unique_lock<std::mutex> g(lock_);
    if (!application_) return 0;
    queue_->Post([this, answer, texts] {
        const int32_t value = ask(texts);
        std::lock_guard<std::mutex> done(lock_);
        answer->given = true;
        answer->value = value;
        answered_.notify_all();
    });
    // Until the user answers, or the application quits with the question open.
    answered_.wait(g, [&] { return answer->given || !application_; });
    return answer->given ? answer->value : 0;
}

void CQtToolkitUi::showProgress(bool show, const std::string& caption) {
    if (show) {
        if (progress_) return; // one window per process
        progress_ = new CProgressWindow(WindowText(caption));
        progress_->show();
        return;
    }
    if (CProgressWindow* window = progress_) {
        // Let go of before closing, so the next show makes a new window while this one awaits
        // deletion.
        progress_ = nullptr;
        window->Close();
    }
}

void CQtToolkitUi::ProgressShow(bool show, const std::string& caption) {
    onGui([this, show, caption] { showProgress(show, caption); });
}

// progress_ is read inside the work, as it belongs to the GUI thread; without an open window the
// change is lost. The setters pump events afterwards so that a busy caller on the GUI thread still
// gets its window repainted.
void CQtToolkitUi::ProgressSetTitle(const std::string& text) {
    onGui([this, text] {
        if (progress_) progress_->SetTitle(WindowText(text));
    });
    PumpMessages();
}

void CQtToolkitUi::ProgressSetStatus(const std::string& text) {
    onGui([this, text] {
        if (progress_) progress_->SetStatus(WindowText(text));
    });
    PumpMessages();
}

void CQtToolkitUi::ProgressSetLink(const std::string& text, const std::string& target) {
    onGui([this, text, target] {
        if (progress_) progress_->SetLink(WindowText(text), WindowText(target));
    });
    PumpMessages();
}

void CQtToolkitUi::ProgressSetPosition(int32_t position, int32_t low, int32_t high) {
    onGui([this, position, low, high] {
        if (progress_) progress_->SetPosition(position, low, high);
    });
    PumpMessages();
}

void CQtToolkitUi::PumpMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

} // namespace tkdlg
