// What the owner-drawn controls paint alike: the rounded badge of the device button and the
// lists, the lists' selection background, and an image blended with the highlight colour.
#pragma once
#include "guictl/mapping.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRect>

namespace gui {

// The badge frame's colour: red, green and blue each halved (integer halves).
QColor HalfIntensity(const QColor& colour);

// A rounded rectangle over `rect` (its right and bottom edges exclusive, as RoundRect takes
// them) with corner ellipses 10 × 10: a 1-pixel frame in half the colour's intensity, filled
// with the colour.
void DrawBadge(QPainter& painter, const QRect& rect, const QColor& colour);

// The lists' selection: a vertical gradient from RGB(255, 255, 224) at the top to
// RGB(255, 192, 0) at the bottom, text colours left as they are; narrow, or without the
// gradient entry, a fill in the highlight colour and the highlight-text colour as text colour.
const QColor& SelectionTop();
const QColor& SelectionBottom();
void DrawHighlight(QPainter& painter, const QRect& rect, bool narrow, bool gradientEntry,
                   QColor& textColour);

// An image list's 25 % blend: the image's opaque pixels mixed one quarter with `colour`.
QPixmap Blend25(const QPixmap& image, const QColor& colour);

} // namespace gui
