#include "platform/timed_mutex.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <cerrno>
#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace {

pid_t callerTid() {
    thread_local const pid_t tid = pid_t(::syscall(SYS_gettid));
    return tid;
}

} // namespace

// Asked of the kernel by the owner's thread id: a token the thread would hold in thread-local
// storage needs a destructor at the thread's end, and a library with such a destructor stays
// mapped after its last dlclose while the thread lives. A thread id is given out again only
// after the kernel has gone round all of them; until then an ended owner is seen as such.
bool TimedRecursiveMutex::ownerGone() const {
    return depth_ > 0 && ::syscall(SYS_tgkill, ::getpid(), ownerTid_, 0) != 0 && errno == ESRCH;
}

MutexWait TimedRecursiveMutex::lock(uint32_t timeoutMs) {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(m_);
    if (depth_ > 0 && owner_ == self && ownerTid_ == callerTid()) {
        ++depth_;
        return MutexWait::Obtained;
    }
    const uint64_t deadline = deadlineAfterMs(timeoutMs);
    std::unique_ptr<TimedWaitScope> scope;
    for (;;) {
        const bool gone = ownerGone();
        if (depth_ == 0 || gone) {
            owner_ = self;
            ownerTid_ = callerTid();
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
        ownerTid_ = 0;
        cv_.notify_one();
    }
    return true;
}

bool TimedRecursiveMutex::ownedByCaller() const {
    std::lock_guard<std::mutex> g(m_);
    return depth_ > 0 && owner_ == std::this_thread::get_id() && ownerTid_ == callerTid();
}

} // namespace plat
