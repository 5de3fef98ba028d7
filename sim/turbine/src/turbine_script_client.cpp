/*
 * Sends one-line commands over a Unix stream socket and reads one-line answers. connect() has to
 * succeed first; send() adds the newline, ok() strips the status word, and count() turns what is
 * left into a number.
 */
#include "turbinesim/turbine_script_client.h"

#include "platform/net.h"

#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace turbsim {

CTurbineScript::~CTurbineScript() {
    if (fd_ >= 0) ::close(fd_);
}

bool CTurbineScript::connect(const std::string& path, int timeoutMs) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return false;
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, path.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each failed attempt gets a fresh socket and a 10 ms pause, so the caller may start before
    // the server listens.
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string CTurbineScript::send(const std::string& line) {
    if (fd_ < 0) return "";
    const std::string out = line + "\n";
    if (plat::sendAll(fd_, out.data(), out.size()) < 0) return "";
    std::string answer;
    char c = 0;
    // The 5000 ms limit applies to each byte, not to the whole answer.
    while (plat::waitReadable(fd_, 5000) > 0 && ::recv(fd_, &c, 1, 0) == 1) {
        if (c == '\n') return answer;
        answer.push_back(c);
    }
    return "";
}

std::string CTurbineScript::ok(const std::string& line) {
    const std::string a = send(line);
    if (a == "ok") return "";
    if (a.rfind("ok ", 0) == 0) return a.substr(3);
    // The "!" marks a failure: "ok 12" returns "12", "bad" returns "!bad", and no answer at all
    // returns "!".
    return "!" + a;
}

long CTurbineScript::count(const std::string& key) {
    const std::string a = ok("count " + key);
    if (a.empty() || a[0] == '!') return -1;
    return std::strtol(a.c_str(), nullptr, 10);
}

} // namespace turbsim
