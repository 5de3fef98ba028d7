// Loaded before everything else in the processes of the ThreadSanitizer tests (LD_PRELOAD):
// the runtime of this compiler does not see pthread_mutex_clocklock (std::timed_mutex's timed
// waits and the robust named mutex use it), so it would take every such lock for unlocked and
// report its unlock. Here the call becomes pthread_mutex_trylock, which the runtime sees with
// every result (a robust mutex's EOWNERDEAD included, which its timedlock does not), tried
// again after short naps until the caller's deadline on the caller's clock. Compiled without
// instrumentation.
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <time.h>

static long long nanosOf(const struct timespec* t) {
    return (long long)t->tv_sec * 1000000000LL + t->tv_nsec;
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                            const struct timespec* deadline) {
    if (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME) return EINVAL;
    if (deadline->tv_nsec < 0 || deadline->tv_nsec >= 1000000000L) return EINVAL;
    long long napNs = 20000;
    for (;;) {
        const int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY) return rc;
        struct timespec now;
        clock_gettime(clock, &now);
        const long long left = nanosOf(deadline) - nanosOf(&now);
        if (left <= 0) return ETIMEDOUT;
        const long long ns = left < napNs ? left : napNs;
        const struct timespec nap = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
        nanosleep(&nap, NULL);
        if (napNs < 1000000) napNs *= 2; // at most 1 ms between tries
    }
}
