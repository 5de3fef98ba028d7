/*
 * Keeps a growable array of strings with a cursor for stepping through it, filled by single adds,
 * by splitting text or by matching file names. A single add only marks the list unsorted; GetAt,
 * GetFirst and GetLast sort it first if a sort mode is set, then place the cursor. GetNext and
 * GetPrev move from there without sorting, so a walk should start with one of those three.
 */
#include "tkcommon/c_string_list.h"

#include <glob.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace tk {

template <class Ch>
TkBasicStringList<Ch>& TkBasicStringList<Ch>::operator=(const TkBasicStringList& other) {
    // Without this test RemoveAll would empty the source before it is copied. The target keeps its
    // own sortMode_.
    if (this == &other) return *this;
    RemoveAll();
    AddList(other);
    return *this;
}

template <class Ch> bool TkBasicStringList<Ch>::grow(int32_t needed) {
    if (needed <= capacity_) return true;
    // Rounds up to a multiple of 32: 1 gives 32, 33 gives 64. If allocation fails, the old array
    // stays in use; after growth the cursor stands before the first item.
    const int32_t cap = (needed + 31) / 32 * 32;
    auto* items = new (std::nothrow) String[size_t(cap)];
    if (!items) return false;
    for (int32_t i = 0; i < count_; ++i)
        items[i] = std::move(items_[i]);
    delete[] items_;
    items_ = items;
    capacity_ = cap;
    cursor_ = -1;
    return true;
}

template <class Ch> int32_t TkBasicStringList<Ch>::Add(const String& s) {
    if (!grow(count_ + 1)) return -1;
    items_[count_] = s;
    sorted_ = false;
    return count_++;
}

template <class Ch> int32_t TkBasicStringList<Ch>::Add(const Ch* text, int32_t n) {
    String s(text);
    if (n >= 1) s.Truncate(n);
    return Add(s);
}

template <class Ch> void TkBasicStringList<Ch>::AddList(const TkBasicStringList& other) {
    for (int32_t i = 0; i < other.count_; ++i)
        Add(other.items_[i]);
    if (sortMode_ != 0) Sort();
}

template <class Ch> void TkBasicStringList<Ch>::Sort() {
    // Compares each item with all later ones, so time grows with the square of the count. Mode 1
    // ends ascending, mode 2 descending.
    for (int32_t i = 0; i + 1 < count_; ++i)
        for (int32_t j = i + 1; j < count_; ++j) {
            const int c = items_[i].Compare(items_[j].GetData());
            if ((sortMode_ == 1 && c > 0) || (sortMode_ == 2 && c < 0))
                std::swap(items_[i], items_[j]);
        }
    cursor_ = -1;
    sorted_ = true;
}

template <class Ch> void TkBasicStringList<Ch>::sortIfNeeded() {
    if (sortMode_ != 0 && !sorted_) Sort();
}

template <class Ch> bool TkBasicStringList<Ch>::GetAt(int32_t index, String& out) {
    sortIfNeeded();
    if (index < 0 || index >= count_) {
        out.Empty();
        return false;
    }
    out = items_[index];
    cursor_ = index;
    return true;
}

template <class Ch> bool TkBasicStringList<Ch>::GetFirst(String& out) {
    sortIfNeeded();
    if (count_ == 0) return false;
    cursor_ = 0;
    out = items_[0];
    return true;
}

template <class Ch> bool TkBasicStringList<Ch>::GetLast(String& out) {
    sortIfNeeded();
    if (count_ == 0) return false;
    cursor_ = count_ - 1;
    out = items_[cursor_];
    return true;
}

template <class Ch> bool TkBasicStringList<Ch>::GetNext(String& out) {
    if (cursor_ + 1 >= count_) return false;
    out = items_[++cursor_];
    return true;
}

template <class Ch> bool TkBasicStringList<Ch>::GetPrev(String& out) {
    if (cursor_ <= 0 || cursor_ > count_) return false;
    out = items_[--cursor_];
    return true;
}

template <class Ch> void TkBasicStringList<Ch>::RemoveAll() {
    delete[] items_;
    items_ = nullptr;
    // Zero capacity makes the next Add allocate, which also moves the cursor to -1.
    cursor_ = count_ = capacity_ = 0;
    sorted_ = true;
}

template <class Ch> int32_t TkBasicStringList<Ch>::Split(const Ch* text, const Ch* separator) {
    RemoveAll();
    const String all(text);
    if (all.IsEmpty()) return 0;
    const int32_t sepLen = separator ? int32_t(std::char_traits<Ch>::length(separator)) : 0;
    int32_t start = 0;
    for (int32_t n = 1; sepLen > 0; ++n) {
        const int32_t at = all.FindNth(n, separator);
        if (at < 0) break;
        Add(all.Mid(start, at - start));
        start = at + sepLen;
    }
    // Adds what follows the last separator: "a;b;" split at ";" gives a and b, with no empty third
    // item. A null or empty separator leaves the whole text as one item.
    if (start < all.GetLength()) Add(all.Mid(start));
    return count_;
}

// Returns 0 only when skipped or given no pattern, so 1 does not mean that a file matched. stat
// follows links, so a link to a regular file is added too.
template <class Ch> int32_t TkBasicStringList<Ch>::AddFiles(const Ch* pattern, bool skip) {
    if (skip || !pattern) return 0;
    std::string path(C_String(pattern).GetData());
    for (char& c : path)
        if (c == '\\') c = '/';
    glob_t found{};
    if (glob(path.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            struct stat st {};
            if (stat(found.gl_pathv[i], &st) != 0 || !S_ISREG(st.st_mode)) continue;
            Add(String(C_String(found.gl_pathv[i]).GetFileName().GetData()));
        }
    }
    globfree(&found);
    return 1;
}

template class TkBasicStringList<char>;
template class TkBasicStringList<char16_t>;

} // namespace tk
