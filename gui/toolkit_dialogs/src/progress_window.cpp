/*
 * Shows the progress of a long job in a small window that keeps itself in front. Positions come
 * from the caller; between them a timer moves the bar on by single steps, so it never stands still
 * before its end. The link line starts hidden, and the window grows once to make room for it. The
 * controls are found again by id at each change.
 */
#include "tkdialogs/progress_window.h"

#include "dialog_template.h"
#include "tkdialogs/dialog_font.h"
#include "tkdialogs/hyperlink.h"
#include "tkdialogs/progress_ctrl.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace tkdlg {

CProgressWindow::CProgressWindow(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Closing this window as the last one must not end the program it belongs to.
    setAttribute(Qt::WA_QuitOnClose, false);
    StartTemplate(*this, 360, 130);
    QLabel* lines[] = {
        AddStatic(*this, kIdTitle, "WIDGET_STATIC1", gui::DialogRect(10, 10, 340, 40)),
        AddStatic(*this, kIdStatus, "WIDGET_STATIC2", gui::DialogRect(10, 55, 340, 40)),
        AddStatic(*this, kIdLink, "WIDGET_STATIC3", gui::DialogRect(10, 125, 340, 40))};
    auto* bar = new CProgressCtrl(this);
    gui::SetControlId(bar, kIdBar);
    bar->setGeometry(gui::DialogRect(10, 100, 340, 20));

    setWindowTitle(caption);
    for (QLabel* line : lines) {
        line->setFont(TkCreateDialogFont(kDialogFontText));
        line->clear();
    }
    // The line starts at unit 125 of a window 130 high, so it would be cut off until SetLink makes
    // the window taller.
    lines[2]->hide();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    connect(&timer_, &QTimer::timeout, this, &CProgressWindow::tick);
    timer_.start(kTickMs);
}

void CProgressWindow::SetTitle(const QString& text) {
    gui::SetControlText(gui::FindControl(this, kIdTitle), text);
}

void CProgressWindow::SetStatus(const QString& text) {
    gui::SetControlText(gui::FindControl(this, kIdStatus), text);
}

// An empty text shows the target itself; an empty target leaves an earlier one in place. With both
// empty nothing changes.
void CProgressWindow::SetLink(const QString& text, const QString& target) {
    QWidget* line = gui::FindControl(this, kIdLink);
    if (!line) return;
    bool shown = false;
    if (!target.isEmpty()) {
        TkSetHyperlink(this, kIdLink, target);
        if (text.isEmpty()) {
            gui::SetControlText(line, target);
            shown = true;
        }
    }
    if (!text.isEmpty()) {
        gui::SetControlText(line, text);
        shown = true;
    }
    // isHidden looks at the line's own state, so the window grows only the first time, even if the
    // window itself is not on the screen yet.
    if (shown && line->isHidden()) {
        setFixedSize(width(), height() + line->height());
        line->show();
    }
}

void CProgressWindow::SetPosition(int32_t position, int32_t low, int32_t high) {
    auto* bar = gui::FindControl<CProgressCtrl>(this, kIdBar);
    if (!bar) return;
    // Restarting gives the reported position a full interval before the bar moves on by itself.
    // The new interval also holds for the ticks after it.
    timer_.stop();
    if (bar->Low() != low || bar->High() != high) bar->SetRange(low, high);
    bar->SetPos(position);
    timer_.start(kTickAfterPositionMs);
    toFront();
}

// A spontaneous event comes from the window system and is refused; a close() from the program is
// accepted.
void CProgressWindow::closeEvent(QCloseEvent* event) {
    // Only the application closes it (at its quit); the window has no close box.
    event->setAccepted(!event->spontaneous());
}

// The object lives on until the event loop deletes it, so this may be called from one of the
// window's own handlers.
void CProgressWindow::Close() {
    timer_.stop();
    hide();
    deleteLater();
}

void CProgressWindow::tick() {
    // One step on, so that the bar keeps moving between updates.
    if (auto* bar = gui::FindControl<CProgressCtrl>(this, kIdBar))
        if (bar->Pos() < bar->maximum()) bar->SetPos(bar->Pos() + 1);
    toFront();
}

void CProgressWindow::toFront() {
    raise();
    activateWindow();
}

} // namespace tkdlg
