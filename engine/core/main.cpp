// pdufw_sim: the engine core on its simulation platform (the PC build's start-up).
#include "engine_main.h"
#include "platform/options.h"

#include <cstdio>

namespace {

const OPT_tUsage kUsage = {
    "pdufw_sim",
    "",
    "The protocol engine core on its simulation platform: serves one PC client at a time on\n"
    "the engine link (TCP port 4500); a rule file scripts the ECU's answers.",
    nullptr,
    0,
    "Environment:\n"
    "  PDUFW_PORT      the port (4500; 0: a free one)\n"
    "  PDUFW_BIND      the IPv4 address to listen on (every address)\n"
    "  ENGSIM_SCRIPT   the rule file of ECU answers, one rule a line (REQUEST -> REPLIES,\n"
    "                  '#' starts a comment); a line that is no rule stops the engine\n"
    "Prints \"engine listening on port N\" once serving. Exit codes: 0 after SIGINT or SIGTERM,\n"
    "2 bad command line or environment, 3 the port cannot be opened (after a pause of 5 s),\n"
    "4 the rule file cannot be read.\n"};

} // namespace

int main(int argc, char** argv) {
    // Arguments other than --help have no effect on the engine; an option it does not know is
    // a user's mistake.
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;)
        if (i != OPT_OPERAND) return OPT_iExitFor(&kUsage, &scan, i);
    return ENG_iRunEngine();
}
