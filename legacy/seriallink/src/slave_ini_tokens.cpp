/*
 * Holds a whole slave.ini in memory and cuts it into tokens by moving a position through the text.
 * IniOpen has to come first, since it resets the reader and loads the text; IniCheckCrc may then
 * verify and shorten it, IniNextSection walks from header to header, and the other calls read what
 * lies between. Position, line number and one token buffer are shared, so a call that reads a name
 * or word overwrites the previous one. IniClose releases the text.
 */
#include "slave_ini_tokens.h"

#include "legacycommon/lc_crc.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_trace.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr char kEndOfFile = 0x1A;

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// What the check sum leaves out.
bool isCheckBlank(unsigned char c) {
    // 0x1A is not among these, though isSeparator has it, so such a byte counts in the check sum.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || isLineEnd(c) || c == kEndOfFile || c == '\v' || c == '\f';
}

bool startsName(char c) {
    // The cast matters for bytes from 0x80 up: where char is signed they would be negative, which
    // isalpha does not accept.
    return std::isalpha((unsigned char)c) || c == '?';
}

bool inName(char c) {
    return std::isalnum((unsigned char)c) || c == '_';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives '\0' past the end, so that looking one or two characters ahead needs no bounds check of
// its own.
char at(const SlaveIniReader* r, size_t pos) {
    return pos < r->length ? r->text[pos] : '\0';
}

// The only place that counts lines. Code that raises r->pos directly must not step over a '\n', or
// the traced line numbers fall behind.
void advance(SlaveIniReader* r) {
    if (r->pos < r->length && r->text[r->pos] == '\n') ++r->line;
    ++r->pos;
}

} // namespace

SIStatus IniOpen(SlaveIniReader* r, const char* file) {
    // An earlier text pointer is wiped and not freed, so a reader in use has to be closed before
    // it is opened again.
    std::memset(r, 0, sizeof *r);
    r->line = 1;
    FILE* f = file ? std::fopen(file, "rb") : nullptr;
    if (!f) return SI_INI_CANNOT_OPEN;
    // The whole file, at most SLAVE_INI_FILE_MAX bytes (one more tells that it is longer).
    size_t room = 4096, length = 0;
    char* text = static_cast<char*>(OSMalloc(room));
    SIStatus result = text ? SI_OK : SI_NO_MEMORY;
    while (result == SI_OK) {
        // The room doubles whenever it is full: 4096, 8192 and so on. Once a full buffer is
        // already larger than the limit, the file is refused without growing further.
        if (length == room) {
            if (room > SLAVE_INI_FILE_MAX) {
                TracePrintf("slave.ini is longer than %u bytes\n", unsigned(SLAVE_INI_FILE_MAX));
                result = SI_INI_CANNOT_OPEN;
                break;
            }
            // Kept in a second pointer, so that after a failure `text` can still be freed at the
            // end of the function.
            char* bigger = static_cast<char*>(OSRealloc(text, room * 2, room));
            if (!bigger) {
                result = SI_NO_MEMORY;
                break;
            }
            text = bigger;
            room *= 2;
        }
        const size_t n = std::fread(text + length, 1, room - length, f);
        // fread gives 0 both at the end and on an error; ferror tells them apart below.
        if (n == 0) break;
        length += n;
    }
    if (result == SI_OK && std::ferror(f)) result = SI_INI_CANNOT_OPEN;
    std::fclose(f);
    // Needed besides the test in the loop, since a file can end above the limit without filling
    // the buffer.
    if (result == SI_OK && length > SLAVE_INI_FILE_MAX) {
        TracePrintf("slave.ini is longer than %u bytes\n", unsigned(SLAVE_INI_FILE_MAX));
        result = SI_INI_CANNOT_OPEN;
    }
    // Lines of at most 200 characters, line ends not counted.
    unsigned line = 1;
    size_t lineStart = 0;
    // Runs to i == length, so that a last line without a '\n' is measured too. For "ab\r\n" the
    // '\r' is taken off and the length is 2.
    for (size_t i = 0; result == SI_OK && i <= length; ++i) {
        if (i < length && text[i] != '\n') continue;
        size_t end = i;
        while (end > lineStart && text[end - 1] == '\r')
            --end;
        if (end - lineStart > SLAVE_INI_LINE_MAX) {
            TracePrintf("slave.ini line %u is longer than %u characters\n", line,
                        SLAVE_INI_LINE_MAX);
            result = SI_INI_SYNTAX;
        }
        ++line;
        lineStart = i + 1;
    }
    if (result != SI_OK) {
        OSFree(text);
        return result;
    }
    // The reader gets the text only on success; after a failure its pointer stays null from the
    // memset.
    r->text = text;
    r->length = length;
    return SI_OK;
}

