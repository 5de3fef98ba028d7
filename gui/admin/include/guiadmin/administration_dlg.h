// The administration program's only window: a header, the list of known VCIs, five pages in a
// tab control (information, check-in, self-diagnosis, software update, remote devices), the
// Start, Print and Close buttons, and a message panel inside the window that stands in for
// message boxes and waits for its answer in a local event loop.
//
// Threads: the GUI thread owns every window; the device-list thread reads the toolkit's list
// into the pending entries under the list lock and reaches the dialog only by posted events;
// the worker thread runs one long action (configuration or factory reset, self-test, update)
// and hands its results back through the shared state, which the GUI thread reads once the
// worker's running flag is clear. Each thread registers with the toolkit itself.
#pragma once
#include "guiadmin/admin_command_line.h"
#include "guiadmin/checkin_page.h"
#include "guiadmin/device_entry.h"
#include "guiadmin/device_info.h"
#include "guiadmin/information_page.h"
#include "guiadmin/page_owner.h"
#include "guiadmin/remote_device_page.h"
#include "guiadmin/self_diagnosis_page.h"
#include "guiadmin/software_update_page.h"
#include "guictl/header_static.h"
#include "guictl/list_ctrl.h"
#include "guictl/tab_ctrl.h"
#include "platform/named_mutex.h"
#include "tkcommon/user_thread.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gui {

constexpr const char* kAdminInstanceName = "vxadminInstance";
constexpr const char* kAdminRunModeName = "vxadminRunMode";

class CMmiAdministrationDlg : public QDialog, public IMmiPageOwner {
    Q_OBJECT

  public:
    enum ControlId : int32_t {
        kIdClose = 2,
        kIdStart = 1011,
        kIdPrint = 1014,
        kIdList = 1017,
        kIdTab = 1022,
        kIdStatus = 1024,
        kIdPanelTitle = 1025,
        kIdPanelText = 1026,
        kIdPanelIcon = 1027,
        kIdPanelOk = 1028,
        kIdPanelYes = 1029,
        kIdPanelNo = 1030,
        kIdInteractionPicture = 1034,
        kIdAdapterPicture = 1035,
        kIdHeader = 1036,
        kIdPanelCancel = 1040
    };
    enum Answer : int32_t {
        kAnswerNone = 0,
        kAnswerOk = 1,
        kAnswerYes = 2,
        kAnswerNo = 4,
        kAnswerCancel = 8
    };
    // The message kinds of the panel.
    enum MessageKind : int32_t {
        kMsgInitialise = 1,
        kMsgSelect = 2,
        kMsgSelectForFinding = 3,
        kMsgKeyFinder = 4,
        kMsgDeviceList = 5,
        kMsgSelectedDevice = 6,
        kMsgAutoSelection = 7,
        kMsgConnect = 8,
        kMsgResult = 9,
        kMsgFactoryReset = 101,
        kMsgPlugInAdapter = 102,
        kMsgInteraction = 103,
        kMsgDuplicateNumber = 104,
        kMsgDuplicateAddress = 105,
        kMsgAskAdapter = 106,
        kMsgAskInteraction = 107,
        kMsgSpecialUpdateDone = 108
    };
    static constexpr int32_t kTemplateWidth = 490, kTemplateHeight = 321; // dialog units
    static constexpr int32_t kWorkerChannel = 19;
    static constexpr int32_t kSpecialUpdateChannel = 18;
    static constexpr const char* kApplicationName = "vxadmin";
    static constexpr int32_t kStartupDelayMs = 100;
    static constexpr int32_t kWatchPeriodMs = 1000;
    static constexpr uint32_t kListLockWaitMs = 5000;
    static constexpr uint32_t kListThreadIntervalMs = 60000;
    static constexpr int32_t kDefaultUpdateSeconds = 5;
    static constexpr uint32_t kSelfTestLimitMs = 240000;
    static constexpr uint32_t kFactoryResetWaitMs = 20000;
    static constexpr int32_t kTimedOutResult = 912;
    static constexpr int32_t kSpecialFileFailed = 662;
    static constexpr int32_t kPages = 5;

    // Settings and texts from the toolkit library's folder, or from moduleFolder.
    explicit CMmiAdministrationDlg(QWidget* parent = nullptr, const std::string& moduleFolder = {});
    ~CMmiAdministrationDlg() override;

    // 0..5, else 0.
    void SetStartPage(int32_t page);
    int32_t StartPage() const { return startPage_; }
    // The program's command line, for the unattended run.
    void SetCommandLine(const std::string& commandLine) { commandLine_ = commandLine; }

    // Start-up and end.
    bool OnInitDialog();
    void OnStartTimer();
    // False when the toolkit could not be started: the dialog has ended.
    bool StartupToolkit();
    void RunUnattendedCheck();
    void OnCancel();

    // The message panel: true only for Yes, or at once when nothing is shown.
    bool OnToolkitMessage(int32_t kind, int32_t code, bool restore = true);
    void EnableControls(bool enable, bool show, int32_t id);
    void UpdateButtons(int32_t row);
    bool LockList(const char* requester);
    void UnlockList();

    // The device list.
    int32_t getListOfDevices();
    int32_t showListOfDevices();
    bool StartThreadVciList();
    bool StopThreadVciList(bool release);
    int32_t GetSelectedIndex() const;
    int32_t GetSelectedSerial() override;
    std::vector<int32_t> GetUsedNumbers() override;
    void PostCommand(int32_t id) override;
    void OnSelectDevice(int32_t row, bool refresh);
    void RefreshInformation(int32_t row);
    // The device selected on the automatic-selection channel: 0 none (530, 531), 1 available,
    // -1 otherwise.
    int32_t GetSelectedDevice(int32_t& partType, int32_t& hardwareId, int32_t& serial,
                              int32_t& number);
    // The list's tab changed: the page and the list.
    void OnTabChange();
    // Timer 7: the list thread reads the list.
    void OnRefreshTimer();

