/*
 * Turns the program's arguments into a channel and a selection number, and a selection number into
 * the text the toolkit takes. The arguments are joined into one string, searched without regard to
 * case, and read from the place where the option's name was found. The channel is also kept in a
 * process-wide atomic, 0 until it is set.
 */
#include "guiselect/command_line.h"

#include <atomic>
#include <cctype>
#include <cstdio>

namespace gui {
namespace {

std::atomic<int32_t> g_commandLineChannel{0};

// A decimal number from `at` on, held within ±10^15 so that no value can wrap into a range.
int64_t readNumber(const std::string& text, size_t at) {
    constexpr int64_t kLimit = 1'000'000'000'000'000;
    size_t i = at;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t n = 0;
    // The limit is tested before the multiplication, so the result stays below 10^16 and further
    // digits are passed over. Without a digit the number is 0.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (n < kLimit) n = n * 10 + (text[i] - '0');
    return negative ? -n : n;
}

// Where the option's value begins (its name and one character further), or npos.
size_t valueOf(const std::string& upper, const char* slashForm, const char* dashForm) {
    size_t at = upper.find(slashForm);
    const char* name = slashForm;
    if (at == std::string::npos) {
        at = upper.find(dashForm);
        name = dashForm;
    }
    if (at == std::string::npos) return std::string::npos;
    // For "/CHANNEL:3" the name starts at 0 and has 8 characters, so the value starts at 9. A name
    // at the very end gives a place past the text, which readNumber takes as 0.
    return at + std::char_traits<char>::length(name) + 1;
}

} // namespace

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    return line;
}

SelectionCommandLine ParseSelectionCommandLine(const std::string& commandLine) {
    // Only a copy is raised to upper case, character by character, so places found in it hold for
    // the original too.
    std::string upper = commandLine;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    SelectionCommandLine out;
    if (const size_t at = valueOf(upper, "/CHANNEL", "-CHANNEL"); at != std::string::npos) {
        const int64_t channel = readNumber(commandLine, at);
        if (channel >= kFirstCommandLineChannel && channel <= kLastCommandLineChannel)
            out.channel = int32_t(channel);
    }
    if (const size_t at = valueOf(upper, "/SELECT", "-SELECT"); at != std::string::npos)
        out.selectNumber = readNumber(commandLine, at);
    return out;
}

std::string DirectSelectionText(int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, number < kFirstSerialNumber ? "%02lld" : "%06lld",
                  static_cast<long long>(number));
    return text;
}

int32_t CommandLineChannel() {
    return g_commandLineChannel.load();
}

void SetCommandLineChannel(int32_t channel) {
    g_commandLineChannel = channel;
}

} // namespace gui
