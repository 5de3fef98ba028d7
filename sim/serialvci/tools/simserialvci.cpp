// simserialvci: a serial VCI at the end of a simulated line or of a pseudo-terminal.
//   simserialvci --socket PATH [script options]   a line with modem lines (serialline frames)
//   simserialvci --pty FILE [script options]      a pty; its device path is written to FILE
// Script options: --no-loop (cable without DTR-RING loop-back), --answer1 N, --answer2 N
// (-1 for none). Prints "simserialvci ready" once it listens, and one line per event
// ("connected", "reset", "sync", "rx <n>", "program <n>", "closed").
#include "osprey_loader.h"

#include "platform/stop_signals.h"
#include "serialline/serial_line_frames.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;

void onStop(int) {
    stopping = 1;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void sayEvents(simserial::OspreyLoader& loader) {
    for (const std::string& e : loader.takeEvents())
        say(e);
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// One PC connection of the simulated line, until it closes.
void serveLine(int fd, const simserial::LoaderScript& script) {
    using namespace serialline;
    simserial::OspreyLoader loader(script);
    FrameReader reader;
    Ack ack;
    say("connected");
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reader.feed(buf, size_t(n));
        Frame f;
        bool ok = true;
        while (ok && reader.next(f)) {
            if (f.type == kData) {
                say("rx " + std::to_string(f.payload.size()));
                const auto answers = loader.data(f.payload.data(), f.payload.size());
                ack.dataCount += uint32_t(f.payload.size());
                if (!answers.empty()) ok = sendAll(fd, encodeData(answers.data(), answers.size()));
            } else if (f.type == kLines) {
                uint32_t seq = 0;
                uint8_t lines = 0;
                if (decodeLines(f, seq, lines)) {
                    loader.lines(lines & kDtr, lines & kRts);
                    ack.lineSeq = seq;
                }
            }
            sayEvents(loader);
            ack.modem = uint8_t(kCts | kDsr | (loader.ring() ? kRing : 0));
            ok = ok && sendAll(fd, encodeAck(ack));
        }
        if (!ok || reader.bad()) break;
    }
    say("closed");
}

int runSocket(const std::string& path, const simserial::LoaderScript& script) {
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    if (server < 0 || path.size() >= sizeof addr.sun_path) return 2;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    unlink(path.c_str());
    if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(server, 4) != 0) {
        std::perror("simserialvci: bind");
        return 2;
    }
    say("simserialvci ready");
    while (!stopping) {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serveLine(fd, script);
        close(fd);
    }
    close(server);
    unlink(path.c_str());
    return 0;
}

// The pty: the loader sees data only. A slave descriptor of our own keeps the pty alive
// between the PC's opens.
int runPty(const std::string& pathFile, simserial::LoaderScript script) {
    script.modemLines = false;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    const char* name = ptsname(master);
    if (!name) return 2;
    const std::string slavePath = name;
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) return 2;
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    FILE* f = std::fopen(pathFile.c_str(), "w");
    if (!f) return 2;
    std::fprintf(f, "%s\n", slavePath.c_str());
    std::fclose(f);
    simserial::OspreyLoader loader(script);
    say("simserialvci ready");
    while (!stopping) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) continue;
        say("rx " + std::to_string(n));
        const auto answers = loader.data(buf, size_t(n));
        sayEvents(loader);
        if (!answers.empty() && write(master, answers.data(), answers.size()) < 0) break;
    }
    close(slave);
    close(master);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    plat::installStopSignals(onStop);
    simserial::LoaderScript script;
    std::string socketPath, ptyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--socket" && more)
            socketPath = argv[++i];
        else if (a == "--pty" && more)
            ptyFile = argv[++i];
        else if (a == "--no-loop")
            script.loopBack = false;
        else if (a == "--answer1" && more)
            script.answerFirst = std::atoi(argv[++i]);
        else if (a == "--answer2" && more)
            script.answerFinal = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "simserialvci: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!socketPath.empty()) return runSocket(socketPath, script);
    if (!ptyFile.empty()) return runPty(ptyFile, script);
    std::fprintf(stderr, "usage: simserialvci --socket PATH | --pty FILE [options]\n");
    return 2;
}
