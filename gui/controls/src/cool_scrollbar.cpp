/*
 * Gives the bars of a scroll area their own thickness, arrow length and flat look.
 * EnableCoolScrollbars checks its arguments, then puts a separate CMmiCoolScrollStyle on each
 * chosen bar, with the area as its owner. Painting and mouse hits both take their rectangles from
 * subControlRect, which gets them from partsOf, so what is drawn and what is clicked agree. The
 * normal style leaves the drawing to the base style but keeps the sizes and rectangles from here.
 */
#include "guictl/cool_scrollbar.h"

#include "guictl/mapping.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace gui {
namespace {

// A fresh instance of the program's style: the proxy owns its base.
QStyle* programStyle() {
    // The application's own style object must not be passed on, as the proxy would delete it. A
    // name the factory does not know falls back to Fusion.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    return base ? base : QStyleFactory::create(QStringLiteral("Fusion"));
}

struct BarParts {
    QRect sub, add, groove, slider, subPage, addPage;
};

// Divides the bar into its parts. A horizontal bar 234 long with arrows of 17 has a groove of 200;
// for values 0 to 100 and a page of 25 the slider is 200 * 25 / 125 = 40 long. At value 50 it
// stands 80 into the groove, with 80 left on either side for the page areas.
BarParts partsOf(const QStyleOptionSlider& bar, int32_t arrowLength, int32_t sliderMin) {
    BarParts parts;
    const QRect r = bar.rect;
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    // On a bar too short for both arrows each takes half: a length of 20 with arrows of 17 gives
    // 10 and 10, and no groove.
    const int arrow = std::max(0, std::min<int>(arrowLength, length / 2));
    if (horizontal) {
        parts.sub = QRect(r.left(), r.top(), arrow, r.height());
        parts.add = QRect(r.left() + r.width() - arrow, r.top(), arrow, r.height());
        parts.groove = QRect(r.left() + arrow, r.top(), r.width() - 2 * arrow, r.height());
    } else {
        parts.sub = QRect(r.left(), r.top(), r.width(), arrow);
        parts.add = QRect(r.left(), r.top() + r.height() - arrow, r.width(), arrow);
        parts.groove = QRect(r.left(), r.top() + arrow, r.width(), r.height() - 2 * arrow);
    }
    const int groove = horizontal ? parts.groove.width() : parts.groove.height();
    // In 64 bits, because the distance between two int limits, and its product with the groove
    // below, may not fit an int.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    // With nothing to scroll the slider fills the groove.
    int sliderLength = groove;
    if (range > 0) {
        sliderLength = int(qint64(groove) * bar.pageStep / (range + bar.pageStep));
        // The lower bound is itself capped at the groove, because std::clamp needs its lower bound
        // not above its upper one.
        sliderLength = std::clamp(sliderLength, std::min<int>(sliderMin, groove), groove);
    }
    // The slider can travel over the groove less its own length; upsideDown counts from the other
    // end.
    const int position = QStyle::sliderPositionFromValue(
        bar.minimum, bar.maximum, bar.sliderPosition, groove - sliderLength, bar.upsideDown);
    if (horizontal) {
        parts.slider = QRect(parts.groove.left() + position, r.top(), sliderLength, r.height());
        parts.subPage = QRect(parts.groove.left(), r.top(), position, r.height());
        parts.addPage =
            QRect(parts.slider.left() + sliderLength, r.top(),
                  parts.groove.left() + groove - parts.slider.left() - sliderLength, r.height());
    } else {
        parts.slider = QRect(r.left(), parts.groove.top() + position, r.width(), sliderLength);
        parts.subPage = QRect(r.left(), parts.groove.top(), r.width(), position);
        parts.addPage = QRect(r.left(), parts.slider.top() + sliderLength, r.width(),
                              parts.groove.top() + groove - parts.slider.top() - sliderLength);
    }
    return parts;
}

} // namespace

