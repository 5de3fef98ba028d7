/*
 * Runs helper programs as child processes, with stdout and stderr going to one log file. The log
 * is also the start signal: after a start, the caller polls it for a ready text. pid_ ties the
 * methods together: it is positive while a child is still to be reaped, and goes back to -1 once
 * waitpid has collected it.
 */
#include "demo_process.h"

#include "platform/clock.h"
#include "platform/paths.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace demo {

// mkdtemp replaces the X characters in place, hence the writable, null-terminated copy.
std::string makePrivateFolder() {
    std::string tmpl = plat::joinPath(plat::tempDir(), "vdiag_XXXXXX");
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

bool CDemoProcess::start(const std::string& name, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& logFile) {
    std::string program = plat::joinPath(plat::dirName(plat::programPath()), name);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // An inherited variable that env also sets is left out, so the child sees each such name
        // once, with the caller's value.
        if (!env.count(kv.substr(0, kv.find('=')))) envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> argv{program.data()};
    std::vector<std::string> argStrings = args;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // These pointers refer into envStrings, which must not grow from here on.
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Truncating keeps waitForReady from finding an earlier run's ready text.
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    log_ = logFile;
    int r = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) pid_ = -1;
    return r == 0;
}

std::string CDemoProcess::waitForReady(const std::string& ready) {
    for (int waited = 0; pid_ > 0 && waited < 5000; waited += 10) {
        std::ifstream f(log_);
        std::stringstream s;
        s << f.rdbuf();
        if (s.str().find(ready) != std::string::npos) return s.str();
        // WNOHANG returns 0 while the child runs. Once reaped, its pid may be reused, so stop()
        // must not signal it.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1; // it ended before it got ready
            break;
        }
        plat::sleepMs(10);
    }
    return "";
}

void CDemoProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int CDemoProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    // A timeout of 0 still checks once; 30 checks at 0, 10, 20 and 30 ms.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    stop();
    return -1;
}

} // namespace demo
