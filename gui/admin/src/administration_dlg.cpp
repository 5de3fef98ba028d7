/*
 * Builds and drives the main window: the device list, the tab with its pages and a message panel
 * that takes their place. The constructor makes the controls and loads the configuration; the
 * first show translates the texts, creates the pages and starts a timer for the rest of the
 * start-up. Posted events reach event(), which passes them to OnCommand, OnToolkitMessage or a
 * callable. A message waits for its answer in a local event loop, so other events still run
 * meanwhile; messageActive_, localWaits_, refreshDeferred_ and endRequested_ hold back refreshes
 * and the program's end until that wait is over.
 */
#include "guiadmin/administration_dlg.h"

#include "administration_shared.h"
#include "guictl/application.h"
#include "guictl/cool_scrollbar.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/language_font.h"
#include "guictl/resources.h"
#include "guictl/tk_text.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>

namespace gui {
namespace {

QString textIn(int32_t category, const char* key, const char* fallback = nullptr) {
    QString out;
    GetText(category, QString::fromLatin1(key), out,
            fallback ? QString::fromLatin1(fallback) : QString());
    return out;
}

enum class PanelIcon { kHand, kExclamation, kQuestion, kInformation };

struct KindText {
    const char* key; // null: no text
    int32_t category;
    PanelIcon icon;
    // A bit mask of kAnswer values: OnToolkitMessage shows a button when its bit is set, so
    // kAnswerYes | kAnswerNo offers two buttons and leaves OK and Cancel hidden.
    int32_t buttons;             // answers offered
    const char* title = nullptr; // its own title, or null for the default
    int32_t picture = 0;         // 0 none, else the picture's control
};

KindText kindText(int32_t kind) {
    using D = CMmiAdministrationDlg;
    switch (kind) {
    case D::kMsgInitialise:
        return {"General/Message_CouldNotInitialiseToolkit", kTextWindow, PanelIcon::kHand, 1};
    case D::kMsgSelect:
        return {"General/Message_CannotSelectVCI", kTextWindow, PanelIcon::kHand, 1};
    case D::kMsgSelectForFinding:
        return {"Selection/Message_CannotSelectVCIForBuzzing", kTextWindow, PanelIcon::kHand, 1};
    case D::kMsgKeyFinder:
        return {"Selection/Message_CannotSetVCIBuzzer", kTextWindow, PanelIcon::kExclamation, 1};
    case D::kMsgDeviceList:
        return {"General/Message_CannotGetPodVondaConfiguration", kTextWindow, PanelIcon::kHand, 1};
    case D::kMsgSelectedDevice:
        return {"General/Message_CannotSelectVCI", kTextWindow, PanelIcon::kExclamation, 1};
    case D::kMsgAutoSelection:
        return {"Balloon_ConnectionStatusTrayIcon_AutoSelection", kTextToolkit,
                PanelIcon::kExclamation, 1};
    case D::kMsgConnect:
        return {"General/Message_CannotConnectTesterToVCI", kTextWindow, PanelIcon::kHand, 1};
    case D::kMsgFactoryReset:
        return {"Checkin/Message_DoYouReallyWantToSetFactorySettings", kTextWindow,
                PanelIcon::kQuestion, D::kAnswerYes | D::kAnswerNo,
                "Checkin/Group_SetFactorySettings"};
    case D::kMsgPlugInAdapter:
        return {"SelfDiagnosis/Message_IfApplicablePlugInTheTestAdapter",
                kTextWindow,
                PanelIcon::kInformation,
                1,
                "SelfDiagnosis/Title",
                D::kIdAdapterPicture};
    case D::kMsgInteraction:
        return {"SelfDiagnosis/Message_IfApplicableNeededUserInteraction",
                kTextWindow,
                PanelIcon::kInformation,
                1,
                "SelfDiagnosis/Title",
                D::kIdInteractionPicture};
    case D::kMsgDuplicateNumber:
        return {"General/Message_DuplicateLogicalName", kTextWindow, PanelIcon::kExclamation, 1};
    case D::kMsgDuplicateAddress:
        return {"General/Message_DuplicateIPAddress", kTextWindow, PanelIcon::kExclamation, 1};
    case D::kMsgAskAdapter:
        return {"SelfDiagnosis/Message_AskForAdapter",
                kTextWindow,
                PanelIcon::kQuestion,
                D::kAnswerYes | D::kAnswerNo | D::kAnswerCancel,
                "SelfDiagnosis/Title",
                D::kIdAdapterPicture};
    case D::kMsgAskInteraction:
        return {"SelfDiagnosis/Message_AskForMMI",
                kTextWindow,
                PanelIcon::kQuestion,
                D::kAnswerYes | D::kAnswerNo | D::kAnswerCancel,
                "SelfDiagnosis/Title",
                D::kIdInteractionPicture};
    case D::kMsgSpecialUpdateDone:
        return {"SoftwareUpdate/Message_UpdateSpecialSoftwareSuccess", kTextWindow,
                PanelIcon::kInformation, 1, "SoftwareUpdate/Title"};
    default:
        // Kinds without a case land here, kMsgResult among them; its text comes from kResultTexts
        // instead. Any other such kind shows a panel with a title and an empty text.
        return {nullptr, kTextWindow, PanelIcon::kHand, 1};
    }
}

// The check-in page's result codes: their message keys and format arguments.
struct ResultText {
    // A code that is not in the table leaves the panel's text empty and its icon at the critical
    // one.
    int32_t code;
    const char* key;
    const char* argument;
};
const ResultText kResultTexts[] = {
    {2101, "Checkin/Message_MissingOrWrongName", nullptr},
    {2111, "Checkin/Message_IpAddressForLanIsMissing", nullptr},
    {2112, "Checkin/Message_IpAddressForLanIsInvalid", "255.255.255.254"},
    {2113, "Checkin/Message_NetworkMaskForLanIsMissing", nullptr},
    {2114, "Checkin/Message_NetworkMaskForLanIsInvalid", "255.255.255.0"},
    {2121, "Checkin/Message_IpAddressForWlanInfrastructureIsMissing", nullptr},
    {2122, "Checkin/Message_IpAddressForWlanInfrastructureIsInvalid", "255.255.255.254"},
    {2123, "Checkin/Message_NetworkMaskForWlanInfrastructureIsMissing", nullptr},
    {2124, "Checkin/Message_NetworkMaskForWlanInfrastructureIsInvalid", "255.255.255.0"},
    {2125, "Checkin/Message_SSIDForWlanInfrastructureIsMissing", nullptr},
    {2126, "Checkin/Message_KeyForWlanInfrastructureIsMissing", nullptr},
    {2127, "Checkin/Message_InfrastructureKeysDoNotMatch", nullptr},
    {2128, "Checkin/Message_NoHexKey", nullptr},
    {2129, "Checkin/Message_NotAHexadecimalKey", nullptr},
    {2131, "Checkin/Message_IpAddressForWlanAdHocIsMissing", nullptr},
    {2132, "Checkin/Message_IpAddressForWlanAdHocIsInvalid", "255.255.255.254"},
    {2133, "Checkin/Message_NetworkMaskForWlanAdHocIsMissing", nullptr},
    {2134, "Checkin/Message_NetworkMaskForWlanAdHocIsInvalid", "255.255.255.0"},
    {2135, "Checkin/Message_SSIDForWlanAdHocIsMissing", nullptr},
    {2136, "Checkin/Message_KeyForWlanAdHocIsMissing", nullptr},
    {2137, "Checkin/Message_AdHocKeysDoNotMatch", nullptr},
    {2138, "Checkin/Message_NoHexKey", nullptr},
    {2139, "Checkin/Message_NotAHexadecimalKey", nullptr},
    {2151, "Checkin/Message_TwoSameIpAddressesNotAllowed", nullptr},
    {2152, "Checkin/Message_LanWlan_Subnet_Conflict", nullptr}};

QPixmap panelIcon(PanelIcon icon) {
    const QStyle::StandardPixmap standard =
        icon == PanelIcon::kHand          ? QStyle::SP_MessageBoxCritical
        : icon == PanelIcon::kExclamation ? QStyle::SP_MessageBoxWarning
        : icon == PanelIcon::kQuestion    ? QStyle::SP_MessageBoxQuestion
                                          : QStyle::SP_MessageBoxInformation;
    return QApplication::style()->standardIcon(standard).pixmap(32, 32);
}

} // namespace

const QEvent::Type& AdminCommandEventType() {
    // Registered once, on the first call, and the same for the rest of the run. Each of the three
    // functions registers its own number, which is what lets event() tell the events apart.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}
const QEvent::Type& AdminMessageEventType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}
const QEvent::Type& AdminCallEventType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// The code's text in the title: "%s (%d)".
QString AdminCodeTitle(int32_t code) {
    // The range picks the source of the text: 7 is looked up in the self-test results, 10 to 1099
    // in the toolkit's error codes, and anything from 1100 on, such as 2112, takes the check-in
    // button's text and becomes "<text> (2112)".
    QString text;
    if (code < 10)
        GetEnumText(QStringLiteral("SelfTestResultCodes"), code, text);
    else if (code < 1100)
        GetEnumText(QStringLiteral("Vonda_eErrorCode"), code, text);
    else
        text = WindowText("Start/Button_Checkin");
    return QStringLiteral("%1 (%2)").arg(text).arg(code);
}

CMmiAdministrationDlg::CMmiAdministrationDlg(QWidget* parent, const std::string& moduleFolder)
    : QDialog(parent), shared_(std::make_shared<Shared>()) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(DialogRect(0, 0, kTemplateWidth, kTemplateHeight).size());
    icon_ = LoadIconResource(128);

