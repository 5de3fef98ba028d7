/*
 * Decides whether an engine package has to be uploaded and supplies the version text of the
 * package for that decision. The version file is read from the archive into memory, its
 * VERSION/Package value is taken out, and the comparison works on numbers, not on text. Failures
 * along the way come out as empty strings, and an empty version on either side means an upload.
 */
#include "pdutki/PackageVersion.h"

#include <cstdlib>
#include <minizip/unzip.h>

#include <platform/ini_file.h>

namespace pdu {

EngineVersion parseEngineVersion(const std::string& text) {
    uint8_t parts[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3 && start <= text.size(); ++i) {
        const size_t dot = text.find('.', start);
        const std::string piece = text.substr(start, dot == std::string::npos ? dot : dot - start);
        parts[i] = uint8_t(std::atoi(piece.c_str()));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return EngineVersion{parts[0], parts[1], parts[2]};
}

bool mustUploadPackage(const std::string& vciVersion, const std::string& packageVersion) {
    if (vciVersion.empty() || packageVersion.empty()) return true;
    const EngineVersion vci = parseEngineVersion(vciVersion);
    const EngineVersion pkg = parseEngineVersion(packageVersion);
    // A differing major or minor uploads in either direction: VCI 1.5.0 with package 1.4.9
    // uploads, VCI 1.4.7 with package 1.4.5 does not.
    return !(vci.major == pkg.major && vci.minor == pkg.minor && vci.patch >= pkg.patch);
}

std::string packageVersionOf(const std::string& versionFileText) {
    return plat::IniFile::parse(versionFileText).get("VERSION", "Package").value_or("");
}

std::string readArchiveEntry(const std::string& zipPath, const std::string& entryName) {
    unzFile zip = unzOpen64(zipPath.c_str());
    if (!zip) return {};
    std::string content;
    // Case 2: names compared without regard to case.
    if (unzLocateFile(zip, entryName.c_str(), 2) == UNZ_OK) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
            info.uncompressed_size < (1u << 20) && unzOpenCurrentFile(zip) == UNZ_OK) {
            content.resize(size_t(info.uncompressed_size));
            const int n = content.empty()
                              ? 0
                              : unzReadCurrentFile(zip, content.data(), unsigned(content.size()));
            if (n < 0 || size_t(n) != content.size()) content.clear();
            unzCloseCurrentFile(zip);
        }
    }
    unzClose(zip);
    return content;
}

} // namespace pdu
