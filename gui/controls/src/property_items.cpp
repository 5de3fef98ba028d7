/*
 * Keeps the property list's data as one flat sequence in which a category owns the items after it,
 * up to the next category. An index is a position in that sequence and stays valid until Clear,
 * since entries are only appended. Rows turns the sequence into the indices to display, and the
 * check states decide which items are enabled. Button values are kept apart, on the button widgets
 * themselves.
 */
#include "guictl/property_items.h"

#include <QVariant>

Q_DECLARE_METATYPE(gui::MmiButtonValue)

namespace gui {

bool MmiPropertyItemList::grow(size_t step) {
    if (items_.size() >= kMaxItems) return false;
    // Room grows by a fixed step: full at 16 with a step of 8, it reserves 24.
    if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() + step);
    return true;
}

int32_t MmiPropertyItemList::AddCategory(const QString& label, bool expanded) {
    if (!grow(kCategoryGrowth)) return -1;
    MmiPropertyItem item;
    item.label = label;
    item.category = true;
    item.shown = expanded;
    items_.push_back(std::move(item));
    return Count() - 1;
}

int32_t MmiPropertyItemList::AddItem(const QString& label, const QString& value, QWidget* control) {
    if (!grow(kItemGrowth)) return -1;
    MmiPropertyItem item;
    item.label = label;
    item.value = value;
    item.control = control;
    item.shown = true;
    // The nearest category above decides whether the new item starts out shown.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->category) {
            item.shown = it->shown;
            break;
        }
    items_.push_back(std::move(item));
    return Count() - 1;
}

int32_t MmiPropertyItemList::SetCategoryExpanded(int32_t index, bool expanded) {
    if (!IsValid(index) || !At(index).category) return -1;
    At(index).shown = expanded;
    for (int32_t i = index + 1; i < Count() && !At(i).category; ++i)
        At(i).shown = expanded;
    return index;
}

void MmiPropertyItemList::ExpandAll(bool expand) {
    for (int32_t i = 0; i < Count(); ++i)
        if (At(i).category) SetCategoryExpanded(i, expand);
    // Collapsing all still leaves the first category open when it heads the list.
    if (!expand && Count() > 0 && At(0).category) SetCategoryExpanded(0, true);
}

int32_t MmiPropertyItemList::SetValueText(int32_t index, const QString& text) {
    if (!IsValid(index) || At(index).category || At(index).control) return -1;
    At(index).value = text;
    return index;
}

bool MmiPropertyItemList::SetCategoryCheck(int32_t index, bool checked) {
    if (!IsValid(index)) return false;
    MmiPropertyItem& item = At(index);
    // A plain item turns into a category here, and its shown flag then means expanded, so it
    // starts open.
    if (!item.category) item.shown = true;
    item.hasCheckBox = true;
    item.checked = checked;
    item.category = true;
    return true;
}

bool MmiPropertyItemList::IsItemOn(int32_t index) const {
    if (!IsValid(index)) return false;
    return !At(index).hasCheckBox || At(index).checked;
}

void MmiPropertyItemList::ApplyCheckStates() {
    // Items ahead of the first category count as enabled, as do those under a category without a
    // check box.
    bool state = true;
    for (MmiPropertyItem& item : items_) {
        if (item.category)
            state = !item.hasCheckBox || item.checked;
        else
            item.enabled = state;
    }
}

void MmiPropertyItemList::EnableCategoryItems(int32_t category, bool enabled) {
    if (!IsValid(category)) return;
    for (int32_t i = category + 1; i < Count() && !At(i).category; ++i)
        At(i).enabled = enabled;
}

void MmiPropertyItemList::Clear() {
    items_.clear();
    // clear() alone keeps the reserved memory.
    items_.shrink_to_fit();
}

// With A closed at 0, its item at 1, B open at 2 and its item at 3, the result is 0, 2, 3. Items
// ahead of the first category get no row.
std::vector<int32_t> MmiPropertyItemList::Rows() const {
    std::vector<int32_t> rows;
    bool open = false, seenCategory = false;
    for (int32_t i = 0; i < Count(); ++i) {
        const MmiPropertyItem& item = At(i);
        if (item.category) {
            seenCategory = true;
            open = item.shown;
            rows.push_back(i);
        } else if (seenCategory && open) {
            rows.push_back(i);
        }
    }
    return rows;
}

void SetButtonValue(QWidget* button, const MmiButtonValue& value) {
    if (!button) return;
    MmiButtonValue kept = value;
    kept.text.truncate(MmiButtonValue::kTextChars);
    button->setProperty("mmiButtonValue", QVariant::fromValue(kept));
    button->update();
}

bool GetButtonValue(const QWidget* button, MmiButtonValue& value) {
    if (!button) return false;
    const QVariant stored = button->property("mmiButtonValue");
    // A button without a stored value gives an invalid variant, and the caller's value stays as it
    // was.
    if (!stored.canConvert<MmiButtonValue>()) return false;
    value = stored.value<MmiButtonValue>();
    return true;
}

} // namespace gui
