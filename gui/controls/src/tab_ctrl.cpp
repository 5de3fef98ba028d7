/*
 * Draws and runs a strip of tabs along one of the control's four edges, with an optional page
 * widget behind each tab. Geometry starts from stripThickness and itemSize: ItemRect places the
 * headers, DisplayRect and PaneRect the area beside them, and painting and hit testing read the
 * same rectangles. Mouse and keys both end in changeSelection, which scrolls the tab into view,
 * shows its page and then emits SelChanged. When the tabs overflow, first_ is the first one shown,
 * and scrollOffset turns it into pixels. Themed painting renders each part as if for tabs at the
 * top, then flips or turns the image.
 */
#include "guictl/tab_ctrl.h"

#include "guictl/mapping.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace gui {
namespace {

// Shared by all controls of the process; IsThemed combines it with the control's own switch.
std::atomic<bool> g_themeActive{true};

constexpr int32_t kTabMargin = 2;  // the tabs' distance from the control's edges
constexpr int32_t kTabPadding = 6; // text to item edge
constexpr int32_t kImageStep = 19; // an image and its gap

// Rows [from, from + count) written back in reverse order from row `to` on.
void flipRows(QImage& image, int32_t from, int32_t count, int32_t to) {
    from = std::max(0, from);
    count = std::min(count, image.height() - from);
    // A target range that does not fit leaves the image as it is, rather than being cut short.
    if (count <= 0 || to < 0 || to + count > image.height()) return;
    const qsizetype bytes = image.bytesPerLine();
    // The rows go through a copy because source and target may overlap: with 6 rows from 3 to 2,
    // writing in place would overwrite rows still to be read.
    std::vector<uchar> rows(size_t(bytes) * size_t(count));
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(&rows[size_t(i) * size_t(bytes)], image.constScanLine(from + i), size_t(bytes));
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(image.scanLine(to + i), &rows[size_t(count - 1 - i) * size_t(bytes)],
                    size_t(bytes));
}

// Rows become columns: pixel (x, y) goes to (y, x).
QImage transposed(const QImage& image) {
    // Pixels are read and written as QRgb, so the image must have a 32-bit format, as
    // RenderThemedPart's RGB32 image does.
    QImage out(image.height(), image.width(), image.format());
    for (int32_t y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int32_t x = 0; x < image.width(); ++x)
            reinterpret_cast<QRgb*>(out.scanLine(x))[y] = row[x];
    }
    return out;
}

QTabBar::Shape shapeOf(int32_t orientation) {
    switch (orientation) {
    case CMmiTabCtrl::kBottom:
        return QTabBar::RoundedSouth;
    case CMmiTabCtrl::kLeft:
        return QTabBar::RoundedWest;
    case CMmiTabCtrl::kRight:
        return QTabBar::RoundedEast;
    default:
        return QTabBar::RoundedNorth;
    }
}

} // namespace

bool IsThemeActive() {
    return g_themeActive.load();
}

// Repaints nothing by itself; controls pick up the new value at their next paint.
void SetThemeActive(bool active) {
    g_themeActive.store(active);
}

CMmiTabCtrl::CMmiTabCtrl(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is held, and the hot tab would not follow
    // the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer erases the background, so paintEvent has to fill the whole control first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The loop takes the members' addresses so that it can both store the new button and tell
    // which of the two it is making. The arrows refuse focus, so clicking them leaves the keyboard
    // where it was.
    for (QToolButton** arrow : {&arrowLeft_, &arrowRight_}) {
        *arrow = new QToolButton(this);
        (*arrow)->setArrowType(arrow == &arrowLeft_ ? Qt::LeftArrow : Qt::RightArrow);
        (*arrow)->setFocusPolicy(Qt::NoFocus);
        (*arrow)->setAutoRepeat(true);
        (*arrow)->hide();
    }
    connect(arrowLeft_, &QToolButton::clicked, this, [this] { scrollBy(-1); });
    connect(arrowRight_, &QToolButton::clicked, this, [this] { scrollBy(1); });
}

CMmiTabCtrl::~CMmiTabCtrl() = default;

