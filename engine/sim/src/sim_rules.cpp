// Parser of the scripted-ECU rules. Every check names what is wrong, so that a test author can
// fix the line; nothing here trusts the file's lengths or numbers.
#include "engsim/SimRules.h"

#include "textfmt/hex_text.h"

#include <cctype>

namespace engsim {
namespace {

// The casts matter here and below: isspace and tolower are undefined for negative char values,
// which bytes above 0x7F can be.
std::string_view trim(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    size_t e = s.size();
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Splits at white space and never yields an empty token. The views point into s, so its text must
// outlive them.
std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// Appends the byte pairs of one token; "??" only where wildcards are allowed.
bool appendBytes(std::string_view token, bool wildcards, std::vector<int16_t>& out,
                 std::string& error) {
    // Pairs are formed within one token, so "22F190" and "22 F1 90" give the same bytes while "22F
    // 190" is refused.
    if (token.size() % 2 != 0) {
        error = "odd number of hex digits in \"" + std::string(token) + "\"";
        return false;
    }
    for (size_t i = 0; i < token.size(); i += 2) {
        if (token[i] == '?' && token[i + 1] == '?') {
            if (!wildcards) {
                error = "\"??\" is only allowed in a request";
                return false;
            }
            // The wildcard mark shares the list with the byte values, which is why the elements
            // are wider than a byte.
            out.push_back(SIM_RULE_ANY_BYTE);
            continue;
        }
        int hi = textfmt::hexDigit(token[i]);
        int lo = textfmt::hexDigit(token[i + 1]);
        if (hi < 0 || lo < 0) {
            error = "not a hex byte: \"" + std::string(token.substr(i, 2)) + "\"";
            return false;
        }
        // For example "F1" gives 15 << 4 | 1 = 241.
        out.push_back(int16_t(hi << 4 | lo));
    }
    // out collects all tokens of a request or reply, so the limit applies to the whole message and
    // not to one token.
    if (out.size() > SIM_RULE_MAX_BYTES) {
        error = "more than 4095 bytes";
        return false;
    }
    return true;
}

// Digits only (no sign, no prefix), at most max.
bool parseDigits(std::string_view s, int base, uint64_t max, uint64_t& value) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        int d = base == 16 ? textfmt::hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return false;
        v = v * uint64_t(base) + uint64_t(d);
        // Checking after each digit keeps v at or below max before the next multiplication, so
        // that a long row of digits cannot overflow with the limits used here.
        if (v > max) return false;
    }
    value = v;
    return true;
}

// Decimal, or hex with a 0x prefix.
bool parseNumber(std::string_view s, uint64_t max, uint64_t& value) {
    // A bare "0x" is too short for this branch and fails as decimal at the "x".
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parseDigits(s.substr(2), 16, max, value);
    return parseDigits(s, 10, max, value);
}

// Reads the left side, for example "rx=7E8 22 F1*": response identifier 0x7E8, bytes 22 F1, then
// anything. rule may be partly filled on failure, so the caller must discard it.
bool parseRequest(std::string_view left, SimRule& rule, std::string& error) {
    std::vector<std::string_view> toks = tokens(left);
    size_t first = 0;
    if (!toks.empty() && startsNoCase(toks[0], "rx=")) {
        std::string_view id = toks[0].substr(3);
        uint64_t v = 0;
        if (!parseDigits(id, 16, 0x1FFFFFFF, v)) {
            error = "rx= needs a hex CAN identifier up to 1FFFFFFF";
            return false;
        }
        rule.responseId = uint32_t(v);
        first = 1;
    }
    for (size_t i = first; i < toks.size(); ++i) {
        std::string_view t = toks[i];
        bool last = i + 1 == toks.size();
        // The star may be a token of its own or end the last one. Once it is removed, "F1*" leaves
        // "F1" and "*" leaves an empty token, which adds no bytes.
        if (!t.empty() && t.back() == '*') {
            if (!last) {
                error = "\"*\" may only end the request";
                return false;
            }
            rule.anyRest = true;
            t.remove_suffix(1);
        }
        // Catches a star inside a token and a second one at its end, as in "22**".
        if (t.find('*') != std::string_view::npos) {
            error = "\"*\" may only end the request";
            return false;
        }
        if (!appendBytes(t, true, rule.request, error)) return false;
    }
    // A lone "*" is valid and matches every request; "rx=7E8" with nothing after it is not.
    if (rule.request.empty() && !rule.anyRest) {
        error = "empty request";
        return false;
    }
    return true;
}

enum class ReplyKind { Answer, Failure, None, Refuse };

// Reads one reply, optionally led by "@n", the runs to wait: "@5 62 F1 90" answers 62 F1 90 with
// afterRuns 5. The keywords are tried before the hex bytes, and ev gets its kind only for an
// answer or a failure.
bool parseReply(std::string_view text, ReplyKind& kind, SimEvent& ev, bool& delayed,
                std::string& error) {
    std::vector<std::string_view> toks = tokens(text);
    if (toks.empty()) {
        error = "empty reply";
        return false;
    }
    size_t i = 0;
    delayed = false;
    // A token is never empty, so its first character can be read.
    if (toks[0][0] == '@') {
        uint64_t runs = 0;
        if (!parseDigits(toks[0].substr(1), 10, SIM_RULE_MAX_RUNS, runs)) {
            error = "@ needs a decimal number of runs up to 1000000";
            return false;
        }
        ev.afterRuns = uint32_t(runs);
        delayed = true;
        i = 1;
        if (toks.size() == 1) {
            error = "nothing follows \"" + std::string(toks[0]) + "\"";
            return false;
        }
    }
    std::string_view word = toks[i];
    bool alone = toks.size() == i + 1;
    if (equalsNoCase(word, "timeout") || startsNoCase(word, "error=")) {
        if (!alone) {
            error = "\"" + std::string(word) + "\" stands alone in its reply";
            return false;
        }
        kind = ReplyKind::Failure;
        ev.kind = SimEvent::Kind::Failure;
        // A timeout is a failure with protocol error 0, so "timeout" and "error=0" give the same
        // event.
        ev.protErr = 0;
        if (startsNoCase(word, "error=")) {
            uint64_t code = 0;
            if (!parseNumber(word.substr(6), 0xFFFF, code)) {
                error = "error= needs a number from 0 to 65535";
                return false;
            }
            ev.protErr = uint16_t(code);
        }
        return true;
    }
    if (equalsNoCase(word, "none") || equalsNoCase(word, "refuse")) {
        // Neither word makes an event that could carry the delay, so "@3 none" is refused.
        if (!alone || delayed) {
            error = "\"" + std::string(word) + "\" stands alone";
            return false;
        }
        kind = equalsNoCase(word, "none") ? ReplyKind::None : ReplyKind::Refuse;
        return true;
    }
    std::vector<int16_t> bytes;
    for (; i < toks.size(); ++i)
        if (!appendBytes(toks[i], false, bytes, error)) return false;
    kind = ReplyKind::Answer;
    ev.kind = SimEvent::Kind::Answer;
    ev.bytes.assign(bytes.begin(), bytes.end());
    return true;
}

// Splits the right side at "|" and turns the parts into events in their order. "none" adds no
// event, and "refuse" clears accepted.
bool parseReplies(std::string_view right, SimReaction& reaction, std::string& error) {
    std::vector<std::string_view> parts;
    size_t b = 0;
    for (size_t i = 0; i <= right.size(); ++i)
        if (i == right.size() || right[i] == '|') {
            // The loop runs one step past the end to close the last part. Empty text or a trailing
            // "|" therefore gives an empty part, which parseReply refuses.
            parts.push_back(right.substr(b, i - b));
            b = i + 1;
        }
    if (parts.size() > SIM_RULE_MAX_REPLIES) {
        error = "more than 64 replies";
        return false;
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        ReplyKind kind{};
        SimEvent ev;
        bool delayed = false;
        if (!parseReply(parts[p], kind, ev, delayed, error)) return false;
        if ((kind == ReplyKind::None || kind == ReplyKind::Refuse) && parts.size() > 1) {
            error = "\"none\" and \"refuse\" stand alone";
            return false;
        }
        if (kind == ReplyKind::Refuse) reaction.accepted = false;
        if (kind == ReplyKind::Answer || kind == ReplyKind::Failure)
            reaction.events.push_back(std::move(ev));
        // A failure ends the reaction when it runs, so later replies could never be reached.
        if (kind == ReplyKind::Failure && p + 1 < parts.size()) {
            error = "nothing may follow a timeout or an error";
            return false;
        }
    }
    return true;
}

} // namespace

