// A 4,095-byte ISO 15765 answer through the slave link's transport layer on a paced bus, as a
// ratio of the bus minimum: canbusd at 500 kbit/s, simecu answering 22 F1 90 with 4,095 bytes,
// simturbine carrying the simulated slave's TL personality on the bus, and a letter-v device
// logged on to it. Each turn times one request from the transmit to the answer taken out of its
// event entry; the bus minimum is the sum of the frame times of every frame of the exchange (a
// peer on the bus sees them), request single frame, first frame, flow control and consecutive
// frames. Goal: <= 1.15 (the stream adds only the round trips of the transfer thread).
// usage: bench_slavelink_tl [--turns N]   (default 5)
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_row.h"
#include "legacysl/sifs_si.h"
#include "legacysl/sivci_link.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"

#include "canbus/CanBitTiming.h"
#include "canbus/CanBusClient.h"
#include "platform/clock.h"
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
#include <vector>

namespace {

constexpr uint32_t kBitrate = 500000;

std::string hexAnswer() {
    std::string s = "62F190";
    for (int i = 0; i < 4092; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", unsigned(i & 0xFF));
        s += b;
    }
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int turns = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--turns")) turns = std::atoi(argv[i + 1]);
    testkit::CTempDir dir("sltlb_");
    setenv("VCI_SIM_DIR", dir.path().c_str(), 1);
    setenv("VCI_RUNTIME_DIR", dir.path().c_str(), 1);
    testkit::CChildProcess canbusd, ecu, board;
    if (!canbusd.start(testkit::builtProgram("canbusd"), {"--bus", "can0:500000"}, {},
                       dir.file("canbusd.log")) ||
        !canbusd.waitForLog("canbusd ready", 10000) ||
        !ecu.start(testkit::builtProgram("simecu"),
                   {"--bus", "can0", "--answer", "22F190=" + hexAnswer()}, {},
                   dir.file("simecu.log")) ||
        !ecu.waitForLog("simecu ready", 10000) ||
        !board.start(testkit::builtProgram("simturbine"),
                     {"--control-port", "0", "--debug-port", "0", "--can1", "can0"}, {},
                     dir.file("simturbine.log")) ||
        !board.waitForLog("simturbine ready", 10000)) {
        std::fprintf(stderr, "the simulated vehicle did not start\n");
        return 1;
    }
    const std::string text = testkit::readFile(dir.file("simturbine.log"));
    const int control = std::atoi(text.c_str() + text.find("control=") + 8);
    const int debug = std::atoi(text.c_str() + text.find("debug=") + 6);
    setenv("VCI_ENGINE_BOARD_PORTS",
           (std::to_string(control) + "," + std::to_string(debug)).c_str(), 1);
    SIFSInstallLayerRow();
    SIFSDevice* device = nullptr;
    VCILocateSettings settings{};
    settings.vciAddress = 0x7F000001;
    settings.controlPort = uint16_t(control);
    if (SIFSCreateDevice(&device, nullptr, nullptr, SIFS_MODE_QUASAR) ||
        SIVCILogon(device, &settings) < 0) {
        std::fprintf(stderr, "no logon\n");
        return 1;
    }
    SIVCISetTransferActive(device);
    if (SIFSBootSlave(device, "TLSlave", 0, 0)) {
        std::fprintf(stderr, "no TL boot\n");
        return 1;
    }
    TLChannelHandle* h = BICAllocChannelTL(device, 0, TL_CHANNEL_KIND_CAN, 1);
    const uint8_t code[] = {12,  100, 0,    0,    0, 100,  0,    0,  2, 100,  0, 100, 0, 0, 0, 0, 0,
                            205, 2,   0xE0, 0x07, 6, 0xE8, 0x07, 48, 1, 0xCC, 0, 0,   0, 0, 0};
    const uint16_t number = BICOpenChannelTL(h, code);
    canbus::CCanBusClient peer;
    if (number >= TL_FIRST_ERROR || peer.open("can0") != canbus::CanResult::Ok) {
        std::fprintf(stderr, "no channel\n");
        return 1;
    }
    std::vector<double> ratios;
    std::vector<uint8_t> answer(4095);
    const uint8_t request[] = {0x22, 0xF1, 0x90};
    for (int t = 0; t < turns; ++t) {
        canbus::CanFrame f;
        while (peer.receiveFrame(f, 0) == canbus::CanResult::Ok) {
        }
        const uint64_t start = plat::monoUs();
        if (BICTransmitMessageTL(h, number, nullptr, request, 3, nullptr, 0) ||
            BICChannelPollTL(h, TL_EVENT_FLAG1) != TL_EVENT_FLAG1) {
            std::fprintf(stderr, "no answer\n");
            return 1;
        }
        uint16_t length = uint16_t(answer.size());
        BICReceiveTL(h, number, answer.data(), &length);
        const double took = double(plat::monoUs() - start);
        if (length != 4095) {
            std::fprintf(stderr, "answer of %u bytes\n", unsigned(length));
            return 1;
        }
        // The peer saw every frame of the exchange; their frame times are the bus minimum.
        uint64_t busNs = 0;
        int frames = 0;
        while (peer.receiveFrame(f, 50) == canbus::CanResult::Ok) {
            busNs += canbus::canFrameTimeNs(f, kBitrate);
            ++frames;
        }
        ratios.push_back(took * 1000.0 / double(busNs));
        std::printf("turn %d: %.1f ms for %d frames, bus minimum %.1f ms\n", t, took / 1000.0,
                    frames, double(busNs) / 1e6);
    }
    std::printf("ratio to the bus minimum: best %.3f, median %.3f (goal <= 1.15), %d turns\n",
                *std::min_element(ratios.begin(), ratios.end()), median(ratios), turns);
    BICCloseChannelTL(h, number);
    BICFreeChannelTL(h);
    SIFSStopLinkThreads(device);
    SIVCICloseSockets(device);
    SIFSFreeDevice(&device);
    board.stop(SIGTERM);
    ecu.stop(SIGTERM);
    canbusd.stop(SIGTERM);
    return 0;
}
