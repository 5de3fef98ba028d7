/*
 * Serves one board to TCP control and debug clients and, if a path is configured, to a Unix script
 * socket. Each listener has its own thread, which handles one connection at a time and passes
 * requests to the shared board. Control requests travel from serveControl() to the board, whose
 * returned action perform() carries out on the socket. start() opens the listeners before the
 * threads run; stop() raises the flag that every wait polls, joins the threads and only then
 * closes the listeners.
 */
#include "turbinesim/turbine_server.h"

#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace turbsim {
namespace {

// Longest single wait before the stop flag is looked at again, so an idle thread notices stop()
// within about 100 ms.
constexpr int kSliceMs = 100;

// Returns a listening descriptor that the caller owns, or -1 with error filled in and nothing left
// open.
int listenTcp(const std::string& address, uint16_t port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket failed";
        return -1;
    }
    plat::setReuseAddr(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for input on fd in slices, looking at the stop flag; 1 readable, 0 stopping.
int readable(int fd, const std::atomic<bool>& stopping) {
    while (!stopping) {
        // Any non-zero result ends the wait, a negative one included; the recv() that follows then
        // finds out what state the connection is in.
        const int r = plat::waitReadable(fd, kSliceMs);
        if (r != 0) return 1;
    }
    return 0;
}

// Exactly n bytes; false on the end of the connection or the stop.
bool readExact(int fd, uint8_t* to, size_t n, const std::atomic<bool>& stopping) {
    size_t got = 0;
    while (got < n) {
        if (!readable(fd, stopping)) return false;
        // TCP may deliver a message in pieces: if 3 of 8 bytes arrive, the next pass asks for 5
        // and stores them at to + 3.
        const ssize_t r = ::recv(fd, to + got, n - got, 0);
        if (r <= 0) {
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return false;
        }
        got += size_t(r);
    }
    return true;
}

// Gives up with -1 only when stopping; a failed accept just goes round again, so callers can treat
// a negative result as the end of their loop.
int acceptOne(int listenFd, const std::atomic<bool>& stopping) {
    while (!stopping) {
        if (plat::waitReadable(listenFd, kSliceMs) <= 0) continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return -1;
}

} // namespace

bool CTurbineServer::start(const ServerConfig& config, std::string& error) {
    controlListen_ = listenTcp(config.address, config.controlPort, error);
    if (controlListen_ < 0) return false;
    debugListen_ = listenTcp(config.address, config.debugPort, error);
    if (debugListen_ < 0) return false;
    // A configured port of 0 lets the system choose, so the real numbers are read back from the
    // bound sockets.
    controlPort_ = plat::localPort(controlListen_);
    debugPort_ = plat::localPort(debugListen_);
    if (!config.scriptPath.empty()) {
        scriptListen_ = plat::listenUnix(config.scriptPath, 4, 0, error);
        if (scriptListen_ < 0) return false;
        scriptPath_ = config.scriptPath;
    }
    control_ = std::thread([this] { controlLoop(); });
    debug_ = std::thread([this] { debugLoop(); });
    if (scriptListen_ >= 0) script_ = std::thread([this] { scriptLoop(); });
    return true;
}

void CTurbineServer::stop() {
    // The order matters: the flag ends the loops, the joins make sure no thread still uses a
    // listener, and then the descriptors can be closed. A second call finds no joinable thread,
    // descriptors of -1 and an empty path, and so does nothing.
    stopping_ = true;
    for (std::thread* t : {&control_, &debug_, &script_})
        if (t->joinable()) t->join();
    for (int* fd : {&controlListen_, &debugListen_, &scriptListen_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (!scriptPath_.empty()) ::unlink(scriptPath_.c_str());
    scriptPath_.clear();
}

void CTurbineServer::controlLoop() {
    while (!stopping_) {
        const int fd = acceptOne(controlListen_, stopping_);
        if (fd < 0) break;
        plat::setNoDelay(fd, true);
        std::printf("control connected\n");
        std::fflush(stdout);
        board_.connectionOpened();
        // Blocks until this client is done; a further control client waits in the listen backlog
        // meanwhile.
        serveControl(fd);
        ::close(fd);
        std::printf("control closed\n");
        std::fflush(stdout);
    }
}

void CTurbineServer::serveControl(int fd) {
    std::vector<uint8_t> payload;
    for (;;) {
        uint8_t head[ebwire::kHeaderBytes];
        if (!readExact(fd, head, sizeof head, stopping_)) return;
        const ebwire::Header h = ebwire::decodeHeader(head);
        // The buffer is reused between requests, so it is resized even for length 0; otherwise the
        // board would see the previous request's bytes.
        payload.resize(h.length);
        if (h.length && !readExact(fd, payload.data(), h.length, stopping_)) return;
        if (h.code != ebwire::kStream) {
            std::printf("request code=%u seq=%u length=%u\n", h.code, h.sequence, h.length);
            std::fflush(stdout);
        }
        if (!perform(fd, board_.handle(h, payload))) return;
    }
}

// Carries out one action; false when the connection is to end.
bool CTurbineServer::perform(int fd, const Action& action) {
    if (action.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(action.delayMs));
    for (const Bytes& w : action.writes)
        if (plat::sendAll(fd, w.data(), w.size()) < 0) return false;
    // Checked after the writes, so an action can send a last reply and then end the connection.
    if (action.close) return false;
    if (action.floodMs) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(action.floodMs);
        while (std::chrono::steady_clock::now() < end && !stopping_) {
            // The 1 ms wait paces the flood and also ends it: once the client sends something or
            // hangs up, the loop stops with the input still unread, and serveControl() picks it up
            // as the next request.
            if (plat::waitReadable(fd, 1) != 0) break;
            if (plat::sendAll(fd, action.floodReply.data(), action.floodReply.size()) < 0)
                return false;
        }
    }
    return true;
}

void CTurbineServer::debugLoop() {
    while (!stopping_) {
        const int fd = acceptOne(debugListen_, stopping_);
        if (fd < 0) break;
        uint8_t hello = 0;
        // The client must open with a single byte of value 1; anything else closes the connection
        // without an answer.
        if (readExact(fd, &hello, 1, stopping_) && hello == 1) {
            const std::string text = board_.debugText();
            plat::sendAll(fd, text.data(), text.size());
            // The client keeps the port until it closes it.
            uint8_t sink[256];
            while (readable(fd, stopping_) && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
        }
        ::close(fd);
    }
}

void CTurbineServer::scriptLoop() {
    while (!stopping_) {
        const int fd = acceptOne(scriptListen_, stopping_);
        if (fd < 0) break;
        // Lives as long as the connection, collecting bytes until a newline completes a command;
        // an unfinished line is discarded when the client leaves.
        std::string line;
        char c = 0;
        while (readable(fd, stopping_) && ::recv(fd, &c, 1, 0) == 1) {
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            const std::string answer = board_.script(line) + "\n";
            line.clear();
            if (plat::sendAll(fd, answer.data(), answer.size()) < 0) break;
        }
        ::close(fd);
    }
}

} // namespace turbsim
