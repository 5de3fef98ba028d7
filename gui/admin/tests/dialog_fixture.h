// What the tests of the administration dialog share: its start-up and refreshes waited for,
// the panels it showed (answered as they come), pauses of a second and more jumped on a clock
// that moves by them, and the modal windows it runs answered from their own event loops. Free
// of any toolkit world: the tests over the stand-in include it too.
#pragma once
#include "guiadmin/administration_dlg.h"
#include "modal_answer.h"
#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace admintest {

using gui::CMmiAdministrationDlg;

struct ShownPanel {
    int32_t kind;
    int32_t code;
    QString title;
    QString text;
    std::vector<int32_t> buttons; // the answers offered
};

// Every panel the dialog shows, answered at once with `answer` (or by `decide`), from the
// panel's own wait.
class PanelLog {
  public:
    explicit PanelLog(CMmiAdministrationDlg& dialog) : dialog_(dialog) {
        QObject::connect(&dialog, &CMmiAdministrationDlg::panelShown, &dialog,
                         [this](int32_t kind, int32_t code) {
                             ShownPanel p{kind,
                                          code,
                                          text(CMmiAdministrationDlg::kIdPanelTitle),
                                          text(CMmiAdministrationDlg::kIdPanelText),
                                          {}};
                             for (int32_t id : {CMmiAdministrationDlg::kIdPanelOk,
                                                CMmiAdministrationDlg::kIdPanelYes,
                                                CMmiAdministrationDlg::kIdPanelNo,
                                                CMmiAdministrationDlg::kIdPanelCancel})
                                 if (auto* b = gui::FindControl<QPushButton>(&dialog_, id);
                                     b && b->isVisibleTo(&dialog_) && b->isEnabled())
                                     p.buttons.push_back(id);
                             panels.push_back(p);
                             const int32_t id = decide ? decide(p) : answer;
                             if (id) click(id);
                         });
    }
    void click(int32_t id) {
        if (auto* b = gui::FindControl<QPushButton>(&dialog_, id); b && b->isEnabled())
            QTest::mouseClick(b, Qt::LeftButton);
    }
    std::vector<int32_t> kinds() const {
        std::vector<int32_t> out;
        for (const ShownPanel& p : panels)
            out.push_back(p.kind);
        return out;
    }
    CMmiAdministrationDlg& dialog() { return dialog_; }
    std::vector<ShownPanel> panels;
    int32_t answer = CMmiAdministrationDlg::kIdPanelOk;
    std::function<int32_t(const ShownPanel&)> decide;

  private:
    QString text(int32_t id) const { return gui::ControlText(gui::FindControl(&dialog_, id)); }
    CMmiAdministrationDlg& dialog_;
};

// Shows the dialog and lets its start-up run: true once it has run (or the dialog ended).
inline bool startDialog(CMmiAdministrationDlg& dialog) {
    dialog.show();
    return QTest::qWaitFor([&] { return dialog.StartupDone() || !dialog.isVisible(); }, 60000);
}

// One refresh: the list thread asked to read the list, the GUI thread's handling waited for;
// what showListOfDevices returned, -1 when none came.
inline int32_t refreshOnce(CMmiAdministrationDlg& dialog) {
    QSignalSpy handled(&dialog, &CMmiAdministrationDlg::listHandled);
    dialog.OnRefreshTimer();
    if (!QTest::qWaitFor([&] { return handled.count() > 0; }, 30000)) return -1;
    return handled.first().first().toInt();
}

// Refreshes until the dialog lists `rows` rows; false when it does not within 30 s.
inline bool refreshUntilRows(CMmiAdministrationDlg& dialog, int32_t rows) {
    return QTest::qWaitFor(
        [&] {
            refreshOnce(dialog);
            return dialog.List()->GetItemCount() == rows;
        },
        30000);
}

// Waits until the dialog's action has completed: its result, -1 when it did not within 120 s.
inline int32_t waitForCompletion(CMmiAdministrationDlg&, QSignalSpy& completed) {
    if (!QTest::qWaitFor([&] { return completed.count() > 0; }, 120000)) return -1;
    return completed.first().first().toInt();
}

// Clicks the page's tab, as the user chooses a page: on the part of it that shows, the tabs
// scrolled by their arrows first when none does.
inline void selectPage(CMmiAdministrationDlg& dialog, int32_t page) {
    gui::CMmiTabCtrl* tabs = dialog.Tabs();
    const auto shown = [&] {
        QRect strip = tabs->rect();
        if (tabs->TabsOverflow()) strip.setRight(tabs->ScrollArrow(false)->geometry().left() - 1);
        return tabs->ItemRect(page).intersected(strip);
    };
    for (int i = 0; i < tabs->GetTabCount() && shown().width() < 8; ++i)
        QTest::mouseClick(tabs->ScrollArrow(tabs->ItemRect(page).left() > 0), Qt::LeftButton);
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, shown().center());
}

// Pauses of a second and more pass at once and move the monotonic clock by them; shorter ones
// sleep. The pauses passed so far are kept.
class JumpedPauses {
  public:
    JumpedPauses() {
        offsetUs_ = 0;
        plat::setMonoUsSource([] { return plat::systemMonoUs() + offsetUs_.load(); });
        plat::setPauseHook(&JumpedPauses::pause);
    }
    ~JumpedPauses() {
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        std::lock_guard<std::mutex> g(lock_);
        seen_.clear();
    }
    JumpedPauses(const JumpedPauses&) = delete;
    JumpedPauses& operator=(const JumpedPauses&) = delete;
    static std::vector<uint64_t> seenMs() {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }

  private:
    static void pause(uint64_t us) {
        if (us < 1000000) {
            plat::sleepUs(us);
            return;
        }
        offsetUs_ += us;
        std::lock_guard<std::mutex> g(lock_);
        seen_.push_back(us / 1000);
    }
    static inline std::atomic<uint64_t> offsetUs_{0};
    static inline std::mutex lock_;
    static inline std::vector<uint64_t> seen_;
};

// The modal window of a class name (the toolkit library's own dialogs come from its plugin,
// whose classes this program does not link) answered once it shows.
class ModalByName {
  public:
    ModalByName(const char* className, std::function<void(QDialog&)> answer)
        : name_(className), answer_(std::move(answer)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                if (!dialog || !dialog->isVisible() ||
                    std::string(dialog->metaObject()->className()) != name_)
                    continue;
                poll_.stop();
                answered_ = true;
                answer_(*dialog);
                return;
            }
        });
        poll_.start(5);
    }
    bool answered() const { return answered_; }

  private:
    std::string name_;
    std::function<void(QDialog&)> answer_;
    QTimer poll_;
    bool answered_ = false;
};

} // namespace admintest
