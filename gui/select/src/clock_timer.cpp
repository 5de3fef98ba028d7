#include "guiselect/clock_timer.h"

#include "platform/clock.h"

#include <algorithm>

namespace gui {
namespace {

// How often a timer looks at a clock that a test moves: it may jump at any moment.
constexpr uint64_t kDrivenClockLookMs = 2;

} // namespace

ClockTimer::ClockTimer(QObject* parent) : QObject(parent) {
    tick_.setSingleShot(true);
    connect(&tick_, &QTimer::timeout, this, &ClockTimer::check);
}

void ClockTimer::start(uint32_t periodMs) {
    periodMs_ = periodMs;
    dueMs_ = plat::monoMs() + periodMs;
    active_ = true;
    arm();
}

void ClockTimer::stop() {
    active_ = false;
    tick_.stop();
}

void ClockTimer::arm() {
    const uint64_t now = plat::monoMs();
    uint64_t waitMs = dueMs_ > now ? dueMs_ - now : 0;
    if (plat::monoSourceInstalled()) waitMs = std::min(waitMs, kDrivenClockLookMs);
    tick_.start(int(std::min<uint64_t>(waitMs, INT32_MAX)));
}

void ClockTimer::check() {
    if (!active_) return;
    const uint64_t now = plat::monoMs();
    if (now >= dueMs_) {
        dueMs_ = now + periodMs_;
        emit timeout(); // the receiver may stop or restart the timer
    }
    if (active_ && !tick_.isActive()) arm();
}

} // namespace gui
