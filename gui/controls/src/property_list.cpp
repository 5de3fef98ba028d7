/*
 * Shows a two-column property sheet in which plain rows are painted and editing widgets are laid
 * over the value cells. The item list holds the data; rebuild turns its visible entries into list
 * rows that carry their item index, and PlaceControls then moves the widgets onto those rows.
 * Scrolling, resizing and layout changes lead back to PlaceControls, so it is the one place that
 * shows the widgets. Mouse, keyboard and widget events select the matching row, toggle categories
 * or go out as ControlCommand. Item indices and row numbers differ as soon as a category is
 * closed, so convert with ItemOfRow and RowOfItem.
 */
#include "guictl/property_list.h"

#include "guictl/cool_scrollbar.h"
#include "guictl/device_button.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

namespace gui {
namespace {

const QColor kGridColour(198, 198, 198);
constexpr int32_t kGutterBoxSide = 12; // 13 × 13 pixels with the frame
constexpr int32_t kGutterBoxLeft = 4;

// The categories' check boxes stand in a row of text height: their box is drawn to fit it.
class RowCheckBoxStyle : public QProxyStyle {
  public:
    // QProxyStyle takes ownership of its base style, so it gets a new instance of the same name
    // and not the application's own object.
    RowCheckBoxStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) {
            // A box 10 pixels high gets a 10 pixel indicator where the base style asks for 13;
            // without a widget or a size the base value stands.
            const int side = widget ? std::min(widget->width(), widget->height()) : 0;
            if (side > 0) return std::min(side, QProxyStyle::pixelMetric(metric, option, widget));
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Draws the rows through the list: the row's height and painting are the list's.
class PropertyRowDelegate : public QAbstractItemDelegate {
  public:
    explicit PropertyRowDelegate(CMmiPropertyList* list)
        : QAbstractItemDelegate(list), list_(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        list_->DrawRow(*painter, option.rect, index.row(), option.state & QStyle::State_Selected);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The width is nominal, as the view stretches its rows to the viewport; the height is what
        // counts.
        return QSize(1, list_->MeasureRow(index.row()));
    }

  private:
    CMmiPropertyList* list_;
};

// Filled as a rectangle in the pen's colour, so the line is one pixel thick whatever the pen's
// width. An empty or reversed span draws nothing.
void hline(QPainter& p, int32_t x1, int32_t x2, int32_t y) { // x2 exclusive, as LineTo
    if (x2 > x1) p.fillRect(QRect(x1, y, x2 - x1, 1), p.pen().color());
}

void vline(QPainter& p, int32_t x, int32_t y1, int32_t y2) {
    if (y2 > y1) p.fillRect(QRect(x, y1, 1, y2 - y1), p.pen().color());
}

// A white box with a black frame, extent side + 1, a horizontal bar and, for `plus`, a
// vertical one.
void drawBox(QPainter& p, int32_t x, int32_t y, int32_t side, bool plus) {
    // For side 12 the centre is at 6 and the reach 2, so the bars cover pixels 4 to 8 of the 13.
    // The painter is left with a black pen and no brush, which the caller has to replace.
    if (side < 2) return;
    p.fillRect(QRect(x, y, side + 1, side + 1), Qt::white);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(x, y, side, side));
    const int32_t cx = x + side / 2, cy = y + side / 2;
    const int32_t reach = side >= 8 ? 2 : 1;
    hline(p, cx - reach, cx + reach + 1, cy);
    if (plus) vline(p, cx, cy - reach, cy + reach + 1);
}

} // namespace

CMmiPropertyList::CMmiPropertyList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new PropertyRowDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab is handled by handleKey, which moves between the value controls and not between the
    // rows.
    setTabKeyNavigation(false);
}

CMmiPropertyList::~CMmiPropertyList() {
    // The boxes go before the viewport and before the style they share, which is a child of the
    // list. The value controls are the viewport's children and are deleted with it.
    for (const MmiPropertyItem& item : items_.Items())
        delete item.checkBox.data();
}

