// The controls' gradient fill. The system's gradient entry point, which a control looks up when
// it is made, becomes a QLinearGradient; it can be switched off to run the controls' own
// fallbacks (a machine without it, the tests of those fallbacks).
#pragma once
#include <QColor>
#include <QPainter>
#include <QRect>

namespace gui {

enum class GradientDirection { Horizontal, Vertical };

// True unless switched off; controls ask once, at construction.
bool GradientEntryAvailable();
void SetGradientEntryAvailable(bool available);

// The entry point: `from` in the rectangle's first column (row), `to` in its last one.
void GradientFill(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                  GradientDirection direction);

// The column-by-column fallback: column i of n gets from × (1 - t) + to × t per channel with
// t = i / (n - 1), fractions cut off; a device of 8 bits per pixel or less gets `to` alone.
void FillGradientColumns(QPainter& painter, const QRect& rect, const QColor& from,
                         const QColor& to);

} // namespace gui
