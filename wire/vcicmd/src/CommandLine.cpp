/*
 * Splits a command line into its group word, subcommand word, argument words and the raw text
 * behind the subcommand. parseCommandLine resets its output and then checks length, characters and
 * word count in that order, so the first check that fails decides the status. commandStatusText
 * puts that status into English, and commandKey joins the two leading words with one blank.
 */
#include "vcicmd/CommandLine.h"

#include "Words.h"

namespace vcicmd {

bool isLineSafe(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

CommandStatus parseCommandLine(std::string_view line, CommandLine& out) {
    out = CommandLine{};
    // One CR at the end is dropped first because isLineSafe refuses a CR anywhere else.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxCommandChars) return CommandStatus::TooLong;
    if (!isLineSafe(line)) return CommandStatus::BadCharacter;
    std::vector<std::string_view> w = blankSeparatedWords(line);
    if (w.empty()) return CommandStatus::Empty;
    if (w.size() < 2) return CommandStatus::NoSubcommand;
    out.group = w[0];
    out.sub = w[1];
    for (size_t i = 2; i < w.size(); ++i)
        out.args.emplace_back(w[i]);
    // The words are views into line, so pointer distance gives the offset. In "SYSTEM SHOWTEXT 1
    // two  words" subEnd is 15 and rest starts at 16, with the double blank kept.
    size_t subEnd = size_t(w[1].data() - line.data()) + w[1].size();
    if (subEnd < line.size()) out.rest = line.substr(subEnd + 1);
    return CommandStatus::Ok;
}

const char* commandStatusText(CommandStatus status) {
    switch (status) {
    case CommandStatus::Ok:
        return "ok";
    case CommandStatus::Empty:
        return "empty command line";
    case CommandStatus::NoSubcommand:
        return "no subcommand";
    case CommandStatus::BadCharacter:
        return "control character in the command line";
    case CommandStatus::TooLong:
        return "command line too long";
    }
    return "?";
}

std::string commandKey(const CommandLine& command) {
    return command.group + " " + command.sub;
}

} // namespace vcicmd
