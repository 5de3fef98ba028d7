/*
 * Writes event records either over TCP to a log service or to a local file. Init reads the
 * settings, picks the mode and tries it out: an unreachable service turns into file mode, and an
 * unusable folder or file turns logging off. Event and Upload then build one semicolon-separated
 * record and hand it to deliver. All of this shares one state behind a non-recursive mutex that
 * the public methods take, so the helpers expect it to be held already.
 */
#include "tkcommon/c_syslog.h"

#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tk {
namespace {

constexpr int kDefaultPort = 34560;
// A connect that gets no answer is given up after this long, so a record never hangs a caller.
constexpr int kConnectTimeoutMs = 3000;
// Limits the retries in sendRecord while bytes of a record are still unsent.
constexpr uint32_t kSendWindowMs = 1000;
// The upload identifiers that the monitoring service knows, one per record form.
constexpr const char* kUploadId11 = "5A1C0D3E9B7F42618E0C4D2B7A9F3E1C6B8D0A24";
constexpr const char* kUploadId10 = "C3E07B19A4D25F8E6071B3C9D4E2A5F8071C3B96";

// Indexed by lastError, so the order must match the codes 1 to 4 set below.
const char* const kErrorTexts[5] = {
    "No error set", "Invalid inputparameter", "SysMon server isn't available",
    "Log directory isn't available", "Can't create file in log directory"};

// The initial values are also the reset state, since Init and Exit assign State().
struct State {
    bool initialised = false;
    int32_t mode = kSysLogOff;
    int32_t lastError = 0;
    // Selects the record form, while versionText is only printed: a setting of 2.0 prints 2.0 but
    // uses the 1.1 form.
    bool version11 = true;
    std::string versionText = "1.1";
    std::string appName;
    std::string serverAddress = "127.0.0.1";
    int serverPort = kDefaultPort;
    // Milliseconds a connection may be reused; 0 opens a new one for each record.
    uint32_t lifeTime = 0;
    uint32_t connectTime = 0;
    int socket = -1;
    std::string logFilePath;
};

std::mutex g_lock; // serialises records; Init and Exit run while nobody sends
State g_state;

std::string setting(const std::string& file, const char* section, const char* key) {
    std::string v = plat::profileString(file, section, key, "");
    if (v.size() > 200) v.resize(200);
    return v;
}

void closeSocket() {
    if (g_state.socket >= 0) ::close(g_state.socket);
    g_state.socket = -1;
    g_state.connectTime = 0;
}

// Replaces any open connection. The address must be a numeric IPv4 address, as inet_pton resolves
// no host names.
bool connectService() {
    closeSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(g_state.serverPort));
    if (inet_pton(AF_INET, g_state.serverAddress.c_str(), &addr.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    plat::setReuseAddr(fd);
    // Non-blocking mode lets connect return at once, so that poll can limit the wait. The old
    // flags are put back once connected.
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // poll also reports the socket writable when the connect failed, so SO_ERROR decides. A
        // timeout or an interrupted poll counts as failure.
        if (poll(&p, 1, kConnectTimeoutMs) == 1 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            rc = 0;
    }
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, flags);
    g_state.socket = fd;
    if (g_state.lifeTime) g_state.connectTime = uint32_t(plat::monoMs());
    return true;
}

std::string latin1ToUtf8(const std::string& in) {
    std::string out;
    out.reserve(in.size() * 2);
    // Takes each byte as one Latin-1 character; those from 0x80 up become two bytes, so 0xE4 turns
    // into 0xC3 0xA4.
    for (unsigned char b : in) {
        if (b < 0x80) {
            out += char(b);
        } else {
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Runs with the lock held, so other callers wait through the connect and the send. A failure here
// does not change the mode; with no socket open, the next record tries to connect again.
bool sendRecord(std::string record) {
    // Unsigned subtraction stays right when the 32-bit clock wraps: connected at 4294967200 and
    // now at 100 gives 196 ms.
    if (g_state.lifeTime && g_state.socket >= 0 &&
        uint32_t(plat::monoMs()) - g_state.connectTime > g_state.lifeTime)
        closeSocket();
    if (g_state.socket < 0 && !connectService()) return false;
    if (g_state.version11) {
        // The cut comes before the conversion, so the bytes sent can number up to 65530: 32764
        // doubled plus the line end. The 1.0 form goes out unconverted and without a line end.
        if (record.size() > 32764) record.resize(32764);
        record = latin1ToUtf8(record + "\r\n");
    }
    const uint64_t start = plat::monoMs();
    size_t sent = 0;
    while (sent < record.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process. MSG_DONTWAIT is needed because the socket is blocking again, and a full buffer
        // would otherwise defeat the time limit.
        const ssize_t n = ::send(g_state.socket, record.data() + sent, record.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            closeSocket();
            return false;
        }
        if (n > 0) sent += size_t(n);
        if (sent < record.size()) {
            if (plat::monoMs() - start >= kSendWindowMs) break;
            sched_yield();
        }
    }
    // The 1.0 form always ends here, as Init reads a lifetime only for the other form.
    if (!g_state.lifeTime) closeSocket();
    return sent == record.size();
}

bool writeRecord(const std::string& record) {
    // Opening and closing for each record flushes it to the system at once, and the fclose result
    // reveals a failed flush.
    FILE* f = std::fopen(g_state.logFilePath.c_str(), "ab");
    if (!f) return false;
    const plat::LocalTime t = plat::localNow();
    const int ok = std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d.%03d;0x%04lX;%s\r\n", t.year,
                                t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                                (unsigned long)gettid(), record.c_str());
    return std::fclose(f) == 0 && ok > 0;
}

bool deliver(const std::string& record) {
    // Anything but service mode goes to the file, so callers must check usable() first.
    if (g_state.mode == kSysLogService) return sendRecord(record);
    return writeRecord(record);
}

bool usable() {
    return g_state.initialised && (g_state.mode == kSysLogService || g_state.mode == kSysLogFile);
}

// Appends text with ';' made ',' while the record stays below limit.
void appendText(std::string& record, const char* text, size_t limit) {
    // A semicolon separates fields, so one inside the text would shift those after it. The limit
    // counts the whole record, including what is already there.
    for (const char* p = text; *p && record.size() < limit; ++p)
        record += *p == ';' ? ',' : *p;
}

std::string fileNameOf(const char* path) {
    // Accepts both kinds of slash, whichever comes last.
    std::string s(path);
    const size_t at = s.find_last_of("\\/");
    return at == std::string::npos ? s : s.substr(at + 1);
}

void setUpFile(const std::string& settingsFile, const char* section) {
    const std::string append = setting(settingsFile, section, "SysLogFileAppend");
    std::string folder = setting(settingsFile, section, "SysLogPath");
    if (folder.empty()) {
        // Keeps code 2, so that an unreachable service is still reported when no fallback folder
        // is configured.
        if (g_state.lastError != 2) g_state.lastError = 3;
        g_state.mode = kSysLogOff;
        return;
    }
    for (char& c : folder)
        if (c == '\\') c = '/';
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) plat::makeDirs(folder);
    // Checks again after makeDirs, which also catches a path that exists but is not a folder.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        g_state.lastError = 3;
        g_state.mode = kSysLogOff;
        return;
    }
    if (folder.back() != '/') folder += '/';
    g_state.logFilePath = folder + g_state.appName + "_event.log";
    const bool appendMode = plat::equalsNoCase(append, "true") || append == "1";
    // Must be known before fopen, because "ab" creates a missing file and the session line belongs
    // only in one that was already there.
    const bool existed = ::stat(g_state.logFilePath.c_str(), &st) == 0;
    if (!appendMode && existed) std::remove(g_state.logFilePath.c_str());
    FILE* f = std::fopen(g_state.logFilePath.c_str(), "ab");
    if (!f) {
        g_state.lastError = 4;
        g_state.mode = kSysLogOff;
        return;
    }
    if (appendMode && existed)
        std::fputs("=============== Append new session =======================\r\n", f);
    std::fclose(f);
    g_state.mode = kSysLogFile;
}

} // namespace

