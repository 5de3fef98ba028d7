/*
 * Prefixes board paths with the root from the environment, read anew on each call, and reads or
 * writes the files there through plain descriptors.
 */
#include "board_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::string boardPath(const char* path) {
    const char* root = getenv("VCI_ROOT");
    std::string p = root ? root : "";
    // Trailing slashes go, so "/tmp/vci/" and "/proc/x" give "/tmp/vci/proc/x", and a root of "/"
    // becomes empty.
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p + (path ? path : "");
}

bool boardFileExists(const char* path) {
    struct stat st {};
    return stat(boardPath(path).c_str(), &st) == 0;
}

bool writeBoardFile(const char* path, const char* text) {
    int fd = open(boardPath(path).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    std::string t = text ? text : "";
    size_t done = 0;
    // write may take part of the text or be interrupted by a signal, so the loop goes on from
    // done.
    while (done < t.size()) {
        ssize_t n = write(fd, t.data() + done, t.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // close stands first, so the descriptor is released after a short write too.
    return close(fd) == 0 && done == t.size();
}

bool readBoardFile(const char* path, std::string* out, size_t maxBytes) {
    int fd = open(boardPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string s;
    char buf[512];
    while (s.size() < maxBytes) {
        size_t want = std::min(sizeof buf, maxBytes - s.size());
        ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.append(buf, size_t(n));
    }
    close(fd);
    if (out) *out = s;
    return true;
}

} // namespace plat