    // The actions.
    void OnButtonStart();
    void OnButtonPrint();
    void OnWatchTimer();

    // What the dialog holds now, for the program and the tests.
    int32_t CurrentPage() const { return currentPage_; }
    int32_t Channel() const { return channel_; }
    bool StartupDone() const { return startupDone_; }
    bool ListThreadRunning() const { return bool(listThread_); }
    bool WorkerRunning() const;
    bool PanelActive() const { return messageActive_; }
    int32_t Answer() const { return answer_; }
    int32_t RefreshPeriodMs() const {
        return refreshTimer_.isActive() ? refreshTimer_.interval() : 0;
    }
    bool InitialisedHere() const { return initialisedHere_; }
    bool HoldsRunMode() const { return bool(runMode_); }
    const MmiDeviceEntries& ShownEntries() const { return shown_; }
    CMmiDeviceInfo& InformationCache() { return cache_; }
    CMmiListCtrl* List() const { return list_; }
    CMmiTabCtrl* Tabs() const { return tab_; }
    CMmiHeaderStatic* Header() const { return header_; }
    CMmiInformationPage* InformationPage() const { return information_; }
    CMmiCheckinPage* CheckinPage() const { return checkin_; }
    CMmiSelfDiagnosisPage* SelfDiagnosisPage() const { return selfDiagnosis_; }
    CMmiSoftwareUpdatePage* SoftwareUpdatePage() const { return update_; }
    CMmiRemoteDevicePage* RemoteDevicePage() const { return remote_; }
    QWidget* Control(int32_t id) const;

    struct Shared; // what the dialog shares with its threads

  signals:
    // The panel came up and waits for its answer.
    void panelShown(int32_t kind, int32_t code);
    // showListOfDevices ran for a refresh: what it returned.
    void listHandled(int32_t shown);
    // The completion of an action ran: its result.
    void actionCompleted(int32_t result);
    // The start-up of timer 6 has run.
    void startupFinished();

  public slots:
    // Close and Escape: the regular end, unless a panel or an action is waited for.
    void reject() override;
    // The program's end request (SIGTERM): a waiting panel is answered with Cancel (OK when it
    // has no Cancel), a running action is let finish, then the dialog ends as Close does.
    void RequestEnd();

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void CreatePages();
    void InitDeviceList();
    void OnItemChanged();
    void OnCommand(int32_t wParam, int32_t lParam);
    void OnPanelAnswer(int32_t answer);
    bool StartWorker();
    void ShowPreview(const QString& file, const QString& pattern, bool deleteAfter);
    void SetListRow(int32_t row, const CMmiDeviceEntry& entry);
    QString ListRowText(const CMmiDeviceEntry& entry) const;
    int32_t WaitLocally(const std::function<bool()>& done);
    void EndProgram();

    std::shared_ptr<Shared> shared_;
    // Controls.
    CMmiHeaderStatic* header_ = nullptr;
    CMmiListCtrl* list_ = nullptr;
    CMmiTabCtrl* tab_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* interactionPicture_ = nullptr;
    QLabel* adapterPicture_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* panelIcon_ = nullptr;
    QLabel* panelTitle_ = nullptr;
    QLabel* panelText_ = nullptr;
    QPushButton* panelOk_ = nullptr;
    QPushButton* panelYes_ = nullptr;
    QPushButton* panelCancel_ = nullptr;
    QPushButton* panelNo_ = nullptr;
    // Pages.
    CMmiInformationPage* information_ = nullptr;
    CMmiCheckinPage* checkin_ = nullptr;
    CMmiSelfDiagnosisPage* selfDiagnosis_ = nullptr;
    CMmiSoftwareUpdatePage* update_ = nullptr;
    CMmiRemoteDevicePage* remote_ = nullptr;
    // State.
    int32_t channel_ = 1;
    int32_t selectedRow_ = -1;
    bool initialisedHere_ = false;
    bool warnDuplicateNumber_ = true;
    bool warnDuplicateAddress_ = true;
    int32_t answer_ = kAnswerNone;
    bool factoryReset_ = false;
    int32_t currentPage_ = 0;
    bool messageActive_ = false;
    bool selectingByProgram_ = false;
    bool startupDone_ = false;
    bool endRequested_ = false;
    bool ended_ = false;
    bool initialised_ = false;
    int32_t localWaits_ = 0;
    bool refreshDeferred_ = false;
    QIcon icon_;
    std::array<QFont, 3> fonts_;
    MmiDeviceEntries shown_; // what the list displays
    CMmiDeviceInfo cache_;   // the information cache's head
    std::unique_ptr<tk::CUserThread> listThread_;
    std::unique_ptr<tk::CUserThread> worker_;
    QString packageFile_;
    QString reportFile_;
    int32_t actionResult_ = 0;
    int32_t selectedSerial_ = 0;
    bool askAdapter_ = false, askInteraction_ = false;
    std::unique_ptr<plat::SingleInstanceGuard> runMode_;
    int32_t startPage_ = 0;
    std::string commandLine_;
    QTimer startTimer_;   // timer 6
    QTimer refreshTimer_; // timer 7
    QTimer watchTimer_;   // timer 8
};

} // namespace gui
