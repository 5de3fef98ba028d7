// The progress window of the automatic update (template 1007, 360 × 130 dialog units,
// centred, without close box): a title line, a status line, a bar and, once it has a text, a
// link line below the bar that makes the window taller. Between updates the bar moves on by
// one every second; after a position was set it waits 2.5 s before it moves on. Escape does
// nothing here: the window goes when the update ends. Its going never ends the program.
// GUI thread only.
#pragma once
#include <QDialog>
#include <QString>
#include <QTimer>

#include <cstdint>

namespace tkdlg {

class CProgressWindow : public QDialog {
    Q_OBJECT
  public:
    enum ControlId : int32_t {
        kIdBar = 1001,
        kIdTitle = 1002,
        kIdStatus = 1003,
        kIdLink = 1004,
    };
    static constexpr int kTickMs = 1000;
    static constexpr int kTickAfterPositionMs = 2500;

    explicit CProgressWindow(const QString& caption, QWidget* parent = nullptr);

    void SetTitle(const QString& text);
    void SetStatus(const QString& text);
    // The text as the line, or the target itself when the text is empty; a target makes the
    // line a link to it. Nothing when both are empty.
    void SetLink(const QString& text, const QString& target);
    void SetPosition(int32_t position, int32_t low, int32_t high);

    const QTimer& Timer() const { return timer_; }
    // Stops the timer, hides the window and lets it go once its events are done.
    void Close();

    // Neither Escape nor a close from outside ends the update's window before the update;
    // a close asked for by the application's quit is let through.
    void reject() override {}

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void tick();
    void toFront();

    QTimer timer_;
};

} // namespace tkdlg