SIStatus IniCheckCrc(SlaveIniReader* r) {
    if (r->length < SLAVE_INI_CHECK_SUM_CHARS) return SI_INI_CHECK_SUM;
    const size_t body = r->length - SLAVE_INI_CHECK_SUM_CHARS;
    uint32_t expected = 0;
    if (!IniReadHex(r->text + body, SLAVE_INI_CHECK_SUM_CHARS, &expected)) return SI_INI_CHECK_SUM;
    // The register is compared as it stands after the last update, with no final step applied
    // here.
    uint32_t reg = kCrc32Start;
    size_t runStart = 0;
    // Runs of non-blank bytes at a time.
    for (size_t i = 0; i <= body; ++i) {
        // The turn with i == body flushes the last run. "ab cd" feeds "ab" and then "cd", the same
        // sum as for "abcd", so changed indentation or line ends do not alter it.
        if (i < body && !isCheckBlank((unsigned char)r->text[i])) continue;
        if (i > runStart) reg = Crc32Update(reg, r->text + runStart, i - runStart);
        runStart = i + 1;
    }
    if (reg != expected) return SI_INI_CHECK_SUM;
    // From here on the reading calls see the text end before the check sum.
    r->length = body;
    return SI_OK;
}

void IniClose(SlaveIniReader* r) {
    if (!r) return;
    OSFree(r->text);
    r->text = nullptr;
    r->length = 0;
    r->pos = 0;
}

int IniSkipBlanks(SlaveIniReader* r) {
    while (r->pos < r->length) {
        const char c = r->text[r->pos];
        if (isSeparator(c)) {
            advance(r);
        } else if (c == ';') {
            // Stops in front of the '\n', which the next turn takes through advance, so the line
            // is counted.
            IniSkipLine(r);
        } else {
            // The cast keeps bytes from 0x80 up positive and so distinct from the -1 for the end.
            return (unsigned char)c;
        }
    }
    return -1;
}

void IniSkipLine(SlaveIniReader* r) {
    while (r->pos < r->length && r->text[r->pos] != '\n')
        ++r->pos;
}

int IniReadToken(SlaveIniReader* r) {
    r->token[0] = 0;
    const int c = IniSkipBlanks(r);
    if (c < 0 || !startsName(char(c))) return 0;
    size_t n = 0;
    while (r->pos < r->length && inName(r->text[r->pos])) {
        // Tested before storing, which keeps the last place of the buffer for the terminating 0.
        if (n == SLAVE_INI_TEXT_MAX) {
            TracePrintf("slave.ini line %u: a name longer than %u characters\n", r->line,
                        SLAVE_INI_TEXT_MAX);
            return SI_INI_SYNTAX;
        }
        r->token[n++] = r->text[r->pos++];
    }
    r->token[n] = 0;
    return 1;
}

int IniReadWord(SlaveIniReader* r) {
    r->token[0] = 0;
    const int c = IniSkipBlanks(r);
    // A "[" is left alone, so a missing value does not swallow the header of the next section.
    if (c < 0 || c == '[') return 0;
    if (startsName(char(c))) return IniReadToken(r);
    size_t n = 0;
    while (r->pos < r->length) {
        const char ch = r->text[r->pos];
        if (isSeparator(ch) || ch == '=' || ch == ',' || ch == ':' || ch == ';') break;
        if (n == SLAVE_INI_TEXT_MAX) {
            TracePrintf("slave.ini line %u: a value longer than %u characters\n", r->line,
                        SLAVE_INI_TEXT_MAX);
            return SI_INI_SYNTAX;
        }
        r->token[n++] = ch;
        ++r->pos;
    }
    r->token[n] = 0;
    // 0 results when a stop character comes first, as in "= , 5".
    return n ? 1 : 0;
}

int IniReadNumber(SlaveIniReader* r, uint32_t max, uint32_t* value) {
    const int c = IniSkipBlanks(r);
    if (c < 0 || !std::isdigit(c)) return 0;
    size_t p = r->pos;
    // "0x" counts as a prefix only with a hexadecimal digit behind it; otherwise the "0" is read
    // as a decimal number and the reading stops at the "x". Other leading zeros change nothing:
    // "010" is ten.
    const bool hex = at(r, p) == '0' && (at(r, p + 1) == 'x' || at(r, p + 1) == 'X') &&
                     hexDigit(at(r, p + 2)) >= 0;
    if (hex) p += 2;
    uint64_t n = 0;
    bool over = false;
    for (;; ++p) {
        const char ch = at(r, p);
        const int d = hex ? hexDigit(ch) : (ch >= '0' && ch <= '9' ? ch - '0' : -1);
        if (d < 0) break;
        // "0x1F" runs through 1 and then 1 * 16 + 15 = 31.
        n = n * (hex ? 16 : 10) + uint64_t(d);
        if (n > max) {
            over = true;
            n = max; // keeps the product bounded; the number is refused anyway
        }
    }
    // Set for a refused number too, which leaves the position behind its last digit.
    r->pos = p;
    if (over) {
        TracePrintf("slave.ini line %u: a number above %u\n", r->line, unsigned(max));
        return SI_INI_IMPLAUSIBLE;
    }
    *value = uint32_t(n);
    return 1;
}

