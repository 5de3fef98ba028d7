// The lines of a script file: a keyword at the start of the line, case-blind, and a value after
// the first ':' or '='.
#include "vxscriptlib/script_run.h"

#include <cstring>

namespace script {
namespace {

// Blanks and control characters; bytes of 128 and above are text.
bool blank(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Tab, line feed and carriage return (9, 10, 13) count, so line ends of either kind are
    // trimmed away; a zero byte does not.
    return u >= 1 && u <= 32;
}

// A line of blanks only gives an empty text, as both ends meet. The line must not be null;
// ApplyScriptLine checks that first.
tk::C_String trimmed(const char* line) {
    const tk::C_String text(line);
    const char* t = text.GetData();
    int32_t from = 0, to = text.GetLength();
    while (from < to && blank(t[from]))
        ++from;
    while (to > from && blank(t[to - 1]))
        --to;
    return text.Mid(from, to - from);
}

// The earlier of the two separators ends the keyword, so the other may occur in the value: in
// "PDUAPI_LOGFILE=C:\log.txt" the '=' is at 14 and the ':' at 16, and the value is "C:\log.txt".
// Without a separator the value is empty.
tk::C_String valueOf(const tk::C_String& line) {
    const int32_t colon = line.Find(":"), equals = line.Find("=");
    int32_t at = colon < 0 ? equals : (equals < 0 || colon < equals ? colon : equals);
    if (at < 0) return tk::C_String();
    ++at;
    // Only blanks before the value need skipping; those after it went when the line was trimmed.
    while (at < line.GetLength() && blank(line.GetData()[at]))
        ++at;
    return line.Mid(at);
}

enum class Effect {
    LogLevel,
    LogFile,
    Selftest,
    Execute,
    Gateway,
    Update,
    Number,
    All,
    Address,
    NumberFilter,
    SerialFilter,
    FactoryReset,
    ShowVersion
};

struct Keyword {
    const char* text;
    // One more than the keyword's own length where a separator has to follow: "IP" alone is no
    // keyword, while "IP=" is one and empties the address. Where both lengths are equal the bare
    // word is enough, as for EXECUTE, and a bare GATEWAY empties the gateway.
    int32_t minimumLength; // of the whole trimmed line
    Effect effect;
};

// The first match in this order wins.
const Keyword kKeywords[] = {
    {"PDUAPI_LOGLEVEL", 16, Effect::LogLevel},
    {"PDUAPI_LOGFILE", 15, Effect::LogFile},
    {"SELFDIAG", 9, Effect::Selftest},
    {"EXECUTE", 7, Effect::Execute},
    {"GATEWAY", 7, Effect::Gateway},
    {"UPDATE", 7, Effect::Update},
    {"NUMBER", 7, Effect::Number},
    {"ALL", 3, Effect::All},
    {"IP", 3, Effect::Address},
    {"NR", 3, Effect::NumberFilter},
    {"SN", 3, Effect::SerialFilter},
    {"FACTORYRESET", 12, Effect::FactoryReset},
    {"SHOWVERSION", 11, Effect::ShowVersion},
};

} // namespace

// Changes only the state and starts nothing; whoever reads the script decides from the state when
// a pass runs. Values are stored unchecked, and a later line with the same keyword replaces the
// earlier value.
bool ApplyScriptLine(const char* line, ScriptState& s) {
    if (!line) return false;
    const tk::C_String text = trimmed(line);
    for (const Keyword& k : kKeywords) {
        const int32_t n = int32_t(std::strlen(k.text));
        // The length is tested on the whole line, the keyword only on its first n characters, so
        // "execute now" matches EXECUTE as well.
        if (text.GetLength() < k.minimumLength || text.Left(n).CompareNoCase(k.text) != 0) continue;
        const tk::C_String value = valueOf(text);
        switch (k.effect) {
        case Effect::LogLevel:
            s.logLevel = value;
            break;
        case Effect::LogFile:
            s.logFile = value;
            break;
        case Effect::Selftest:
            s.selftestPackage = value;
            // Self-test and update packages exclude each other: whichever line comes last empties
            // the other one.
            s.updatePackage.Empty();
            break;
        case Effect::Execute:
            s.execute = true;
            break;
        case Effect::Gateway:
            s.gateway = value;
            break;
        case Effect::Update:
            s.updatePackage = value;
            s.selftestPackage.Empty();
            break;
        case Effect::Number:
            s.number = value;
            // Stays text here; BuildConfigureRecord later refuses anything that is not a number
            // from 1 to 99.
            break;
        case Effect::All:
            // No script line takes this back, so it holds for the lines that follow.
            s.all = true;
            break;
        case Effect::Address:
            s.address = value;
            break;
        case Effect::NumberFilter:
            s.numberFilter = value;
            break;
        case Effect::SerialFilter:
            s.serialFilter = value;
            break;
        case Effect::FactoryReset:
            s.factoryReset = kTriggerScriptLine;
            break;
        case Effect::ShowVersion:
            s.showVersion = kTriggerScriptLine;
            break;
        }
        return true;
    }
    return false;
}

} // namespace script
