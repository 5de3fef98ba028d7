#include "wake_floor.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "qclchunk/Socket.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vbench {

namespace {

bool pinTo(pthread_t t, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(t, sizeof set, &set) == 0;
}

// A connected loopback pair of the chunk channel's own sockets (its options on both ends, as
// between the engine and the PC); false when the loopback refuses.
bool tcpPair(CSocket& a, CSocket& b) {
    CSocket_SetPrinter(nullptr); // its connection lines are not the benchmark's
    CSocket server;
    CSocket_Init(&server);
    bool ok = CSocket_BindAndListen(&server, 0, "127.0.0.1") &&
              CSocket_Connect(&a, "127.0.0.1", CSocket_LocalPort(&server)) &&
              CSocket_Accept(&server, &b);
    CSocket_Close(&server);
    if (!ok) {
        CSocket_Close(&a);
        CSocket_Close(&b);
    }
    return ok;
}

// Asleep in poll or busy on the socket; false on the peer's end, or after a second without it.
bool readStamp(int fd, uint64_t& v, bool sleep) {
    uint8_t buf[8];
    size_t got = 0;
    const uint64_t deadline = plat::systemMonoUs() + 1000000;
    while (got < sizeof buf) {
        if (plat::systemMonoUs() > deadline) return false;
        if (sleep && plat::waitReadable(fd, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd, buf + got, sizeof buf - got, sleep ? 0 : MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) got += size_t(n);
    }
    memcpy(&v, buf, sizeof v);
    return true;
}

bool writeStamp(int fd, uint64_t v) {
    return plat::sendAll(fd, &v, sizeof v) == long(sizeof v);
}

// One mode: the sleeper on `sleeperCpu`, the writer (this thread) on `writerCpu`; the writer
// waits for each reply busy when they are apart, asleep when they share a processor.
double medianWakeUs(int writerCpu, int sleeperCpu, int rounds, unsigned gapUs) {
    CSocket writer, sleeperEnd;
    CSocket_Init(&writer);
    CSocket_Init(&sleeperEnd);
    if (!tcpPair(writer, sleeperEnd)) return 0;
    const int w = writer.hSocket, s = sleeperEnd.hSocket;
    std::thread sleeper([&] {
        pinTo(pthread_self(), sleeperCpu);
        uint64_t sent;
        while (readStamp(s, sent, true))
            if (!writeStamp(s, plat::systemMonoUs())) break;
    });
    pinTo(pthread_self(), writerCpu);
    const bool busy = writerCpu != sleeperCpu;
    std::vector<double> wake;
    plat::sleepMs(5); // the sleeper settled on its processor
    for (int i = 0; i < rounds; ++i) {
        plat::sleepUs(gapUs);
        const uint64_t t0 = plat::systemMonoUs();
        uint64_t woke = 0;
        if (!writeStamp(w, t0) || !readStamp(w, woke, !busy)) break;
        wake.push_back(double(woke - t0));
    }
    ::shutdown(w, SHUT_RDWR);
    sleeper.join();
    CSocket_Close(&writer);
    CSocket_Close(&sleeperEnd);
    if (wake.empty()) return 0;
    std::sort(wake.begin(), wake.end());
    return wake[wake.size() / 2];
}

} // namespace

WakeFloor measureWakeFloor(int rounds, unsigned gapUs) {
    WakeFloor f;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return f;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    if (cpus.size() < 2) return f;
    f.sameCpuUs = medianWakeUs(cpus[0], cpus[0], rounds, gapUs);
    f.otherCpuUs = medianWakeUs(cpus[0], cpus[1], rounds, gapUs);
    sched_setaffinity(0, sizeof allowed, &allowed); // the road's processes run where they like
    f.measured = f.sameCpuUs > 0 && f.otherCpuUs > 0;
    return f;
}

} // namespace vbench
