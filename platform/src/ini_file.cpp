/*
 * Reads and edits INI files as a list of raw lines, so comments, blank lines and unknown text
 * survive a rewrite. Each lookup classifies the lines afresh; no parsed index has to be kept in
 * step with edits. The profile functions load the file for each call. Writers take a lock named
 * after the path and put a finished temporary file in place of the old one.
 */
#include "platform/ini_file.h"

#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace plat {

namespace {

constexpr int64_t kLockWaitMs = 5000;

// Other covers blank lines, comments and lines without '='; lookups pass over them and rewriting
// keeps them.
enum class Kind { Other, Header, Entry };

struct Line {
    Kind kind = Kind::Other;
    std::string name;  // section or key
    std::string value; // entries only
};

Line classify(std::string raw, bool first) {
    if (first && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    const std::string t = trimmed(raw);
    Line l;
    if (t.empty() || t[0] == ';') return l;
    if (t[0] == '[') {
        const size_t close = t.find(']');
        l.kind = Kind::Header;
        // Without a closing bracket the rest of the line is the name; text after the bracket is
        // ignored.
        l.name = trimmed(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return l;
    }
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return l;
    l.kind = Kind::Entry;
    l.name = trimmed(t.substr(0, eq));
    l.value = trimmed(t.substr(eq + 1));
    const size_t n = l.value.size();
    // Strips one pair of equal quotes, which keeps spaces inside them from being trimmed. The
    // length check leaves a value that is a single quote character as it is.
    if (n >= 2 && (l.value[0] == '"' || l.value[0] == '\'') && l.value[n - 1] == l.value[0])
        l.value = l.value.substr(1, n - 2);
    return l;
}

// The lock that serialises rewrites of one file across processes.
std::string lockNameOf(const std::string& path) {
    std::string full = path;
    if (!full.empty() && full[0] != '/') {
        char cwd[PATH_MAX];
        // Relative paths are completed first, so that processes in different folders do not share
        // a lock for different files of the same relative name.
        if (getcwd(cwd, sizeof cwd)) full = joinPath(cwd, full);
    }
    // Hashing gives a name of fixed length without slashes, whatever the path: "ini." and 16 hex
    // digits.
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : full)
        h = (h ^ c) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "ini.%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Writes a complete new file beside the old one and renames it over the path, so a reader opens
// either the old content or the new, not a part. The temporary file must be in the same folder
// because rename does not cross file systems.
bool replaceFile(const std::string& path, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    // The process id separates processes, the counter separates calls within one.
    const std::string tmp =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // write may take fewer bytes than asked for; the loop goes on from there.
        done += size_t(n);
    }
    // The data is flushed before the rename, so the path does not come to name a file whose
    // content has not reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
    std::remove(tmp.c_str());
    return false;
}

} // namespace

// Splits at line feeds and drops a carriage return before them. A final line feed adds no empty
// line: "a\nb\n" gives two lines. One CRLF anywhere makes text() write CRLF throughout.
IniFile IniFile::parse(const std::string& text) {
    IniFile f;
    size_t pos = 0;
    bool crlfSeen = false;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            crlfSeen = true;
        }
        f.lines_.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (crlfSeen) f.eol_ = "\r\n";
    return f;
}

IniFile IniFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty one, so lookups fall back and a first write
    // creates it.
    if (!in) return IniFile();
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

// Finds the first section of that name, compared without regard to case. The span runs from the
// header's index to one past the last line, which is the next header or the end of the file.
std::optional<IniFile::Span> IniFile::findSection(const std::string& section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line l = classify(lines_[i], i == 0);
        if (l.kind != Kind::Header || !equalsNoCase(l.name, section)) continue;
        size_t end = i + 1;
        while (end < lines_.size() && classify(lines_[end], false).kind != Kind::Header)
            ++end;
        return Span{i, end};
    }
    return std::nullopt;
}

