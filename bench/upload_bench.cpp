// Uploads of 8 MiB and 64 MiB to simvci through the command library against the same base64 lines
// written over a plain socket to the same reader: how much the library's blocks, pauses and checks
// cost. One run each; prints both times, their ratio (goal: at most 1.2) and the ratio without
// the fixed 250 ms pause the library keeps after the upload command: at 8 MiB that pause alone
// is more than the fifth of the plain time the goal leaves, at 64 MiB it hardly counts.
#include "podlink/podlink.h"

#include "platform/destination_guard.h"
#include "platform/icmp_echo.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "vcicmd/Base64.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kCommandPauseMs = 250;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The upload as a plain client writes it: the command line, every line at once, one reply.
double plainUpload(const std::string& address, const std::string& lines) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4349);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
    char buf[512];
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return -1; // the welcome line
    const auto start = std::chrono::steady_clock::now();
    const std::string all = "FILE UPLOAD plain.bin\n" + lines;
    for (size_t done = 0; done < all.size();) {
        const ssize_t n = ::send(fd, all.data() + done, all.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return -1;
        done += size_t(n);
    }
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        reply.append(buf, size_t(n));
    }
    const double s = seconds(start);
    ::close(fd);
    return reply.rfind("100", 0) == 0 ? s : -1;
}

struct Figures {
    double library = -1;
    double plain = -1;
};

// One size: a local file of random bytes, the library's upload of it, then the plain one.
Figures uploadBoth(testkit::CTempDir& tmp, const std::string& address, size_t size) {
    std::string bytes(size, 0);
    std::mt19937 rng{uint32_t(size)};
    for (char& c : bytes)
        c = char(rng());
    const std::string file = tmp.file("data" + std::to_string(size) + ".bin");
    std::ofstream(file, std::ios::binary) << bytes;
    std::string lines;
    for (size_t at = 0; at < bytes.size(); at += vcicmd::kUploadBlockBytes) {
        const size_t n = std::min(vcicmd::kUploadBlockBytes, bytes.size() - at);
        vcicmd::appendUploadLines(lines, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                                  at + n == bytes.size());
    }
    Figures f;
    VciHandle h = vciDataInit();
    vciDataSetVciIpAddress(h, address.c_str());
    if (vciSystemCheckConnectionCount(h, 1) != 0) return f;
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = vciFileUploadFile(h, file.c_str(), "library.bin");
    if (r == 0) f.library = seconds(start);
    vciDataDeinit(h);
    f.plain = plainUpload(address, lines);
    return f;
}

} // namespace

int main() {
    plat::setDestinationGuard(plat::loopbackOnly);
    testkit::CTempDir tmp("bench_upload_");
    testkit::CChildProcess vci;
    if (!vci.startPiped({testkit::builtProgram("simvci"), "--address", "any", "--port", "4349"}))
        return 1;
    std::string ready;
    if (!vci.readLine(ready)) return 1;
    const size_t at = ready.find("address=");
    const std::string address = ready.substr(at + 8, ready.find(' ', at) - at - 8);

    plat::FakeIcmpEcho echo;
    echo.answer(address);
    plat::setIcmpEcho(&echo);
    for (const size_t mib : {8u, 64u}) {
        const Figures f = uploadBoth(tmp, address, size_t(mib) << 20);
        if (f.library <= 0 || f.plain <= 0) {
            std::fprintf(stderr, "upload of %zu MiB failed (%.3f, %.3f)\n", size_t(mib), f.library,
                         f.plain);
            return 1;
        }
        const double pause = kCommandPauseMs / 1000.0;
        std::printf("upload of %zu MiB: library %.3f s, plain socket %.3f s, ratio %.2f (goal <= "
                    "1.2); without the library's %u ms pause %.2f\n",
                    size_t(mib), f.library, f.plain, f.library / f.plain, unsigned(kCommandPauseMs),
                    (f.library - pause) / f.plain);
    }
    plat::setIcmpEcho(nullptr);
    return 0;
}