int32_t CMmiPropertyList::AddCategory(const QString& text, bool expanded) {
    const int32_t index = items_.AddCategory(text, expanded);
    if (index >= 0) rebuild();
    return index;
}

int32_t CMmiPropertyList::AddTextItem(const QString& label, const QString& value) {
    const int32_t index = items_.AddItem(label, value, nullptr);
    if (index >= 0) rebuild();
    return index;
}

int32_t CMmiPropertyList::AddControlItem(const QString& label, QWidget* control) {
    const int32_t index = items_.AddItem(label, QString(), control);
    // When the item list is full the control has not been touched and keeps its parent.
    if (index < 0) return -1;
    if (control) {
        // The viewport must be the parent: the target rectangles are in its coordinates, and
        // eventFilter ignores widgets with another parent.
        if (control->parentWidget() != viewport()) control->setParent(viewport());
        control->setFont(font());
        // No border: the row's grid lines frame the value.
        if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->setFrame(false);
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) spin->setFrame(false);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            combo->setFrame(false);
            connect(combo, &QComboBox::activated, this,
                    [this, combo] { onControlCommand(combo, kCmdSelectionChanged); });
        }
        if (auto* frame = qobject_cast<QFrame*>(control)) frame->setFrameShape(QFrame::NoFrame);
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            connect(button, &QAbstractButton::clicked, this,
                    [this, button] { onControlCommand(button, kCmdClicked); });
        // textEdited is emitted for the user's typing but not for setText, so filling a field from
        // code sends no command.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            connect(edit, &QLineEdit::textEdited, this,
                    [this, edit] { onControlCommand(edit, kCmdChanged); });
        // Lets the list see the control's keys and its focus changes, which would otherwise stay
        // with the control.
        control->installEventFilter(this);
    }
    rebuild();
    return index;
}

int32_t CMmiPropertyList::SetCategoryExpanded(int32_t index, bool expanded) {
    const int32_t result = items_.SetCategoryExpanded(index, expanded);
    if (result >= 0) rebuild();
    return result;
}

int32_t CMmiPropertyList::SetValueText(int32_t index, const QString& text) {
    const int32_t result = items_.SetValueText(index, text);
    // Item 0 can pass only as a plain item, and with no category above it such an item has no row
    // to repaint.
    if (result >= 1) viewport()->update();
    return result;
}

bool CMmiPropertyList::SetCategoryCheck(int32_t index, bool checked) {
    checkBoxMode_ = true;
    if (!items_.SetCategoryCheck(index, checked)) return false;
    MmiPropertyItem& item = items_.At(index);
    // The box is made on the first call for an entry; later calls go straight to its state and to
    // the items below.
    if (!item.checkBox) {
        auto* box = new QCheckBox(viewport());
        if (!checkBoxStyle_) {
            checkBoxStyle_ = new RowCheckBoxStyle;
            checkBoxStyle_->setParent(this); // ends after the viewport's check boxes
        }
        box->setStyle(checkBoxStyle_);
        SetControlId(box, kCheckBoxId);
        box->setGeometry(QRect(QPoint(-2, -2), QPoint(0, 0)));
        box->hide();
        box->installEventFilter(this);
        // clicked comes from a click and not from setChecked, so setting the state below does not
        // run the command again.
        connect(box, &QCheckBox::clicked, this, [this, box] { onCheckBoxCommand(box); });
        item.checkBox = box;
    }
    item.checkBox->setChecked(checked);
    // Reaches the items up to the next category, so other categories keep their state.
    items_.EnableCategoryItems(index, checked);
    PlaceControls();
    viewport()->update();
    return true;
}

bool CMmiPropertyList::IsItemOn(int32_t index) const {
    return items_.IsItemOn(index);
}

void CMmiPropertyList::ResetContent() {
    topRowCache_ = -1;
    checkBoxMode_ = false;
    // The rows go first, so no row points at an item while the list is emptied.
    clear();
    for (const MmiPropertyItem& item : items_.Items()) {
        delete item.checkBox.data();
        // The controls are hidden and not deleted; they remain children of the viewport.
        if (item.control) item.control->hide();
    }
    items_.Clear();
}

