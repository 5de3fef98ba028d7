/*
 * Turns a command line into option slots, each holding a text value and a flag for its presence.
 * The arguments are joined into one text, which is cut into words at blanks outside quotes; a word
 * that starts with '/' is looked up in a table, and any other word names the script file. Each
 * parse clears the slots first, so nothing carries over from an earlier one. The returned count
 * lets the caller tell a line with nothing usable from one with options.
 */
#include "vxscriptopts/script_options.h"

#include <cstdio>

namespace script {
namespace {

// Only Value changes the parsing: it demands a separator and a non-empty value. MaybeValue and
// Nothing are handled alike, so /all=yes is kept with the value "yes".
enum class Takes { Value, MaybeValue, Nothing };

struct OptionSpec {
    int index;
    const char* text;
    int32_t compared; // characters compared, case-blind; what follows is not looked at
    Takes takes;
};

// Compared in this order; the first match wins.
const OptionSpec kOptions[] = {
    {kScript, "/script", 7, Takes::Value},
    {kSelfdiag, "/selfdiag", 9, Takes::MaybeValue},
    {kUpdate, "/update", 7, Takes::MaybeValue},
    {kNumber, "/number", 7, Takes::Value},
    {kGateway, "/gateway", 8, Takes::Value},
    {kIp, "/ip", 3, Takes::Value},
    {kSerialFilter, "/sn", 3, Takes::Value},
    {kNumberFilter, "/nr", 3, Takes::Value},
    {kAll, "/all", 4, Takes::Nothing},
    {kFactoryReset, "/factoryreset", 13, Takes::Nothing},
    {kShowVersion, "/showversion", 12, Takes::Nothing},
};

bool separator(char c) {
    return c == ':' || c == '=';
}

} // namespace

ScriptOptions::ScriptOptions() = default;

void ScriptOptions::Clear() {
    for (int i = 0; i < kSlots; ++i) {
        values_[i].Empty();
        present_[i] = 0;
    }
}

bool ScriptOptions::IsSet(int index) const {
    return index >= 0 && index < kSlots && present_[index] != 0;
}

tk::C_String ScriptOptions::GetValue(int index) const {
    return index >= 0 && index < kSlots ? values_[index] : tk::C_String();
}

int ScriptOptions::JoinCommandLine(int argc, const char* const* argv) {
    Clear();
    if (argc < 2 || !argv) return 0;
    tk::C_String line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line.Append(' ');
        // Argument boundaries are lost here: one argument "my script.txt" is parsed as two words.
        // A null argument adds only its blank.
        if (argv[i]) line.Append(argv[i]);
    }
    return Parse(line.GetData());
}

int ScriptOptions::Parse(const char* text) {
    Clear();
    if (!text) return 0;
    const tk::C_String all(text);
    const int32_t n = all.GetLength();
    const char* t = all.GetData();
    int count = 0;
    bool quoted = false;
    int32_t start = 0;
    while (start < n && t[start] == ' ')
        ++start;
    // The first character of every word after the first is stepped over unexamined: a quote
    // there does not count.
    int32_t i = start;
    // start is at a word's first character, never a blank, so the word cut below is not empty.
    // quoted is not reset between words: an unclosed quote also keeps the blanks of the words
    // after it.
    while (start < n) {
        for (; i < n; ++i) {
            if (t[i] == '"')
                quoted = !quoted;
            else if (t[i] == ' ' && !quoted)
                break;
        }
        const tk::C_String word = all.Mid(start, i - start);
        if (word.GetData()[0] != '/') {
            // A bare word names the script file: all that follows belongs to the name.
            present_[kScript] = 1;
            // Parsing goes on behind the bare word: "s.txt /sn=5" sets the script name to the
            // whole text and the serial filter to 5. A later bare word replaces the name.
            values_[kScript] = all.Mid(start);
            ++count;
        } else {
            for (const OptionSpec& o : kOptions) {
                if (word.GetLength() < o.compared || word.Left(o.compared).CompareNoCase(o.text))
                    continue;
                const char after = word.GetData()[o.compared];
                if (o.takes == Takes::Value && !separator(after)) break;
                tk::C_String value;
                if (separator(after)) {
                    const int32_t from = start + o.compared + 1;
                    int32_t to = from;
                    // The value stops at the first blank even inside quotes, although the word
                    // itself runs on to the closing quote.
                    while (to < n && t[to] != ' ')
                        ++to;
                    value = all.Mid(from, to - from);
                }
                take(o.index, value, o.takes == Takes::Value);
                // Adds 1 for a kept option and 0 for a dropped one. Repeats add again, so the
                // count is not the number of filled slots: "/sn=5 /sn=" returns 1 with none
                // present.
                count += present_[o.index];
                break;
            }
        }
        while (i < n && t[i] == ' ')
            ++i;
        start = i;
        i = start + 1;
    }
    return count;
}

// A kept option; one that needs a value and got an empty one is dropped again, whatever an
// earlier occurrence had set.
void ScriptOptions::take(int index, const tk::C_String& value, bool valueRequired) {
    values_[index] = value;
    present_[index] = valueRequired && value.IsEmpty() ? 0 : 1;
}

void PrintScriptUsage(FILE* out) {
    std::fputs("vxscript Error: No valid commandline arguments\n"
               "\n"
               "- /script=<filename>        : Execute script containing commands\n"
               "- /selfdiag                 : Execute selfdiag of VCI  \n"
               "- /update                   : Execute update of VCI\n"
               "  /all                      : Only with update, update all reachable VCI\n"
               "- /number=<logical number>  : Configure VCI to logical number\n"
               "- /ip=<ip address/mask>     : Configure VCI to IP (i.e. 192.168.10.124/24)\n"
               "- /gateway=<ip address/mask>: Configure VCI gateway to IP\n"
               "- /sn=<serial number>       : Filter VCI with serial number\n"
               "- /nr=<logical number>      : Filter VCI with logical number\n"
               "- /factoryreset             : Reset VCI to factorysettings\n"
               "- /showversion              : Show softwareversions of VCI\n",
               out);
}

} // namespace script
