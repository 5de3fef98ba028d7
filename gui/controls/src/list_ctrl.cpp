/*
 * Shows a table of rows and columns as the top-level items of a QTreeWidget, reached by row and
 * column number. Painting enters at drawRow: with owner draw on, DrawItem has PlanRow work out the
 * geometry and then paints from that plan; otherwise the base class draws the cells over the row's
 * colour. The grid comes last, in paintEvent. Row styles and cell texts are kept beside the items
 * and are looked up by row number, not by item. Tooltip events go from viewportEvent through the
 * hit test to the cell texts, not to the visible item texts.
 */
#include "guictl/list_ctrl.h"

#include "guictl/cool_scrollbar.h"
#include "guictl/gradient.h"
#include "guictl/owner_draw.h"

#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace gui {
namespace {

// The image number has a role of its own because the standard delegate would draw whatever is
// stored under the decoration role.
constexpr int kImageRole = Qt::UserRole + 1;

// Rows as high as the list says; the cells of the plain list are the delegate's.
class ListRowDelegate : public QStyledItemDelegate {
  public:
    // The cast only serves to make the list the delegate's QObject parent, which deletes it; the
    // list is otherwise read as const.
    explicit ListRowDelegate(const CMmiListCtrl* list)
        : QStyledItemDelegate(const_cast<CMmiListCtrl*>(list)), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), list_->RowHeight());
    }

  private:
    const CMmiListCtrl* list_;
};

