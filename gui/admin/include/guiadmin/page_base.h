// What every page of the administration program's tab control has alike: a child dialog of its
// own template size whose Enter and Escape do nothing (the page stays), drawn on the window
// colour while a theme is active and on the button face otherwise, and the wide scroll bars
// every page gives its list.
#pragma once
#include <QDialog>

#include <cstdint>

class QAbstractScrollArea;

namespace gui {

class CMmiPageBase : public QDialog {
    Q_OBJECT

  public:
    // A page of `width` × `height` dialog units.
    CMmiPageBase(QWidget* parent, int32_t width, int32_t height);

    // OK and Cancel of a page do nothing.
    void accept() override {}
    void reject() override {}

    // Both bars, hot-tracked, twice the system's width and one and a half times its arrow.
    static bool SetUpScrollbars(QAbstractScrollArea* area);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The colour pages and dialogs of the program are drawn on.
QColor PageBackground();

} // namespace gui
