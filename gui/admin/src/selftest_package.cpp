/*
 * Reads what a self-test package tells about itself from two members of its zip archive and
 * gathers it in one SelftestPackage. ReadSelftestPackage resets the record, then hands the text of
 * selftest.ini to ReadSelftestSettings, which takes the general values and those of the default
 * test's section. After that description.xml is read, and its texts replace the description taken
 * from the settings, so the order of the two steps matters.
 */
#include "guiadmin/selftest_package.h"

#include "guictl/gui_configuration.h"
#include "guictl/tk_text.h"
#include "tkcommon/tk_trace.h"
#include "tkcommon/zip_reader.h"

#include <QFileInfo>

#include <string>
#include <vector>

namespace gui {
namespace {

// The private-profile functions' buffer: values up to 2047 characters.
constexpr int32_t kValueBuffer = 2048;
constexpr const char* kInteractionInputs = "PEButtons|PEBuzzer|PELedS|PELcd";

// A value of the settings text; `fallback` when the key is missing, and when its value does not
// fit the buffer (traced).
tk::C_String value(const tk::C_String& text, const char* section, const char* key,
                   const char* fallback) {
    // A key that is present but empty also ends in the fallback: "automatic=" reads as "auto".
    std::vector<char> out(kValueBuffer, '\0');
    if (text.GetIniValue(section, key, nullptr, out.data(), kValueBuffer) > 0)
        return tk::C_String(out.data());
    // Missing, empty or too long: a buffer for the whole text tells which.
    std::vector<char> whole(size_t(text.GetLength()) + 1, '\0');
    if (text.GetIniValue(section, key, nullptr, whole.data(), int32_t(whole.size())) > 0)
        tk::TkTrace(tk::kTraceError, "selftest.ini: [%s] %s is longer than %d characters, ignored",
                    section, key, kValueBuffer - 1);
    return tk::C_String(fallback);
}

} // namespace

void ReadSelftestSettings(const char* text, SelftestPackage& p) {
    const tk::C_String settings(text ? text : "");
    p.description = ToQString(value(settings, "general", "description", ""));
    p.hardwareId = value(settings, "general", "hwid", "25").ToInt();
    p.network = value(settings, "general", "network", "").CompareNoCase("yes") == 0;
    const tk::C_String described = value(settings, "general", "description", "");
    // The whole description is compared, without regard to case: "wlan" gives 2, "LAN" gives 1,
    // "LAN test" gives 0.
    p.medium = described.CompareNoCase("WLAN") == 0  ? 2
               : described.CompareNoCase("LAN") == 0 ? 1
                                                     : 0;
    // Without a defaulttest key the section is "test_1". The connect mode, the automatic value and
    // the inputs all come from this one section.
    tk::C_String section("test_");
    section.Append(value(settings, "general", "defaulttest", "1"));
    p.adapter = value(settings, section, "connectmode", "").CompareNoCase("TESTADAPTER") == 0;
    const tk::C_String automatic = value(settings, section, "automatic", "auto");
    if (automatic.CompareNoCase("auto") == 0) {
        // The inputs must be numbered from 1 without a gap: with name1 and name3 present, the
        // missing name2 ends the loop and name3 is not looked at.
        for (int32_t n = 1;; ++n) {
            char key[32];
            std::snprintf(key, sizeof key, "name%d", int(n));
            const tk::C_String input = value(settings, section, key, "");
            if (input.IsEmpty()) break;
            std::snprintf(key, sizeof key, "value%d", int(n));
            const tk::C_String setting = value(settings, section, key, "Off");
            if (tk::C_String(kInteractionInputs).Find(input) >= 0 &&
                (setting.CompareNoCase("On") == 0 || setting.CompareNoCase("Short") == 0)) {
                // This branch sets the flag but does not clear it, so p has to come in reset, as
                // ReadSelftestPackage passes it.
                p.interaction = true;
                break;
            }
        }
    } else {
        // The first character alone decides: "0" asks for interaction, "1" does not.
        p.interaction = automatic.GetLength() > 0 && automatic.GetData()[0] == '0';
    }
}

bool ReadSelftestPackage(const QString& path, SelftestPackage& p) {
    // Nothing of an earlier package may remain in p. After a failed open the record holds just the
    // file name.
    p = SelftestPackage{};
    p.fileName = QFileInfo(path).fileName();
    const tk::C_String archive = ToCString(path);
    tk::C_String text;
    const tk::ZipMemberResult settings = tk::TkReadZipMember(archive, "selftest.ini", text);
    if (settings.status == tk::ZipMemberStatus::kOpenFailed) {
        tk::TkTrace(tk::kTraceError, "Self-test package '%s' is no zip archive", archive.GetData());
        return false;
    }
    if (settings.status == tk::ZipMemberStatus::kOk)
        ReadSelftestSettings(text, p);
    else if (settings.status != tk::ZipMemberStatus::kNotFound)
        tk::TkTrace(tk::kTraceError, "Self-test package '%s': selftest.ini unreadable (%d)",
                    archive.GetData(), int(settings.status));
    tk::C_String description;
    const tk::ZipMemberResult xml = tk::TkReadZipMember(archive, "description.xml", description);
    if (xml.status == tk::ZipMemberStatus::kOk) {
        // Without a configuration the description from the settings stays, yet the member still
        // counts as read for the result.
        if (tk::CConfigurationBase* c = GetConfiguration()) {
            tk::C_String text2, name;
            c->ReadDescriptionText(description, size_t(description.GetLength()), text2, name);
            p.description = ToQString(text2);
            p.name = ToQString(name);
        }
    } else if (xml.status != tk::ZipMemberStatus::kNotFound) {
        tk::TkTrace(tk::kTraceError, "Self-test package '%s': description.xml unreadable (%d)",
                    archive.GetData(), int(xml.status));
    }
    // One readable member is enough; an archive with neither is refused.
    return settings.status == tk::ZipMemberStatus::kOk || xml.status == tk::ZipMemberStatus::kOk;
}

} // namespace gui