int32_t CMmiTabCtrl::AddTab(const QString& text, QWidget* page, int32_t image) {
    // A page that is already a child of this control keeps its visibility; any other is adopted
    // and hidden until its tab is shown.
    if (page && page->parentWidget() != this) {
        page->setParent(this);
        page->hide();
    }
    tabs_.push_back(Tab{text, image, page});
    // One more tab may be the one that overflows the strip, so the arrows are worked out again.
    // The selection does not change.
    placeArrows();
    update();
    return GetTabCount() - 1;
}

// Selection by the program: unlike changeSelection it emits no signal, and it shows the page again
// even when the tab is already current.
void CMmiTabCtrl::SelectTab(int32_t index) {
    if (index < 0 || index >= GetTabCount()) return;
    current_ = index;
    ensureVisible(index);
    update();
    ShowTab(index, true);
}

// Hides the pages of all other tabs whether or not the given one is to be shown, so at most one
// tab's page stays visible. Showing also resizes the page to the current PageRect and gives it the
// keyboard focus.
void CMmiTabCtrl::ShowTab(int32_t index, bool show) {
    if (index < 0 || index >= GetTabCount()) return; // an unknown tab changes nothing
    for (int32_t i = 0; i < GetTabCount(); ++i)
        if (i != index && tabs_[size_t(i)].page) tabs_[size_t(i)].page->hide();
    QWidget* page = tabs_[size_t(index)].page;
    if (!page) return;
    if (show) {
        page->setGeometry(PageRect());
        page->show();
        page->setFocus();
        currentPage_ = index;
    } else {
        page->hide();
    }
}

QWidget* CMmiTabCtrl::GetTabWindow(int32_t index) const {
    return index >= 0 && index < GetTabCount() ? tabs_[size_t(index)].page.data() : nullptr;
}

QString CMmiTabCtrl::GetTabText(int32_t index) const {
    return index >= 0 && index < GetTabCount() ? tabs_[size_t(index)].text : QString();
}

int32_t CMmiTabCtrl::GetTabImage(int32_t index) const {
    return index >= 0 && index < GetTabCount() ? tabs_[size_t(index)].image : -1;
}

void CMmiTabCtrl::SetImageList(const MmiImageList& images) {
    images_ = images;
    placeArrows();
    update();
}

void CMmiTabCtrl::SetTabStyle(uint32_t style) {
    // Other style bits are dropped, so GetOrientation depends on these two alone.
    style_ = style & (kTabBottom | kTabVertical);
    placeArrows();
    update();
}

int32_t CMmiTabCtrl::GetOrientation() const {
    // With vertical tabs the bottom bit means the far side: both bits give right, the vertical bit
    // alone gives left.
    if (style_ & kTabVertical) return style_ & kTabBottom ? kRight : kLeft;
    return style_ & kTabBottom ? kBottom : kTop;
}

void CMmiTabCtrl::SetThemedPainting(bool on) {
    themedPainting_ = on;
    update();
}

bool CMmiTabCtrl::IsThemed() const {
    return themedPainting_ && IsThemeActive();
}

int32_t CMmiTabCtrl::stripThickness() const {
    const QFontMetrics metrics(font());
    // The first image's height stands for the whole list, which therefore should hold images of
    // one size. A 15 pixel font with 16 pixel images gives 16 + 6 = 22.
    const int32_t image = images_.isEmpty() ? 0 : images_.first().height();
    return std::max<int32_t>(metrics.height(), image) + kTabPadding;
}

// A text 48 pixels wide needs 48 + 2 * 6 = 60, or 79 with an image. An image index outside the
// list counts as no image, here as in the drawing code.
QSize CMmiTabCtrl::itemSize(int32_t index) const {
    const Tab& tab = tabs_[size_t(index)];
    const QFontMetrics metrics(font());
    const bool image = tab.image >= 0 && tab.image < images_.size();
    const int32_t along =
        metrics.horizontalAdvance(tab.text) + 2 * kTabPadding + (image ? kImageStep : 0);
    return QSize(along, stripThickness()); // as a top tab: along × across
}

