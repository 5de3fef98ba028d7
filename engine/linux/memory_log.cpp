/*
 * Takes readings from the proc file system and keeps them in the shared array mem, from which
 * memoryLogging builds one trace message. getPidCsd and getFreeMemory(1) have to run first, as
 * main does at start-up, because the server's size and the percentage rest on their values.
 * memoryLogging then refreshes the current readings, and fieldKb picks the number out of the text
 * of both meminfo and status.
 */
#include "memory_log.h"

#include "pdu_engine.h"
#include "board_files.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

int32_t mem[6] = {0, 0, 0, 0, 0, 0};

namespace {

constexpr const char* CSD_PROGRAM = "/csd/bin/csd";

// The number behind "key:" (blanks skipped) in the first line of text that carries the key
// at its start; -1 when no line does. Lines are looked at only up to their first 127 bytes.
int32_t fieldKb(const std::string& text, const char* key) {
    size_t keyLen = strlen(key);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // The cut limits only the comparison and the number; the next search position comes from
        // the uncut end, so the rest of a long line is not taken for a line of its own.
        std::string line = text.substr(at, std::min<size_t>(end - at, 127));
        if (line.compare(0, keyLen, key) == 0) {
            const char* p = line.c_str() + keyLen;
            while (*p == ' ' || *p == '\t')
                ++p;
            // A matching key without a digit behind it does not end the search: the following
            // lines are still tried.
            if (isdigit(static_cast<unsigned char>(*p))) {
                long v = strtol(p, nullptr, 10);
                return v > INT32_MAX ? INT32_MAX : int32_t(v);
            }
        }
        at = end + 1;
    }
    return -1;
}

} // namespace

int getPidCsd() {
    std::string procDir = plat::boardPath("/proc");
    DIR* d = opendir(procDir.c_str());
    if (!d) return 0;
    int32_t found = -1;
    while (dirent* e = readdir(d)) {
        if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::string path = "/proc/" + std::string(e->d_name) + "/cmdline";
        std::string cmdline;
        if (!plat::readBoardFile(path.c_str(), &cmdline, 127)) continue;
        // The program path: the arguments behind it are separated by zero bytes.
        std::string word = cmdline.substr(0, cmdline.find_first_of(std::string(" \n\0", 3)));
        // The whole word has to match, so a path that merely begins with the program's path, such
        // as /csd/bin/csd2, is passed over.
        if (word == CSD_PROGRAM) {
            found = int32_t(strtol(e->d_name, nullptr, 10));
            break;
        }
    }
    closedir(d);
    mem[MEM_PID_CSD] = found;
    return found != -1 ? 1 : 0;
}

int getPidProtocol() {
    mem[MEM_PID_PROTOCOL] = int32_t(getpid());
    return 1;
}

int getFreeMemory(int which) {
    std::string text;
    int32_t v = plat::readBoardFile("/proc/meminfo", &text) ? fieldKb(text, "MemFree:") : -1;
    mem[which == 1 ? MEM_FREE_AT_START : MEM_FREE_NOW] = v;
    return 1;
}

int getUsedMemory(int pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::string text;
    int32_t v = plat::readBoardFile(path.c_str(), &text, 16384) ? fieldKb(text, "VmSize:") : -1;
    // The size is filed by comparing pid with the stored ids, so these must be set before the
    // call; the size of another process is dropped.
    if (pid == mem[MEM_PID_CSD]) mem[MEM_VM_CSD] = v;
    if (pid == mem[MEM_PID_PROTOCOL]) mem[MEM_VM_PROTOCOL] = v;
    return 1;
}

int32_t MEM_iFreePercent() {
    int64_t start = mem[MEM_FREE_AT_START], now = mem[MEM_FREE_NOW];
    // More than about 21 GB free would overflow 32 bits.
    if (start <= 0 || now < 0) return -1;
    // Integer division drops the fraction: 150000 kB now against 200000 kB at start gives 75, and
    // 2 against 3 gives 66.
    int64_t pct = now * 100 / start;
    return pct > INT32_MAX ? INT32_MAX : int32_t(pct);
}

void memoryLogging(const char* what) {
    getFreeMemory(2);
    getPidProtocol();
    // Without a command server its size stays unknown.
    if (mem[MEM_PID_CSD] == -1)
        mem[MEM_VM_CSD] = -1;
    else
        getUsedMemory(mem[MEM_PID_CSD]);
    getUsedMemory(mem[MEM_PID_PROTOCOL]);
    PDU_PutUserMsg_INFO(0,
                        "Phys. Memory on %s %d kB (%d%%); virtual used by process %d kB, by csd "
                        "%d kB",
                        what ? what : "", int(mem[MEM_FREE_NOW]), int(MEM_iFreePercent()),
                        int(mem[MEM_VM_PROTOCOL]), int(mem[MEM_VM_CSD]));
}
