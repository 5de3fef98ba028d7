// Feeds arbitrary bytes, as one read of a welcome line, to the command library's welcome reader.
// The fields it keeps must be in range whatever arrives.
#include "welcome_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > podlink::kWelcomeReadBytes) size = podlink::kWelcomeReadBytes;
    const podlink::WelcomeFields w =
        podlink::readWelcome(std::string_view(reinterpret_cast<const char*>(data), size));
    if (w.fieldsRead < 0 || w.fieldsRead > 7) std::abort();
    if (w.medium < 0 || w.medium > 3) std::abort();
    if (w.state < 0 || w.state > 5) std::abort();
    if (std::strlen(w.serial) > 6 || std::strlen(w.text) > 6) std::abort();
    if (w.fieldsRead < 7 && w.boardCode != podlink::kDefaultBoardCode) std::abort();
    return 0;
}