QRect CMmiTabCtrl::ItemRect(int32_t index) const {
    if (index < 0 || index >= GetTabCount()) return QRect();
    const int32_t orientation = GetOrientation();
    const bool vertical = orientation == kLeft || orientation == kRight;
    const int32_t across = stripThickness();
    // Scrolled-off tabs get positions before the control's edge: with tabs 100 wide and first_ at
    // 2, tab 0 starts at 2 - 200 = -198 and tab 2 at 2.
    int32_t along = kTabMargin - scrollOffset();
    for (int32_t i = 0; i < index; ++i)
        along += itemSize(i).width();
    const int32_t length = itemSize(index).width();
    switch (orientation) {
    case kBottom:
        return QRect(along, height() - kTabMargin - across, length, across);
    case kLeft:
        return QRect(kTabMargin, along, across, length);
    case kRight:
        return QRect(width() - kTabMargin - across, along, across, length);
    default:
        (void)vertical;
        return QRect(along, kTabMargin, length, across);
    }
}

// With a strip 22 thick at the top, the tabs fill rows 2 to 23 and the display area starts at 2 +
// 22 + 2 = 26.
QRect CMmiTabCtrl::DisplayRect() const {
    // Right and bottom exclusive, as the tab control computes its display area.
    int32_t left = 4, top = 4, right = width() - 4, bottom = height() - 4;
    const int32_t across = stripThickness();
    switch (GetOrientation()) {
    case kBottom:
        bottom = height() - kTabMargin - across - 3;
        break;
    case kLeft:
        left = kTabMargin + across + 1;
        break;
    case kRight:
        right = width() - kTabMargin - across - 3;
        break;
    default:
        top = kTabMargin + across + 2;
        break;
    }
    // The two-point QRect constructor takes inclusive corners, hence the - 1 on both exclusive
    // edges.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Takes back the gap DisplayRect left, so that the frame touches the tabs: with a top strip of 22
// the display area starts at 26 and the pane at 24, right below the tabs' last row 23. The offsets
// here and in DisplayRect have to change together.
QRect CMmiTabCtrl::PaneRect() const {
    const QRect display = DisplayRect();
    int32_t left = 0, top = 0, right = width(), bottom = height();
    switch (GetOrientation()) {
    case kBottom:
        bottom = display.top() + display.height() + 3;
        break;
    case kLeft:
        left = display.left() - 1;
        break;
    case kRight:
        right = display.left() + display.width() + 3;
        break;
    default:
        top = display.top() - 2;
        break;
    }
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRect CMmiTabCtrl::PageRect() const {
    // Under the tabs at the top; with tabs at the bottom or the sides the display area, as the
    // top formula would put the page past the control.
    if (GetOrientation() != kTop) return DisplayRect();
    const QRect first = ItemRect(0);
    // top() + height() is the row after the tab, where QRect::bottom() would be its last row.
    // Without tabs the page starts at row 1.
    const int32_t bottom = first.isNull() ? 0 : first.top() + first.height();
    // In a 300 x 200 control with a strip of 22, bottom is 24 and the page becomes 296 x 172 at
    // (1, 25).
    return QRect(1, bottom + 1, width() - 4, height() - bottom - 4);
}

// Used for both clicks and the hot tab, so what lights up is what a press selects.
int32_t CMmiTabCtrl::tabAt(const QPoint& point) const {
    if (TabsOverflow() && point.x() >= arrowsLeft()) return -1; // under the arrows
    for (int32_t i = first_; i < GetTabCount(); ++i)
        if (ItemRect(i).contains(point)) return i;
    return -1;
}

// Sums the widths itself instead of asking ItemRect, which needs scrollOffset, which calls this
// method: that would recurse without end. In a control 300 wide, tabs of 296 pixels together still
// fit and 297 overflow. Tabs at the sides do not scroll.
bool CMmiTabCtrl::TabsOverflow() const {
    const int32_t orientation = GetOrientation();
    if (orientation == kLeft || orientation == kRight || tabs_.empty()) return false;
    int32_t along = kTabMargin;
    for (int32_t i = 0; i < GetTabCount(); ++i)
        along += itemSize(i).width();
    return along > width() - kTabMargin;
}

// Zero whenever the tabs fit, even if first_ has not been reset yet.
int32_t CMmiTabCtrl::scrollOffset() const {
    if (!TabsOverflow()) return 0;
    int32_t offset = 0;
    for (int32_t i = 0; i < first_ && i < GetTabCount(); ++i)
        offset += itemSize(i).width();
    return offset;
}

// The arrows' left edge: two squares of the strip's thickness at its right end.
int32_t CMmiTabCtrl::arrowsLeft() const {
    return width() - kTabMargin - 2 * stripThickness();
}

void CMmiTabCtrl::scrollBy(int32_t step) {
    const int32_t last = GetTabCount() - 1;
    if (step < 0 && first_ > 0) --first_;
    // Right: until the last tab ends before the arrows.
    if (step > 0 && first_ < last) {
        const QRect end = ItemRect(last);
        // With five tabs of 100 in a width of 300 and a strip of 22, the arrows start at 254. The
        // last tab ends at 502 unscrolled and at 202 once first_ is 3, where scrolling stops.
        if (end.left() + end.width() > arrowsLeft()) ++first_;
    }
    placeArrows();
    update();
}

void CMmiTabCtrl::ensureVisible(int32_t index) {
    if (index < 0 || index >= GetTabCount()) return;
    if (!TabsOverflow()) {
        first_ = 0;
        return;
    }
    // A tab scrolled off on the left becomes the first one shown.
    if (index < first_) first_ = index;
    // Each step moves all tabs, so the rectangle is fetched anew every round. With tabs of 100 and
    // arrows at 254, tab 3 ends at 402, 302 and then 202, so first_ stops at 2. The loop ends at
    // index itself, so a tab wider than the room is shown from its start.
    while (first_ < index) {
        const QRect r = ItemRect(index);
        if (r.left() + r.width() <= arrowsLeft()) break;
        ++first_;
    }
    placeArrows();
}

// Has to run after each change to the tabs, images, style, size or first_, as the arrows' place,
// visibility and enabled state all follow from these.
void CMmiTabCtrl::placeArrows() {
    if (!arrowLeft_) return;
    const bool over = TabsOverflow();
    // Reset before the left arrow's state is set from it below; a strip that fits again must start
    // at its first tab.
    if (!over) first_ = 0;
    const int32_t side = stripThickness();
    const int32_t top = GetOrientation() == kBottom ? height() - kTabMargin - side : kTabMargin;
    arrowLeft_->setGeometry(arrowsLeft(), top, side, side);
    arrowRight_->setGeometry(arrowsLeft() + side, top, side, side);
    arrowLeft_->setEnabled(first_ > 0);
    const QRect end = over ? ItemRect(GetTabCount() - 1) : QRect();
    arrowRight_->setEnabled(over && end.left() + end.width() > arrowsLeft());
    arrowLeft_->setVisible(over);
    arrowRight_->setVisible(over);
}

int32_t CMmiTabCtrl::HotTab() const {
    // mouse_ keeps its last position after the pointer has left, so it counts only while
    // mouseInside_ is set.
    return mouseInside_ ? tabAt(mouse_) : -1;
}

// Lists the parts in drawing order: the pane, the other tabs, then the selected tab, which is
// larger and has to cover its neighbours and the pane's edge. Tabs before first_ are left out, the
// selected one included.
std::vector<CMmiTabCtrl::PaintStep> CMmiTabCtrl::PlanPaint() const {
    const int32_t orientation = GetOrientation();
    const uint32_t mirrored =
        orientation == kBottom || orientation == kRight ? uint32_t(kPartMirrored) : 0u;
    const uint32_t vertical =
        orientation == kLeft || orientation == kRight ? uint32_t(kPartVertical) : 0u;
    std::vector<PaintStep> steps;
    steps.push_back({-1, PaneRect(), kPartPane | mirrored | vertical});
    if (tabs_.empty()) return steps;
    const int32_t hot = HotTab();
    for (int32_t i = first_; i < GetTabCount(); ++i) {
        if (i == current_) continue;
        QRect r = ItemRect(i);
        // One column more, so that a left tab meets the pane's first column: with a strip of 22
        // the tab covers 2 to 23 and the pane starts at 24.
        if (orientation == kLeft) r.setWidth(r.width() + 1);
        steps.push_back({i, r, (i == hot ? uint32_t(kPartHot) : 0u) | mirrored | vertical});
    }
    if (current_ >= first_ && current_ < GetTabCount()) {
        // Grown by 2 on each side. At the top one row is taken back: an item on rows 2 to 23
        // becomes 0 to 24, overlapping just the pane's first row.
        QRect r = ItemRect(current_).adjusted(-2, -2, 2, 2);
        if (orientation == kTop) r.setBottom(r.bottom() - 1);
        steps.push_back({current_, r, kPartSelected | mirrored | vertical});
    }
    return steps;
}

void CMmiTabCtrl::DrawThemeBackground(QImage& image, int32_t part, int32_t state,
                                      const QRect& rect) const {
    // The style object is made at the first themed paint and kept. It is an instance of the
    // control's own, of the same kind as the application's style, with Fusion as the fallback.
    if (!theme_) {
        QStyle* style = QStyleFactory::create(QApplication::style()->name());
        const_cast<CMmiTabCtrl*>(this)->theme_.reset(
            style ? style : QStyleFactory::create(QStringLiteral("Fusion")));
    }
    if (!theme_) return; // the part stays unpainted
    QPainter p(&image);
    if (part == kThemePane) {
        QStyleOptionTabWidgetFrame frame;
        frame.initFrom(this);
        // Set after initFrom, which fills in the widget's own rectangle.
        frame.rect = rect;
        frame.shape = QTabBar::RoundedNorth;
        frame.lineWidth = theme_->pixelMetric(QStyle::PM_DefaultFrameWidth);
        theme_->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &p, this);
    } else if (part == kThemeTab) {
        QStyleOptionTab tab;
        tab.initFrom(this);
        tab.rect = rect;
        // The shape stays at the top for every orientation, because RenderThemedPart flips and
        // turns the finished image.
        tab.shape = QTabBar::RoundedNorth;
        tab.position = QStyleOptionTab::Middle;
        // Replaces the state initFrom took from the whole widget, whose focus or hover would
        // otherwise show on each tab.
        tab.state = QStyle::State_Enabled;
        if (state == kStateSelected) tab.state |= QStyle::State_Selected;
        if (state == kStateHot) tab.state |= QStyle::State_MouseOver;
        theme_->drawControl(QStyle::CE_TabBarTabShape, &tab, &p, this);
    }
}

void CMmiTabCtrl::drawTabContent(QPainter& p, int32_t index, const QRect& item,
                                 uint32_t flags) const {
    if (index < 0 || index >= GetTabCount()) return;
    const Tab& tab = tabs_[size_t(index)];
    const bool selected = flags & kPartSelected, mirrored = flags & kPartMirrored;
    const int32_t itemBottom = item.top() + item.height();
    int32_t left = item.left(), right = item.left() + item.width();
    // Offset from the item's top: 5 for a plain tab, 3 when selected, 3 when mirrored and 4 when
    // both.
    const int32_t top = item.top() + 2 + (mirrored ? 1 : 0) + (selected ? 1 : mirrored ? 0 : 3);
    // A selected item arrives one row taller than its image, so - 1 ends the fill exactly at the
    // image's last row.
    const int32_t bottom = selected ? itemBottom - 1 : itemBottom + 2;
    if (selected && bottom > top)
        p.fillRect(QRect(left, top, right - left, bottom - top), QColor::fromRgb(kSelectedFace));
    left += mirrored ? 3 : 6;
    if (tab.image >= 0 && tab.image < images_.size()) {
        p.drawPixmap(QPoint(left + (selected ? 2 : 0), top - 2 + (selected ? 2 : 0)),
                     images_.at(tab.image));
        left += kImageStep;
    } else {
        // Evens out the case without an image. A 48 pixel text has an item 60 wide and gets 4 to
        // 55; with an image the item is 79 wide and the text gets 25 to 76. Both leave 51 pixels,
        // so a plain top tab shows its text without an ellipsis.
        left -= 2;
        right -= 2;
    }
    if (tab.text.isEmpty()) return;
    right -= 3;
    p.setFont(font());
    p.setPen(SysColor(kColorBtnText));
    // Shortened beforehand to the room left; the width is held at 0 or more for items narrower
    // than their margins.
    const QString fitted =
        QFontMetrics(font()).elidedText(tab.text, Qt::ElideRight, std::max(0, right - left));
    QRect text(QPoint(left, top), QPoint(right - 1, bottom - 1));
    text.translate(mirrored ? -1 : 0, selected ? 1 : -1);
    DrawWinText(p, text, fitted, kDtCenter | kDtVCenter | kDtSingleLine | kDtNoPrefix);
}

// Works in the coordinates of a top tab throughout: side tabs get an image with width and height
// swapped, which the transposition at the end turns to fit rect again.
QImage CMmiTabCtrl::RenderThemedPart(int32_t tab, const QRect& rect, uint32_t flags) const {
    const bool pane = flags & kPartPane, selected = flags & kPartSelected;
    const bool mirrored = flags & kPartMirrored, vertical = flags & kPartVertical;
    QSize size = rect.size();
    if (vertical) size.transpose();
    QImage work(size, QImage::Format_RGB32);
    // A control too small for the part gives an empty size and a null image, which must not reach
    // the painters.
    if (work.isNull()) return work;
    work.fill(SysColor(kColorBtnFace)); // what the theme leaves transparent shows the dialog
    QRect drawing(QPoint(0, 0), size);
    // Drawn one row taller than the image, so that the shape's lowest row is cut off and the
    // selected tab stays open towards the pane.
    if (selected) drawing.setHeight(drawing.height() + 1);
    const int32_t state = pane                 ? 0
                          : selected           ? kStateSelected
                          : (flags & kPartHot) ? kStateHot
                                               : kStateNormal;
    DrawThemeBackground(work, pane ? kThemePane : kThemeTab, state, drawing);
    // Left tabs take their content before the turn, the others after the mirroring, so that
    // no text stands upside down.
    const bool contentFirst = vertical && !mirrored;
    if (!pane && contentFirst) {
        QPainter p(&work);
        drawTabContent(p, tab, drawing, flags);
    }
    if (mirrored) {
        // A tab is flipped whole. Of a pane 100 rows high, rows 3 to 98 are reversed and the outer
        // rows stay: row 98 lands on row 3, or on row 2 for a right control, which the turn makes
        // one column further left.
        const int32_t h = size.height();
        if (!pane)
            flipRows(work, 0, h, 0);
        else if (vertical)
            flipRows(work, 3, h - 4, 2); // a right control's pane lands one row higher
        else
            flipRows(work, 3, h - 4, 3);
    }
    if (!pane && !contentFirst) {
        QPainter p(&work);
        drawTabContent(p, tab, drawing, flags);
    }
    return vertical ? transposed(work) : work;
}

// Lets the widget's own style draw the real orientation through shapeOf, so no image is flipped or
// turned here.
void CMmiTabCtrl::paintUnthemed(QPainter& p) {
    QStyle* s = style();
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = PaneRect();
    frame.shape = shapeOf(GetOrientation());
    frame.lineWidth = s->pixelMetric(QStyle::PM_DefaultFrameWidth);
    s->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &p, this);
    const auto drawTab = [&](int32_t i) {
        const Tab& tab = tabs_[size_t(i)];
        QStyleOptionTab option;
        option.initFrom(this);
        // Set after initFrom, like the shape, since initFrom overwrites the rectangle.
        option.rect = ItemRect(i);
        option.shape = shapeOf(GetOrientation());
        option.text = tab.text;
        if (tab.image >= 0 && tab.image < images_.size()) {
            option.icon = QIcon(images_.at(tab.image));
            option.iconSize = images_.at(tab.image).size();
        }
        option.position = GetTabCount() == 1       ? QStyleOptionTab::OnlyOneTab
                          : i == 0                 ? QStyleOptionTab::Beginning
                          : i == GetTabCount() - 1 ? QStyleOptionTab::End
                                                   : QStyleOptionTab::Middle;
        if (i == current_) option.state |= QStyle::State_Selected;
        if (i == HotTab()) option.state |= QStyle::State_MouseOver;
        s->drawControl(QStyle::CE_TabBarTab, &option, &p, this);
    };
    for (int32_t i = first_; i < GetTabCount(); ++i)
        if (i != current_) drawTab(i);
    // Drawn last, so that a style that enlarges the selected tab can cover its neighbours.
    if (current_ >= first_ && current_ < GetTabCount()) drawTab(current_);
}

void CMmiTabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), SysColor(kColorBtnFace));
    if (!IsThemed()) {
        paintUnthemed(p);
        return;
    }
    for (const PaintStep& step : PlanPaint())
        p.drawImage(step.rect.topLeft(), RenderThemedPart(step.tab, step.rect, step.flags));
}

// The path for user input. Selecting the current tab again or stepping past either end does
// nothing and emits nothing.
void CMmiTabCtrl::changeSelection(int32_t index) {
    if (index < 0 || index >= GetTabCount() || index == current_) return;
    current_ = index;
    ensureVisible(index);
    update();
    // The strip of tab headers in the parent, where the selected tab reaches past the control.
    if (QWidget* parent = parentWidget()) {
        // geometry() is in the parent's coordinates, as parent->update needs. For a control at y =
        // 10 with a strip of 22 this covers rows 6 to 35.
        QRect strip = geometry().adjusted(-4, -4, 4, 4);
        strip.setHeight(stripThickness() + 8);
        parent->update(strip);
    }
    // Shown before the signal, so that receivers already find the new page in place.
    ShowTab(index, true);
    emit SelChanged(index);
}

void CMmiTabCtrl::mousePressEvent(QMouseEvent* event) {
    // Kept for the release, which emits Clicked only after a left press on a tab; any other button
    // clears it.
    pressed_ = event->button() == Qt::LeftButton ? tabAt(event->position().toPoint()) : -1;
    if (pressed_ >= 0) changeSelection(pressed_);
    QWidget::mousePressEvent(event);
}

void CMmiTabCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ >= 0 && event->button() == Qt::LeftButton) {
        pressed_ = -1;
        // Pressing the tab that is already selected changes nothing and leaves the focus on the
        // strip; this hands it to the page.
        ShowTab(current_, true);
        emit Clicked();
    }
    QWidget::mouseReleaseEvent(event);
}

void CMmiTabCtrl::mouseMoveEvent(QMouseEvent* event) {
    // Has to be read before mouse_ changes. Comparing the two results limits repainting to moves
    // that reach another tab.
    const int32_t before = HotTab();
    mouse_ = event->position().toPoint();
    mouseInside_ = true;
    if (HotTab() != before) update();
    QWidget::mouseMoveEvent(event);
}

void CMmiTabCtrl::leaveEvent(QEvent* event) {
    const int32_t before = HotTab();
    mouseInside_ = false;
    if (before >= 0) update();
    QWidget::leaveEvent(event);
}

void CMmiTabCtrl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        // At the first or last tab the key is used up without effect; the selection does not wrap
        // round.
        changeSelection(current_ - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        changeSelection(current_ + 1);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CMmiTabCtrl::placeCurrentPage() {
    if (QWidget* page = GetTabWindow(currentPage_)) page->setGeometry(PageRect());
}

// Acts on the page last shown by ShowTab, and does nothing before there is one. Showing goes
// through ShowTab and so also resizes and focuses the page.
void CMmiTabCtrl::positionChanged(bool showFlag) {
    if (currentPage_ < 0) return;
    if (showFlag)
        ShowTab(currentPage_, true);
    else if (QWidget* page = GetTabWindow(currentPage_))
        page->hide();
}

void CMmiTabCtrl::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeCurrentPage();
    positionChanged(false);
}

void CMmiTabCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can make the arrows appear or vanish, and a narrower control can push the
    // selected tab beneath them, so both are worked out again.
    placeArrows();
    ensureVisible(current_);
    positionChanged(false);
}

void CMmiTabCtrl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    positionChanged(true);
}

void CMmiTabCtrl::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    positionChanged(false);
}

} // namespace gui