// Unknown formats fall back to left. formatOf is the way back, and the two must agree for
// GetColumnFormat to return what InsertColumn was given.
Qt::Alignment alignmentOf(int32_t format) {
    switch (format) {
    case CMmiListCtrl::kFormatRight:
        return Qt::AlignRight | Qt::AlignVCenter;
    case CMmiListCtrl::kFormatCenter:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Tests single bits, so the vertical flag that alignmentOf adds does not matter, and an alignment
// of 0 reads as left.
int32_t formatOf(int alignment) {
    if (alignment & Qt::AlignRight) return CMmiListCtrl::kFormatRight;
    if (alignment & Qt::AlignHCenter) return CMmiListCtrl::kFormatCenter;
    return CMmiListCtrl::kFormatLeft;
}

} // namespace

CMmiListCtrl::CMmiListCtrl(QWidget* parent)
    : QTreeWidget(parent), gradientEntry_(GradientEntryAvailable()) {
    setColumnCount(0);
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    // Lets Qt measure one row and use its height for the others, which holds because the delegate
    // returns RowHeight() whatever the index.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new ListRowDelegate(this));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setMinimumSectionSize(0); // columns of 0 or 1 pixel are columns too
    // Passes the initial colours through the setter so that the viewport's palette gets the even
    // colour from the start.
    SetRowColors(even_, odd_);
}

// Adds a column at the end and then moves the contents to the right to open the gap. A position
// past the end appends: with 3 columns, 9 becomes 3. The return value is the position really used,
// or -1 for a negative one.
int32_t CMmiListCtrl::InsertColumn(int32_t column, const QString& heading, int32_t format,
                                   int32_t width) {
    const int32_t n = columnCount();
    if (column < 0) return -1;
    column = std::min(column, n);
    // Widths belong to header sections and do not move with the texts, so they are saved here and
    // put back shifted. Widths 50, 60, 70 with a 40 inserted at 1 become 50, 40, 60, 70.
    std::vector<int32_t> widths;
    for (int32_t c = 0; c < n; ++c)
        widths.push_back(header()->sectionSize(c));
    setColumnCount(n + 1);
    const auto shift = [&](QTreeWidgetItem* item) {
        // Goes from right to left so that a cell is read before it is overwritten. Inserting at 1
        // among 3 columns copies 2 to 3, then 1 to 2. The image number stays in column 0, where
        // GetItemImage looks for it.
        for (int32_t c = n; c > column; --c) {
            item->setText(c, item->text(c - 1));
            item->setTextAlignment(c, Qt::Alignment(item->textAlignment(c - 1)));
        }
        item->setText(column, QString());
    };
    shift(headerItem());
    for (int32_t row = 0; row < topLevelItemCount(); ++row)
        shift(topLevelItem(row));
    headerItem()->setText(column, heading);
    headerItem()->setTextAlignment(column, alignmentOf(format));
    widths.insert(widths.begin() + column, width);
    // Runs up to and including n because there are now n + 1 columns. A negative width becomes 0.
    for (int32_t c = 0; c <= n; ++c)
        header()->resizeSection(c, std::max(0, widths[size_t(c)]));
    return column;
}

// The reverse of InsertColumn: the contents move left over the deleted column, then the last
// column is dropped.
bool CMmiListCtrl::DeleteColumn(int32_t column) {
    const int32_t n = columnCount();
    if (column < 0 || column >= n) return false;
    std::vector<int32_t> widths;
    for (int32_t c = 0; c < n; ++c)
        widths.push_back(header()->sectionSize(c));
    const auto shift = [&](QTreeWidgetItem* item) {
        // Left to right this time, again so that the source is read before it is overwritten.
        // Deleting 0 of 3 columns copies 1 to 0, then 2 to 1.
        for (int32_t c = column; c + 1 < n; ++c) {
            item->setText(c, item->text(c + 1));
            item->setTextAlignment(c, Qt::Alignment(item->textAlignment(c + 1)));
        }
    };
    shift(headerItem());
    for (int32_t row = 0; row < topLevelItemCount(); ++row)
        shift(topLevelItem(row));
    // Has to come after the shift, which still reads the last column's text.
    setColumnCount(n - 1);
    widths.erase(widths.begin() + column);
    for (int32_t c = 0; c + 1 < n; ++c)
        header()->resizeSection(c, widths[size_t(c)]);
    return true;
}

int32_t CMmiListCtrl::GetColumnWidth(int32_t column) const {
    return column >= 0 && column < columnCount() ? header()->sectionSize(column) : -1;
}

bool CMmiListCtrl::SetColumnWidth(int32_t column, int32_t width) {
    if (column < 0 || column >= columnCount()) return false;
    header()->resizeSection(column, std::max(0, width));
    return true;
}

// The header item's alignment is the only record of the format. PlanRow asks here too, so a cell
// follows its heading.
int32_t CMmiListCtrl::GetColumnFormat(int32_t column) const {
    if (column < 0 || column >= columnCount()) return -1;
    return formatOf(headerItem()->textAlignment(column));
}

// Needs at least one column, since text and image are stored in column 0. A row past the end is
// appended, and the row really used is returned.
int32_t CMmiListCtrl::InsertItem(int32_t row, const QString& text, int32_t image) {
    if (row < 0 || columnCount() == 0) return -1;
    row = std::min(row, topLevelItemCount());
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setData(0, kImageRole, image);
    insertTopLevelItem(row, item);
    return row;
}

// topLevelItem gives null for a negative row or one past the end, so the row needs no range check
// of its own; the other item methods rely on this too.
bool CMmiListCtrl::SetItemText(int32_t row, int32_t column, const QString& text) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || column < 0 || column >= columnCount()) return false;
    item->setText(column, text);
    return true;
}

QString CMmiListCtrl::GetItemText(int32_t row, int32_t column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    if (!item || column < 0 || column >= columnCount()) return QString();
    return item->text(column);
}

bool CMmiListCtrl::SetItemImage(int32_t row, int32_t image) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return false;
    item->setData(0, kImageRole, image);
    return true;
}

int32_t CMmiListCtrl::GetItemImage(int32_t row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kImageRole).toInt() : -1;
}

// Selecting also makes the row current, which in single selection mode releases the row selected
// before. Deselecting leaves the current row where it is, so it can still carry the focus
// rectangle.
bool CMmiListCtrl::SetItemSelected(int32_t row, bool selected) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return false;
    if (selected)
        setCurrentItem(item);
    else
        item->setSelected(false);
    return true;
}

int32_t CMmiListCtrl::GetSelectedRow() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
}

bool CMmiListCtrl::EnsureVisible(int32_t row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return false;
    scrollToItem(item, QAbstractItemView::EnsureVisible);
    return true;
}

void CMmiListCtrl::SetOwnerDraw(bool ownerDraw) {
    ownerDraw_ = ownerDraw;
    viewport()->update();
}

void CMmiListCtrl::SetExtendedStyle(uint32_t style) {
    extendedStyle_ = style;
    viewport()->update();
}

