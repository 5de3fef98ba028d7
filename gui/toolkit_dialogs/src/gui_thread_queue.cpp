#include "tkdialogs/gui_thread_queue.h"

#include <QCoreApplication>
#include <QEvent>

namespace tkdlg {
namespace {

const QEvent::Type kWakeUp = QEvent::Type(QEvent::registerEventType());

} // namespace

void CGuiThreadQueue::Post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        work_.push_back(std::move(work));
        wake = !woken_;
        woken_ = true;
    }
    if (wake) QCoreApplication::postEvent(this, new QEvent(kWakeUp));
}

void CGuiThreadQueue::RunPending() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (work_.empty()) {
                woken_ = false;
                return;
            }
            next = std::move(work_.front());
            work_.pop_front();
            // Work may run an event loop of its own (a modal question): what comes meanwhile
            // wakes the thread again instead of waiting for it to end.
            if (work_.empty()) woken_ = false;
        }
        next();
    }
}

void CGuiThreadQueue::Clear() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> g(lock_);
    dropped.swap(work_);
}

bool CGuiThreadQueue::event(QEvent* event) {
    if (event->type() != kWakeUp) return QObject::event(event);
    RunPending();
    return true;
}

} // namespace tkdlg
