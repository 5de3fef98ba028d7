/*
 * Shows the device list and lets the user pick the VCI for one channel, while a refresh thread
 * reads the list anew. A timer on the GUI thread asks that thread for a read; it stores the rows
 * in the shared state under the list lock and posts a message, upon which the dialog brings a
 * changed list to the screen. Select and Find VCI stop the refreshing while they work. Message
 * panels take the place of the controls in the same window and wait in a nested event loop, so
 * methods can be re-entered meanwhile and closing has to wait.
 */
#include "guiselect/selection_dialog.h"

#include "guictl/application.h"
#include "guictl/cool_scrollbar.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/language_font.h"
#include "guictl/mapping.h"
#include "guictl/resources.h"
#include "guictl/tk_text.h"
#include "guiselect/command_line.h"
#include "vonda/vonda_toolkit.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace gui {
namespace {

// These two results of the list call still come with a usable list, so readDeviceList goes on with
// them; showListOfDevices finds the duplicates itself.
constexpr int32_t kDuplicateNumber = 930;
constexpr int32_t kDuplicateAddress = 931;
// With these two results of the selected-device call no row is marked and no panel appears.
constexpr int32_t kNoDeviceOnChannel = 530;
constexpr int32_t kNoUsableDevice = 531;
constexpr int32_t kFirstToolkitErrorCode = 10; // smaller codes are self-test results
constexpr int kEndRetryMs = 10;

// The dialog's posted messages: the refresh thread's "list read" command and its failures.
const QEvent::Type kCommandEventType = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kPanelEventType = QEvent::Type(QEvent::registerEventType());

struct CommandEvent : QEvent {
    CommandEvent(int32_t w, int32_t l) : QEvent(kCommandEventType), wParam(w), lParam(l) {}
    int32_t wParam, lParam;
};

// Carries the two arguments of ShowMessagePanel from the refresh thread to the GUI thread, where
// alone widgets may be touched.
struct PanelEvent : QEvent {
    PanelEvent(int32_t i, int32_t c) : QEvent(kPanelEventType), id(i), code(c) {}
    int32_t id, code;
};

// A window text with the dialog's default, looked up as the configuration does it: a missing
// text gives the default, not the key's last part as the controls' lookup would.
QString WindowTextOr(const char* key, const char* defaultText) {
    tk::CConfigurationBase* configuration = GetConfiguration();
    if (!configuration) return QString::fromLatin1(defaultText);
    tk::C_String text;
    configuration->GetTranslation(kTextWindow, key, text, defaultText);
    return ToQString(text);
}

struct PanelText {
    const char* key; // null: no text
    int32_t category;
    bool warning;
    bool showCode;
};

PanelText panelText(int32_t id) {
    switch (id) {
    case CMmiSelectionDlg::kPanelInitialise:
        return {"General/Message_CouldNotInitialiseToolkit", kTextWindow, false, true};
    case CMmiSelectionDlg::kPanelSelect:
        return {"General/Message_CannotSelectVCI", kTextWindow, false, true};
    case CMmiSelectionDlg::kPanelSelectForFinding:
        return {"Selection/Message_CannotSelectVCIForBuzzing", kTextWindow, false, true};
    case CMmiSelectionDlg::kPanelKeyFinder:
        return {"Selection/Message_CannotSetVCIBuzzer", kTextWindow, true, true};
    case CMmiSelectionDlg::kPanelDeviceList:
        return {"General/Message_CannotGetPodVondaConfiguration", kTextWindow, false, true};
    case CMmiSelectionDlg::kPanelSelectedDevice:
        return {"General/Message_CannotSelectVCI", kTextWindow, true, true};
    case CMmiSelectionDlg::kPanelDuplicateNumber:
        return {"General/Message_DuplicateLogicalName", kTextWindow, true, false};
    case CMmiSelectionDlg::kPanelDuplicateAddress:
        return {"General/Message_DuplicateIPAddress", kTextWindow, true, false};
    case CMmiSelectionDlg::kPanelAutoSelection:
        return {"Balloon_ConnectionStatusTrayIcon_AutoSelection", kTextToolkit, true, false};
    default:
        return {nullptr, kTextWindow, false, true};
    }
}

QString twoDigits(int32_t number) {
    return QString::asprintf("%02d", int(number));
}

// The image of the row's second column: what kind of VCI it is.
int32_t kindImage(const SelectionDeviceEntry& e) {
    // These numbers are positions in the image list that InitDeviceList loads, so 4 is image 135
    // and 8 is image 136. The kind is asked before the model code, which counts only for the
    // remaining kind.
    if (e.kind == kKindSerialPort) return 4;
    if (e.kind == kKindPartType3) return 8;
    if (e.kind == kKindPartType4) return 10;
    if (e.modelCode == 36) return 9;
    return 3;
}

struct SelectionText {
    std::string text;
    int32_t type;
};
// What Select and Find VCI hand the toolkit for a row.
SelectionText selectionTextOf(const SelectionDeviceEntry& e) {
    // The serial-port VCI goes by its logical number, so -1 gives "-1" with type 0. Others go by
    // serial number in six digits: 1234 gives "001234" with type 3, 4 or 1.
    char text[32];
    if (e.kind == kKindSerialPort) {
        std::snprintf(text, sizeof text, "%02d", int(e.logicalNumber));
        return {text, 0};
    }
    std::snprintf(text, sizeof text, "%06d", int(e.serialNumber));
    return {text, e.kind == kKindPartType3 ? 3 : e.kind == kKindPartType4 ? 4 : 1};
}

int32_t updateSeconds() {
    const tk::CConfigurationBase* c = GetConfiguration();
    // Without a configuration the 0 falls out of the range and leads to the default as well: 1 and
    // 61 give the default, 2 and 60 are taken as they are.
    const int32_t seconds = c ? c->values.selectionUpdateInterval : 0;
    return seconds < 2 || seconds > 60 ? CMmiSelectionDlg::kDefaultUpdateSeconds : seconds;
}

} // namespace

