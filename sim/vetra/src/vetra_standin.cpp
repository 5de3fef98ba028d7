// vetra_w32: a stand-in for the serial VCI's self-test tool, scripted by "vetra.ini" in
// VCI_SIM_DIR:
//   [Vetra] ExitCode=0  Protocol=<text written to the FILE argument, "\n" a line break>
//           Hang=1 (never ends)
// Each run appends to "vetra.log" there: its working directory ("cwd <path>") and each
// argument ("arg <text>"). Arguments are taken as given; "FILE=" names the protocol file
// (surrounding quotes dropped), and a protocol is written only when the run carries one.
#include "platform/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : ".";
}

std::string unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string ini = simDir() + "/vetra.ini";
    std::string protocolFile;
    if (FILE* log = std::fopen((simDir() + "/vetra.log").c_str(), "a")) {
        char cwd[4096] = {};
        std::fprintf(log, "cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
        for (int i = 1; i < argc; ++i)
            std::fprintf(log, "arg %s\n", argv[i]);
        std::fprintf(log, "pid %d\n", int(getpid()));
        std::fclose(log);
    }
    for (int i = 1; i < argc; ++i)
        if (strncasecmp(argv[i], "FILE=", 5) == 0) protocolFile = unquoted(argv[i] + 5);
    if (plat::profileInt(ini, "Vetra", "Hang", 0) != 0)
        for (;;)
            pause();
    std::string protocol = plat::profileString(ini, "Vetra", "Protocol", "");
    for (size_t at = protocol.find("\\n"); at != std::string::npos; at = protocol.find("\\n", at))
        protocol.replace(at, 2, "\r\n");
    if (!protocolFile.empty() && !protocol.empty()) {
        FILE* out = std::fopen(protocolFile.c_str(), "w");
        if (!out) return 3;
        std::fputs(protocol.c_str(), out);
        std::fclose(out);
    }
    return plat::profileInt(ini, "Vetra", "ExitCode", 0);
}
