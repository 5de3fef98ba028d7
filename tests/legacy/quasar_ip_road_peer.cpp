// The engine's side of the Quasar's road over IP, a process of its own (the toolkit library
// chooses its settings and discovery once a process): the Quasar located with no Vireo device,
// so through the toolkit, and with "vin" its TL code booted and the VIN read on an ISO 15765
// channel of the legacy API.
//
//   quasar_ip_road_peer FIRMWARE TAG CONTROL_PORT BOARD_SCRIPT_SOCKET locate|untagged|vin
//
// Prints every trace line of the layer as "| line", then "locate=R letter=L", what the board's
// flash holds ("board flash=[name:version:bytes ...]"), with "vin" "boot=R" and "vin=TEXT" (or
// "vin-error=STEP"), the close, and "end". "untagged" locates without the tag. Exit 0 when it got
// to the end, 2 for bad arguments.
#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/quasar_device.h"

#include "legacysl/sifs_row.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_trace.h"

#include "turbinesim/turbine_script_client.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_out;

void print(void*, const char* line) {
    std::lock_guard<std::mutex> g(g_out);
    std::printf("| %s", line);
    std::fflush(stdout);
}

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Request 0x7E0, response 0x7E8, ISO 15765 with padding.
std::vector<uint8_t> isoCode() {
    std::vector<uint8_t> c = {12, 100, 0, 0, 0, 100, 0, 0, 2, 100, 0, 100, 0, 0, 0, 0, 0};
    c.insert(c.end(), {205, 2, 0xE0, 0x07, 6, 0xE8, 0x07, 10, 0, 0, 0, 48, 1, 0xCC, 0, 0, 0, 0, 0});
    return c;
}

std::string readVin(TLDeviceContext* device) {
    TLChannelHandle* h = BICAllocChannelTL(device, 0, TL_CHANNEL_KIND_CAN, 1);
    if (!h) return "vin-error=alloc";
    const std::vector<uint8_t> code = isoCode();
    const TLStatus number = BICOpenChannelTL(h, code.data());
    std::string out = "vin-error=open";
    if (number < TL_FIRST_ERROR) {
        const uint8_t request[3] = {0x22, 0xF1, 0x90};
        out = "vin-error=transmit";
        if (BICTransmitMessageTL(h, number, nullptr, request, 3, nullptr, 0) == 0) {
            // A poll that never sees its event is aborted: the process ends either way.
            auto poll =
                std::async(std::launch::async, [&] { return BICChannelPollTL(h, TL_EVENT_FLAG1); });
            if (poll.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
                BICAbortChannelTL(h);
            out = "vin-error=poll";
            if (poll.get() == TL_EVENT_FLAG1) {
                uint8_t answer[256] = {};
                uint16_t length = sizeof answer;
                out = "vin-error=receive";
                if (BICReceiveTL(h, number, answer, &length) == 0 && length > 3)
                    out = "vin=" + std::string(reinterpret_cast<char*>(answer + 3), length - 3);
            }
        }
        BICCloseChannelTL(h, number);
    }
    BICFreeChannelTL(h);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 6 ? argv[5] : "";
    const bool vin = mode == "vin";
    if (mode != "locate" && mode != "untagged" && !vin) {
        std::fprintf(stderr, "usage: quasar_ip_road_peer FIRMWARE TAG CONTROL_PORT "
                             "BOARD_SCRIPT_SOCKET locate|untagged|vin\n");
        return 2;
    }
    TraceSetHook(print, nullptr);
    DPRInstallBackendRows();
    SIFSInstallLayerRow();
    TLDeviceContext* device = nullptr;
    const SIStatus r = SIQuasarLocate(&device, argv[1], mode == "untagged" ? nullptr : argv[2]);
    say("locate=" + std::to_string(r) +
        " letter=" + (device ? std::string(1, char(device->letter)) : "-"));
    turbsim::CTurbineScript board;
    if (device && board.connect(argv[4])) say("board flash=[" + board.ok("flash-list") + "]");
    if (vin && r == SI_OK && device) {
        const SIStatus booted = SIQuasarBootFirmware(device, argv[1], kQuasarTlImage, 0, 0);
        say("boot=" + std::to_string(booted));
        if (booted == SI_OK) say(readVin(device));
    }
    SIQuasarClose(&device);
    TraceSetHook(nullptr, nullptr);
    say("end");
    return 0;
}