// What the refresh thread shares with the dialog. A refresh thread that did not end within its
// stop wait keeps its share, so none of this goes while it still runs; it reaches the dialog
// only through `receiver`, which the dialog clears before it goes.
struct CMmiSelectionDlg::Shared {
    // showListOfDevices holds this lock while SelectDeviceBySerial and UpdateButtons take it again
    // on the same thread, so it has to be one its owner can lock repeatedly.
    tk::C_Mutex listLock{"ToolkitSelectionDlg", true};
    // No value: nothing was read yet, the last read failed, or it found no device. An empty
    // vector: there were devices, but no row was made for them.
    std::optional<SelectionEntries> current; // under listLock
    // Fixed before the first thread starts.
    SelectionListOptions options;
    DisplayStateTexts stateTexts{};
    int32_t channel = 1;

    std::mutex receiverLock;
    QObject* receiver = nullptr;

    // Takes over the event. The lock is held across postEvent, so the dialog cannot clear the
    // receiver and go between the test and the post.
    void post(QEvent* event) {
        std::lock_guard<std::mutex> g(receiverLock);
        if (receiver)
            QCoreApplication::postEvent(receiver, event);
        else
            delete event;
    }
};

namespace {

// getListOfDevices on either thread. The GUI thread shows a failure at once (dialog given); the
// refresh thread posts it, once the list lock is released.
int32_t readDeviceList(CMmiSelectionDlg::Shared& s, CMmiSelectionDlg* dialog) {
    if (!s.listLock.Lock(CMmiSelectionDlg::kListLockWaitMs, "CMmiSelectionDlg::getListOfDevices"))
        return 0;
    std::vector<std::pair<int32_t, int32_t>> failures;
    // With a dialog the panel opens within this call, so the read continues only after OK.
    const auto fail = [&](int32_t id, int32_t code) {
        if (dialog)
            dialog->ShowMessagePanel(id, code);
        else
            failures.emplace_back(id, code);
    };
    // Every return after the lock was taken goes through here. The lock is released before the
    // failures are posted, so the dialog can take it as soon as they arrive.
    const auto finish = [&](int32_t count) {
        s.listLock.UnLock();
        for (const auto& [id, code] : failures)
            s.post(new PanelEvent(id, code));
        return count;
    };

    // Cleared before the call, so a failed read leaves no rows of an earlier one.
    s.current.reset();
    Vonda_DEVICE** devices = nullptr;
    const int32_t listed = VondaToolkitGetDeviceList(0, &devices);
    if (listed != 0 && listed != kDuplicateNumber && listed != kDuplicateAddress) {
        fail(CMmiSelectionDlg::kPanelDeviceList, listed);
        VondadeviceDeleteArray(&devices);
        return finish(0);
    }
    if (!devices || !devices[0]) {
        VondadeviceDeleteArray(&devices);
        return finish(0);
    }
    SelectionEntries entries;
    for (Vonda_DEVICE** p = devices; *p; ++p) {
        SelectionDeviceEntry entry;
        if (MakeSelectionEntry(*p, s.options, s.stateTexts, entry)) entries.push_back(entry);
    }
    VondadeviceDeleteArray(&devices);

    Vonda_DEVICE* selected = nullptr;
    const int32_t found = VondaToolkitDeviceGetSelected(s.channel, &selected);
    if (found == 0 && selected) {
        int32_t serial = 0, partType = 0, flags = 0;
        VondadeviceGetValue(selected, Vonda_DEV_SERIAL_NUMBER, 0, &serial);
        VondadeviceGetValue(selected, Vonda_DEV_PART_TYPE, 0, &partType);
        VondadeviceGetValue(selected, Vonda_DEV_FLAGS, 0, &flags);
        // Marked before the sort: if several rows match, the first in the toolkit's order gets the
        // mark.
        MarkSelectedEntry(entries, partType, serial, flags);
    } else if (found != 0 && found != kNoDeviceOnChannel && found != kNoUsableDevice) {
        fail(CMmiSelectionDlg::kPanelSelectedDevice, found);
    }
    VondadeviceFree(selected);

    SortSelectionEntries(entries);
    const int32_t count = int32_t(entries.size());
    s.current = std::move(entries);
    return finish(count);
}

} // namespace

