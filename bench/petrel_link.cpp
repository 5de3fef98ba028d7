// Slave-link stream bytes per second over one Petrel data port: the PC's transfer thread moves
// the transmit ring's bytes out and the slave's bytes into the response-stream ring, one frame
// each way per round, against a simulated slave (petrelsim, in this process) that answers every
// frame with all the output it holds. A writer keeps the transmit ring full and a reader empties
// the stream ring (in place of the response thread, which is stopped), so both directions run
// full.
//
// Beside it, in the same run and against the same kind of slave, a bare client exchanges
// 4,090-byte frames on loopback with nothing behind them: no rings, no events, no thread hops.
// The ratio of the two byte rates is the cost of the link's rings, events and rounds; the goal
// is >= 0.8.
// usage: bench_petrel_link [--ms N]   (each measurement's window, default 400)
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_tcp.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_ring_buf.h"

#include "petrelsim/petrel_slave.h"
#include "petrelwire/petrel_control.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace petrelwire;

const uint8_t kKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
constexpr uint16_t kWord = 0x3C3C;
// Output the slave holds ahead of the PC, so that each of its frames is full.
constexpr size_t kSlaveAhead = 64 * 1024;

petrelsim::PetrelConfig slaveConfig() {
    petrelsim::PetrelConfig c;
    std::memcpy(c.key, kKey, sizeof kKey);
    c.enterDiagWord = kWord;
    c.modules = 1;
    return c;
}

// Keeps the slave's output queue ahead of the PC until stopped.
class Feeder {
  public:
    explicit Feeder(slsim::SlaveLink* link) : link_(link), thread_([this] { run(); }) {}
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        const slsim::Bytes piece(16 * 1024, 0x00); // no command byte: the slave skips them
        while (!stop_.load()) {
            if (link_->pending() < kSlaveAhead)
                link_->send(piece);
            else
                plat::sleepUs(50);
        }
    }
    slsim::SlaveLink* link_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double linkRate(uint16_t base, int ms) {
    petrelsim::PetrelSlave slave(slaveConfig(), nullptr);
    std::string error;
    if (!slave.start(error)) {
        std::fprintf(stderr, "slave: %s\n", error.c_str());
        return 0;
    }
    SIFSDevice* modules[SIFS_TCP_MODULES] = {};
    if (SIFSCreateDevice(&modules[0], nullptr, nullptr, SIFS_MODE_PETREL) != 0) return 0;
    SIFSLogonParameters p{};
    p.address = 0x7F000001;
    p.controlPort = slave.controlPort();
    p.dataPortBase = base;
    p.channels = 4;
    double rate = 0;
    if (SIFSLogon(modules, &p) == 1 && SIFSStopResponseThread(modules[0]) == 0) {
        SIFSDevice* d = modules[0];
        SIFSTcpModule* m = SIFSTcpModuleOf(d);
        Feeder feeder(slave.module(0));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            static uint8_t zeros[kFrameDataMax] = {};
            while (!stop.load()) {
                if (RingBufRoom(&d->transmit) >= kFrameDataMax) {
                    RingBufWrite(&d->transmit, zeros, kFrameDataMax);
                    OSSetEvent(d->link->transmitEvent);
                } else {
                    plat::sleepUs(20);
                }
            }
        });
        std::thread reader([&] {
            static uint8_t sink[SIFS_STREAM_RING_BYTES];
            while (!stop.load())
                if (!RingBufRead(&d->stream, sizeof sink, sink, 0))
                    OSWaitEvent(d->link->responseEvent, 50);
        });
        plat::sleepMs(50); // both directions under way
        const uint64_t bytes0 = uint64_t(m->bytesSent.load()) + m->bytesReceived.load();
        const uint64_t t0 = plat::monoUs();
        plat::sleepMs(uint32_t(ms));
        const uint64_t bytes1 = uint64_t(m->bytesSent.load()) + m->bytesReceived.load();
        const uint64_t t1 = plat::monoUs();
        stop = true;
        OSSetEvent(d->link->responseEvent);
        writer.join();
        reader.join();
        rate = double(bytes1 - bytes0) * 1e6 / double(t1 - t0);
        if (SIFSLinkError(d)) {
            std::fprintf(stderr, "link error %d\n", SIFSLinkError(d));
            rate = 0;
        }
    }
    for (SIFSDevice*& d : modules) {
        SIFSCloseTcp(d);
        SIFSFreeDevice(&d);
    }
    slave.stop();
    return rate;
}

