// The report list's owner-drawn column header: each column a push-button frame with its text
// centred at the top, half as high again as the default header.
#pragma once
#include <QHeaderView>

namespace gui {

class CMmiHeaderCtrl : public QHeaderView {
    Q_OBJECT

  public:
    explicit CMmiHeaderCtrl(QWidget* parent = nullptr);
    // The height the default layout gives, and this header's: that height × 3 / 2, rounded.
    int DefaultHeight() const;
    QSize sizeHint() const override;

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

} // namespace gui