void CMmiListCtrl::SetShowSelectionAlways(bool always) {
    showSelectionAlways_ = always;
    viewport()->update();
}

void CMmiListCtrl::SetImageList(const MmiImageList& images) {
    images_ = images;
    // A new layout, not just a repaint, because the automatic row height depends on the first
    // image.
    doItemsLayout();
}

// Zero or a negative height returns to the automatic height.
void CMmiListCtrl::SetRowHeight(int32_t height) {
    rowHeight_ = std::max(0, height);
    doItemsLayout();
}

// A set height wins. Otherwise the taller of font and first image counts, plus 2 pixels: a
// 15-pixel font with a 16-pixel image gives 18.
int32_t CMmiListCtrl::RowHeight() const {
    if (rowHeight_ > 0) return rowHeight_;
    const int32_t image = images_.isEmpty() ? 0 : images_.first().height();
    return std::max(QFontMetrics(font()).height(), image) + 2;
}

void CMmiListCtrl::SetRowColors(COLORREF even, COLORREF odd) {
    even_ = even;
    odd_ = odd;
    // The erased background is the even rows' colour.
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, FromColorRef(even));
    viewport()->setPalette(palette);
    viewport()->update();
}

void CMmiListCtrl::SetRowStyle(int32_t row, const MmiRowStyle& style) {
    styles_.Set(row, style, topLevelItemCount());
    viewport()->update();
}

void CMmiListCtrl::ClearRowStyles() {
    styles_.Clear();
    viewport()->update();
}

bool CMmiListCtrl::EnableCoolScrollbars(int32_t bar, int32_t style, int32_t width, int32_t length) {
    // The gui:: prefix is needed because the bare name would find this method and not the free
    // function.
    return gui::EnableCoolScrollbars(this, bar, style, width, length);
}

// The first call swaps the header in; later calls only change the font and refresh. Without a font
// the header keeps the one it has.
void CMmiListCtrl::SubclassHeader(const QFont* font) {
    if (!ownHeader_) {
        // The section sizes and the hidden state live in the old header, which setHeader deletes,
        // so both are read first.
        std::vector<int32_t> widths;
        for (int32_t c = 0; c < columnCount(); ++c)
            widths.push_back(header()->sectionSize(c));
        const bool hidden = isHeaderHidden();
        ownHeader_ = new CMmiHeaderCtrl(this);
        setHeader(ownHeader_); // the old header goes
        // The new header starts with Qt's defaults, so the constructor's header settings are
        // repeated. Without the minimum of 0, very narrow columns would grow when their widths are
        // put back.
        ownHeader_->setStretchLastSection(false);
        ownHeader_->setSectionsMovable(false);
        ownHeader_->setMinimumSectionSize(0);
        for (int32_t c = 0; c < columnCount(); ++c)
            ownHeader_->resizeSection(c, widths[size_t(c)]);
        setHeaderHidden(hidden);
    }
    if (font) ownHeader_->setFont(*font);
    ownHeader_->updateGeometry();
    // Makes the view set aside room for the header again, as its height may have changed with the
    // font.
    updateGeometries();
    ownHeader_->viewport()->update();
}

// Hands back the old mask so that a caller can restore it later.
uint16_t CMmiListCtrl::SetToolTipHitMask(uint16_t mask) {
    const uint16_t previous = hitMask_;
    hitMask_ = mask;
    return previous;
}

void CMmiListCtrl::DeleteAllCellTexts() {
    cellTexts_.Clear();
}

int32_t CMmiListCtrl::SetCellText(int32_t row, int32_t column, const QString& text) {
    cellTexts_.Set(row, column, text);
    return 1;
}

QString CMmiListCtrl::GetCellText(int32_t row, int32_t column) const {
    return cellTexts_.Get(row, column);
}

bool CMmiListCtrl::DeleteAllItems() {
    clear();
    // clear() removes only the items. Texts left in the separate store would show up as tooltips
    // on rows added later.
    DeleteAllCellTexts();
    return true;
}

bool CMmiListCtrl::DeleteItem(int32_t row) {
    if (row < 0 || row >= topLevelItemCount()) return false;
    // takeTopLevelItem detaches the item and passes ownership to the caller, hence the delete.
    delete takeTopLevelItem(row);
    cellTexts_.RemoveRow(row, columnCount());
    return true;
}

