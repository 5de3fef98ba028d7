/*
 * Turns file bytes into upload lines and back. The writers compute the exact text size first and
 * let encodeAt fill it through a raw pointer, so the size sums and the characters written must
 * agree. Decoding is lenient and skips foreign characters, while checkUploadLine is the strict
 * test of a line's form; neither calls the other.
 */
#include "vcicmd/Base64.h"

namespace vcicmd {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' gives -1 as well, so callers must look for padding before they reject a character.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Writes the base64 text of bytes at out (4 characters per started 3 bytes); returns its end.
char* encodeAt(char* out, const uint8_t* bytes, size_t length) {
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46,
        // which is "TWFu".
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    // One or two bytes are left: 4D alone gives "TQ==", 4D 61 gives "TWE=".
    if (i < length) {
        const bool two = length - i == 2;
        const uint32_t v = uint32_t(bytes[i]) << 16 | (two ? uint32_t(bytes[i + 1]) << 8 : 0);
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    return out;
}

size_t encodedChars(size_t length) {
    return (length + 2) / 3 * 4;
}

} // namespace

// Both writers size the text once and fill it in place: an upload encodes every byte of the
// file between its sends, so a character appended at a time would be the sender's main cost.
void base64Append(std::string& out, const uint8_t* bytes, size_t length) {
    const size_t at = out.size();
    out.resize(at + encodedChars(length));
    encodeAt(out.data() + at, bytes, length);
}

void appendUploadLines(std::string& out, const uint8_t* bytes, size_t length, bool last) {
    // An empty line ends the upload; an empty block that is not the last adds nothing.
    if (length == 0 && last) {
        out += '\n';
        return;
    }
    // Every block but the last must be a multiple of 54 bytes, or a short line with '-' results,
    // which checkUploadLine rejects.
    const size_t pieces = (length + kUploadPieceBytes - 1) / kUploadPieceBytes;
    const size_t full = length / kUploadPieceBytes;
    const size_t rest = length - full * kUploadPieceBytes;
    // Each line has its text plus '-' and LF, and the last line lacks the '-'. For 100 final
    // bytes: 72 + 2 for the full piece, 64 + 2 for the other 46, less 1, makes 139.
    const size_t chars = full * (encodedChars(kUploadPieceBytes) + 2) +
                         (rest ? encodedChars(rest) + 2 : 0) - (last ? 1 : 0);
    const size_t start = out.size();
    out.resize(start + chars);
    char* w = out.data() + start;
    for (size_t p = 0, at = 0; p < pieces; ++p, at += kUploadPieceBytes) {
        const size_t n = length - at < kUploadPieceBytes ? length - at : kUploadPieceBytes;
        if (!last || p + 1 < pieces) *w++ = '-';
        w = encodeAt(w, bytes + at, n);
        *w++ = '\n';
    }
}

size_t base64Decode(std::string_view text, uint8_t* out, size_t room) {
    size_t written = 0;
    char group[4];
    int have = 0;
    for (char c : text) {
        if (c != '=' && valueOf(c) < 0) continue;
        group[have++] = c;
        if (have < 4) continue;
        have = 0;
        const int a = valueOf(group[0]), b = valueOf(group[1]);
        const int c3 = valueOf(group[2]), d = valueOf(group[3]);
        const bool end = group[3] == '=';
        // "TQ==" gives one byte and "TWE=" two. A '=' in any other place counts as zero bits.
        const int count = !end ? 3 : group[2] == '=' ? 1 : 2;
        const uint32_t v = uint32_t(a < 0 ? 0 : a) << 18 | uint32_t(b < 0 ? 0 : b) << 12 |
                           uint32_t(c3 < 0 ? 0 : c3) << 6 | uint32_t(d < 0 ? 0 : d);
        const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        // The test for room 0 comes first because room - 1 would wrap to a huge value.
        for (int k = 0; k < count; ++k)
            if (room > 0 && written < room - 1) out[written++] = bytes[k];
        if (end) break;
    }
    return written;
}

UploadLine checkUploadLine(std::string_view line) {
    const bool more = !line.empty() && line.front() == '-';
    if (more) line.remove_prefix(1);
    // A lone '-' promises more lines but carries no data, so it is malformed.
    if (line.empty()) return more ? UploadLine::Malformed : UploadLine::Last;
    if (line.size() > kUploadLineChars || line.size() % 4 != 0) return UploadLine::Malformed;
    if (more && line.size() != kUploadLineChars) return UploadLine::Malformed;
    size_t pad = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '=') {
            ++pad;
        } else if (pad > 0 || valueOf(line[i]) < 0) {
            return UploadLine::Malformed;
        }
    }
    // Padding would mean fewer than 54 bytes, which only the last line may carry.
    if (pad > 2 || (more && pad > 0)) return UploadLine::Malformed;
    return more ? UploadLine::More : UploadLine::Last;
}

} // namespace vcicmd
