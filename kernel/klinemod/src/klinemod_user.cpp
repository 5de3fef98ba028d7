// The user-space port: the host functions of the module (copies, log, lock, break wait) and the
// device functions. Like the kernel shell, ioctls are serialised by one mutex and the telegram
// engine's state is guarded by the port's lock.
#include "klinemod/klinemod_dev.h"

extern "C" {
#include "klinemod_ifc.h"
#include "klinemod_port.h"
}

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMaxOpen = 8;
constexpr int kFdBase = 100; // far from the descriptors a test might confuse them with

struct Port {
    std::mutex lock;  // the port's lock
    std::mutex ioctl; // serialises the device entries, as the kernel shell's mutex does
    std::mutex breakMutex;
    std::condition_variable breakCv;
    std::atomic<int> breakDone{0}; // marked by the base driver's callback thread
    std::array<kl_line*, kMaxOpen> open{};
    std::once_flag loaded;
    klinemod_log_fn logFn = nullptr;
    void* logCtx = nullptr;
    int failCopyAt = 0;
    klinemod_wait_fn waitFn = nullptr;
    void* waitCtx = nullptr;
};

Port& port() {
    static Port p;
    return p;
}

void ensureLoaded() {
    std::call_once(port().loaded, [] { kl_init(); });
}

unsigned long copy(void* to, const void* from, unsigned long n) {
    Port& p = port();
    if (p.failCopyAt > 0 && --p.failCopyAt == 0) return n;
    if (n == 0) return 0;
    if (!to || !from) return n;
    std::memcpy(to, from, n);
    return 0;
}

// The line of an open descriptor; NULL with errno EBADF.
kl_line* lineOf(int fd) {
    const int i = fd - kFdBase;
    kl_line* ld = i >= 0 && i < kMaxOpen ? port().open[size_t(i)] : nullptr;
    if (!ld) errno = EBADF;
    return ld;
}

} // namespace

extern "C" {

unsigned long kport_copyFromCaller(void* to, const void* from, unsigned long n) {
    return copy(to, from, n);
}
unsigned long kport_copyToCaller(void* to, const void* from, unsigned long n) {
    return copy(to, from, n);
}

void kport_log(const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Port& p = port();
    if (p.logFn)
        p.logFn(p.logCtx, line);
    else
        std::fputs(line, stderr);
}

void kport_lock(kport_flags_t* flags) {
    port().lock.lock();
    *flags = 0;
}
void kport_unlock(kport_flags_t) {
    port().lock.unlock();
}

void kport_armBreak(void) {
    port().breakDone = 0;
}

void kport_breakDone(void) {
    Port& p = port();
    {
        std::lock_guard<std::mutex> l(p.breakMutex);
        p.breakDone = 1;
    }
    p.breakCv.notify_all();
}

int kport_waitBreak(unsigned int timeoutMs) {
    Port& p = port();
    if (p.waitFn)
        return p.waitFn(
            p.waitCtx, [] { return port().breakDone.load(); }, timeoutMs);
    std::unique_lock<std::mutex> l(p.breakMutex);
    return p.breakCv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                              [&] { return p.breakDone.load() != 0; })
               ? 0
               : -1;
}

int klinemod_open(const char* path) {
    ensureLoaded();
    int line = -1;
    char tail = 0;
    if (!path || std::sscanf(path, "/dev/klinemod/%d%c", &line, &tail) != 1 || line < 1 ||
        line > KLINEMOD_LINES) {
        errno = ENODEV;
        return -1;
    }
    Port& p = port();
    std::lock_guard<std::mutex> g(p.ioctl);
    for (int i = 0; i < kMaxOpen; i++) {
        if (p.open[size_t(i)]) continue;
        kl_line* ld = nullptr;
        const int r = ifc_open(unsigned(line - 1), &ld);
        if (r != 0) {
            errno = r < 0 ? -r : EIO;
            return -1;
        }
        p.open[size_t(i)] = ld;
        return kFdBase + i;
    }
    errno = EMFILE;
    return -1;
}

int klinemod_ioctl(int fd, unsigned long request, void* arg) {
    Port& p = port();
    std::lock_guard<std::mutex> g(p.ioctl);
    kl_line* ld = lineOf(fd);
    if (!ld) return -1;
    // Numbers above 32 bits are none of the module's (the kernel sees an unsigned int).
    if (request > 0xFFFFFFFFul) return 0;
    return int(ifc_ioctl(ld, unsigned(request), reinterpret_cast<uintptr_t>(arg)));
}

int klinemod_close(int fd) {
    Port& p = port();
    std::lock_guard<std::mutex> g(p.ioctl);
    kl_line* ld = lineOf(fd);
    if (!ld) return -1;
    p.open[size_t(fd - kFdBase)] = nullptr;
    return ifc_release(ld);
}

void klinemod_reset(void) {
    ensureLoaded();
    Port& p = port();
    std::lock_guard<std::mutex> g(p.ioctl);
    p.open.fill(nullptr);
    p.failCopyAt = 0;
    kl_init();
}

void klinemod_setLogSink(klinemod_log_fn fn, void* ctx) {
    Port& p = port();
    p.logFn = fn;
    p.logCtx = ctx;
}

void klinemod_failCopyAt(int n) {
    port().failCopyAt = n;
}

void klinemod_setBreakWait(klinemod_wait_fn fn, void* ctx) {
    Port& p = port();
    p.waitFn = fn;
    p.waitCtx = ctx;
}

} // extern "C"
