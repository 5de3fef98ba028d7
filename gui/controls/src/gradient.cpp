#include "guictl/gradient.h"

#include <QLinearGradient>
#include <QPaintDevice>
#include <atomic>

namespace gui {
namespace {

std::atomic<bool> g_entryAvailable{true};

int channel(int from, int to, int i, int n) {
    // start × (1 - t) + end × t with t = i / (n - 1), in integers so nothing rounds up.
    if (n <= 1) return from;
    return (from * (n - 1 - i) + to * i) / (n - 1);
}

} // namespace

bool GradientEntryAvailable() {
    return g_entryAvailable.load();
}

void SetGradientEntryAvailable(bool available) {
    g_entryAvailable.store(available);
}

void GradientFill(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                  GradientDirection direction) {
    if (rect.isEmpty()) return;
    const int span = direction == GradientDirection::Horizontal ? rect.width() : rect.height();
    if (span == 1) {
        painter.fillRect(rect, from);
        return;
    }
    // From the centre of the first pixel to the centre of the last, as the system's fill gives
    // the first column (row) the start colour and the last one the end colour.
    const QPointF start(rect.left() + 0.5, rect.top() + 0.5);
    const QPointF end = direction == GradientDirection::Horizontal
                            ? QPointF(rect.left() + rect.width() - 0.5, rect.top() + 0.5)
                            : QPointF(rect.left() + 0.5, rect.top() + rect.height() - 0.5);
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(rect, gradient);
}

void FillGradientColumns(QPainter& painter, const QRect& rect, const QColor& from,
                         const QColor& to) {
    if (rect.isEmpty()) return;
    if (painter.device() && painter.device()->depth() <= 8) {
        painter.fillRect(rect, to);
        return;
    }
    const int n = rect.width();
    for (int i = 0; i < n; ++i) {
        const QColor c(channel(from.red(), to.red(), i, n), channel(from.green(), to.green(), i, n),
                       channel(from.blue(), to.blue(), i, n));
        painter.fillRect(QRect(rect.left() + i, rect.top(), 1, rect.height()), c);
    }
}

} // namespace gui
