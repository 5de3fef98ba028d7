/*
 * Makes a uniquely named folder and deletes it with its owner.
 */
#include "testkit/TempDir.h"

#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testkit {

CTempDir::CTempDir(const std::string& prefix) {
    std::string tmpl = plat::joinPath(plat::tempDir(), prefix + "XXXXXX");
    // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) path_ = buf.data();
}

CTempDir::~CTempDir() {
    remove();
}

void CTempDir::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    // Makes a second call do nothing.
    path_.clear();
}

} // namespace testkit
