// The command line of vxscript: thirteen option slots (value and present flag each), filled by
// Parse from the arguments joined with blanks, and the check that finds a named file.
#pragma once
#include "tkcommon/c_string.h"

#include <cstdint>
#include <cstdio>

namespace script {

// Option slots; 0 and 3 are unused, kNoOption marks a word that is none or was rejected.
enum ScriptOption : int {
    kSelfdiag = 1,
    kUpdate = 2,
    kScript = 4,
    kNumber = 5,
    kIp = 6,
    kGateway = 7,
    kSerialFilter = 8,
    kNumberFilter = 9,
    kAll = 10,
    kFactoryReset = 11,
    kShowVersion = 12,
    kNoOption = 13,
};

class ScriptOptions {
  public:
    static constexpr int kSlots = 13;

    ScriptOptions();
    void Clear();
    // False (and an empty value) outside 0 to 12.
    bool IsSet(int index) const;
    tk::C_String GetValue(int index) const;

    // The arguments after the program name, joined with one blank, go to Parse; 0 without any.
    int JoinCommandLine(int argc, const char* const* argv);
    // The number of options recognised (a repeated one counts again, its last value wins).
    // A word that does not begin with '/' names the script file: the rest of the text from it.
    int Parse(const char* text);

  private:
    void take(int index, const tk::C_String& value, bool valueRequired);

    tk::C_String values_[kSlots];
    uint8_t present_[kSlots] = {};
};

// Finds a named file or folder: as given, else (unless the name holds ':') beside the program,
// else in the current folder; `path` then holds the name found. Prints
// "Error: File '%s' doesn't exist\n" to `out` on failure.
bool CheckScriptFile(tk::C_String& path, FILE* out = stdout);

// The usage text printed when no option is recognised.
void PrintScriptUsage(FILE* out);

} // namespace script
