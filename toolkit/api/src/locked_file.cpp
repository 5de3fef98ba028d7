// A program file counts as locked while a process runs it: Linux refuses to open a running
// executable for writing (ETXTBSY), the role of a file opened without sharing.
#include "api_frame.h"

#include "platform/proc_list.h"
#include "platform/timed_wait.h"
#include "tkcommon/process_tools.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tk {
namespace {

constexpr int kKillAttempts = 5;

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Ends this user's processes that run the file itself (not merely one of the same name).
bool endProcessesRunning(const std::string& file) {
    const std::string target = realPath(file);
    if (target.empty()) return false;
    bool ok = true;
    for (const auto& p : plat::ownProcesses()) {
        if (realPath("/proc/" + std::to_string(p.pid) + "/exe") != target) continue;
        ok = plat::endProcess(p.pid, C_ProcessTool::kCloseWaitMs) && ok;
    }
    return ok;
}

} // namespace

bool TkIsFileLocked(const char* path) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) return false;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY || errno == EBUSY;
}

bool TkKillLockedFile(const char* path) {
    bool locked = TkIsFileLocked(path);
    for (int attempt = 0; locked && attempt < kKillAttempts; ++attempt) {
        if (!endProcessesRunning(path) && attempt >= 1) plat::pauseMs(uint32_t(attempt) * 1000u);
        locked = TkIsFileLocked(path);
    }
    return locked;
}

} // namespace tk
