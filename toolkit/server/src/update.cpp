/*
 * Works out which package files a VCI needs by comparing the versions it reports with those the
 * packages provide. One set of three package lists is shared by the CUpdate objects and guarded by
 * one mutex; LoadPackages fills it, FreePackages empties it. ParseVersionTxt needs loaded lists
 * and a valid boardCode_: it marks and numbers files in the shared lists, then copies the chosen
 * paths into the object. The path getters read those private copies, so they need no lock and keep
 * working after the lists are reloaded or freed.
 */
#include "tkserver/update.h"

#include "tkcommon/tk_trace.h"

#include <mutex>
#include <string>

namespace tk {
namespace {

struct PackageLists {
    std::mutex lock; // the lists, their needed flags and order numbers
    bool loaded = false;
    UpdatePackageList automatic, manual, special;
};

PackageLists& lists() {
    static PackageLists l;
    return l;
}

// Counts entries, not files: a package with two accepted sections adds 2.
int32_t countAccepting(const UpdatePackageList& list, int32_t code, bool automaticOnly) {
    int32_t n = 0;
    for (const UpdatePackageEntry& e : list.entries)
        if ((!automaticOnly || e.automatic) && TkAcceptsBoardCode(e, code)) ++n;
    return n;
}

// Marks the files of the list that bring a newer version of a component of the VCI.
void markNewer(UpdatePackageList& list, const std::vector<UpdatePackageEntry>& versions,
               int32_t code) {
    for (const UpdatePackageEntry& v : versions) {
        for (const UpdatePackageEntry& e : list.entries) {
            // The first match decides, because the loop stops there even when it is not newer.
            // TkSortPackages puts the highest provided version first among entries with the same
            // hwidList and name, so an unsorted list could pick an older package.
            if (!TkAcceptsBoardCode(e, code) || !e.automatic || e.sectionName != v.sectionName)
                continue;
            // Equal versions do not mark the file. A device at 2.3.4 and a package at 2.3.10
            // compare as -1, so the file is marked. The reference is an index into list.files and
            // is checked before use.
            if (TkCompareVersion(v.providesVersion, e.providesVersion) < 0 && e.reference >= 0 &&
                size_t(e.reference) < list.files.size()) {
                list.files[size_t(e.reference)].needed = 1;
                TkTrace(kTraceDebug1,
                        "CUpdate::ParseVersionTxt detects a newer version for %s "
                        "(Package:%d.%d.%d Device:%d.%d.%d)",
                        v.sectionName.GetData(), e.providesVersion.major, e.providesVersion.minor,
                        e.providesVersion.patch, v.providesVersion.major, v.providesVersion.minor,
                        v.providesVersion.patch);
            }
            break;
        }
    }
}

bool containsNoCase(const C_String& text, const char* part) {
    return text.FindNoCase(part) >= 0;
}

// The copies stay in file order, not in the order of their numbers, which is why pathOf searches
// by number.
template <class Chosen> void copyChosen(const UpdatePackageList& list, std::vector<Chosen>& out) {
    out.clear();
    for (const UpdatePackageFile& f : list.files)
        if (f.needed) out.push_back({f.order, f.path});
}

// The index counts from 0 but order from 1, so index 0 finds order 1. The result is empty when no
// file has that number or the file has since gone from disk.
template <class Chosen>
void pathOf(const std::vector<Chosen>& chosen, int32_t index, C_String& out) {
    out.Empty();
    for (const auto& c : chosen)
        if (c.order == index + 1 && c.path.FileExists()) {
            out = c.path;
            return;
        }
}

} // namespace

void CUpdate::LoadPackages(const char* automaticFolder, const char* manualFolder,
                           const char* specialFolder) {
    PackageLists& l = lists();
    // Held over all three scans, so no other thread sees a half-filled set. A repeated call
    // replaces the old contents, since TkScanPackages clears its list first.
    std::lock_guard<std::mutex> guard(l.lock);
    TkScanPackages(automaticFolder, l.automatic);
    TkScanPackages(manualFolder, l.manual);
    TkScanPackages(specialFolder, l.special);
    l.loaded = true;
}

void CUpdate::FreePackages() {
    PackageLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.loaded) return;
    l.loaded = false;
    l.automatic.Clear();
    l.manual.Clear();
    l.special.Clear();
}

bool CUpdate::PackagesLoaded() {
    PackageLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.loaded;
}

UpdatePackageList CUpdate::CopyPackageList(UpdateFolder which) {
    PackageLists& l = lists();
    // The copy is made before the guard is released, so the caller may use it without the lock.
    // Its needed flags and order numbers are those left by the latest ParseVersionTxt of whichever
    // object ran it.
    std::lock_guard<std::mutex> guard(l.lock);
    switch (which) {
    case UpdateFolder::kAutomatic:
        return l.automatic;
    case UpdateFolder::kManual:
        return l.manual;
    case UpdateFolder::kSpecial:
        break;
    }
    return l.special;
}

