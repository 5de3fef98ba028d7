// Key/value information items and a list of them, with the parsers for the VCI's
// hardware-information reply and for "name:kind:value" lines.
#pragma once
#include "tkcommon/c_string.h"

#include <list>

namespace tk {

class C_InfoItem {
  public:
    enum Flag : int32_t { kKey = 8, kValue = 4, kNumber1 = 2, kNumber2 = 1 };
    void Clear();
    void SetKey(const char* text);
    void SetKey(const C_String& text) { SetKey(text.GetData()); }
    void SetValue(const char* text);
    void SetValue(const C_String& text) { SetValue(text.GetData()); }
    void SetNumber1(int32_t n);
    void SetNumber2(int32_t n);
    int32_t GetFlags() const { return flags_; }
    int32_t GetNumber1() const { return number1_; }
    int32_t GetNumber2() const { return number2_; }
    const C_String& GetKey() const { return key_; }
    const C_String& GetValue() const { return value_; }

  private:
    int32_t flags_ = 0;
    int32_t number1_ = 0, number2_ = 0;
    C_String key_, value_;
};

class C_InfoList {
  public:
    struct Pair {
        const char* key;
        const char* value;
    };

    C_InfoList() = default;
    C_InfoList(const C_InfoList&) = delete;
    C_InfoList& operator=(const C_InfoList&) = delete;

    bool Add(const C_InfoItem& item);
    void RemoveAll();
    int32_t GetCount() const { return int32_t(items_.size()); }
    // Null when out of range; each sets the cursor.
    const C_InfoItem* GetAt(int32_t index);
    const C_InfoItem* GetFirst();
    const C_InfoItem* GetNext();
    // The value of the first item whose key equals key case-blind; null when absent.
    const C_String* FindValue(const char* key) const;

    int32_t ParseKeyValueText(const char* text);
    int32_t ParseHwInfo(const char* text);
    int32_t AddPowerValues(int32_t voltage, int32_t battery);
    // An array of pointers to pairs, ended by a null pointer.
    int32_t AddPairs(const Pair* const* pairs);

  private:
    bool addText(const char* key, const char* value);
    std::list<C_InfoItem> items_;
    std::list<C_InfoItem>::iterator cursor_ = items_.end();
};

} // namespace tk
