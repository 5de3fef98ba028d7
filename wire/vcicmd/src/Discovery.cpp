/*
 * Writes and reads WHO-IS search requests and decides whether a given number or serial is meant. A
 * request is a prefix, an id, an optional numeric filter and optional further text. parseWhoIs
 * fills the WhoIs that whoIsMatches later compares, and answerIdFor shapes the id for the answer.
 */
#include "vcicmd/Discovery.h"

#include <cstdio>
#include <cstdlib>

namespace vcicmd {

std::string formatWhoIs(std::string_view id, int32_t filter, bool legacy) {
    std::string out = legacy ? "Vonda WHO-IS " : "Podlink WHO-IS ";
    out += id;
    char number[16];
    // kFilterAll itself writes no filter. Smaller values get at least two digits, 7 as " 07".
    if (filter < kFilterAll) {
        std::snprintf(number, sizeof number, " %02d", int(filter));
        out += number;
    } else if (filter > kFilterAll) {
        std::snprintf(number, sizeof number, legacy ? " %02d" : " %06d", int(filter));
        out += number;
    }
    return out;
}

bool parseWhoIs(std::string_view d, WhoIs& out) {
    out = WhoIs{};
    for (std::string_view head : {"Podlink WHO-IS ", "Vonda WHO-IS "}) {
        if (d.substr(0, head.size()) != head) continue;
        out.legacy = head[0] == 'V';
        d.remove_prefix(head.size());
        const size_t blank = d.find(' ');
        out.id = std::string(d.substr(0, blank));
        if (out.id.empty()) return false;
        if (blank == std::string_view::npos) return true;
        std::string_view f = d.substr(blank + 1);
        const size_t end = f.find(' ');
        if (end != std::string_view::npos) out.info = std::string(f.substr(end + 1));
        f = f.substr(0, end);
        // A filter with a non-digit keeps the request valid but discards filter and info alike.
        if (f.empty() || f.find_first_not_of("0123456789") != std::string_view::npos) {
            out.info.clear();
            return true;
        }
        out.filter = int32_t(std::strtol(std::string(f).c_str(), nullptr, 10));
        // The width alone marks a serial: "000007" is one, "07" is a number.
        out.serialFilter = f.size() == 6;
        return true;
    }
    return false;
}

std::string answerIdFor(std::string_view requestId) {
    if (requestId.size() >= 2 && requestId[0] == '0') requestId.remove_prefix(1);
    return std::string(requestId);
}

bool whoIsMatches(const WhoIs& r, int number, std::string_view serial) {
    // Both tests are needed, since a six-digit serial may have the value of kFilterAll.
    if (r.filter == kFilterAll && !r.serialFilter) return true;
    if (r.serialFilter) {
        char text[16];
        // Padding restores the leading zeros lost in the conversion: 1234 is compared as "001234".
        std::snprintf(text, sizeof text, "%06d", int(r.filter));
        return serial == text;
    }
    return r.filter == number;
}

} // namespace vcicmd
