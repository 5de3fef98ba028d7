// The lists' wide scroll bars: one proxy style drawn over the program's style that gives a
// scroll bar its thickness and arrow-button length and draws it normal, flat, or flat with the
// part under the mouse hot-tracked. Ordinary scroll-bar use (ranges, steps, dragging, wheels)
// stays the scroll bar's own.
#pragma once
#include <QProxyStyle>

#include <cstdint>

class QAbstractScrollArea;
class QScrollBar;

namespace gui {

enum CoolScrollBar : int32_t { kSbHorizontal = 0, kSbVertical = 1, kSbBoth = 3 };
enum CoolScrollStyle : int32_t { kCsbNormal = 0, kCsbFlat = 1, kCsbHotTracked = 2 };

class CMmiCoolScrollStyle : public QProxyStyle {
  public:
    // Sizes from -8 to 256 except 0 are taken; a negative one keeps the program style's own
    // size. Anything else is refused (false, nothing changes).
    static bool IsValidSize(int32_t size) { return size >= -8 && size <= 256 && size != 0; }

    CMmiCoolScrollStyle(int32_t style, int32_t thickness, int32_t arrowLength);

    int32_t Style() const { return style_; }
    // The thickness and arrow length in use (the program style's where the size is negative).
    int32_t Thickness() const;
    int32_t ArrowLength() const;

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& pos, const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;

  private:
    int32_t style_;
    int32_t thickness_;
    int32_t arrowLength_;
};

// Gives the bars of `area` (0 horizontal, 1 vertical, 3 both) the style (0 normal, 1 flat,
// 2 flat and hot-tracked), thickness and arrow-button length. False for a null area, an
// unknown bar or style, or a size the kit refuses; then nothing changes.
bool EnableCoolScrollbars(QAbstractScrollArea* area, int32_t bar, int32_t style, int32_t width,
                          int32_t length);
// The style a scroll bar was given, or null.
const CMmiCoolScrollStyle* CoolScrollStyleOf(const QScrollBar* bar);

// What every caller passes: twice the system's vertical scroll-bar width and one and a half
// times its arrow height.
int32_t SystemScrollBarWidth();
int32_t SystemScrollArrowHeight();

} // namespace gui
