/*
 * Lists the current user's other processes and ends one on request, using /proc and signals.
 * ownProcesses takes a snapshot, so an entry may be gone by the time it is used. endProcess asks
 * with SIGTERM, waits through waitEnded and then forces with SIGKILL. Its end test, hasEnded, also
 * collects this process's own finished children, which would otherwise stay visible as zombies.
 */
#include "platform/proc_list.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

std::string procFile(int pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::string executableName(int pid) {
    char buf[4096];
    const ssize_t n = readlink(procFile(pid, "exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string path(buf, size_t(n));
        // Linux adds this suffix once the file of a running program is removed or replaced:
        // "/opt/tool (deleted)" still gives "tool".
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return baseName(path);
    }
    // Used when the exe link cannot be read. The kernel keeps only 15 characters here, so a long
    // name comes back shortened.
    std::ifstream comm(procFile(pid, "comm"));
    std::string name;
    std::getline(comm, name);
    return name;
}

// Gone, or a zombie that only waits for its parent.
bool hasEnded(int pid) {
    reapChildren();
    // Signal 0 only tests for existence. An error other than ESRCH, such as EPERM, means that the
    // process is still there.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat(procFile(pid, "stat"));
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may itself contain ')' or blanks, so the last ')'
    // is used. In "12 (a) b) Z 1" the state is two characters after it.
    const size_t close = line.rfind(')');
    const bool zombie =
        close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    // It may have ended just after the first collection; one of our own is collected now, so no
    // entry is left behind once it counts as ended.
    if (zombie) reapChildren();
    return zombie;
}

bool waitEnded(int pid, uint32_t ms) {
    const uint64_t deadline = monoMs() + ms;
    for (;;) {
        if (hasEnded(pid)) return true;
        if (monoMs() >= deadline) return false;
        sleepMs(10);
    }
}

} // namespace

std::vector<ProcessEntry> ownProcesses() {
    std::vector<ProcessEntry> out;
    DIR* dir = opendir("/proc");
    if (!dir) return out;
    const uid_t me = getuid();
    const int self = getpid();
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Names such as "self" stop strtol before their end and are skipped, which leaves the
        // numbered process directories.
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        struct stat st {};
        // A process that ended since readdir fails here and is left out.
        if (stat(procFile(int(pid), "").c_str(), &st) != 0 || st.st_uid != me) continue;
        out.push_back({int(pid), executableName(int(pid))});
    }
    closedir(dir);
    return out;
}

bool endProcess(int pid, uint32_t graceMs) {
    // 0 and negative numbers are refused because kill would signal whole groups of processes.
    // False is also the answer when the process was already gone.
    if (pid <= 0 || kill(pid, SIGTERM) != 0) return false;
    if (waitEnded(pid, graceMs)) return true;
    // ESRCH means it ended between the last check and the signal, which counts as success.
    if (kill(pid, SIGKILL) != 0) return errno == ESRCH;
    return waitEnded(pid, 2000);
}

} // namespace plat
