/*
 * Keeps a list of key and value items, fills it from texts and value pairs, and hands items out by
 * position, by cursor or by key. The parsers split their text and pass the pairs to addText, which
 * builds an item and calls Add. The fixed keys are two-part names such as "HWVER:HWV". GetAt,
 * GetFirst and GetNext share cursor_, so a walk continues from the item fetched last, whichever of
 * them fetched it.
 */
#include "tkcommon/c_info_list.h"

#include <iterator>
#include <string>

namespace tk {

void C_InfoItem::Clear() {
    flags_ = number1_ = number2_ = 0;
    key_.Empty();
    value_.Empty();
}

void C_InfoItem::SetKey(const char* text) {
    key_ = text;
    flags_ |= kKey;
}

void C_InfoItem::SetValue(const char* text) {
    value_ = text;
    flags_ |= kValue;
}

void C_InfoItem::SetNumber1(int32_t n) {
    number1_ = n;
    flags_ |= kNumber1;
}

void C_InfoItem::SetNumber2(int32_t n) {
    number2_ = n;
    flags_ |= kNumber2;
}

bool C_InfoList::Add(const C_InfoItem& item) {
    try {
        items_.push_back(item);
    } catch (...) {
        return false;
    }
    return true;
}

void C_InfoList::RemoveAll() {
    items_.clear();
    cursor_ = items_.end();
}

// Also moves the cursor: GetNext goes on behind this item, or returns null after a bad index.
const C_InfoItem* C_InfoList::GetAt(int32_t index) {
    cursor_ = items_.end();
    if (index < 0 || index >= GetCount()) return nullptr;
    cursor_ = std::next(items_.begin(), index);
    return &*cursor_;
}

const C_InfoItem* C_InfoList::GetFirst() {
    cursor_ = items_.begin();
    return cursor_ == items_.end() ? nullptr : &*cursor_;
}

const C_InfoItem* C_InfoList::GetNext() {
    if (cursor_ == items_.end()) return nullptr;
    ++cursor_;
    return cursor_ == items_.end() ? nullptr : &*cursor_;
}

// With equal keys the one added first wins. The pointer leads into the list, so it ends with its
// item.
const C_String* C_InfoList::FindValue(const char* key) const {
    for (const auto& item : items_)
        if (item.GetKey().CompareNoCase(key) == 0) return &item.GetValue();
    return nullptr;
}

bool C_InfoList::addText(const char* key, const char* value) {
    C_InfoItem item;
    item.SetKey(key);
    item.SetValue(value);
    return Add(item);
}

int32_t C_InfoList::ParseKeyValueText(const char* text) {
    if (!text) return 0;
    int32_t added = 0;
    const std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        // The key itself holds a colon, so the second one splits: "HWVER:HWV: 12" gives key
        // "HWVER:HWV" and value "12". Lines with fewer colons are skipped.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second != std::string::npos) {
            C_String key(line.substr(0, second).c_str());
            C_String value(line.substr(second + 1).c_str());
            key.Trim();
            value.Trim();
            if (!key.IsEmpty() && !value.IsEmpty() && addText(key, value)) ++added;
        }
        start = end + 1;
    }
    return added;
}

int32_t C_InfoList::ParseHwInfo(const char* text) {
    static const char* const kKeys[7] = {"HWVER:HWV",       "CPUVER:HWV",   "Kastor:HWV",
                                         "SIZENAND:HWV",    "SIZENNOR:HWV", "SIZERAM:HWV",
                                         "WLAN_CARD_ID:HWV"};
    if (!text) return 0;
    int32_t added = 0, field = 0;
    const std::string all(text);
    size_t start = 0;
    while (field < 7 && start <= all.size()) {
        size_t end = all.find(' ', start);
        if (end == std::string::npos) end = all.size();
        const std::string piece = all.substr(start, end - start);
        if (!piece.empty() && addText(kKeys[field], piece.c_str())) ++added;
        // Counts empty pieces too, because the position picks the key: "12  5", with two blanks,
        // sets HWVER:HWV to 12 and Kastor:HWV to 5.
        ++field;
        if (end == all.size()) break;
        start = end + 1;
    }
    return added;
}

int32_t C_InfoList::AddPowerValues(int32_t voltage, int32_t battery) {
    addText("PM_VOLTAGE:HWV", std::to_string(voltage).c_str());
    addText("PM_BATTERY:HWV", std::to_string(battery).c_str());
    return 1;
}

// The array ends with a null pointer; a pair with a null or empty part is skipped and the walk
// goes on.
int32_t C_InfoList::AddPairs(const Pair* const* pairs) {
    int32_t added = 0;
    for (; pairs && *pairs; ++pairs) {
        const Pair& p = **pairs;
        if (p.key && *p.key && p.value && *p.value && addText(p.key, p.value)) ++added;
    }
    return added;
}

} // namespace tk