bool CMmiPropertyList::EnableCoolScrollbars(int32_t bar, int32_t style, int32_t width,
                                            int32_t length) {
    return gui::EnableCoolScrollbars(this, bar, style, width, length);
}

void CMmiPropertyList::SetFixedRowHeights(bool fixed) {
    fixedRows_ = fixed;
    // The view may take one row's height for all of them only because MeasureRow gives the same
    // height for each while fixedRows_ is set.
    setUniformItemSizes(fixed);
    rebuild();
}

// Drops the rows and makes them anew from the item list. The selection goes with the old rows, so
// a caller that wants to keep it must select again afterwards.
void CMmiPropertyList::rebuild() {
    clear();
    for (const MmiPropertyItem& item : items_.Items()) {
        for (QWidget* w : {item.control.data(), static_cast<QWidget*>(item.checkBox.data())}) {
            if (!w || (w == item.checkBox && !checkBoxMode_)) continue;
            // Widgets are hidden and parked first because items in closed categories get no row,
            // and PlaceControls would not reach them to take them away.
            w->hide();
            w->setGeometry(kControlParkX, kControlParkY, 100, 100);
        }
    }
    if (checkBoxMode_) items_.ApplyCheckStates();
    for (const int32_t index : items_.Rows()) {
        auto* row = new QListWidgetItem(this);
        // This index ties the row to its item; ItemOfRow reads it back.
        row->setData(Qt::UserRole, index);
    }
    PlaceControls();
}

// Gives -1 for a row out of range and for a stored index the item list no longer has, so callers
// need just one test.
int32_t CMmiPropertyList::ItemOfRow(int32_t row) const {
    const QListWidgetItem* r = item(row);
    if (!r) return -1;
    const int32_t index = r->data(Qt::UserRole).toInt();
    return items_.IsValid(index) ? index : -1;
}

// Searches the rows, and gives -1 for an item that has none, as in a closed category.
int32_t CMmiPropertyList::RowOfItem(int32_t index) const {
    for (int32_t row = 0; row < count(); ++row)
        if (ItemOfRow(row) == index) return row;
    return -1;
}

QCheckBox* CMmiPropertyList::CheckBox(int32_t index) const {
    return items_.IsValid(index) ? items_.At(index).checkBox.data() : nullptr;
}

QRect CMmiPropertyList::RowRect(int32_t row) const {
    const QListWidgetItem* r = item(row);
    return r ? visualItemRect(r) : QRect();
}

int32_t CMmiPropertyList::LabelEdge(const QRect& row) const {
    return row.left() + kLabelIndent;
}

int32_t CMmiPropertyList::ValueEdge(const QRect& row) const {
    // The value column starts at six tenths of the row's width, counted from the gutter: a row 300
    // wide adds 180.
    return row.left() + kGutterWidth + MulDiv(row.width(), 6, 10);
}

int32_t CMmiPropertyList::TextEdge(const QRect& row) const {
    // In check box mode the label moves right by one text row's height to leave room for the box.
    // That height comes from MeasureRow, which must have run before.
    return LabelEdge(row) + (checkBoxMode_ ? baseRowHeight_ : 0);
}

bool CMmiPropertyList::isPushButton(const QWidget* control) const {
    return qobject_cast<const QPushButton*>(control) && !qobject_cast<const CTkDevice*>(control);
}

// A row at top 40 with height 20 gives a control ending at pixel row 58, which leaves row 59 free
// for the grid line.
QRect CMmiPropertyList::ControlTarget(int32_t row) const {
    const int32_t index = ItemOfRow(row);
    if (index < 0 || !items_.At(index).control) return QRect();
    const QRect r = RowRect(row);
    const int32_t right = r.left() + r.width(), bottom = r.top() + r.height();
    int32_t left = ValueEdge(r) + 1;
    // A push button takes just the right end of the cell; DrawRow paints the button's stored value
    // in the rest.
    if (isPushButton(items_.At(index).control)) left = right - kPushButtonWidth;
    return QRect(QPoint(left, r.top()), QPoint(right - 1, bottom - 2));
}

