// Command lines to the command server: group word, subcommand and arguments separated by
// blanks, ended by one LF.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vcicmd {

// The longest command line the client sends, without its LF.
constexpr size_t kMaxCommandChars = 32767;

struct CommandLine {
    std::string group;             // "CONN", "PM", ...
    std::string sub;               // "KEEPALIVE", "GETVOLTAGE", ...
    std::vector<std::string> args; // the words behind the subcommand
    std::string rest;              // everything behind the subcommand's blank, as sent
};

enum class CommandStatus {
    Ok,
    Empty,        // nothing but blanks
    NoSubcommand, // a group word alone
    BadCharacter, // CR (other than one at the end), LF or NUL inside the line
    TooLong,      // over kMaxCommandChars
};

// One line without its LF (a single CR at its end is tolerated). Runs of blanks separate words.
CommandStatus parseCommandLine(std::string_view line, CommandLine& out);
const char* commandStatusText(CommandStatus status);

// "GROUP SUB", the key of a command table.
std::string commandKey(const CommandLine& command);

// Text that can stand inside one command line: no CR, LF or NUL, which would end the line
// early or inject a second command.
bool isLineSafe(std::string_view text);

} // namespace vcicmd