void CUpdate::Clear(bool freeText) {
    autoCount_ = 0;
    specialCount_ = 0;
    versionEntries_.clear();
    autoChosen_.clear();
    specialChosen_.clear();
    // ParseVersionTxt passes false because it has just stored the new text.
    if (freeText) versionText_.Empty();
}

int32_t CUpdate::CountAutoPackages() const {
    PackageLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return countAccepting(l.automatic, boardCode_, true);
}

int32_t CUpdate::CountManualPackages() const {
    PackageLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return countAccepting(l.manual, boardCode_, false);
}

int32_t CUpdate::CountSpecialPackages() const {
    PackageLists& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    return countAccepting(l.special, boardCode_, false);
}

int32_t CUpdate::ParseVersionTxt(const char* text) {
    versionText_ = text ? text : "";
    // Resets the results before the early returns, so a return of 0 leaves no chosen files from an
    // earlier text.
    Clear(false);
    PackageLists& l = lists();
    // Stays locked to the end: the flags live in the shared lists, and another object's parse
    // between marking and copying would overwrite them.
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.loaded) return 0;

    // One entry per line "component:anything:value".
    const std::string all = versionText_.GetData();
    // With no final newline, end becomes the size and at one more, which ends the loop. An empty
    // text gives one empty line, skipped for want of a colon.
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find(':');
        if (first == std::string::npos) continue;
        const size_t second = line.find(':', first + 1);
        C_String name = line.substr(0, first).c_str();
        // "csd:x:2:5:1" gives the name "csd" and the value "2:5:1", parsed as 2.5.1. With a single
        // colon the value is what follows it.
        C_String value = line.substr(second == std::string::npos ? first + 1 : second + 1).c_str();
        name.Trim();
        value.Trim();
        if (name.IsEmpty() || value.IsEmpty()) continue;
        UpdatePackageEntry v;
        v.sectionName = name;
        v.requiresText = value;
        v.providesVersion = TkParseVersion(value, ":");
        v.hwidList.Format("%d", boardCode_);
        versionEntries_.push_back(v);
        TkTrace(kTraceInformation, "Podlink versioninfo (%d): %s (%s)", boardCode_, name.GetData(),
                value.GetData());
    }

    if (countAccepting(l.automatic, boardCode_, true) == 0 &&
        countAccepting(l.special, boardCode_, false) == 0)
        return 0;

    // The flags may stem from an earlier parse for another board. The numbering of the special
    // files below also relies on order being 0.
    for (UpdatePackageList* list : {&l.automatic, &l.special})
        for (UpdatePackageFile& f : list->files) {
            f.needed = 0;
            f.order = 0;
        }

    markNewer(l.automatic, versionEntries_, boardCode_);
    for (UpdatePackageFile& f : l.automatic.files)
        if (f.needed) f.order = ++autoCount_;

    // Special packages are considered only while fewer than two reported csd or boot components
    // have major version 2. With csd 2.1.0 and boot 2.0.3 the count is 2 and they are skipped;
    // with csd 1.9.0 it is 1 and they are compared.
    int32_t bootOrCsd = 0;
    for (const UpdatePackageEntry& v : versionEntries_)
        if (v.providesVersion.major == 2 &&
            (containsNoCase(v.sectionName, "csd") || containsNoCase(v.sectionName, "boot")))
            ++bootOrCsd;
    if (bootOrCsd < 2) markNewer(l.special, versionEntries_, boardCode_);

    // Boot files are numbered first, then csd files, then the rest. Needed files a.zip, boot.zip
    // and csd.zip get 3, 1 and 2.
    int32_t next = 0;
    for (UpdatePackageFile& f : l.special.files)
        if (f.needed && containsNoCase(f.path, "boot")) f.order = ++next;
    for (UpdatePackageFile& f : l.special.files)
        if (f.needed && containsNoCase(f.path, "csd")) f.order = ++next;
    for (UpdatePackageFile& f : l.special.files)
        if (f.needed && f.order == 0) f.order = ++next;
    for (const UpdatePackageFile& f : l.special.files)
        if (f.needed) ++specialCount_;

    copyChosen(l.automatic, autoChosen_);
    copyChosen(l.special, specialChosen_);
    return autoCount_ + specialCount_;
}

void CUpdate::GetAutoPackagePath(C_String& out, int32_t index) const {
    pathOf(autoChosen_, index, out);
}

void CUpdate::GetSpecialPackagePath(C_String& out, int32_t index) const {
    pathOf(specialChosen_, index, out);
}

bool CUpdate::IsPackageForDevice(int32_t boardCode, const char* packagePath) const {
    // A private list keeps the shared ones out of it, so this works without LoadPackages and
    // without the lock. The reference 0 is not used here.
    UpdatePackageList temporary;
    TkReadUpdateIni(packagePath, 0, temporary);
    for (const UpdatePackageEntry& e : temporary.entries)
        if (!TkAcceptsBoardCode(e, boardCode)) return false;
    return true;
}

} // namespace tk
