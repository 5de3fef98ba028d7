/*
 * Splits command lines, starts and ends programs, and holds the hook that shuts the server down.
 * TkRunProcess splits the line, adapts the program path to Linux, spawns it and may wait; the two
 * closing functions look a name up in the current process list. The hook is one atomic pointer:
 * TkSetServerShutdown sets it, its presence means the server runs, and TkEmergencyShutdown takes
 * it out before calling it.
 */
#include "tkcommon/process_tools.h"

#include "platform/proc_list.h"
#include "platform/process.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tkcommon/tk_trace.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tk {
namespace {

std::atomic<TkServerShutdown> g_shutdown{nullptr};

// A Windows program name names the same program here without ".exe".
std::string linuxProgramName(std::string name) {
    // A name that is just ".exe" is kept, since nothing would be left of it.
    if (name.size() > 4 && plat::equalsNoCase(name.substr(name.size() - 4), ".exe"))
        name.resize(name.size() - 4);
    return name;
}

std::string programPathOf(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    // An existing file keeps its ".exe"; the ending goes only when stat finds nothing under the
    // full name.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    return linuxProgramName(path);
}

const plat::ProcessEntry* findByName(const std::vector<plat::ProcessEntry>& all,
                                     const std::string& name) {
    const std::string wanted = plat::toUpperAscii(linuxProgramName(name));
    for (const auto& p : all)
        if (plat::toUpperAscii(p.name) == wanted) return &p;
    return nullptr;
}

} // namespace

std::vector<std::string> TkSplitCommandLine(const char* commandLine) {
    std::vector<std::string> out;
    if (!commandLine) return out;
    std::string current;
    // any marks that an argument has begun even when it is empty: a "b c" "" gives three
    // arguments, the last one empty.
    bool inQuotes = false, any = false;
    for (const char* p = commandLine;; ++p) {
        const char c = *p;
        if (c == '\0' || ((c == ' ' || c == '\t') && !inQuotes)) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
            if (c == '\0') break;
            continue;
        }
        // Backslash and quote make a literal quote; other backslashes stay, as in C:\dir.
        if (c == '\\' && p[1] == '"') {
            current += '"';
            ++p;
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else {
            current += c;
        }
        any = true;
    }
    return out;
}

int32_t TkRunProcess(const char* commandLine, bool wait, uint32_t* exitCode, uint32_t timeoutMs) {
    std::vector<std::string> argv = TkSplitCommandLine(commandLine);
    if (argv.empty()) return EINVAL;
    argv[0] = programPathOf(argv[0]);
    plat::SpawnOptions options;
    options.stdinFd = plat::kNullFd;
    const int pid = plat::spawnProcess(argv, options);
    if (pid < 0) return errno ? errno : EINVAL;
    if (!wait) return 0;
    // A timeoutMs of 0 becomes -1, a value no real timeout can have.
    const auto code = plat::waitChild(pid, timeoutMs == 0 ? -1 : int64_t(timeoutMs));
    if (!code) {
        // Still running (it stays detached) or not to be waited for.
        return 2;
    }
    if (exitCode) *exitCode = uint32_t(*code);
    return 0;
}

bool TkKillProcessByName(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n < 1 || n > 260) return false;
    const auto all = plat::ownProcesses();
    const plat::ProcessEntry* hit = findByName(all, name);
    // Nothing to end counts as success here, whereas CloseProcess returns false for it.
    if (!hit) return true;
    return plat::endProcess(hit->pid, C_ProcessTool::kCloseWaitMs);
}

bool C_ProcessTool::CloseProcess(const char* name) {
    if (!name || !*name) return false;
    const auto all = plat::ownProcesses();
    const plat::ProcessEntry* hit = findByName(all, plat::baseName(name));
    if (!hit) return false;
    return plat::endProcess(hit->pid, kCloseWaitMs);
}

void TkSetServerShutdown(TkServerShutdown shutdown) {
    g_shutdown = shutdown;
}

bool TkServerRunning() {
    return g_shutdown.load() != nullptr;
}

void TkEmergencyShutdown() {
    // exchange hands the pointer to one caller only, so two threads cannot both run the same
    // shutdown.
    if (const TkServerShutdown shutdown = g_shutdown.exchange(nullptr)) {
        TkTrace(kTraceError, "Emergency shutdown of DLL-Server");
        shutdown();
    }
}

} // namespace tk
