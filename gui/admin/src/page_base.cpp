/*
 * Gives dialog pages a common base: a size converted from dialog units, a background that depends
 * on the theme and a shared scrollbar set-up.
 */
#include "guiadmin/page_base.h"

#include "guictl/cool_scrollbar.h"
#include "guictl/mapping.h"
#include "guictl/tab_ctrl.h"

#include <QPainter>

namespace gui {

QColor PageBackground() {
    return SysColor(IsThemeActive() ? kColorWindow : kColorBtnFace);
}

CMmiPageBase::CMmiPageBase(QWidget* parent, int32_t width, int32_t height) : QDialog(parent) {
    // Replaces the window flags of a dialog, so the page lies inside its parent instead of opening
    // as a window.
    setWindowFlags(Qt::Widget);
    setModal(false);
    resize(DialogRect(0, 0, width, height).size());
}

bool CMmiPageBase::SetUpScrollbars(QAbstractScrollArea* area) {
    return EnableCoolScrollbars(area, kSbBoth, kCsbHotTracked, 2 * SystemScrollBarWidth(),
                                MulDiv(SystemScrollArrowHeight(), 3, 2));
}

void CMmiPageBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PageBackground());
}

} // namespace gui