QRect CMmiPropertyList::CheckBoxTarget(int32_t row) const {
    const int32_t index = ItemOfRow(row);
    if (!checkBoxMode_ || index < 0 || !items_.At(index).checkBox) return QRect();
    const QRect r = RowRect(row);
    const int32_t bottom = r.top() + r.height();
    const int32_t edge = LabelEdge(r);
    // For a row 20 high the box spans edge + 1 to edge + 18, so it is 18 wide and 19 high, clear
    // of the grid line.
    return QRect(QPoint(edge + 1, r.top()), QPoint(edge + (bottom - 1 - r.top()) - 1, bottom - 2));
}

// Also stores the text height for TextEdge, even when the row itself turns out higher.
int32_t CMmiPropertyList::MeasureRow(int32_t row) const {
    const int32_t proposed = QFontMetrics(font()).height();
    baseRowHeight_ = proposed;
    const int32_t index = ItemOfRow(row);
    if (fixedRows_ || index < 0) return proposed;
    const QWidget* control = items_.At(index).control;
    if (!control) return proposed;
    // A device control gets seven quarters of the text height: 16 becomes 28.
    if (qobject_cast<const CTkDevice*>(control)) return MulDiv(proposed, 7, 4);
    // A drop-down list's window is as high as its closed field, whatever its list's height.
    if (qobject_cast<const QComboBox*>(control)) return control->sizeHint().height() + 1;
    return proposed + 1;
}

void CMmiPropertyList::DrawRow(QPainter& p, const QRect& rowRect, int32_t row,
                               bool selected) const {
    const int32_t index = ItemOfRow(row);
    if (index < 0) return;
    const MmiPropertyItem& item = items_.At(index);
    // Painting may come before any measuring, and TextEdge needs the height.
    if (baseRowHeight_ == 0) MeasureRow(row);
    p.save();
    const int32_t L = rowRect.left(), T = rowRect.top();
    // R and B are one past the last pixel, so every QPoint corner made from them takes 1 off.
    const int32_t R = L + rowRect.width(), B = T + rowRect.height();
    const bool enabled = isEnabled() && item.enabled;
    const int32_t labelEdge = LabelEdge(rowRect), valueEdge = ValueEdge(rowRect);
    const int32_t textEdge = TextEdge(rowRect);
    const int32_t clientHeight = viewport()->height(), half = clientHeight / 2;

    QColor back, text;
    if (selected) {
        back = SysColor(kColorHighlight);
        text = SysColor(kColorHighlightText);
    } else {
        back = SysColor(item.category ? kColorBtnFace : kColorWindow);
        text = SysColor(kColorWindowText);
    }
    // Comes after the selection colours, so a disabled row is grey even while selected.
    if (!enabled) text = SysColor(kColorGrayText);

    // Each row paints the whole gutter and not just its own strip, so the gutter is complete
    // whichever rows are being repainted.
    p.fillRect(QRect(0, 0, kGutterWidth, clientHeight), SysColor(kColorBtnFace));
    // A category's background reaches left under its expand box, while a plain item's starts right
    // of the vertical line.
    const int32_t fillLeft = item.category ? labelEdge - 19 : labelEdge + 1;
    if (R > fillLeft) p.fillRect(QRect(fillLeft, T, R - fillLeft, B - T), back);

    // The gutter: collapse all in the upper half, expand all in the lower one.
    drawBox(p, kGutterBoxLeft, (half - kGutterBoxSide) / 2, kGutterBoxSide, false);
    // With a viewport 200 high, half is 100: the upper box starts at 44 and this one at 144, each
    // centred in its half.
    drawBox(p, kGutterBoxLeft, clientHeight - (half + kGutterBoxSide) / 2, kGutterBoxSide, true);
    if (item.category) {
        // A row 17 high gets side 13, and one of 20 or more stays at 16. The plus shows while the
        // category is closed.
        const int32_t side = std::min(B - T, 20) - 4;
        drawBox(p, L + kGutterWidth + (20 - side) / 2, T + (B - T - side) / 2, side, !item.shown);
    }

    p.setPen(kGridColour);
    vline(p, kGutterWidth, 0, clientHeight);
    hline(p, 0, kGutterWidth, half);
    vline(p, labelEdge, T, B);
    // The last row's line runs on to the gutter, closing the expand column at the bottom; other
    // rows begin theirs at the label edge.
    hline(p, row == count() - 1 ? L + kGutterWidth : labelEdge, R, B - 1);
    // Drawn on the last pixel line of the row above, to part this category's expand box from what
    // comes before it.
    if (item.category && index != 0) hline(p, kGutterWidth, labelEdge, T - 1);
    if (!item.category) vline(p, valueEdge, T, B - 1);

    QFont labelFont = font();
    if (item.category) labelFont.setWeight(QFont::Bold);
    p.setFont(labelFont);
    p.setPen(text);
    const int32_t labelRight = (item.category ? R : valueEdge) - 3;
    DrawWinText(p, QRect(QPoint(textEdge + 3, T), QPoint(labelRight - 1, B - 1)), item.label,
                kDtSingleLine | kDtVCenter);
    p.setFont(font());
    p.setPen(Qt::black);

    if (item.control && isPushButton(item.control)) {
        // The cell is painted here because the button covers only its right end. Other controls
        // fill the cell themselves, so nothing is drawn for them.
        const QRect cell(QPoint(valueEdge + 1, T), QPoint(R - 1, B - 2));
        MmiButtonValue value;
        const bool hasValue = GetButtonValue(item.control, value);
        if (hasValue && value.HasColours()) {
            p.fillRect(cell, FromColorRef(value.backColour));
            p.setPen(FromColorRef(value.textColour));
        } else {
            p.fillRect(cell, Qt::white);
        }
        if (hasValue && !value.text.isEmpty())
            DrawWinText(p, cell.adjusted(2, 0, 0, 0), value.text, kDtSingleLine | kDtVCenter);
    } else if (!item.category && !item.control) {
        DrawWinText(p, QRect(QPoint(valueEdge + 3, T), QPoint(R - 1, B - 1)), item.value,
                    kDtSingleLine | kDtVCenter);
    }
    p.restore();
}

