/*
 * Decides which hardware ids an update package fits: UpdateHardwareIdText takes the raw text from
 * update.ini, UpdateHardwareIdList cuts it down to digits and commas, and Matches looks an id up
 * in the result.
 */
#include "guiadmin/update_package.h"

#include "guictl/tk_text.h"
#include "tkcommon/tk_trace.h"
#include "tkcommon/zip_reader.h"

namespace gui {

bool UpdatePackage::Matches(int32_t hardwareId) const {
    if (tk::C_String(ToCString(hardwareIds)).ToLong() == 99999) return true;
    if (hardwareIds.isEmpty()) return false;
    // The commas at both ends make only whole numbers match: ",5," is not found in ",15,25,".
    const QString list = QLatin1Char(',') + hardwareIds + QLatin1Char(',');
    return list.contains(QStringLiteral(",%1,").arg(hardwareId));
}

QString UpdateHardwareIdText(const QString& path) {
    const tk::C_String archive = ToCString(path);
    tk::C_String text;
    const tk::ZipMemberResult r = tk::TkReadZipMember(archive, "update.ini", text);
    switch (r.status) {
    case tk::ZipMemberStatus::kOpenFailed:
        tk::TkTrace(tk::kTraceError, "Update package '%s' is no zip archive", archive.GetData());
        return QStringLiteral("0");
    case tk::ZipMemberStatus::kNotFound:
        return QLatin1String(UpdatePackage::kFitsEveryVci);
    case tk::ZipMemberStatus::kOk:
        break;
    default:
        tk::TkTrace(tk::kTraceError, "Update package '%s': update.ini unreadable (%d)",
                    archive.GetData(), int(r.status));
        return QStringLiteral("25");
    }
    const int32_t at = text.Find("HWID=");
    if (at < 0) return QStringLiteral("25");
    // Returns everything to the end of the file; UpdateHardwareIdList then stops at the line
    // break, so a line "HWID=25,31" gives "25,31".
    return ToQString(text.Mid(at + 5));
}

QString UpdateHardwareIdList(const QString& text) {
    qsizetype n = 0;
    // isDigit also accepts digits of other scripts, hence the limit to ASCII.
    while (n < text.size() && (text.at(n).isDigit() || text.at(n) == QLatin1Char(',')) &&
           text.at(n).unicode() < 0x80)
        ++n;
    return n >= UpdatePackage::kLongestList ? QString() : text.left(n);
}

} // namespace gui