// Returns 0 without touching anything if already initialised, so new settings need Exit first. A
// return of 1 does not mean that logging is on: GetMode tells whether the mode ended up off.
int32_t C_SysLog::Init(const char* appName, const char* settingsFile, const char* section) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_state.initialised) return 0;
    g_state = State();
    if (!appName || !*appName || !settingsFile || !*settingsFile || !section || !*section) {
        g_state.lastError = 1;
        return 0;
    }
    g_state.appName = appName;
    const std::string file = settingsFile;
    const std::string server = setting(file, section, "SysLogServer");
    if (plat::equalsNoCase(server, "SERVICE"))
        g_state.mode = kSysLogService;
    else if (plat::equalsNoCase(server, "FILE"))
        g_state.mode = kSysLogFile;
    const std::string version = setting(file, section, "SysLogVersion");
    g_state.versionText = version.empty() ? "1.1" : version;
    g_state.version11 = version != "1.0";
    if (g_state.mode == kSysLogService) {
        const std::string ip = setting(file, section, "SysLogIP");
        g_state.serverAddress = ip.empty() ? "127.0.0.1" : ip;
        const int port = std::atoi(setting(file, section, "SysLogPort").c_str());
        g_state.serverPort = port >= 1 && port <= 99999 ? port : kDefaultPort;
        if (g_state.serverPort > 65535) g_state.serverPort = kDefaultPort; // no such TCP port
        if (g_state.version11)
            g_state.lifeTime =
                uint32_t(std::atoi(setting(file, section, "SysLogLifeTime").c_str()));
        // Only a trial: the connection is closed again and the first record opens its own.
        if (connectService()) {
            closeSocket();
        } else {
            g_state.lastError = 2;
            g_state.mode = kSysLogFile;
        }
    }
    if (g_state.mode == kSysLogFile) setUpFile(file, section);
    g_state.initialised = true;
    return 1;
}

