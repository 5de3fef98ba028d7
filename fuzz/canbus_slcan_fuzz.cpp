// Feeds arbitrary bytes, cut in two at a point taken from the input, to an slcan session.
// Every frame it hands to the bus must be valid, the replies must be protocol text, and each
// frame written back in slcan form must parse to the same frame.
#include "canbus/SlcanSession.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool replyText(const std::string& s) {
    for (char c : s) {
        const bool ok =
            c == '\r' || c == '\a' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == 'z';
        if (!ok) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace canbus;
    std::vector<CanFrame> sent;
    const bool ack = size > 0 && (data[0] & 1);
    CSlcanSession s(
        [&](const CanFrame& f) {
            sent.push_back(f);
            return sent.size() % 7 != 0; // now and then the bus is full
        },
        ack);
    std::string out;
    const size_t cut = size ? data[0] % (size + 1) : 0;
    s.feed(data, cut, out);
    s.feed(data + cut, size - cut, out);
    if (!replyText(out) || s.partial() > CSlcanSession::kMaxLine) std::abort();

    for (const CanFrame& f : sent) {
        if (!canFrameValid(f)) std::abort();
        std::string line = "O\r";
        CSlcanSession::formatFrame(f, line);
        std::vector<CanFrame> again;
        CSlcanSession echo([&](const CanFrame& g) {
            again.push_back(g);
            return true;
        });
        std::string ignored;
        echo.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size(), ignored);
        if (again.size() != 1 || !canFrameSameContent(again[0], f) || again[0].flags != f.flags)
            std::abort();
        std::string text;
        s.deliver(f, text);
    }
    return 0;
}
