/*
 * Renders printf-style debug lines from a format and a packed area of argument bytes, then sends
 * them to the trace and, while the log switch is on, to a log file per channel. DbgFormat walks
 * the format, lets parseConversion accept or refuse a form, reads the argument at a running offset
 * and gives snprintf a rebuilt form, never the caller's own. DbgLine formats first and then holds
 * one lock, shared by all channels, while it traces and logs. DbgLineCloseLog closes the file
 * under that same lock.
 */
#include "legacydrv/tl_dbg_line.h"

#include "legacydrv/tl_trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Atomic because DbgLineSetLogSwitch stores it without taking the debug line lock.
std::atomic<uint16_t> g_logSwitch{0};

// Appends to a bounded text, always zero-terminated.
class TextOut {
  public:
    // The size must be at least 1, since the terminator is written at once and put computes size_
    // - 1; DbgFormat returns early for 0.
    TextOut(char* out, size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    // Keeps length_ at or below size_ - 1, so the terminator has a place. Text that does not fit
    // is cut and the stored count returned: with size 8 and 5 characters held, the room is 2.
    size_t put(const char* text, size_t n) {
        const size_t room = size_ - 1 - length_;
        if (n > room) n = room;
        std::memcpy(out_ + length_, text, n);
        length_ += n;
        out_[length_] = '\0';
        return n;
    }
    void put(char c) { put(&c, 1); }

  private:
    char* out_;
    size_t size_;
    size_t length_ = 0;
};

// The characters that may stand between '%' and the conversion in any printf form: they mark
// where a form the layer does not take ends.
constexpr const char* kFormChars = "-+ #0123456789.*hlLqjzt";

// One conversion of the format, as far as the layer takes it.
struct Conversion {
    std::string flags;
    std::string width;
    std::string precision; // without the '.'
    bool hasPrecision = false;
    bool isLong = false;
    char conversion = 0;
};

// No digits is a valid result: `to` becomes empty and 0 is returned, so a missing width or
// precision passes.
size_t digitsAt(const char* s, std::string& to) {
    size_t n = 0;
    while (s[n] >= '0' && s[n] <= '9')
        ++n;
    to.assign(s, n);
    return n;
}

// Parses the form between '%' and `end` (the conversion at end - 1); false for every form that
// is not one of the listed ones.
bool parseConversion(const char* s, const char* end, Conversion& c) {
    // The test of *s is needed because strchr also finds the terminating zero of its set. Repeated
    // flags count towards the limit of five.
    while (s < end && *s && std::strchr("-+ #0", *s)) {
        if (c.flags.size() == 5) return false;
        c.flags += *s++;
    }
    s += digitsAt(s, c.width);
    // Three digits cap width and precision at 999, which keeps a padded number inside the caller's
    // piece buffer.
    if (c.width.size() > 3) return false;
    if (*s == '.') {
        c.hasPrecision = true;
        s += 1 + digitsAt(s + 1, c.precision);
        if (c.precision.size() > 3) return false;
    }
    if (*s == 'l' || *s == 'L') {
        c.isLong = true;
        ++s;
    }
    // Exactly one character must be left. This refuses "%hd", "%*d" and "%lld", whose extra
    // characters were not consumed above, and also a format that stops before its conversion
    // character.
    if (s + 1 != end) return false;
    c.conversion = *s;
    switch (c.conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
        return true;
    case 'c':
    case 's':
    case 'p':
        return !c.isLong;
    default:
        return false;
    }
}

// Low byte first whatever the host's order, and with no alignment needed: the bytes 34 12 give
// 0x1234. At most 4 bytes fit the result.
uint32_t readLE(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// The printf form of a parsed conversion with only the flags that are defined for it.
std::string printfForm(const Conversion& c, char conversion, const char* allowedFlags,
                       bool precision) {
    // printf leaves some flag and conversion pairs undefined, so those flags are dropped: "%05s"
    // becomes "%5s". The 'l' is left out too, because the callers pass plain int or unsigned
    // values.
    std::string form = "%";
    for (char f : c.flags)
        if (std::strchr(allowedFlags, f)) form += f;
    form += c.width;
    if (precision && c.hasPrecision) form += "." + c.precision;
    form += conversion;
    return form;
}

// The text of `address` for %s, at most `limit` characters; "null" when it cannot be read.
std::string textAt(const DbgArgs& a, uint32_t address, size_t limit) {
    size_t readable = 0;
    const char* p =
        address && a.resolveText ? a.resolveText(a.context, address, &readable) : nullptr;
    if (!p) return "null";
    // strnlen stops at the smaller of the two bounds, so text without a terminator is not read
    // past its readable bytes.
    return std::string(p, strnlen(p, readable < limit ? readable : limit));
}

} // namespace

// Returns only the characters stored for conversions; literal text and "%%" are not counted.
// `consumed` gets the argument bytes used, and 0 on the early returns.
size_t DbgFormat(char* out, size_t outSize, const char* format, const DbgArgs& args,
                 size_t* consumed) {
    if (consumed) *consumed = 0;
    if (!out || outSize == 0) return 0;
    TextOut text(out, outSize);
    if (!format) return 0;
    const size_t areaSize = args.area ? args.size : 0;
    // This is the space a %s or %p argument takes in the area. Even with 8 bytes only the low 4
    // are read as the address.
    const size_t pointerSize = args.formatVersion < 400 ? 4 : 8;
    const size_t limit = outSize - 1;
    size_t used = 0;     // argument bytes consumed
    size_t produced = 0; // characters of the conversions
    char piece[1100];    // one conversion: width and precision have at most 3 digits
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            text.put(*p++);
            continue;
        }
        if (p[1] == '%') {
            text.put('%');
            p += 2;
            continue;
        }
        // The form ends at its conversion character; one the layer does not take prints nothing.
        const char* end = p + 1;
        while (*end && std::strchr(kFormChars, *end))
            ++end;
        // At the end of the format, `end` stays on the terminator so that the outer loop stops
        // there.
        if (*end) ++end;
        Conversion c;
        const bool listed = parseConversion(p + 1, end, c);
        p = end;
        // A refused form takes no argument bytes, so the next conversion reads from the same
        // offset.
        if (!listed) continue;
        const size_t need =
            c.conversion == 's' || c.conversion == 'p' ? pointerSize : (c.isLong ? 4 : 2);
        // `used` never exceeds areaSize, so the subtraction cannot wrap. A conversion that lacks
        // bytes is skipped without using any, and a smaller one may still fit: with 2 bytes left,
        // "%ld" prints nothing but a following "%d" does.
        if (areaSize - used < need) continue;
        const uint8_t* at = args.area + used;
        int n = 0;
        switch (c.conversion) {
        // A character takes 2 bytes of the area, of which only the first is printed.
        case 'c':
            n = std::snprintf(piece, sizeof piece, printfForm(c, 'c', "-", false).c_str(),
                              int(at[0]));
            break;
        case 'd':
        case 'i': {
            // The signed casts carry the sign into int: the bytes FF FF print as -1 for "%d",
            // whereas "%u" gives 65535.
            const int v = c.isLong ? int(int32_t(readLE(at, 4))) : int(int16_t(readLE(at, 2)));
            n = std::snprintf(piece, sizeof piece,
                              printfForm(c, c.conversion, "-+ 0", true).c_str(), v);
            break;
        }
        case 'u':
        case 'x': {
            const unsigned v = c.isLong ? readLE(at, 4) : readLE(at, 2);
            n = std::snprintf(
                piece, sizeof piece,
                printfForm(c, c.conversion, c.conversion == 'x' ? "-#0" : "-0", true).c_str(), v);
            break;
        }
        case 's':
            n = std::snprintf(piece, sizeof piece, printfForm(c, 's', "-", true).c_str(),
                              textAt(args, readLE(at, 4), limit).c_str());
            break;
        // The address is made into text first, so that width and '-' apply to the whole of it,
        // "0x" included.
        case 'p': {
            char address[16];
            std::snprintf(address, sizeof address, "0x%x", unsigned(readLE(at, 4)));
            n = std::snprintf(piece, sizeof piece, printfForm(c, 's', "-", false).c_str(), address);
            break;
        }
        }
        used += need;
        // The length is measured again because snprintf returns the untruncated length, which for
        // a long string can exceed what piece holds.
        if (n > 0) produced += text.put(piece, std::strlen(piece));
    }
    if (consumed) *consumed = used;
    return produced;
}

