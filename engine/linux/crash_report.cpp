#include "crash_report.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int CRASH_FRAMES = 10;
constexpr int DMESG_WAIT_MS = 2000;

alignas(16) char altStack[64 * 1024];

// Only async-signal-safe calls below this line: the handler runs on a broken process.

void writeText(int fd, const char* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

void writeNumber(int fd, int value) {
    char buf[16];
    int i = sizeof buf - 1;
    buf[i] = '\0';
    unsigned v = value < 0 ? unsigned(-value) : unsigned(value);
    do {
        buf[--i] = char('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (value < 0) buf[--i] = '-';
    writeText(fd, buf + i);
}

// "dmesg >> crash.log" without a shell: the child appends the kernel log to the report. The
// child comes from _Fork, the async-signal-safe fork: fork() runs the atfork handlers and takes
// the allocator's locks, which hangs the handler of a fault inside malloc.
void appendKernelLog() {
    pid_t pid = _Fork();
    if (pid < 0) return;
    if (pid == 0) {
        int fd = open(CRASH_LOG_FILE, O_WRONLY | O_APPEND);
        if (fd >= 0) dup2(fd, STDOUT_FILENO);
        char name[] = "dmesg";
        char* argv[] = {name, nullptr};
        execve("/bin/dmesg", argv, environ);
        execve("/usr/bin/dmesg", argv, environ);
        _exit(127);
    }
    for (int waited = 0; waited < DMESG_WAIT_MS; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void sigsegHandler(int sig) {
    int fd = open(CRASH_LOG_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(CRASH_EXIT_CODE);
    void* frames[CRASH_FRAMES];
    int n = backtrace(frames, CRASH_FRAMES);
    if (n <= 0) {
        writeText(STDERR_FILENO, "backtrace_symbols: no call stack\n");
        _exit(CRASH_EXIT_CODE);
    }
    backtrace_symbols_fd(frames, n, fd);
    backtrace_symbols_fd(frames, n, STDOUT_FILENO);
    close(fd);
    appendKernelLog();
    writeText(STDOUT_FILENO, "Error: signal ");
    writeNumber(STDOUT_FILENO, sig);
    writeText(STDOUT_FILENO, ":\n");
    _exit(CRASH_EXIT_CODE);
}

} // namespace

void CRASH_vInstall() {
    // The first backtrace loads the unwinder; doing it now keeps the handler free of that.
    void* warm[1];
    backtrace(warm, 1);
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = sigsegHandler;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

void CRASH_vRemovePrevious() {
    if (FILE* f = fopen(CRASH_LOG_FILE, "r")) {
        fclose(f);
        printf("removing previous created crash log\n");
        remove(CRASH_LOG_FILE);
    }
}
