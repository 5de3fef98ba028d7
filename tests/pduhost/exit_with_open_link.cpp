// An application that returns from main with a DoIP link open: no PDUDestruct, no disconnect,
// the library still loaded. Arguments: the library, the entity's address, its TCP and UDP ports
// and the tester's listening port (the entity runs in the test that starts this program). The
// exit code says how far it came: 0 is a clean exit after the link was open.
#include "DoipRoad.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Held by a global so that nothing of it ends before the library's own teardown: the process
// leaves with the library loaded and its threads running.
vtest::CDoipRoad* gRoad = nullptr;

uint16_t port(const char* text) {
    return static_cast<uint16_t>(std::strtoul(text, nullptr, 10));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LIBRARY ADDRESS TCP UDP LISTENER\n", argv[0]);
        return 2;
    }
    const std::string address = argv[2];
    gRoad = new vtest::CDoipRoad;
    gRoad->tcpPort = port(argv[3]);
    gRoad->udpPort = port(argv[4]);
    gRoad->listenerPort = port(argv[5]);
    if (!gRoad->setUp(argv[1], "DEBUG")) {
        std::fprintf(stderr, "set-up: %s\n", gRoad->error.c_str());
        return 3;
    }
    // Identification rounds until the entity's module is there (an answer may miss a window).
    std::vector<PDU_MODULE_DATA> modules;
    for (int round = 0; round < 20 && modules.empty(); ++round) {
        gRoad->identify({address}, 300);
        modules = gRoad->doipModules();
    }
    if (modules.empty()) return 4;
    uint32_t hMod = modules.front().hMod, hCll = 0, hCoP = 0;
    if (gRoad->host.api.ModuleConnect(hMod) != PDU_STATUS_NOERROR) return 5;
    if (gRoad->openLink(hMod, {}, &hCll) != PDU_STATUS_NOERROR) return 6;
    // A primitive that receives until cancelled keeps the module thread at work on the link.
    if (gRoad->start(hMod, hCll, PDU_COPT_SENDRECV, {0x22, 0xF1, 0x90}, 1, -1, 0, &hCoP) !=
        PDU_STATUS_NOERROR)
        return 7;
    if (gRoad->host.api.CancelComPrimitive(hMod, hCll, hCoP) != PDU_STATUS_NOERROR) return 8;
    std::printf("leaving with the link open\n");
    std::fflush(stdout);
    return 0;
}
