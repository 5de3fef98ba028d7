// The processes of the calling user, read from /proc, and ending one of them: the roles of the
// original's process snapshots and of closing a program by its windows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ProcessEntry {
    int pid = 0;
    std::string name; // base name of the executable file
};

// Every process of the calling user except the caller itself, in /proc order.
std::vector<ProcessEntry> ownProcesses();

// Asks the process to end (SIGTERM), waits up to graceMs and then kills it (SIGKILL). True when
// it has ended; false when it cannot be signalled.
bool endProcess(int pid, uint32_t graceMs);

} // namespace plat
