// The settings of the program simvci, from a settings file and from its command line. Both use
// the same directives, one a line in the file, "--directive value" on the command line:
//   address 127.0.0.1            the listen address (127.x.y.z; "any": a free one)
//   port 4349                    0: any free port (the ready line names it)
//   welcome 100 LAN 07 123456 available V12 40   ("none": no welcome line)
//   conn-state on                CONN ATTACH reserves the VCI; GETSTATUS, READINFO follow it
//   split LINE=>N                the reply goes out in two writes, the first of N bytes
//   idle-timeout-ms 30000
//   extract-drops on             FILE EXTRACT of an existing archive cuts the connection
//   selftest-port 4002           the self-test progress server on this port
//   selftest PS=37,END           its answers to "PS?", in turn (the last repeats)
//   discovery on                 answers WHO-IS requests (multicast and broadcast)
//   discovery-ports A,B,C,D,E,F  multicast LAN, WLAN; broadcast requests LAN, WLAN; answers
//   discovery-repeat 2           each answer sent twice
//   discovery-flood 100000       behind each answer, that many of VCIs that do not exist
//   voltage OBD16=12345          mV of a pin of "PM GETVOLTAGE"
//   auth-keys FILE               the attach handshake's key file (default: the one of the
//                                application-data folder)
//   wlan off                     no WLAN: "WLAN GETMACADDR" answers 000000000000
//   task NAME=>PROGRAM ARGS      UTASK START NAME runs PROGRAM (absolute path); "pdufw"
//                                defaults to the engine built beside simvci
//   pdufw-port 0                 PDUFW_PORT of the task's environment (0: a free port)
//   selftest-task selfDiag       the self-test: its progress starts again, LOGFILE.001 is made
//   selftest-log TEXT            that log's text (escapes)
//   cyclic-logs 4                /cyclic_0.log to /cyclic_3.log on the VCI
//   reply LINE=>TEXT             a reply for a command line or "GROUP SUB": TEXT with escapes,
//                                one LF added
//   reply-raw LINE=>BYTES        the bytes exactly (escapes \n \r \t \\ \xHH)
//   delay LINE=>MS               the reply comes MS later
//   silent LINE                  never answered
//   drop LINE                    the connection is closed instead
// A COMMIT (LAN or WLAN) still restarts the VCI when its script drops the connection or answers
// with a success code (the connection is then closed behind the answer).
//   settings FILE                reads a settings file (command line only)
// In a file, blank lines and lines starting with '#' are skipped.
#pragma once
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
const char* simVciUsage();

} // namespace simvci