void CMmiPropertyList::PlaceControls() {
    if (painting_) { // widgets are not moved while the list paints: after it
        // One queued call is enough however often placement is asked for during a paint, as it
        // reads the rows afresh when it runs.
        if (!placePending_) {
            placePending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    placePending_ = false;
                    PlaceControls();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    for (int32_t row = 0; row < count(); ++row) {
        const int32_t index = ItemOfRow(row);
        if (index < 0) continue;
        const MmiPropertyItem& item = items_.At(index);
        if (QWidget* control = item.control) {
            const QRect target = ControlTarget(row);
            if (control->geometry() != target) control->setGeometry(target);
            // isHidden tells whether the widget itself was hidden; isVisible would also be false
            // while the list is not yet on screen.
            if (control->isHidden()) control->show();
            control->setEnabled(isEnabled() && item.enabled);
        }
        if (checkBoxMode_ && item.checkBox) {
            const QRect target = CheckBoxTarget(row);
            if (item.checkBox->geometry() != target) item.checkBox->setGeometry(target);
            if (item.checkBox->isHidden()) item.checkBox->show();
        }
    }
}

void CMmiPropertyList::selectRow(int32_t row) {
    if (row < 0 || row >= count()) return;
    // A current row may have lost its selection, so both are tested before the call is skipped.
    if (currentRow() != row || !item(row)->isSelected()) setCurrentRow(row);
}

int32_t CMmiPropertyList::selectedRow() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void CMmiPropertyList::invalidateControls() {
    for (const MmiPropertyItem& item : items_.Items()) {
        if (item.control)
            item.control->update();
        else if (item.checkBox)
            item.checkBox->update();
    }
}

void CMmiPropertyList::ToggleCategory(int32_t row, bool climb) {
    int32_t r = row;
    int32_t index = ItemOfRow(r);
    if (index < 0) return;
    // From an item the search walks up to its category: with a category in row 0, row 2 goes by
    // way of 1 to 0. Above row 0 ItemOfRow gives -1, which ends the loop.
    if (climb)
        while (index >= 0 && !items_.At(index).category)
            index = ItemOfRow(--r);
    if (index < 0 || !items_.At(index).category) return;
    // Read before the rebuild, which clears the selection. If closing the category leaves fewer
    // rows than this, selectRow ignores the number.
    const int32_t previous = selectedRow();
    items_.SetCategoryExpanded(index, !items_.At(index).shown);
    rebuild();
    if (previous >= 0) selectRow(previous); // the same row number, whatever it shows now
    viewport()->update();
}

void CMmiPropertyList::ExpandAll(bool expand) {
    items_.ExpandAll(expand);
    rebuild();
    // The rebuild dropped the selection, so it starts again at the top.
    selectRow(0);
    viewport()->update();
}

void CMmiPropertyList::mousePressEvent(QMouseEvent* event) {
    // The base class goes first, so that selectedRow() below is already the row under the mouse.
    QListWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    // The second press of a double click comes before the double click itself: it selects,
    // and the double click alone acts on it.
    const bool secondOfDouble =
        lastPress_ != 0 &&
        event->timestamp() - lastPress_ <= uint64_t(QApplication::doubleClickInterval()) &&
        (pos - lastPressAt_).manhattanLength() <= QApplication::startDragDistance();
    // Zero means no earlier press, hence the minimum of 1. With a limit of 400 ms, presses at 1000
    // and 1200 make a pair, and one at 1300 starts afresh.
    lastPress_ = secondOfDouble ? 0 : std::max<uint64_t>(event->timestamp(), 1);
    lastPressAt_ = pos;
    if (secondOfDouble) return;
    // The gutter's lower half expands everything and its upper half collapses it. The strip
    // between gutter and labels toggles the category that owns the pressed row.
    if (pos.x() < kGutterWidth + 1)
        ExpandAll(pos.y() > viewport()->height() / 2);
    else if (pos.x() < kLabelIndent + 1)
        ToggleCategory(selectedRow(), true);
    viewport()->update();
}

void CMmiPropertyList::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: selects as a press does, but only a double click on
    // a category's label toggles it (the gutter and the boxes act on the first press alone).
    if (event->button() != Qt::LeftButton) {
        QListWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QModelIndex at = indexAt(pos);
    if (at.isValid()) selectRow(at.row());
    // Away from the rows the model index is invalid and its row is -1, so ItemOfRow gives -1 and
    // nothing is toggled.
    const int32_t index = ItemOfRow(at.row());
    if (pos.x() > kLabelIndent && index >= 0 && items_.At(index).category) {
        ToggleCategory(at.row(), false);
        viewport()->update();
    }
}

void CMmiPropertyList::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    const int32_t index = ItemOfRow(selectedRow());
    // Clicking a row's label thus ends with the focus in its control, ready for typing. Rows
    // without a control leave the focus alone.
    if (index >= 0 && items_.At(index).control) items_.At(index).control->setFocus();
}

void CMmiPropertyList::scrollContentsBy(int dx, int dy) {
    QListWidget::scrollContentsBy(dx, dy);
    // The gutter's boxes stand still while the rows move under them.
    viewport()->update(QRect(0, 0, kGutterWidth, viewport()->height()));
    const QModelIndex top = indexAt(QPoint(kGutterWidth + 1, 0));
    const int32_t topRow = top.isValid() ? top.row() : -1;
    // The controls are repainted when another row reaches the top; smaller moves are left to
    // PlaceControls.
    if (topRow != topRowCache_) {
        topRowCache_ = topRow;
        for (const MmiPropertyItem& item : items_.Items())
            if (item.shown && item.control) item.control->update();
    }
    PlaceControls();
}

void CMmiPropertyList::updateGeometries() {
    QListWidget::updateGeometries();
    // The view comes here after a layout change, when row rectangles may have moved under the
    // controls.
    PlaceControls();
}

void CMmiPropertyList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    PlaceControls();
}

