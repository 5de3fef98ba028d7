/*
 * Converts between raw bytes and a printable ASCII form with backslash escapes. Escaping writes
 * control and non-ASCII bytes as \x and two hex digits, which unescaping accepts along with the
 * short forms \n, \r and \t.
 */
#include "simvci/SimVciServer.h"

#include <textfmt/hex_text.h>

namespace simvci {

bool unescapeText(const std::string& in, std::string& out) {
    // Cleared before reading, so in and out must be different strings; on failure out keeps the
    // part decoded so far.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            uint32_t v = 0;
            // Both digits must exist: in \x41 i is 1 and 3 < 4 passes, while \x4 has size 3 and
            // fails.
            if (i + 2 >= in.size() || !textfmt::hexValue(in.data() + i + 1, 2, v)) return false;
            out += char(v);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string escapeText(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\x";
            textfmt::appendHex(out, c, 2);
        }
    }
    return out;
}

} // namespace simvci