CMmiSelectionDlg::CMmiSelectionDlg(QWidget* parent, const std::string& moduleFolder)
    : QDialog(parent), shared_(std::make_shared<Shared>()) {
    // A popup without caption bar, shown in the task bar.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(DialogRect(0, 0, kTemplateWidth, kTemplateHeight).size());
    icon_ = LoadIconResource(128);

    header_ = new CMmiHeaderStatic(this);
    prompt_ = new QLabel(this);
    list_ = new CMmiListCtrl(this);
    // The button texts given here remain if the language has none, since OnInitDialog skips a text
    // it cannot find.
    select_ = new QPushButton(QStringLiteral("Selektieren"), this);
    findVci_ = new QPushButton(QStringLiteral("VCI suchen"), this);
    close_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    panelIcon_ = new QLabel(this);
    panelResult_ = new QLabel(this);
    panelText_ = new QLabel(this);
    panelOk_ = new QPushButton(QStringLiteral("OK"), this);
    // The panel's controls lie over the prompt and the list, and its OK button has exactly the
    // place of Close, so only one set may be visible at a time. EnableControls and
    // ShowMessagePanel see to that.
    const struct {
        QWidget* control;
        int32_t id;
        QRect place;
    } items[] = {{header_, kIdHeader, DialogRect(0, 0, 440, 45)},
                 {prompt_, kIdPrompt, DialogRect(5, 49, 430, 36)},
                 {list_, kIdList, DialogRect(5, 95, 430, 165)},
                 {select_, kIdSelect, DialogRect(5, 267, 130, 32)},
                 {findVci_, kIdFindVci, DialogRect(145, 267, 150, 32)},
                 {close_, kIdClose, DialogRect(305, 267, 130, 32)},
                 {panelIcon_, kIdPanelIcon, DialogRect(20, 55, 21, 20)},
                 {panelResult_, kIdPanelResult, DialogRect(50, 55, 385, 36)},
                 {panelText_, kIdPanelText, DialogRect(50, 95, 385, 165)},
                 {panelOk_, kIdPanelOk, DialogRect(305, 267, 130, 32)}};
    for (const auto& item : items) {
        SetControlId(item.control, item.id);
        item.control->setGeometry(item.place);
    }
    for (QLabel* label : {prompt_, panelResult_, panelText_}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // In a dialog, Qt makes push buttons auto-default, and Enter would then click one of them.
    for (QPushButton* button : {select_, findVci_, close_, panelOk_})
        button->setAutoDefault(false);
    list_->SetOwnerDraw(true);
    list_->SetShowSelectionAlways(true);

    connect(select_, &QPushButton::clicked, this, &CMmiSelectionDlg::OnSelect);
    connect(findVci_, &QPushButton::clicked, this, &CMmiSelectionDlg::OnFindVci);
    connect(close_, &QPushButton::clicked, this, &CMmiSelectionDlg::reject);
    connect(panelOk_, &QPushButton::clicked, this, &CMmiSelectionDlg::OnPanelOk);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMmiSelectionDlg::OnItemChanging);
    connect(&startupTimer_, &ClockTimer::timeout, this, &CMmiSelectionDlg::OnStartupTimer);
    connect(&refreshTimer_, &ClockTimer::timeout, this, &CMmiSelectionDlg::OnRefreshTimer);

    // The configuration: the program's one object, read anew for this dialog.
    const std::string folder = moduleFolder.empty() ? ToolkitModuleFolder() : moduleFolder;
    const tk::CConfigurationBase* configuration = LoadConfiguration(folder.c_str());
    const auto& values = configuration->values;
    channel_ = std::max(1, int(values.autoSelectChannel));
    shared_->options.showDefaultDevice = values.showDefaultPodlink != 0;
    shared_->options.showAvailableOnly = values.showAvailableOnly > 0;
    const int32_t commandLine = CommandLineChannel();
    // A setting of 0 or less has become channel 1 above. A command-line channel of 3 replaces the
    // setting; 0, the value before one is set, leaves it.
    if (commandLine >= 1 && commandLine <= 18) channel_ = commandLine;
    shared_->channel = channel_;
    shared_->stateTexts = LookUpDisplayStateTexts();
    shared_->receiver = this;
}

CMmiSelectionDlg::~CMmiSelectionDlg() {
    // The order matters: the refreshing is stopped first, then the receiver is cleared, so a
    // thread that outlasted its stop deletes its events instead of posting them to a destroyed
    // dialog.
    StopActualisation(true);
    {
        std::lock_guard<std::mutex> g(shared_->receiverLock);
        shared_->receiver = nullptr;
    }
    ReleaseConfiguration();
}

QWidget* CMmiSelectionDlg::control(int32_t id) const {
    return FindControl(this, id);
}

