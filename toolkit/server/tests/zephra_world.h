// What the Zephra tests share: the connect library's stand-ins installed into a library folder
// of the test's own, their script in the test's VCI_SIM_DIR, and the command server that the
// stand-in starts at an entry's loopback address. The including target defines ZEPHRA_FULL and
// ZEPHRA_PARTIAL.
#pragma once
#include "testkit/LogWait.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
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
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t host = 0x7F000000u | (random() & 0x00FFFFFEu) | 1u;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(4349);
        a.sin_addr.s_addr = htonl(host);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) ::close(fd);
        char text[INET_ADDRSTRLEN] = {};
        if (free) return inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    }
    return "";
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
