// The administration dialog's start-up with the toolkit, the unattended self-diagnosis of the
// command line, and the regular end.
#include "administration_shared.h"
#include "guiadmin/selftest_report.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/tk_text.h"
#include "tkcommon/admin_token.h"

#include <cstdio>

namespace gui {
namespace {

// A toolkit text given back after use; none when the call fails.
template <class Call> bool toolkitText(Call call, QString& out) {
    // The pointer is released on its own test and not on ok, so a text handed back with a failing
    // call is freed too. The output is written on success alone, so callers must go by the return
    // value.
    char* text = nullptr;
    const int32_t result = call(&text);
    const bool ok = result == 0 && text;
    if (ok) out = ToQString(text);
    if (text) VondaToolkitDeleteChar(text);
    return ok;
}

} // namespace

void CMmiAdministrationDlg::OnStartTimer() {
    startTimer_.stop();
    switch (startPage_) {
    case 1:
    case 2:
    case 3:
        currentPage_ = startPage_;
        break;
    case 4:
        currentPage_ = kPageSelfDiagnosis;
        break;
    default:
        currentPage_ = kPageInformation;
    }
    // The toolkit calls in StartupToolkit run on the GUI thread, and repaint() paints at once, so
    // the disabled controls are on screen before that work begins.
    EnableControls(false, true, 0);
    repaint();
    if (!StartupToolkit()) return;
    tab_->SelectTab(currentPage_);
    repaint();
    UpdateButtons(-1);
    if (startPage_ == kPageSelfDiagnosis) RunUnattendedCheck();
    EnableControls(true, true, 0);
    startupDone_ = true;
    emit startupFinished();
    // Starts the self-test without a click. ended_ holds it back when RunUnattendedCheck has
    // already ended the run and queued OnCancel.
    if (selfDiagnosis_ && selfDiagnosis_->HasReportFile() && !ended_) OnCommand(kIdStart, 0);
}

bool CMmiAdministrationDlg::StartupToolkit() {
    // Admin mode, the run-mode guard and the first device list belong to the case where the
    // toolkit is not up yet. With a toolkit that is already initialised, control goes straight to
    // loading the pages.
    if (VondaToolkitIsInitialised() == 0) {
        initialisedHere_ = true;
        QString starting;
        if (GetText(kTextEnumeration, QStringLiteral("Startup/Static_ToolkitInitialisation"),
                    starting)) {
            status_->setText(starting);
            EnableControls(true, true, kIdStatus);
            repaint();
        }
        const int32_t result = VondaToolkitInitialiseToolkit();
        if (result != 0) {
            // Cleared again because OnCancel takes this flag as a reason to switch admin mode off,
            // and it has not been switched on yet at this point.
            initialisedHere_ = false;
            OnToolkitMessage(kMsgInitialise, result, false);
            ended_ = true;
            done(0);
            return false;
        }
        VondaToolkitSetAdminMode(tk::TkCreateAdminToken());
        plat::SingleInstanceGuard::tryAcquire(kAdminRunModeName, runMode_);
        getListOfDevices();
        status_->clear();
    }
    EnableControls(false, true, kIdStatus);
    if (selfDiagnosis_) selfDiagnosis_->LoadPackages();
    if (update_) update_->LoadPackages();
    if (remote_) remote_->LoadRemoteDevices();
    showListOfDevices();
    if (information_) {
        QString text;
        if (toolkitText([](char** t) { return VondaToolkitGetToolkitAPIVersion(t); }, text))
            information_->SetItemText(150, text);
        if (toolkitText([](char** t) { return VondaToolkitGetTesterID(t); }, text))
            information_->SetItemText(151, text);
        const tk::CConfigurationBase* c = GetConfiguration();
        const int32_t castFlags = c ? c->values.castFlags : 0;
        information_->SetItemText(152, DiscoveryMediaText(castFlags, false));
        information_->SetItemText(153, DiscoveryMediaText(castFlags, true));
    }
    // Started last, once the pages are loaded and the first list is shown.
    StartThreadVciList();
    return true;
}

// The result is 1 for a selected device whose working state is 0, 0 for the toolkit codes 530 and
// 531, and -1 otherwise. RunUnattendedCheck goes on with 1 alone and reports the other two as they
// are. The outputs are zeroed first, so they are defined on every path.
int32_t CMmiAdministrationDlg::GetSelectedDevice(int32_t& partType, int32_t& hardwareId,
                                                 int32_t& serial, int32_t& number) {
    partType = hardwareId = serial = number = 0;
    Vonda_DEVICE* record = nullptr;
    const int32_t found = VondaToolkitDeviceGetSelected(channel_, &record);
    int32_t result = -1;
    if (found == 530 || found == 531) {
        result = 0;
    } else if (found == 0 && record) {
        partType = RecordValue(record, Vonda_DEV_PART_TYPE);
        hardwareId = RecordValue(record, Vonda_DEV_BOARD_CODE);
        number = RecordValue(record, Vonda_DEV_LOGICAL_NUMBER);
        serial = RecordValue(record, Vonda_DEV_SERIAL_NUMBER);
        if (number == 0 && partType == Vonda_PART_OSPREY) number = -1;
        result = RecordValue(record, Vonda_DEV_WORKING_STATE) == 0 ? 1 : -1;
    }
    if (record) VondadeviceFree(record);
    return result;
}

void CMmiAdministrationDlg::RunUnattendedCheck() {
    if (!selfDiagnosis_) return;
    const UnattendedRun run = ParseUnattendedRun(commandLine_);
    if (!run.armed) return;
    const QString file = QString::fromLocal8Bit(run.reportFile.c_str());
    bool adapter = false, interaction = false;
    int32_t partType = 0, hardwareId = 0, serial = 0, number = 0;
    // A run that cannot go on reports why and ends the program.
    const auto endWith = [&](int32_t code) {
        selfDiagnosis_->SetUnattended(file, false, false, code);
        selfDiagnosis_->ReportResult(partType != Vonda_PART_OSPREY, QString(), code, 0, 1, 0);
        ended_ = true;
        // Queued, so the dialog closes from the event loop after OnStartTimer has returned. ended_
        // is set at once and keeps that same OnStartTimer call from starting the self-test.
        QMetaObject::invokeMethod(this, &CMmiAdministrationDlg::OnCancel, Qt::QueuedConnection);
    };
    if (file.isEmpty()) {
        // No file to write the report to: it goes to the standard output, and the program ends
        // (an unattended run never waits for a user).
        const std::string report = SelftestReportHeader(2, 0, 0, true, 2, 0, 1, 0);
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fflush(stdout);
        ended_ = true;
        QMetaObject::invokeMethod(this, &CMmiAdministrationDlg::OnCancel, Qt::QueuedConnection);
        return;
    }
    selfDiagnosis_->SetUnattended(file, false, false, 0);
    // Refreshed first, so the selection and its working state are read after the update.
    VondaToolkitUpdateDeviceList();
    int32_t precheck = GetSelectedDevice(partType, hardwareId, serial, number);
    // Neutral text and colours for now. The loop further down replaces them when a shown entry
    // matches in all four fields; without a match these stay.
    selfDiagnosis_->SetDevice(partType, hardwareId, number, serial, QString(), 0, 0xC0C0C0, 0);
    selectedSerial_ = serial;
    if (precheck != 1) {
        endWith(precheck);
        return;
    }
    if (partType == Vonda_PART_PODLINK) {
        adapter = OnToolkitMessage(kMsgAskAdapter, 0, true);
        // Cancel in either question ends the run with code 3. A false answer without Cancel is
        // kept as the setting, and the run goes on.
        if (answer_ == kAnswerCancel) {
            endWith(3);
            return;
        }
        interaction = OnToolkitMessage(kMsgAskInteraction, 0, true);
        if (answer_ == kAnswerCancel) {
            endWith(3);
            return;
        }
    }
    for (const CMmiDeviceEntry& e : shown_)
        if (e.partType == partType && e.hardwareId == hardwareId && e.logicalNumber == number &&
            e.serialNumber == serial) {
            selfDiagnosis_->SetDevice(partType, hardwareId, number, serial, e.statusText,
                                      e.textColour, e.backColour, e.powerState);
            break;
        }
    // Replaces the provisional call above with the two answers. precheck is 1 here, because other
    // values have left the method already.
    selfDiagnosis_->SetUnattended(file, adapter, interaction, precheck);
}

void CMmiAdministrationDlg::OnCancel() {
    // Must be read before runMode_ is reset on the next line, or a held guard would no longer
    // count and admin mode could stay on.
    const bool adminMode = bool(runMode_) || initialisedHere_;
    runMode_.reset();
    if (adminMode) VondaToolkitSetAdminMode(0);
    StopThreadVciList(true);
    ended_ = true;
    // Named with its class, so the call goes to QDialog directly and not through a virtual
    // override of done().
    QDialog::done(QDialog::Rejected);
}

} // namespace gui
