/*
 * Starts, opens and trims the two logs whose paths every process reads from the shared state. A
 * setter takes the trace mutex, clears the old path, stores the new one and opens the file once,
 * so that a new file gets its header. Later lines go through openLogForLine, which expects that
 * mutex to be held already and opens the file anew from the stored path. No stream is kept between
 * calls, so a changed path takes effect at the next line in each process.
 */
#include "log_files.h"

#include "trace_process.h"

#include "platform/local_time.h"
#include "vxtrace/vxtrace.h"

#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vxtrace {
namespace {

// Computer and user names are cut to this many characters.
constexpr size_t kNameChars = 126;

std::string computerName() {
    // The zeroed buffer keeps one byte out of gethostname's reach, so a name that is cut off still
    // ends with a null.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return std::string(buf).substr(0, kNameChars);
}

std::string userName() {
    std::string name;
    std::vector<char> buf(4096);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
    // tested before USER is tried. The strings of pw point into buf, hence the copy into name.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
        name = found->pw_name;
    else if (const char* env = std::getenv("USER"))
        name = env;
    return name.substr(0, kNameChars);
}

// Stores `path` in a shared path field; a path that does not fit leaves the field empty.
bool storePath(char (&field)[kPathChars], const std::string& path) {
    // Clearing comes first so that a refused path cannot leave the former one active. A path may
    // have at most kPathChars - 1 characters, which leaves room for the null.
    field[0] = '\0';
    if (path.size() >= kPathChars) return false;
    std::memcpy(field, path.c_str(), path.size() + 1);
    return true;
}

bool writeAll(std::FILE* f, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

// Creates `file` (truncating) with the header of the log at `logPath`.
std::FILE* createWithHeader(const std::string& file, const std::string& logPath,
                            const char* version) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // The stream is closed here on failure, so a caller gets either a stream past its header or
    // nullptr with nothing to close.
    if (f && !writeAll(f, logHeader(logPath, version))) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Opens the network log: new with its header, else cut to size first and appended to.
std::FILE* openNetworkLog(const std::string& path, const char* version) {
    if (!exists(path)) return createWithHeader(path, path, version);
    // The result is not needed: whether or not the log was cut, the line is appended to whatever
    // is at the path.
    trimNetworkLog(path, version);
    return std::fopen(path.c_str(), "ab");
}

} // namespace

std::string withSlashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The "Start" line holds the path, not a time; for a session log the stamp in the file name tells
// the moment.
std::string logHeader(const std::string& path, const char* version) {
    std::string h;
    if (version && *version) h += "Version : " + std::string(version) + "\n";
    h += "Start   : " + path + "\n";
    h += "Computer: " + computerName() + "\n";
    h += "User    : " + userName() + "\n";
    return h;
}

bool setSessionLog(const char* folder, const char* prefix, const char* version) {
    TraceProcess& p = TraceProcess::instance();
    TraceProcess::Lock lock(p);
    // A mutex that is not obtained counts as success with nothing changed, so true does not prove
    // that a log was started.
    if (!lock) return true;
    TraceSharedState& state = p.shared();
    // Cleared before the checks below, so a null prefix or the no-session-log flag ends the
    // running log and still returns true.
    state.sessionLogPath[0] = '\0';
    if (!prefix || p.flag(VXTRACE_MODE_NO_SESSION_LOG)) return true;
    const plat::LocalTime t = plat::localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d%02d.log", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    // Folder and prefix are joined as they are, so the folder must bring its separator: "/logs/"
    // and "Toolkit" at 07:08:09 on 5 March 2024 give "/logs/Toolkit_20240305_070809.log".
    const std::string path = withSlashes(std::string(folder ? folder : "") + prefix + stamp);
    // A path that does not fit the shared field is refused rather than cut to another file.
    if (!storePath(state.sessionLogPath, path)) return false;
    std::FILE* f = createWithHeader(path, path, version);
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool setNetworkLog(const char* path, const char* version) {
    TraceProcess& p = TraceProcess::instance();
    TraceProcess::Lock lock(p);
    if (!lock) return true;
    TraceSharedState& state = p.shared();
    state.networkLogPath[0] = '\0';
    // The network log needs its mode flag on at this moment; switching the flag on later does not
    // bring back a path cleared here.
    if (!path || !*path || !p.flag(VXTRACE_MODE_NETWORK_LOG)) return true;
    const std::string file = withSlashes(path);
    if (!storePath(state.networkLogPath, file)) return false;
    std::FILE* f = openNetworkLog(file, version);
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::FILE* openLogForLine(TraceSharedState& state, bool network) {
    const char* path = network ? state.networkLogPath : state.sessionLogPath;
    if (!path[0]) return nullptr;
    // The network log passes the size check at every line. The null version means that a log cut
    // or created at this point has no "Version" line in its header.
    return network ? openNetworkLog(path, nullptr) : std::fopen(path, "ab");
}

bool trimNetworkLog(const std::string& path, const char* version) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    std::string kept;
    bool cut = false;
    if (std::fseek(in, 0, SEEK_END) == 0) {
        const long size = std::ftell(in);
        // The comparison is signed so that a failed ftell, which gives -1, stays below the limit.
        // A log of 12 MiB is read from 7 MiB onwards; one of exactly 10 MiB is left alone.
        if (size > long(kNetLogLimitBytes) &&
            std::fseek(in, size - long(kNetLogKeepBytes), SEEK_SET) == 0) {
            std::string tail(kNetLogKeepBytes, '\0');
            tail.resize(std::fread(tail.data(), 1, tail.size(), in));
            const size_t lf = tail.find('\n');
            // The tail usually begins in the middle of a line, so everything up to the first line
            // feed is dropped; without a line feed the whole tail is kept.
            kept = lf == std::string::npos ? tail : tail.substr(lf + 1);
            cut = true;
        }
    }
    std::fclose(in);
    if (!cut) return false;
    // The new file is written aside and moved over the old one, so a failed write loses nothing.
    const std::string fresh = path + ".cut";
    std::FILE* out = createWithHeader(fresh, path, version);
    if (!out) return false;
    const bool ok = writeAll(out, kSkippedMarker) && writeAll(out, kept);
    // fclose is tested because buffered text may reach the disk only there. It stands first so
    // that the stream is closed in every case, and the rename runs only when all writing
    // succeeded.
    if (std::fclose(out) != 0 || !ok || std::rename(fresh.c_str(), path.c_str()) != 0) {
        std::remove(fresh.c_str());
        return false;
    }
    return true;
}

} // namespace vxtrace
