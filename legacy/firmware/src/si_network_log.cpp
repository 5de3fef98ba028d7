#include "legacyfw/si_network_log.h"

#include "legacydrv/os_layer.h"

#include "gpderrors/si_error_text.h"

#include "platform/local_time.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char kHeader[] = "Logfile for Slave Interface Network Errors\r\n"
                                 "Timestamp           [ProcessID/ThreadID] Hint+Error\r\n";

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Opens the log for appending; a new log appears with its header already in it (written to a
// file of its own and linked under the name), so no writer's entry can come before the header
// and two writers never both write one.
int openWithHeader(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    std::string work = path + ".XXXXXX";
    const int tmp = ::mkstemp(work.data());
    if (tmp >= 0) {
        const bool written = ::fchmod(tmp, 0644) == 0 && writeAll(tmp, kHeader);
        ::close(tmp);
        if (written) (void)::link(work.c_str(), path.c_str()); // EEXIST: another writer won
        ::unlink(work.c_str());
    }
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // A folder without hard links: the creator writes the header, as close as it gets.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 && !writeAll(fd, kHeader)) {
        ::close(fd);
        return -1;
    }
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd;
}

} // namespace

const char* SINetworkLogName() {
    return kNetworkLogName;
}

void SINetworkLog(int code, const char* text, const char* hint) {
    if (!text) text = "";
    if (!hint) hint = "";
    const std::string folder = plat::appDataDir();
    plat::makeDirs(folder);
    const std::string path = plat::joinPath(folder, kNetworkLogName);
    const int fd = openWithHeader(path);
    if (fd < 0) return;
    const plat::LocalTime t = plat::localNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d.%02d.%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string entry = "\r\n";
    entry += stamp;
    if (code == 1) {
        entry += std::string(" ") + text;
    } else {
        char ids[48];
        std::snprintf(ids, sizeof ids, " [%d/%u] ", int(::getpid()), unsigned(OSCurrentThreadId()));
        entry += ids;
        entry += std::string(text) + " Media=- " + hint + " " + SIErrorText(code) + "\r\n";
    }
    writeAll(fd, entry);
    ::close(fd);
}

void SINetworkLogText(int code, const char* text) {
    SINetworkLog(code, text, "");
}
