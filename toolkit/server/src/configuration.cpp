/*
 * Keeps the device pool and the device chosen for each channel in one INI file, and hands the
 * paths of three update files to CUpdate. The operations on the INI file hold fileLock_ from
 * before their first read until after their save, so a load, change and save count as one step for
 * others that use the same lock. Each pool section has a MAX key and '/'-separated lines Device1,
 * Device2 and so on. PoolLoad turns these lines into an array of records, and PoolSave rewrites
 * both sections from such an array. The array from PoolLoad belongs to the caller, who gives it
 * back through PoolFree.
 */
#include "tkserver/configuration.h"

#include "platform/ini_file.h"
#include "tkserver/update.h"
#include "tkcommon/tk_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace tk {
namespace {

constexpr const char* kPoolSection = "COMServer Registered Podlinks";
constexpr const char* kRemoteSection = "RemoteDevices";
constexpr const char* kSelectedSection = "COMServer Selected Podlinks";
constexpr int32_t kMaxChannel = 99;
constexpr int32_t kMaxAlloc = 1000;
constexpr int32_t kMaxSave = 999;
// The profile functions read at most this much of a line.
constexpr size_t kMaxValue = 253;
// PoolLoad skips lines of this length or less, so "1/2/3" with its five characters is passed over
// before any field is parsed.
constexpr size_t kShortLine = 5;

// Holds the file lock for one operation; a failed wait lets the operation go on.
class FileLock {
  public:
    // held_ records whether the wait succeeded, so the destructor gives back a lock only if this
    // object got it.
    FileLock(C_Mutex& m, const char* requester) : m_(m), held_(m.Lock(kWaitForever, requester)) {}
    ~FileLock() {
        if (held_) m_.UnLock();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    C_Mutex& m_;
    bool held_;
};

std::string key(const char* prefix, int32_t n) {
    return prefix + std::to_string(n);
}

// A missing key gives an empty text, which PoolLoad then drops as a short line.
std::string valueOf(const plat::IniFile& f, const char* section, const std::string& k) {
    std::string v = f.get(section, k).value_or("");
    if (v.size() > kMaxValue) v.resize(kMaxValue);
    return v;
}

int32_t intOf(const plat::IniFile& f, const char* section, const std::string& k, int32_t fallback) {
    const auto v = f.get(section, k);
    return v ? plat::profileIntOf(*v, fallback) : fallback;
}

// Reads the leading number and stops at the first other character: "12x" gives 12, and a text
// without digits gives 0.
int32_t decimal(const std::string& text) {
    return int32_t(std::strtol(text.c_str(), nullptr, 10));
}

// The '/'-separated fields of a line; a final field needs no trailing '/'.
std::vector<std::string> fieldsOf(const std::string& line) {
    // The result has at least one field, even for an empty line, so f[0] exists for callers.
    // "7/12//x" gives "7", "12", "" and "x", and "7/" gives "7" and an empty second field.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t slash = line.find('/', start);
        out.push_back(line.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// Looks only at the first accepted records, since the array slots behind them are not filled yet.
bool knownSerial(const DevicePoolRecord* records, int32_t accepted, int32_t serial) {
    for (int32_t i = 0; i < accepted; ++i)
        if (records[i].serialNumber == serial) return true;
    return false;
}

// The fields of one entry, cut after the serial when an accepted record has it already.
std::vector<std::string> entryFields(const std::string& line, const DevicePoolRecord* records,
                                     int32_t accepted) {
    std::vector<std::string> f = fieldsOf(line);
    // A line cut to one field fails the minimum field count in PoolLoad. The first entry of a
    // serial number therefore wins and later ones are dropped.
    if (knownSerial(records, accepted, decimal(f[0]))) f.resize(1);
    return f;
}

// A text of a record as one line value: a line break would start a line of its own.
std::string lineSafe(const C_String& text) {
    std::string s = text.GetData();
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

} // namespace

CConfiguration::CConfiguration() : fileLock_("Global\\LockToolkitIniFile") {}

std::string CConfiguration::poolPath() {
    C_String p = GetFilePath(kFileDevicePool);
    p.Replace("\\", "/");
    return p.GetData();
}

// The result -1 stands both for a channel outside 0 to 99 and for the default used when the
// channel has no stored value.
int32_t CConfiguration::ReadSelectedDevice(int32_t channel) {
    if (channel < 0 || channel > kMaxChannel) return -1;
    FileLock lock(fileLock_, "ReadSelectedDevice");
    return plat::profileInt(poolPath(), kSelectedSection, key("Channel", channel), -1);
}

bool CConfiguration::SaveSelectedDevice(int32_t channel, int32_t value) {
    // The pair -1, -1 asks to clear the whole section. It has to be tested before the range check,
    // which would refuse channel -1.
    if (channel == -1 && value == -1) {
        FileLock lock(fileLock_, "SaveSelectedDevice");
        plat::writeProfileString(poolPath(), kSelectedSection, nullptr, nullptr);
        return true;
    }
    if (channel < 0 || channel > kMaxChannel) return false;
    FileLock lock(fileLock_, "SaveSelectedDevice");
    const std::string path = poolPath();
    plat::IniFile f = plat::IniFile::load(path);
    // A negative value is treated as 0 and so follows the rule for 0 below: with Channel3=5 a
    // value of -1 stores Channel3=0, and without that key nothing is saved.
    if (value < 0) value = 0;
    // A 0 only overwrites a selection; channels that never had one get no key.
    if (value == 0 && intOf(f, kSelectedSection, key("Channel", channel), -1) < 1) return true;
    // MAX only grows here: with MAX=3, channel 7 raises it to 7 and channel 2 leaves it alone. A
    // missing MAX reads as -1, so even channel 0 creates the key.
    if (channel > intOf(f, kSelectedSection, "MAX", -1))
        f.set(kSelectedSection, "MAX", std::to_string(channel));
    f.set(kSelectedSection, key("Channel", channel), std::to_string(value));
    plat::saveIniFile(path, f);
    return true;
}

// Gives null both for a size outside 1 to 1000 and for lack of memory. The array comes from new[],
// so it has to go back through PoolFree.
DevicePoolRecord* CConfiguration::PoolAlloc(int32_t n) {
    if (n < 1 || n > kMaxAlloc) return nullptr;
    return new (std::nothrow) DevicePoolRecord[size_t(n)];
}

bool CConfiguration::PoolFree(DevicePoolRecord* records) {
    try {
        delete[] records;
        return true;
    } catch (...) {
        TkTrace(kTraceDebug1, "Exception in CConfiguration::PoolFree");
        return false;
    }
}

// The out parameters are cleared first, so a false result leaves null and 0. True can also come
// with null and 0, when there was nothing to read; callers must look at count. An array that
// records pointed to before the call is not freed.
bool CConfiguration::PoolLoad(DevicePoolRecord*& records, int32_t& count) {
    FileLock lock(fileLock_, "PoolLoad");
    records = nullptr;
    count = 0;
    const plat::IniFile f = plat::IniFile::load(poolPath());
    const bool loadPools = values.loadPools != 0;
    const int32_t r = std::max(0, intOf(f, kRemoteSection, "MAX", 0));
    const int32_t p = loadPools ? std::max(0, intOf(f, kPoolSection, "MAX", 0)) : 0;
    // With pool loading switched off, an empty remote section is a normal result. With it switched
    // on, two empty sections make the call fail on the next line.
    if (r < 1 && !loadPools) return true;
    if (r + int64_t(p) < 1) return false;
    // A damaged count cannot make the sum overflow; PoolAlloc refuses more than 1000.
    if (r + int64_t(p) > kMaxAlloc) return false;
    // The size follows the MAX keys, so it can exceed the number of accepted entries; only the
    // first count records are meaningful.
    DevicePoolRecord* out = PoolAlloc(r + p);
    if (!out) return false;

    int32_t k = 0;
    // The entries of one section with at least minFields fields, each filled by fill.
    auto readSection = [&](const char* section, int32_t n, size_t minFields, auto fill) {
        // k runs on across both sections, so the pool entries follow the remote ones in the same
        // array.
        for (int32_t i = 1; i <= n && k < r + p; ++i) {
            const std::string line = valueOf(f, section, key("Device", i));
            if (line.size() <= kShortLine) continue;
            const std::vector<std::string> v = entryFields(line, out, k);
            // The slot is reset before the field check, and k advances only for an accepted line.
            // A rejected line thus leaves its slot to the next one.
            out[k] = DevicePoolRecord();
            if (v.size() < minFields) continue;
            DevicePoolRecord& d = out[k++];
            d.serialNumber = decimal(v[0]);
            d.logicalNumber = decimal(v[1]);
            fill(d, v);
        }
    };
    // The remote section is read first, so a remote entry wins over a pool entry with the same
    // serial number.
    readSection(kRemoteSection, r, 4, [](DevicePoolRecord& d, const std::vector<std::string>& v) {
        d.ipAddress = v[2].c_str();
        d.locationText = v[3].c_str();
        // This marker in the time field is how CDeviceList::SetPoolData recognises a remote
        // record.
        d.deregistrationTime = kRemoteRecordMarker;
    });
    // Field 3 is not read; PoolSave writes a 0 there. Lines with just eight fields are accepted
    // too, and then board code and hardware version keep the values of a new record.
    readSection(kPoolSection, p, 8, [](DevicePoolRecord& d, const std::vector<std::string>& v) {
        d.deregistrationTime = decimal(v[2]);
        d.lastUseTime = int32_t(std::strtol(v[4].c_str(), nullptr, 10));
        d.lanMac = v[5].c_str();
        d.wlanMac = v[6].c_str();
        d.ipAddress = v[7].c_str();
        if (v.size() > 8) d.boardCode = decimal(v[8]);
        if (v.size() > 9) d.hwVersion = decimal(v[9]);
    });
    if (k == 0) {
        PoolFree(out);
        out = nullptr;
    }
    records = out;
    count = k;
    return true;
}

// A count outside 1 to 999 is refused before the file is touched, so an empty list leaves the
// stored pool as it was.
bool CConfiguration::PoolSave(const DevicePoolRecord* records, int32_t count) {
    if (!records || count < 1 || count > kMaxSave) return false;
    FileLock lock(fileLock_, "PoolSave");
    const std::string path = poolPath();
    plat::IniFile f = plat::IniFile::load(path);
    // Both sections are dropped whole, or Device keys of a longer earlier list would stay behind.
    // The other sections, such as the channel selection, survive because the loaded file is
    // written back.
    f.removeSection(kPoolSection);
    f.removeSection(kRemoteSection);
    for (const bool remote : {false, true}) {
        const char* section = remote ? kRemoteSection : kPoolSection;
        // Counts with the same condition as the writing loop below, so MAX equals the last Device
        // number. The remote flag chooses the section here, not the marker that PoolLoad sets.
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i)
            n += records[i].remote == remote && records[i].serialNumber > 0;
        f.set(section, "MAX", std::to_string(n));
        int32_t written = 0;
        for (int32_t i = 0; i < count; ++i) {
            const DevicePoolRecord& d = records[i];
            if (d.remote != remote || d.serialNumber <= 0) continue;
            // snprintf cuts a longer line to 1023 characters. The texts from lineSafe are
            // temporaries that live until the end of the call, so their pointers hold that long.
            char line[1024];
            if (remote)
                std::snprintf(line, sizeof line, "%d/%d/%s/%s", int(d.serialNumber),
                              int(d.logicalNumber), lineSafe(d.ipAddress).c_str(),
                              lineSafe(d.locationText).c_str());
            else
                std::snprintf(line, sizeof line, "%d/%d/%d/%d/%d/%s/%s/%s/%d/%d",
                              int(d.serialNumber), int(d.logicalNumber), int(d.deregistrationTime),
                              0, int(d.lastUseTime), lineSafe(d.lanMac).c_str(),
                              lineSafe(d.wlanMac).c_str(), lineSafe(d.ipAddress).c_str(),
                              int(d.boardCode), int(d.hwVersion));
            // Numbers are given out on writing, so a skipped record leaves no gap: if the second
            // of three is skipped, the others become Device1 and Device2.
            f.set(section, key("Device", ++written), line);
        }
    }
    plat::saveIniFile(path, f);
    return true;
}

void CConfiguration::LoadUpdatePackages() {
    const C_String automatic = GetFilePath(kFileUpdateAuto);
    const C_String manual = GetFilePath(kFileUpdateManual);
    const C_String special = GetFilePath(kFileUpdateSpecial);
    CUpdate::LoadPackages(automatic.GetData(), manual.GetData(), special.GetData());
}

void CConfiguration::FreeUpdatePackages() {
    CUpdate::FreePackages();
}

} // namespace tk