void CMmiSelectionDlg::showEvent(QShowEvent* event) {
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

// Sets texts, fonts, position and columns, then hides all but the header and leaves the toolkit's
// start to the timer. The fonts have to exist before InitDeviceList, which measures with them.
bool CMmiSelectionDlg::OnInitDialog() {
    setWindowIcon(icon_);
    header_->SetIcon(icon_, 9, true);

    header_->SetTitle(WindowTextOr("General/Title_PodlinkToolkit", "Podlink Toolkit"));
    QString caption = WindowTextOr("General/Title_Selection", "Selektion");
    // Only a command-line channel above 1 is named, as in " (3)"; a channel from the settings is
    // not.
    if (CommandLineChannel() > 1) caption += QString::asprintf(" (%d)", int(CommandLineChannel()));
    setWindowTitle(caption);
    header_->SetCaption(caption);
    // The project's own pictures: its logo and its activity animation.
    header_->CreatePictures(152, 153);

    CMmiLanguageFont languageFont;
    if (const tk::CConfigurationBase* c = GetConfiguration())
        languageFont.SetLanguage(ToQString(c->settingsData.language));
    for (int32_t kind = 0; kind < 3; ++kind)
        languageFont.CreateFont(fonts_[size_t(kind)], this, kind);
    list_->SetRowColors(CMmiLanguageFont::GetStandardColor(100),
                        CMmiLanguageFont::GetStandardColor(101));
    for (QWidget* w : {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(panelResult_),
                       static_cast<QWidget*>(panelText_)})
        w->setFont(fonts_[0]);
    for (QPushButton* b : {select_, findVci_, close_, panelOk_})
        b->setFont(fonts_[2]);

    const struct {
        int32_t id;
        const char* key;
    } labels[] = {{kIdHeader, "General/Title_PodlinkToolkit"},
                  {kIdSelect, "Selection/Button_Select"},
                  {kIdFindVci, "Selection/Button_FindVCI"},
                  {kIdClose, "General/Button_Close"},
                  {kIdPanelOk, "General/Button_OK"}};
    for (const auto& label : labels) {
        QString text;
        if (!GetText(kTextWindow, QString::fromLatin1(label.key), text)) continue;
        if (label.id == kIdHeader)
            header_->SetTitle(text);
        else
            SetControlText(control(label.id), text);
    }

    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect area = s->availableGeometry();
        // Puts the window in the lower right corner of the area that task bars leave free,
        // kScreenMargin away from both edges.
        move(area.x() + area.width() - kScreenMargin - width(),
             area.y() + area.height() - kScreenMargin - height());
    }

    InitDeviceList();

    EnableControls(false, true, 0);
    for (int32_t id : {kIdPanelIcon, kIdPanelResult, kIdPanelText, kIdPanelOk})
        EnableControls(false, true, id);
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w != header_ && !w->isWindow()) w->hide();

    list_->setFocus();
    // Started by timer so that this show can finish first; StartupToolkit blocks the GUI thread
    // while the toolkit initialises.
    startupTimer_.start(kStartupDelayMs);
    return true;
}

void CMmiSelectionDlg::InitDeviceList() {
    // The widths are measured in the font the list shows (kind 1) and the state column makes room
    // for the status image beside its text as the list draws it: measured in the list's first
    // font and without the image, as the template's order would have it, the state texts were
    // cut.
    list_->setFont(fonts_[1]);
    // Other code relies on this order: the marks 0 to 2 are the first three images, the state
    // symbols 5 to 7 are 140 to 142, and kindImage uses 3, 4 and 8 to 10.
    list_->SetImageList(
        LoadImageList({131, 132, 133, 134, 135, 140, 141, 142, 136, 143, 144}, QSize(32, 32)));
    const QFontMetrics metrics(fonts_[1]);
    const int32_t pad = metrics.horizontalAdvance(QStringLiteral("xx"));
    int32_t stateWidth = 0;
    for (int32_t state = 0; state <= 6; ++state)
        stateWidth = std::max<int32_t>(
            stateWidth, metrics.horizontalAdvance(EntryText(shared_->stateTexts[size_t(state)])));
    // The image's place (a row's height) and the text's margins of two blanks each side.
    const int32_t imageRoom = list_->RowHeight() + 4 * metrics.horizontalAdvance(QLatin1Char(' '));
    const QString podlink = WindowTextOr("Selection/Heading_Podlink", "Podlink");
    const QString status = WindowTextOr("Selection/Heading_Status", "Status");
    const QString info = WindowTextOr("Selection/Heading_Info", "Information");

    const int32_t first = metrics.horizontalAdvance(QStringLiteral("xXx"));
    const int32_t second = std::max<int32_t>(120, pad + metrics.horizontalAdvance(podlink));
    const int32_t third = stateWidth + pad + imageRoom;
    const int32_t client = list_->width() - 2 * list_->frameWidth();
    // The last column takes what is left, less the double-width scroll bar. With a client width of
    // 640, a bar of 16 and columns of 20, 120 and 180, 640 - 32 - 320 = 288 remain.
    const int32_t fourth = client - 2 * SystemScrollBarWidth() - first - second - third;
    list_->InsertColumn(0, QString(), CMmiListCtrl::kFormatCenter, first);
    list_->InsertColumn(1, podlink, CMmiListCtrl::kFormatCenter, second);
    list_->InsertColumn(2, status, CMmiListCtrl::kFormatLeft, third);
    list_->InsertColumn(3, info, CMmiListCtrl::kFormatLeft, fourth);

    list_->SubclassHeader(&fonts_[1]);
    list_->SetExtendedStyle(CMmiListCtrl::kExGridLines | CMmiListCtrl::kExFullRowSelect);
    list_->EnableCoolScrollbars(kSbBoth, kCsbHotTracked, 2 * SystemScrollBarWidth(),
                                MulDiv(SystemScrollArrowHeight(), 3, 2));
}

