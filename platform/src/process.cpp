/*
 * Starts child processes and collects their exit codes. The list behind children() holds the pids
 * started here and not yet collected; g_childrenLock guards it, so that a child is waited for by
 * one thread at a time. A child leaves the list through waitChild, which returns its code, or
 * through reapChildren, which drops it. As spawnProcess and others call reapChildren, the code of
 * a child that has already ended can be gone before waitChild asks.
 */
#include "platform/process.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {

std::mutex g_childrenLock;
std::vector<int>& children() {
    static std::vector<int> list;
    return list;
}

// The caller must hold g_childrenLock.
void forget(int pid) {
    auto& list = children();
    list.erase(std::remove(list.begin(), list.end(), pid), list.end());
}

// A child ended by a signal gives 128 plus its number, as shells do: SIGKILL, 9, gives 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// One non-blocking look at a child: true when it is gone (reaped here or by someone else).
bool collect(int pid, int* code) {
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // If waitpid fails, typically because the child was collected elsewhere, it counts as gone
    // with the unknown code -1.
    if (code) *code = r == pid ? exitCodeOf(status) : -1;
    return true;
}

int addStdFd(posix_spawn_file_actions_t* fa, int choice, int target) {
    if (choice == kInheritFd) return 0;
    if (choice == kNullFd)
        return posix_spawn_file_actions_addopen(fa, target, "/dev/null",
                                                target == 0 ? O_RDONLY : O_WRONLY, 0);
    return posix_spawn_file_actions_adddup2(fa, choice, target);
}

} // namespace

// Returns the pid, or -1 with errno set. argv[0] must be a path, as PATH is not searched.
int spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    reapChildren();
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    // A program that cannot be run is refused here: not every system reports a failed exec
    // from posix_spawn (emulators start the child and let it fail).
    if (access(argv[0].c_str(), X_OK) != 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int rc = addStdFd(&fa, options.stdinFd, 0);
    if (rc == 0) rc = addStdFd(&fa, options.stdoutFd, 1);
    if (rc == 0) rc = addStdFd(&fa, options.stderrFd, 2);
    // Must follow the three steps above, whose source descriptors may be 3 or higher and would
    // already be closed. The child thus keeps only its standard streams.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (rc == 0 && !options.workingDir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&fa, options.workingDir.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling, whatever the caller installed.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A signal mask survives exec, so signals blocked in the calling thread would stay blocked in
    // the child without this empty one.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // posix_spawn and the file action calls return their error instead of setting errno; it is
        // set last so that the clean-up cannot overwrite it.
        errno = rc;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_childrenLock);
    children().push_back(pid);
    return pid;
}

size_t reapChildren() {
    std::lock_guard<std::mutex> g(g_childrenLock);
    auto& list = children();
    size_t n = 0;
    for (size_t i = 0; i < list.size();) {
        if (collect(list[i], nullptr)) {
            // The next entry moves into place i, so the index stays where it is.
            list.erase(list.begin() + long(i));
            ++n;
        } else {
            ++i;
        }
    }
    return n;
}

// Empty means either that the time ran out or that the pid is not in the list. A negative time-out
// waits without limit, and 0 looks once.
std::optional<int> waitChild(int pid, int64_t timeoutMs) {
    {
        std::lock_guard<std::mutex> g(g_childrenLock);
        const auto& list = children();
        if (std::find(list.begin(), list.end(), pid) == list.end()) return std::nullopt;
    }
    const uint64_t deadline = timeoutMs < 0 ? UINT64_MAX : monoMs() + uint64_t(timeoutMs);
    uint32_t pause = 1;
    for (;;) {
        int code = -1;
        {
            // Held for one look only, so other threads can start and collect children during the
            // wait. If one of them collects this child first, the result here is -1.
            std::lock_guard<std::mutex> g(g_childrenLock);
            if (collect(pid, &code)) {
                forget(pid);
                return code;
            }
        }
        const uint64_t now = monoMs();
        if (now >= deadline) return std::nullopt;
        sleepMs(uint32_t(std::min<uint64_t>(pause, deadline - now)));
        // The pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms.
        pause = std::min<uint32_t>(pause * 2, 20);
    }
}

} // namespace plat
