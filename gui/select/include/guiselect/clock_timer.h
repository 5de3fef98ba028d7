// A window timer that counts on the platform's monotonic clock (plat::monoMs), so a test that
// drives that clock drives the timer: it fires once its period has passed on that clock, then
// again a period after it fired. Lives on the thread of its owner, like a QTimer.
#pragma once
#include <QObject>
#include <QTimer>

#include <cstdint>

namespace gui {

class ClockTimer : public QObject {
    Q_OBJECT

  public:
    explicit ClockTimer(QObject* parent = nullptr);

    // (Re)starts with this period; the first time-out comes one period from now.
    void start(uint32_t periodMs);
    void stop();
    bool isActive() const { return active_; }
    uint32_t periodMs() const { return periodMs_; }

  signals:
    void timeout();

  private:
    void arm();
    void check();

    QTimer tick_;
    uint64_t dueMs_ = 0;
    uint32_t periodMs_ = 0;
    bool active_ = false;
};

} // namespace gui
