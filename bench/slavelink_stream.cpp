// Echo commands per second through the slave link: SIFSSendCommand puts each echo into the
// transmit ring, the loop transfer thread hands it to the simulated slave and its reply to the
// response-stream ring, the response thread splits the record into the control-response ring
// and SIFSEchoTest takes it out and compares.
//
// Beside it, in the same run, a bare loop moves the same bytes over the same path without the
// protocol: the same three threads, the same rings (10,000-byte transmit and stream rings, the
// 200-byte control ring), the same wake-ups (the transmit and response events) and the same
// pauses of the reader, each hop a plain ring-to-ring copy. The ratio of the two rates is the
// cost of the commands, the slave's framing and the record splitter; the goal is >= 0.5.
// usage: bench_slavelink_stream [--echoes N] [--bytes B]   (B < 2000; default 10 and 1999)
#include "support/sl_loop_transfer.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_link_threads.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_ring_buf.h"

#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kIdleWaitMs = 200;

// The bare path: rings and events of the same sizes and kinds as the device's.
struct BareLink {
    RingBuf transmit{};
    RingBuf stream{};
    RingBuf control{};
    OSEvent* transmitEvent = OSCreateEvent();
    OSEvent* responseEvent = OSCreateEvent();
    std::atomic<bool> stop{false};

    BareLink() {
        RingBufInit(&transmit, SIFS_TRANSMIT_RING_BYTES);
        RingBufInit(&stream, SIFS_STREAM_RING_BYTES);
        RingBufInit(&control, SIFS_CONTROL_RING_BYTES);
    }
    ~BareLink() {
        RingBufFree(&transmit);
        RingBufFree(&stream);
        RingBufFree(&control);
        OSCloseEvent(transmitEvent);
        OSCloseEvent(responseEvent);
    }
};

// The transfer thread's hop: transmit ring to stream ring (the slave answers with what it got).
void bareTransfer(BareLink* b) {
    while (!b->stop.load()) {
        if (RingBufTransfer(&b->transmit, &b->stream, 0xFFFF))
            OSSetEvent(b->responseEvent);
        else
            OSWaitEvent(b->transmitEvent, kIdleWaitMs);
    }
}

// The response thread's hop: stream ring to control ring, pausing like the record splitter when
// the reader has not made room.
void bareResponse(BareLink* b) {
    uint32_t turns = 0;
    while (!b->stop.load()) {
        if (RingBufCount(&b->stream) == 0) {
            OSWaitEvent(b->responseEvent, kIdleWaitMs);
            continue;
        }
        if (RingBufTransfer(&b->stream, &b->control, 0xFFFF)) {
            turns = 0;
            continue;
        }
        if (turns++ < 64)
            OSYield();
        else
            plat::sleepUs(200);
    }
}

// One echo over the bare path: the caller writes the bytes and reads them back as the control
// wait does (a growing pause, the transmit event set whenever nothing came).
bool bareEcho(BareLink* b, const uint8_t* out, uint8_t* back, uint16_t n) {
    for (uint16_t placed = 0; placed < n;) {
        placed = uint16_t(placed + RingBufWrite(&b->transmit, out + placed, uint16_t(n - placed)));
        OSSetEvent(b->transmitEvent);
    }
    OSPaceState pace{};
    for (uint16_t taken = 0; taken < n;) {
        if (const uint16_t got = RingBufRead(&b->control, uint16_t(n - taken), back + taken, 0)) {
            taken = uint16_t(taken + got);
            continue;
        }
        OSSetEvent(b->transmitEvent);
        OSPacedSleep(&pace);
    }
    return std::memcmp(out, back, n) == 0;
}

double bareRate(int echoes, uint16_t bytes) {
    BareLink b;
    std::thread transfer(bareTransfer, &b);
    std::thread response(bareResponse, &b);
    // The same bytes as an echo command and its reply: the 3-byte head and the payload.
    std::vector<uint8_t> out(size_t(3 + bytes)), back(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 131 + 7);
    bool same = true;
    const uint64_t start = plat::monoUs();
    for (int i = 0; i < echoes; ++i)
        same = bareEcho(&b, out.data(), back.data(), uint16_t(out.size())) && same;
    const uint64_t us = plat::monoUs() - start;
    b.stop.store(true);
    OSSetEvent(b.transmitEvent);
    OSSetEvent(b.responseEvent);
    transfer.join();
    response.join();
    if (!same) std::fprintf(stderr, "bare loop: bytes changed on the way\n");
    return echoes * 1e6 / double(us ? us : 1);
}

double linkRate(int echoes, uint16_t bytes) {
    SIFSDevice* device = nullptr;
    if (SIFSCreateDevice(&device, nullptr, nullptr, SIFS_MODE_PODLINK) != 0) return 0;
    slsim::SlaveLink slave;
    double rate = 0;
    {
        sltest::LoopTransfer loop(device, &slave);
        if (SIFSStartLinkThreads(device, sltest::LoopTransfer::thread) != 0) {
            SIFSFreeDevice(&device);
            return 0;
        }
        int failed = 0;
        const uint64_t start = plat::monoUs();
        for (int i = 0; i < echoes; ++i)
            failed += SIFSEchoTest(device, bytes) != 0;
        const uint64_t us = plat::monoUs() - start;
        if (failed) std::fprintf(stderr, "slave link: %d echoes failed\n", failed);
        rate = failed ? 0 : echoes * 1e6 / double(us ? us : 1);
        SIFSStopLinkThreads(device);
    }
    SIFSFreeDevice(&device);
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    int echoes = 3000;
    std::vector<int> sizes = {10, 1999}; // short commands and the longest echo
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--echoes") == 0) echoes = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--bytes") == 0) sizes = {std::atoi(argv[i + 1])};
    }
    if (echoes < 10) echoes = 10;
    bool met = true, ran = true;
    for (int bytes : sizes) {
        if (bytes < 0 || bytes > 1999) bytes = 1999;
        // Warm both paths (threads, caches), then measure them in turn, twice, best of each.
        linkRate(echoes / 10, uint16_t(bytes));
        bareRate(echoes / 10, uint16_t(bytes));
        double link = 0, bare = 0;
        for (int round = 0; round < 2; ++round) {
            const double l = linkRate(echoes, uint16_t(bytes));
            const double r = bareRate(echoes, uint16_t(bytes));
            link = l > link ? l : link;
            bare = r > bare ? r : bare;
        }
        const double ratio = bare > 0 ? link / bare : 0;
        std::printf("slave-link echo, %d echoes of %d bytes\n", echoes, bytes);
        std::printf("  slave link %.0f echoes/s, bare ring loop %.0f echoes/s\n", link, bare);
        std::printf("  ratio %.2f (goal: >= 0.50)\n", ratio);
        met = met && ratio >= 0.5;
        ran = ran && link > 0;
    }
    std::printf("  %s\n", met ? "goal met" : "goal MISSED");
    return ran ? 0 : 1;
}
