// An 8 MiB upload to simvci through the command library against the same base64 lines written
// over a plain socket to the same reader: how much the library's blocks, pauses and checks cost.
// One run each; prints both times and their ratio (goal: at most 1.2).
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

constexpr size_t kBytes = 8u << 20;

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

} // namespace

int main() {
    plat::setDestinationGuard(plat::loopbackOnly);
    testkit::CTempDir tmp("bench_upload_");
    std::string bytes(kBytes, 0);
    std::mt19937 rng(1);
    for (char& c : bytes)
        c = char(rng());
    const std::string file = tmp.file("data.bin");
    std::ofstream(file, std::ios::binary) << bytes;
    std::string lines;
    for (size_t at = 0; at < bytes.size(); at += vcicmd::kUploadBlockBytes) {
        const size_t n = std::min(vcicmd::kUploadBlockBytes, bytes.size() - at);
        vcicmd::appendUploadLines(lines, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                                  at + n == bytes.size());
    }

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
    VciHandle h = vciDataInit();
    vciDataSetVciIpAddress(h, address.c_str());
    if (vciSystemCheckConnectionCount(h, 1) != 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = vciFileUploadFile(h, file.c_str(), "library.bin");
    const double library = seconds(start);
    vciDataDeinit(h);
    plat::setIcmpEcho(nullptr);
    const double plain = plainUpload(address, lines);
    if (r != 0 || plain <= 0) {
        std::fprintf(stderr, "upload failed (%d, %.3f)\n", int(r), plain);
        return 1;
    }
    std::printf("upload of %zu bytes (%zu bytes of lines)\n", kBytes, lines.size());
    std::printf("library %.3f s, plain socket %.3f s, ratio %.2f (goal <= 1.2)\n", library, plain,
                library / plain);
    return 0;
}
