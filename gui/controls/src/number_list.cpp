/*
 * Shows a wrapped grid of entries, each with an image and either its own text or the number from
 * an attached record, painted here and not by the widget style. An entry's image index and record
 * sit in the list item's data roles, so they live and die with the item. The view asks the
 * delegate, which hands measuring to EntrySize and painting to DrawEntry. DrawEntry takes its
 * colours and rectangles from PlanEntry before it touches the painter, and both measuring and
 * planning read the shared image list.
 */
#include "guictl/number_list.h"

#include "guictl/cool_scrollbar.h"
#include "guictl/gradient.h"
#include "guictl/owner_draw.h"

#include <QAbstractItemDelegate>
#include <QPainter>

#include <algorithm>

namespace gui {
namespace {

constexpr int kRecordRole = Qt::UserRole + 1;
constexpr int kEntryImageRole = Qt::UserRole + 2;

// The list is both the QObject parent and the back pointer, so the delegate goes when the list
// does and needs no ownership of its own.
class NumberEntryDelegate : public QAbstractItemDelegate {
  public:
    explicit NumberEntryDelegate(CMmiNumberListCtrl* list)
        : QAbstractItemDelegate(list), list_(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        list_->DrawEntry(*painter, index.row(), option.rect, option.state & QStyle::State_Selected);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return list_->EntrySize(index.row());
    }

  private:
    CMmiNumberListCtrl* list_;
};

} // namespace

CMmiNumberListCtrl::CMmiNumberListCtrl(QWidget* parent)
    : QListWidget(parent), gradientEntry_(GradientEntryAvailable()) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSpacing(2);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new NumberEntryDelegate(this));
}

// A row past the end is clamped: with 3 entries, row 10 appends and 3 is returned, so callers
// should go on with the result and not with the row they passed.
int32_t CMmiNumberListCtrl::InsertNumberItem(int32_t row, const QString& text, int32_t image,
                                             const MmiNumberItem* record) {
    if (row < 0) return -1;
    row = std::min(row, count());
    auto* entry = new QListWidgetItem(text);
    entry->setData(kEntryImageRole, image);
    // Without a record the role stays unset, and that is how GetNumberItem tells a plain text
    // entry from a numbered one.
    if (record) entry->setData(kRecordRole, QVariant::fromValue(*record));
    insertItem(row, entry);
    return row;
}

// On false the caller's record is left as it was, for a row out of range as well as for an entry
// without a record.
bool CMmiNumberListCtrl::GetNumberItem(int32_t row, MmiNumberItem& record) const {
    const QListWidgetItem* entry = item(row);
    if (!entry || !entry->data(kRecordRole).canConvert<MmiNumberItem>()) return false;
    record = entry->data(kRecordRole).value<MmiNumberItem>();
    return true;
}

bool CMmiNumberListCtrl::HasNumberItem(int32_t row) const {
    MmiNumberItem record;
    return GetNumberItem(row, record);
}

int32_t CMmiNumberListCtrl::GetItemImage(int32_t row) const {
    const QListWidgetItem* entry = item(row);
    return entry ? entry->data(kEntryImageRole).toInt() : -1;
}

bool CMmiNumberListCtrl::SetItemSelected(int32_t row) {
    QListWidgetItem* entry = item(row);
    if (!entry) return false;
    // In single selection mode the new current item also becomes the selected one and the former
    // selection is dropped.
    setCurrentItem(entry);
    scrollToItem(entry);
    return true;
}

int32_t CMmiNumberListCtrl::GetSelectedRow() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

bool CMmiNumberListCtrl::DeleteItem(int32_t row) {
    // takeItem gives null for a row out of range, which delete accepts and the return value
    // reports.
    QListWidgetItem* entry = takeItem(row);
    delete entry; // its record goes with it
    return entry != nullptr;
}

void CMmiNumberListCtrl::SetImageList(const MmiImageList& images) {
    images_ = images;
    // The image size is part of EntrySize, so the entries have to be laid out again and not just
    // repainted.
    doItemsLayout();
}

bool CMmiNumberListCtrl::EnableCoolScrollbars(int32_t bar, int32_t style, int32_t width,
                                              int32_t length) {
    return gui::EnableCoolScrollbars(this, bar, style, width, length);
}