void CMmiSelectionDlg::OnStartupTimer() {
    // A ClockTimer repeats until it is stopped, and the start must run once.
    startupTimer_.stop();
    StartupToolkit();
    list_->setFocus();
}

void CMmiSelectionDlg::OnRefreshTimer() {
    if (refresh_) refresh_->SetUserEvent(0);
}

// Initialises the toolkit if needed, reads and shows the first list on the GUI thread, and only
// then starts the refresh thread. If initialisation fails, the dialog ends with kResultFailed
// after the panel's OK.
void CMmiSelectionDlg::StartupToolkit() {
    QString prompt;
    GetText(kTextWindow, QStringLiteral("Selection/Static_PleaseSelectPodlink"), prompt);
    // Remembers whether the dialog itself initialised the toolkit, because StopActualisation may
    // release only that.
    initialisedHere_ = VondaToolkitIsInitialised() == 0;
    if (initialisedHere_) {
        QString starting;
        if (GetText(kTextWindow, QStringLiteral("Startup/Static_ToolkitInitialisation"),
                    starting)) {
            prompt_->setText(starting);
            EnableControls(true, true, kIdPrompt);
            // Painted at once, since the next call blocks and no paint event would be served
            // before it returns.
            repaint();
        }
        const int32_t result = VondaToolkitInitialiseToolkit();
        // Only a registration that was made is released again.
        if (result != 0) initialisedHere_ = false;
        if (ShowMessagePanel(kPanelInitialise, result) == 0) {
            EnableControls(true, true, 0);
            done(kResultFailed);
            return;
        }
    }
    getListOfDevices();
    if (!prompt.isEmpty()) {
        prompt_->setText(prompt);
        repaint();
    }
    showListOfDevices();
    EnableControls(true, true, 0);
    StartActualisation();
}

void CMmiSelectionDlg::StartActualisation() {
    if (refresh_) StopActualisation(false);
    auto thread = std::make_unique<tk::CUserThread>(&CMmiSelectionDlg::RefreshThreadProc,
                                                    "CMmiSelectionDlg::StartActualisation",
                                                    kRefreshThreadIntervalMs, 2, 1);
    // The thread takes its share of what it works on when it starts.
    auto* share = new std::shared_ptr<Shared>(shared_);
    if (!thread->ThreadStart(shared_.get(), share)) return; // a late start still takes `share`
    refresh_ = std::move(thread);
    refreshTimer_.start(uint32_t(updateSeconds()) * 1000u);
}

// Tells the caller whether a refresh thread was there, so that it can restart only what it
// stopped. With uninitialise false the dialog's toolkit registration is kept for the calls that
// follow.
bool CMmiSelectionDlg::StopActualisation(bool uninitialise) {
    refreshTimer_.stop();
    const bool running = bool(refresh_);
    if (refresh_) {
        refresh_->ThreadStop();
        refresh_.reset();
    }
    if (uninitialise && initialisedHere_) {
        VondaToolkitUnInitialiseToolkit();
        // Cleared so that a second stop, such as the destructor's after reject, does not release
        // twice.
        initialisedHere_ = false;
    }
    return running;
}

// Called on the refresh thread: at the start to take its share, for each request to read the list,
// and at the end to give everything back. It touches no widget; results leave through post. Its
// state is per thread, because one that outlasts its stop may still run beside its successor.
bool CMmiSelectionDlg::RefreshThreadProc(void*, void* parameter, int32_t reason) {
    // The thread's share and registration, for as long as it runs.
    thread_local std::shared_ptr<Shared> shared;
    thread_local bool registered = false;
    switch (reason) {
    case tk::kReasonStart: {
        auto* handed = static_cast<std::shared_ptr<Shared>*>(parameter);
        shared = std::move(*handed);
        delete handed;
        registered = VondaToolkitInitialiseToolkit() == 0;
        break;
    }
    case tk::kReasonExit:
        if (registered) VondaToolkitUnInitialiseToolkit();
        registered = false;
        shared.reset();
        break;
    case 0:
        if (shared && VondaToolkitIsInitialised()) {
            readDeviceList(*shared, nullptr);
            // Posted after failed reads too, so the dialog clears its rows. Failure panels were
            // posted earlier and arrive first.
            shared->post(new CommandEvent(0, 0));
        }
        break;
    default: // the interval passed without a request
        break;
    }
    return true;
}

bool CMmiSelectionDlg::event(QEvent* e) {
    if (e->type() == kCommandEventType) {
        const auto* c = static_cast<CommandEvent*>(e);
        OnCommand(c->wParam, c->lParam);
        return true;
    }
    if (e->type() == kPanelEventType) {
        const auto* p = static_cast<PanelEvent*>(e);
        ShowMessagePanel(p->id, p->code);
        return true;
    }
    return QDialog::event(e);
}

void CMmiSelectionDlg::OnCommand(int32_t wParam, int32_t lParam) {
    if (wParam != 0 || lParam != 0) return;
    emit listHandled(showListOfDevices());
}

int32_t CMmiSelectionDlg::getListOfDevices() {
    return readDeviceList(*shared_, this);
}