    header_ = new CMmiHeaderStatic(this);
    list_ = new CMmiListCtrl(this);
    tab_ = new CMmiTabCtrl(this);
    start_ = new QPushButton(QStringLiteral("Start"), this);
    print_ = new QPushButton(QStringLiteral("Print"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    interactionPicture_ = new QLabel(this);
    adapterPicture_ = new QLabel(this);
    status_ = new QLabel(this);
    panelIcon_ = new QLabel(this);
    panelTitle_ = new QLabel(this);
    panelText_ = new QLabel(this);
    panelOk_ = new QPushButton(QStringLiteral("OK"), this);
    panelYes_ = new QPushButton(QStringLiteral("Yes"), this);
    panelCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    panelNo_ = new QPushButton(QStringLiteral("No"), this);
    // The panel's controls share their place with the normal ones: the panel text starts at (35,
    // 91), inside the list's area of 5 to 135 by 50 to 317. The two groups must therefore not be
    // visible together, which EnableControls sees to.
    const struct {
        QWidget* control;
        int32_t id;
        QRect place;
    } items[] = {{header_, kIdHeader, DialogRect(0, 0, 490, 45)},
                 {list_, kIdList, DialogRect(5, 50, 130, 267)},
                 {tab_, kIdTab, DialogRect(140, 50, 345, 240)},
                 {start_, kIdStart, DialogRect(140, 295, 90, 20)},
                 {print_, kIdPrint, DialogRect(267, 295, 90, 20)},
                 {close_, kIdClose, DialogRect(394, 295, 90, 20)},
                 {interactionPicture_, kIdInteractionPicture, DialogRect(114, 194, 265, 94)},
                 {adapterPicture_, kIdAdapterPicture, DialogRect(141, 164, 217, 124)},
                 {status_, kIdStatus, DialogRect(5, 50, 440, 40)},
                 {panelIcon_, kIdPanelIcon, DialogRect(5, 50, 21, 20)},
                 {panelTitle_, kIdPanelTitle, DialogRect(35, 50, 430, 39)},
                 {panelText_, kIdPanelText, DialogRect(35, 91, 430, 164)},
                 {panelOk_, kIdPanelOk, DialogRect(365, 293, 120, 22)},
                 {panelYes_, kIdPanelYes, DialogRect(5, 293, 120, 22)},
                 {panelCancel_, kIdPanelCancel, DialogRect(185, 293, 120, 22)},
                 {panelNo_, kIdPanelNo, DialogRect(365, 293, 120, 22)}};
    for (const auto& item : items) {
        // Control() and EnableControls find a control by this id.
        SetControlId(item.control, item.id);
        item.control->setGeometry(item.place);
    }
    for (QLabel* l : {panelTitle_, panelText_, status_}) {
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    interactionPicture_->setPixmap(LoadIconResource(136).pixmap(64, 64));
    adapterPicture_->setPixmap(LoadIconResource(137).pixmap(64, 64));
    for (QLabel* l : {interactionPicture_, adapterPicture_})
        l->setAlignment(Qt::AlignCenter);
    start_->setDefault(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, and one that gets the
    // focus would take the default role from Start.
    for (QPushButton* b : {print_, close_, panelOk_, panelYes_, panelCancel_, panelNo_})
        b->setAutoDefault(false);
    list_->SetOwnerDraw(true);
    list_->SetShowSelectionAlways(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);

    connect(start_, &QPushButton::clicked, this, &CMmiAdministrationDlg::OnButtonStart);
    connect(print_, &QPushButton::clicked, this, &CMmiAdministrationDlg::OnButtonPrint);
    // Goes through reject, so the Close button obeys the same conditions as Escape.
    connect(close_, &QPushButton::clicked, this, &CMmiAdministrationDlg::reject);
    connect(panelOk_, &QPushButton::clicked, this, [this] { OnPanelAnswer(kAnswerOk); });
    connect(panelYes_, &QPushButton::clicked, this, [this] { OnPanelAnswer(kAnswerYes); });
    connect(panelNo_, &QPushButton::clicked, this, [this] { OnPanelAnswer(kAnswerNo); });
    connect(panelCancel_, &QPushButton::clicked, this, [this] { OnPanelAnswer(kAnswerCancel); });
    // Bound to the selection model the list has now; a later setModel on the list would bring a
    // new selection model without this connection.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMmiAdministrationDlg::OnItemChanged);
    connect(tab_, &CMmiTabCtrl::SelChanged, this, &CMmiAdministrationDlg::OnTabChange);
    startTimer_.setSingleShot(true);
    connect(&startTimer_, &QTimer::timeout, this, &CMmiAdministrationDlg::OnStartTimer);
    connect(&refreshTimer_, &QTimer::timeout, this, &CMmiAdministrationDlg::OnRefreshTimer);
    connect(&watchTimer_, &QTimer::timeout, this, &CMmiAdministrationDlg::OnWatchTimer);

    const std::string folder = moduleFolder.empty() ? ToolkitModuleFolder() : moduleFolder;
    const tk::CConfigurationBase* configuration = LoadConfiguration(folder.c_str());
    // A configured channel of 0 or less becomes 1.
    channel_ = std::max(1, int(configuration->values.autoSelectChannel));
    shared_->channel = channel_;
    // Set last, when the controls, timers and channel a posted event may need exist.
    shared_->receiver = this;
}

// The list thread and the worker are stopped before the receiver is cleared and the configuration
// released, so neither is taken away while they still run.
CMmiAdministrationDlg::~CMmiAdministrationDlg() {
    StopThreadVciList(false);
    if (worker_) worker_->ThreadStop();
    worker_.reset();
    {
        // Under the lock, a poster either finishes while the dialog still lives or finds null. The
        // shared pointer keeps Shared itself alive for whoever still holds it.
        std::lock_guard<std::mutex> g(shared_->receiverLock);
        shared_->receiver = nullptr;
    }
    runMode_.reset();
    ReleaseConfiguration();
}

QWidget* CMmiAdministrationDlg::Control(int32_t id) const {
    return FindControl(this, id);
}

void CMmiAdministrationDlg::SetStartPage(int32_t page) {
    // A page outside 0 to 5 falls back to 0, the information page.
    startPage_ = page >= 0 && page <= 5 ? page : 0;
}

void CMmiAdministrationDlg::showEvent(QShowEvent* event) {
    if (!initialised_) {
        // Set before the call, so a show event that arrives during the initialisation does not
        // start it again.
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

// Runs once, from the first show event. It leaves just the header visible; the other controls stay
// hidden and disabled until EnableControls brings them back.
bool CMmiAdministrationDlg::OnInitDialog() {
    SetLanguageFont(this);
    setWindowIcon(icon_);
    for (int32_t id : {kIdPanelIcon, kIdPanelTitle, kIdPanelText, kIdPanelOk, kIdPanelYes,
                       kIdPanelNo, kIdPanelCancel, kIdAdapterPicture, kIdInteractionPicture})
        EnableControls(false, true, id);
    // Child windows of their own, such as an open dialog, are passed over.
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w != header_ && !w->isWindow()) {
            w->setEnabled(false);
            w->hide();
        }

    CMmiLanguageFont languageFont;
    if (const tk::CConfigurationBase* c = GetConfiguration())
        languageFont.SetLanguage(ToQString(c->settingsData.language));
    for (int32_t kind = 0; kind < 3; ++kind)
        languageFont.CreateFont(fonts_[size_t(kind)], this, kind);
    // Children without a font of their own inherit this one; the panel's labels, the status line
    // and the panel's buttons get theirs below.
    setFont(fonts_[1]);
    for (QLabel* l : {status_, panelTitle_, panelText_})
        l->setFont(fonts_[0]);
    for (QPushButton* b : {panelOk_, panelYes_, panelNo_, panelCancel_})
        b->setFont(fonts_[2]);
    list_->SetRowColors(CMmiLanguageFont::GetStandardColor(100),
                        CMmiLanguageFont::GetStandardColor(101));

    header_->SetIcon(icon_, 9, true);
    header_->SetTitle(textIn(kTextWindow, "General/Title_PodlinkToolkit", "Podlink Toolkit"));
    const QString caption = textIn(kTextWindow, "General/Menu_Administration", "Administration");
    header_->SetCaption(caption);
    setWindowTitle(caption);
    header_->CreatePictures(152, 153);

    static const ItemText kButtons[] = {
        {kIdClose, "General/Button_Close"},       {kIdStart, "SelfDiagnosis/Button_Start"},
        {kIdPrint, "General/Button_Print"},       {kIdPanelOk, "General/Button_OK"},
        {kIdPanelYes, "General/bool_true"},       {kIdPanelNo, "General/bool_false"},
        {kIdPanelCancel, "General/Button_Cancel"}};
    TranslateItems(this, int32_t(std::size(kButtons)), kButtons, false);

    CreatePages();
    InitDeviceList();
    // The timer cannot fire before control is back in the event loop, so the window can appear
    // before the remaining start-up work begins.
    startTimer_.start(kStartupDelayMs);
    return true;
}

// The order of the AddTab calls fixes the page numbers: information 0, check-in 1, self-diagnosis
// 2, software update 3. AdminStartPage returns these same numbers, so a new tab belongs at the
// end.
void CMmiAdministrationDlg::CreatePages() {
    information_ = new CMmiInformationPage(tab_);
    checkin_ = new CMmiCheckinPage(tab_);
    selfDiagnosis_ = new CMmiSelfDiagnosisPage(tab_);
    update_ = new CMmiSoftwareUpdatePage(tab_);
    checkin_->SetOwner(this);
    selfDiagnosis_->SetOwner(this);
    update_->SetOwner(this);
    const tk::CConfigurationBase* c = GetConfiguration();
    // The page exists only when the configuration sets remoteVciDialog to 1 or more, so remote_
    // has to be tested before use.
    if (c && c->values.remoteVciDialog >= 1) remote_ = new CMmiRemoteDevicePage(tab_);
    tab_->AddTab(WindowText("Start/Button_Information"), information_);
    tab_->AddTab(WindowText("Start/Button_Checkin"), checkin_);
    tab_->AddTab(WindowText("Start/Button_Selfdiagnosis"), selfDiagnosis_);
    tab_->AddTab(WindowText("Start/Button_SoftwareUpdate"), update_);
    if (remote_) tab_->AddTab(WindowText("Start/Button_RemoteDevice"), remote_);
    currentPage_ = 0;
    tab_->hide();
}

void CMmiAdministrationDlg::InitDeviceList() {
    list_->setFont(fonts_[1]);
    list_->InsertColumn(0, QString(), CMmiListCtrl::kFormatCenter, 10); // the dummy column
    list_->InsertColumn(1, QString(), CMmiListCtrl::kFormatLeft, list_->viewport()->width() - 1);
    // The device column moves from index 1 to index 0 here, and code that fills rows has to use 0.
    list_->DeleteColumn(0);
    list_->setHeaderHidden(true);
    list_->SetExtendedStyle(CMmiListCtrl::kExFullRowSelect | CMmiListCtrl::kExGridLines);
    // Twice the system's width and one and a half times its arrow: an arrow of 16 pixels becomes
    // 24.
    list_->EnableCoolScrollbars(kSbBoth, kCsbHotTracked, 2 * SystemScrollBarWidth(),
                                MulDiv(SystemScrollArrowHeight(), 3, 2));
    // A picture's index is its place in this list, not its resource id: 136 has index 8. Inserting
    // an id in the middle would shift the pictures of the rows after it.
    list_->SetImageList(
        LoadImageList({131, 133, 134, 135, 137, 140, 141, 142, 136, 138, 139}, QSize(32, 32)));
}

void CMmiAdministrationDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PageBackground());
}

void CMmiAdministrationDlg::keyPressEvent(QKeyEvent* event) {
    // Enter presses no button of a panel or a page; Escape is the Close button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CMmiAdministrationDlg::event(QEvent* e) {
    if (shared_) {
        // Held for this block alone: the event waits until a poster that still has the lock is
        // done with it. Keeping it during the handlers would block posters for as long as a panel
        // waits for its answer.
        std::lock_guard<std::mutex> g(shared_->receiverLock); // see Shared::post
    }
    if (e->type() == AdminCommandEventType()) {
        const auto* c = static_cast<AdminCommandEvent*>(e);
        OnCommand(c->wParam, c->lParam);
        return true;
    }
    if (e->type() == AdminMessageEventType()) {
        const auto* m = static_cast<AdminMessageEvent*>(e);
        // Nobody waits for the answer of a posted message, so the result is dropped and the normal
        // controls are restored.
        OnToolkitMessage(m->kind, m->code, true);
        return true;
    }
    if (e->type() == AdminCallEventType()) {
        // Runs the callable in the dialog's thread, where Qt delivers posted events, so it may
        // touch the controls.
        static_cast<AdminCallEvent*>(e)->call(*this);
        return true;
    }
    return QDialog::event(e);
}

// Two commands are known: 0 with 0 refreshes the device list and kIdStart acts as the Start
// button. Others are ignored.
void CMmiAdministrationDlg::OnCommand(int32_t wParam, int32_t lParam) {
    if (wParam == 0 && lParam == 0) {
        // A refresh that comes while the dialog waits in a local loop runs after it.
        if (localWaits_ > 0 || messageActive_) {
            // A flag, not a count: several refreshes held back during a wait end in a single one,
            // posted by WaitLocally.
            refreshDeferred_ = true;
            return;
        }
        emit listHandled(showListOfDevices());
        return;
    }
    // As the button's command reaches the dialog whether the button is enabled or not.
    if (wParam == kIdStart) OnButtonStart();
}

void CMmiAdministrationDlg::PostCommand(int32_t id) {
    // The event queue takes ownership of the event. An id of 0 arrives in OnCommand as the refresh
    // command.
    QCoreApplication::postEvent(this, new AdminCommandEvent(id, 0));
}

// Keeps the window alive while waiting for `done`, which is tested every 20 ms in a nested event
// loop. Waits can nest: an outer one whose condition is already met still resumes only after the
// inner one has returned. The result is always 0.
int32_t CMmiAdministrationDlg::WaitLocally(const std::function<bool()>& done) {
    ++localWaits_;
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(20);
    // A condition that already holds skips the loop.
    if (!done()) loop.exec();
    --localWaits_;
    // With two nested waits the inner end leaves the count at 1 and posts nothing; the outer one
    // brings it to 0 and posts the refresh. It is posted, not called, so the code that waited
    // finishes its own step first.
    if (localWaits_ == 0 && refreshDeferred_ && !messageActive_) {
        refreshDeferred_ = false;
        PostCommand(0);
    }
    return 0;
}

void CMmiAdministrationDlg::OnPanelAnswer(int32_t answer) {
    // Stored before the flag is cleared, since the cleared flag is what ends the wait in
    // OnToolkitMessage.
    answer_ = answer;
    messageActive_ = false;
}

// Shows a panel in place of the normal controls and returns after it is answered. Kinds below 100
// report a code, and code 0 returns true without a panel; kinds from 100 on are shown even with 0.
// After a panel the result is true for Yes alone, so false after an OK panel is no sign of
// failure. With `restore` false the list, tab and buttons stay hidden, and the caller has to bring
// them back.
bool CMmiAdministrationDlg::OnToolkitMessage(int32_t kind, int32_t code, bool restore) {
    if (code == 0 && kind < 100) return true;
    // Set before the controls change, so from here on refreshes are deferred and UpdateButtons
    // leaves the Start and Print buttons alone.
    messageActive_ = true;
    // Remembered so that the list thread is started again at the end only if it was running
    // before.
    const bool listWasRunning = StopThreadVciList(false);
    EnableControls(false, true, 0);

    const KindText k = kindText(kind);
    QString title;
    if (kind < 100 && code != 0)
        title = AdminCodeTitle(code);
    else
        title = textIn(kTextWindow, k.title ? k.title : "Checkin/Group_GeneralInformation");
    QString text;
    PanelIcon icon = k.icon;
    if (kind == kMsgResult) {
        // The critical icon stands for a code without an entry in the table; a match replaces it
        // with the warning icon.
        icon = PanelIcon::kHand;
        for (const ResultText& r : kResultTexts)
            if (r.code == code) {
                text = textIn(kTextWindow, r.key);
                if (r.argument) text = InsertText(text, QString::fromLatin1(r.argument));
                icon = PanelIcon::kExclamation;
                break;
            }
    } else if (k.key) {
        text = textIn(k.category, k.key);
        // For this kind `code` carries the logical number that occurs twice, not an error.
        if (kind == kMsgDuplicateNumber) text = InsertNumber(text, code);
    }
    panelIcon_->setPixmap(panelIcon(icon));
    panelTitle_->setText(title);
    panelText_->setText(text);
    for (QWidget* w : {static_cast<QWidget*>(panelIcon_), static_cast<QWidget*>(panelTitle_),
                       static_cast<QWidget*>(panelText_)}) {
        w->setEnabled(true);
        w->show();
    }
    const struct {
        QPushButton* button;
        int32_t answer;
    } buttons[] = {{panelOk_, kAnswerOk},
                   {panelYes_, kAnswerYes},
                   {panelNo_, kAnswerNo},
                   {panelCancel_, kAnswerCancel}};
    for (const auto& b : buttons) {
        const bool offered = (k.buttons & b.answer) != 0;
        b.button->setEnabled(offered);
        b.button->setVisible(offered);
    }
    if (k.picture) EnableControls(true, true, k.picture);

    // Cleared before the signal, because a directly connected slot may answer the panel at once.
    // The flag is then already down and WaitLocally returns without entering its loop.
    answer_ = kAnswerNone;
    emit panelShown(kind, code);
    // When the program is to end, nobody is asked: the panel gets Cancel if it offers it and OK
    // otherwise. Neither counts as Yes, so a pending factory reset is not confirmed this way.
    if (endRequested_) OnPanelAnswer(k.buttons & kAnswerCancel ? kAnswerCancel : kAnswerOk);
    WaitLocally([this] { return !messageActive_; });

    const bool yes = answer_ == kAnswerYes;
    // Also covers a loop that ended without an answer; answer_ is then still kAnswerNone and the
    // result false. The flag must be down before the controls are restored, or UpdateButtons would
    // return at once.
    messageActive_ = false;
    for (int32_t id : {kIdPanelIcon, kIdPanelTitle, kIdPanelText, kIdPanelOk, kIdPanelYes,
                       kIdPanelNo, kIdPanelCancel, kIdAdapterPicture, kIdInteractionPicture})
        EnableControls(false, true, id);
    if (restore) {
        EnableControls(true, true, 0);
        repaint();
    }
    if (listWasRunning) StartThreadVciList();
    // Does nothing unless an end was requested; if it was, this is where the program goes on to
    // close after a panel.
    EndProgram();
    return yes;
}

// With an id it switches that one control, and an id nobody has is ignored. With 0 it switches the
// list, the tab and the three main buttons, and hides the panel's controls in either case. `show`
// makes the visibility follow the enabled state; without it the visibility stays as it is.
void CMmiAdministrationDlg::EnableControls(bool enable, bool show, int32_t id) {
    if (id != 0) {
        if (QWidget* w = Control(id)) {
            w->setEnabled(enable);
            if (show) w->setVisible(enable);
        }
        return;
    }
    static const int32_t kPanel[] = {kIdPanelIcon, kIdPanelTitle, kIdPanelText,  kIdPanelOk,
                                     kIdPanelYes,  kIdPanelNo,    kIdPanelCancel};
    for (int32_t p : kPanel)
        EnableControls(false, true, p);
    for (QWidget* w :
         {static_cast<QWidget*>(list_), static_cast<QWidget*>(tab_), static_cast<QWidget*>(start_),
          static_cast<QWidget*>(print_), static_cast<QWidget*>(close_)}) {
        w->setEnabled(enable);
        if (show) w->setVisible(enable);
    }
    if (currentPage_ == kPageSoftwareUpdate && update_) update_->setEnabled(enable);
    // The loop above has switched Start and Print on regardless of page and device; this sets them
    // to what the current page allows.
    if (enable) UpdateButtons(-1);
}

// A negative row means the selected one. Without a valid row, the self-diagnosis page still offers
// Print, while the other pages offer neither Start nor Print.
void CMmiAdministrationDlg::UpdateButtons(int32_t row) {
    if (messageActive_) return;
    if (row < 0) row = GetSelectedIndex();
    const bool valid = row >= 0 && row < int32_t(shown_.size());
    bool ready = false;
    if (valid)
        if (const CMmiDeviceInfo* node = cache_.Find(shown_[size_t(row)].serialNumber))
            ready = node != &cache_ && node->GetCount() > 0;
    const QString startText = WindowText("SelfDiagnosis/Button_Start");
    // On the check-in page the Print button carries the factory-settings text.
    const QString printText =
        WindowText(currentPage_ == kPageCheckin ? "Checkin/Static_SetFactorySettings"
                                                : "General/Button_Print");
    // Set only when it differs, which spares a repaint on each selection change.
    if (start_->text() != startText) start_->setText(startText);
    if (print_->text() != printText) print_->setText(printText);
    bool startOn = false, printOn = false;
    switch (currentPage_) {
    case kPageInformation:
        printOn = ready;
        break;
    case kPageCheckin:
        startOn = printOn = valid;
        break;
    case kPageSelfDiagnosis:
        startOn = valid;
        printOn = true;
        break;
    case kPageSoftwareUpdate:
        startOn = valid;
        break;
    default:
        break;
    }
    // Hidden while the dialog's controls are (a panel, the start-up): shown again with them.
    const bool visible = list_->isVisible();
    start_->setEnabled(startOn);
    start_->setVisible(startOn && visible);
    print_->setEnabled(printOn);
    print_->setVisible(printOn && visible);
}

// Waits at most kListLockWaitMs. After false the lock is not held, so UnlockList must follow only
// a successful call.
bool CMmiAdministrationDlg::LockList(const char* requester) {
    return shared_->listLock.Lock(kListLockWaitMs, requester);
}

void CMmiAdministrationDlg::UnlockList() {
    shared_->listLock.UnLock();
}

bool CMmiAdministrationDlg::WorkerRunning() const {
    return shared_->workerRunning.load();
}

void CMmiAdministrationDlg::reject() {
    // A close during a panel, a local wait or a running worker is ignored: code further up the
    // stack would otherwise go on in a dialog that has already ended.
    if (messageActive_ || WorkerRunning() || localWaits_ > 0) return;
    OnCancel();
}

// Asks for the end from outside. It may have to wait, so endRequested_ stays set and EndProgram is
// tried again later.
void CMmiAdministrationDlg::RequestEnd() {
    endRequested_ = true;
    if (messageActive_) {
        // Cancel is enabled only when the current panel offers it.
        OnPanelAnswer(panelCancel_->isEnabled() ? kAnswerCancel : kAnswerOk);
        return; // the end follows when the waiting code has run on
    }
    EndProgram();
}

void CMmiAdministrationDlg::EndProgram() {
    // Once nothing waits: an action's completion and a panel's caller come here again.
    if (!endRequested_ || ended_ || messageActive_ || WorkerRunning() || localWaits_ > 0) return;
    // Set before the call is queued, so later calls cannot queue a second end.
    ended_ = true;
    // Queued, so OnCancel runs from the event loop after the callers of this method have returned.
    QMetaObject::invokeMethod(this, &CMmiAdministrationDlg::OnCancel, Qt::QueuedConnection);
}

} // namespace gui