QSize CMmiNumberListCtrl::EntrySize(int32_t row) const {
    const QFontMetrics metrics(font());
    const QListWidgetItem* entry = item(row);
    const QString text = entry ? entry->text() : QString();
    // The image list's image 1 sets the image's size, as the painting takes it.
    const QSize image = images_.size() > 1 ? images_.at(1).size() : QSize();
    // With an image 16 wide and text 14 wide this is 2 + 16 + 3 + 14 + 4 = 39. Without an image
    // the size is -1 by -1, so its height term is 3 and the font decides the height.
    const int32_t width =
        (image.isEmpty() ? 0 : 2 + image.width()) + 3 + metrics.horizontalAdvance(text) + 4;
    const int32_t height = std::max(image.height() + 4, metrics.height() + 4);
    return QSize(width, height);
}

CMmiNumberListCtrl::EntryPlan CMmiNumberListCtrl::PlanEntry(int32_t row, const QRect& bounds,
                                                            bool selected) const {
    EntryPlan plan;
    plan.bounds = bounds;
    plan.selected = selected;
    MmiNumberItem record;
    const bool hasRecord = GetNumberItem(row, record);
    // A selected entry gets no badge colour, since DrawEntry paints the highlight in the badge's
    // place.
    if (selected) {
        plan.textColour = SysColor(kColorBtnText);
    } else if (hasRecord) {
        plan.textColour = FromColorRef(record.textColour);
        plan.badgeColour = FromColorRef(record.backColour);
    } else {
        plan.textColour = SysColor(kColorBtnText);
        plan.badgeColour = SysColor(kColorWindow);
    }
    int32_t left = bounds.left();
    // bottom is one past the last pixel row, unlike QRect::bottom(); the text rectangle takes the
    // 1 off again.
    const int32_t top = bounds.top(), bottom = bounds.top() + bounds.height();
    if (!images_.isEmpty()) {
        const QSize size = images_.size() > 1 ? images_.at(1).size() : images_.first().size();
        // Centred vertically: top 10, height 20 and an image 16 high give (10 + 30 - 16) / 2 = 12.
        plan.image = QRect(QPoint(left + 2, (top + bottom - size.height()) / 2), size);
        left += size.width() + 2;
    }
    const QListWidgetItem* entry = item(row);
    // Padded to two digits: 7 becomes "07", while 123 stays "123".
    plan.content = hasRecord ? QStringLiteral("%1").arg(record.number, 2, 10, QLatin1Char('0'))
                             : (entry ? entry->text() : QString());
    if (!plan.content.isEmpty()) left += 3;
    plan.text = QRect(QPoint(left, top), QPoint(bounds.right(), bottom - 1));
    plan.focus = hasFocus() && entry && currentItem() == entry;
    return plan;
}

void CMmiNumberListCtrl::DrawEntry(QPainter& p, int32_t row, const QRect& bounds,
                                   bool selected) const {
    EntryPlan plan = PlanEntry(row, bounds, selected);
    p.save();
    if (selected) {
        QColor highlightText; // the entry's text keeps the button-text colour
        DrawHighlight(p, bounds, false, gradientEntry_, highlightText);
    } else {
        p.fillRect(bounds, SysColor(kColorWindow));
        DrawBadge(p, bounds.adjusted(0, 0, 0, -1), plan.badgeColour);
    }
    if (!plan.image.isEmpty()) {
        const int32_t image = GetItemImage(row);
        // An index outside the image list draws nothing, but the plan has already kept the image's
        // place, so the text still lines up with its neighbours.
        if (image >= 0 && image < images_.size()) {
            const QPixmap& pixmap = images_.at(image);
            p.drawPixmap(plan.image.topLeft(), selected && hasFocus()
                                                   ? Blend25(pixmap, SysColor(kColorHighlight))
                                                   : pixmap);
        }
    }
    if (!plan.content.isEmpty()) {
        p.setPen(plan.textColour);
        p.setFont(font());
        DrawWinText(p, plan.text, plan.content, kDtSingleLine | kDtVCenter | kDtLeft);
    }
    if (plan.focus) DrawFocusRect(p, bounds.adjusted(0, 0, 0, -1));
    p.restore();
}

} // namespace gui
