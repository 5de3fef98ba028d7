// An array of C_String (C_StringListW: of C_StringW, for the GUIs) with a cursor for stepping
// and optional sorting (ascending or descending by ordinal comparison). Not synchronised.
#pragma once
#include "tkcommon/c_string.h"

namespace tk {

template <class Ch> class TkBasicStringList {
  public:
    using String = TkBasicString<Ch>;

    TkBasicStringList() = default;
    // true: ascending, false: descending.
    explicit TkBasicStringList(bool ascending) : sortMode_(ascending ? 1 : 2) {}
    TkBasicStringList(const TkBasicStringList& other) : sortMode_(other.sortMode_) {
        AddList(other);
    }
    TkBasicStringList& operator=(const TkBasicStringList& other);
    ~TkBasicStringList() { RemoveAll(); }

    // The new index, -1 when the array cannot grow.
    int32_t Add(const String& s);
    // n < 1: the whole text, else its first n characters.
    int32_t Add(const Ch* text, int32_t n = 0);
    void AddList(const TkBasicStringList& other);

    bool GetAt(int32_t index, String& out);
    bool GetFirst(String& out);
    bool GetNext(String& out);
    bool GetPrev(String& out);
    bool GetLast(String& out);
    int32_t GetCount() const { return count_; }
    void RemoveAll();
    // The pieces between separators; no empty last piece behind a trailing separator.
    int32_t Split(const Ch* text, const Ch* separator);
    // With skip false, the names of the files (not folders) that the pattern matches; 1.
    int32_t AddFiles(const Ch* pattern, bool skip);
    void Sort();

  private:
    bool grow(int32_t needed);
    void sortIfNeeded();
    String* items_ = nullptr;
    int32_t cursor_ = -1;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t sortMode_ = 0;
    bool sorted_ = true;
};

using C_StringList = TkBasicStringList<char>;
using C_StringListW = TkBasicStringList<char16_t>;

extern template class TkBasicStringList<char>;
extern template class TkBasicStringList<char16_t>;

} // namespace tk