void CMmiPropertyList::paintEvent(QPaintEvent* event) {
    // While this is set PlaceControls puts itself off, so a layout pass set off by painting does
    // not move widgets in the middle of it.
    painting_ = true;
    QListWidget::paintEvent(event);
    painting_ = false;
}

void CMmiPropertyList::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) PlaceControls();
}

// Returns true when the key is used up. It serves both the list's own keys and those caught from
// the widgets, and acts on the selected row in either case.
bool CMmiPropertyList::handleKey(const QKeyEvent& key) {
    const int32_t row = selectedRow();
    const int32_t index = ItemOfRow(row);
    if (index < 0) return false;
    const MmiPropertyItem& current = items_.At(index);
    if (!current.category) {
        const bool tab = key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab;
        if (!tab || (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
        // Shift+Tab may arrive as Backtab or as Tab with Shift held, so both count as going back.
        const bool back = key.key() == Qt::Key_Backtab || (key.modifiers() & Qt::ShiftModifier);
        const int32_t n = items_.Count();
        for (int32_t step = 1; step <= n; ++step) {
            // The second % is needed because C++ keeps the sign: from index 0 of 5, one step back
            // gives -1, then 4. The last step returns to the starting item, so a lone control gets
            // the focus again.
            const int32_t i = ((back ? index - step : index + step) % n + n) % n;
            const MmiPropertyItem& candidate = items_.At(i);
            // Items in closed categories are passed over, as they have no row to select.
            if (candidate.category || !candidate.shown || !candidate.control) continue;
            selectRow(RowOfItem(i));
            candidate.control->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return true;
        }
        return true; // no control to go to: the key goes nowhere
    }
    const bool keypad = key.modifiers() & Qt::KeypadModifier;
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ToggleCategory(row, false);
        return true;
    case Qt::Key_Plus:
        // Plus and minus from the main keyboard go on to the base class. The keypad's are used up
        // even if the category is already in the wanted state.
        if (!keypad) return false;
        if (!current.shown) ToggleCategory(row, false);
        return true;
    case Qt::Key_Minus:
        if (!keypad) return false;
        if (current.shown) ToggleCategory(row, false);
        return true;
    default:
        return false;
    }
}

bool CMmiPropertyList::event(QEvent* event) {
    // Must be caught here, as QWidget::event turns Tab into a focus change before keyPressEvent
    // would see it.
    if (event->type() == QEvent::KeyPress && handleKey(*static_cast<QKeyEvent*>(event)))
        return true;
    return QListWidget::event(event);
}

bool CMmiPropertyList::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->parentWidget() == viewport()) {
        if (event->type() == QEvent::KeyPress && handleKey(*static_cast<QKeyEvent*>(event)))
            return true;
        // Check boxes are left out because their clicks have a handler of their own.
        if (event->type() == QEvent::FocusIn && !qobject_cast<QCheckBox*>(widget))
            onControlCommand(widget, kCmdSetFocus);
    }
    return QListWidget::eventFilter(watched, event);
}

// Selects the control's row before the signal goes out, so a receiver that asks for the selection
// finds the right one.
void CMmiPropertyList::onControlCommand(QWidget* control, int32_t code) {
    for (int32_t i = 0; i < items_.Count(); ++i) {
        const MmiPropertyItem& item = items_.At(i);
        if (item.shown && item.control == control) {
            selectRow(RowOfItem(i));
            break;
        }
    }
    invalidateControls();
    emit ControlCommand(ControlId(control), code, control);
}

void CMmiPropertyList::onCheckBoxCommand(QCheckBox* box) {
    if (!checkBoxMode_) return;
    for (int32_t i = 0; i < items_.Count(); ++i) {
        if (items_.At(i).checkBox != box) continue;
        // Qt has already flipped the box when clicked arrives, so this is the new state.
        // SetCategoryCheck stores it and enables or disables the category's items.
        const bool state = box->isChecked();
        selectRow(RowOfItem(i));
        SetCategoryCheck(i, state);
        break;
    }
    invalidateControls();
    viewport()->update();
}

} // namespace gui
