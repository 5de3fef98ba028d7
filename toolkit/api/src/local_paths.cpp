/*
 * Makes a caller's path absolute by working on its text alone, and tests or reads regular files.
 * Both file functions open through the same helper, so the test applies the conditions that a
 * later read will apply. The helper hands over an open descriptor, which its caller must close.
 */
#include "local_paths.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tk {
namespace {

std::string currentFolder() {
    std::vector<char> buffer(256);
    while (!::getcwd(buffer.data(), buffer.size())) {
        // ERANGE only means that the buffer is too small, so it grows from 256 to 512 and on;
        // another error gives an empty name.
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The descriptor of a regular file opened for reading, or -1.
int openRegularFile(const char* path) {
    if (!path || !*path) return -1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

C_String TkApiAbsolutePath(const char* path) {
    C_String full(path ? path : "");
    full.Replace("\\", "/");
    if (full.GetLength() == 0 || full.GetData()[0] != '/') {
        C_String folder(currentFolder().c_str());
        // An empty folder gets the slash too: b becomes /a/b in folder /a, and /b when the folder
        // is unknown.
        if (folder.GetLength() == 0 || folder.GetData()[folder.GetLength() - 1] != '/')
            folder.Append('/');
        full.Prepend(folder.GetData());
    }
    full.NormalizePath();
    // More ".." than folders stop at the root.
    if (full.GetLength() == 0 || full.GetData()[0] != '/') full.Prepend("/");
    return full;
}

bool TkApiIsReadableFile(const char* path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool TkApiReadFile(const char* path, std::vector<uint8_t>& content) {
    content.clear();
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    uint8_t chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        content.insert(content.end(), chunk, chunk + n);
    }
    ::close(fd);
    // A read error part way must not leave the chunks already added.
    if (!ok) content.clear();
    return ok;
}

} // namespace tk
