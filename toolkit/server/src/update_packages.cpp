/*
 * Turns the update.ini inside package archives into sorted lists of entries that the update logic
 * can compare. TkScanPackages drives the work: it collects the package files of a folder, sorts
 * them, reads each one's update.ini and finally sorts the entries. Every entry carries the index
 * of its file as reference, so the file order must not change once reading has begun. The version
 * and board code helpers below are also used on their own when a device is checked.
 */
#include "tkserver/update_packages.h"

#include "tkcommon/tk_trace.h"
#include "tkcommon/zip_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>

namespace tk {
namespace {

// The key must be in capitals, since only the line is converted. A line shorter than the key fails
// at its terminating zero, so nothing behind it is read.
bool startsNoCase(const char* line, const char* key) {
    for (; *key; ++key, ++line)
        if (std::toupper(static_cast<unsigned char>(*line)) != *key) return false;
    return true;
}

// The value after the first '=' (or, when `colonToo`, after a ':' that comes first), without
// leading blanks.
const char* valueOf(const char* line, bool colonToo) {
    const char* eq = std::strchr(line, '=');
    if (colonToo) {
        const char* colon = std::strchr(line, ':');
        if (colon && (!eq || colon < eq)) eq = colon;
    }
    // Null tells the caller to leave the field as it was. Otherwise the result points into the
    // line itself and lives only as long as that buffer.
    if (!eq) return nullptr;
    ++eq;
    while (*eq == ' ' || *eq == '\t')
        ++eq;
    return eq;
}

bool isPackageExtension(const std::string& name) {
    // Only the part after the last dot counts, so "a.tar.gz" is accepted through "gz".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    C_String ext = name.substr(dot + 1).c_str();
    for (const char* e : {"zip", "tgz", "tar", "gz", "bz", "bz2"})
        if (ext.CompareNoCase(e) == 0) return true;
    return false;
}

// Entry j goes before entry i when this holds.
bool before(const UpdatePackageEntry& j, const UpdatePackageEntry& i) {
    const int hw = j.hwidList.CompareNoCase(i.hwidList);
    if (hw != 0) return hw < 0;
    const int name = j.sectionName.CompareNoCase(i.sectionName);
    if (name != 0) return name < 0;
    const int provides = TkCompareVersion(j.providesVersion, i.providesVersion);
    // Higher versions go first, unlike the ascending texts above; markNewer depends on this when
    // it stops at the first match.
    if (provides != 0) return provides > 0;
    return TkCompareVersion(j.requiresVersion, i.requiresVersion) > 0;
}

} // namespace

// Compares the parts as numbers, so 2.3.4 is below 2.3.10, where a text comparison would say the
// opposite.
int TkCompareVersion(const UpdateVersion& a, const UpdateVersion& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

// Reads up to three numbers and stops at the first part without digits or the first character that
// is no separator; parts not reached keep their initial values. With ".:" as separators,
// "2.5-beta" sets major 2 and minor 5 only.
UpdateVersion TkParseVersion(const char* text, const char* separators) {
    UpdateVersion v;
    int32_t* parts[3] = {&v.major, &v.minor, &v.patch};
    const char* p = text ? text : "";
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        *parts[i] = int32_t(n);
        // The test for zero has to come first: strchr also finds the terminator of the separators,
        // and p would then step past the end of the text.
        if (*end == '\0' || !std::strchr(separators, *end)) break;
        p = end + 1;
    }
    return v;
}

bool TkAcceptsBoardCode(const UpdatePackageEntry& entry, int32_t code) {
    if (entry.hwidList.IsEmpty()) return false;
    // A list that starts with 99999 accepts any code; atol looks at the first number only.
    if (std::atol(entry.hwidList) == 99999) return true;
    C_String list, wanted;
    // The commas on both sides force whole numbers to match: ",25,26," contains ",25," but not
    // ",2,".
    list.Format(",%s,", entry.hwidList.GetData());
    wanted.Format(",%d,", code);
    return list.Find(wanted) >= 0;
}

void TkParseUpdateIni(const char* text, int32_t reference, UpdatePackageList& list) {
    if (!text) return;
    // CR, LF and ']' end a line.
    std::string work(text);
    // Each line becomes its own C string. "[csd]" turns into "[csd", so the name is what follows
    // the bracket, and the empty pieces left by CR LF match no key.
    for (char& c : work)
        if (c == '\r' || c == '\n' || c == ']') c = '\0';
    UpdatePackageEntry current;
    bool inSection = false;
    // Appends the section read so far; one without a name is dropped. It runs at each new header
    // and once after the loop, as no header follows the last section.
    auto finish = [&]() {
        if (inSection && !current.sectionName.IsEmpty()) list.entries.push_back(current);
    };
    try {
        for (size_t at = 0; at < work.size();) {
            const char* line = work.c_str() + at;
            at += std::strlen(line) + 1;
            if (*line == '[') {
                finish();
                // Starts from a fresh entry so that values of the previous section do not carry
                // over.
                current = UpdatePackageEntry();
                current.reference = reference;
                current.sectionName = line + 1;
                inSection = true;
                continue;
            }
            // Lines ahead of the first header belong to no entry.
            if (!inSection) continue;
            if (startsNoCase(line, "PROVIDES")) {
                if (const char* v = valueOf(line, true)) {
                    current.providesText = v;
                    current.providesVersion = TkParseVersion(v, ".:");
                }
            } else if (startsNoCase(line, "REQUIRES")) {
                if (const char* v = valueOf(line, false)) {
                    current.requiresText = v;
                    current.requiresVersion = TkParseVersion(v, ".:");
                }
            } else if (startsNoCase(line, "MODE")) {
                if (const char* v = valueOf(line, false))
                    current.automatic = startsNoCase(v, "AUTO");
            } else if (startsNoCase(line, "NAME")) {
                if (const char* v = valueOf(line, false)) current.displayName = v;
            } else if (startsNoCase(line, "HWID")) {
                if (const char* v = valueOf(line, false)) {
                    // Keeps the leading digits and commas, at most 200 characters. "25,26 x"
                    // becomes "25,26", and a blank ends the list.
                    const size_t n = std::min<size_t>(std::strspn(v, "0123456789,"), 200);
                    current.hwidList = std::string(v, n).c_str();
                    // A HWID line whose value has no leading number is read as "25".
                    if (current.hwidList.IsEmpty()) current.hwidList = "25";
                }
            }
        }
        finish();
    } catch (const std::bad_alloc&) {
        // What was read so far stays.
    }
}

// Appends to the list without clearing it, so one list can gather many packages. True means that
// the member was read, not that it held a section; on false the list is unchanged.
bool TkReadUpdateIni(const char* path, int32_t reference, UpdatePackageList& list) {
    C_String text;
    const ZipMemberResult r = TkReadZipMember(path, "update.ini", text);
    switch (r.status) {
    case ZipMemberStatus::kOk:
        TkParseUpdateIni(text, reference, list);
        return true;
    case ZipMemberStatus::kOpenFailed:
        TkTrace(kTraceError, "unzOpen error for file %s", path);
        break;
    case ZipMemberStatus::kNotFound:
        TkTrace(kTraceDebug1, "unzLocateFile error %d", r.code);
        break;
    case ZipMemberStatus::kInfoFailed:
        TkTrace(kTraceDebug1, "unzGetCurrentFileInfo error %d", r.code);
        break;
    case ZipMemberStatus::kTooLarge:
        TkTrace(kTraceError, "update.ini of %s too large (%lld bytes)", path,
                static_cast<long long>(r.size));
        break;
    case ZipMemberStatus::kOpenMemberFailed:
        TkTrace(kTraceDebug1, "unzOpenCurrentFile error %d", r.code);
        break;
    case ZipMemberStatus::kReadShort:
        TkTrace(kTraceDebug1, "unzReadCurrentFile error %d", r.code);
        break;
    }
    return false;
}

// Swaps whole entries, so each keeps its reference and still points to the right file.
void TkSortPackages(UpdatePackageList& list) {
    auto& e = list.entries;
    for (size_t i = 0; i + 1 < e.size(); ++i)
        for (size_t j = i + 1; j < e.size(); ++j)
            if (before(e[j], e[i])) std::swap(e[i], e[j]);
}

void TkTracePackages(int kind, const UpdatePackageList& list) {
    int index = 0;
    for (const UpdatePackageEntry& e : list.entries) {
        TkTrace(kind, "%02d:%-10s %02d-%02d-%08d %02d-%02d-%08d ID:%s Auto:%d Spec:%d Ref:%d (%s)",
                index++, e.sectionName.GetData(), e.providesVersion.major, e.providesVersion.minor,
                e.providesVersion.patch, e.requiresVersion.major, e.requiresVersion.minor,
                e.requiresVersion.patch, e.hwidList.GetData(), e.automatic, e.reserved, e.reference,
                e.providesText.GetData());
    }
}

void TkScanPackages(const char* folder, UpdatePackageList& list) {
    list.Clear();
    if (!folder || !*folder) return;
    C_String prefix = folder;
    const char last = prefix.GetData()[prefix.GetLength() - 1];
    if (last != '/' && last != '\\') prefix.Append('/');
    std::error_code ec;
    // With the error code form, a missing or unreadable folder leaves an empty list instead of
    // throwing.
    std::filesystem::directory_iterator it(TkLocalPath(prefix).GetData(), ec), end;
    if (ec) return;
    try {
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            if (!it->is_regular_file(ec)) continue;
            const std::string name = it->path().filename().string();
            if (!isPackageExtension(name)) continue;
            UpdatePackageFile file;
            file.path = prefix + name.c_str();
            list.files.push_back(file);
        }
    } catch (const std::bad_alloc&) {
        // The files found so far are read.
    }
    auto& f = list.files;
    // Sorting by path makes the result independent of the order in which the file system lists the
    // folder. It must precede the reading below, which stores the positions as references.
    for (size_t i = 0; i + 1 < f.size(); ++i)
        for (size_t j = i + 1; j < f.size(); ++j)
            if (f[j].path.CompareNoCase(f[i].path) < 0) std::swap(f[i], f[j]);
    for (size_t i = 0; i < f.size(); ++i)
        TkReadUpdateIni(f[i].path, int32_t(i), list);
    TkSortPackages(list);
    TkTrace(kTraceInformation, "Path packages %s", folder);
    for (size_t i = 0; i < f.size(); ++i)
        TkTrace(kTraceInformation, "Ref:%d File:%s", int(i), f[i].path.GetFileName().GetData());
    TkTracePackages(kTraceInformation, list);
}

} // namespace tk