// Row and column are filled in only when the point lies over a cell; otherwise just the flags say
// what was found. The point is in viewport coordinates.
CMmiListCtrl::HitTest CMmiListCtrl::SubItemHitTest(const QPoint& point) const {
    HitTest hit;
    const QModelIndex index = indexAt(point);
    const int32_t column = header()->logicalIndexAt(point.x());
    if (!index.isValid() || column < 0) {
        hit.flags = index.isValid() ? kHitToRight : kHitNowhere;
        return hit;
    }
    hit.row = index.row();
    hit.column = column;
    // The icon zone is a strip in column 0 as wide as the first image, whether or not the row has
    // an image. With the column at 0 and 16-pixel images, x = 15 is the icon and x = 16 the label.
    const bool onIcon = column == 0 && !images_.isEmpty() &&
                        point.x() < header()->sectionViewportPosition(0) + images_.first().width();
    hit.flags = onIcon ? kHitOnItemIcon : kHitOnItemLabel;
    return hit;
}

// Makes one number of row and column: row 3, column 2 gives 302. The numbers stay distinct up to
// 100 columns. A miss, or a hit the mask leaves out, gives -1.
int64_t CMmiListCtrl::OnToolHitTest(const QPoint& point, QRect* toolRect) const {
    const HitTest hit = SubItemHitTest(point);
    if (!(hit.flags & hitMask_) || hit.row < 0) return -1;
    // The area is the whole viewport, not the cell.
    if (toolRect) *toolRect = viewport()->rect();
    return int64_t(hit.row) * 100 + hit.column;
}

// Finds the cell again from the cursor and does not take the identifier apart. The request's text
// stays as it was when the mask excludes the hit or the cell has no stored text.
bool CMmiListCtrl::OnToolTipText(ToolTipRequest& request) {
    if (request.fromListWindow) return false;
    const HitTest hit = SubItemHitTest(request.cursor);
    if ((hit.flags & hitMask_) && hit.row >= 0 && cellTexts_.Has(hit.row, hit.column))
        request.text = cellTexts_.Get(hit.row, hit.column).left(kToolTipChars);
    return false; // so the parent sees the request too
}

bool CMmiListCtrl::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    ToolTipRequest request;
    request.cursor = help->pos();
    request.identifier = OnToolHitTest(help->pos());
    OnToolTipText(request);
    // An empty text takes down a tip still showing from the cell before.
    if (request.text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), request.text, viewport(), viewport()->rect());
    event->ignore();
    return false;
}

// Top and height come from the first cell, the width from the header, so the result spans all
// columns. Scrolled right by 30 pixels, the row starts at -30.
QRect CMmiListCtrl::rowBounds(int32_t row) const {
    const QRect cell = visualRect(model()->index(row, 0));
    return QRect(-horizontalOffset(), cell.top(), header()->length(), cell.height());
}

QRect CMmiListCtrl::columnRect(int32_t column, const QRect& bounds) const {
    return QRect(header()->sectionViewportPosition(column), bounds.top(),
                 header()->sectionSize(column), bounds.height());
}

