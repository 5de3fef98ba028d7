// The administration dialog's long actions: the Start and Print buttons, the worker thread that
// configures, resets, self-tests or updates the VCI through the toolkit, and the completion that
// the watch timer runs once the worker has finished.
#include "administration_shared.h"
#include "guiadmin/preview_dialog.h"
#include "guiadmin/toolkit_folders.h"
#include "guictl/tk_text.h"
#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "tkcommon/c_string.h"
#include "tkcommon/c_string_list.h"

#include <QFile>

#include <algorithm>

namespace gui {
namespace {

using Shared = CMmiAdministrationDlg::Shared;
constexpr int32_t kChannel = CMmiAdministrationDlg::kWorkerChannel;
constexpr const char* kApplication = CMmiAdministrationDlg::kApplicationName;

struct Selection {
    std::string text;
    int32_t type;
};
// Serial numbers up to 1,000 are selected as the serial-port VCI.
Selection selectionOf(int32_t serial) {
    // Serial 1000 gives "00" with type 0, while 1234 gives "001234" with type 1. The type returns
    // later in DoSelfTest, where 1 marks a network VCI.
    if (serial <= 1000) return {"00", 0};
    char text[16];
    std::snprintf(text, sizeof text, "%06ld", long(serial));
    return {text, 1};
}

// A failed call and a missing text both come back as an empty string, so the caller cannot tell
// them apart. The text is copied before it is given back to the toolkit.
std::string toolkitText(int32_t (*call)(int32_t, char**), int32_t channel) {
    char* text = nullptr;
    const int32_t result = call(channel, &text);
    std::string out = result == 0 && text ? text : "";
    if (text) VondaToolkitDeleteChar(text);
    return out;
}

// Runs on the worker, so the header is not touched here: the call is posted and carried out later
// by the GUI thread. The flag is captured by value because this function has returned by then.
// Nothing is posted once the dialog has cleared its receiver.
void animation(Shared& s, bool on) {
    s.onGui([on](CMmiAdministrationDlg& d) {
        if (on)
            d.Header()->StartAnimation();
        else
            d.Header()->StopAnimation();
    });
}

// Selects, connects and then either resets or configures, in one chain where the first failure
// skips the rest. Select and connect failures go into the outcome's messages, which OnWatchTimer
// shows in order, while the codes of the reset and of the configuration go into its result.
void DoConfigure(Shared& s) {
    Shared::Outcome& o = s.outcome;
    const Selection selection = selectionOf(s.action.serial);
    animation(s, true);
    int32_t result = VondaToolkitSelectDevice(kChannel, selection.text.c_str(), selection.type);
    if (result != 0) {
        o.messages.emplace_back(CMmiAdministrationDlg::kMsgSelect, result);
    } else if ((result = VondaToolkitConnect(kChannel, kApplication)) != 0) {
        o.messages.emplace_back(CMmiAdministrationDlg::kMsgConnect, result);
    } else if (s.action.factoryReset) {
        o.result = VondaToolkitDeviceFactoryReset(kChannel);
        VondaToolkitDisconnect(kChannel);
        // The wait is spent while workerRunning is still set, so the dialog stays locked and the
        // list thread stays stopped until it is over.
        plat::pauseMs(CMmiAdministrationDlg::kFactoryResetWaitMs);
    } else if (Vonda_DEVICE* record = s.action.record.get()) {
        result = VondaToolkitDeviceConfigure(kChannel, record);
        // Codes 100 to 199 count as success: 150 becomes 0 and lets the report be written, while
        // 99 or 200 stays as it is and skips it.
        if (result >= 100 && result <= 199) result = 0;
        VondaToolkitDisconnect(kChannel);
        o.result = result;
        if (result == 0) {
            // The report of the new settings: a fresh node, filled as the list would fill it.
            CMmiDeviceInfo head;
            CMmiDeviceEntry entry;
            entry.SetFromRecord(record);
            entry.FillInformation(&head);
            CMmiDeviceInfo* node = head.Find(entry.serialNumber);
            // The entry must have produced a node of its own with items in it. Getting the head
            // itself or an empty node means there is nothing to report.
            if (node && node != &head && node->GetCount() > 0) {
                char text[256] = {};
                VondadeviceGetText(record, Vonda_DEV_INFRA_ENCODING, 0, text, sizeof text);
                node->SetItemText(125, ToQString(text));
                // Emptied between the two reads, so that a read which writes nothing cannot leave
                // the infrastructure encoding standing in the ad hoc row.
                text[0] = '\0';
                VondadeviceGetText(record, Vonda_DEV_ADHOC_ENCODING, 0, text, sizeof text);
                node->SetItemText(134, ToQString(text));
                const QString folder = ToolkitDirectory(2);
                const QString report = JoinPath(folder, QLatin1String(CMmiDeviceInfo::kReportName));
                if (!folder.isEmpty() && node->WriteConfigurationXml(report)) {
                    CMmiDeviceInfo::WriteStylesheet(report);
                    // Set only after the file was written. OnWatchTimer previews a non-empty name
                    // and, for this page, has the file deleted afterwards.
                    o.reportFile = report.toLocal8Bit().toStdString();
                }
            }
        }
    }
    // Released on every path once the report above has read it, so the configuration with its keys
    // does not stay in the share until the next action.
    s.action.record.reset();
    animation(s, false);
}

// Starts the self-test and polls it about once a second until it reports its end, fails or exceeds
// the time limit. Progress goes to the page as posted calls, while the result, log file and values
// go into the outcome for OnWatchTimer to report.
void DoSelfTest(Shared& s) {
    Shared::Outcome& o = s.outcome;
    const Selection selection = selectionOf(s.action.serial);
    animation(s, true);
    int32_t result = VondaToolkitSelectDevice(kChannel, selection.text.c_str(), selection.type);
    if (result == 0) result = VondaToolkitConnect(kChannel, kApplication);
    int32_t values[4] = {0, 0, 0, 0};
    if (result == 0) {
        int32_t value = 0;
        result = VondaToolkitExecuteSelftest(s.action.packageFile.c_str(), &value, kChannel);
        // Measured on the monotonic clock: a run across midnight goes on.
        const uint64_t startMs = plat::monoMs();
        while (result == 0) {
            if (plat::monoMs() - startMs > CMmiAdministrationDlg::kSelfTestLimitMs) {
                VondaToolkitApplicationStop(kChannel);
                result = CMmiAdministrationDlg::kTimedOutResult;
                break;
            }
            int32_t percent = 0;
            result = VondaToolkitGetSelftestProgress(kChannel, &percent);
            // A value above 100 marks the end. It is tested before the result, so the log file and
            // the values are fetched even when this last call also returned a code, and that code
            // is kept.
            if (percent > 100) {
                o.logFile = toolkitText(&VondaToolkitGetLogfile, kChannel);
                o.reportFile = o.logFile;
                VondaToolkitGetSelftestResult(kChannel, &values[0], &values[1], &values[2],
                                              &values[3]);
                break;
            }
            if (result != 0) break;
            // A progress of 0 is shown as 1.
            const int32_t shown = std::max(percent, 1);
            s.onGui(
                [shown](CMmiAdministrationDlg& d) { d.SelfDiagnosisPage()->SetProgress(shown); });
            plat::pauseMs(1000);
        }
    }
    VondaToolkitDisconnect(kChannel);
    // Brings the bar to its end unless it is there already. The pause leaves that visible for a
    // moment before -1 takes the bar out of use, which also stops OnWatchTimer from counting it
    // up.
    s.onGui([](CMmiAdministrationDlg& d) {
        if (d.SelfDiagnosisPage()->GetProgress() < CMmiSelfDiagnosisPage::kProgressEnd)
            d.SelfDiagnosisPage()->SetProgress(CMmiSelfDiagnosisPage::kProgressEnd);
    });
    plat::pauseMs(300);
    animation(s, false);
    s.onGui([](CMmiAdministrationDlg& d) { d.SelfDiagnosisPage()->SetProgress(-1); });
    // Codes 1 to 10 count as passed, except 5: 3 becomes 0, while 5 and 11 stay. This has to come
    // before the next line, which adds one to the third value for a network VCI whose result is
    // still not 0.
    if (result >= 1 && result <= 10 && result != 5) result = 0;
    if (selection.type == 1 && result != 0) ++values[2];
    o.selfTestReported = true;
    o.networkVci = selection.type == 1;
    // The order is the one in which OnWatchTimer passes them to ReportResult: the result first,
    // then the toolkit's first, third and fourth values.
    o.values[0] = result;
    o.values[1] = values[0];
    o.values[2] = values[2];
    o.values[3] = values[3];
    o.result = result;
}

void DoUpdate(Shared& s) {
    Shared::Outcome& o = s.outcome;
    if (s.action.serial < 1000) return;
    // A package text that reads as the number 9999 stands for the special update. It runs on a
    // channel of its own and takes its files from the toolkit, not from a chosen package.
    const bool special = tk::C_String(s.action.packageFile.c_str()).ToLong() == 9999;
    const int32_t channel = special ? CMmiAdministrationDlg::kSpecialUpdateChannel : kChannel;
    char serial[16];
    std::snprintf(serial, sizeof serial, "%06ld", long(s.action.serial));
    animation(s, true);
    int32_t result = VondaToolkitSelectDevice(channel, serial, 1);
    if (result == 0) result = VondaToolkitConnect(channel, kApplication);
    if (result == 0 && !special) {
        result = VondaToolkitUpdateFirmware(channel, s.action.packageFile.c_str(), 1);
    } else if (result == 0) {
        char* list = nullptr;
        result = VondaToolkitGetSpecialUpdateFiles(channel, &list);
        tk::C_StringList files;
        // The list is separated by semicolons, so "a;b" gives two files. It is split before the
        // toolkit's text is released on the next line.
        if (result == 0 && list) files.Split(list, ";");
        if (list) VondaToolkitDeleteChar(list);
        if (result == 0 && files.GetCount() == 0)
            result = CMmiAdministrationDlg::kSpecialFileFailed;
        tk::C_String file;
        for (bool more = result == 0 && files.GetFirst(file); more; more = files.GetNext(file)) {
            file.Trim();
            if (file.IsEmpty()) continue;
            result = VondaToolkitUpdateFirmware(channel, file, 1);
            // Codes of 200 and more stop the series and are replaced by one common failure code.
            // Lower codes let the next file follow, and the code of the last file handled is what
            // remains.
            if (result >= 200) {
                result = CMmiAdministrationDlg::kSpecialFileFailed;
                break;
            }
        }
    }
    VondaToolkitDisconnect(channel);
    s.onGui([](CMmiAdministrationDlg& d) { d.SoftwareUpdatePage()->SetProgress(1000); });
    plat::pauseMs(300);
    animation(s, false);
    s.onGui([](CMmiAdministrationDlg& d) { d.SoftwareUpdatePage()->SetProgress(-1); });
    o.result = result;
}

} // namespace

bool AdminWorkerProc(void*, void* parameter, int32_t reason) {
    // Thread-local, because the start and exit calls arrive separately on the same thread and the
    // exit has to find what the start left behind.
    thread_local std::shared_ptr<Shared> shared;
    thread_local bool registered = false;
    switch (reason) {
    case tk::kReasonStart: {
        auto* handed = static_cast<std::shared_ptr<Shared>*>(parameter);
        // The thread takes over the heap-allocated handle made by StartWorker and deletes it. From
        // here its own reference keeps the share alive, even if the dialog goes first.
        shared = std::move(*handed);
        delete handed;
        registered = VondaToolkitInitialiseToolkit() == 0;
        if (!registered) {
            // Cleared on this early way out too; otherwise OnWatchTimer would wait forever and the
            // dialog would stay disabled.
            shared->workerRunning = false;
            return false;
        }
        switch (shared->action.page) {
        case kPageCheckin:
            DoConfigure(*shared);
            break;
        case kPageSelfDiagnosis:
            DoSelfTest(*shared);
            break;
        case kPageSoftwareUpdate:
            DoUpdate(*shared);
            break;
        default:
            break;
        }
        // Must stay the last access to the share in the action: once the flag is clear, the GUI
        // thread reads the outcome without a lock.
        shared->workerRunning = false; // every way out of an action comes here
        return true;
    }
    case tk::kReasonExit:
        // Undone only if the start succeeded, so the initialise and uninitialise calls stay in
        // pairs.
        if (registered) VondaToolkitUnInitialiseToolkit();
        registered = false;
        shared.reset();
        break;
    default:
        break;
    }
    return true;
}

// Copies the dialog's choices into the share, locks the dialog and starts the thread. The callers
// set the serial, package and reset flag beforehand. The share is filled before the thread exists,
// which is why its action and outcome need no lock. False means that no worker is running.
bool CMmiAdministrationDlg::StartWorker() {
    reportFile_.clear();
    actionResult_ = 0;
    // Replaced as a whole, so messages, file names and values of the last run cannot show up in
    // this one.
    shared_->outcome = Shared::Outcome{};
    shared_->action.page = currentPage_;
    shared_->action.factoryReset = factoryReset_;
    shared_->action.serial = selectedSerial_;
    shared_->action.packageFile = ToCString(packageFile_).GetData();
    shared_->action.record.reset();
    if (currentPage_ == kPageCheckin && !factoryReset_) {
        OwnedRecord record(new Vonda_DEVICE{});
        // The page's fields are read here, on the GUI thread that owns them.
        const int32_t code = checkin_->BuildConfiguration(record.get());
        if (code != 0) {
            actionResult_ = code;
            OnToolkitMessage(kMsgResult, code, true);
            return false;
        }
        shared_->action.record = std::move(record);
    }
    auto worker = std::make_unique<tk::CUserThread>(
        &AdminWorkerProc, "CMmiAdministrationDlg::fnThreadWorker", tk::kIntervalForever, 0, 0);
    // The list thread is stopped before the worker uses the toolkit. OnWatchTimer starts it again
    // after an attended run.
    StopThreadVciList(false);
    // An unattended run asked its questions already: nothing may wait for a user.
    if (currentPage_ == kPageSelfDiagnosis && !selfDiagnosis_->HasReportFile()) {
        if (askAdapter_) OnToolkitMessage(kMsgPlugInAdapter, 0, true);
        if (askInteraction_) OnToolkitMessage(kMsgInteraction, 0, true);
    }
    setEnabled(false);
    // Disabled one by one as well, because Qt keeps an explicitly disabled child disabled when its
    // parent is enabled again. The buttons therefore do not come back with setEnabled(true) alone.
    for (QWidget* w : {static_cast<QWidget*>(start_), static_cast<QWidget*>(print_),
                       static_cast<QWidget*>(close_)})
        w->setEnabled(false);
    // Set before the thread starts. Set afterwards, it could overwrite the clear of a worker that
    // finished quickly, and the dialog would wait forever.
    shared_->workerRunning = true;
    watchTimer_.start(kWatchPeriodMs);
    auto* share = new std::shared_ptr<Shared>(shared_);
    if (!worker->ThreadStart(nullptr, share)) {
        shared_->workerRunning = false; // the next watch tick releases the dialog
        return false;
    }
    worker_ = std::move(worker);
    return true;
}

void CMmiAdministrationDlg::OnButtonStart() {
    // Cleared first, so that a factory reset chosen earlier through OnButtonPrint is not repeated
    // by Start.
    factoryReset_ = false;
    if (currentPage_ == kPageCheckin) {
        int32_t number = 0, serial = 0;
        if (checkin_->GetNumberAndSerial(number, serial)) {
            selectedSerial_ = serial;
            // A trial build, made for its code alone and cleared at once. StartWorker builds the
            // record that is really sent. The code goes to OnToolkitMessage even when it is 0, and
            // any other value stops here.
            Vonda_DEVICE record{};
            const int32_t code = checkin_->BuildConfiguration(&record);
            VondadeviceClear(&record);
            OnToolkitMessage(kMsgResult, code, true);
            if (code != 0) return;
            StartWorker();
        }
        return;
    }
    if (currentPage_ == kPageSelfDiagnosis) {
        QString path;
        int32_t serial = 0, medium = 0, hardwareId = 0;
        bool adapter = false, interaction = false;
        if (!selfDiagnosis_->GetSelectedPackage(path, serial, adapter, interaction, medium,
                                                hardwareId))
            return;
        packageFile_ = path;
        selectedSerial_ = serial;
        // Only noted here; StartWorker shows the matching prompts just before it locks the dialog.
        askAdapter_ = adapter;
        askInteraction_ = interaction;
        StartWorker();
        return;
    }
    if (currentPage_ == kPageSoftwareUpdate) {
        QString path;
        int32_t serial = 0;
        if (!update_->GetSelectedPackage(path, serial)) return;
        packageFile_ = path;
        selectedSerial_ = serial;
        StartWorker();
    }
}

void CMmiAdministrationDlg::ShowPreview(const QString& file, const QString& pattern,
                                        bool deleteAfter) {
    CMmiPreviewDlg preview(this);
    if (!file.isEmpty()) preview.SetFile(file);
    if (!pattern.isEmpty()) preview.SetFolder(pattern);
    // Counts the open modal previews. A refresh deferred meanwhile is posted below once the count
    // is back at 0, so nested waits do not release it early.
    ++localWaits_;
    preview.exec();
    --localWaits_;
    if (deleteAfter && !file.isEmpty()) {
        // A copy, because replace() changes the string in place. Backslashes become slashes, the
        // separator Qt uses.
        QString local = file;
        QFile::remove(local.replace(QLatin1Char('\\'), QLatin1Char('/')));
    }
    if (localWaits_ == 0 && refreshDeferred_) {
        refreshDeferred_ = false;
        PostCommand(0);
    }
}

// What the button does depends on the page: self-diagnosis previews its log files, information
// writes and previews a report of the selected device, and check-in starts a factory reset after a
// confirmation.
void CMmiAdministrationDlg::OnButtonPrint() {
    if (currentPage_ == kPageSelfDiagnosis) {
        QString folder, last;
        selfDiagnosis_->GetLogFolder(folder);
        selfDiagnosis_->TakeLastLogFile(last);
        ShowPreview(last, folder.isEmpty() ? QString() : JoinPath(folder, QStringLiteral("*.xml")),
                    false);
        return;
    }
    const int32_t row = GetSelectedIndex();
    if (currentPage_ == kPageInformation && row >= 0) {
        const CMmiDeviceInfo* node = cache_.Find(shown_[size_t(row)].serialNumber);
        // Nothing to print when the cache has no node for the serial, gives its own head or holds
        // an empty node.
        if (!node || node == &cache_ || node->GetCount() == 0) return;
        const QString folder = ToolkitDirectory(2);
        if (folder.isEmpty()) return;
        const QString report = JoinPath(folder, QLatin1String(CMmiDeviceInfo::kReportName));
        if (!node->WriteConfigurationXml(report)) return;
        CMmiDeviceInfo::WriteStylesheet(report);
        // This report is made just for the preview, so it is deleted when the preview closes. The
        // self-test logs above are kept.
        ShowPreview(report, JoinPath(folder, QStringLiteral("*.xml")), true);
        return;
    }
    if (currentPage_ == kPageCheckin) {
        int32_t number = 0, serial = 0;
        if (!checkin_->GetNumberAndSerial(number, serial)) return;
        selectedSerial_ = serial;
        reportFile_.clear();
        actionResult_ = 0;
        if (OnToolkitMessage(kMsgFactoryReset, 0, true)) {
            factoryReset_ = true;
            StartWorker();
        }
    }
}

// While the worker runs, a tick moves an active bar on by one; a bar at -1 is left alone. The
// first tick after the flag is clear finishes the action: it collects the outcome, unlocks the
// dialog, shows the messages and restarts the list thread.
void CMmiAdministrationDlg::OnWatchTimer() {
    if (WorkerRunning()) {
        if (currentPage_ == kPageSoftwareUpdate && update_->GetProgress() >= 0)
            update_->SetProgress(update_->GetProgress() + 1);
        if (currentPage_ == kPageSelfDiagnosis && selfDiagnosis_->GetProgress() >= 0)
            selfDiagnosis_->SetProgress(selfDiagnosis_->GetProgress() + 1);
        return;
    }
    watchTimer_.stop();
    // What the worker handed to the GUI thread before it ended comes first.
    QCoreApplication::sendPostedEvents(this, AdminCallEventType());
    // There is no worker when its thread failed to start; the tick then just unlocks the dialog
    // and completes the action.
    if (worker_) worker_->ThreadStop();
    worker_.reset();
    const Shared::Outcome outcome = shared_->outcome;
    actionResult_ = outcome.result;
    reportFile_ = QString::fromLocal8Bit(outcome.reportFile.c_str());
    // Taken from the action and not from currentPage_, so the completion follows the page the
    // worker ran for.
    const int32_t page = shared_->action.page;
    if (page == kPageSelfDiagnosis && outcome.selfTestReported)
        selfDiagnosis_->ReportResult(
            outcome.networkVci, QString::fromLocal8Bit(outcome.logFile.c_str()), outcome.values[0],
            outcome.values[1], outcome.values[2], outcome.values[3]);
    // An unattended run ends here, before the messages and the preview, since they would wait for
    // a user.
    if (page == kPageSelfDiagnosis && selfDiagnosis_->HasReportFile()) {
        setEnabled(true);
        ended_ = true;
        emit actionCompleted(actionResult_);
        QMetaObject::invokeMethod(this, &CMmiAdministrationDlg::OnCancel, Qt::QueuedConnection);
        return;
    }
    setEnabled(true);
    EnableControls(true, true, 0);
    for (const auto& [kind, code] : outcome.messages)
        OnToolkitMessage(kind, code, true);
    if (page == kPageSoftwareUpdate && actionResult_ == 0)
        OnToolkitMessage(kMsgSpecialUpdateDone, 0, true);
    // Kept aside because actionResult_ is zeroed before actionCompleted is emitted, and receivers
    // need the real code.
    const int32_t result = actionResult_;
    OnToolkitMessage(kMsgResult, actionResult_, true);
    actionResult_ = 0;
    // The last argument deletes the file after viewing. A self-test's report is its log file and
    // is kept.
    if (!reportFile_.isEmpty()) ShowPreview(reportFile_, QString(), page != kPageSelfDiagnosis);
    reportFile_.clear();
    StartThreadVciList();
    emit actionCompleted(result);
    EndProgram();
}

} // namespace gui
