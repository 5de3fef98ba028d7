#include "platform/timed_mutex.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <chrono>

namespace plat {
namespace {

// One token per thread; it dies with the thread, which is how a waiter learns that the owner
// ended without releasing.
std::shared_ptr<void> threadAliveToken() {
    thread_local std::shared_ptr<void> token = std::make_shared<char>(0);
    return token;
}

} // namespace

bool TimedRecursiveMutex::ownerGone() const {
    return depth_ > 0 && ownerAlive_.expired();
}

MutexWait TimedRecursiveMutex::lock(uint32_t timeoutMs) {
    const auto self = std::this_thread::get_id();
    std::shared_ptr<void> alive = threadAliveToken();
    std::unique_lock<std::mutex> g(m_);
    if (depth_ > 0 && owner_ == self && !ownerAlive_.expired()) {
        ++depth_;
        return MutexWait::Obtained;
    }
    const uint64_t deadline = deadlineAfterMs(timeoutMs);
    std::unique_ptr<TimedWaitScope> scope;
    for (;;) {
        const bool gone = ownerGone();
        if (depth_ == 0 || gone) {
            owner_ = self;
            ownerAlive_ = alive;
            depth_ = 1;
            return gone ? MutexWait::Abandoned : MutexWait::Obtained;
        }
        const uint64_t now = monoUs();
        if (now >= deadline) return MutexWait::TimedOut;
        if (!scope) scope = std::make_unique<TimedWaitScope>(deadline);
        // Short slices: the owner's end and a virtual clock are seen without a notification.
        uint64_t sliceUs = deadline - now;
        if (sliceUs > 10'000) sliceUs = monoSourceInstalled() ? kVirtualSliceUs : 10'000;
        cv_.wait_for(g, std::chrono::microseconds(sliceUs));
    }
}

bool TimedRecursiveMutex::unlock() {
    std::lock_guard<std::mutex> g(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_ = {};
        ownerAlive_.reset();
        cv_.notify_one();
    }
    return true;
}

bool TimedRecursiveMutex::ownedByCaller() const {
    std::lock_guard<std::mutex> g(m_);
    return depth_ > 0 && owner_ == std::this_thread::get_id() && !ownerAlive_.expired();
}

} // namespace plat
