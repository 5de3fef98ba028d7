// Stream bytes per second through the engine-board link's code-9 transfer beside a bare 4,094-byte
// ping-pong on the same loopback socket pair, in one run against one simturbine.
//
// Stream: the transfer thread moves the slave link's bytes both ways, as many as a round trip
// holds: a writer keeps the transmit ring full of data-write commands (the board takes and drops
// them), the board floods event-data records back, which the response thread takes and drops
// (the device is not in TL mode). Bare: the same connection carries dialogs of 4,094 bytes that
// the board echoes, one after the other. Each rate counts the bytes both ways; the turns
// alternate and each keeps its best and its median. Goal: stream >= 0.8 of bare.
// usage: bench_engine_board [--seconds S] [--turns N]   (default 1 and 5)
#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sivci_link.h"

#include "platform/clock.h"
#include "slwire/sl_commands.h"
#include "turbinesim/turbine_script_client.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t kEchoCode = 120;
constexpr uint16_t kBarePayload = 4094;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Bytes per second both ways through the stream for `seconds`.
double streamTurn(SIFSDevice* device, turbsim::CTurbineScript& board, double seconds) {
    SIVCIBoard* vci = SIVCIBoardOf(device);
    std::atomic<bool> stop{false};
    board.ok("flood 1000000000000");
    std::thread writer([&] {
        // The 10,000-byte ring holds two round trips and a half: the writer stays at it.
        uint8_t command[203] = {slwire::kCmdDataWrite, 0, 200};
        const TLDataPiece part{command, sizeof command};
        while (!stop) {
            if (RingBufRoom(&device->transmit) >= sizeof command)
                SIFSSendCommand(device, 1, &part);
            else
                std::this_thread::yield();
        }
    });
    SIVCISetTransferActive(device);
    const uint64_t bytes0 = vci->txBytes + vci->rxBytes;
    const uint64_t t0 = plat::monoUs();
    usleep(useconds_t(seconds * 1e6));
    const uint64_t bytes1 = vci->txBytes + vci->rxBytes;
    const uint64_t t1 = plat::monoUs();
    if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "tx %llu/%u rx %llu/%u loops %u\n",
                     (unsigned long long)vci->txBytes.load(), vci->txMessages.load(),
                     (unsigned long long)vci->rxBytes.load(), vci->rxMessages.load(),
                     vci->transferLoops.load());
    board.ok("flood 0");
    SIVCIDrainTransfer(device);
    stop = true;
    writer.join();
    RingBufClear(&device->transmit);
    return double(bytes1 - bytes0) / (double(t1 - t0) / 1e6);
}

double bareTurn(SIFSDevice* device, double seconds) {
    std::vector<uint8_t> payload(kBarePayload, 0x5A), reply(kBarePayload);
    uint64_t bytes = 0;
    const uint64_t t0 = plat::monoUs();
    const uint64_t end = t0 + uint64_t(seconds * 1e6);
    while (plat::monoUs() < end) {
        uint16_t length = kBarePayload;
        if (SIVCIControlDialog(device, kEchoCode, payload.data(), kBarePayload, reply.data(),
                               &length, nullptr, 0) != 0)
            return 0;
        bytes += 2u * kBarePayload;
    }
    return double(bytes) / (double(plat::monoUs() - t0) / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 1;
    int turns = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--turns")) turns = std::atoi(argv[i + 1]);
    }
    testkit::CTempDir dir("ebbench_");
    const std::string log = dir.file("simturbine.log"), socket = dir.file("turbine.sock");
    testkit::CChildProcess process;
    if (!process.start(testkit::builtProgram("simturbine"),
                       {"--control-port", "0", "--debug-port", "0", "--script", socket}, {}, log) ||
        !process.waitForLog("simturbine ready", 10000)) {
        std::fprintf(stderr, "simturbine did not start\n");
        return 1;
    }
    const std::string text = testkit::readFile(log);
    const int control = std::atoi(text.c_str() + text.find("control=") + 8);
    const int debug = std::atoi(text.c_str() + text.find("debug=") + 6);
    setenv("VCI_ENGINE_BOARD_PORTS",
           (std::to_string(control) + "," + std::to_string(debug)).c_str(), 1);
    turbsim::CTurbineScript board;
    if (!board.connect(socket) || board.ok("echo " + std::to_string(kEchoCode)) != "") return 1;
    SIFSDevice* device = nullptr;
    VCILocateSettings settings{};
    settings.vciAddress = 0x7F000001;
    settings.controlPort = uint16_t(control);
    if (SIFSCreateDevice(&device, nullptr, nullptr, SIFS_MODE_QUASAR) ||
        SIVCILogon(device, &settings) < 0) {
        std::fprintf(stderr, "no logon\n");
        return 1;
    }
    std::vector<double> stream, bare;
    for (int t = 0; t < turns; ++t) {
        stream.push_back(streamTurn(device, board, seconds));
        bare.push_back(bareTurn(device, seconds));
    }
    const double bs = *std::max_element(stream.begin(), stream.end());
    const double bb = *std::max_element(bare.begin(), bare.end());
    std::printf("stream through code 9:   best %.1f MB/s, median %.1f MB/s\n", bs / 1e6,
                median(stream) / 1e6);
    std::printf("bare 4094-byte ping-pong: best %.1f MB/s, median %.1f MB/s\n", bb / 1e6,
                median(bare) / 1e6);
    std::printf("ratio: best %.3f, median %.3f (goal >= 0.8), %d turns each\n", bs / bb,
                median(stream) / median(bare), turns);
    SIFSStopLinkThreads(device);
    SIVCITerminate(device);
    SIVCICloseSockets(device);
    SIFSFreeDevice(&device);
    process.stop(SIGTERM);
    return 0;
}
