/*
 * Keeps a file tree and a table of settings in memory and turns commands on them into reply lines.
 * Folders are in dirs_ and files in files_, both keyed by absolute path, so parents are found by
 * cutting strings and children by scanning. Paths from clients go through resolve(), which starts
 * relative ones at the session's folder in cwd_. Settings are plain strings in values_ under
 * "GROUP NAME" keys.
 */
#include "DeviceState.h"

#include "CommandReply.h"
#include "ZipEntries.h"

#include "vcicmd/Base64.h"
#include "vcicmd/ReplyCodes.h"
#include "vcicmd/ReplyLine.h"

#include <algorithm>
#include <vector>

namespace simvci {
namespace {

// The whole capacity, 67108864 bytes; the sizes of the stored files are subtracted from it to get
// the free space.
constexpr long long kFreeSpace = 64ll << 20;

// Expects an absolute path: "/_system/log" gives "/_system" and "/data" gives "/". The root is its
// own parent, so a scan for the root's children has to skip the root itself.
std::string parentOf(const std::string& path) {
    const size_t at = path.find_last_of('/');
    return at == 0 ? "/" : path.substr(0, at);
}

std::string nameOf(const std::string& path) {
    return path == "/" ? "/" : path.substr(path.find_last_of('/') + 1);
}

// Puts exactly one space between words; a `from` at or past the end gives an empty string.
std::string joined(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i)
        out += (i > from ? " " : "") + words[i];
    return out;
}

} // namespace

CDeviceState::CDeviceState() {
    // The folders a VCI at rest has.
    dirs_ = {"/", "/data", "/_system", "/_system/log", "/_system/settings", "/_system/update"};
    // What the VCI's own network logs hold at rest.
    files_["/_system/log/DHCPeth0.log"] = "eth0: DHCPDISCOVER\neth0: no offer\n";
    files_["/_system/log/DHCPeth1.log"] = "wlan0: interface down\n";
    files_["/_system/settings/wlanRoaming.cfg"] = "roaming=off\nthreshold=-75\n";
    values_ = {{"LAN IPADDR", "172.29.127.129/16"},
               {"LAN GATEWAY", "0.0.0.0"},
               {"LAN MACADDR", "020000123455"},
               {"SYSTEM NAME", "07"},
               {"SYSTEM FLAG", "0"},
               {"SYSTEM CASTMODE", "0 0"},
               {"SYSTEM BUTTONSTATUS", "0"},
               {"SYSTEM HWINFO", "simulated VCI board 40"},
               {"PM POWERSTATUS", "12000 12500 0 2 EI"}};
    clearWlan();
}

void CDeviceState::clearWlan() {
    // rfind with position 0 is a prefix test, so entries kept per mode word go too. The erase has
    // to come first, because insert leaves existing keys untouched.
    for (auto it = values_.begin(); it != values_.end();)
        it = it->first.rfind("WLAN ", 0) == 0 ? values_.erase(it) : std::next(it);
    values_.insert({{"WLAN GATEWAY", "0.0.0.0"},
                    {"WLAN MODE", "NONE"},
                    {"WLAN REGION", "EU"},
                    {"WLAN FREQUENCY", "2412"}});
}

std::string CDeviceState::value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? "" : it->second;
}

// Takes the path as it is, without resolve(). For "/a/b/c.txt" the loop adds "/a" and "/a/b"; it
// searches from 1 to step over the root's slash.
void CDeviceState::putFile(const std::string& absolutePath, std::string bytes) {
    for (size_t at = absolutePath.find('/', 1); at != std::string::npos;
         at = absolutePath.find('/', at + 1))
        dirs_.insert(absolutePath.substr(0, at));
    files_[absolutePath] = std::move(bytes);
}

std::string CDeviceState::cwd(unsigned session) const {
    auto it = cwd_.find(session);
    return it == cwd_.end() ? "/" : it->second;
}

