/*
 * Stores each distinct text once in a growing byte pool and builds a keyed text table on two such
 * pools. C_TextBuffer hands out offsets and keeps index_ in case-sensitive byte order, so Find can
 * bisect before Add appends. C_TextTable joins a category with a key offset and a value offset;
 * its Add notes when the order breaks, and Lookup and GetEntry sort first if needed. TkUtf8ToAnsi
 * turns incoming UTF-8 into Windows-1252 before it is pooled.
 */
#include "tkcommon/text_pool.h"

#include "platform/codepage.h"
#include "tkcommon/tk_trace.h"
#include "tkcommon/utf8.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tk {
namespace {

int compareBytes(const char* a, const char* b, size_t n, bool caseSensitive) {
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(caseSensitive ? a[i] : plat::lowerCp1252(a[i]));
        auto y = static_cast<unsigned char>(caseSensitive ? b[i] : plat::lowerCp1252(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isSecret(const char* key) {
    // Settings keys "[SECTION]KEY": the WLAN key and the RADIUS password are never traced.
    const char* name = std::strrchr(key, ']');
    name = name ? name + 1 : key;
    return C_String(name).CompareNoCase("RadiusPassword") == 0 ||
           C_String(name).CompareNoCase("Key") == 0;
}

} // namespace

C_String TkUtf8ToAnsi(const char* text) {
    C_String out;
    if (!text) return out;
    const size_t n = std::strlen(text);
    // UTF-8 never yields more UTF-16 units than it has bytes, so n + 1 units are enough.
    std::u16string wide(n + 1, u'\0');
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    const auto* end = s + n;
    char16_t* t = wide.data();
    // Conversion is taken up again after each bad byte, so one stray byte does not lose the rest
    // of the text.
    while (s < end) {
        const TkUtf8Result r = TkUtf8ToUtf16(&s, end, &t, wide.data() + wide.size(), true);
        if (r == kUtf8Ok) break;
        *t++ = plat::cp1252ToUtf16(char(*s++)); // a stray byte stands as it is
    }
    for (const char16_t* p = wide.data(); p < t; ++p)
        out.Append(plat::utf16ToCp1252(*p));
    return out;
}

C_TextBuffer::C_TextBuffer() : text_(32768, '\0') {
    index_.reserve(256);
}

int C_TextBuffer::compareAt(uint32_t offset, const char* text, int32_t length,
                            bool caseSensitive) const {
    const char* entry = text_.data() + offset;
    const size_t entryLen = std::strlen(entry);
    const int c = compareBytes(entry, text, std::min(entryLen, size_t(length)), caseSensitive);
    if (c != 0) return c;
    // Over the common length the texts are equal, so the shorter one sorts first: "ab" before
    // "abc".
    if (entryLen == size_t(length)) return 0;
    return entryLen < size_t(length) ? -1 : 1;
}

// Gives the first index position whose text is not below the given one, or index_.size() if there
// is none. The result is exact only for the case-sensitive order in which the index is kept.
size_t C_TextBuffer::lowerBound(const char* text, int32_t length, bool caseSensitive) const {
    size_t lo = 0, hi = index_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (compareAt(index_[mid], text, length, caseSensitive) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int32_t C_TextBuffer::Find(const char* text, int32_t length, bool caseSensitive) const {
    if (!text) return -1;
    if (length < 0) length = int32_t(std::strlen(text));
    const size_t at = lowerBound(text, length, caseSensitive);
    if (at < index_.size() && compareAt(index_[at], text, length, caseSensitive) == 0)
        return int32_t(index_[at]);
    // Since "B" stands before "a" in that order, the case-blind bisection above can miss a text
    // that is there.
    if (!caseSensitive) // the index is in case-sensitive order: look at every text
        for (uint32_t off : index_)
            if (compareAt(off, text, length, false) == 0) return int32_t(off);
    return -1;
}

int32_t C_TextBuffer::Add(const char* text, int32_t length, bool caseSensitive) {
    if (!text) text = "";
    if (length < 0) length = int32_t(std::strlen(text));
    const int32_t found = Find(text, length, caseSensitive);
    if (found >= 0) return found;
    try {
        size_t capacity = text_.size();
        while (used_ + size_t(length) + 1 > capacity)
            capacity += kTextStep;
        // Offsets are returned as int32_t with -1 for failure, so the pool must stay within
        // 0x7FFFFFFF bytes.
        if (capacity > 0x7FFFFFFF) return -1;
        if (capacity != text_.size()) text_.resize(capacity, '\0');
        if (index_.size() == index_.capacity()) index_.reserve(index_.size() + 128);
        const auto offset = uint32_t(used_);
        std::memcpy(text_.data() + used_, text, size_t(length));
        text_[used_ + size_t(length)] = '\0';
        used_ += size_t(length) + 1;
        // The place is searched case-sensitively even when Find was case-blind; otherwise index_
        // would lose its order.
        index_.insert(index_.begin() + long(lowerBound(text, length, true)), offset);
        return int32_t(offset);
    } catch (...) {
        return -1;
    }
}

// The pointer is good until the next Add, which may grow text_ and move it. An offset outside the
// used part gives an empty text.
const char* C_TextBuffer::GetText(int32_t offset) const {
    if (offset < 0 || size_t(offset) >= used_) return "";
    return text_.data() + offset;
}

bool C_TextTable::before(const Entry& a, const Entry& b) const {
    if (a.category != b.category) return a.category < b.category;
    // Key texts are compared, as offsets only reflect the order of adding.
    return std::strcmp(keys_.GetText(a.key), keys_.GetText(b.key)) < 0;
}

int32_t C_TextTable::Add(int32_t category, const char* key, const char* value, bool decodeUtf8) {
    C_String k = decodeUtf8 ? TkUtf8ToAnsi(key) : C_String(key);
    C_String v = decodeUtf8 ? TkUtf8ToAnsi(value) : C_String(value);
    if (TkTraceActive(kTraceDebug4)) {
        const bool secret = isSecret(k);
        if (category == kTextSettings)
            TkTrace(kTraceDebug4, "Toolkit.ini add entry '%s'='%s'", k.GetData(),
                    secret ? "" : v.GetData());
        else
            TkTrace(kTraceDebug4, "Language add entry '%s' = '%s' UTF-8: '%s'", k.GetData(),
                    secret ? "" : v.GetData(), secret ? "" : (value ? value : ""));
    }
    const Entry e{category, keys_.Add(k, -1, true), values_.Add(v, -1, true)};
    // When a pool refuses a text the entry is dropped, and the caller sees an unchanged count.
    if (e.key < 0 || e.value < 0) return GetCount();
    if (!entries_.empty() && before(e, entries_.back())) sorted_ = false;
    entries_.push_back(e);
    return GetCount();
}

void C_TextTable::Sort() {
    // A stable sort keeps equal keys in the order they were added, so Lookup returns the first:
    // A=1 then A=2 gives 1.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [this](const Entry& a, const Entry& b) { return before(a, b); });
    sorted_ = true;
}

const char* C_TextTable::Lookup(int32_t category, const char* key, bool caseSensitive) {
    if (!sorted_) Sort();
    if (!key) return "";
    if (caseSensitive) {
        // keys_ holds each spelling once, so equal offsets mean equal keys and no text needs
        // comparing; -1 matches nothing.
        const int32_t k = keys_.Find(key, -1, true);
        for (const Entry& e : entries_)
            if (k >= 0 && e.category == category && e.key == k) return values_.GetText(e.value);
        return "";
    }
    // Case-blind: any stored spelling of the key counts.
    for (const Entry& e : entries_)
        if (e.category == category && C_String(keys_.GetText(e.key)).CompareNoCase(key) == 0)
            return values_.GetText(e.value);
    return "";
}

// n counts from 0 within the category, in key order; past the end, key and value stay as they
// were.
bool C_TextTable::GetEntry(int32_t category, int32_t n, C_String& key, C_String& value) {
    if (!sorted_) Sort();
    int32_t seen = 0;
    for (const Entry& e : entries_) {
        if (e.category != category) continue;
        if (seen++ == n) {
            key = keys_.GetText(e.key);
            value = values_.GetText(e.value);
            return true;
        }
    }
    return false;
}

} // namespace tk
