/*
 * Gives Win32 notions such as dialog units, control ids, COLORREF values, logical fonts and text
 * flags their counterparts in Qt. The functions keep no state of their own; what has to be
 * remembered, such as a control's id, is stored in the widget. MulDiv does the rounding for the
 * dialog units, and the conversions that come in pairs must stay in step with each other.
 */
#include "guictl/mapping.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPlainTextEdit>
#include <QScreen>
#include <QFontMetrics>
#include <QStyleFactory>
#include <QTextEdit>

#include <climits>

namespace gui {

// Multiplies in 64 bits, so the product cannot overflow, and rounds halves away from zero: 5 * 1 /
// 2 gives 3, and -5 * 1 / 2 gives -3. A zero denominator or a result beyond 32 bits gives -1,
// which can also be a true result.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    if (denominator == 0) return -1;
    const int64_t product = int64_t(number) * numerator;
    int64_t d = denominator;
    int64_t p = product;
    // Moves the sign to the product, so that its sign alone picks the rounding below.
    if (d < 0) {
        d = -d;
        p = -p;
    }
    const int64_t half = d / 2;
    // Division cuts towards zero, so half is added to the magnitude and the sign is put back
    // afterwards.
    const int64_t q = p >= 0 ? (p + half) / d : -((-p + half) / d);
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return int32_t(q);
}

// Horizontal units are quarters of the base width, vertical ones eighths of the base height: 4
// units across make kBaseUnitX pixels, 8 units down make kBaseUnitY.
int32_t DialogUnitsToPixelsX(int32_t units) {
    return MulDiv(units, kBaseUnitX, 4);
}

int32_t DialogUnitsToPixelsY(int32_t units) {
    return MulDiv(units, kBaseUnitY, 8);
}

// Position and size are rounded separately, so the right edge can differ by a pixel from x + width
// converted in one go.
QRect DialogRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    return QRect(DialogUnitsToPixelsX(x), DialogUnitsToPixelsY(y), DialogUnitsToPixelsX(width),
                 DialogUnitsToPixelsY(height));
}

// The id becomes the object name in decimal and replaces any name set before. ControlId and
// FindControl depend on this form.
void SetControlId(QWidget* control, int32_t id) {
    if (control) control->setObjectName(QString::number(id));
}

// Gives 0 for null and for a name that is not a number, so 0 does not show that an id was set.
int32_t ControlId(const QWidget* control) {
    if (!control) return 0;
    bool ok = false;
    const int32_t id = control->objectName().toInt(&ok);
    return ok ? id : 0;
}

// Looks at direct children only; a control inside a group box has to be looked up from that box.
QWidget* FindControl(const QWidget* dialog, int32_t id) {
    if (!dialog) return nullptr;
    return dialog->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// Goes by the base class, so check boxes and radio buttons count as buttons. Widgets of other
// kinds use the window title.
QString ControlText(const QWidget* control) {
    if (!control) return {};
    if (auto* b = qobject_cast<const QAbstractButton*>(control)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(control)) return l->text();
    if (auto* e = qobject_cast<const QLineEdit*>(control)) return e->text();
    if (auto* g = qobject_cast<const QGroupBox*>(control)) return g->title();
    if (auto* t = qobject_cast<const QPlainTextEdit*>(control)) return t->toPlainText();
    if (auto* t = qobject_cast<const QTextEdit*>(control)) return t->toPlainText();
    return control->windowTitle();
}

// Tests the same types as ControlText, so that a text set here is read back from the same
// property.
void SetControlText(QWidget* control, const QString& text) {
    if (!control) return;
    if (auto* b = qobject_cast<QAbstractButton*>(control))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(control))
        l->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(control))
        e->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(control))
        g->setTitle(text);
    else if (auto* t = qobject_cast<QPlainTextEdit*>(control))
        t->setPlainText(text);
    else if (auto* t = qobject_cast<QTextEdit*>(control))
        t->setPlainText(text);
    else
        control->setWindowTitle(text);
}

