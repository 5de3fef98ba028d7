/*
 * Draws a push button by itself: a coloured badge, a picture from an image list, a caption and a
 * focus frame. SetDevice replaces the button's contents and zeroes the cached font size. The next
 * paintEvent with a caption takes the rectangles from ComputeLayout, lets FitFontPoints choose the
 * largest size that fits the text rectangle, and keeps that font until SetDevice zeroes the size
 * again. Tooltip text and its active flag are stored apart, so a text can be hidden without being
 * lost.
 */
#include "guictl/device_button.h"

#include "guictl/owner_draw.h"

#include <QFontMetrics>
#include <QPainter>

namespace gui {
namespace {

// Points in ascending order. FitFontPoints stops at the first size that is too big, so an entry
// out of order would hide those after it.
constexpr int32_t kSizes[] = {4,  6,  8,  10, 12, 14, 16, 18, 20, 22,
                              24, 26, 28, 30, 32, 34, 36, 48, 60, 72};

} // namespace

CTkDevice::CTkDevice(QWidget* parent)
    : QPushButton(parent), textColour_(ToColorRef(SysColor(kColorWindowText))),
      badgeColour_(ToColorRef(SysColor(kColorBtnFace))) {}

void CTkDevice::SetDevice(const QString& caption, const std::optional<QString>& toolTip,
                          int32_t imageIndex, COLORREF textColour, COLORREF badgeColour,
                          int32_t kind, int32_t number) {
    // A reset ignores the picture, colours and tooltip passed in and goes back to the system
    // colours, but the caption is still taken over below.
    if (kind == kResetKind) {
        kind_ = 0;
        number_ = 0;
        textColour_ = ToColorRef(SysColor(kColorWindowText));
        badgeColour_ = ToColorRef(SysColor(kColorBtnFace));
        image_ = -1;
        SetToolTipText(QString(), true);
    } else {
        kind_ = kind;
        number_ = number;
        image_ = imageIndex;
        if (textColour != kKeepColour) textColour_ = textColour;
        if (badgeColour != kKeepColour) badgeColour_ = badgeColour;
        // A non-empty text wins, then a number from 1 up, padded to six digits (42 gives 000042).
        // An empty text clears the tooltip; no text at all together with a number below 1 leaves
        // the old one.
        if (toolTip && !toolTip->isEmpty())
            SetToolTipText(*toolTip, true);
        else if (number >= 1)
            SetToolTipText(QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0')), true);
        else if (toolTip)
            SetToolTipText(QString(), true);
    }
    setText(caption);
    fontPoints_ = 0;
    font_ = LogFont();
    update();
}

void CTkDevice::SetImageList(const MmiImageList& images) {
    images_ = images;
    update();
}

void CTkDevice::SetToolTipText(const std::optional<QString>& text, bool activate) {
    if (!text) return;
    toolTip_ = *text;
    toolTipActive_ = activate;
    applyToolTip();
}

void CTkDevice::applyToolTip() {
    setToolTip(toolTipActive_ ? toolTip_ : QString());
}

LogFont CTkDevice::SizedFont(int32_t points, int32_t dpi, const QString& face) {
    LogFont font;
    // A negative LOGFONT height means character height rather than cell height: 12 points at 96
    // dpi give -16.
    font.height = -MulDiv(points, dpi, 72);
    font.weight = points < 16 ? 400 : 700;
    font.charSet = 1; // DEFAULT_CHARSET
    font.faceName = face;
    return font;
}

int32_t CTkDevice::FitFontPoints(const QString& text, const QSize& box, int32_t dpi,
                                 const QString& face) {
    int32_t fitting = 0;
    for (const int32_t points : kSizes) {
        const QFontMetrics metrics(ToQFont(SizedFont(points, dpi, face)));
        // A size that exactly fills the box in either direction already counts as too big.
        if (metrics.horizontalAdvance(text) >= box.width() || metrics.height() >= box.height())
            return fitting ? fitting : kSizes[0]; // nothing fits: the smallest size
        fitting = points;
    }
    return fitting;
}

// For a 100 x 30 button with a 16 x 16 image, the badge spans x 1 to 99, the image sits at (2, 7)
// and the text starts at x 24 with the image's top and height. Pressed, the image moves to (4, 8):
// two pixels right, but one down, because the centring halves the shift. Without a usable image
// the text gets the button's full height and starts at x 3.
CTkDevice::Layout CTkDevice::ComputeLayout(bool pressed) const {
    // Windows rectangles: left and top inclusive, right and bottom exclusive.
    int32_t left = 0, top = 0;
    const int32_t right = width(), bottom = height();
    if (pressed) {
        left += 2;
        top += 2;
    }
    left += 1;
    Layout layout;
    layout.badge = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    int32_t textLeft = left + 1, textTop = top, textBottom = bottom;
    if (!images_.isEmpty() && image_ >= 0 && image_ < images_.size()) {
        const QSize size = images_.at(image_).size();
        // Centred in the rectangle, so a pressed button's image moves down with its badge.
        const int32_t y = top + (bottom - top - size.height()) / 2;
        const int32_t x = left + 1;
        layout.image = QRect(QPoint(x, y), size);
        textLeft = x + 1 + size.width() + 4;
        textTop = y;
        textBottom = y + size.height();
    }
    textLeft += 1;
    layout.text = QRect(QPoint(textLeft, textTop), QPoint(right - 1, textBottom - 1));
    return layout;
}

void CTkDevice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool pressed = isDown();
    p.fillRect(rect(), SysColor(kColorBtnFace));
    const Layout layout = ComputeLayout(pressed);
    if (badgeColour_ != kKeepColour) DrawBadge(p, layout.badge, FromColorRef(badgeColour_));
    if (!layout.image.isEmpty() && image_ > 0) // image 0 keeps its space empty
        p.drawPixmap(layout.image.topLeft(), images_.at(image_));
    const QString caption = text();
    if (!caption.isEmpty()) {
        if (fontPoints_ == 0) {
            const int32_t dpi = LogicalDpiY(this);
            const QString face = QString::fromLatin1(kFontFace);
            fontPoints_ = FitFontPoints(caption, layout.text.size(), dpi, face);
            font_ = SizedFont(fontPoints_, dpi, face);
        }
        p.setFont(ToQFont(font_));
        p.setPen(FromColorRef(textColour_));
        DrawWinText(p, layout.text, caption,
                    kDtSingleLine | kDtVCenter | kDtLeft | kDtNoPrefix | kDtEndEllipsis);
    }
    if (hasFocus()) {
        const QRect& b = layout.badge;
        p.setPen(SysColor(kColorWindowText));
        DrawFocusRect(
            p, QRect(QPoint(b.left() + 2, b.top() + 2), QPoint(b.right() - 3, b.bottom() - 3)));
    }
}

void CTkDevice::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QPushButton::enterEvent(event);
}

void CTkDevice::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QPushButton::leaveEvent(event);
}

} // namespace gui