bool CMmiSelectionDlg::LockList(const char* requester) {
    // False when the lock was not free within kListLockWaitMs; after true the caller owes an
    // UnlockList.
    return shared_->listLock.Lock(kListLockWaitMs, requester);
}

void CMmiSelectionDlg::UnlockList() {
    shared_->listLock.UnLock();
}

std::optional<SelectionEntries> CMmiSelectionDlg::CurrentEntries() {
    if (!LockList("CMmiSelectionDlg::CurrentEntries")) return std::nullopt;
    std::optional<SelectionEntries> copy = shared_->current;
    UnlockList();
    return copy;
}

// Brings the shared list to the screen and returns the number of rows, or 0 if the list is
// unchanged or the lock was not obtained. It holds the list lock throughout, so the refresh thread
// cannot replace the list between the steps.
int32_t CMmiSelectionDlg::showListOfDevices() {
    const tk::CConfigurationBase* configuration = GetConfiguration();
    const int32_t statusSymbol = configuration ? configuration->values.statusSymbol : 1;
    if (!LockList("CMmiSelectionDlg::showListOfDevices")) return 0;
    // Taken before shown_ changes, since the selected row gets its serial number from the list on
    // screen.
    const int32_t remembered = GetSelectedSerial();

    // Each flag allows one panel and is cleared before it opens, because the panel's event loop
    // can lead back into this method. Two selectable rows both numbered 5 give the first panel;
    // numbers below 1 and address 0 do not count.
    if (duplicateNumberWarning_ || duplicateAddressWarning_) {
        // A copy: a panel's wait serves other messages meanwhile.
        const SelectionEntries entries = shared_->current.value_or(SelectionEntries{});
        for (size_t i = 0; i < entries.size(); ++i)
            for (size_t j = i + 1; j < entries.size(); ++j) {
                const SelectionDeviceEntry &a = entries[i], &b = entries[j];
                if (!a.selectable || !b.selectable) continue;
                if (duplicateNumberWarning_ && a.logicalNumber >= 1 &&
                    a.logicalNumber == b.logicalNumber) {
                    duplicateNumberWarning_ = false;
                    ShowMessagePanel(kPanelDuplicateNumber, a.logicalNumber);
                } else if (duplicateAddressWarning_ && a.address != 0 && a.address == b.address) {
                    duplicateAddressWarning_ = false;
                    ShowMessagePanel(kPanelDuplicateAddress, int32_t(a.address));
                }
            }
    }

    const std::optional<SelectionEntries>& current = shared_->current;
    // An unchanged list is left alone, which keeps the user's selection and spares the redrawing.
    if (shown_ && current && *shown_ == *current) {
        UnlockList();
        return 0;
    }
    shown_ = current;
    const int32_t count = shown_ ? int32_t(shown_->size()) : 0;

    list_->setUpdatesEnabled(false);
    // Rows are reused and only added or removed at the end: from five rows to three, rows 4 and 3
    // go.
    while (list_->GetItemCount() < count)
        list_->InsertItem(list_->GetItemCount(), QString());
    while (list_->GetItemCount() > count)
        list_->DeleteItem(list_->GetItemCount() - 1);

    int32_t marked = -1;
    const auto write = [&](int32_t row, int32_t column, const QString& text) {
        // Read back as the list's 40-character buffer holds it.
        if (list_->GetItemText(row, column).left(kEntryTextChars - 1) != text)
            list_->SetItemText(row, column, text);
    };
    for (int32_t row = 0; row < count; ++row) {
        const SelectionDeviceEntry& e = (*shown_)[size_t(row)];
        // Rows may have moved, so the selection is dropped here and set again by serial number
        // below.
        list_->SetItemSelected(row, false);
        list_->SetItemImage(row, e.selectionMark);
        if (e.selectionMark != kMarkNone) marked = row;
        write(row, 1, e.kind == kKindSerialPort ? QStringLiteral("D") : twoDigits(e.logicalNumber));
        write(row, 2, EntryText(e.stateText));
        write(row, 3, EntryText(e.infoText));
    }
    for (int32_t row = 0; row < count; ++row) {
        const SelectionDeviceEntry& e = (*shown_)[size_t(row)];
        MmiRowStyle style{};
        if (e.kind != kKindSerialPort && e.logicalNumber < 0) {
            style.imageB = -1;
            style.imageC = -1;
        } else {
            const QString lookup =
                e.kind == kKindSerialPort ? QStringLiteral("Osprey") : twoDigits(e.logicalNumber);
            COLORREF text = 0, back = 0;
            GetColorRange(lookup, text, back);
            style.userValue = uint32_t(e.selectable);
            style.columnA = 0;
            style.imageA = e.selectionMark;
            style.columnB = 1;
            style.imageB = kindImage(e);
            style.columnC = 2;
            // Symbol 6 gives -2 whatever the setting. Else a statusSymbol setting of 0 gives -1
            // and another value the symbol: 5 becomes -1 with 0 and stays 5 with 1.
            style.imageC = e.statusSymbol == 6 ? -2 : statusSymbol == 0 ? -1 : e.statusSymbol;
            style.textFormat = 0;
            style.badgeTextColour = text;
            style.badgeBackColour = back;
        }
        list_->SetRowStyle(row, style);
    }
    // The user's choice comes first; the marked row is taken only when no row was selected.
    if (remembered == -1 && marked >= 0)
        SelectDeviceBySerial((*shown_)[size_t(marked)].serialNumber);
    else
        SelectDeviceBySerial(remembered);
    list_->setUpdatesEnabled(true);
    UnlockList();
    return count;
}

