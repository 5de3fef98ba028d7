// Feeds arbitrary bytes, cut in two at a point taken from the input, to a socketcand session.
// Every frame it hands to the bus must be valid, every reply a "< ... >" command, and each frame
// written back as a send command must parse to the same frame.
#include "canbus/SocketcandSession.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool repliesWellFormed(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') return false;
        const size_t end = s.find('>', i);
        if (end == std::string::npos) return false;
        i = end + 1;
    }
    return true;
}

std::string sendCommand(const canbus::CanFrame& f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f.extended() ? "< send %08X %u" : "< send %03X %u", f.id, f.len);
    std::string s = buf;
    for (uint8_t i = 0; i < f.len; ++i) {
        std::snprintf(buf, sizeof buf, " %x", f.data[i]);
        s += buf;
    }
    return s + " >";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace canbus;
    std::vector<CanFrame> sent;
    CSocketcandSession s({[](std::string_view bus) { return bus == "can0"; },
                          [&](const CanFrame& f) {
                              sent.push_back(f);
                              return sent.size() % 5 != 0;
                          }});
    std::string out;
    const size_t cut = size ? data[0] % (size + 1) : 0;
    s.feed(data, cut, out);
    s.feed(data + cut, size - cut, out);
    if (!repliesWellFormed(out) || s.partial() > CSocketcandSession::kMaxCommand) std::abort();

    for (const CanFrame& f : sent) {
        if (!canFrameValid(f) || f.remote()) std::abort();
        const std::string cmd = "< open can0 >" + sendCommand(f);
        std::vector<CanFrame> again;
        CSocketcandSession echo({[](std::string_view) { return true; },
                                 [&](const CanFrame& g) {
                                     again.push_back(g);
                                     return true;
                                 }});
        std::string ignored;
        echo.feed(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size(), ignored);
        if (again.size() != 1 || !canFrameSameContent(again[0], f) || again[0].flags != f.flags)
            std::abort();
        std::string text;
        CSocketcandSession::formatFrame(f, 1234567890123456ull, text);
        if (!repliesWellFormed(text)) std::abort();
    }
    return 0;
}
