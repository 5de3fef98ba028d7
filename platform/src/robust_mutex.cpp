/*
 * Keeps a recursive pthread mutex in a named shared section, so that processes opening the same
 * name lock the same object. The section runs setUpMutex only for the opener that creates the
 * memory; later openers use the mutex as it stands. A holder that dies does not block the others,
 * and each successful lock() needs its own unlock().
 */
#include "platform/robust_mutex.h"

#include <cerrno>
#include <ctime>

namespace plat {
namespace {

void setUpMutex(void* data) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(data), &attr);
    pthread_mutexattr_destroy(&attr);
}

} // namespace

NamedRobustMutex::NamedRobustMutex(std::unique_ptr<SharedSection> section)
    : section_(std::move(section)), mutex_(static_cast<pthread_mutex_t*>(section_->data())) {}

std::unique_ptr<NamedRobustMutex> NamedRobustMutex::open(const std::string& name) {
    auto section = SharedSection::open(name, sizeof(pthread_mutex_t), setUpMutex);
    if (!section) return nullptr;
    return std::unique_ptr<NamedRobustMutex>(new NamedRobustMutex(std::move(section)));
}

bool NamedRobustMutex::lock(uint32_t timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += time_t(timeoutMs / 1000u);
    deadline.tv_nsec += long(timeoutMs % 1000u) * 1000000L;
    // tv_nsec must stay below one second or the wait is refused: 1999 ms added to a clock at 0.5 s
    // gives 1,499,000,000 ns, carried into one more second and 499,000,000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    while ((rc = pthread_mutex_clocklock(mutex_, CLOCK_MONOTONIC, &deadline)) == EINTR) {
    }
    // The last owner died holding the mutex and this thread now has it. Unless it is marked
    // consistent before the unlock, later locks fail for good.
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(mutex_);
        return true;
    }
    return rc == 0;
}

void NamedRobustMutex::unlock() {
    pthread_mutex_unlock(mutex_);
}

} // namespace plat
