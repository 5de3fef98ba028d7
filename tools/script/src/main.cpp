// vxscript: runs toolkit actions on VCIs without a window, from its command line or a script.
#include "platform/options.h"
#include "vxscriptlib/script_run.h"

#include <cstring>

namespace {

// Answers a lone request for help and hands every other command line to ScriptMain, whose result
// becomes the exit status. The tables serve only the printed help: nothing here parses an option.
// An option added or renamed in the parser therefore has to be changed in this table as well, or
// the help no longer matches what the program accepts.
const OPT_tOption kOptions[] = {
    {"/script=FILE", nullptr, "runs the script file (also a first word without '/')"},
    {"/update[=PACKAGE]", nullptr, "updates the VCI's firmware (the program's folder without one)"},
    {"/all", nullptr, "with /update: every reachable VCI not updated yet"},
    {"/selfdiag[=PACKAGE]", nullptr, "runs a self-test package on the VCI"},
    {"/factoryreset", nullptr, "resets the VCI to its factory settings"},
    {"/showversion", nullptr, "lists the VCI's software versions"},
    {"/number=N", nullptr, "configures the VCI's logical number"},
    {"/ip=ADDRESS[/PREFIX]", nullptr,
     "configures its LAN address (or DHCP; mask 255.255.255.0\n"
     "without a prefix)"},
    {"/gateway=ADDRESS", nullptr, "with /ip: configures its LAN gateway"},
    {"/sn=SERIAL", nullptr, "only the VCI with this serial number"},
    {"/nr=N", nullptr, "only the VCI with this logical number"},
};
// Several facts are repeated here as plain text and must be kept in step by hand: the channel
// (kScriptChannel), the exit codes (ScriptExit) and the script keywords (the table that
// ApplyScriptLine searches).
const OPT_tUsage kUsage = {
    "vxscript",
    "/script=FILE | /update[=PACKAGE] [/all] | /selfdiag[=PACKAGE] | /factoryreset |\n"
    "       /showversion | /number=N /ip=ADDRESS [/gateway=ADDRESS] [/sn=SERIAL] [/nr=N]",
    "Runs toolkit actions on VCIs: one VCI (the only one found, or the one /sn or /nr names) is\n"
    "selected and connected on the toolkit's channel 19 for the first mode given, in this order.",
    kOptions,
    OPT_COUNT(kOptions),
    "Options are compared without regard to case, ':' may stand for '='; a value ends at the\n"
    "next blank. A script file holds one keyword a line (PDUAPI_LOGLEVEL, PDUAPI_LOGFILE,\n"
    "SELFDIAG, EXECUTE, GATEWAY, UPDATE, NUMBER, ALL, IP, NR, SN, FACTORYRESET, SHOWVERSION),\n"
    "its value after ':' or '='; EXECUTE, FACTORYRESET and SHOWVERSION run a pass. The D-PDU\n"
    "API's log settings go to [D-PDU API] of the toolkit's toolkit.ini. Files named on the\n"
    "command line are looked for as given, beside the program, then in the current folder.\n"
    "The toolkit library (vxmgr.so) comes from ../lib beside the program. Output: the\n"
    "standard output. Exit codes: 0 a run took place, 1 no option recognised, 2 a file is\n"
    "missing or no mode applies, 8 no memory.\n"};

} // namespace

int main(int argc, char** argv) {
    // Help is given only when it is the sole argument, and in exactly this spelling. Beside other
    // arguments these words go to the option parser, which takes a word without a leading '/' as
    // the name of a script file.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        OPT_vPrintUsage(&kUsage, stdout);
        return OPT_EXIT_HELP;
    }
    return script::ScriptMain(argc, argv);
}