void DbgLine(TLChannelContext* channel, const char* format, const DbgArgs* args, uint16_t line) {
    char local[TL_DEBUG_TEXT_SIZE];
    char* text = channel ? channel->debugText : local;
    const DbgArgs none{};
    DbgFormat(text, TL_DEBUG_TEXT_SIZE, format, args ? *args : none);
    OSLock* lock = TLDebugLineLock();
    std::lock_guard<OSLock> g(*lock);
    TracePrintf("DbgLine(%d): %s", line, text);
    if (!channel || !DbgLineLogSwitch()) return;
    // The file is opened by the first line logged with the switch on, and "wb" empties an existing
    // one. After a failed open the next line tries again.
    if (!channel->debugLog) {
        char name[32];
        std::snprintf(name, sizeof name, "Debug%d.log", channel->channelNumber);
        TracePrintf("Open DebugLine logfile %s\n", name);
        channel->debugLog = std::fopen(name, "wb");
        if (!channel->debugLog) return;
    }
    std::fprintf(channel->debugLog, "DbgLine(%d): %s\n", line, text);
    // Flushed line by line so that the text does not wait in the stdio buffer if the process ends
    // abruptly.
    std::fflush(channel->debugLog);
}

void DbgLineCloseLog(TLChannelContext* channel) {
    if (!channel || !channel->debugLog) return;
    std::lock_guard<OSLock> g(*TLDebugLineLock());
    std::fclose(channel->debugLog);
    // The null lets a later DbgLine open the log again, which starts the file empty.
    channel->debugLog = nullptr;
}

void DbgLineSetLogSwitch(uint16_t on) {
    g_logSwitch.store(on);
}

uint16_t DbgLineLogSwitch() {
    return g_logSwitch.load();
}

OSLock* TLDebugLineLock() {
    // Built on the first call, which C++ makes safe between threads.
    static OSLock lock;
    return &lock;
}

uint16_t TLChannelNumber(const TLChannelHandle* handle) {
    return handle && handle->channel ? handle->channel->channelNumber : 0xFFFF;
}
