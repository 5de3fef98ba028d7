// A second toolkit process for the tests: "selected CHANNEL" prints "selected <serial number>"
// of the VCI the toolkit has selected on that channel, or "none <result>". A toolkit that starts
// takes its selections back once its discovery found the VCI again, so the peer asks until it
// has an answer or 20 s have passed.
#include "vonda/vonda_toolkit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "selected") != 0) {
        std::fprintf(stderr, "usage: vxselect_peer selected CHANNEL\n");
        return 2;
    }
    const int32_t initialised = VondaToolkitInitialiseToolkit();
    if (initialised != 0) {
        std::printf("initialise %d\n", int(initialised));
        return 3;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int32_t result = 0;
    char serial[32] = {};
    for (;;) {
        Vonda_DEVICE* device = nullptr;
        result = VondaToolkitDeviceGetSelected(std::atoi(argv[2]), &device);
        if (result == 0)
            VondadeviceGetText(device, Vonda_DEV_SERIAL_NUMBER, 0, serial, sizeof serial);
        VondadeviceFree(device);
        if (result == 0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (result == 0)
        std::printf("selected %s\n", serial);
    else
        std::printf("none %d\n", int(result));
    VondaToolkitUnInitialiseToolkit();
    return 0;
}
