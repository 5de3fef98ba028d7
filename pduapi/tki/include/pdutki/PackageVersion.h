// Whether the engine package beside the library must go to the VCI: its version file (inside the
// zip archive) against the one the VCI holds. Versions are "a.b.c.d" texts of which the first
// three numbers count, each held as a byte.
#pragma once
#include <cstdint>
#include <string>

namespace pdu {

struct EngineVersion {
    uint8_t major = 0, minor = 0, patch = 0;
};
EngineVersion parseEngineVersion(const std::string& text);

// No upload when major and minor are equal and the VCI's patch is not lower.
bool mustUploadPackage(const std::string& vciVersion, const std::string& packageVersion);

// The VERSION/Package value of a version file's text; empty when absent.
std::string packageVersionOf(const std::string& versionFileText);

// The content of the archive entry named like entryName (case-blind); empty when the archive
// or the entry cannot be read, or the read comes short.
std::string readArchiveEntry(const std::string& zipPath, const std::string& entryName);

} // namespace pdu