// Builds a list of path parts, starting from the session's folder when the path is relative. With
// "/data" as the folder, "..\_system/log/" becomes "../_system/log/", drops "data" and ends as
// "/_system/log".
std::string CDeviceState::resolve(unsigned session, const std::string& path) const {
    std::string p = path;
    for (char& ch : p)
        if (ch == '\\') ch = '/';
    std::vector<std::string> parts;
    if (p.empty() || p[0] != '/') {
        const std::string base = cwd(session);
        // Starting behind the leading slash means that the root as current folder adds no parts.
        size_t at = 1;
        while (at < base.size()) {
            const size_t next = base.find('/', at);
            parts.push_back(base.substr(at, next == std::string::npos ? next : next - at));
            at = next == std::string::npos ? base.size() : next + 1;
        }
    }
    size_t at = 0;
    // The last part has no slash behind it, so next is set to the end and at then passes it, which
    // ends the loop. Empty parts from doubled or trailing slashes are skipped.
    while (at <= p.size()) {
        size_t next = p.find('/', at);
        if (next == std::string::npos) next = p.size();
        const std::string part = p.substr(at, next - at);
        if (part == "..") {
            // Climbing above the root is an error for the caller to report; it is not clamped to
            // "/".
            if (parts.empty()) return "";
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// The pointer refers into files_: it stays valid until that file is erased, but storing the file
// again changes the text behind it.
const std::string* CDeviceState::file(const std::string& absolutePath) const {
    auto it = files_.find(absolutePath);
    return it == files_.end() ? nullptr : &it->second;
}

std::string CDeviceState::listLine(int index, const std::string& path) const {
    auto f = files_.find(path);
    if (f != files_.end())
        return std::to_string(index) + " -rw-r--r-- " + nameOf(path) + " " +
               std::to_string(f->second.size());
    return std::to_string(index) + " drwxr-xr-x " + nameOf(path) + " 0";
}

std::string CDeviceState::extract(unsigned session, const std::string& archive) {
    const std::string path = archive.empty() ? "" : resolve(session, archive);
    const auto found = files_.find(path);
    if (found == files_.end()) return errorReply(242);
    long long used = 0;
    for (const auto& [p, bytes] : files_)
        used += (long long)bytes.size();
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
    bool tooLarge = false;
    // The limit is clamped at 0 because putFile and storeFile do not check the capacity; a
    // negative rest would turn into a huge size_t.
    if (!readZipEntries(found->second, size_t(std::max(0ll, kFreeSpace - used)), entries, error,
                        tooLarge))
        return errorReply(tooLarge ? 240 : 250);
    // Every name is checked before anything is written: a bad entry leaves nothing behind.
    const std::string base = parentOf(path) == "/" ? "" : parentOf(path);
    // Points into entries, which must therefore stay unchanged until the second loop has moved the
    // bytes out. A null pointer marks a folder entry.
    std::vector<std::pair<std::string, std::string*>> targets;
    for (auto& [name, bytes] : entries) {
        if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
            return errorReply(244);
        // The archive's folder is put in front, so the session's current folder has no influence.
        // For "/data/a.zip", the entry "../x" resolves to "/x" and is refused.
        const std::string target = resolve(session, (base.empty() ? "/" : base + "/") + name);
        // The slash behind base is part of the comparison; without it "/database/x" would count as
        // lying inside "/data".
        if (target.empty() || target == "/" || (!base.empty() && target.rfind(base + "/", 0) != 0))
            return errorReply(244);
        // With a stored file "/data/a", an entry "a/b" would need that file to be a folder.
        for (size_t at = target.find('/', 1); at != std::string::npos;
             at = target.find('/', at + 1))
            if (files_.count(target.substr(0, at))) return errorReply(244);
        targets.emplace_back(target, name.back() == '/' ? nullptr : &bytes);
    }
    for (auto& [target, bytes] : targets) {
        // Folders of the entry's path are made as needed.
        for (size_t at = target.find('/', 1); at != std::string::npos;
             at = target.find('/', at + 1))
            dirs_.insert(target.substr(0, at));
        // An entry whose path already exists as the other kind is skipped, and the reply is still
        // OK.
        if (bytes && !dirs_.count(target))
            files_[target] = std::move(*bytes);
        else if (!bytes && !files_.count(target))
            dirs_.insert(target);
    }
    return okReply();
}

// Unlike putFile, this needs the parent folder to exist already. An existing file is replaced. An
// empty name resolves to the current folder and is refused as a folder.
bool CDeviceState::storeFile(unsigned session, const std::string& name, std::string bytes) {
    const std::string path = resolve(session, name);
    if (path.empty() || path == "/" || !dirs_.count(parentOf(path)) || dirs_.count(path))
        return false;
    files_[path] = std::move(bytes);
    return true;
}

std::string CDeviceState::fileCommand(unsigned session, const vcicmd::CommandLine& c) {
    const std::string arg = c.rest;
    const std::string path = arg.empty() ? "" : resolve(session, arg);
    const std::string& sub = c.sub;
    // PWD, GETSPACE and VERSION take no path, so they are answered before the argument checks.
    if (sub == "PWD") return okReply(cwd(session));
    if (sub == "GETSPACE") {
        long long used = 0;
        for (const auto& [p, bytes] : files_)
            used += (long long)bytes.size();
        return okReply(std::to_string(used > kFreeSpace ? 0 : kFreeSpace - used));
    }
    if (sub == "VERSION") {
        // Asking for the version also writes this file, so later LIST and DOWNLOAD commands find
        // it.
        files_["/VERSION.TXT"] = "simvci V12\n";
        return okReply("V12");
    }
    // Past this block only LIST can have an empty path; it then uses the current folder.
    if (arg.empty()) {
        if (sub != "LIST") return errorReply(vcicmd::RC_WRONG_PARAMETER_COUNT);
    } else if (path.empty()) {
        return errorReply(242);
    }
    if (sub == "CHDIR") {
        if (!dirs_.count(path)) return errorReply(242);
        cwd_[session] = path;
        return okReply();
    }
    if (sub == "MKDIR") {
        if (dirs_.count(path) || files_.count(path)) return errorReply(245);
        if (!dirs_.count(parentOf(path))) return errorReply(242);
        dirs_.insert(path);
        return okReply();
    }
    if (sub == "RMDIR") {
        if (!dirs_.count(path) || path == "/") return errorReply(242);
        // Looking at direct children is enough, because anything deeper has its own folder in
        // dirs_ that counts as a child here.
        for (const auto& [p, bytes] : files_)
            if (parentOf(p) == path) return errorReply(243);
        for (const std::string& d : dirs_)
            if (d != path && parentOf(d) == path) return errorReply(243);
        dirs_.erase(path);
        // Other sessions may be in the removed folder too; moving them to its parent keeps their
        // current folder an existing one.
        for (auto& [s, dir] : cwd_)
            if (dir == path) dir = parentOf(path);
        return okReply();
    }
    if (sub == "DELETE") {
        // Removes the files directly in the current folder; subfolders and their contents stay.
        if (arg == "*") {
            const std::string dir = cwd(session);
            for (auto it = files_.begin(); it != files_.end();)
                it = parentOf(it->first) == dir ? files_.erase(it) : std::next(it);
            return okReply();
        }
        return files_.erase(path) ? okReply() : errorReply(242);
    }
    if (sub == "LIST") {
        const std::string dir = arg.empty() || arg == "*" ? cwd(session) : path;
        if (files_.count(dir)) return okReply(listLine(1, dir));
        if (!dirs_.count(dir)) return errorReply(242);
        std::string text = "0 drwxr-xr-x . 0\n0 drwxr-xr-x .. 0";
        // One numbering runs through the folders and then the files, each group in the path order
        // of its container.
        int index = 1;
        for (const std::string& d : dirs_)
            if (d != dir && parentOf(d) == dir) text += "\n" + listLine(index++, d);
        for (const auto& [p, bytes] : files_)
            if (parentOf(p) == dir) text += "\n" + listLine(index++, p);
        return okReply(text);
    }
    if (sub == "DOWNLOAD") {
        auto f = files_.find(path);
        if (f == files_.end()) return errorReply(242);
        std::string text;
        const auto* bytes = reinterpret_cast<const uint8_t*>(f->second.data());
        // Each piece is encoded separately and put on its own line; the last one may be shorter.
        for (size_t at = 0; at < f->second.size(); at += vcicmd::kUploadPieceBytes) {
            if (at) text += '\n';
            const size_t n = std::min(vcicmd::kUploadPieceBytes, f->second.size() - at);
            vcicmd::base64Append(text, bytes + at, n);
        }
        return okReply(text);
    }
    if (sub == "VERIFY") return files_.count(path) ? okReply() : errorReply(242);
    return "";
}

std::string CDeviceState::valueCommand(const vcicmd::CommandLine& c) {
    const bool set = c.sub.rfind("SET", 0) == 0;
    const bool get = c.sub.rfind("GET", 0) == 0;
    if (!set && !get) return "";
    // Cutting off the three letters makes GET and SET share a key: SETIPADDR in group LAN gives
    // "LAN IPADDR".
    std::string key = c.group + " " + c.sub.substr(3);
    // WLAN addresses and names are kept per mode word.
    const bool perMode = c.group == "WLAN" && (key == "WLAN IPADDR" || key == "WLAN ESSID");
    // The first argument becomes part of the key, so the value starts at the second: "WLAN
    // SETESSID X home net" stores "home net" under "WLAN ESSID X".
    if (perMode) {
        if (c.args.empty()) return errorReply(vcicmd::RC_WRONG_PARAMETER_COUNT);
        key += " " + c.args[0];
    }
    if (set) {
        values_[key] = joined(c.args, perMode ? 1 : 0);
        return okReply();
    }
    auto it = values_.find(key);
    // okReply would replace an empty text with the standard one; formatReply is called directly so
    // that an unset value goes out as empty.
    return vcicmd::formatReply(vcicmd::RC_OK, it == values_.end() ? "" : it->second);
}

} // namespace simvci