// The first of several equal keys wins, for reading, changing and removing alike.
std::optional<size_t> IniFile::findKey(const Span& span, const std::string& key) const {
    for (size_t i = span.header + 1; i < span.end; ++i) {
        const Line l = classify(lines_[i], false);
        if (l.kind == Kind::Entry && equalsNoCase(l.name, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
    const auto span = findSection(section);
    if (!span) return std::nullopt;
    const auto at = findKey(*span, key);
    if (!at) return std::nullopt;
    return classify(lines_[*at], false).value;
}

// Changes the entry in place, adds it to an existing section, or appends a new section at the end,
// set off by a blank line if the last line is not blank.
void IniFile::set(const std::string& section, const std::string& key, const std::string& value) {
    const auto span = findSection(section);
    if (!span) {
        if (!lines_.empty() && !trimmed(lines_.back()).empty()) lines_.push_back(std::string());
        lines_.push_back("[" + section + "]");
        lines_.push_back(key + "=" + value);
        return;
    }
    if (const auto at = findKey(*span, key)) {
        // Keeps the spelling of the key in the file, but not the spaces around '=' or the old
        // quotes.
        lines_[*at] = classify(lines_[*at], false).name + "=" + value;
        return;
    }
    // After the section's last non-blank line, so blank separators stay in front of the next.
    size_t insert = span->end;
    // For [A], x=1, a blank line and [B], the span ends at 3 and insert moves back to 2, right
    // after x=1. The bound keeps the new entry below its header even in an empty section.
    while (insert > span->header + 1 && trimmed(lines_[insert - 1]).empty())
        --insert;
    lines_.insert(lines_.begin() + long(insert), key + "=" + value);
}

bool IniFile::removeKey(const std::string& section, const std::string& key) {
    const auto span = findSection(section);
    if (!span) return false;
    const auto at = findKey(*span, key);
    if (!at) return false;
    lines_.erase(lines_.begin() + long(*at));
    return true;
}

bool IniFile::removeSection(const std::string& section) {
    const auto span = findSection(section);
    if (!span) return false;
    // Takes the comments and blank lines up to the next header along with the entries.
    lines_.erase(lines_.begin() + long(span->header), lines_.begin() + long(span->end));
    return true;
}

// Names repeated in another case are listed once, in the spelling met first.
std::vector<std::string> IniFile::sectionNames() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line l = classify(lines_[i], i == 0);
        if (l.kind != Kind::Header) continue;
        appendUniqueNoCase(out, l.name);
    }
    return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
    std::vector<std::string> out;
    const auto span = findSection(section);
    if (!span) return out;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        const Line l = classify(lines_[i], false);
        if (l.kind != Kind::Entry) continue;
        appendUniqueNoCase(out, l.name);
    }
    return out;
}

// Every line gets an ending, so a file whose last line had none gains one when rewritten.
std::string IniFile::text() const {
    std::string out;
    for (const auto& l : lines_)
        out += l + eol_;
    return out;
}

std::string profileString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& fallback) {
    return IniFile::load(path).get(section, key).value_or(fallback);
}

// Reads a leading number and stops at the first character that is no digit: "12abc" gives 12,
// "-0x10" gives -16. Only empty text gives the fallback; text without a number, such as "abc",
// gives 0.
int32_t profileIntOf(const std::string& text, int32_t fallback) {
    const std::string t = trimmed(text);
    if (t.empty()) return fallback;
    size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    unsigned base = 10;
    if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint32_t v = 0;
    for (; i < t.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(t[i]));
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else
            break;
        v = v * base + d; // wraps like the system call's unsigned result
    }
    // Negating as unsigned avoids signed overflow; "4294967295" comes out as -1.
    return static_cast<int32_t>(negative ? 0u - v : v);
}

int32_t profileInt(const std::string& path, const std::string& section, const std::string& key,
                   int32_t fallback) {
    const auto v = IniFile::load(path).get(section, key);
    // The fallback serves a missing key here and an empty value inside profileIntOf().
    return v ? profileIntOf(*v, fallback) : fallback;
}

// A null key removes the whole section and a null value removes the key. Removing something absent
// still rewrites the file and succeeds.
bool writeProfileString(const std::string& path, const char* section, const char* key,
                        const char* value) {
    if (!section || path.empty()) return false;
    NamedMutex lock(lockNameOf(path));
    // Taken before loading, so that two writers cannot both start from the same content and lose
    // one change.
    if (!lock.lock(kLockWaitMs)) return false;
    IniFile f = IniFile::load(path);
    if (!key)
        f.removeSection(section);
    else if (!value)
        f.removeKey(section, key);
    else
        f.set(section, key, value);
    const bool ok = replaceFile(path, f.text());
    lock.unlock();
    return ok;
}

// Writes the object's whole content; the lock spans only the replacement, so entries that others
// saved after `file` was loaded are not merged in.
bool saveIniFile(const std::string& path, const IniFile& file) {
    if (path.empty()) return false;
    NamedMutex lock(lockNameOf(path));
    if (!lock.lock(kLockWaitMs)) return false;
    const bool ok = replaceFile(path, file.text());
    lock.unlock();
    return ok;
}

} // namespace plat