int IniReadAddress(SlaveIniReader* r, uint32_t* value) {
    const int c = IniSkipBlanks(r);
    if (c < 0 || !std::isdigit(c)) return 0;
    if (at(r, r->pos) == '0' && (at(r, r->pos + 1) == 'x' || at(r, r->pos + 1) == 'X'))
        return IniReadNumber(r, 0xFFFFFFFF, value);
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && !IniExpectChar(r, '.')) return 0;
        uint32_t byte = 0;
        // The wide limit lets a part such as 300 through to the test below, which has its own
        // trace text.
        const int got = IniReadNumber(r, 0xFFFFFFFF, &byte);
        if (got <= 0) return got;
        if (byte > 255) {
            TracePrintf("slave.ini line %u: an address part above 255\n", r->line);
            return SI_INI_IMPLAUSIBLE;
        }
        address = address << 8 | byte;
    }
    *value = address;
    return 1;
}

bool IniExpectChar(SlaveIniReader* r, char c) {
    if (IniSkipBlanks(r) != (unsigned char)c) return false;
    // A plain step is enough, since IniSkipBlanks never stops on a '\n'.
    ++r->pos;
    return true;
}

int IniReadQuoted(SlaveIniReader* r, char* out, unsigned room) {
    // The quote on the rest of this line, or first on the next one.
    size_t p = r->pos;
    // The search runs on a local index, so a return of 0 leaves the reader where it was.
    while (p < r->length && (r->text[p] == ' ' || r->text[p] == '\t'))
        ++p;
    if (at(r, p) != '"') {
        while (p < r->length && isLineEnd(r->text[p]))
            ++p;
        while (p < r->length && (r->text[p] == ' ' || r->text[p] == '\t'))
            ++p;
        if (at(r, p) != '"') return 0;
    }
    const size_t begin = p + 1;
    size_t end = begin;
    while (end < r->length && r->text[end] != '"' && !isLineEnd(r->text[end]))
        ++end;
    if (at(r, end) != '"') return 0;
    const size_t n = end - begin;
    // `n >= room` keeps one byte of `out` for the terminating 0.
    if (n > SLAVE_INI_TEXT_MAX || n >= room) return 0;
    std::memcpy(out, r->text + begin, n);
    out[n] = 0;
    // Moves one character at a time, because the quote may stand on a later line and the line ends
    // in between have to be counted.
    while (r->pos <= end)
        advance(r);
    return 1;
}

// There is no length check: the caller must have `count` characters at `text`. Eight digits fill
// the 32 bits, and *value is written only when the whole run is valid.
bool IniReadHex(const char* text, unsigned count, uint32_t* value) {
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *value = v;
    return true;
}

int IniNextSection(SlaveIniReader* r) {
    for (;;) {
        // The first non-blank character of the rest of this line.
        while (r->pos < r->length && (r->text[r->pos] == ' ' || r->text[r->pos] == '\t' ||
                                      r->text[r->pos] == '\r' || r->text[r->pos] == kEndOfFile))
            ++r->pos;
        if (r->pos >= r->length) return 0;
        // Only the first non-blank character of a line can open a header; a "[" further along is
        // skipped with its line.
        if (r->text[r->pos] != '[') {
            IniSkipLine(r);
            if (r->pos < r->length) advance(r);
            continue;
        }
        ++r->pos;
        while (r->pos < r->length && (r->text[r->pos] == ' ' || r->text[r->pos] == '\t'))
            ++r->pos;
        const size_t begin = r->pos;
        size_t end = begin;
        while (end < r->length && r->text[end] != ']' && !isLineEnd(r->text[end]))
            ++end;
        // Refuses a header that is not closed on its line, an empty one, and a name starting with
        // something other than a letter or "?", such as "[1a]".
        if (at(r, end) != ']' || begin == end || !startsName(r->text[begin])) {
            TracePrintf("slave.ini line %u: a bad section header\n", r->line);
            return SI_INI_SYNTAX;
        }
        size_t last = end;
        while (last > begin && (r->text[last - 1] == ' ' || r->text[last - 1] == '\t'))
            --last;
        if (last - begin > SLAVE_INI_TEXT_MAX) {
            TracePrintf("slave.ini line %u: a section name longer than %u characters\n", r->line,
                        SLAVE_INI_TEXT_MAX);
            return SI_INI_SYNTAX;
        }
        // Lower case lets readSections compare names with strcmp and strstr. Blanks inside the
        // brackets are already trimmed: "[ CAN ]" gives "can".
        for (size_t i = begin; i < last; ++i)
            r->token[i - begin] = char(std::tolower((unsigned char)r->text[i]));
        r->token[last - begin] = 0;
        r->pos = end + 1;
        return 1;
    }
}

// Passes blanks and comments but leaves the "[" for IniNextSection.
bool IniSectionEnds(SlaveIniReader* r) {
    const int c = IniSkipBlanks(r);
    return c < 0 || c == '[';
}

bool IniIs(const char* token, const char* word) {
    return strcasecmp(token, word) == 0;
}

// Compares at most `count` characters, so "channels1" begins with "Channel" for a count of 7,
// while a token shorter than the count matches only if the prefix ends there too.
bool IniBegins(const char* token, const char* prefix, unsigned count) {
    return strncasecmp(token, prefix, count) == 0;
}