CMmiCoolScrollStyle::CMmiCoolScrollStyle(int32_t style, int32_t thickness, int32_t arrowLength)
    : QProxyStyle(programStyle()), style_(style), thickness_(thickness), arrowLength_(arrowLength) {
}

int32_t CMmiCoolScrollStyle::Thickness() const {
    // Zero or less means the standard extent. It is asked of the base style, because this style's
    // own pixelMetric would call Thickness again without end.
    return thickness_ > 0 ? thickness_ : baseStyle()->pixelMetric(PM_ScrollBarExtent);
}

int32_t CMmiCoolScrollStyle::ArrowLength() const {
    // Also asked of the base style, so that a thickness set for the bar does not change the
    // default arrow length.
    return arrowLength_ > 0 ? arrowLength_ : baseStyle()->pixelMetric(PM_ScrollBarExtent);
}

int CMmiCoolScrollStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                     const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent) return Thickness();
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect CMmiCoolScrollStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                          SubControl sub, const QWidget* widget) const {
    // Null when the option is not a slider's; such calls go to the base style.
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const BarParts parts =
        partsOf(*bar, ArrowLength(), QProxyStyle::pixelMetric(PM_ScrollBarSliderMin, bar, widget));
    switch (sub) {
    case SC_ScrollBarSubLine:
        return parts.sub;
    case SC_ScrollBarAddLine:
        return parts.add;
    case SC_ScrollBarGroove:
        return parts.groove;
    case SC_ScrollBarSlider:
        return parts.slider;
    case SC_ScrollBarSubPage:
        return parts.subPage;
    case SC_ScrollBarAddPage:
        return parts.addPage;
    default:
        return QRect();
    }
}

QStyle::SubControl CMmiCoolScrollStyle::hitTestComplexControl(ComplexControl control,
                                                              const QStyleOptionComplex* option,
                                                              const QPoint& pos,
                                                              const QWidget* widget) const {
    if (control != CC_ScrollBar)
        return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
    // The groove is not tried, since it covers the slider and both page areas and could hide them
    // from the test.
    for (const SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubLine, SC_ScrollBarAddLine,
                                 SC_ScrollBarSubPage, SC_ScrollBarAddPage})
        if (subControlRect(control, option, sub, widget).contains(pos)) return sub;
    return SC_None;
}

void CMmiCoolScrollStyle::drawComplexControl(ComplexControl control,
                                             const QStyleOptionComplex* option, QPainter* painter,
                                             const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar || style_ == kCsbNormal) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QPalette& palette = bar->palette;
    const QColor face = SysColor(kColorBtnFace, palette);
    const QColor shadow = SysColor(kColorBtnShadow, palette);
    const QColor hot = SysColor(kColorHighlight, palette);
    const bool enabled = bar->state & State_Enabled;
    // Only the hot-tracked style reacts to the mouse being over the bar; a pressed part is marked
    // in the flat style too.
    const bool tracking = style_ == kCsbHotTracked && (bar->state & State_MouseOver);
    painter->save();
    // The groove: a lighter face, as flat bars show it.
    painter->fillRect(bar->rect, face.lighter(106));
    const auto part = [&](SubControl sub, const QRect& rect) {
        if (rect.isEmpty()) return;
        const bool pressed = (bar->activeSubControls & sub) && (bar->state & State_Sunken);
        const bool isHot = tracking && (bar->activeSubControls & sub);
        QColor fill = sub == SC_ScrollBarSlider ? face.darker(112) : face;
        if (isHot) fill = hot.lighter(170);
        // Comes after the hot fill, so pressed wins when a part is both.
        if (pressed) fill = hot.lighter(140);
        painter->fillRect(rect, fill);
        painter->setPen(isHot || pressed ? hot : shadow);
        // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle, so it
        // is shrunk by one to keep the frame inside the part.
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
    };
    const QRect sub = subControlRect(control, bar, SC_ScrollBarSubLine, widget);
    const QRect add = subControlRect(control, bar, SC_ScrollBarAddLine, widget);
    part(SC_ScrollBarSubLine, sub);
    part(SC_ScrollBarAddLine, add);
    // A disabled bar, or one with nothing to scroll, shows no slider, although partsOf still gives
    // it a rectangle.
    if (enabled && bar->maximum > bar->minimum)
        part(SC_ScrollBarSlider, subControlRect(control, bar, SC_ScrollBarSlider, widget));
    const bool horizontal = bar->orientation == Qt::Horizontal;
    QStyleOption arrow = *bar;
    // Only the enabled bit is passed on, so the base style does not draw the arrow itself as
    // pressed or hovered.
    arrow.state = enabled ? State_Enabled : State_None;
    // A quarter is taken off every side: a 16 by 16 button gets an 8 by 8 arrow in its middle.
    arrow.rect =
        sub.adjusted(sub.width() / 4, sub.height() / 4, -sub.width() / 4, -sub.height() / 4);
    proxy()->drawPrimitive(horizontal ? PE_IndicatorArrowLeft : PE_IndicatorArrowUp, &arrow,
                           painter, widget);
    arrow.rect =
        add.adjusted(add.width() / 4, add.height() / 4, -add.width() / 4, -add.height() / 4);
    proxy()->drawPrimitive(horizontal ? PE_IndicatorArrowRight : PE_IndicatorArrowDown, &arrow,
                           painter, widget);
    painter->restore();
}

