// The engine's side of the toolkit road, a process of its own: the toolkit library chooses its
// settings and discovery once a process, so each road test starts a fresh one.
//
//   toolkit_road_peer FIRMWARE APPLICATION CONTROL_PORT [locate BOARD_SCRIPT_SOCKET]
//
// Prints "start=R address=A.B.C.D", then (when started) "logon=R" and "check=R" (the server
// version check against the VCI's version.cld), and "end"; every trace line of the layer as
// "| line". With "locate": the locate of a Quasar through the toolkit (mode 5) with settings that
// ask for everything a Podlink boot does (channel 0, a flash key, the integrity test, the
// monitoring switch, a control port of 1), "locate=R channel=C port=P cable=T", what the board
// saw before the close (its script socket: "board services9=N ram=N directory=[..]
// verify=[..]"), the close, "end".
// Exit 0 when it got to the end, 2 for bad arguments.
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_locate.h"
#include "legacysl/toolkit_client.h"

#include "legacydrv/tl_trace.h"

#include "turbinesim/turbine_script_client.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::mutex g_out;

void print(void*, const char* line) {
    std::lock_guard<std::mutex> g(g_out);
    std::printf("| %s", line);
    std::fflush(stdout);
}

void say(const char* format, long a, const char* b = "") {
    std::lock_guard<std::mutex> g(g_out);
    std::printf(format, a, b);
    std::fflush(stdout);
}

} // namespace

int locate(const char* firmware, const char* application, const char* const* images,
           const char* boardSocket) {
    VCILocateSettings settings{};
    settings.controlPort = 1;
    settings.toolkitChannel = 0;
    settings.toolkitConnectTimeout = 60000;
    settings.flashKey = "KEY1";
    settings.flashIntegrityCheck = 1;
    settings.monitoringSwitch = 1;
    uint16_t predelete = 0;
    SIFSDevice* device = nullptr;
    const SIStatus r = SIVCILocate(images, &device, &settings, firmware, &predelete, application,
                                   SIFS_MODE_QUASAR);
    {
        std::lock_guard<std::mutex> g(g_out);
        std::printf("locate=%d channel=%d port=%d cable=%d\n", int(r), int(settings.toolkitChannel),
                    int(settings.controlPort), device ? int(device->cableType) : -1);
        std::fflush(stdout);
    }
    turbsim::CTurbineScript board;
    if (board.connect(boardSocket)) {
        const std::string line = "board services9=" + std::to_string(board.count("3.9")) +
                                 " ram=" + std::to_string(board.count("8")) + " directory=[" +
                                 board.ok("sl-log 82") + "] verify=[" + board.ok("sl-log 86") +
                                 "]\n";
        std::lock_guard<std::mutex> g(g_out);
        std::printf("%s", line.c_str());
        std::fflush(stdout);
    }
    SIVCIClose(&device);
    TraceSetHook(nullptr, nullptr);
    std::printf("end\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "locate")) {
        std::fprintf(stderr, "usage: toolkit_road_peer FIRMWARE APPLICATION CONTROL_PORT "
                             "[locate BOARD_SCRIPT_SOCKET]\n");
        return 2;
    }
    static const char* const images[] = {"QUASAR_DIAGSERVER_CODE", "", "QUASAR_CS_OPERATING_CODE",
                                         "QUASAR_TL_OPERATING_CODE", nullptr};
    TraceSetHook(print, nullptr);
    if (argc == 6) return locate(argv[1], argv[2], images, argv[5]);
    SIFSDevice* device = nullptr;
    if (SIFSCreateDevice(&device, argv[1], images, SIFS_MODE_QUASAR) != 0) return 2;
    VCILocateSettings settings{};
    settings.controlPort = 4000;
    settings.toolkitChannel = 1;
    settings.toolkitConnectTimeout = 60000;
    const SIStatus started = ToolkitStart(device, &settings, argv[2], argv[1]);
    const uint32_t a = settings.vciAddress;
    char dotted[20];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a >> 24, a >> 16 & 255, a >> 8 & 255,
                  a & 255);
    say("start=%ld address=%s\n", started, dotted);
    if (started == 0) {
        settings.controlPort = uint16_t(std::atoi(argv[3]));
        say("logon=%ld\n", SIVCILogon(device, &settings));
        say("check=%ld\n", ToolkitCheckServerVersion(device));
        SIFSStopLinkThreads(device);
        SIVCICloseSockets(device);
    }
    ToolkitStop(device);
    SIFSFreeDevice(&device);
    TraceSetHook(nullptr, nullptr);
    std::lock_guard<std::mutex> g(g_out);
    std::printf("end\n");
    return 0;
}
