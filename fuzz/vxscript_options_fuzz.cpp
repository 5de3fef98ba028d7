// Feeds arbitrary bytes as a command line to the script tool's option parser: the count it gives
// is at most the number of words, every slot it fills holds text of the line, and the slots
// outside the table stay empty.
#include "vxscriptopts/script_options.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A command line is a C string: it ends at the first zero byte.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* line = text.c_str();
    const size_t length = std::strlen(line);
    script::ScriptOptions o;
    const int count = o.Parse(line);
    size_t words = 0;
    for (size_t i = 0; i < length; ++i)
        words += line[i] != ' ' && (i == 0 || line[i - 1] == ' ');
    if (count < 0 || size_t(count) > words) abort();
    for (int i = -2; i <= script::ScriptOptions::kSlots + 1; ++i) {
        const tk::C_String v = o.GetValue(i);
        if (v.GetLength() < 0 || size_t(v.GetLength()) > length) abort();
        if (!v.IsEmpty() && !std::strstr(line, v.GetData())) abort();
        const bool outside = i < 0 || i >= script::ScriptOptions::kSlots || i == 0 || i == 3;
        if (outside && (o.IsSet(i) || !v.IsEmpty())) abort();
    }
    // A second parse starts afresh.
    if (o.Parse("") != 0 || o.IsSet(script::kScript)) abort();
    return 0;
}
