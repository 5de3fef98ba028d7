// The board's analog values as a stand-in, read from "iopower.ini" in VCI_SIM_DIR (the current
// folder without it) at every call:
//   [Channels]  0=, 1=, 3=, 7=, 8=, 9=   millivolts of the channels the board has (others and
//                                        missing keys fail the call)
//   [Behaviour] DelayMs=N    each call sleeps N ms before it answers
//               Fail=1       every call fails
//               FailCalls=N  the calls fail while fewer than N calls are in the log
// While "iopower.hold" exists there a call waits (for at most a minute) before it answers.
// Every call is appended to "iopower.log" there as "GetAnalogValue <channel>".
#include "outside/io_power.h"

#include "platform/ini_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kHoldLimitMs = 60000;
constexpr int kBoardChannels[] = {0, 1, 3, 7, 8, 9};

std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : ".";
}

// The calls logged before this one.
int logCall(uint16_t channel) {
    const std::string path = simDir() + "/iopower.log";
    int before = 0;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            ++before;
    }
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "GetAnalogValue %u\n", unsigned(channel));
        std::fclose(f);
    }
    return before;
}

bool boardChannel(uint16_t channel) {
    for (int c : kBoardChannels)
        if (c == channel) return true;
    return false;
}

void waitWhileHeld() {
    const std::string hold = simDir() + "/iopower.hold";
    for (int ms = 0; ms < kHoldLimitMs && access(hold.c_str(), F_OK) == 0; ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

STANDIN_API int32_t GetAnalogValue(uint16_t channel, uint16_t* millivolts) {
    const int before = logCall(channel);
    const std::string ini = simDir() + "/iopower.ini";
    waitWhileHeld();
    if (const int delay = plat::profileInt(ini, "Behaviour", "DelayMs", 0); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (!millivolts || !boardChannel(channel)) return 0;
    if (plat::profileInt(ini, "Behaviour", "Fail", 0) != 0) return 0;
    if (before < plat::profileInt(ini, "Behaviour", "FailCalls", 0)) return 0;
    const std::string key = std::to_string(channel);
    const int32_t value = plat::profileInt(ini, "Channels", key, -1);
    if (value < 0 || value > 0xFFFF) return 0;
    *millivolts = uint16_t(value);
    return 1;
}
