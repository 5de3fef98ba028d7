// What the tests of the selection dialog share: the platform clock under the test's hand, the
// panels a dialog showed (answered as they come, unless a test answers them itself), the rows
// of its list, clicks on rows and buttons, and the dialog's start-up and refreshes.
#pragma once
#include "guictl/mapping.h"
#include "guiselect/selection_dialog.h"
#include "platform/clock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace selecttest {

using gui::CMmiSelectionDlg;

// The platform's monotonic clock as the test moves it: the dialog's timers, its list lock and
// its refresh thread's waits count on it (the toolkit library keeps its own clock).
class DrivenClock {
  public:
    DrivenClock() {
        now_ = 1'000'000'000'000;
        plat::setMonoUsSource([] { return now_.load(); });
    }
    ~DrivenClock() { plat::setMonoUsSource(nullptr); }
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;
    void advanceMs(uint64_t ms) { now_ += ms * 1000; }
    void advanceToUs(uint64_t us) {
        if (us > now_) now_ = us;
    }
    uint64_t nowUs() const { return now_.load(); }

  private:
    static inline std::atomic<uint64_t> now_{0};
};

struct Panel {
    int32_t id = 0;
    int32_t code = 0;
    QString result;  // the result line
    QString message; // the message text
    bool onGuiThread = false;
};

// Every panel the dialog shows, answered with OK at once unless `answer` is false (then the test
// answers, for example from a timer that the panel's wait serves). `also` runs first.
class PanelLog {
  public:
    explicit PanelLog(CMmiSelectionDlg& dialog, bool answer = true) : dialog_(dialog) {
        QObject::connect(&dialog, &CMmiSelectionDlg::panelShown, &dialog,
                         [this, answer](int32_t id, int32_t code) {
                             Panel p;
                             p.id = id;
                             p.code = code;
                             p.result = text(CMmiSelectionDlg::kIdPanelResult);
                             p.message = text(CMmiSelectionDlg::kIdPanelText);
                             p.onGuiThread = QThread::currentThread() == qApp->thread();
                             panels.push_back(p);
                             if (also) also(p);
                             if (answer) clickOk();
                         });
    }
    void clickOk() {
        auto* ok = gui::FindControl<QAbstractButton>(&dialog_, CMmiSelectionDlg::kIdPanelOk);
        if (ok && ok->isVisible() && ok->isEnabled()) QTest::mouseClick(ok, Qt::LeftButton);
    }
    std::vector<int32_t> ids() const {
        std::vector<int32_t> out;
        for (const Panel& p : panels)
            out.push_back(p.id);
        return out;
    }
    std::vector<Panel> panels;
    std::function<void(const Panel&)> also;

  private:
    QString text(int32_t id) const { return gui::ControlText(gui::FindControl(&dialog_, id)); }
    CMmiSelectionDlg& dialog_;
};

// Shows the dialog and lets its start-up run (the clock moved past the start-up delay when the
// test drives it): true once the refresh runs, or once the dialog ended.
inline bool startDialog(CMmiSelectionDlg& dialog, DrivenClock* clock = nullptr) {
    dialog.show();
    if (clock) clock->advanceMs(CMmiSelectionDlg::kStartupDelayMs);
    return QTest::qWaitFor([&] { return dialog.RefreshRunning() || !dialog.isVisible(); }, 60000);
}

// One refresh on the driven clock: the clock moved by the refresh period, then the GUI thread's
// handling of the list read waited for; what showListOfDevices returned, -1 when none came.
inline int32_t refreshOnce(CMmiSelectionDlg& dialog, DrivenClock& clock) {
    QSignalSpy handled(&dialog, &CMmiSelectionDlg::listHandled);
    const uint32_t period = dialog.RefreshPeriodMs();
    if (period == 0) return -1;
    clock.advanceMs(period);
    if (!QTest::qWaitFor([&] { return handled.count() > 0; }, 30000)) return -1;
    return handled.first().first().toInt();
}

// Refreshes on the driven clock until one changes the screen: what that one showed, 0 when
// none did within 30 s (the toolkit's own discovery runs on the real clock).
inline int32_t refreshUntilShown(CMmiSelectionDlg& dialog, DrivenClock& clock) {
    int32_t shown = 0;
    if (!QTest::qWaitFor(
            [&] {
                shown = refreshOnce(dialog, clock);
                return shown != 0;
            },
            30000))
        return 0;
    return std::max(shown, 0);
}

// The texts of the list's number, state and information columns, row by row.
inline std::vector<std::vector<std::string>> rowsOf(const gui::CMmiListCtrl& list) {
    std::vector<std::vector<std::string>> rows;
    for (int32_t r = 0; r < list.GetItemCount(); ++r)
        rows.push_back({list.GetItemText(r, 1).toStdString(), list.GetItemText(r, 2).toStdString(),
                        list.GetItemText(r, 3).toStdString()});
    return rows;
}

// The row whose number column shows `number`, -1 without one.
inline int32_t rowOf(const gui::CMmiListCtrl& list, const QString& number) {
    for (int32_t r = 0; r < list.GetItemCount(); ++r)
        if (list.GetItemText(r, 1) == number) return r;
    return -1;
}

inline void clickRow(gui::CMmiListCtrl& list, int32_t row) {
    QTreeWidgetItem* item = list.topLevelItem(row);
    if (!item) return;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      list.visualItemRect(item).center());
}

inline QAbstractButton* button(const CMmiSelectionDlg& dialog, int32_t id) {
    return gui::FindControl<QAbstractButton>(&dialog, id);
}

// Clicks an enabled button; false when it is disabled or hidden.
inline bool click(const CMmiSelectionDlg& dialog, int32_t id) {
    QAbstractButton* b = button(dialog, id);
    if (!b || !b->isVisible() || !b->isEnabled()) return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

struct ButtonState {
    bool select;
    bool findVci;
    bool operator==(const ButtonState&) const = default;
};
inline ButtonState buttons(const CMmiSelectionDlg& dialog) {
    return {button(dialog, CMmiSelectionDlg::kIdSelect)->isEnabled(),
            button(dialog, CMmiSelectionDlg::kIdFindVci)->isEnabled()};
}
inline void PrintTo(const ButtonState& b, std::ostream* out) {
    *out << "{select " << b.select << ", find " << b.findVci << "}";
}

} // namespace selecttest
