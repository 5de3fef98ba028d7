/*
 * Draws a horizontal table header with raised Windows-style buttons and makes it half as high
 * again as Qt's own.
 */
#include "guictl/header_ctrl.h"

#include "guictl/mapping.h"

#include <QApplication>
#include <QPainter>
#include <qdrawutil.h>

namespace gui {

CMmiHeaderCtrl::CMmiHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

int CMmiHeaderCtrl::DefaultHeight() const {
    return QHeaderView::sizeHint().height();
}

QSize CMmiHeaderCtrl::sizeHint() const {
    const QSize base = QHeaderView::sizeHint();
    // A base height of 20 becomes 30; DefaultHeight still reports the 20.
    return QSize(base.width(), MulDiv(base.height(), 3, 2));
}

void CMmiHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    // Font and pen are changed below, and the painter belongs to the caller, so its state is put
    // back at the end.
    painter->save();
    const QBrush face(SysColor(kColorBtnFace, palette()));
    // The base class does not paint here, so a pressed or sorted section looks like the others.
    qDrawWinButton(painter, rect, palette(), false, &face);
    const QString text =
        model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString()
                : QString();
    if (!text.isEmpty()) {
        // The header's font, or the program's when it has none of its own.
        painter->setFont(testAttribute(Qt::WA_SetFont) ? font() : QApplication::font());
        painter->setPen(SysColor(kColorBtnText, palette()));
        DrawWinText(*painter, rect, text, kDtCenter | kDtTop);
    }
    painter->restore();
}

} // namespace gui
