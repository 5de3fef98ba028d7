/*
 * Holds the painting helpers for owner-drawn entries: a rounded badge, the selection background,
 * and a tint for selected images. They work on the caller's painter or on a copy of its image.
 */
#include "guictl/owner_draw.h"

#include "guictl/gradient.h"

namespace gui {

QColor HalfIntensity(const QColor& colour) {
    return QColor(colour.red() / 2, colour.green() / 2, colour.blue() / 2);
}

// The outline is the fill at half intensity: a fill of (200, 100, 50) gets (100, 50, 25).
// Rectangles under 2 pixels either way are skipped.
void DrawBadge(QPainter& painter, const QRect& rect, const QColor& colour) {
    if (rect.width() < 2 || rect.height() < 2) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(HalfIntensity(colour), 0));
    painter.setBrush(colour);
    // A QRect outline covers its right and bottom pixels: one less than RoundRect's extent.
    painter.drawRoundedRect(QRect(rect.left(), rect.top(), rect.width() - 1, rect.height() - 1), 5,
                            5, Qt::AbsoluteSize);
    painter.restore();
}

const QColor& SelectionTop() {
    static const QColor top(255, 255, 224);
    return top;
}

const QColor& SelectionBottom() {
    static const QColor bottom(255, 192, 0);
    return bottom;
}

void DrawHighlight(QPainter& painter, const QRect& rect, bool narrow, bool gradientEntry,
                   QColor& textColour) {
    // This branch leaves textColour untouched, so the caller must have its own colour ready.
    if (gradientEntry && !narrow) {
        GradientFill(painter, rect, SelectionTop(), SelectionBottom(), GradientDirection::Vertical);
        return;
    }
    textColour = SysColor(kColorHighlightText);
    painter.fillRect(rect, SysColor(kColorHighlight));
}

QPixmap Blend25(const QPixmap& image, const QColor& colour) {
    if (image.isNull()) return image;
    // The copy shares its pixels until the painter opens on it, so the caller's image keeps its
    // own.
    QPixmap blended = image;
    QPainter p(&blended);
    // SourceAtop keeps the image's alpha, so transparent pixels stay transparent. An opaque
    // channel of 200 under a colour channel of 0 becomes 150.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QColor quarter = colour;
    quarter.setAlphaF(0.25);
    p.fillRect(blended.rect(), quarter);
    return blended;
}

} // namespace gui
