// The administration program's command line: the start page its options choose and the report
// file of the unattended self-diagnosis ("/DSELF"). Options are searched case-blind anywhere in
// the arguments (the program path is not among them), the first hit in the order "/CONFIG"
// ("/CON"), "/UPDATE" ("/UPD"), "/SELFDIAG" ("/SEL"), "/DSELF" wins.
#pragma once
#include <cstdint>
#include <string>

namespace gui {

// The arguments after the program path, joined by blanks.
std::string JoinAdminArguments(int argc, char** argv);

// The start page: 1 check-in, 3 software update, 2 self-diagnosis (also for "/DSELF"), else 0.
int32_t AdminStartPage(const std::string& commandLine);

struct UnattendedRun {
    bool armed = false;     // "/DSELF" followed by a blank, ':' or '='
    std::string reportFile; // everything after that character, blanks included
};
UnattendedRun ParseUnattendedRun(const std::string& commandLine);

} // namespace gui
