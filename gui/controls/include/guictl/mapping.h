// How the GUIs' Windows terms become Qt's, written once: dialog units and the rounding of the
// multiply-divide, controls addressed by their resource id, COLORREF values, the system colours,
// font descriptions (LOGFONT) and the widget style. Every control and dialog goes through these.
#pragma once
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

class QApplication;

namespace gui {

// (number × numerator) / denominator in 64 bits, rounded half away from zero; -1 when the
// denominator is 0 or the result does not fit 32 bits.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// The dialog base units of the templates' font ("MS Shell Dlg" 8 point at 96 dpi): a dialog unit
// is a quarter of the average character width horizontally, an eighth of its height vertically.
constexpr int32_t kBaseUnitX = 6;
constexpr int32_t kBaseUnitY = 13;
int32_t DialogUnitsToPixelsX(int32_t units);
int32_t DialogUnitsToPixelsY(int32_t units);
// A template item (x, y, width, height in dialog units) in pixels; each value is mapped alone.
QRect DialogRect(int32_t x, int32_t y, int32_t width, int32_t height);

// Controls carry their resource id as object name ("1011"); a dialog finds its direct children
// by it, as the dialog item lookup does.
void SetControlId(QWidget* control, int32_t id);
int32_t ControlId(const QWidget* control); // 0 without an id
QWidget* FindControl(const QWidget* dialog, int32_t id);
template <class T> T* FindControl(const QWidget* dialog, int32_t id) {
    return qobject_cast<T*>(FindControl(dialog, id));
}
// The window text: a button's or label's text, an edit's content, a group's title, else the
// window title.
QString ControlText(const QWidget* control);
void SetControlText(QWidget* control, const QString& text);

// COLORREF: 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF Rgb(int r, int g, int b) {
    return COLORREF(r & 0xFF) | COLORREF(g & 0xFF) << 8 | COLORREF(b & 0xFF) << 16;
}
QColor FromColorRef(COLORREF colour);
COLORREF ToColorRef(const QColor& colour);

// The system colours the controls ask for, by their Windows index.
enum SystemColour : int32_t {
    kColorScrollbar = 0,
    kColorBackground = 1,
    kColorMenu = 4,
    kColorWindow = 5,
    kColorWindowFrame = 6,
    kColorMenuText = 7,
    kColorWindowText = 8,
    kColorHighlight = 13,
    kColorHighlightText = 14,
    kColorBtnFace = 15,
    kColorBtnShadow = 16,
    kColorGrayText = 17,
    kColorBtnText = 18,
    kColorBtnHighlight = 20,
    kColor3dDkShadow = 21,
    kColor3dLight = 22,
    kColorInfoText = 23,
    kColorInfoBk = 24,
    kColorHotLight = 26
};
// Read from the palette (the application's when none is given), so a test that pins the palette
// pins every control's colours.
QColor SysColor(int32_t index, const QPalette& palette);
QColor SysColor(int32_t index);

// A font description as the Windows font calls take it. Height below 0 is the character height
// in pixels (-h gives pixel size h); above 0 the cell height, taken as the pixel size too.
struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0; // 0 default, 400 normal, 700 bold
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    QString faceName; // at most 31 characters are kept
};
constexpr int32_t kFaceNameChars = 31;
QFont ToQFont(const LogFont& logFont);
// The description of a font: its pixel size (from the point size at the given dpi when it has
// none) as negative height.
LogFont ToLogFont(const QFont& font, int32_t dpi = 96);

// DrawText's format flags as the controls pass them, and DrawText itself on a painter: one line
// per '\n' (a single line shows line breaks as blanks), vertical alignment only on a single
// line, clipped to the rectangle unless kDtNoClip, '&' marks a mnemonic unless kDtNoPrefix, each
// line cut with "..." at its end under kDtEndEllipsis, words wrapped under kDtWordBreak.
enum DrawTextFlags : uint32_t {
    kDtLeft = 0x0,
    kDtTop = 0x0,
    kDtCenter = 0x1,
    kDtRight = 0x2,
    kDtVCenter = 0x4,
    kDtBottom = 0x8,
    kDtWordBreak = 0x10,
    kDtSingleLine = 0x20,
    kDtNoClip = 0x100,
    kDtNoPrefix = 0x800,
    kDtEndEllipsis = 0x8000
};
void DrawWinText(QPainter& painter, const QRect& rect, const QString& text, uint32_t flags);

// The dotted focus rectangle of DrawFocusRect, every other pixel of its edge.
void DrawFocusRect(QPainter& painter, const QRect& rect);

// The logical dots per inch of a device, or of the screen (96 without one).
int32_t LogicalDpiY(const QPaintDevice* device = nullptr);

// The look of both programs: the Fusion style, whatever the desktop's.
void ApplyProgramStyle(QApplication& application);

} // namespace gui
