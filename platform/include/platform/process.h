// Starting other programs: posix_spawn with an argument vector (never a shell, so no argument
// is ever interpreted), only the standard descriptors passed on, and children reaped without
// making the caller wait.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// A standard-descriptor choice of SpawnOptions: the caller's own descriptor.
constexpr int kInheritFd = -1;
// A standard-descriptor choice of SpawnOptions: /dev/null.
constexpr int kNullFd = -2;

struct SpawnOptions {
    // What the child gets as descriptors 0, 1 and 2: kInheritFd, kNullFd or a descriptor of the
    // caller. Every other descriptor is closed in the child.
    int stdinFd = kInheritFd;
    int stdoutFd = kInheritFd;
    int stderrFd = kInheritFd;
    // Empty: the caller's current folder.
    std::string workingDir;
};

// Starts argv[0] (a path; PATH is not searched) with argv and the caller's environment.
// Gives the process id, or -1 with errno set. The child is remembered for reapChildren().
int spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Collects every child started here that has ended, without waiting; gives how many.
// spawnProcess() calls it too, so children never pile up as zombies for long.
size_t reapChildren();

// Waits at most timeoutMs (< 0: without limit) for a child started here. Gives its exit code
// (128 + signal number when a signal ended it), or nothing on time-out or for an unknown id.
std::optional<int> waitChild(int pid, int64_t timeoutMs);

} // namespace plat
