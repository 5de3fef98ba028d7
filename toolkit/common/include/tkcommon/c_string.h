// The toolkit's own dynamic text: narrow in Windows-1252 (C_String) for the libraries and the
// script tool, UTF-16 (C_StringW) for the GUIs, with the same operations. Lengths and positions
// count characters of the type; the buffer always ends in a zero and grows in steps of 16.
// Not synchronised: one thread at a time.
#pragma once
#include "platform/bstr.h"

#include <cstdarg>
#include <cstdint>
#include <type_traits>

namespace tk {

template <class Ch> class TkBasicString {
  public:
    // The character type of the other build, converted through Windows-1252.
    using Other = std::conditional_t<std::is_same_v<Ch, char>, char16_t, char>;

    TkBasicString();
    TkBasicString(const Ch* text);
    TkBasicString(const Other* text);
    explicit TkBasicString(int32_t capacity);
    TkBasicString(const TkBasicString& other);
    TkBasicString(TkBasicString&& other) noexcept;
    ~TkBasicString();

    TkBasicString& operator=(const TkBasicString& other);
    TkBasicString& operator=(TkBasicString&& other) noexcept;
    TkBasicString& operator=(const Ch* text);
    TkBasicString& operator=(const Other* text);
    void SetInt(int value);
    void SetLong(long value);
    void SetULong(unsigned long value);
    void SetDouble(double value);

    TkBasicString& Append(const Ch* text);
    TkBasicString& Append(const Other* text);
    TkBasicString& Append(const TkBasicString& text) { return Append(text.GetData()); }
    TkBasicString& Append(Ch c);
    TkBasicString& Append(Other c);
    TkBasicString& Append(int value);
    TkBasicString& Append(long value);
    TkBasicString& Append(unsigned long value);
    TkBasicString& Append(double value);
    TkBasicString& operator+=(const Ch* text) { return Append(text); }
    TkBasicString& operator+=(const TkBasicString& text) { return Append(text.GetData()); }

    const Ch* GetData() const { return buffer_; }
    operator const Ch*() const { return buffer_; }
    int32_t GetLength() const { return length_; }
    int32_t GetCapacity() const { return capacity_; }
    bool IsEmpty() const { return length_ == 0; }
    Ch* GetAt(int32_t index) { return buffer_ + index; }
    // Null buffer: the size needed. size > 0 and too small: 0, nothing copied. size <= 0: the
    // caller vouches for the room.
    int32_t CopyTo(Ch* buffer, int32_t size) const;
    // Room for n characters and the zero; the text is emptied. Null when no memory.
    Ch* GetBuffer(int32_t n);
    void ReleaseBuffer();
    // A new BSTR the caller frees.
    plat::BSTR AllocSysString() const;

    int Compare(const Ch* text) const;
    int CompareNoCase(const Ch* text) const;
    bool operator==(const Ch* text) const { return Compare(text) == 0; }
    bool operator!=(const Ch* text) const { return Compare(text) != 0; }
    bool operator==(const TkBasicString& s) const { return Compare(s.buffer_) == 0; }
    bool operator!=(const TkBasicString& s) const { return Compare(s.buffer_) != 0; }
    int32_t Find(const Ch* text) const;
    int32_t FindNoCase(const Ch* text) const;
    int32_t Count(const Ch* text) const { return Count(0, text); }
    int32_t Count(int32_t start, const Ch* text) const;
    int32_t FindNth(int32_t n, const Ch* text) const;
    int32_t ReverseFind(const Ch* text) const;
    int32_t FindNthFromEnd(int32_t n, const Ch* text) const;

    TkBasicString Left(int32_t n) const;
    TkBasicString Right(int32_t n) const;
    TkBasicString Mid(int32_t start, int32_t count) const;
    TkBasicString Mid(int32_t start) const;

    void Empty();
    void Truncate(int32_t n);
    void Fill(Ch c);
    void Trim();
    void TrimLeft();
    void TrimRight();
    void MakeLower();
    void MakeUpper();
    void Insert(int32_t index, const Ch* text);
    void Prepend(const Ch* text) { Insert(0, text); }
    void Delete(int32_t index, int32_t count);
    void SetAt(int32_t index, Ch c);
    void Replace(const Ch* oldText, const Ch* newText) { Replace(0, oldText, newText); }
    void Replace(int32_t start, const Ch* oldText, const Ch* newText);

    int ToInt() const;
    long ToLong() const;
    unsigned long ToULong() const;
    double ToDouble() const;
    uint32_t ToIpAddress(bool check) const;
    void FormatIpAddress(uint32_t address);
    void SetHex(const uint8_t* bytes, int32_t n);
    void ToHex();
    void FromHex();
    bool IsHex() const;

    TkBasicString GetPath() const;
    TkBasicString GetFileName() const;
    bool HasPath() const;
    TkBasicString AppendPath(const Ch* name);
    bool FileExists() const;
    int32_t NormalizePath();

    // Narrow only.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    void OemToAnsi();
    void AnsiToOem();
    void AnsiToUtf8();
    int32_t GetIniValue(const char* section, const char* key, const char* fallback, char* out,
                        int32_t outSize) const;
    int GetIniInt(const char* section, const char* key, int fallback) const;

    // Grows to hold n characters (the zero included); false when no memory.
    bool EnsureCapacity(int32_t n);

  private:
    void assign(const Ch* text, int32_t n);
    void appendRaw(const Ch* text, int32_t n);
    Ch* buffer_ = nullptr;
    int32_t capacity_ = 0;
    int32_t length_ = 0;
};

// The narrow-only operations exist for C_String alone.
template <>
void TkBasicString<char>::Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
template <> void TkBasicString<char>::FormatV(const char* format, va_list args);
template <> void TkBasicString<char>::OemToAnsi();
template <> void TkBasicString<char>::AnsiToOem();
template <> void TkBasicString<char>::AnsiToUtf8();
template <>
int32_t TkBasicString<char>::GetIniValue(const char* section, const char* key, const char* fallback,
                                         char* out, int32_t outSize) const;
template <>
int TkBasicString<char>::GetIniInt(const char* section, const char* key, int fallback) const;

using C_String = TkBasicString<char>;
using C_StringW = TkBasicString<char16_t>;

template <class Ch> TkBasicString<Ch> operator+(TkBasicString<Ch> a, const Ch* b) {
    a.Append(b);
    return a;
}
template <class Ch> TkBasicString<Ch> operator+(TkBasicString<Ch> a, const TkBasicString<Ch>& b) {
    a.Append(b);
    return a;
}

extern template class TkBasicString<char>;
extern template class TkBasicString<char16_t>;

} // namespace tk
