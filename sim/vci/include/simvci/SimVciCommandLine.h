// The settings of the program simvci, from a settings file and from its command line. Both use
// the same directives, one a line in the file ("port 4349"), "--port 4349" on the command line;
// simVciUsage() lists them all with their values and defaults. In a file, blank lines and lines
// starting with '#' are skipped; "settings FILE" reads a file (command line only).
#pragma once
#include "platform/options.h"
#include "simvci/SimVciServer.h"

#include <string>
#include <utility>
#include <vector>

namespace simvci {

struct SimVciSettings {
    SimVciConfig config;
    std::vector<std::pair<std::string, ScriptedReply>> scripts; // in the order given
    bool help = false;
};

// One directive; false with a message.
bool applySimVciDirective(const std::string& name, const std::string& value, SimVciSettings& out,
                          std::string& error);
// The text of a settings file; false with the line and its message.
bool parseSimVciSettings(const std::string& text, SimVciSettings& out, std::string& error);
// args without the program name.
bool parseSimVciCommandLine(const std::vector<std::string>& args, SimVciSettings& out,
                            std::string& error);
// Hands the scripts to a server.
void applySimVciScripts(const SimVciSettings& settings, CSimVciServer& server);
// The usage that --help prints: every directive with its value.
const OPT_tUsage& simVciUsage();

} // namespace simvci