int32_t CMmiSelectionDlg::GetSelectedSerial() {
    const int32_t row = list_->GetSelectedRow();
    // Asks shown_, not the shared list, because the rows on screen belong to shown_ until the next
    // showListOfDevices.
    if (row < 0 || !shown_ || row >= int32_t(shown_->size())) return -1;
    return (*shown_)[size_t(row)].serialNumber;
}

void CMmiSelectionDlg::SelectDeviceBySerial(int32_t serial) {
    if (!LockList("CMmiSelectionDlg::SelectDeviceBySerial")) return;
    const std::optional<SelectionEntries> current = shared_->current;
    UnlockList();
    if (!current) return;
    for (size_t row = 0; row < current->size(); ++row) {
        if ((*current)[row].serialNumber != serial) continue;
        list_->SetItemSelected(int32_t(row), true);
        list_->EnsureVisible(int32_t(row));
        UpdateButtons(int32_t(row));
    }
}

void CMmiSelectionDlg::OnItemChanging() {
    // A full row can give one index per column; taking column 0 only updates the buttons once per
    // row. With nothing selected the buttons stay as they are.
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
        if (index.column() == 0) UpdateButtons(index.row());
}

// Sets both buttons from the shared row. A row of -1, one past the list or a lock not obtained
// leaves no entry, and both are disabled.
void CMmiSelectionDlg::UpdateButtons(int32_t row) {
    std::optional<SelectionDeviceEntry> entry;
    if (row >= 0 && LockList("CMmiSelectionDlg::UpdateButtons")) {
        const std::optional<SelectionEntries>& current = shared_->current;
        if (current && row < int32_t(current->size())) entry = (*current)[size_t(row)];
        UnlockList();
    }
    if (entry && entry->selectable) {
        select_->setEnabled(true);
        const bool noFinder = entry->kind == kKindSerialPort || entry->kind == kKindPartType3;
        findVci_->setEnabled(!noFinder && entry->displayState == 0);
    } else {
        select_->setEnabled(false);
        findVci_->setEnabled(false);
    }
}

// With id 0 it acts on the whole dialog and puts the panel's controls away; with another id on
// that control only. Show decides whether disabling also hides: (false, false) greys the controls,
// (false, true) hides them. The header is left out.
void CMmiSelectionDlg::EnableControls(bool enable, bool show, int32_t id) {
    const auto apply = [&](QWidget* w) {
        if (!w || w == header_) return;
        w->setEnabled(enable);
        if (show) w->setVisible(enable);
    };
    if (id != 0) {
        apply(control(id));
        return;
    }
    for (QWidget* w : {static_cast<QWidget*>(panelIcon_), static_cast<QWidget*>(panelOk_),
                       static_cast<QWidget*>(panelResult_), static_cast<QWidget*>(panelText_)}) {
        w->setEnabled(false);
        w->hide();
    }
    for (QWidget* w : {static_cast<QWidget*>(prompt_), static_cast<QWidget*>(list_),
                       static_cast<QWidget*>(select_), static_cast<QWidget*>(findVci_),
                       static_cast<QWidget*>(close_)})
        apply(w);
    if (enable) {
        const int32_t row = list_->GetSelectedRow();
        const bool shownRow = row >= 0 && shown_ && row < int32_t(shown_->size());
        // The loop above enabled Select and Find VCI regardless of the row, so they are set again
        // here.
        UpdateButtons(shownRow ? row : -1);
    }
}

void CMmiSelectionDlg::OnSelect() {
    EnableControls(false, false, 0);
    // Stopped so the list is not replaced while the row is looked up; a panel below then finds
    // nothing running and restarts nothing.
    StopActualisation(false);
    int32_t row = list_->GetSelectedRow();
    std::optional<SelectionDeviceEntry> entry;
    bool autoSelected = false;
    if (LockList("CMmiSelectionDlg::OnSelect")) {
        if (const std::optional<SelectionEntries>& current = shared_->current) {
            // One automatically selected row anywhere is enough to refuse a selection by hand, not
            // only the chosen row.
            for (const SelectionDeviceEntry& e : *current)
                autoSelected = autoSelected || e.selectionMark == kMarkAutoSelected;
            if (row >= 0 && row < int32_t(current->size())) entry = (*current)[size_t(row)];
        }
        UnlockList();
    }
    if (autoSelected) {
        entry.reset();
        // The 1 only has to differ from 0; this panel shows no code.
        ShowMessagePanel(kPanelAutoSelection, 1);
    }
    if (entry) {
        const SelectionText s = selectionTextOf(*entry);
        const int32_t result = VondaToolkitSelectDevice(channel_, s.text.c_str(), s.type);
        if (ShowMessagePanel(kPanelSelect, result) == 1) {
            done(kResultSelected);
            return;
        }
    }
    StartActualisation();
    EnableControls(true, false, 0);
}

