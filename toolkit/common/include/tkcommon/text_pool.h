// Text pools and the sorted text table of the language file and the preloaded settings file.
// A pool stores each text once, zero-terminated, behind a stable offset (offset 0 is the empty
// text), with an index sorted by text for lookups.
#pragma once
#include "tkcommon/c_string.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tk {

class C_TextBuffer {
  public:
    C_TextBuffer();
    // length -1: up to the zero. -1 when absent.
    int32_t Find(const char* text, int32_t length, bool caseSensitive) const;
    // The offset of an equal text, else of a newly stored copy; -1 when no memory.
    int32_t Add(const char* text, int32_t length, bool caseSensitive);
    // The empty text for an offset out of range.
    const char* GetText(int32_t offset) const;
    int32_t GetCount() const { return int32_t(index_.size()); }

    static constexpr size_t kTextStep = 16384;

  private:
    int compareAt(uint32_t offset, const char* text, int32_t length, bool caseSensitive) const;
    size_t lowerBound(const char* text, int32_t length, bool caseSensitive) const;
    std::vector<uint32_t> index_;
    std::vector<char> text_;
    size_t used_ = 1;
};

// Categories of the toolkit's tables.
enum TextCategory : int32_t {
    kTextServer = 1,
    kTextWindow = 2,
    kTextEnum = 3,
    kTextWlanRegion = 4,
    kTextSettings = 17
};

class C_TextTable {
  public:
    // With decodeUtf8, key and value are converted from UTF-8 first. The new count.
    int32_t Add(int32_t category, const char* key, const char* value, bool decodeUtf8);
    // The empty text when there is no such entry.
    const char* Lookup(int32_t category, const char* key, bool caseSensitive = false);
    bool GetEntry(int32_t category, int32_t n, C_String& key, C_String& value);
    int32_t GetCount() const { return int32_t(entries_.size()); }
    void Sort();

  private:
    struct Entry {
        int32_t category;
        int32_t key;
        int32_t value;
    };
    bool before(const Entry& a, const Entry& b) const;
    std::vector<Entry> entries_;
    bool sorted_ = true;
    C_TextBuffer keys_;
    C_TextBuffer values_;
};

// A UTF-8 text in the ANSI code page (Windows-1252); characters it lacks become '?'.
C_String TkUtf8ToAnsi(const char* text);

} // namespace tk
