// The engine's side of the toolkit road, a process of its own: the toolkit library chooses its
// settings and discovery once a process, so each road test starts a fresh one.
//
//   toolkit_road_peer FIRMWARE APPLICATION CONTROL_PORT
//
// Prints "start=R address=A.B.C.D", then (when started) "logon=R" and "check=R" (the server
// version check against the VCI's version.cld), and "end"; every trace line of the layer as
// "| line". Exit 0 when it got to the end, 2 for bad arguments.
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sivci_link.h"
#include "legacysl/toolkit_client.h"

#include "legacydrv/tl_trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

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

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: toolkit_road_peer FIRMWARE APPLICATION CONTROL_PORT\n");
        return 2;
    }
    static const char* const images[] = {"QUASAR_DIAGSERVER_CODE", "", "QUASAR_CS_OPERATING_CODE",
                                         "QUASAR_TL_OPERATING_CODE", nullptr};
    TraceSetHook(print, nullptr);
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
