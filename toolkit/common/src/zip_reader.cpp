/*
 * Reads one member of a zip archive into a string, refusing large ones. TkReadZipMember turns
 * backslashes in the archive path into slashes, finds the member, checks its stated size and then
 * reads it in one call. Each failure after opening closes the archive and returns its own status,
 * and out is written on success alone.
 */
#include "tkcommon/zip_reader.h"

#include <cstring>
#include <unzip.h>
#include <vector>

namespace tk {

C_String TkLocalPath(const char* path) {
    C_String out = path ? path : "";
    for (int32_t i = 0; i < out.GetLength(); ++i)
        if (*out.GetAt(i) == '\\') out.SetAt(i, '/');
    return out;
}

ZipMemberResult TkReadZipMember(const char* archivePath, const char* member, C_String& out) {
    ZipMemberResult r;
    if (!archivePath || !member) return r;
    unzFile zip = unzOpen64(TkLocalPath(archivePath).GetData());
    if (!zip) return r;
    // 2: names compared without case, as on the system the packages are made for.
    r.code = unzLocateFile(zip, member, 2);
    if (r.code != UNZ_OK) {
        r.status = ZipMemberStatus::kNotFound;
        unzClose(zip);
        return r;
    }
    unz_file_info64 info{};
    r.code = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (r.code != UNZ_OK) {
        r.status = ZipMemberStatus::kInfoFailed;
        unzClose(zip);
        return r;
    }
    r.size = int64_t(info.uncompressed_size);
    // Checked before the buffer is allocated; a member of exactly kZipMemberLimit bytes is
    // refused.
    if (info.uncompressed_size >= uint64_t(kZipMemberLimit)) {
        r.status = ZipMemberStatus::kTooLarge;
        unzClose(zip);
        return r;
    }
    r.code = unzOpenCurrentFile(zip);
    if (r.code != UNZ_OK) {
        r.status = ZipMemberStatus::kOpenMemberFailed;
        unzClose(zip);
        return r;
    }
    // The extra zero byte ends the text for the assignment to out.
    std::vector<char> data(size_t(r.size) + 1, '\0');
    const int n = r.size > 0 ? unzReadCurrentFile(zip, data.data(), unsigned(r.size)) : 0;
    // A member that inflates to more than it claims fails its check at close.
    const int closed = unzCloseCurrentFile(zip);
    unzClose(zip);
    if (n < 0 || int64_t(n) != r.size || closed != UNZ_OK) {
        r.status = ZipMemberStatus::kReadShort;
        // A negative read result is the error code; otherwise the close result is kept, such as a
        // checksum mismatch.
        r.code = n < 0 ? n : closed;
        return r;
    }
    out = data.data();
    r.status = ZipMemberStatus::kOk;
    r.code = 0;
    return r;
}

} // namespace tk