bool EnableCoolScrollbars(QAbstractScrollArea* area, int32_t bar, int32_t style, int32_t width,
                          int32_t length) {
    // Every argument is checked before a bar is touched, so a refused call changes nothing.
    if (!area || (bar != kSbHorizontal && bar != kSbVertical && bar != kSbBoth)) return false;
    if (style < kCsbNormal || style > kCsbHotTracked) return false;
    if (!CMmiCoolScrollStyle::IsValidSize(width) || !CMmiCoolScrollStyle::IsValidSize(length))
        return false;
    const auto give = [&](QScrollBar* scrollBar) {
        auto* cool = new CMmiCoolScrollStyle(style, width, length);
        // Read before setStyle replaces it. On a bar without a style of its own this is the
        // application's style, which must not be deleted.
        QStyle* old = scrollBar->style();
        scrollBar->setStyle(cool);
        // A bar does not own its style: the area does, and ends it after its bars.
        cool->setParent(area);
        // Only a style that an earlier call made for this area is deleted, and only after the bar
        // has the new one. Repeated calls thus do not pile up styles.
        if (dynamic_cast<CMmiCoolScrollStyle*>(old) && old->parent() == area) delete old;
        // Qt reports the mouse over a widget to its style, and repaints on entering and leaving,
        // only with this attribute.
        scrollBar->setAttribute(Qt::WA_Hover, style == kCsbHotTracked);
        scrollBar->updateGeometry();
    };
    if (bar == kSbHorizontal || bar == kSbBoth) give(area->horizontalScrollBar());
    if (bar == kSbVertical || bar == kSbBoth) give(area->verticalScrollBar());
    // The area lays out its bars and viewport again at the new thickness.
    QEvent layout(QEvent::LayoutRequest);
    // Sent, not posted, so the new layout is in place when the function returns.
    QCoreApplication::sendEvent(area, &layout);
    return true;
}

const CMmiCoolScrollStyle* CoolScrollStyleOf(const QScrollBar* bar) {
    // Null also for a bar that still has an ordinary style.
    return bar ? dynamic_cast<const CMmiCoolScrollStyle*>(bar->style()) : nullptr;
}

int32_t SystemScrollBarWidth() {
    // Asks the application's style, so a thickness given to single bars does not show here.
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

int32_t SystemScrollArrowHeight() {
    // The arrow buttons of the program's style are square.
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

} // namespace gui
