// The smooth progress bar of the toolkit's windows: a QProgressBar that keeps the range it was
// given and holds its position inside it, as the Windows control does (a QProgressBar leaves a
// value outside its range unset). No text on the bar.
#pragma once
#include <QProgressBar>

#include <cstdint>

namespace tkdlg {

class CProgressCtrl : public QProgressBar {
    Q_OBJECT
  public:
    explicit CProgressCtrl(QWidget* parent = nullptr);

    // The range as given; a high below the low leaves the low the only position.
    void SetRange(int32_t low, int32_t high);
    int32_t Low() const { return low_; }
    int32_t High() const { return high_; }
    // Clamped into the range.
    void SetPos(int32_t position);
    int32_t Pos() const { return value(); }

  signals:
    // Each time the range is set.
    void rangeSet(int low, int high);

  private:
    int32_t low_ = 0, high_ = 100;
};

} // namespace tkdlg