// Red is in the low byte: 0x00FF8000 is red 0, green 128, blue 255. The top byte is ignored.
QColor FromColorRef(COLORREF colour) {
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

COLORREF ToColorRef(const QColor& colour) {
    return Rgb(colour.red(), colour.green(), colour.blue());
}

// Takes the active group even for an inactive window, so colours do not change with the focus;
// only grey text comes from the disabled group. An unlisted index gives the window background.
QColor SysColor(int32_t index, const QPalette& p) {
    switch (index) {
    case kColorWindow:
        return p.color(QPalette::Active, QPalette::Base);
    case kColorWindowText:
    case kColorMenuText:
        return p.color(QPalette::Active, QPalette::Text);
    case kColorHighlight:
        return p.color(QPalette::Active, QPalette::Highlight);
    case kColorHighlightText:
        return p.color(QPalette::Active, QPalette::HighlightedText);
    case kColorBtnFace:
    case kColorMenu:
    case kColorScrollbar:
        return p.color(QPalette::Active, QPalette::Button);
    case kColorBtnShadow:
        return p.color(QPalette::Active, QPalette::Dark);
    case kColorGrayText:
        return p.color(QPalette::Disabled, QPalette::Text);
    case kColorBtnText:
        return p.color(QPalette::Active, QPalette::ButtonText);
    case kColorBtnHighlight:
        return p.color(QPalette::Active, QPalette::Light);
    case kColor3dDkShadow:
    case kColorWindowFrame:
        return p.color(QPalette::Active, QPalette::Shadow);
    case kColor3dLight:
        return p.color(QPalette::Active, QPalette::Midlight);
    case kColorInfoText:
        return p.color(QPalette::Active, QPalette::ToolTipText);
    case kColorInfoBk:
        return p.color(QPalette::Active, QPalette::ToolTipBase);
    case kColorHotLight:
        return p.color(QPalette::Active, QPalette::Link);
    default:
        return p.color(QPalette::Active, QPalette::Window);
    }
}

QColor SysColor(int32_t index) {
    return SysColor(index, QApplication::palette());
}

QFont ToQFont(const LogFont& lf) {
    QFont font(lf.faceName.left(kFaceNameChars));
    // The sign is dropped, so -16 and 16 both give 16 pixels. A height or weight of 0 leaves Qt's
    // default.
    const int32_t pixels = lf.height < 0 ? -lf.height : lf.height;
    if (pixels > 0) font.setPixelSize(pixels);
    if (lf.weight > 0) font.setWeight(QFont::Weight(lf.weight < 1000 ? lf.weight : 1000));
    font.setItalic(lf.italic != 0);
    font.setUnderline(lf.underline != 0);
    font.setStrikeOut(lf.strikeOut != 0);
    return font;
}

LogFont ToLogFont(const QFont& font, int32_t dpi) {
    LogFont lf;
    int32_t pixels = font.pixelSize();
    // pixelSize() is -1 for a font set in points, which is then converted: 10 points at 96 dpi are
    // 13.33, rounded to 13.
    if (pixels <= 0) pixels = int32_t(font.pointSizeF() * dpi / 72.0 + 0.5);
    lf.height = -pixels;
    lf.weight = int32_t(font.weight());
    lf.italic = font.italic() ? 1 : 0;
    lf.underline = font.underline() ? 1 : 0;
    lf.strikeOut = font.strikeOut() ? 1 : 0;
    lf.charSet = 1; // DEFAULT_CHARSET
    lf.faceName = font.family().left(kFaceNameChars);
    return lf;
}

// Translates the flags to Qt's and draws within rect. Centre wins over right when both are set,
// and left applies when neither is.
void DrawWinText(QPainter& painter, const QRect& rect, const QString& text, uint32_t flags) {
    if (text.isEmpty()) return;
    const bool single = flags & kDtSingleLine;
    int qtFlags = flags & kDtCenter ? Qt::AlignHCenter : flags & kDtRight ? Qt::AlignRight : 0;
    if (!(flags & (kDtCenter | kDtRight))) qtFlags |= Qt::AlignLeft;
    // Vertical centring and bottom alignment count only for a single line, as with the Win32
    // flags; other text starts at the top.
    if (single && (flags & kDtVCenter))
        qtFlags |= Qt::AlignVCenter;
    else if (single && (flags & kDtBottom))
        qtFlags |= Qt::AlignBottom;
    else
        qtFlags |= Qt::AlignTop;
    if (!(flags & kDtNoPrefix)) qtFlags |= Qt::TextShowMnemonic;
    if (flags & kDtWordBreak && !single) qtFlags |= Qt::TextWordWrap;
    QString shown = text;
    if (single) {
        // Line breaks turn into spaces one character at a time, so a CR LF pair leaves two.
        shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        qtFlags |= Qt::TextSingleLine;
    }
    if (flags & kDtEndEllipsis && !(flags & kDtWordBreak)) {
        const QFontMetrics metrics(painter.font());
        // Elided line by line, because elidedText measures its text as one line. Wrapped text is
        // left whole.
        QStringList lines = shown.split(QLatin1Char('\n'));
        for (QString& line : lines)
            line = metrics.elidedText(line, Qt::ElideRight, rect.width(),
                                      flags & kDtNoPrefix ? 0 : Qt::TextShowMnemonic);
        shown = lines.join(QLatin1Char('\n'));
    }
    painter.save();
    // Intersecting keeps a clip the caller has set, such as the ribbon in the list's DrawItem.
    if (!(flags & kDtNoClip)) painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawText(rect, qtFlags, shown);
    painter.restore();
}

// Draws every second pixel along the four edges in the colour of the current pen. An empty
// rectangle draws nothing.
void DrawFocusRect(QPainter& painter, const QRect& rect) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    painter.save();
    const QColor dot = painter.pen().color();
    const int right = rect.left() + rect.width() - 1, bottom = rect.top() + rect.height() - 1;
    for (int x = rect.left(); x <= right; x += 2) {
        painter.fillRect(QRect(x, rect.top(), 1, 1), dot);
        painter.fillRect(QRect(x, bottom, 1, 1), dot);
    }
    for (int y = rect.top(); y <= bottom; y += 2) {
        painter.fillRect(QRect(rect.left(), y, 1, 1), dot);
        painter.fillRect(QRect(right, y, 1, 1), dot);
    }
    painter.restore();
}

// Asks the device first, then the primary screen, and falls back to 96. The cast also covers a
// process with no application object or one without a GUI, where there is no screen to ask.
int32_t LogicalDpiY(const QPaintDevice* device) {
    if (device) return device->logicalDpiY();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            return int32_t(screen->logicalDotsPerInchY() + 0.5);
    return 96;
}

void ApplyProgramStyle(QApplication& application) {
    // create() returns null for a style it cannot make, and the current style then stays. setStyle
    // takes ownership of the new one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
}

} // namespace gui
