// An array of C_String with a cursor for stepping and optional sorting (ascending or
// descending by ordinal comparison). Not synchronised.
#pragma once
#include "tkcommon/c_string.h"

namespace tk {

class C_StringList {
  public:
    C_StringList() = default;
    // true: ascending, false: descending.
    explicit C_StringList(bool ascending) : sortMode_(ascending ? 1 : 2) {}
    C_StringList(const C_StringList& other) : sortMode_(other.sortMode_) { AddList(other); }
    C_StringList& operator=(const C_StringList& other);
    ~C_StringList() { RemoveAll(); }

    // The new index, -1 when the array cannot grow.
    int32_t Add(const C_String& s);
    // n < 1: the whole text, else its first n characters.
    int32_t Add(const char* text, int32_t n = 0);
    void AddList(const C_StringList& other);

    bool GetAt(int32_t index, C_String& out);
    bool GetFirst(C_String& out);
    bool GetNext(C_String& out);
    bool GetPrev(C_String& out);
    bool GetLast(C_String& out);
    int32_t GetCount() const { return count_; }
    void RemoveAll();
    // The pieces between separators; no empty last piece behind a trailing separator.
    int32_t Split(const char* text, const char* separator);
    // With skip false, the names of the files (not folders) that the pattern matches; 1.
    int32_t AddFiles(const char* pattern, bool skip);
    void Sort();

  private:
    bool grow(int32_t needed);
    void sortIfNeeded();
    C_String* items_ = nullptr;
    int32_t cursor_ = -1;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t sortMode_ = 0;
    bool sorted_ = true;
};

} // namespace tk
