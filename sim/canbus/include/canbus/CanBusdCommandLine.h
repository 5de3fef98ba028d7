// The command line of the canbusd program, parsed into daemon options (no side effects, so tests
// check it directly).
#pragma once
#include "canbus/CanBusDaemon.h"
#include "platform/options.h"

#include <string>
#include <vector>

namespace canbus {

struct CanBusdCommandLine {
    CanBusDaemonOptions options;
    bool help = false;
};

// args without the program name. false with error set on a bad or unknown option.
bool parseCanBusdCommandLine(const std::vector<std::string>& args, CanBusdCommandLine& out,
                             std::string& error);

// The usage that --help prints and that a bad command line quotes.
const OPT_tUsage& canBusdUsage();

} // namespace canbus