// Works out what DrawItem paints without painting anything. A missing row or a list without
// columns gives a plan with no cells, which DrawItem takes as nothing to do.
CMmiListCtrl::RowPlan CMmiListCtrl::PlanRow(int32_t row) const {
    RowPlan plan;
    const QTreeWidgetItem* item = topLevelItem(row);
    if (!item || columnCount() == 0) return plan;
    const bool fullRow = extendedStyle_ & kExFullRowSelect;
    const bool selected = item->isSelected();
    // A selected row loses its highlight along with the focus unless showSelectionAlways_ is set.
    plan.highlighted = selected && (hasFocus() || showSelectionAlways_);
    // A second column of 0 or 1 pixel counts as absent. This changes the shape of the highlight
    // and lets a badge show on top of it.
    plan.narrow = columnCount() < 2 || header()->sectionSize(1) <= 1;
    plan.bounds = rowBounds(row);
    plan.focus = currentItem() == item && hasFocus();
    const QFontMetrics metrics(font());
    // The width of two spaces is the margin on both sides of a cell's text, and it also ends the
    // label highlight below.
    const int32_t offset = 2 * metrics.horizontalAdvance(QLatin1Char(' '));
    // bottom lies one past the last pixel row, while a QRect built from two points includes both.
    // That is why 1 is subtracted where such rectangles are made.
    const int32_t top = plan.bounds.top(), bottom = plan.bounds.top() + plan.bounds.height();
    const int32_t height = bottom - top;

    QRect label = columnRect(0, plan.bounds);
    // setLeft keeps the right edge, so the label gets narrower and is not pushed into the next
    // column.
    if (!images_.isEmpty()) label.setLeft(label.left() + images_.first().width());
    if (fullRow) {
        plan.highlight = QRect(QPoint(0, top), QPoint(plan.bounds.right(), bottom - 1));
    } else {
        plan.highlight = label;
        // Ends the highlight after the text if the column is wider. A label from 16 to 199 with 50
        // pixels of text and an offset of 6 is cut at 72, so 71 is its last pixel.
        const int32_t cut = label.left() + metrics.horizontalAdvance(item->text(0)) + offset;
        if (cut < label.left() + label.width()) plan.highlight.setRight(cut - 1);
    }

    const MmiRowStyle* style = styles_.Find(row);
    for (int32_t c = 0; c < columnCount(); ++c) {
        CellPlan cell;
        cell.column = columnRect(c, plan.bounds);
        int32_t left = cell.column.left();
        const int32_t right = cell.column.left() + cell.column.width();
        int32_t image = -1;
        if (style) {
            // The order of the tests decides when a style names one column twice: columnA wins
            // over columnC, and columnC over columnB.
            image = c == style->columnA   ? style->imageA
                    : c == style->columnC ? style->imageC
                    : c == style->columnB ? style->imageB
                                          : -1;
            if (c == style->columnB) {
                left += 1;
                // On a highlighted row the badge gives way to the highlight, except in the narrow
                // form.
                if (!plan.highlighted || plan.narrow) {
                    cell.badge = true;
                    // Stops one pixel short of the row's last line, which is where paintEvent puts
                    // the grid line.
                    cell.badgeRect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 2));
                }
                left += 1;
            }
        }
        if (!images_.isEmpty() && image >= 0 && image < images_.size()) {
            left += 1;
            cell.image = image;
            // The space is 4 pixels narrower than the row is high, so a 20-pixel row reserves 16,
            // and the text begins after it.
            cell.imageSpace = QRect(left, top, height - 4, height);
            left += height - 4;
        } else if (image == -2) {
            // -2 reserves an empty space, so the text is indented though no image is drawn.
            cell.image = -2;
            cell.imageSpace = QRect(left, top, height - 3, height);
            left += height - 3;
        }
        cell.content = item->text(c);
        const int32_t format = GetColumnFormat(c);
        const uint32_t align = format == kFormatRight    ? kDtRight
                               : format == kFormatCenter ? kDtCenter
                                                         : kDtLeft;
        // A row without a record is drawn on a single line.
        const uint32_t rowFormat = style ? style->textFormat : uint32_t(kDtSingleLine);
        // DrawWinText centres vertically only on a single line. A style whose textFormat lacks
        // that flag has its text at the top of the row.
        cell.textFlags = align | rowFormat | kDtVCenter | kDtNoPrefix | kDtEndEllipsis;
        // The margin comes off both sides: with left 0, right 100 and an offset of 6, the text
        // runs from 6 to 93.
        cell.text = QRect(QPoint(left + offset, top), QPoint(right - offset - 1, bottom - 1));
        plan.cells.push_back(cell);
    }
    return plan;
}

