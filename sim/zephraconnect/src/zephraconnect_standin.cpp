// A stand-in for the outside Zephra connect library, scripted by "zephra.ini" in VCI_SIM_DIR:
//   [List]         Entry1=<serial>,<logical number>,<state>,<address>   Entry2=...  (in turn,
//                  up to the first missing one; no Entry1: no list at all)
//   [Application]  Program=<path of simvci>   Start=1 (the start result; 0 starts nothing)
//                  Keyfinder=100 (the key finder's reply code)
//                  Args<serial>=<more simvci arguments, separated by blanks>
// Starting a VCI's command server runs simvci on the entry's address, port 4349, with a welcome
// line of the entry's number and serial; it writes "zephra_<serial>.out" and its process id to
// "zephra_<serial>.pid" there. Stopping ends that process. Every call is appended to
// "zephra.log" there, one line each. Built a second time without TkZphSetNetMode (the
// incomplete library of the tests).
#include "outside/zephra_connect.h"
#include "platform/ini_file.h"
#include "platform/proc_list.h"
#include "platform/process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;

std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : ".";
}

std::string ini() {
    return simDir() + "/zephra.ini";
}

void log(const std::string& line) {
    if (FILE* f = std::fopen((simDir() + "/zephra.log").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::vector<TkZphEntry> scriptedList() {
    std::vector<TkZphEntry> out;
    for (int i = 1;; ++i) {
        const std::string text =
            plat::profileString(ini(), "List", "Entry" + std::to_string(i), "");
        if (text.empty()) break;
        TkZphEntry e{};
        char address[56] = {};
        std::sscanf(text.c_str(), "%d,%d,%d,%55s", &e.serialNumber, &e.logicalNumber, &e.state,
                    address);
        std::memcpy(e.address, address, sizeof address);
        out.push_back(e);
    }
    return out;
}

std::string pidFile(int32_t serial) {
    return simDir() + "/zephra_" + std::to_string(serial) + ".pid";
}

int runningPid(int32_t serial) {
    FILE* f = std::fopen(pidFile(serial).c_str(), "r");
    if (!f) return -1;
    int pid = -1;
    if (std::fscanf(f, "%d", &pid) != 1) pid = -1;
    std::fclose(f);
    return pid > 0 && kill(pid, 0) == 0 ? pid : -1;
}

int32_t start(int32_t serial) {
    const int32_t result = plat::profileInt(ini(), "Application", "Start", 1);
    if (result == 0 || runningPid(serial) > 0) return result;
    const std::string program = plat::profileString(ini(), "Application", "Program", "");
    TkZphEntry entry{};
    for (const TkZphEntry& e : scriptedList())
        if (e.serialNumber == serial) entry = e;
    if (program.empty() || entry.serialNumber == 0) return 0;
    char welcome[80];
    std::snprintf(welcome, sizeof welcome, "100 LAN %02d %06d available V12 40",
                  int(entry.logicalNumber), int(serial));
    std::vector<std::string> argv{program, "--address", entry.address, "--port",
                                  "4349",  "--welcome", welcome};
    std::istringstream more(
        plat::profileString(ini(), "Application", "Args" + std::to_string(serial), ""));
    for (std::string word; more >> word;)
        argv.push_back(word);
    const std::string outName = simDir() + "/zephra_" + std::to_string(serial) + ".out";
    const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    plat::SpawnOptions options;
    options.stdinFd = plat::kNullFd;
    options.stdoutFd = out >= 0 ? out : plat::kNullFd;
    options.stderrFd = options.stdoutFd;
    const int pid = plat::spawnProcess(argv, options);
    if (out >= 0) ::close(out);
    if (pid < 0) return 0;
    if (FILE* f = std::fopen(pidFile(serial).c_str(), "w")) {
        std::fprintf(f, "%d\n", pid);
        std::fclose(f);
    }
    return result;
}

int32_t stop(int32_t serial) {
    const int pid = runningPid(serial);
    std::remove(pidFile(serial).c_str());
    if (pid <= 0) return 0;
    // A stopped application is gone when the call returns, also on a machine too busy for the
    // command server to finish within the grace time.
    plat::endProcess(pid, 5000);
    return 1;
}

} // namespace

STANDIN_EXPORT int32_t TkZphGetCurrentList(TkZphEntry** list, int32_t* count) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!list || !count) return 0;
    const std::vector<TkZphEntry> entries = scriptedList();
    log("list " + std::to_string(entries.size()));
    if (entries.empty()) return 0;
    *list = new (std::nothrow) TkZphEntry[entries.size()];
    if (!*list) return 0;
    std::memcpy(*list, entries.data(), entries.size() * sizeof(TkZphEntry));
    *count = int32_t(entries.size());
    return 1;
}

STANDIN_EXPORT int32_t TkZphFreeList(TkZphEntry* list) {
    std::lock_guard<std::mutex> g(g_lock);
    log("free");
    delete[] list;
    return 0;
}

STANDIN_EXPORT int32_t TkZphExecuteKeyfinder(int32_t serial) {
    std::lock_guard<std::mutex> g(g_lock);
    log("keyfinder " + std::to_string(serial));
    return plat::profileInt(ini(), "Application", "Keyfinder", 100);
}

STANDIN_EXPORT int32_t TkZphStartApplication(int32_t serial) {
    std::lock_guard<std::mutex> g(g_lock);
    const int32_t result = start(serial);
    log("start " + std::to_string(serial) + " " + std::to_string(result));
    return result;
}

STANDIN_EXPORT int32_t TkZphStopApplication(int32_t serial) {
    std::lock_guard<std::mutex> g(g_lock);
    const int32_t result = stop(serial);
    log("stop " + std::to_string(serial) + " " + std::to_string(result));
    return result;
}

#ifndef ZEPHRA_STANDIN_WITHOUT_NETMODE
STANDIN_EXPORT int32_t TkZphSetNetMode(int32_t serial, int32_t mode) {
    std::lock_guard<std::mutex> g(g_lock);
    log("netmode " + std::to_string(serial) + " " + std::to_string(mode));
    return 0;
}
#endif
