/*
 * Turns the command line into the start page and the settings of an unattended run. Switches are
 * found anywhere in the joined line and in any letter case.
 */
#include "guiadmin/admin_command_line.h"

#include <algorithm>
#include <cctype>

namespace gui {
namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

} // namespace

std::string JoinAdminArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    return line;
}

int32_t AdminStartPage(const std::string& commandLine) {
    const std::string line = upper(commandLine);
    // Tested first, so "/UPDATE /CONFIG" gives 1 whatever the order of the switches.
    if (line.find("/CONFIG") != std::string::npos || line.find("/CON") != std::string::npos)
        return 1;
    if (line.find("/UPDATE") != std::string::npos || line.find("/UPD") != std::string::npos)
        return 3;
    if (line.find("/SELFDIAG") != std::string::npos || line.find("/SEL") != std::string::npos)
        return 2;
    if (line.find("/DSELF") != std::string::npos) return 2;
    return 0;
}

UnattendedRun ParseUnattendedRun(const std::string& commandLine) {
    UnattendedRun run;
    // Upper-casing works byte by byte, so the position also holds in the original line, which
    // keeps the file name's case: "/dself:Log.txt" has ':' at 6 and yields "Log.txt".
    const size_t at = upper(commandLine).find("/DSELF");
    if (at == std::string::npos) return run;
    const size_t next = at + 6;
    if (next >= commandLine.size()) return run;
    const char c = commandLine[next];
    if (c != ' ' && c != ':' && c != '=') return run;
    run.armed = true;
    run.reportFile = commandLine.substr(next + 1);
    return run;
}

} // namespace gui
