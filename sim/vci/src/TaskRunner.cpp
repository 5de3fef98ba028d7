#include "TaskRunner.h"

#include "platform/clock.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace simvci {

bool CTaskRunner::start(const std::string& name, const std::map<std::string, std::string>& env) {
    auto it = tasks.find(name);
    if (it == tasks.end()) return false;
    stop();
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key)) envText.push_back(entry);
    }
    for (const auto& [key, value] : env)
        envText.push_back(key + "=" + value);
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
        errno = r;
        return false;
    }
    pid_ = pid;
    return true;
}

bool CTaskRunner::stop() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    const uint64_t until = plat::monoMs() + 2000;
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
