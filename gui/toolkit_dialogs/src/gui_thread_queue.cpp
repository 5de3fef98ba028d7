#include "tkdialogs/gui_thread_queue.h"

#include <QCoreApplication>
#include <QEvent>

namespace tkdlg {
namespace {

const QEvent::Type kWakeUp = QEvent::Type(QEvent::registerEventType());

// Taken at the end of every queue's making and before every event it handles: a queue made on
// one thread reaches the GUI thread through Qt only, which no race checker sees, so this lock
// orders its making before its first use there.
std::mutex g_madeLock;

} // namespace

CGuiThreadQueue::CGuiThreadQueue(QObject* parent) : QObject(parent) {
    std::lock_guard<std::mutex> g(g_madeLock);
}

void CGuiThreadQueue::Post(std::function<void()> work) {
    QEvent* wakeUp = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        work_.push_back(std::move(work));
        // Made under the lock, which the GUI thread takes before it looks at an event, so even
        // the event's own bytes pass in an order every race checker sees (Qt's queue is not
        // built for them).
        if (!woken_) wakeUp = new QEvent(kWakeUp);
        woken_ = true;
    }
    if (wakeUp) QCoreApplication::postEvent(this, wakeUp);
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
    { std::lock_guard<std::mutex> g(g_madeLock); } // see g_madeLock
    { std::lock_guard<std::mutex> g(lock_); }      // see Post
    if (event->type() != kWakeUp) return QObject::event(event);
    RunPending();
    return true;
}

} // namespace tkdlg
