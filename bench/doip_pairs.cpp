// UDS pairs (22 F1 90 -> 62 F1 90 + VIN) per second over DoIP: a plain TCP client that sends the
// same frames to the same simulated entity, then pduhost.so through the D-PDU API, one after
// the other in one run. Prints both rates, the ratio plain / API (goal <= 1.3) and the load.
// usage: bench_doip_pairs [--pairs N]
#include "CallbackPairs.h"
#include "DoipRoad.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vtest;

namespace {

constexpr const char* kEntity = "127.0.0.171";

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::vector<uint8_t> doipMessage(uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m = {0x02,
                              0xFD,
                              uint8_t(type >> 8),
                              uint8_t(type),
                              uint8_t(payload.size() >> 24),
                              uint8_t(payload.size() >> 16),
                              uint8_t(payload.size() >> 8),
                              uint8_t(payload.size())};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// Reads whole DoIP messages from a stream until one of `type` came.
class CStream {
  public:
    explicit CStream(int fd) : fd_(fd) {}
    bool until(uint16_t type) {
        for (;;) {
            while (buffer_.size() >= 8) {
                const uint32_t length = uint32_t(buffer_[4]) << 24 | uint32_t(buffer_[5]) << 16 |
                                        uint32_t(buffer_[6]) << 8 | buffer_[7];
                if (buffer_.size() < 8 + length) break;
                const uint16_t got = uint16_t(buffer_[2] << 8 | buffer_[3]);
                buffer_.erase(buffer_.begin(), buffer_.begin() + 8 + length);
                if (got == type) return true;
            }
            uint8_t chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
    }

  private:
    int fd_;
    std::vector<uint8_t> buffer_;
};

double plainPairsPerSecond(uint16_t port, int pairs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, kEntity, &to.sin_addr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
    CStream in(fd);
    const auto routing = doipMessage(0x0005, {0x0E, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    if (::send(fd, routing.data(), routing.size(), 0) < 0 || !in.until(0x0006)) return 0;
    const auto request = doipMessage(0x8001, {0x0E, 0x80, 0x10, 0x01, 0x22, 0xF1, 0x90});
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; ++i)
        if (::send(fd, request.data(), request.size(), 0) < 0 || !in.until(0x8001)) return 0;
    const double rate = pairs / secondsSince(t0);
    ::close(fd);
    return rate;
}

// The application reacts inside the library's "data available" callback, as the D-PDU API
// allows: it fetches its events there and starts the next primitive from the callback thread.
double apiPairsPerSecond(CDoipRoad& road, int pairs, CallbackPairsResult* out) {
    uint32_t hMod = 0, hCll = 0;
    if (road.connectModule(&hMod) != 0 || road.openLink(hMod, {}, &hCll) != 0) return 0;
    const auto t0 = std::chrono::steady_clock::now();
    *out = CCallbackPairs::run(road.host, hMod, hCll, pairs, [&](uint32_t* hCoP) {
        return road.start(hMod, hCll, PDU_COPT_SENDRECV, {0x22, 0xF1, 0x90}, 1, 1, 0, hCoP);
    });
    const double seconds = secondsSince(t0);
    return out->error.empty() ? pairs / seconds : 0;
}

std::string loadAverage() {
    std::string text;
    std::getline(std::ifstream("/proc/loadavg"), text);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    // About a second of each: shorter runs measure mostly how fast the threads wake up to it.
    int pairs = 10000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, atoi(argv[i + 1]));
    CDoipRoad road;
    if (!road.setUp(PDUHOST_SO, "ERROR") || !road.startEntity({kEntity, 0x1001, {}})) {
        fprintf(stderr, "road: %s\n", road.error.c_str());
        return 1;
    }
    const std::string loadBefore = loadAverage();
    const double plain = plainPairsPerSecond(road.tcpPort, pairs);
    CallbackPairsResult run;
    const double api = apiPairsPerSecond(road, pairs, &run);
    if (plain <= 0 || api <= 0) {
        fprintf(stderr, "a pair failed%s%s\n", run.error.empty() ? "" : ": ", run.error.c_str());
        return 1;
    }
    const double ratio = plain / api;
    printf("DoIP UDS pairs: plain TCP client %.0f pairs/s (%.1f us a pair), pduhost.so %.0f "
           "pairs/s (%.1f us a pair; %d errors, %d fallbacks): ratio plain/API %.3f (goal <= 1.3); "
           "load average before %s, after %s; %u CPUs\n",
           plain, 1e6 / plain, api, 1e6 / api, run.errors, run.fallbacks, ratio, loadBefore.c_str(),
           loadAverage().c_str(), std::thread::hardware_concurrency());
    return ratio <= 1.3 && run.errors == 0 ? 0 : 1;
}
