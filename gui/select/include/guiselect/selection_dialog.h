// The selection program's only window: every VCI the toolkit knows, with its number in a
// coloured badge, its state and the application connected to it; the VCI selected for the
// dialog's channel is marked. Select selects the highlighted VCI for the channel and closes, Find
// VCI makes it signal itself. A refresh thread reads the list every few seconds; the GUI thread
// redraws only rows that changed. Failures and warnings show in a message panel inside the
// dialog that replaces the list until the user confirms it.
//
// Threads: the GUI thread owns every window; the refresh thread reads the list under the list
// lock and reaches the dialog only by posted events. Each registers with the toolkit itself.
#pragma once
#include "guictl/header_static.h"
#include "guictl/list_ctrl.h"
#include "guiselect/clock_timer.h"
#include "guiselect/selection_entry.h"
#include "tkcommon/c_mutex.h"
#include "tkcommon/user_thread.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QEventLoop;

namespace gui {

class CMmiSelectionDlg : public QDialog {
    Q_OBJECT

  public:
    // The template's controls by resource id.
    enum ControlId : int32_t {
        kIdClose = 2,
        kIdPanelOk = 1000,
        kIdSelect = 1002,
        kIdFindVci = 1003,
        kIdList = 1004,
        kIdPanelIcon = 1005,
        kIdHeader = 1006,
        kIdPrompt = 1007,
        kIdPanelResult = 1008,
        kIdPanelText = 1009
    };
    // The message panels.
    enum PanelId : int32_t {
        kPanelInitialise = 1,
        kPanelSelect = 2,
        kPanelSelectForFinding = 3,
        kPanelKeyFinder = 4,
        kPanelDeviceList = 5,
        kPanelSelectedDevice = 6,
        kPanelDuplicateNumber = 7,
        kPanelDuplicateAddress = 8,
        kPanelAutoSelection = 9
    };
    // The dialog's end: a VCI selected, the toolkit not started, closed.
    enum Result : int { kResultFailed = 0, kResultSelected = 1, kResultCancel = 2 };
    static constexpr int32_t kTemplateWidth = 440; // dialog units
    static constexpr int32_t kTemplateHeight = 305;
    static constexpr int32_t kFindVciChannel = 19;
    static constexpr uint32_t kListLockWaitMs = 5000;
    static constexpr uint32_t kStartupDelayMs = 100;
    static constexpr uint32_t kRefreshThreadIntervalMs = 60000;
    static constexpr int32_t kDefaultUpdateSeconds = 5;
    static constexpr int32_t kScreenMargin = 10;

    // Reads the settings and texts from the toolkit library's folder, or from moduleFolder when
    // one is given; the diagnosis channel is AutoSelectChannel, or the command line's.
    explicit CMmiSelectionDlg(QWidget* parent = nullptr, const std::string& moduleFolder = {});
    ~CMmiSelectionDlg() override;

    // The steps of the dialog, each on the GUI thread.
    bool OnInitDialog();
    void InitDeviceList();
    void StartupToolkit();
    // Reads the list into the current entries: their count, 0 on any failure.
    int32_t getListOfDevices();
    // Puts the current entries on the screen when they differ from the shown ones: the rows
    // shown, else 0.
    int32_t showListOfDevices();
    void StartActualisation();
    // Whether a refresh thread was running.
    bool StopActualisation(bool uninitialise);
    // 1 for code 0 (nothing shown), else 0 once the user confirmed the panel.
    int32_t ShowMessagePanel(int32_t id, int32_t code);
    void EnableControls(bool enable, bool show, int32_t id);
    void UpdateButtons(int32_t row);
    // The serial number of the highlighted row, -1 without one.
    int32_t GetSelectedSerial();
    void SelectDeviceBySerial(int32_t serial);
    bool LockList(const char* requester);
    void UnlockList();
    void OnSelect();
    void OnFindVci();
    void OnPanelOk();

    // What the dialog holds now.
    int32_t Channel() const { return channel_; }
    bool RefreshRunning() const { return bool(refresh_); }
    uint32_t RefreshPeriodMs() const {
        return refreshTimer_.isActive() ? refreshTimer_.periodMs() : 0;
    }
    bool PanelWaiting() const { return panelWaiting_; }
    std::optional<SelectionEntries> CurrentEntries();
    const std::optional<SelectionEntries>& ShownEntries() const { return shown_; }
    CMmiListCtrl* List() const { return list_; }
    CMmiHeaderStatic* Header() const { return header_; }

  signals:
    // A panel has come up and waits for its OK.
    void panelShown(int32_t id, int32_t code);
    void panelConfirmed();
    // The GUI thread handled a refresh: what showListOfDevices returned.
    void listHandled(int32_t shownRows);

  public slots:
    // Close and Escape; ignored while a panel or the key finder is waited for.
    void reject() override;
    // Ends the dialog as Close does, also from within a waiting panel (once the key finder,
    // when it runs, has returned): the program's stop request.
    void RequestEnd();

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  public:
    // What the refresh thread shares with the dialog.
    struct Shared;

  private:
    static bool RefreshThreadProc(void* userData, void* parameter, int32_t reason);
    void OnCommand(int32_t wParam, int32_t lParam);
    void OnStartupTimer();
    void OnRefreshTimer();
    void OnItemChanging();
    QWidget* control(int32_t id) const;
    int32_t runKeyFinder();

    std::shared_ptr<Shared> shared_;
    QIcon icon_;
    std::array<QFont, 3> fonts_;
    CMmiHeaderStatic* header_ = nullptr;
    QLabel* prompt_ = nullptr;
    CMmiListCtrl* list_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* findVci_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* panelIcon_ = nullptr;
    QLabel* panelResult_ = nullptr;
    QLabel* panelText_ = nullptr;
    QPushButton* panelOk_ = nullptr;
    std::optional<SelectionEntries> shown_;
    int32_t channel_ = 1;
    ClockTimer startupTimer_; // timer 6
    ClockTimer refreshTimer_; // timer 7
    bool initialisedHere_ = false;
    bool duplicateNumberWarning_ = true;
    bool duplicateAddressWarning_ = true;
    bool panelWaiting_ = false;
    int32_t localWaits_ = 0;   // panels and key finder runs being waited for
    bool initialised_ = false; // OnInitDialog ran
    std::unique_ptr<tk::CUserThread> refresh_;
};

} // namespace gui
