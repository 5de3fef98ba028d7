// The update packages of the PC: the files of one update folder and the sections of their
// update.ini, read into a package list, sorted, traced and matched against a board code.
#pragma once
#include "tkcommon/c_string.h"

#include <cstdint>
#include <vector>

namespace tk {

// Major, minor, patch.
struct UpdateVersion {
    int32_t major = 0, minor = 0, patch = 0;
};
// -1, 0 or 1 as a is older than, equal to or newer than b.
int TkCompareVersion(const UpdateVersion& a, const UpdateVersion& b);
// Up to three numbers; each separator is one of `separators`; unread numbers stay 0.
UpdateVersion TkParseVersion(const char* text, const char* separators);

struct UpdatePackageFile {
    C_String path;      // folder and file name
    int32_t needed = 0; // 1 when the last comparison chose it
    int32_t order = 99; // 1-based place among the chosen files; 0 when not chosen
};

struct UpdatePackageEntry {
    int32_t reference = 0; // index of the package file in its list
    int32_t automatic = 0; // MODE begins with AUTO
    int32_t reserved = 0;
    C_String sectionName; // the component
    C_String providesText, requiresText, displayName;
    UpdateVersion providesVersion, requiresVersion;
    C_String hwidList = "25"; // comma-separated board codes
};

struct UpdatePackageList {
    std::vector<UpdatePackageFile> files;
    std::vector<UpdatePackageEntry> entries;
    void Clear() {
        files.clear();
        entries.clear();
    }
};

// True when the entry's board codes hold `code` (99999 holds every code).
bool TkAcceptsBoardCode(const UpdatePackageEntry& entry, int32_t code);

// Adds the sections of an update.ini text as entries of package `reference`.
void TkParseUpdateIni(const char* text, int32_t reference, UpdatePackageList& list);
// Reads update.ini from the zip package at `path` into the list; false (traced) when the
// archive or its update.ini cannot be read.
bool TkReadUpdateIni(const char* path, int32_t reference, UpdatePackageList& list);
// Fills the list with the packages of `folder`, sorted, and traces it.
void TkScanPackages(const char* folder, UpdatePackageList& list);
// Orders the entries by board codes, component, newest version first.
void TkSortPackages(UpdatePackageList& list);
void TkTracePackages(int kind, const UpdatePackageList& list);

} // namespace tk
