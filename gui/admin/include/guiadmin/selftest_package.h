// A self-test package of the self-diagnosis page: a zip archive in the package folder whose
// "selftest.ini" and "description.xml" say what the test needs and how it is named. Both
// members are read in memory; nothing of a package is written anywhere.
#pragma once
#include <QString>

#include <cstdint>
#include <vector>

namespace gui {

struct SelftestPackage {
    QString fileName; // without folder
    QString description;
    QString name;             // shown in the list
    bool adapter = false;     // needs the test adapter
    bool interaction = false; // needs the user
    bool network = false;     // a network test
    int32_t medium = 0;       // 0 any, 1 LAN, 2 WLAN
    int32_t hardwareId = 0;
    int32_t listIndex = -1; // its entry in the package list, -1 when not listed
};
using SelftestPackages = std::vector<SelftestPackage>;

// What "selftest.ini" gives, read from its text as the private-profile functions read a file
// (values up to 2047 characters; a longer one counts as missing and is traced).
void ReadSelftestSettings(const char* text, SelftestPackage& package);
// Reads the package at `path` into `package` (its file name included); the outputs start empty
// with hardware id 0. False when neither member could be read (the archive is none, or holds
// neither); each failure is traced.
bool ReadSelftestPackage(const QString& path, SelftestPackage& package);

} // namespace gui
