// The command line of the program simecu, parsed into the ECU's configuration.
#pragma once
#include "platform/options.h"
#include "simecu/SimEcu.h"

#include <string>
#include <vector>

namespace simecu {

struct SimEcuCommandLine {
    SimEcuConfig config;
    bool help = false;
};

// args without the program name; false with a message for the first bad option.
bool parseSimEcuCommandLine(const std::vector<std::string>& args, SimEcuCommandLine& out,
                            std::string& error);
const OPT_tUsage& simEcuUsage();

} // namespace simecu
