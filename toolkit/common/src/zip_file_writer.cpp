/*
 * Writes a zip archive with minizip: Create opens it, each Add copies one file in as a deflated
 * entry, and Close finishes it. The open handle in zip_ links the calls; Add and Close fail
 * without it. The destructor finishes an archive left open but cannot report a failure.
 */
#include "tkcommon/zip_file_writer.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace tk {

CZipFileWriter::~CZipFileWriter() {
    if (zip_) zipClose(zip_, nullptr);
}

bool CZipFileWriter::Create(const char* path) {
    if (zip_) zipClose(zip_, nullptr);
    zip_ = zipOpen64(path, APPEND_STATUS_CREATE);
    return zip_ != nullptr;
}

bool CZipFileWriter::Add(const char* file, const char* name) {
    if (!zip_) return false;
    std::FILE* in = std::fopen(file, "rb");
    if (!in) return false;
    zip_fileinfo info{};
    struct stat st {};
    if (fstat(fileno(in), &st) == 0) {
        tm parts{};
        localtime_r(&st.st_mtime, &parts);
        info.tmz_date = {uInt(parts.tm_sec),  uInt(parts.tm_min), uInt(parts.tm_hour),
                         uInt(parts.tm_mday), uInt(parts.tm_mon), uInt(parts.tm_year + 1900)};
    }
    const int zip64 = st.st_size >= 0xFFFFFFFFLL ? 1 : 0;
    bool ok = zipOpenNewFileInZip64(zip_, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, zip64) == ZIP_OK;
    if (ok) {
        std::vector<char> buf(64 * 1024);
        size_t n;
        while (ok && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
            ok = zipWriteInFileInZip(zip_, buf.data(), unsigned(n)) == ZIP_OK;
        // fread returns 0 at the end and on an error alike, so ferror decides.
        ok = !std::ferror(in) && ok;
        // The close stands left of ok so that the entry is closed even after a failed write.
        ok = zipCloseFileInZip(zip_) == ZIP_OK && ok;
    }
    std::fclose(in);
    return ok;
}

bool CZipFileWriter::Close() {
    if (!zip_) return false;
    const int rc = zipClose(zip_, nullptr);
    // Cleared even on failure, so the destructor does not close the handle twice.
    zip_ = nullptr;
    return rc == ZIP_OK;
}

} // namespace tk
