/*
 * Asks the question and answers it itself when nobody does. The constructor builds the controls,
 * fills in the caller's texts and starts the timer; each tick lowers the countdown and the bar and
 * brings the dialog to the front. The buttons, the closing of the dialog and the last tick all end
 * in done(), whose result is what exec() returns.
 */
#include "tkdialogs/remote_question.h"

#include "dialog_template.h"
#include "tkdialogs/dialog_font.h"
#include "tkdialogs/progress_ctrl.h"

#include <QPushButton>

namespace tkdlg {

CRemoteQuestion::CRemoteQuestion(const tk::RemoteQuestionTexts& texts, QWidget* parent)
    : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false); // answering it never ends the program
    StartTemplate(*this, 356, 160);
    QLabel* first =
        AddStatic(*this, kIdFirstLine, "WIDGET_STATIC1", gui::DialogRect(10, 10, 340, 40));
    auto* bar = new CProgressCtrl(this);
    gui::SetControlId(bar, kIdBar);
    bar->setGeometry(gui::DialogRect(10, 55, 340, 20));
    QLabel* second =
        AddStatic(*this, kIdSecondLine, "WIDGET_STATIC2", gui::DialogRect(10, 82, 340, 40));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    gui::SetControlId(ok, kIdOk);
    ok->setGeometry(gui::DialogRect(7, 127, 163, 26));
    // Enter presses OK, so it answers 1.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    gui::SetControlId(cancel, kIdCancel);
    cancel->setGeometry(gui::DialogRect(186, 127, 163, 26));
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });

    setWindowTitle(WindowText(texts.caption));
    first->setText(WindowText(texts.firstLine));
    second->setText(WindowText(texts.secondLine));
    ok->setText(WindowText(texts.ok));
    cancel->setText(WindowText(texts.cancel));
    first->setFont(TkCreateDialogFont(kDialogFontText));
    second->setFont(TkCreateDialogFont(kDialogFontText));
    ok->setFont(TkCreateDialogFont(kDialogFontButton));
    cancel->setFont(TkCreateDialogFont(kDialogFontButton));

    // The low end is 1, not 0: the bar is empty at the last count, and the tick to 0 ends the
    // dialog. 75 ticks of 200 ms give the user 15 seconds.
    bar->SetRange(1, tk::kQuestionCountdown);
    bar->SetPos(countdown_);
    connect(&timer_, &QTimer::timeout, this, &CRemoteQuestion::tick);
    // Runs from the making, not from the showing: time before exec() counts too.
    timer_.start(int(tk::kQuestionTickMs));
}

// QDialog leads Escape and the close box here through reject(), with 0, so stopping the timer in
// this one place covers them as well. A tick after the end could otherwise answer again.
void CRemoteQuestion::done(int result) {
    timer_.stop();
    QDialog::done(result);
}

void CRemoteQuestion::tick() {
    --countdown_;
    if (auto* bar = gui::FindControl<CProgressCtrl>(this, kIdBar)) bar->SetPos(countdown_);
    if (countdown_ < 1) {
        // Returns straight after, as raising and activating are for a dialog that is still open.
        done(1); // nobody answered: the connection goes ahead
        return;
    }
    raise();
    activateWindow();
}

} // namespace tkdlg
