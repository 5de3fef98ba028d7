// The Harrier's slave-link stream over RS232 against the serial VCI stand-in's Harrier on the
// simulated line, paced at the PC's rate (ten bits a byte), at 115,200 and 38,400 baud: 4 KB
// bursts of echo commands, each answered by as many bytes. The fraction is the stream bytes
// moved both ways per second over the line's byte rate (baud / 10); goal >= 0.75. Then the USB
// link: packets per second of the transfer thread under the same echo load against the rate at
// which the USB device stand-in answers a plain write-and-read loop. Prints the load average.
// usage: bench_slavelink_rs232 [--bursts N]
#include "legacyharrier/sifs_harrier.h"
#include "legacyharrier/sifs_locate.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"

#include "legacysio/sio_link.h"

#include "conduitsim/harrier_usb.h"
#include "outside/win_device.h"
#include "slavelinksim/slave_link.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kEcho = 2045; // two echo commands of 2,048 bytes: a 4 KB burst

std::vector<uint8_t> echoCommand() {
    std::vector<uint8_t> c{0x02, uint8_t(kEcho), uint8_t(kEcho >> 8)};
    for (uint16_t i = 0; i < kEcho; ++i)
        c.push_back(uint8_t(i * 13 + 5));
    return c;
}

// Bursts of two echo commands and their answers; seconds taken, or -1 on a failure.
double bursts(SIFSDevice* d, int n) {
    const std::vector<uint8_t> c = echoCommand();
    std::vector<uint8_t> back(c.size());
    const TLDataPiece part{const_cast<uint8_t*>(c.data()), uint16_t(c.size())};
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k)
            if (SIFSSendCommand(d, 1, &part)) return -1;
        for (int k = 0; k < 2; ++k)
            if (SIFSReadControlResponse(d, 20000, back.data(), uint16_t(back.size())) || back != c)
                return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void closeDevice(SIFSDevice*& d) {
    SIFSDevice* list[] = {d, nullptr};
    if (d) SIFSClose(list);
    d = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    int n = 4;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--bursts") == 0) n = std::atoi(argv[i + 1]);
    if (n < 1) n = 1;
    testkit::CTempDir dir("slrs_");
    setenv("VCI_PROGRAMDATA", dir.path().c_str(), 1);
    setenv("VCI_SIM_DIR", dir.path().c_str(), 1);
    setenv("VCI_OUTSIDE_LIB_DIR", CONDUIT_DIR, 1);
    const std::string socket = dir.file("com7");
    std::ofstream(dir.file("serialports.ini")) << "[Ports]\nCOM7=" << socket << "\n";
    bool failed = false;
    std::printf("%8s %12s %9s\n", "baud", "bytes/s", "fraction");
    for (uint32_t baud : {115200u, 38400u}) {
        testkit::CChildProcess peer;
        if (!peer.start(SIMSERIALVCI, {"--socket", socket, "--peer", "harrier"}, {},
                        dir.file("peer.log")) ||
            !peer.waitForLog("simserialvci ready")) {
            std::fprintf(stderr, "bench_slavelink_rs232: the Harrier does not start\n");
            return 1;
        }
        SIFSDevice* d = nullptr;
        SIFSCreateDevice(&d, nullptr, nullptr, SIFS_INTERFACE_RS232);
        SIFSHarrierOf(d)->port = 7;
        SIFSHarrierOf(d)->baud = baud;
        double s = -1;
        if (SIFSOpenSerialLink(d, SIO_KIND_DTR) == 0) s = bursts(d, n);
        closeDevice(d);
        peer.stop(SIGTERM);
        if (s <= 0) {
            std::printf("%8u  failed\n", baud);
            failed = true;
            continue;
        }
        const double rate = 2.0 * n * 2 * (kEcho + 3) / s;
        const double fraction = rate / (baud / 10.0);
        std::printf("%8u %12.0f %9.3f  (goal >= 0.75: %s)\n", baud, rate, fraction,
                    fraction >= 0.75 ? "met" : "MISSED");
    }

    // USB: the model's own rate, then the layer's.
    slsim::SlaveLink slave;
    conduitsim::HarrierUsb usb(&slave);
    usb.plug(dir.path());
    const int32_t h = windev_open(conduitsim::kDevicePath);
    uint8_t packet[64] = {}, in[64];
    uint32_t done = 0, error = 0;
    int plain = 0;
    auto start = Clock::now();
    double elapsed = 0;
    do {
        windev_write(h, packet, 64, &done, &error);
        windev_read(h, in, 64, &done, &error);
        plain += 2;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.5);
    windev_close(h);
    const double own = plain / elapsed;
    SIFSDevice* d = nullptr;
    SIFSCreateDevice(&d, nullptr, nullptr, SIFS_INTERFACE_USB);
    d->segmentation = 1;
    if (SIFSOpenUsb(d) != 0) {
        std::printf("USB open failed\n");
        return 1;
    }
    const uint32_t before = SIFSUsbPacketCount();
    const size_t readsBefore = usb.reads();
    const double s = bursts(d, n * 4);
    const double packets =
        double(SIFSUsbPacketCount() - before) + double(usb.reads() - readsBefore);
    closeDevice(d);
    if (s <= 0) {
        std::printf("USB bursts failed\n");
        return 1;
    }
    std::printf("USB: %.0f packets/s through the link, the device alone %.0f: ratio %.3f\n",
                packets / s, own, packets / s / own);
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return failed ? 1 : 0;
}
