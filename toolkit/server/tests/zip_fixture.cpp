/*
 * Builds a deflate-compressed archive from in-memory name and content pairs, adding the members
 * one after another in the order given.
 */
#include "zip_fixture.h"

#include <zip.h>

namespace ziptest {

bool writeZip(const std::string& path, const Members& members) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const auto& [name, content] : members) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, content.data(), unsigned(content.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands first in the condition so that the handle is released even when a member
    // failed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace ziptest
