#include "legacyfw/si_network_log.h"

#include "legacydrv/os_layer.h"

#include "gpderrors/si_error_text.h"

#include "platform/local_time.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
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
    // Whoever creates the file writes the header, so two writers never both do.
    bool created = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return;
    const plat::LocalTime t = plat::localNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d.%02d.%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string entry = created ? kHeader : "";
    entry += "\r\n";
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
