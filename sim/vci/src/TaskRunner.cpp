/*
 * Runs one user task at a time as a child process, with pid_ above zero marking a child not yet
 * reaped. Starting ends the previous child, merges the environment and spawns the program. Waiting
 * for readiness polls the kernel's socket table and the child's exit in turn, so a task that dies
 * early ends the wait at once.
 */
#include "TaskRunner.h"

#include "platform/clock.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace simvci {

bool CTaskRunner::start(const std::string& name, const std::map<std::string, std::string>& env) {
    auto it = tasks.find(name);
    if (it == tasks.end()) return false;
    // The lookup comes first, so an unknown name leaves the running task alone.
    stop();
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // Inherited variables that the caller also sets are dropped here, so each such key reaches
        // the child once, with the caller's value.
        if (!env.count(key)) envText.push_back(entry);
    }
    for (const auto& [key, value] : env)
        envText.push_back(key + "=" + value);
    // Pointers are taken only once envText is complete, since a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp, argv;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = it->second.program;
    std::vector<std::string> args = it->second.args;
    argv.push_back(program.data());
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (r != 0) {
        // posix_spawn returns its error number instead of setting errno, which callers read.
        errno = r;
        return false;
    }
    pid_ = pid;
    return true;
}

namespace {

// Whether the kernel's table of IPv4 TCP sockets holds one listening on address:port. Its
// addresses are the raw network-order words in hexadecimal, its ports in host order.
bool listening(in_addr address, uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        unsigned slot = 0, localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0,
                 state = 0;
        if (std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X", &slot, &localAddress, &localPort,
                        &remoteAddress, &remotePort, &state) != 6)
            continue;
        constexpr unsigned kListen = 0x0A;
        if (state == kListen && localPort == port &&
            (localAddress == address.s_addr || localAddress == INADDR_ANY))
            return true;
    }
    return false;
}

} // namespace

bool CTaskRunner::waitUntilListening(const std::string& address, uint16_t port,
                                     uint32_t timeoutMs) {
    in_addr a{};
    if (pid_ <= 0 || inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    const uint64_t until = plat::monoMs() + timeoutMs;
    while (!listening(a, port)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped now, so its pid may be reused; forgetting it keeps stop() from
            // signalling a stranger.
            pid_ = -1;
            return false;
        }
        if (plat::monoMs() >= until) return false;
        plat::sleepMs(5);
    }
    return true;
}

bool CTaskRunner::stop() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    const uint64_t until = plat::monoMs() + 2000;
    // Zero means still running; any other result, an error included, ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (plat::monoMs() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        plat::sleepMs(10);
    }
    pid_ = -1;
    return true;
}

} // namespace simvci
