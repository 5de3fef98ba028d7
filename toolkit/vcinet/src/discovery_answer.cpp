/*
 * Turns the text of one received datagram into a record of the caller's table or refuses it, and
 * later orders and thins that table. evaluateAnswer strips the greeting and the id, splits the
 * rest into numbered fields, applies the filter, then finds or appends a record and fills it anew,
 * leaving the last text to readFreeText. evaluateInformation goes another way: it rebuilds the
 * expected head, compares it and copies the rest as raw text. No state is kept between calls;
 * results live in the table or buffer passed in.
 */
#include "discovery_answer.h"

#include "vcicmd/Welcome.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace podlink {
namespace {

constexpr int kMaxSeparators = 20;
constexpr int kDefaultBoard = 25;

// Blank-separated fields; a blank inside double quotes does not separate.
std::vector<std::string> splitFields(std::string_view text) {
    // Starting with one empty field keeps out.back() valid. Two blanks in a row give an empty
    // field, so the later fields keep their numbers.
    std::vector<std::string> out(1);
    bool quoted = false;
    int separators = 0;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        // After 20 separators further blanks are ordinary text, so there are at most 21 fields and
        // the last one holds the whole remainder. The quotes stay in the field.
        if (c == ' ' && !quoted && separators < kMaxSeparators) {
            ++separators;
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

template <size_t N> void copyText(char (&to)[N], std::string_view from) {
    // Longer text is cut to N - 1 characters so that the terminating NUL fits. An empty view may
    // carry a null pointer, hence no memcpy for zero bytes.
    const size_t n = std::min(from.size(), N - 1);
    if (n) std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// A lone "!" stands for an empty value. The result points into f, which must outlive it.
std::string_view valueOf(const std::string& f) {
    return f == "!" ? std::string_view() : std::string_view(f);
}

bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "V", two digits, ":", two digits at the end, the last two 5 or more.
bool endsWithNewVersionMark(std::string_view t) {
    if (t.size() < 6) return false;
    const std::string_view m = t.substr(t.size() - 6);
    if (m[0] != 'V' || m[3] != ':' || !allDigits(m.substr(1, 2)) || !allDigits(m.substr(4, 2)))
        return false;
    // "V03:12" gives 12 and passes, "V03:04" gives 4 and does not.
    return (m[4] - '0') * 10 + (m[5] - '0') >= 5;
}

// The word must stand alone or be followed by a blank, in any case: "bat 12" gives 0x4, "Battery"
// gives 0. The size test comes first because the view need not end in a NUL.
uint32_t powerFlag(std::string_view f) {
    const std::pair<const char*, uint32_t> words[] = {{"Bat", 0x4}, {"Ext", 0x2}, {"Eth", 0xA}};
    for (const auto& [w, flag] : words)
        if (f.size() >= 3 && strncasecmp(f.data(), w, 3) == 0 && (f.size() == 3 || f[3] == ' '))
            return flag;
    return 0;
}

// The free text's hardware version and status values.
void readFreeText(std::string text, VciDeviceAnswer& r) {
    // The leading number is cut from text below, while the version mark and its words are read
    // from the uncut copy.
    const std::string whole = text;
    std::string ap, wq, vb, rc;
    if (text.size() >= 4 && allDigits(std::string_view(text).substr(0, 4))) {
        r.hardwareVersion = std::atoi(text.substr(0, 4).c_str());
        // The number may be given twice: "1234 1234 abc" cuts 9 characters and the blank after
        // them, "1234 abc" cuts 4 and the blank. Both leave "abc".
        const bool repeated = text.size() >= 9 && text.compare(5, 4, text, 0, 4) == 0;
        size_t cut = repeated ? 9 : 4;
        if (text.size() > cut && text[cut] == ' ') ++cut;
        text.erase(0, std::min(cut, text.size()));
    }
    if (endsWithNewVersionMark(whole)) {
        std::vector<std::string> words;
        for (size_t at = 0; at < whole.size();) {
            // Without a further blank find returns npos, which min turns into the end of the text.
            // Runs of blanks yield no empty words.
            const size_t end = std::min(whole.find(' ', at), whole.size());
            if (end > at) words.push_back(whole.substr(at, end - at));
            at = end + 1;
        }
        auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
        if (word(0).size() == 4) r.hardwareVersion = std::atoi(word(0).c_str());
        // A word of an unexpected length leaves its part of the status empty. The limits agree
        // with the precisions in the snprintf below, so an accepted word is not cut there.
        if (word(1).size() == 12) ap = word(1);
        if (word(2).size() < 10) wq = word(2);
        if (word(3).size() < 10) vb = word(3);
        if (word(4).size() < 20) rc = word(4);
        // With fewer than seven words the free text stays what the cut above left.
        if (words.size() >= 7) text = words[5];
    }
    copyText(r.freeText, text);
    // Written for each record: without a version mark the status reads "AP:;WQ:;VB:;RC:;".
    std::snprintf(r.status, sizeof r.status, "AP:%.12s;WQ:%.9s;VB:%.9s;RC:%.19s;", ap.c_str(),
                  wq.c_str(), vb.c_str(), rc.c_str());
}

// An absent value means the default board, while a number outside the list, or text that is no
// number, gives 0.
int32_t boardCodeOf(std::string_view f) {
    if (f.empty() || f == "!") return kDefaultBoard;
    const int v = std::atoi(std::string(f).c_str());
    for (int known : {25, 26, 36, 38, 40, 43})
        if (v == known) return v;
    return 0;
}

} // namespace

bool evaluateAnswer(std::string_view d, const AnswerSource& from,
                    std::vector<VciDeviceAnswer>& table) {
    if (d.size() > 4095) return false;
    bool legacy = false;
    if (d.substr(0, 13) == "Podlink I-AM ") {
        d.remove_prefix(13);
    } else if (d.substr(0, 11) == "Vonda I-AM ") {
        legacy = true;
        d.remove_prefix(11);
    } else {
        return false;
    }
    const size_t blank = d.find(' ');
    if (blank == std::string_view::npos) return false;
    // The id must match as a whole word, so 12 does not accept an answer for 123.
    if (!from.expectedId.empty() && d.substr(0, blank) != from.expectedId) return false;
    d.remove_prefix(blank + 1);
    const std::vector<std::string> f = splitFields(d);
    // The legacy answer's fields are not read: it is recognised and refused.
    if (legacy) return false;
    // Field 5, the serial, is needed for the filter and for finding the record.
    if (f.size() < 5) return false;
    // Counts from 1. A field past the end reads as empty text; the static string keeps the
    // returned reference valid.
    auto field = [&](size_t n) -> const std::string& {
        static const std::string none;
        return n <= f.size() ? f[n - 1] : none;
    };
    if (from.filter < 0 || from.filter > 999999) return false;
    // Above 255 the filter is a serial compared as six digits, so 1234 matches "001234". Below 255
    // it is compared as a number, so 7 matches "07". Exactly 255 lets every answer through.
    if (from.filter > 255) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%06d", int(from.filter));
        if (field(5) != serial) return false;
    } else if (from.filter < 255 && std::atoi(field(1).c_str()) != from.filter) {
        return false;
    }
    std::string address = field(2);
    int32_t prefix = 0;
    if (const size_t slash = address.find('/'); slash != std::string::npos) {
        // The prefix must be read before resize cuts it off; without a slash it stays 0.
        prefix = std::atoi(address.c_str() + slash + 1);
        address.resize(slash);
    }
    const size_t n = f.size();
    uint32_t flags = 0;
    if (n >= 11) {
        std::string p11 = field(11);
        // The field still carries its opening quote, which would keep powerFlag from seeing the
        // word.
        if (!p11.empty() && p11[0] == '"') p11.erase(0, 1);
        flags |= powerFlag(p11);
        if (field(12) == "DIAG") flags |= 0x100;
        if (field(12) == "DIDA") flags |= 0x200;
    }
    const int32_t isLan = strcasecmp(field(4).c_str(), "LAN") == 0 ? 1 : 0;
    VciDeviceAnswer* r = nullptr;
    for (VciDeviceAnswer& a : table)
        if (a.isLan == isLan && a.prefixLength == prefix && a.discoveryMedium == from.channel &&
            a.interfaceKind == from.interfaceKind &&
            std::strncmp(a.serial, field(5).c_str(), sizeof a.serial - 1) == 0 &&
            std::strncmp(a.address, address.c_str(), sizeof a.address - 1) == 0)
            r = &a;
    // The bound applies to new records only; a known VCI is still updated when the table is full.
    if (!r && table.size() >= from.maxRecords) {
        if (from.dropped) ++*from.dropped;
        return false;
    }
    if (!r) {
        // Capacity grows to 30 first and then in steps of 10. Growing moves the records, so r is
        // taken only afterwards.
        if (table.size() == table.capacity())
            table.reserve(table.size() < 30 ? 30 : table.size() + 10);
        table.emplace_back();
        r = &table.back();
    }
    *r = VciDeviceAnswer{};
    // The record was reset just above, so nothing of an earlier answer survives in a field that
    // this one leaves out.
    r->size = sizeof(VciDeviceAnswer);
    r->flags = flags;
    r->number = std::atoi(field(1).c_str());
    r->state = vcicmd::vciStateOf(field(3));
    r->discoveryMedium = from.channel;
    r->interfaceKind = from.interfaceKind;
    r->isLan = isLan;
    r->prefixLength = prefix;
    const std::string& mode = field(10);
    r->wlanMode = mode == "adhoc" ? 1 : mode == "infrastructure" ? 2 : 0;
    r->boardCode = n >= 11 ? boardCodeOf(field(14)) : kDefaultBoard;
    // Not known here; copyAnswers sets it from the way of the search.
    r->byMulticast = 0;
    copyText(r->serial, field(5));
    copyText(r->text7, valueOf(field(7)));
    copyText(r->text8, valueOf(field(8)));
    copyText(r->address, address);
    copyText(r->interfaceAddress, from.interfaceAddress);
    copyText(r->clientName, field(6));
    copyText(r->applicationName, valueOf(field(9)));
    if (n >= 11) copyText(r->text13, valueOf(field(13)));
    std::string free;
    if (n >= 15) {
        // The free text follows its opening quote; an empty field has none to skip.
        const std::string& quoted = field(15);
        if (!quoted.empty()) free = quoted.substr(1);
    } else if (n >= 11) {
        // With 11 to 14 fields, field 11 gives both the power flag and the free text.
        free = field(11);
    }
    if (!free.empty() && free.back() == '"') free.pop_back();
    readFreeText(free, *r);
    return true;
}

void sortAndMerge(std::vector<VciDeviceAnswer>& t) {
    // The sort is stable, so among equal number and address the record that came first in the
    // table is the one the merge keeps. Addresses compare as text: one ending in ".10" comes
    // before one ending in ".9".
    std::stable_sort(t.begin(), t.end(), [](const VciDeviceAnswer& a, const VciDeviceAnswer& b) {
        if (a.number != b.number) return a.number < b.number;
        return std::strcmp(a.address, b.address) < 0;
    });
    std::vector<VciDeviceAnswer> out;
    for (const VciDeviceAnswer& a : t) {
        if (!out.empty() && out.back().discoveryMedium == a.discoveryMedium &&
            std::strcmp(out.back().serial, a.serial) == 0 &&
            std::strcmp(out.back().address, a.address) == 0)
            continue;
        out.push_back(a);
    }
    t.swap(out);
}

bool evaluateInformation(std::string_view d, std::string_view expectedId, int32_t filter,
                         char* buffer, int32_t size) {
    // Id 77 with filter 5 gives "Podlink I-AM 77 05 ", with filter 1001 it gives "Podlink I-AM 77
    // 001001 ". With the id held to 32 characters the longest head has 58, which fits. An empty id
    // is no wildcard here, unlike in evaluateAnswer.
    char head[64];
    std::snprintf(head, sizeof head,
                  filter <= 1000 ? "Podlink I-AM %.*s %02d " : "Podlink I-AM %.*s %06d ",
                  int(std::min<size_t>(expectedId.size(), 32)), expectedId.data(), int(filter));
    const std::string_view h(head);
    if (!buffer || size <= 0 || d.substr(0, h.size()) != h) return false;
    std::string rest(d.substr(h.size()));
    // The NUL counts: a rest of 10 characters needs a size of at least 11.
    if (rest.empty() || int32_t(rest.size()) + 1 > size) return false;
    // Written as i + 2 < size because size - 2 would wrap for a rest of one character. "a L#1"
    // becomes "a#L#1".
    for (size_t i = 0; i + 2 < rest.size(); ++i)
        if (rest[i] == ' ' && (rest[i + 1] == 'L' || rest[i + 1] == 'W' || rest[i + 1] == 'V') &&
            rest[i + 2] == '#')
            rest[i] = '#';
    std::memcpy(buffer, rest.c_str(), rest.size() + 1);
    return true;
}

} // namespace podlink