bool readExact(int fd, uint8_t* to, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, to + got, n - got, 0);
        if (r < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLIN, 0};
            poll(&pf, 1, 1000);
            continue;
        }
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// The bare client: full frames out, the slave's frames in, nothing else.
double bareRate(uint16_t base, int ms) {
    petrelsim::PetrelSlave slave(slaveConfig(), nullptr);
    std::string error;
    if (!slave.start(error) || slave.openDataPorts(base, 1) != 1) {
        std::fprintf(stderr, "slave: %s\n", error.c_str());
        return 0;
    }
    auto feeder = std::make_unique<Feeder>(slave.module(0));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    plat::setNoDelay(fd, true);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(base);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return 0;
    }
    pollfd pf{fd, POLLOUT, 0};
    poll(&pf, 1, 1000);
    std::vector<uint8_t> out(kFrameHeaderBytes + kFrameDataMax, 0);
    putU16(out.data(), uint16_t(kFrameDataMax));
    std::vector<uint8_t> in(kFrameReceiveMax);
    uint16_t ack = 0;
    uint64_t bytes = 0, t0 = 0;
    const uint64_t warm = plat::monoUs() + 50'000;
    uint64_t end = 0;
    for (;;) {
        const uint64_t now = plat::monoUs();
        if (!t0 && now >= warm) {
            t0 = now;
            end = now + uint64_t(ms) * 1000;
            bytes = 0;
        }
        if (t0 && now >= end) break;
        putU16(out.data() + 2, ack);
        if (plat::sendAll(fd, out.data(), out.size()) != long(out.size())) break;
        uint8_t h[kFrameHeaderBytes];
        if (!readExact(fd, h, sizeof h)) break;
        const uint16_t m = getU16(h);
        if (m > kFrameReceiveMax || !readExact(fd, in.data(), m)) break;
        ack = m;
        bytes += kFrameDataMax + m;
    }
    const uint64_t t1 = plat::monoUs();
    close(fd);
    feeder.reset(); // before the slave's module goes
    slave.stop();
    return t0 && t1 > t0 ? double(bytes) * 1e6 / double(t1 - t0) : 0;
}

} // namespace

int main(int argc, char** argv) {
    int ms = 400;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--ms") == 0) ms = std::atoi(argv[i + 1]);
    if (ms < 50) ms = 50;
    // The logon settings the link reads, in a folder of this run.
    testkit::CTempDir dir("petrel_bench_");
    setenv("VCI_PROGRAMDATA", dir.path().c_str(), 1);
    const std::string keys = dir.file("slavelink.keys");
    {
        std::ofstream f(keys);
        f << "LogonKey=";
        for (uint8_t b : kKey) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            f << hex;
        }
        f << "\nEnterDiagWord=0x3C3C\n";
    }
    chmod(keys.c_str(), 0600);
    const uint16_t linkBase = testkit::freeLoopbackPort();
    const uint16_t bareBase = testkit::freeLoopbackPort();
    if (!linkBase || !bareBase) return 1;
    // Warm both paths, then measure them in turn, five times each: the ratio of the best rates
    // and of the median ones, so that one badly placed wake-up on a shared machine decides
    // neither.
    linkRate(linkBase, 50);
    bareRate(bareBase, 50);
    std::vector<double> links, bares;
    for (int round = 0; round < 5; ++round) {
        links.push_back(linkRate(linkBase, ms));
        bares.push_back(bareRate(bareBase, ms));
    }
    std::sort(links.begin(), links.end());
    std::sort(bares.begin(), bares.end());
    const double link = links.back(), bare = bares.back();
    const double ratio = bare > 0 ? link / bare : 0;
    const double median = bares[2] > 0 ? links[2] / bares[2] : 0;
    std::printf("Petrel data port, both directions full, %d ms windows, 5 turns each\n", ms);
    std::printf("  slave-link stream %.1f MB/s, bare 4,090-byte frame ping-pong %.1f MB/s (best)\n",
                link / 1e6, bare / 1e6);
    std::printf("  ratio %.2f best, %.2f median (goal: >= 0.80)\n", ratio, median);
    std::printf("  %s\n", ratio >= 0.8 ? "goal met" : "goal MISSED");
    return link > 0 && bare > 0 ? 0 : 1;
}
