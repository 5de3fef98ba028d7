/*
 * A progress bar that remembers the range as given, even a reversed one, and clamps positions into
 * the usable range, where QProgressBar would ignore them.
 */
#include "tkdialogs/progress_ctrl.h"

#include <algorithm>

namespace tkdlg {

CProgressCtrl::CProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setRange(low_, high_);
    setValue(low_);
}

void CProgressCtrl::SetRange(int32_t low, int32_t high) {
    low_ = low;
    high_ = high;
    setRange(low, std::max(low, high));
    // setRange resets a value outside the new range; setting it again brings it to the low end: 7
    // in a new range 0 to 5 ends at 0.
    SetPos(value());
    emit rangeSet(low, high);
}

void CProgressCtrl::SetPos(int32_t position) {
    setValue(std::clamp(position, minimum(), maximum()));
}

} // namespace tkdlg
