// An update package of the software-update page: a zip archive in the manual or the special
// update folder whose "update.ini" names the hardware ids it fits after its first "HWID=".
#pragma once
#include <QString>

#include <cstdint>
#include <vector>

namespace gui {

struct UpdatePackage {
    static constexpr const char* kFitsEveryVci = "99999";
    // A hardware-id run this long or longer is no list.
    static constexpr int32_t kLongestList = 200;

    QString path;
    QString name;           // the file name, shown in the list
    int32_t folderKind = 0; // 0 manual update folder, 1 special update folder
    QString hardwareIds;    // decimal ids separated by commas

    // "99999" fits every id, an empty list none; else ",<list>," holds ",<id>,".
    bool Matches(int32_t hardwareId) const;
};
using UpdatePackages = std::vector<UpdatePackage>;

// The hardware-id text of an archive: "0" when it is no archive, "99999" without "update.ini",
// "25" when that cannot be read whole or holds no "HWID=", else everything after the first
// "HWID=" (the whole file's, whatever its sections).
QString UpdateHardwareIdText(const QString& path);
// The leading run of digits and commas of a hardware-id text; empty when it is 200 characters
// or longer.
QString UpdateHardwareIdList(const QString& text);

} // namespace gui