// A blank or comment line returns true and leaves rule empty, so callers must test both the result
// and rule. On failure rule is empty too.
bool parseRuleLine(std::string_view line, std::optional<SimRule>& rule, std::string& error) {
    rule.reset();
    if (line.size() > SIM_RULE_MAX_LINE) {
        error = "line longer than 16384 characters";
        return false;
    }
    size_t hash = line.find('#');
    // The comment goes first, so an arrow behind "#" does not count.
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) return true;
    size_t arrow = line.find("->");
    if (arrow == std::string_view::npos) {
        error = "missing \"->\"";
        return false;
    }
    if (line.find("->", arrow + 2) != std::string_view::npos) {
        error = "more than one \"->\"";
        return false;
    }
    // Built aside and moved out only when both halves parse, so no half-read rule reaches the
    // caller.
    SimRule r;
    if (!parseRequest(line.substr(0, arrow), r, error)) return false;
    if (!parseReplies(line.substr(arrow + 2), r.reaction, error)) return false;
    rule = std::move(r);
    return true;
}

// Reads every line even after an error, so one pass reports all bad lines. Line numbers start at 1
// and include blank and comment lines.
SimRuleSet parseRules(std::string_view text) {
    SimRuleSet set;
    uint32_t number = 0;
    size_t b = 0;
    while (b <= text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string_view::npos) e = text.size();
        std::string_view line = text.substr(b, e - b);
        // Accepts files with CR LF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;
        std::optional<SimRule> rule;
        std::string error;
        if (!parseRuleLine(line, rule, error))
            set.errors.push_back("line " + std::to_string(number) + ": " + error);
        else if (rule) {
            rule->line = number;
            set.rules.push_back(std::move(*rule));
        }
        if (e == text.size()) break;
        b = e + 1;
    }
    return set;
}

bool ruleMatches(const SimRule& rule, const uint8_t* request, size_t length,
                 uint32_t usdtResponseId) {
    if (rule.responseId && *rule.responseId != usdtResponseId) return false;
    // Must come before the byte loop: it guarantees that request holds at least as many bytes as
    // the rule reads.
    if (length < rule.request.size() || (!rule.anyRest && length != rule.request.size()))
        return false;
    for (size_t i = 0; i < rule.request.size(); ++i)
        if (rule.request[i] != SIM_RULE_ANY_BYTE && rule.request[i] != request[i]) return false;
    return true;
}

} // namespace engsim
