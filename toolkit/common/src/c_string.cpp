/*
 * Implements a string class over char (Windows-1252 text) and char16_t on one malloc buffer.
 * buffer_, capacity_ and length_ belong together: the capacity counts the terminating zero, the
 * length does not, and length_ stays below capacity_. Text goes in through assign and appendRaw,
 * which cope with a source inside the string's own buffer; the conversions, Replace and the path
 * methods hand their results to these. GetBuffer and ReleaseBuffer are a pair: between them the
 * caller writes the buffer and the length is not kept. Formatting, ini lookup and the OEM and
 * UTF-8 conversions are defined for char alone.
 */
#include "tkcommon/c_string.h"

#include "platform/codepage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tk {
namespace {

// Takes 64 bits so that adding 15 cannot overflow for a length near the int32_t limit: 16 stays
// 16, 17 becomes 32.
constexpr int32_t roundUp16(int64_t n) {
    return int32_t((n + 15) / 16 * 16);
}

// Null counts as empty, which lets the callers pass null texts without a test.
template <class Ch> int32_t textLength(const Ch* s) {
    if (!s) return 0;
    int32_t n = 0;
    while (s[n])
        ++n;
    return n;
}

inline char16_t unit(char c) {
    return plat::cp1252ToUtf16(c);
}
inline char16_t unit(char16_t c) {
    return c;
}
inline char lowerOf(char c) {
    return plat::lowerCp1252(c);
}
inline char16_t lowerOf(char16_t c) {
    return plat::lowerUtf16(c);
}
inline char upperOf(char c) {
    return plat::upperCp1252(c);
}
inline char16_t upperOf(char16_t c) {
    return plat::upperUtf16(c);
}
// The pointer argument is never read; its type picks the overload, since a return type cannot.
inline char convert(char16_t c, char*) {
    return plat::utf16ToCp1252(c);
}
inline char16_t convert(char c, char16_t*) {
    return plat::cp1252ToUtf16(c);
}

// Ordinal comparison of the characters' code values, as the run time compares bytes.
template <class Ch> int compareText(const Ch* a, const Ch* b, bool noCase, int32_t max = -1) {
    // max below 0 means no limit; then both texts must end with a zero.
    for (int32_t i = 0; max < 0 || i < max; ++i) {
        Ch x = a[i], y = b[i];
        if (noCase) {
            x = lowerOf(x);
            y = lowerOf(y);
        }
        using U = std::make_unsigned_t<Ch>;
        // Compared unsigned, so that a char above 0x7F ranks after ASCII also where char is
        // signed.
        if (x != y) return U(x) < U(y) ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

template <class Ch> bool isSeparator(Ch c) {
    return c == Ch('\\') || c == Ch('/') || c == Ch(':');
}

// Narrow copy for the conversions that only digits matter to.
template <class Ch> std::string narrowOf(const Ch* s, int32_t n) {
    std::string out;
    out.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        out += static_cast<char>(convert(unit(s[i]), static_cast<char*>(nullptr)));
    return out;
}

inline std::string narrowOf(const char* s, int32_t n) {
    return std::string(s, size_t(n));
}

template <class Ch> std::basic_string<Ch> widen(const std::string& s) {
    std::basic_string<Ch> out;
    for (char c : s)
        out += Ch(static_cast<unsigned char>(c));
    return out;
}

} // namespace

// n counts the terminating zero. A larger buffer is allocated and filled before the old one is
// freed, so on failure the text is kept and false returned. Capacity goes in steps of 16: asking
// for 17 gives 32.
template <class Ch> bool TkBasicString<Ch>::EnsureCapacity(int32_t n) {
    if (buffer_ && n <= capacity_) return true;
    const int32_t cap = roundUp16(n < 1 ? 1 : n);
    auto* grown = static_cast<Ch*>(std::malloc(size_t(cap) * sizeof(Ch)));
    if (!grown) return false;
    if (buffer_) std::memcpy(grown, buffer_, size_t(length_) * sizeof(Ch));
    grown[length_] = 0;
    std::free(buffer_);
    buffer_ = grown;
    capacity_ = cap;
    return true;
}

// Replaces the text by n characters; zero or less empties it. The source needs no terminating
// zero.
template <class Ch> void TkBasicString<Ch>::assign(const Ch* text, int32_t n) {
    if (n <= 0) {
        Empty();
        return;
    }
    // A source inside the own buffer already fits but may overlap the target, hence memmove;
    // growing here would free the source before it is read.
    if (text >= buffer_ && text < buffer_ + capacity_) {
        std::memmove(buffer_, text, size_t(n) * sizeof(Ch));
    } else {
        length_ = 0;
        if (!EnsureCapacity(n + 1)) return;
        std::memcpy(buffer_, text, size_t(n) * sizeof(Ch));
    }
    length_ = n;
    buffer_[n] = 0;
}

template <class Ch> void TkBasicString<Ch>::appendRaw(const Ch* text, int32_t n) {
    if (n <= 0) return;
    // This case lets a string append its own text. The inner call gets the copy, which lies
    // outside the buffer, and recurses no further.
    if (text >= buffer_ && text < buffer_ + capacity_) {
        const std::basic_string<Ch> copy(text, size_t(n)); // the buffer may move
        appendRaw(copy.data(), n);
        return;
    }
    if (!EnsureCapacity(length_ + n + 1)) return;
    std::memcpy(buffer_ + length_, text, size_t(n) * sizeof(Ch));
    length_ += n;
    buffer_[length_] = 0;
}

template <class Ch> TkBasicString<Ch>::TkBasicString() {
    EnsureCapacity(16);
}

template <class Ch> TkBasicString<Ch>::TkBasicString(const Ch* text) {
    const int32_t n = textLength(text);
    EnsureCapacity(n + 1);
    assign(text, n);
}

template <class Ch> TkBasicString<Ch>::TkBasicString(const Other* text) {
    const int32_t n = textLength(text);
    EnsureCapacity(n + 1);
    *this = text;
}

// The number is room to reserve, terminating zero included, not a value to print; SetInt does
// that.
template <class Ch> TkBasicString<Ch>::TkBasicString(int32_t capacity) {
    EnsureCapacity(capacity < 1 ? 1 : capacity);
}

template <class Ch> TkBasicString<Ch>::TkBasicString(const TkBasicString& other) {
    EnsureCapacity(other.length_ + 1);
    assign(other.buffer_, other.length_);
}

template <class Ch> TkBasicString<Ch>::TkBasicString(TkBasicString&& other) noexcept {
    buffer_ = other.buffer_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    other.buffer_ = nullptr;
    other.capacity_ = other.length_ = 0;
    // The source gets a fresh buffer because other methods, such as TrimRight, write the
    // terminating zero without testing for null.
    other.EnsureCapacity(16);
}

template <class Ch> TkBasicString<Ch>::~TkBasicString() {
    std::free(buffer_);
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::operator=(const TkBasicString& other) {
    if (this != &other) assign(other.buffer_, other.length_);
    return *this;
}

template <class Ch>
TkBasicString<Ch>& TkBasicString<Ch>::operator=(TkBasicString&& other) noexcept {
    if (this != &other) {
        // Swapping leaves the source valid: it holds this string's former text and frees it in its
        // turn.
        std::swap(buffer_, other.buffer_);
        std::swap(capacity_, other.capacity_);
        std::swap(length_, other.length_);
    }
    return *this;
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::operator=(const Ch* text) {
    assign(text, textLength(text));
    return *this;
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::operator=(const Other* text) {
    Empty();
    return Append(text);
}

template <class Ch> void TkBasicString<Ch>::SetInt(int value) {
    Empty();
    Append(value);
}
template <class Ch> void TkBasicString<Ch>::SetLong(long value) {
    Empty();
    Append(value);
}
template <class Ch> void TkBasicString<Ch>::SetULong(unsigned long value) {
    Empty();
    Append(value);
}
template <class Ch> void TkBasicString<Ch>::SetDouble(double value) {
    Empty();
    Append(value);
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(const Ch* text) {
    appendRaw(text, textLength(text));
    return *this;
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(const Other* text) {
    const int32_t n = textLength(text);
    if (n <= 0) return *this;
    std::basic_string<Ch> converted;
    converted.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        converted += convert(text[i], static_cast<Ch*>(nullptr));
    // One unit converts to one unit in either direction, so n is also the converted length.
    appendRaw(converted.data(), n);
    return *this;
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(Ch c) {
    appendRaw(&c, 1);
    return *this;
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(Other c) {
    const Ch converted = convert(c, static_cast<Ch*>(nullptr));
    appendRaw(&converted, 1);
    return *this;
}

template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(int value) {
    const auto s = widen<Ch>(std::to_string(value));
    appendRaw(s.data(), int32_t(s.size()));
    return *this;
}
template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(long value) {
    const auto s = widen<Ch>(std::to_string(value));
    appendRaw(s.data(), int32_t(s.size()));
    return *this;
}
template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(unsigned long value) {
    const auto s = widen<Ch>(std::to_string(value));
    appendRaw(s.data(), int32_t(s.size()));
    return *this;
}
template <class Ch> TkBasicString<Ch>& TkBasicString<Ch>::Append(double value) {
    char text[64];
    // %g keeps six significant digits: 1234567.0 becomes "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", value);
    const auto s = widen<Ch>(text);
    appendRaw(s.data(), int32_t(s.size()));
    return *this;
}

// A null buffer asks for the room needed, zero included. With size above 0 a text that does not
// fit gives 0 and writes nothing: 5 characters need size 6. Size 0 or less turns the test off, so
// the caller must know the room suffices. An empty text also returns 0.
template <class Ch> int32_t TkBasicString<Ch>::CopyTo(Ch* buffer, int32_t size) const {
    if (!buffer) return length_ + 1;
    if (size > 0 && length_ >= size) return 0;
    std::memcpy(buffer, buffer_, size_t(length_ + 1) * sizeof(Ch));
    return length_;
}

// Drops the text and gives room for n characters and a zero. Call ReleaseBuffer after writing, or
// the string goes on counting as empty.
template <class Ch> Ch* TkBasicString<Ch>::GetBuffer(int32_t n) {
    if (!EnsureCapacity((n < 0 ? 0 : n) + 1)) return nullptr;
    buffer_[0] = 0;
    length_ = 0;
    return buffer_;
}

template <class Ch> void TkBasicString<Ch>::ReleaseBuffer() {
    for (int32_t i = 0; i < capacity_; ++i)
        if (buffer_[i] == 0) {
            length_ = i;
            return;
        }
    // No zero was found, so the last character makes room for one.
    length_ = capacity_ - 1;
    buffer_[length_] = 0;
}

template <class Ch> plat::BSTR TkBasicString<Ch>::AllocSysString() const {
    std::u16string wide;
    for (int32_t i = 0; i < length_; ++i)
        wide += unit(buffer_[i]);
    return plat::sysAllocStringLen(wide.data(), uint32_t(wide.size()));
}

// Null compares like the empty text.
template <class Ch> int TkBasicString<Ch>::Compare(const Ch* text) const {
    static const Ch none[1] = {0};
    return compareText(buffer_, text ? text : none, false);
}

template <class Ch> int TkBasicString<Ch>::CompareNoCase(const Ch* text) const {
    static const Ch none[1] = {0};
    return compareText(buffer_, text ? text : none, true);
}

template <class Ch> int32_t TkBasicString<Ch>::Find(const Ch* text) const {
    const int32_t n = textLength(text);
    // An empty search text is never found, and testing it here also keeps null away from memcmp.
    if (n == 0) return -1;
    for (int32_t i = 0; i + n <= length_; ++i)
        if (std::memcmp(buffer_ + i, text, size_t(n) * sizeof(Ch)) == 0) return i;
    return -1;
}

template <class Ch> int32_t TkBasicString<Ch>::FindNoCase(const Ch* text) const {
    const int32_t n = textLength(text);
    if (n == 0) return -1;
    for (int32_t i = 0; i + n <= length_; ++i)
        if (compareText(buffer_ + i, text, true, n) == 0) return i;
    return -1;
}

// Counts hits that do not overlap: "aa" occurs twice in "aaaa". FindNth must step the same way,
// since ReverseFind and FindNthFromEnd feed it this count.
template <class Ch> int32_t TkBasicString<Ch>::Count(int32_t start, const Ch* text) const {
    const int32_t n = textLength(text);
    if (n == 0) return 0;
    int32_t count = 0;
    for (int32_t i = start < 0 ? 0 : start; i + n <= length_;) {
        if (std::memcmp(buffer_ + i, text, size_t(n) * sizeof(Ch)) == 0) {
            ++count;
            i += n;
        } else {
            ++i;
        }
    }
    return count;
}

template <class Ch> int32_t TkBasicString<Ch>::FindNth(int32_t nth, const Ch* text) const {
    const int32_t n = textLength(text);
    if (n == 0 || nth < 1) return -1;
    int32_t seen = 0;
    for (int32_t i = 0; i + n <= length_;) {
        if (std::memcmp(buffer_ + i, text, size_t(n) * sizeof(Ch)) == 0) {
            if (++seen == nth) return i;
            i += n;
        } else {
            ++i;
        }
    }
    return -1;
}

// The last of the hits counted from the left, not the rightmost place where the text would match:
// "aa" in "aaa" gives 0, not 1.
template <class Ch> int32_t TkBasicString<Ch>::ReverseFind(const Ch* text) const {
    const int32_t total = Count(text);
    return total > 0 ? FindNth(total, text) : -1;
}

template <class Ch> int32_t TkBasicString<Ch>::FindNthFromEnd(int32_t nth, const Ch* text) const {
    const int32_t total = Count(text);
    if (nth < 1 || nth > total) return -1;
    return FindNth(total - nth + 1, text);
}

template <class Ch> TkBasicString<Ch> TkBasicString<Ch>::Left(int32_t n) const {
    return Mid(0, n);
}

template <class Ch> TkBasicString<Ch> TkBasicString<Ch>::Right(int32_t n) const {
    if (n <= 0) return TkBasicString();
    if (n > length_) n = length_;
    return Mid(length_ - n, n);
}

// Clips instead of failing: a negative start counts as 0, a start at or behind the end gives the
// empty text, and Mid(4, 10) of "abcdef" gives "ef".
template <class Ch> TkBasicString<Ch> TkBasicString<Ch>::Mid(int32_t start, int32_t count) const {
    TkBasicString out;
    if (start < 0) start = 0;
    if (start + 1 > length_ || count <= 0) return out;
    // Compared by subtraction, because start + count could overflow.
    if (count > length_ - start) count = length_ - start;
    out.assign(buffer_ + start, count);
    return out;
}

template <class Ch> TkBasicString<Ch> TkBasicString<Ch>::Mid(int32_t start) const {
    return Mid(start, length_);
}

// Keeps the buffer, so a refill of the same size allocates nothing.
template <class Ch> void TkBasicString<Ch>::Empty() {
    length_ = 0;
    if (buffer_) buffer_[0] = 0;
}

// Can shorten but not lengthen; an n at or above the length changes nothing.
template <class Ch> void TkBasicString<Ch>::Truncate(int32_t n) {
    if (n >= 0 && n + 1 <= length_) {
        length_ = n;
        buffer_[n] = 0;
    }
}

template <class Ch> void TkBasicString<Ch>::Fill(Ch c) {
    for (int32_t i = 0; i < length_; ++i)
        buffer_[i] = c;
}

template <class Ch> void TkBasicString<Ch>::TrimLeft() {
    int32_t i = 0;
    while (i < length_ && plat::isSpaceCp(unit(buffer_[i])))
        ++i;
    if (i == 0) return;
    // The + 1 moves the terminating zero along.
    std::memmove(buffer_, buffer_ + i, size_t(length_ - i + 1) * sizeof(Ch));
    length_ -= i;
}

template <class Ch> void TkBasicString<Ch>::TrimRight() {
    while (length_ > 0 && plat::isSpaceCp(unit(buffer_[length_ - 1])))
        --length_;
    buffer_[length_] = 0;
}

template <class Ch> void TkBasicString<Ch>::Trim() {
    // Right end first, so TrimLeft has fewer characters to move.
    TrimRight();
    TrimLeft();
}

template <class Ch> void TkBasicString<Ch>::MakeLower() {
    for (int32_t i = 0; i < length_; ++i)
        buffer_[i] = lowerOf(buffer_[i]);
}

template <class Ch> void TkBasicString<Ch>::MakeUpper() {
    for (int32_t i = 0; i < length_; ++i)
        buffer_[i] = upperOf(buffer_[i]);
}

// An index equal to the length appends; one outside the text changes nothing. "XY" at 2 in "abcd"
// gives "abXYcd".
template <class Ch> void TkBasicString<Ch>::Insert(int32_t index, const Ch* text) {
    const int32_t n = textLength(text);
    if (index < 0 || index > length_ || n == 0) return;
    const std::basic_string<Ch> copy(text, size_t(n)); // text may lie in the buffer
    if (!EnsureCapacity(length_ + n + 1)) return;
    // Goes before the memcpy, which overwrites the place being vacated; the zero moves too.
    std::memmove(buffer_ + index + n, buffer_ + index, size_t(length_ - index + 1) * sizeof(Ch));
    std::memcpy(buffer_ + index, copy.data(), size_t(n) * sizeof(Ch));
    length_ += n;
}

template <class Ch> void TkBasicString<Ch>::Delete(int32_t index, int32_t count) {
    if (index < 0 || index > length_ || count <= 0) return;
    if (count > length_ - index) count = length_ - index;
    std::memmove(buffer_ + index, buffer_ + index + count,
                 size_t(length_ - index - count + 1) * sizeof(Ch));
    length_ -= count;
}

template <class Ch> void TkBasicString<Ch>::SetAt(int32_t index, Ch c) {
    // Room for index + 1 characters and the zero. Setting index 4 of "ab" gives "ab", two blanks
    // and the character, length 5.
    if (index < 0 || !EnsureCapacity(index + 2)) return;
    // A gap behind the old end is filled with blanks, never left as stale memory.
    for (int32_t i = length_; i < index; ++i)
        buffer_[i] = Ch(' ');
    buffer_[index] = c;
    if (index >= length_) {
        length_ = index + 1;
        buffer_[length_] = 0;
    }
}

// Replaces hits from start on, in one pass over a copy of the old text, so inserted text is not
// searched again and replacing "a" by "aa" ends. A null or empty newText removes the hits.
template <class Ch>
void TkBasicString<Ch>::Replace(int32_t start, const Ch* oldText, const Ch* newText) {
    const int32_t oldLen = textLength(oldText);
    if (oldLen == 0 || start < 0 || start >= length_) return;
    const int32_t newLen = textLength(newText);
    const std::basic_string<Ch> former(buffer_, size_t(length_));
    const std::basic_string<Ch> oldCopy(oldText, size_t(oldLen));
    // With null newText the length is 0; oldText merely gives the constructor a valid pointer.
    const std::basic_string<Ch> newCopy(newText ? newText : oldText, size_t(newLen));
    std::basic_string<Ch> result = former.substr(0, size_t(start));
    size_t at = size_t(start);
    for (;;) {
        const size_t hit = former.find(oldCopy, at);
        if (hit == std::basic_string<Ch>::npos) break;
        result.append(former, at, hit - at);
        result.append(newCopy);
        at = hit + size_t(oldLen);
    }
    result.append(former, at, std::basic_string<Ch>::npos);
    assign(result.data(), int32_t(result.size()));
}

template <class Ch> int TkBasicString<Ch>::ToInt() const {
    return std::atoi(narrowOf(buffer_, length_).c_str());
}
template <class Ch> long TkBasicString<Ch>::ToLong() const {
    return std::atol(narrowOf(buffer_, length_).c_str());
}
template <class Ch> unsigned long TkBasicString<Ch>::ToULong() const {
    return std::strtoul(narrowOf(buffer_, length_).c_str(), nullptr, 10);
}
template <class Ch> double TkBasicString<Ch>::ToDouble() const {
    return std::strtod(narrowOf(buffer_, length_).c_str(), nullptr);
}

// Without check four fields are read and missing ones count as 0: "10.1" gives 0x0A010000. With
// check the fields are counted first and the last one ends up in the lowest byte: "10.1" gives
// 0x0A01. There a character other than a digit or dot gives 0.
template <class Ch> uint32_t TkBasicString<Ch>::ToIpAddress(bool check) const {
    const std::string text = narrowOf(buffer_, length_);
    int fields = 4;
    if (check) {
        fields = 1;
        for (char c : text) {
            if (c == '.')
                ++fields;
            else if (c < '0' || c > '9')
                return 0;
        }
    }
    uint32_t address = 0;
    const char* p = text.c_str();
    for (int i = 0; i < fields; ++i) {
        char* end = nullptr;
        const unsigned long field = std::strtoul(p, &end, 10);
        const int shift = 8 * (fields - 1 - i);
        // With more than four fields the leading ones are dropped; a 32-bit shift by 32 or more
        // would be undefined.
        if (shift < 32) address += uint32_t(field) << shift;
        p = end;
        if (*p == '.') ++p;
    }
    return address;
}

template <class Ch> void TkBasicString<Ch>::FormatIpAddress(uint32_t a) {
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF),
                  int((a >> 8) & 0xFF), int(a & 0xFF));
    const auto s = widen<Ch>(text);
    assign(s.data(), int32_t(s.size()));
}

// High half of the byte first: 0x1F gives "1F". Null bytes give the empty text.
template <class Ch> void TkBasicString<Ch>::SetHex(const uint8_t* bytes, int32_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::basic_string<Ch> out;
    for (int32_t i = 0; bytes && i < n; ++i) {
        out += Ch(digits[bytes[i] >> 4]);
        out += Ch(digits[bytes[i] & 0x0F]);
    }
    assign(out.data(), int32_t(out.size()));
}

template <class Ch> void TkBasicString<Ch>::ToHex() {
    std::vector<uint8_t> bytes;
    // A wide character gives its low byte alone.
    for (int32_t i = 0; i < length_; ++i)
        bytes.push_back(uint8_t(buffer_[i]));
    SetHex(bytes.data(), int32_t(bytes.size()));
}

// Turns two digits into one character, "4142" into "AB", in either case of letters. Any other
// character empties the text; a single last digit is checked too but yields nothing, so "41424"
// also gives "AB".
template <class Ch> void TkBasicString<Ch>::FromHex() {
    auto nibble = [](Ch c) -> int {
        if (c >= Ch('0') && c <= Ch('9')) return int(c - Ch('0'));
        if (c >= Ch('A') && c <= Ch('F')) return int(c - Ch('A')) + 10;
        if (c >= Ch('a') && c <= Ch('f')) return int(c - Ch('a')) + 10;
        return -1;
    };
    std::basic_string<Ch> out;
    for (int32_t i = 0; i + 1 < length_; i += 2) {
        const int hi = nibble(buffer_[i]), lo = nibble(buffer_[i + 1]);
        if (hi < 0 || lo < 0) {
            Empty();
            return;
        }
        out += Ch(hi << 4 | lo);
    }
    if (length_ % 2 == 1 && nibble(buffer_[length_ - 1]) < 0) {
        Empty();
        return;
    }
    assign(out.data(), int32_t(out.size()));
}

template <class Ch> bool TkBasicString<Ch>::IsHex() const {
    for (int32_t i = 0; i < length_; ++i) {
        const Ch c = buffer_[i];
        const bool hex = (c >= Ch('0') && c <= Ch('9')) || (c >= Ch('A') && c <= Ch('F')) ||
                         (c >= Ch('a') && c <= Ch('f'));
        if (!hex) return false;
    }
    return true;
}

// The part before the last separator, without it, except that a leading one is kept: "/a/b" gives
// "/a", "/a" gives "/". No separator gives the empty text, while GetFileName then returns the
// whole.
template <class Ch> TkBasicString<Ch> TkBasicString<Ch>::GetPath() const {
    for (int32_t i = length_ - 1; i >= 0; --i)
        if (isSeparator(buffer_[i])) return Mid(0, i == 0 ? 1 : i);
    return TkBasicString();
}

template <class Ch> TkBasicString<Ch> TkBasicString<Ch>::GetFileName() const {
    for (int32_t i = length_ - 1; i >= 0; --i)
        if (isSeparator(buffer_[i])) return Mid(i + 1);
    return *this;
}

template <class Ch> bool TkBasicString<Ch>::HasPath() const {
    for (int32_t i = 0; i < length_; ++i)
        if (isSeparator(buffer_[i])) return true;
    return false;
}

// Changes this string and returns a copy of it. A backslash goes between the parts when neither
// brings a separator and this string is not empty.
template <class Ch> TkBasicString<Ch> TkBasicString<Ch>::AppendPath(const Ch* name) {
    const bool nameHasSep = name && (name[0] == Ch('\\') || name[0] == Ch('/'));
    const bool selfHasSep =
        length_ > 0 && (buffer_[length_ - 1] == Ch('\\') || buffer_[length_ - 1] == Ch('/'));
    if (length_ > 0 && !selfHasSep && !nameHasSep) Append(Ch('\\'));
    Append(name);
    return *this;
}

template <class Ch> bool TkBasicString<Ch>::FileExists() const {
    if (length_ == 0) return false;
    std::string path = narrowOf(buffer_, length_);
    // Windows separators become slashes for stat, in a copy; the string itself keeps them. stat
    // also succeeds for directories, so these count as existing.
    for (char& c : path)
        if (c == '\\') c = '/';
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

template <class Ch> int32_t TkBasicString<Ch>::NormalizePath() {
    if (length_ < 2) return length_;
    std::basic_string<Ch> text(buffer_, size_t(length_));
    std::basic_string<Ch> head;
    // The two leading separators are set aside, as they would otherwise split into empty
    // components.
    if (text[0] == Ch('\\') && text[1] == Ch('\\')) { // network path
        head = text.substr(0, 2);
        text = text.substr(2);
    }
    // A closing separator is taken off for the split and put back at the end, so "a/b/" stays
    // "a/b/".
    Ch trailing = 0;
    if (!text.empty() && (text.back() == Ch('\\') || text.back() == Ch('/'))) {
        trailing = text.back();
        text.pop_back();
    }
    // Components with the separator written before each; '/' counts like '\'.
    struct Part {
        std::basic_string<Ch> text;
        Ch separator;
        bool removed;
    };
    std::vector<Part> parts;
    Ch sep = 0;
    size_t from = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == Ch('\\') || text[i] == Ch('/')) {
            parts.push_back({text.substr(from, i - from), sep, false});
            // Remembered for the next component, so mixed text such as "a/b\c" keeps its own
            // separators.
            if (i < text.size()) sep = text[i];
            from = i + 1;
        }
    }
    static const Ch dot[] = {'.', 0};
    static const Ch dotdot[] = {'.', '.', 0};
    for (size_t k = 1; k < parts.size(); ++k)
        if (parts[k].text == dot) parts[k].removed = true;
    long s = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (parts[k].removed) continue;
        if (parts[k].text == dotdot && long(k) - s > 0) {
            parts[k].removed = true;
            parts[size_t(long(k) - s - 1)].removed = true;
            s += 2;
        } else {
            s = 0;
        }
    }
    std::basic_string<Ch> out = head;
    // A leading separator gives an empty first component, which is how "/a" comes out as "/a"
    // again.
    bool first = true;
    for (const Part& p : parts) {
        if (p.removed) continue;
        if (!first) out += p.separator ? p.separator : Ch('\\');
        out += p.text;
        first = false;
    }
    if (trailing) out += trailing;
    assign(out.data(), int32_t(out.size()));
    return length_;
}

template <> void TkBasicString<char>::FormatV(const char* format, va_list args) {
    if (!format) return;
    // Formatted into a new buffer and swapped in afterwards: an argument may be this string's
    // own text, and a failed allocation keeps the old text.
    int64_t size = int64_t(length_) + 1 + int64_t(std::strlen(format)) + 32;
    for (;;) {
        const int32_t cap = roundUp16(size);
        auto* fresh = static_cast<char*>(std::malloc(size_t(cap)));
        if (!fresh) return;
        // vsnprintf uses up its list, and a second round needs the arguments again.
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(fresh, size_t(cap), format, copy);
        va_end(copy);
        if (n < 0) {
            std::free(fresh);
            return;
        }
        if (n < cap) {
            std::free(buffer_);
            buffer_ = fresh;
            capacity_ = cap;
            length_ = n;
            return;
        }
        std::free(fresh);
        // Lengths and capacity are int32_t, so a result near 2 GB is refused and the old text
        // stays.
        if (int64_t(n) + 1 > 0x7FFFFFF0) return;
        // n is the full length needed, so the next round has room enough.
        size = std::max<int64_t>(size * 2, int64_t(n) + 1);
    }
}

template <>
__attribute__((format(printf, 2, 3))) void TkBasicString<char>::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

template <> void TkBasicString<char>::OemToAnsi() {
    for (int32_t i = 0; i < length_; ++i)
        buffer_[i] = plat::oemToAnsi(buffer_[i]);
}

template <> void TkBasicString<char>::AnsiToOem() {
    for (int32_t i = 0; i < length_; ++i)
        buffer_[i] = plat::ansiToOem(buffer_[i]);
}

// Takes the byte value as the code point: 0xE4 becomes 0xC3 0xA4. Values up to 0xFF need no more
// than two bytes.
template <> void TkBasicString<char>::AnsiToUtf8() {
    std::string out;
    for (int32_t i = 0; i < length_; ++i) {
        const auto b = static_cast<unsigned char>(buffer_[i]);
        if (b < 0x80) {
            out += char(b);
        } else {
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    assign(out.data(), int32_t(out.size()));
}

// Finds the section header without regard to case, then walks the section in three states: looking
// for the key, expecting "=" behind it, reading the value up to ";" or the line end. Returns the
// number of characters copied; 0 means nothing was copied.
template <>
int32_t TkBasicString<char>::GetIniValue(const char* section, const char* key, const char* fallback,
                                         char* out, int32_t outSize) const {
    if (!section || !key || !out) return 0;
    if (outSize > 0) out[0] = 0;
    if (std::strlen(section) > 1000) return 0;
    const std::string header = "[" + std::string(section) + "]";
    const int32_t at = FindNoCase(header.c_str());
    if (at < 0) return 0;
    int32_t pos = at + int32_t(header.size());
    int32_t end = pos;
    // The section reaches to the next "[" wherever it stands, so a value cannot hold one.
    while (end < length_ && buffer_[end] != '[')
        ++end;
    const int32_t keyLen = int32_t(std::strlen(key));
    enum { Looking, KeyFound, Value } state = Looking;
    bool found = false;
    int32_t valueStart = -1, valueEnd = -1;
    for (int32_t i = pos; i < end && valueEnd < 0; ++i) {
        const char c = buffer_[i];
        if (state == Value) {
            if (c == ';' || c == '\n' || c == '\r') valueEnd = i;
            continue;
        }
        if (state == KeyFound) {
            if (c == '=') {
                int32_t v = i + 1;
                while (v < end && (buffer_[v] == ' ' || buffer_[v] == '\t'))
                    ++v;
                valueStart = v;
                state = Value;
                // The loop's ++i then lands on the first character of the value, so a line end
                // standing there ends an empty value at once.
                i = v - 1;
                found = true;
            } else if (c != ' ' && c != '\t') {
                state = Looking;
            }
            continue;
        }
        if (c == ';') {
            while (i < end && buffer_[i] != '\n')
                ++i;
            continue;
        }
        if (c == '\r' || c == ' ' || c == '\t') continue;
        if (keyLen > 0 && i + keyLen <= end && compareText(buffer_ + i, key, true, keyLen) == 0) {
            state = KeyFound;
            i += keyLen - 1;
        }
    }
    if (state == Value && valueEnd < 0) valueEnd = end;
    if (found) {
        while (valueEnd > valueStart &&
               (buffer_[valueEnd - 1] == ' ' || buffer_[valueEnd - 1] == '\t'))
            --valueEnd;
        const int32_t n = valueEnd - valueStart;
        // A key that was found does not use the fallback: an empty value, or one without room for
        // its zero, gives 0.
        if (n >= 1 && n < outSize) {
            std::memcpy(out, buffer_ + valueStart, size_t(n));
            out[n] = 0;
            return n;
        }
        return 0;
    }
    // Reached when the section exists but lacks the key.
    if (fallback && fallback[0] && int32_t(std::strlen(fallback)) < outSize) {
        std::strcpy(out, fallback);
        return int32_t(std::strlen(fallback));
    }
    return 0;
}

template <>
int TkBasicString<char>::GetIniInt(const char* section, const char* key, int fallback) const {
    // Room for 79 characters; a longer value yields 0 from GetIniValue, like a missing or empty
    // one, and so gives the fallback.
    char value[80];
    if (GetIniValue(section, key, nullptr, value, sizeof value) <= 0) return fallback;
    return std::atoi(value);
}

// The definitions live in this source file, so users link against these two instantiations;
// another character type would need its own line here.
template class TkBasicString<char>;
template class TkBasicString<char16_t>;

} // namespace tk
