/*
 * Ranks and filters modules by searching the text that describes them, ignoring ASCII case.
 * ScoreModule records which markers it found and sums their weights, while
 * MatchesDeviceNamePattern answers yes or no for a list of alternatives. Nothing is kept between
 * calls.
 */
#include "module_select.h"

#include "platform/text.h"

namespace ptb {

bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    return plat::toLowerAscii(haystack).find(plat::toLowerAscii(needle)) != std::string::npos;
}

// Blank alternatives are skipped, so a pattern made only of bars and blanks matches nothing,
// whereas the empty pattern matches at once.
bool MatchesDeviceNamePattern(const std::string& text, const std::string& pattern) {
    if (pattern.empty()) return true;
    const std::string lower = plat::toLowerAscii(text);
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t bar = pattern.find('|', start);
        if (bar == std::string::npos) bar = pattern.size();
        std::string piece = pattern.substr(start, bar - start);
        const size_t b = piece.find_first_not_of(" \t");
        const size_t e = piece.find_last_not_of(" \t");
        piece = b == std::string::npos ? "" : piece.substr(b, e - b + 1);
        if (!piece.empty() && lower.find(plat::toLowerAscii(piece)) != std::string::npos)
            return true;
        start = bar + 1;
    }
    return false;
}

ModuleScore ScoreModule(const std::string& name, const std::string& info) {
    ModuleScore s;
    const std::string combined = name + " " + info;
    for (const char* word : {"marrow", "corvid", "brio3", "trx4410", "trx4410a"})
        s.looksMarrow = s.looksMarrow || ContainsNoCase(combined, word);
    s.serial = ContainsNoCase(info, "serialnumber=");
    s.conn = ContainsNoCase(info, "connectiontype=");
    s.connUsb = ContainsNoCase(info, "connectiontype=usb");
    s.connIp = ContainsNoCase(info, "connectiontype=ip");
    s.connWifi =
        ContainsNoCase(info, "connectiontype=wifi") || ContainsNoCase(info, "connectiontype=wi-fi");
    s.j2534std = ContainsNoCase(info, "j2534 standard version");
    if (s.looksMarrow) s.score += 10;
    if (s.serial) s.score += 40;
    if (s.conn) s.score += 30;
    // A recognised connection type scores on top of the bare "connectiontype=" key: a serial
    // number and USB give 40 + 30 + 15 = 85, and vendor plus module name raise that to 110.
    if (s.connUsb || s.connIp || s.connWifi) s.score += 15;
    if (ContainsNoCase(info, "vendor=") && ContainsNoCase(info, "modulename=") && s.serial &&
        s.conn)
        s.score += 25;
    if (s.j2534std && !s.serial && !s.conn) s.score -= 80;
    return s;
}

} // namespace ptb