// Paints in layers: highlight or row colour first, then badge, image and text cell by cell, and
// the focus rectangle on top.
void CMmiListCtrl::DrawItem(QPainter& p, int32_t row) const {
    const RowPlan plan = PlanRow(row);
    if (plan.cells.empty()) return;
    // The painter is shared with the rows that follow, so clip, pen and font must not leak out of
    // this one.
    p.save();
    QColor text = SysColor(kColorWindowText);
    if (plan.highlighted)
        DrawHighlight(p, plan.highlight, plan.narrow, gradientEntry_, text);
    else
        p.fillRect(plan.highlight, FromColorRef(row % 2 ? odd_ : even_));
    // Without full-row selection the text has the window text colour, whatever it was after the
    // highlight.
    if (!(extendedStyle_ & kExFullRowSelect)) text = SysColor(kColorWindowText);
    if (plan.highlighted && plan.narrow) {
        // The notched ribbon: both ends cut in to half the row's height.
        const QRect& r = plan.highlight;
        const int32_t left = r.left(), right = r.left() + r.width();
        const int32_t top = r.top(), bottom = r.top() + r.height(), h = r.height() / 2;
        const QPolygon ribbon({QPoint(left, top), QPoint(right, top), QPoint(right - h, top + h),
                               QPoint(right, bottom), QPoint(left, bottom),
                               QPoint(left + h, top + h), QPoint(left, top)});
        // The clip also covers the cells drawn next. DrawWinText only narrows it and puts it back,
        // so the notches stay free of text.
        p.setClipRegion(QRegion(ribbon, Qt::OddEvenFill), Qt::IntersectClip);
    }
    const MmiRowStyle* style = styles_.Find(row);
    for (const CellPlan& cell : plan.cells) {
        // Starts from the row's colour for each cell, so a badge's text colour does not carry over
        // to the next one.
        QColor cellText = text;
        if (cell.badge && style) {
            DrawBadge(p, cell.badgeRect, FromColorRef(style->badgeBackColour));
            cellText = FromColorRef(style->badgeTextColour);
        }
        // Images 0 and -2 keep the space that PlanRow reserved, but nothing is painted in it.
        if (cell.image > 0) {
            const QPixmap& image = images_.at(cell.image);
            p.drawPixmap(cell.imageSpace.topLeft(),
                         plan.highlighted ? Blend25(image, SysColor(kColorHighlight)) : image);
        }
        if (!cell.content.isEmpty()) {
            p.setPen(cellText);
            p.setFont(font());
            DrawWinText(p, cell.text, cell.content, cell.textFlags);
        }
    }
    // Lifts the ribbon's clip, which would otherwise cut into the focus rectangle.
    p.setClipping(false);
    if (plan.focus) {
        const QRect& r = plan.highlight;
        // DrawFocusRect takes the colour of its dots from the pen, so the pen is set first.
        p.setPen(text);
        DrawFocusRect(p, QRect(r.left(), r.top(), r.width() - 1, r.height() - 1));
    }
    p.restore();
}

void CMmiListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    // Owner draw bypasses the delegate's painting, but the row height still comes from its
    // sizeHint.
    if (ownerDraw_) {
        DrawItem(*painter, index.row());
        return;
    }
    // The plain list: black text on the row's colour, the rest drawn as usual.
    QStyleOptionViewItem colours = option;
    // The disabled group is left out, so a disabled list keeps its own text colour.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        colours.palette.setColor(group, QPalette::Text, Qt::black);
    painter->fillRect(option.rect, FromColorRef(index.row() % 2 ? odd_ : even_));
    QTreeWidget::drawRow(painter, colours, index);
}

void CMmiListCtrl::paintEvent(QPaintEvent* event) {
    // The rows come first because they would paint over the grid lines.
    QTreeWidget::paintEvent(event);
    if (!(extendedStyle_ & kExGridLines) || columnCount() == 0) return;
    // Grid lines over the whole client area: a line under every row's place and at the right
    // edge of every column.
    QPainter p(viewport());
    p.setPen(SysColor(kColor3dLight));
    const int32_t height = viewport()->height(), width = viewport()->width();
    const int32_t step = std::max(1, RowHeight());
    const QModelIndex first = indexAt(QPoint(0, 0));
    // Starts at the first visible row so that the lines scroll with the rows. With its top at -5
    // and a step of 20 they fall at 14, 34 and so on, and go on below the last row. An empty list
    // starts at 0.
    int32_t y = first.isValid() ? visualRect(first).top() : 0;
    for (; y < height; y += step)
        p.drawLine(0, y + step - 1, width - 1, y + step - 1);
    for (int32_t c = 0; c < columnCount(); ++c) {
        const int32_t x = header()->sectionViewportPosition(c) + header()->sectionSize(c) - 1;
        p.drawLine(x, 0, x, height - 1);
    }
}

} // namespace gui
