// The question before a connection to a remote device (template 107, 356 × 160 dialog units):
// two lines, a bar that counts down and OK and Cancel. Every 200 ms the countdown (from 75)
// goes down by one and the bar with it; when it runs out the dialog ends with 1, as OK does.
// Cancel, Escape and the close box end it with 0. GUI thread only.
#pragma once
#include "tkserver/toolkit_ui.h"

#include <QDialog>
#include <QTimer>

#include <cstdint>

namespace tkdlg {

class CRemoteQuestion : public QDialog {
    Q_OBJECT
  public:
    enum ControlId : int32_t {
        kIdOk = 1,
        kIdCancel = 2,
        kIdBar = 1001,
        kIdFirstLine = 1002,
        kIdSecondLine = 1003,
    };

    // Starts as the dialog starts: the texts (Windows-1252), fonts, countdown and timer.
    explicit CRemoteQuestion(const tk::RemoteQuestionTexts& texts, QWidget* parent = nullptr);

    int32_t Countdown() const { return countdown_; }
    const QTimer& Timer() const { return timer_; }

    // Every end stops the countdown.
    void done(int result) override;

  private:
    void tick();

    QTimer timer_;
    int32_t countdown_ = tk::kQuestionCountdown;
};

} // namespace tkdlg
