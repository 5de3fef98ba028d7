// Feeds arbitrary bytes to the command library's reply reader, cut into reads at the places the
// first byte chooses, with a text room from the second. The reader must never hold more text
// than its room, and a finished reader must stay finished.
#include "reply_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t step = size_t(data[0] % 64) + 1;
    const size_t room = size_t(data[1]) * 4;
    podlink::ReplyReader reader(room);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size_t left = size - 2;
    podlink::ReplyReader::State s = reader.state();
    while (left > 0) {
        const size_t n = left < step ? left : step;
        s = reader.feed(std::string_view(bytes, n));
        bytes += n;
        left -= n;
        if (s == podlink::ReplyReader::State::Stuck ||
            s == podlink::ReplyReader::State::LineTooLong)
            if (reader.feed("100 x\n") != s) std::abort();
    }
    if (!reader.textDropped() && reader.text().size() + 1 > room && !reader.text().empty())
        std::abort();
    if (reader.code() < 0) std::abort();
    return 0;
}
