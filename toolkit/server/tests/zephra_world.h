// What the Zephra tests share: the connect library's stand-ins installed into a library folder
// of the test's own, their script in the test's VCI_SIM_DIR, and the command server that the
// stand-in starts at an entry's loopback address. The including target defines ZEPHRA_FULL and
// ZEPHRA_PARTIAL.
#pragma once
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zephratest {

enum class Library { None, Partial, Full };

// The stand-in as "TkLoadZephraConnect.so" in folder (nothing for Library::None).
inline void installLibrary(Library library, const std::string& folder) {
    if (library == Library::None) return;
    std::filesystem::create_symlink(library == Library::Full ? ZEPHRA_FULL : ZEPHRA_PARTIAL,
                                    folder + "/TkLoadZephraConnect.so");
}

// Ends the command servers the stand-in started in simDir and a failed test left running.
inline void stopLeftoverServers(const std::string& simDir) {
    for (const auto& e : std::filesystem::directory_iterator(simDir))
        if (e.path().extension() == ".pid")
            if (const int pid = std::atoi(testkit::readFile(e.path()).c_str()); pid > 0)
                ::kill(pid, SIGTERM);
}

// A loopback address whose command-server port nothing listens on now.
inline std::string freeCommandServerAddress() {
    return testkit::freeLoopbackAddress(4349);
}

// The first line the command server at address:4349 sends; empty when nobody answers.
inline std::string welcomeAt(const std::string& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4349);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string line;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 5000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n')
            line += c;
    }
    if (fd >= 0) ::close(fd);
    return line;
}

} // namespace zephratest
