/*
 * Writes the API log: start() applies level, file name, file count and flush setting and opens the
 * first numbered file, and stop() closes it. log() and logForLink() both end in vlogForLink(),
 * which drops lines whose level is not enabled, puts the mark from buildMark() before the text and
 * adds time, level and thread id. When the file has outgrown its limit, the same call rotates the
 * numbered files. fileLock_ is held while the file is opened, written or rotated, and is recursive
 * because those steps call back into log() and rotatedFile(). numberingLock_ covers the numbers
 * given to links and threads.
 */
#include "pducore/Logger.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <textfmt/hex_text.h>
#include <platform/paths.h>

#include "pducore/LibraryPath.h"
#include "pducore/Settings.h"

#include "pducore/Immortal.h"

namespace pdu {

namespace {

// Indexed by the level number, so a new level needs its name at the matching position. Shorter
// names are padded to seven characters to keep the text after them in one column.
const char* const kLevelNames[] = {"LOG_INVALID", "OFF    ", "FATAL  ", "ERROR  ",
                                   "PROFILE",     "WARNING", "INFO   ", "DEBUG  ",
                                   "TRACE  ",     "ALL    ", "FIRMW  "};

// The level must be a valid index here, since only levelName() checks the range.
std::string trimmedLevelName(uint32_t level) {
    std::string n = kLevelNames[level];
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    return n;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool isAbsolute(const std::string& name) {
    return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

} // namespace

long currentThreadId() {
    return long(syscall(SYS_gettid));
}

CLogger& CLogger::getInstance() {
    return processInstance<CLogger>().get([] { return std::make_unique<CLogger>(); });
}

void CLogger::destroyInstance() {
    processInstance<CLogger>().destroy();
}

CLogger::CLogger() = default;

// stop() leaves the file open when the level is off, so a file still open afterwards is closed
// here.
CLogger::~CLogger() {
    stop();
    if (file_) std::fclose(file_);
}

// A case-insensitive prefix is enough and the lowest matching level wins: "warn" gives WARNING,
// while "warnings" is longer than the name and gives 0. An empty name matches the first level
// tried.
uint32_t CLogger::levelFromName(const std::string& name) {
    for (uint32_t level = kLevelOff; level <= kLevelAll; ++level) {
        const std::string n = trimmedLevelName(level);
        if (name.size() <= n.size() && strncasecmp(n.c_str(), name.c_str(), name.size()) == 0)
            return level;
    }
    return 0;
}

const char* CLogger::levelName(uint32_t level) {
    return level <= kLevelFirmware ? kLevelNames[level] : kLevelNames[0];
}

std::string CLogger::resolveFileName(const std::string& name) {
    if (isAbsolute(name)) return name;
    return CSettings::getInstance().getFolder() + name;
}

// Returns 0 for a usable name, otherwise a code for the reason. The dot must be among the last
// four characters: "a.txt" passes, "a.json" gives 3.
int CLogger::checkFileName(const std::string& name) {
    if (name.empty()) return 2;
    if (name.find('.', name.size() >= 4 ? name.size() - 4 : 0) == std::string::npos) return 3;
    if (name.find('%') != std::string::npos) return 4;
    const std::string path = resolveFileName(name);
    // Has to be asked before fopen(), because mode "a" creates a missing file.
    const bool existed = fileExists(path);
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return 5;
    std::fclose(f);
    // Only a file that this check created goes again: an existing log keeps its lines.
    if (!existed) std::remove(path.c_str());
    return 0;
}

bool CLogger::isValidFilesMax(const std::string& value) {
    uint32_t n = 0;
    // Zero is refused because rotateLocked() counts down from filesMax_ - 1, which would wrap
    // around.
    return textfmt::parseDecimal(value, 1000, n) && n >= 1;
}

bool CLogger::setLevel(const std::string& name) {
    const uint32_t level = levelFromName(name);
    if (level == 0) return false;
    level_ = level;
    return true;
}

bool CLogger::setFileName(const std::string& name) {
    if (checkFileName(name) != 0) return false;
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    baseFile_ = resolveFileName(name);
    // The path is split so that rotatedFile() can put a number before the extension:
    // "/tmp/api.log" becomes "/tmp/", "api" and ".log", and file 2 is "/tmp/api_2.log".
    const std::string dir = plat::dirName(baseFile_);
    folder_ = dir.empty() ? std::string() : dir + "/";
    const std::string file = plat::baseName(baseFile_);
    const size_t dot = file.find_last_of('.');
    stem_ = dot == std::string::npos ? file : file.substr(0, dot);
    extension_ = dot == std::string::npos ? std::string() : file.substr(dot);
    return true;
}

bool CLogger::setFilesMax(const std::string& value) {
    if (!isValidFilesMax(value)) return false;
    filesMax_ = uint16_t(std::atoi(value.c_str()));
    return true;
}

// Accepts any text and returns true so that start() can chain it with the other setters.
bool CLogger::setFlush(const std::string& value) {
    flush_ = isOn(value);
    return true;
}

std::string CLogger::rotatedFile(uint32_t n) {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%u", n);
    return folder_ + stem_ + buf + extension_;
}

std::string CLogger::getActiveFile() {
    return rotatedFile(1);
}

// The caller holds fileLock_ and has closed the former file, since file_ is overwritten.
bool CLogger::openActiveLocked(const char* mode) {
    file_ = std::fopen(getActiveFile().c_str(), mode);
    return file_ != nullptr;
}

// The setters run in order and stop at the first refusal; settings accepted before it stay in
// force. With the level off, start succeeds without opening a file.
bool CLogger::start(const std::string& fileName, const std::string& levelName,
                    const std::string& filesMax, const std::string& flush) {
    bool ok =
        setLevel(levelName) && setFileName(fileName) && setFilesMax(filesMax) && setFlush(flush);
    if (ok && level_ == kLevelOff) return true;
    if (ok) {
        std::lock_guard<std::recursive_mutex> lock(fileLock_);
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
        startName_ = fileName;
        ok = openActiveLocked(CSettings::getInstance().isLogOverwrite() ? "w+" : "a+");
        if (ok)
            log(kLevelInfo,
                "PDUAPI LOG STARTED (DLL path=%s ,LogLevel=%s, LogFileName=%s, LogFilesMax=%d)",
                libraryPath().c_str(), trimmedLevelName(level_).c_str(), fileName.c_str(),
                int(filesMax_));
    }
    if (!ok) log(kLevelError, "Initialization of logfile '%s' failed!", baseFile_.c_str());
    return ok;
}

bool CLogger::stop() {
    if (level_ == kLevelOff) return true;
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (!file_) return false;
    log(kLevelInfo, "PDUAPI LOG STOPPED");
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

std::string CLogger::buildMark(uint32_t linkKey) {
    std::lock_guard<std::recursive_mutex> lock(numberingLock_);
    const long tid = currentThreadId();
    const char* service = nullptr;
    if (rxThread_ && tid == rxThread_)
        service = "Rx ";
    else if (txThread_ && tid == txThread_)
        service = "Tx ";
    else if (cbThread_ && tid == cbThread_)
        service = "Cb ";
    if (service) {
        // As wide as the link numbers in use.
        int pad = 0;
        // With nextNumber_ at 100 the pad is one blank, so " Rx " is as wide as "100 "; at 1000 it
        // is two.
        for (uint32_t limit = 100; nextNumber_ >= limit && pad < 5; limit *= 10)
            ++pad;
        return std::string(size_t(pad), ' ') + service;
    }
    char buf[16];
    // These three key values get no number of their own; log() passes 0.
    if (linkKey != 0 && linkKey != 0xFFFFFFFFu && linkKey != 0xFFFFFFFEu) {
        if (linkKey != lastLinkKey_) {
            auto it = linkNumbers_.find(linkKey);
            if (it != linkNumbers_.end()) {
                currentNumber_ = it->second;
            } else {
                currentNumber_ = nextNumber_;
                linkNumbers_[linkKey] = nextNumber_;
                // The counter returns to 1 before it reaches 0xFFFFFFFE, so 0 is not handed out.
                if (++nextNumber_ == 0xFFFFFFFEu) nextNumber_ = 1;
            }
            lastLinkKey_ = linkKey;
        }
        if (tid != lastNumberedThread_) {
            threadNumbers_[tid] = currentNumber_;
            lastNumberedThread_ = tid;
        }
        std::snprintf(buf, sizeof buf, "%02u ", currentNumber_);
        return buf;
    }
    // Without a usable key, a change of thread looks up the number stored for the new thread. A
    // thread that has none gets an empty mark.
    if (!linkNumbers_.empty()) {
        if (tid != lastNumberedThread_) {
            auto it = threadNumbers_.find(tid);
            if (it == threadNumbers_.end()) return std::string();
            currentNumber_ = it->second;
            lastNumberedThread_ = tid;
        }
        std::snprintf(buf, sizeof buf, "%02u ", currentNumber_);
        return buf;
    }
    return std::string();
}

void CLogger::vlogForLink(uint32_t level, uint32_t linkKey, const char* format, va_list args) {
    if (!isEnabled(level) || !format) return;
    const std::string mark = buildMark(linkKey);
    char line[kLineBuffer];
    const size_t markLen = std::min(mark.size(), kLineBuffer - 1);
    std::memcpy(line, mark.data(), markLen);
    const int n = std::vsnprintf(line + markLen, kLineBuffer - markLen, format, args);
    // vsnprintf() returns the length it needed, so a value that reaches the room left means a cut
    // line. The dots replace its last three characters and leave the terminator in the last byte.
    if (n >= 0 && size_t(n) >= kLineBuffer - markLen)
        std::memcpy(line + kLineBuffer - 4, "...", 3);
    else if (n < 0)
        line[markLen] = '\0';

    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (!file_) return;
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    struct tm tm {};
    localtime_r(&tv.tv_sec, &tm);
    std::fprintf(file_, "%4d-%02d-%02d %02d:%02d:%02d.%03d %s [%04ld] %s\n", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 int(tv.tv_usec / 1000), levelName(level), currentThreadId(), line);
    if (flush_) std::fflush(file_);
    // Checked after the write, so a file can exceed the limit by its last line.
    const long pos = std::ftell(file_);
    if (pos > long(rotationKiB_) * 1024) rotateLocked();
}

void CLogger::log(uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogForLink(level, 0, format, args);
    va_end(args);
}

void CLogger::logForLink(uint32_t level, uint32_t linkKey, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlogForLink(level, linkKey, format, args);
    va_end(args);
}

// The caller holds fileLock_ with file_ open. Files shift from the highest number down, so that no
// file is overwritten before it has moved: with filesMax_ 3, _3 is deleted, _2 becomes _3, _1
// becomes _2 and a new _1 is opened. With filesMax_ 1 only the deletion happens.
bool CLogger::rotateLocked() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) return false;
    bool ok = true;
    std::remove(rotatedFile(filesMax_).c_str());
    for (uint32_t n = uint32_t(filesMax_) - 1; n >= 1; --n) {
        const std::string from = rotatedFile(n);
        const std::string to = rotatedFile(n + 1);
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            // Other errors are passed over, such as a missing file while fewer than filesMax_
            // exist.
            if (errno == EINVAL || errno == EACCES) {
                log(kLevelError, "renaming of log file '%s' to '%s' failed", from.c_str(),
                    to.c_str());
                ok = false;
                break;
            }
        }
    }
    // If a failed rename left the active file in place, append mode continues it instead of
    // erasing it.
    if (!openActiveLocked("a+")) {
        log(kLevelError, "Initialization of logfile '%s' failed!", baseFile_.c_str());
        return false;
    }
    return ok;
}

} // namespace pdu
