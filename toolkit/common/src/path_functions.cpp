/*
 * Builds paths for the caller's buffer: expanded environment text, a temp file path or a program
 * data path. The functions compose a string first and, unless they stop early, hand it to deliver,
 * which reports the needed size, copies or refuses. Program data paths run through the same
 * expansion, so '%NAME%' works in folder and file name too.
 */
#include "tkcommon/path_functions.h"

#include "platform/paths.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace tk {
namespace {

// The size rules shared by all three functions.
int deliver(const std::string& text, char* destination, int size) {
    // Size 0 asks for the space needed: "/u/a" gives 5 with its terminator, while a real copy
    // returns 4.
    if (size == 0) return int(text.size()) + 1;
    if (!destination || size < 0 || size_t(size) < text.size() + 1) return -1;
    std::memcpy(destination, text.c_str(), text.size() + 1);
    return int(text.size());
}

bool expand(const char* source, Quotes quotes, std::string& out) {
    out.clear();
    for (const char* p = source; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        // Each '%' must pair with a second one around a set variable; a lone '%', '%%' or an
        // unknown name fails the whole text.
        const char* end = std::strchr(p + 1, '%');
        if (!end) return false;
        const std::string name(p + 1, end);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (!value || std::strlen(value) > kMaxPathBytes) return false;
        out += value;
        p = end + 1;
    }
    if (out.size() > kMaxPathBytes) return false;
    // Quotes go after expansion, so a pair that came from a variable is stripped as well.
    if (quotes == Quotes::Strip && out.size() >= 2 && out.front() == '"' && out.back() == '"')
        out = out.substr(1, out.size() - 2);
    return true;
}

} // namespace

int TkExpandEnvironment(const char* source, char* destination, int size, Quotes quotes) {
    if (!source) return -1;
    std::string out;
    if (!expand(source, quotes, out)) return -1;
    if (out.empty() && size != 0) {
        if (destination && size > 0) *destination = 0;
        return destination && size > 0 ? 0 : -1;
    }
    return deliver(out, destination, size);
}

int TkGetTempFilePath(const char* fileName, char* destination, int size) {
    std::string folder = plat::tempDir();
    if (folder.empty() || folder.size() > kMaxPathBytes) folder = ".";
    std::string path;
    if (fileName && *fileName) {
        path = plat::joinPath(folder, plat::baseName(fileName));
    } else {
        std::string pattern = plat::joinPath(folder, "crvXXXXXX");
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) return -1;
        ::close(fd);
        ::unlink(pattern.c_str());
        path = pattern;
    }
    return deliver(path, destination, size);
}

int TkGetProgramDataPath(const char* folder, const char* fileName, char* destination, int size,
                         Quotes quotes) {
    // A missing file name is no error here: the result is 0 and destination stays untouched.
    if (!fileName || !*fileName) return 0;
    std::string path = plat::appDataDir();
    if (folder && *folder) path = plat::joinPath(path, folder);
    path = plat::joinPath(path, fileName);
    std::string out;
    if (!expand(path.c_str(), quotes, out) || out.size() > kMaxPathBytes - 1) return -1;
    return deliver(out, destination, size);
}

} // namespace tk
