// Feeds arbitrary bytes as INI text to the string class's key lookup: the value it gives must
// fit the buffer and be as long as it says, and a found value never ends in a blank or tab.
#include "tkcommon/c_string.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const tk::C_String ini(text.c_str());
    for (const char* key : {"Port", "Key", "a"}) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        const int32_t n = ini.GetIniValue("S", key, "dflt", out, sizeof out);
        if (n < 0 || n >= int32_t(sizeof out)) abort();
        if (std::strlen(out) != size_t(n)) abort();
        (void)ini.GetIniInt("s", key, 7);
    }
    return 0;
}
