// The items of the property list, apart from its painting: categories and items in order, which
// of them have rows, which are enabled under their category's check box, and the record a page
// hangs on a push-button value.
#pragma once
#include "guictl/mapping.h"

#include <QCheckBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace gui {

struct MmiPropertyItem {
    QString label;                    // the label column, or the whole row of a category
    QString value;                    // the value of a plain item
    int32_t spare1 = -1, spare2 = -1; // the pages' own; the list does not read them
    bool category = false;
    bool shown = false; // category: expanded; item: its category is expanded (it has a row)
    bool enabled = true;
    bool hasCheckBox = false;
    bool checked = true;
    QPointer<QWidget> control;    // the value cell's control; the page's
    QPointer<QCheckBox> checkBox; // the category's hidden check box; the list's
};

class MmiPropertyItemList {
  public:
    // Growth steps of the array: a category added to a full array adds 64 entries, an item 5.
    static constexpr size_t kCategoryGrowth = 64;
    static constexpr size_t kItemGrowth = 5;
    // The most items a list holds; adding more fails (-1).
    static constexpr size_t kMaxItems = 100000;

    // The index of the new entry, or -1 when the array cannot grow.
    int32_t AddCategory(const QString& label, bool expanded);
    // Shown as the nearest category before it is (shown when there is none).
    int32_t AddItem(const QString& label, const QString& value, QWidget* control);
    // A category and the items up to the next one; -1 outside the items or for no category.
    int32_t SetCategoryExpanded(int32_t index, bool expanded);
    // Every category (and its items); collapsing keeps item 0 open when it is a category.
    void ExpandAll(bool expand);
    // The value of an item that is neither a category nor has a control; else -1.
    int32_t SetValueText(int32_t index, const QString& text);
    // Gives the item a check box with that state and makes it a category (a plain item turned
    // into one is shown); false outside the items.
    bool SetCategoryCheck(int32_t index, bool checked);
    // False outside the items; true without a check box; else its state.
    bool IsItemOn(int32_t index) const;
    // With check boxes: each item is enabled as its category's box is ticked.
    void ApplyCheckStates();
    // The items after a category up to the next one get `enabled`.
    void EnableCategoryItems(int32_t category, bool enabled);
    void Clear();

    // The item index of each row: every category, and every item whose nearest category before
    // it is expanded (items before the first category have none).
    std::vector<int32_t> Rows() const;

    int32_t Count() const { return int32_t(items_.size()); }
    size_t Capacity() const { return items_.capacity(); }
    bool IsValid(int32_t index) const { return index >= 0 && index < Count(); }
    const MmiPropertyItem& At(int32_t index) const { return items_[size_t(index)]; }
    MmiPropertyItem& At(int32_t index) { return items_[size_t(index)]; }
    const std::vector<MmiPropertyItem>& Items() const { return items_; }

  private:
    bool grow(size_t step);

    std::vector<MmiPropertyItem> items_;
};

// The record a page hangs on a push button in the list: its value text (at most 11 characters
// are kept) and colours, 0xFFFFFFFF for unset; a back colour of 0 is unset too.
struct MmiButtonValue {
    static constexpr int32_t kTextChars = 11;
    static constexpr COLORREF kUnset = 0xFFFFFFFF;
    QString text;
    COLORREF textColour = kUnset;
    COLORREF backColour = kUnset;
    bool HasColours() const {
        return textColour != kUnset && backColour != kUnset && backColour != 0;
    }
};
void SetButtonValue(QWidget* button, const MmiButtonValue& value);
// False when the button carries none.
bool GetButtonValue(const QWidget* button, MmiButtonValue& value);

} // namespace gui
