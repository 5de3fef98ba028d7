// Work that other threads hand to the GUI thread. The work itself passes under a lock of this
// queue, so the hand-over is ordered for every thread (and every race checker); only a bare
// wake-up event goes through Qt's event queue, and the GUI thread runs what waits when it
// arrives, in the order it was posted.
#pragma once
#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace tkdlg {

class CGuiThreadQueue : public QObject {
  public:
    // On any thread; the queue then works on the thread it is moved to.
    explicit CGuiThreadQueue(QObject* parent = nullptr);
    // Any thread.
    void Post(std::function<void()> work);
    // On the queue's thread: runs what waits, also what is posted while it runs.
    void RunPending();
    // Drops what waits.
    void Clear();

  protected:
    bool event(QEvent* event) override;

  private:
    std::mutex lock_;
    std::deque<std::function<void()>> work_;
    bool woken_ = false;
};

} // namespace tkdlg