void C_SysLog::Exit() {
    std::lock_guard<std::mutex> g(g_lock);
    // Must come before the reset, which would lose the descriptor while it is still open.
    closeSocket();
    g_state = State();
}

// A null text sets error 1 but the record still goes out with that field empty. While logging is
// off, lastError keeps the value from Init.
int32_t C_SysLog::Event(const char* state, const char* function, const char* text1,
                        const char* text2, bool flag, const char* sourceFile, int32_t line) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!usable()) return 0;
    g_state.lastError = 0;
    if (!text1 || !text2) g_state.lastError = 1;
    char head[1024];
    // The temporary string from fileNameOf lives until this call ends, so its c_str() stays valid.
    std::snprintf(head, sizeof head, "%s;%s;%s;%s;fn:%s/file:%s/line:%d/thread:0x%04lX;",
                  g_state.versionText.c_str(), g_state.appName.c_str(),
                  state && *state ? state : "unknown", flag ? "true" : "false",
                  function && *function ? function : "unknown",
                  sourceFile && *sourceFile ? fileNameOf(sourceFile).c_str() : "unknown", int(line),
                  (unsigned long)gettid());
    std::string record = head;
    // Stops one byte early to leave room for the separator: a text1 that fills the record gives
    // 32763 plus 1, and text2 then adds nothing. The total of 32764 also matches the cut in
    // sendRecord.
    appendText(record, text1 ? text1 : "", 32763);
    record += ';';
    appendText(record, text2 ? text2 : "", 32764);
    while (!record.empty() && (record.back() == '\r' || record.back() == '\n'))
        record.pop_back();
    return deliver(record) ? 1 : 0;
}

int32_t C_SysLog::Upload() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!usable()) return 0;
    g_state.lastError = 0;
    // Both modes share this record, but in file mode it ends with an extra ERROR field.
    std::string record = g_state.versionText + ";" + g_state.appName + ";" +
                         (g_state.version11 ? kUploadId11 : kUploadId10) + ";Upload";
    if (g_state.mode == kSysLogFile) record += ";ERROR;";
    return deliver(record) ? 1 : 0;
}

int32_t C_SysLog::GetMode() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_state.mode;
}

int32_t C_SysLog::GetServerPort() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_state.serverPort;
}

int32_t C_SysLog::GetLastErrorText(char* buffer, int32_t size) {
    std::lock_guard<std::mutex> g(g_lock);
    const int32_t code = g_state.lastError;
    const char* text = kErrorTexts[code >= 0 && code <= 4 ? code : 0];
    // Copies only if the text and its terminator fit, otherwise the buffer stays untouched: "No
    // error set" needs a size of 13. The code is returned either way and is not cleared.
    if (buffer && size > 0 && int32_t(std::strlen(text)) < size) std::strcpy(buffer, text);
    return code;
}

} // namespace tk
