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
#include <QStyleFactory>
#include <QTextEdit>

#include <climits>

namespace gui {

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    if (denominator == 0) return -1;
    const int64_t product = int64_t(number) * numerator;
    int64_t d = denominator;
    int64_t p = product;
    if (d < 0) {
        d = -d;
        p = -p;
    }
    const int64_t half = d / 2;
    const int64_t q = p >= 0 ? (p + half) / d : -((-p + half) / d);
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return int32_t(q);
}

int32_t DialogUnitsToPixelsX(int32_t units) {
    return MulDiv(units, kBaseUnitX, 4);
}

int32_t DialogUnitsToPixelsY(int32_t units) {
    return MulDiv(units, kBaseUnitY, 8);
}

QRect DialogRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    return QRect(DialogUnitsToPixelsX(x), DialogUnitsToPixelsY(y), DialogUnitsToPixelsX(width),
                 DialogUnitsToPixelsY(height));
}

void SetControlId(QWidget* control, int32_t id) {
    if (control) control->setObjectName(QString::number(id));
}

int32_t ControlId(const QWidget* control) {
    if (!control) return 0;
    bool ok = false;
    const int32_t id = control->objectName().toInt(&ok);
    return ok ? id : 0;
}

QWidget* FindControl(const QWidget* dialog, int32_t id) {
    if (!dialog) return nullptr;
    return dialog->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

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

QColor FromColorRef(COLORREF colour) {
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

COLORREF ToColorRef(const QColor& colour) {
    return Rgb(colour.red(), colour.green(), colour.blue());
}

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

int32_t LogicalDpiY(const QPaintDevice* device) {
    if (device) return device->logicalDpiY();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            return int32_t(screen->logicalDotsPerInchY() + 0.5);
    return 96;
}

void ApplyProgramStyle(QApplication& application) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
}

} // namespace gui