int32_t CMmiSelectionDlg::runKeyFinder() {
    // On a helper thread while this thread serves its messages, so the header keeps playing.
    std::atomic<int32_t> result{0};
    QEventLoop wait;
    // Keeps reject from closing the dialog while this wait is on the stack.
    ++localWaits_;
    // quit is queued rather than called: if the finder ends before exec starts, a direct call
    // would be lost, while the queued one is delivered once the loop runs.
    std::thread finder([&result, &wait] {
        result = VondaToolkitKeyFinder(kFindVciChannel);
        // By the slot's name, as the animation thread asks for its repaints.
        QMetaObject::invokeMethod(&wait, "quit", Qt::QueuedConnection);
    });
    wait.exec();
    // Joined before wait and result leave scope, as the thread refers to both.
    finder.join();
    --localWaits_;
    return result.load();
}

void CMmiSelectionDlg::OnFindVci() {
    const int32_t row = list_->GetSelectedRow();
    EnableControls(false, false, 0);
    const bool running = StopActualisation(false);
    std::optional<SelectionDeviceEntry> entry;
    if (row >= 0 && LockList("CMmiSelectionDlg::OnFindVci")) {
        const std::optional<SelectionEntries>& current = shared_->current;
        if (current && row < int32_t(current->size())) entry = (*current)[size_t(row)];
        UnlockList();
    }
    if (entry) {
        const SelectionText s = selectionTextOf(*entry);
        const int32_t selected = VondaToolkitSelectDevice(kFindVciChannel, s.text.c_str(), s.type);
        if (ShowMessagePanel(kPanelSelectForFinding, selected) == 1) {
            header_->StartAnimation();
            const int32_t found = runKeyFinder();
            header_->StopAnimation();
            ShowMessagePanel(kPanelKeyFinder, found);
        }
    }
    if (running) StartActualisation();
    EnableControls(true, false, 0);
    list_->setFocus();
}

// Returns 1 at once for code 0; otherwise shows the panel, waits for OK and returns 0, so callers
// can use it as a test for success.
int32_t CMmiSelectionDlg::ShowMessagePanel(int32_t id, int32_t code) {
    if (code == 0) return 1;
    const bool running = StopActualisation(false);
    EnableControls(false, true, 0);

    const PanelText what = panelText(id);
    const QStyle::StandardPixmap icon =
        what.warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxCritical;
    panelIcon_->setPixmap(style()->standardIcon(icon).pixmap(panelIcon_->size()));
    QString result;
    if (what.showCode) {
        QString name;
        // Code 5 is looked up among the self-test results, 530 among the error codes; the latter
        // appears as its name followed by "(530)".
        GetEnumText(code < kFirstToolkitErrorCode ? QStringLiteral("SelfTestResultCodes")
                                                  : QStringLiteral("Vonda_eErrorCode"),
                    code, name);
        result = QStringLiteral("%1 (%2)").arg(name).arg(code);
    } else {
        GetText(kTextWindow, QStringLiteral("Checkin/Group_GeneralInformation"), result);
    }
    panelResult_->setText(result);
    QString message;
    if (what.key) GetText(what.category, QString::fromLatin1(what.key), message);
    // A translated text with conversions of its own is never run as a format.
    if (id == kPanelDuplicateNumber) message = InsertNumber(message, code);
    panelText_->setText(message);
    for (QWidget* w : {static_cast<QWidget*>(panelIcon_), static_cast<QWidget*>(panelResult_),
                       static_cast<QWidget*>(panelText_), static_cast<QWidget*>(panelOk_)}) {
        w->setEnabled(true);
        w->show();
    }

    // Set before the signal: a receiver of panelShown may confirm at once, and without the flag's
    // test below the loop would then wait for a confirmation that has already passed.
    panelWaiting_ = true;
    ++localWaits_;
    emit panelShown(id, code);
    if (panelWaiting_) {
        // Timers and posted messages are served meanwhile; OK ends every panel waiting.
        QEventLoop wait;
        connect(this, &CMmiSelectionDlg::panelConfirmed, &wait, &QEventLoop::quit);
        wait.exec();
    }
    --localWaits_;

    EnableControls(true, true, 0);
    update();
    if (running) StartActualisation();
    return 0;
}

void CMmiSelectionDlg::OnPanelOk() {
    panelWaiting_ = false;
    emit panelConfirmed();
}

void CMmiSelectionDlg::reject() {
    // Within a nested event loop, callers further down the stack still use the dialog, so closing
    // is refused until they have returned.
    if (localWaits_ > 0) return;
    startupTimer_.stop();
    StopActualisation(true);
    done(kResultCancel);
}

void CMmiSelectionDlg::RequestEnd() {
    if (panelWaiting_) OnPanelOk();
    // Confirming only tells the loops to end; they return after this method does. Hence the retry
    // every 10 ms until none waits; a running key finder is waited for, not cut short.
    if (localWaits_ > 0) {
        QTimer::singleShot(kEndRetryMs, this, &CMmiSelectionDlg::RequestEnd);
        return;
    }
    reject();
}

void CMmiSelectionDlg::paintEvent(QPaintEvent*) {
    // The dialog's ground in the window colour, as under visual themes.
    QPainter p(this);
    p.fillRect(rect(), SysColor(kColorWindow));
}

} // namespace gui
