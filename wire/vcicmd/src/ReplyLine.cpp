/*
 * Reads and writes replies made of one or more lines, each with a code and optional text.
 * parseReplyLine takes one line apart; scanReply feeds it the lines of a buffer until one has no
 * continuation mark, joining their texts. formatReply produces the same form from a code and a
 * text.
 */
#include "vcicmd/ReplyLine.h"

#include <cstdio>

namespace vcicmd {

namespace {

// Codes longer than this are not codes of the protocol; they saturate instead of overflowing.
constexpr int kCodeCeiling = 99999999;

} // namespace

bool parseReplyLine(std::string_view line, ReplyLine& out) {
    out = ReplyLine{};
    bool digit = false;
    long code = 0;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // The blank before a bracket belongs to the skipped part. Otherwise the text of "242
        // [17:03:11] No such file" would start at the bracket.
        bool bracket = c == '[' || (c == ' ' && i + 1 < line.size() && line[i + 1] == '[');
        if (bracket) {
            size_t end = line.find(']', i);
            if (end == std::string_view::npos) {
                i = line.size(); // an open bracket runs to the end of the line
                break;
            }
            i = end + 1;
            continue;
        }
        if (c == ' ') {
            out.hasText = true;
            out.text = line.substr(i + 1);
            break;
        }
        if (c >= '0' && c <= '9') {
            digit = true;
            code = code * 10 + (c - '0');
            // Clamping after each digit keeps the next product below 1,000,000,000, which fits
            // even a 32-bit long.
            if (code > kCodeCeiling) code = kCodeCeiling;
        } else if (c == '-') {
            out.more = true;
        }
        ++i;
    }
    out.code = digit ? int(code) : kNoCode;
    return digit;
}

ReplyScan scanReply(std::string_view bytes) {
    ReplyScan scan;
    size_t at = 0;
    while (at < bytes.size()) {
        std::string_view rest = bytes.substr(at);
        size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) {
            // Without its LF the line already fills the limit, so no further byte could complete
            // it within bounds.
            if (rest.size() >= kMaxReplyLineBytes) scan.status = ReplyStatus::LineTooLong;
            return scan;
        }
        if (lf + 1 > kMaxReplyLineBytes) {
            scan.status = ReplyStatus::LineTooLong;
            return scan;
        }
        ReplyLine line;
        if (!parseReplyLine(rest.substr(0, lf), line)) {
            scan.status = ReplyStatus::NoCode;
            return scan;
        }
        // A line's text carries its LF; a line of a code alone adds nothing.
        if (line.hasText) {
            scan.text.append(line.text);
            scan.text += '\n';
        }
        // Each line overwrites the code, so the last one counts: "100-a", "260 b" gives 260.
        scan.code = line.code;
        at += lf + 1;
        // consumed moves only past lines that parsed, so after a failure it marks the start of the
        // offending line.
        scan.consumed = at;
        if (!line.more) {
            if (!scan.text.empty()) scan.text.pop_back(); // the LF at the very end
            scan.status = ReplyStatus::Complete;
            return scan;
        }
    }
    return scan;
}

std::string formatReply(int code, std::string_view text) {
    char head[16];
    snprintf(head, sizeof head, "%d", code);
    // No blank is written here, so the line reads back as a code without text.
    if (text.empty()) return std::string(head) + "\n";
    std::string out;
    size_t at = 0;
    while (true) {
        size_t lf = text.find('\n', at);
        bool last = lf == std::string_view::npos;
        out += head;
        out += last ? " " : "- "; // "100-first" would carry no text
        out.append(text.substr(at, last ? std::string_view::npos : lf - at));
        out += '\n';
        if (last) break;
        at = lf + 1;
    }
    return out;
}

} // namespace vcicmd
