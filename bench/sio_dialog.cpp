// Serial frame dialogs per second against the serial VCI stand-in's frame peer on the simulated
// line, paced at the PC's rate (ten bits a byte), with 8- and 250-byte payloads at 115,200 and
// 38,400 baud. The fraction is the bytes a dialog must move one after another (request, the
// slave's byte after the length, reply; the echo runs beside the reply on the full-duplex line)
// times the dialogs per second, over the line's byte rate (baud / 10). Goal: >= 0.8 for
// 250-byte payloads. Prints the load average too.
// usage: bench_sio_dialog [--seconds S]
#include "legacysio/sio_dialog.h"
#include "legacysio/sio_link.h"

#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

uint32_t frameBytes(uint32_t n) {
    return 2 + n + (n <= 8 ? 1 : 2);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (seconds < 0.2) seconds = 0.2;

    testkit::CTempDir dir("siob_");
    setenv("VCI_PROGRAMDATA", dir.path().c_str(), 1);
    const std::string socket = dir.file("com5");
    testkit::CChildProcess peer;
    if (!peer.start(SIMSERIALVCI, {"--socket", socket, "--peer", "sio"}, {},
                    dir.file("peer.log")) ||
        !peer.waitForLog("simserialvci ready")) {
        std::fprintf(stderr, "bench_sio_dialog: the frame peer does not start\n");
        return 1;
    }
    std::ofstream(dir.file("serialports.ini")) << "[Ports]\nCOM5=" << socket << "\n";

    SioLink link;
    link.portNumber = 5;
    link.kind = SIO_KIND_OSPREY;
    int failed = 0;
    std::printf("%8s %8s %12s %9s\n", "baud", "payload", "dialogs/s", "fraction");
    for (uint32_t baud : {115200u, 38400u}) {
        if (SioOpenLink(&link, baud) != 0) {
            std::fprintf(stderr, "bench_sio_dialog: the link does not open\n");
            return 1;
        }
        for (uint32_t n : {8u, 250u}) {
            std::vector<uint8_t> payload(n, 0x5A), reply(256);
            int dialogs = 0;
            const auto start = std::chrono::steady_clock::now();
            double elapsed = 0;
            do {
                if (SioDialog(&link, reply.data(), 1, 6, payload.data(), n, 256) != 0) ++failed;
                ++dialogs;
                elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } while (elapsed < seconds);
            const double rate = dialogs / elapsed;
            const double fraction = rate * (2.0 * frameBytes(n) + 1) / (baud / 10.0);
            std::printf("%8u %8u %12.1f %9.3f%s\n", baud, n, rate, fraction,
                        n == 250
                            ? (fraction >= 0.8 ? "  (goal >= 0.8: met)" : "  (goal >= 0.8: MISSED)")
                            : "");
        }
    }
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    SioClose(&link);
    if (failed) std::printf("%d dialogs failed\n", failed);
    return failed ? 1 : 0;
}
