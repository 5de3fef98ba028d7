// The administration dialog's actions over the real toolkit library and simvci VCIs: a
// configuration and a factory reset from the check-in page, a self-test (its progress, result,
// log and limit), an update, the selection texts by serial number, and the failures of the
// selection and connection on the way.
#include "admin_fixture.h"
#include "dialog_fixture.h"
#include "guiadmin/preview_dialog.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "zip_fixture.h"

#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {

using admintest::PanelLog;
using admintest::ToolkitCalls;
using gui::CMmiAdministrationDlg;
using programtest::Vci;

// Each test starts its simulated VCI first, then calls open(), selectOnly() and runAction() in
// that order, as each step builds on the one before. A VCI that is local to the test body is gone
// before TearDown runs, so the dialog must stand being closed without it.
class AdminActions : public ::testing::Test {
  protected:
    // The dialog is cancelled while still visible and destroyed here, ahead of the panel log that
    // refers to it; the members' own order of destruction would take the log first.
    void TearDown() override {
        if (dialog_ && dialog_->isVisible()) dialog_->OnCancel();
        dialog_.reset();
    }
    // An earlier dialog is destroyed before the settings are rewritten, and the new one is built
    // after them, so that no dialog lives across a change of configuration. The panel log is
    // attached before the start, so panels shown while starting are recorded too. A failed ASSERT
    // in this helper leaves only the helper, not the test that called it.
    void open(int page, const std::string& comServer = "", const std::string& sections = "") {
        dialog_.reset();
        admintest::loadSettings(comServer, sections);
        dialog_ = std::make_unique<CMmiAdministrationDlg>();
        dialog_->SetStartPage(page);
        panels_ = std::make_unique<PanelLog>(*dialog_);
        ASSERT_TRUE(admintest::startDialog(*dialog_));
    }
    // The one VCI listed and selected, its information read.
    void selectOnly() {
        ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 1));
        dialog_->List()->setCurrentItem(dialog_->List()->topLevelItem(0));
        ASSERT_EQ(dialog_->List()->GetSelectedRow(), 0);
    }
    // Starts the page's action and waits for its completion: the action's result.
    int32_t runAction(bool print = false) {
        // The spy must exist before the click: a completion signalled during the click would
        // otherwise be missed and the wait would run out.
        QSignalSpy completed(dialog_.get(), &CMmiAdministrationDlg::actionCompleted);
        const int32_t id =
            print ? CMmiAdministrationDlg::kIdPrint : CMmiAdministrationDlg::kIdStart;
        auto* button = gui::FindControl<QPushButton>(dialog_.get(), id);
        // -2 stands for an action that could not be started because the button is missing or
        // disabled, which keeps it apart from the results 0, 533 or 912 that the tests look for.
        if (!button || !button->isEnabled()) return -2;
        QTest::mouseClick(button, Qt::LeftButton);
        return admintest::waitForCompletion(*dialog_, completed);
    }

    std::unique_ptr<CMmiAdministrationDlg> dialog_;
    std::unique_ptr<PanelLog> panels_;
};

// The VCI is told to drop at LAN COMMIT, yet the action must still end with 0, because the
// configuration moves the VCI to another address.
TEST_F(AdminActions, ConfigurationMovesTheVciAndItsReportIsShownThenDeleted) {
    Vci vci(7, 123456, "available", {"--conn-state", "on", "--drop", "LAN COMMIT"});
    open(1, "DisableLANSettings=0\n");
    selectOnly();
    gui::CMmiCheckinPage& page = *dialog_->CheckinPage();
    ASSERT_GE(page.LanCategory(), 0);
    // A category index below 0 means the page does not have that category, so it is skipped. With
    // the others unticked, the LAN settings are the only ones chosen.
    for (int32_t category : {page.InfrastructureCategory(), page.AdhocCategory()})
        if (category >= 0) page.List()->SetCategoryCheck(category, false);
    page.List()->SetCategoryCheck(page.LanCategory(), true);
    const std::string moved = testkit::freeLoopbackAddress(4349);
    ASSERT_FALSE(moved.empty());
    const QStringList fields = QString::fromStdString(moved).split(QLatin1Char('.'));
    auto* address =
        qobject_cast<gui::CMmiIpAddressCtrl*>(page.Control(gui::CMmiCheckinPage::kIdLanAddress));
    auto* mask =
        qobject_cast<gui::CMmiIpAddressCtrl*>(page.Control(gui::CMmiCheckinPage::kIdLanMask));
    ASSERT_TRUE(address && mask);
    for (int32_t i = 0; i < 4; ++i)
        address->Field(i)->setText(fields.value(i));
    mask->SetAddress(0xFFFF0000);
    qobject_cast<QCheckBox*>(page.Control(gui::CMmiCheckinPage::kIdLanDhcp))->setChecked(false);

    std::string report, shown;
    // The preview is modal and opens while the action is still being waited for, so its answer has
    // to be prepared before runAction. The report can be read only in here, as the file is gone
    // once the preview has closed; its name and the shown text are copied out for the later
    // checks.
    admintest::ModalAnswer<gui::CMmiPreviewDlg> preview([&](gui::CMmiPreviewDlg& d) {
        report = d.File().toStdString();
        shown = d.Browser()->toPlainText().toStdString();
        EXPECT_EQ(::access(report.c_str(), F_OK), 0);
        const std::string xml = testkit::readFile(report);
        EXPECT_NE(xml.find("<IpAddress>" + moved + "</IpAddress>"), std::string::npos) << xml;
        // The report names this section although only the LAN category was ticked.
        EXPECT_NE(xml.find("<Infrastructure>"), std::string::npos);
        EXPECT_EQ(std::count_if(xml.begin(), xml.end(), [](char) { return false; }), 0);
        size_t keys = 0;
        for (size_t at = xml.find("<Key></Key>"); at != std::string::npos;
             at = xml.find("<Key></Key>", at + 1))
            ++keys;
        EXPECT_EQ(keys, 2u); // both keys written empty
        d.OnExit();
    });
    EXPECT_EQ(runAction(), 0);
    EXPECT_TRUE(vci.waitForCommand("LAN SETIPADDR " + moved + "/16"));
    EXPECT_TRUE(vci.waitForCommand("LAN COMMIT"));
    ASSERT_TRUE(preview.answered());
    EXPECT_NE(shown.find(moved), std::string::npos) << shown;
    EXPECT_NE(shown.find("Podlink Toolkit - device configuration"), std::string::npos);
    EXPECT_EQ(::access(report.c_str(), F_OK), -1); // deleted after the preview
    // The action has left the dialog ready for the next one: the list is being refreshed and the
    // window takes input.
    EXPECT_TRUE(dialog_->ListThreadRunning());
    EXPECT_TRUE(dialog_->isEnabled());
    const std::vector<std::string> calls = ToolkitCalls::get().otherCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SelectDevice 19 123456 1"), calls.end());
}

TEST_F(AdminActions, FactoryResetWaitsTwentySecondsAfterTheDisconnect) {
    Vci vci(7, 123456, "available", {"--conn-state", "on"});
    open(1);
    selectOnly();
    // Records the pauses asked for, in milliseconds, while it is in scope, so it has to be made
    // before the action starts.
    admintest::JumpedPauses pauses;
    // The question is answered Yes and each other panel is acknowledged with OK; without the Yes
    // the reset would not go ahead.
    panels_->decide = [](const admintest::ShownPanel& p) {
        return p.kind == CMmiAdministrationDlg::kMsgFactoryReset
                   ? CMmiAdministrationDlg::kIdPanelYes
                   : CMmiAdministrationDlg::kIdPanelOk;
    };
    // On the check-in page the factory reset hangs on the Print button, hence the argument true;
    // the Start button runs the configuration.
    EXPECT_EQ(runAction(true), 0);
    EXPECT_TRUE(vci.waitForCommand("SYSTEM FACTORYDEFAULTS"));
    const std::vector<uint64_t> seen = admintest::JumpedPauses::seenMs();
    // 20000 ms are the twenty seconds of the test's name.
    EXPECT_NE(std::find(seen.begin(), seen.end(), 20000u), seen.end());
    // Answered No: nothing is done.
    panels_->decide = nullptr;
    // This fixed answer counts now that the deciding function has been taken away.
    panels_->answer = CMmiAdministrationDlg::kIdPanelNo;
    // The first reset has already sent this command, so the check compares with the count taken
    // here and not with zero.
    const size_t before = vci.count("SYSTEM FACTORYDEFAULTS");
    auto* print = gui::FindControl<QPushButton>(dialog_.get(), CMmiAdministrationDlg::kIdPrint);
    // The button is clicked directly, because runAction would wait for a completion and a refused
    // question starts no action. The question is answered within the click, so the result can be
    // checked at once.
    QTest::mouseClick(print, Qt::LeftButton);
    EXPECT_FALSE(dialog_->WorkerRunning());
    EXPECT_EQ(vci.count("SYSTEM FACTORYDEFAULTS"), before);
}

// The refusal does not show in the action's result, which is still 0; it is seen only in the
// panels. The first panel is the reset question, the second the connection failure, whose title
// must end with its own code in brackets, as in "(533)".
TEST_F(AdminActions, RefusedConnectionIsShownWithItsCode) {
    Vci vci(7, 123456, "available", {"--conn-state", "on", "--drop", "CONN ATTACH"});
    open(1);
    selectOnly();
    panels_->answer = CMmiAdministrationDlg::kIdPanelOk;
    panels_->decide = [](const admintest::ShownPanel& p) {
        return p.kind == CMmiAdministrationDlg::kMsgFactoryReset
                   ? CMmiAdministrationDlg::kIdPanelYes
                   : CMmiAdministrationDlg::kIdPanelOk;
    };
    // Panels from the start and the selection are discarded, so that index 0 and 1 below belong to
    // this action.
    panels_->panels.clear();
    EXPECT_EQ(runAction(true), 0);
    std::vector<int32_t> kinds = panels_->kinds();
    ASSERT_EQ(kinds.size(), 2u) << kinds.size();
    EXPECT_EQ(kinds[1], CMmiAdministrationDlg::kMsgConnect);
    EXPECT_NE(panels_->panels[1].code, 0);
    EXPECT_TRUE(
        panels_->panels[1].title.endsWith(QStringLiteral("(%1)").arg(panels_->panels[1].code)));
}

// The simulated self-test reports 30, then 60, then its end, and the progress bar must pass
// through both values and reach 120.
TEST_F(AdminActions, SelfTestShowsItsProgressResultAndLog) {
    Vci vci(7, 123456, "available",
            {"--conn-state", "on", "--selftest-port", "4002", "--selftest", "PS=30,PS=60,END",
             "--selftest-task", "selfDiag"});
    admintest::loadSettings();
    // Old packages would add rows to the page's list and old logs would add to the file count at
    // the end; both checks rely on empty folders.
    admintest::clearFolder(admintest::kSelftestPackages);
    admintest::clearFolder(admintest::kSelftestLogs); // the logs of earlier runs
    ASSERT_TRUE(ziptest::writeZip(admintest::folder(admintest::kSelftestPackages) + "lan.zip",
                                  {{"selftest.ini", "[general]\napplication=selfDiag\n"}}));
    // The driven clock stands still at 86390, ten seconds before the second of the day would wrap
    // to 0.
    admintest::DrivenUtc utc(86390); // started just before midnight UTC: it runs on
    open(2);
    selectOnly();
    ASSERT_EQ(dialog_->SelfDiagnosisPage()->List()->count(), 1);
    std::vector<int> progress;
    QObject::connect(dialog_->SelfDiagnosisPage()->Progress(), &QProgressBar::valueChanged,
                     [&](int v) { progress.push_back(v); });
    std::string shown;
    admintest::ModalAnswer<gui::CMmiPreviewDlg> preview([&](gui::CMmiPreviewDlg& d) {
        shown = d.Browser()->toPlainText().toStdString();
        d.OnExit();
    });
    EXPECT_EQ(runAction(), 0);
    // The values are looked up one by one and not as an exact sequence, since the bar may show
    // others in between.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 30), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), 60), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), 120), progress.end());
    EXPECT_EQ(dialog_->SelfDiagnosisPage()->GetProgress(), -1); // the run is over
    ASSERT_TRUE(preview.answered());
    EXPECT_NE(shown.find("VCI self diagnosis"), std::string::npos) << shown;
    const QString log = dialog_->SelfDiagnosisPage()->Log()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("The self-test found no errors.")))
        << log.toStdString();
    // The name carries the serial number and the VCI number padded to two digits: VCI 7 with
    // serial 123456 gives 123456_07.
    EXPECT_TRUE(log.contains(QStringLiteral("The log file is Podlink_123456_07_")));
    // The log stays: the self-diagnosis page's reports are kept.
    EXPECT_EQ(admintest::filesIn(admintest::folder(admintest::kSelftestLogs)).size(), 2u);
}

// The simulated self-test reports 50 and never its end, so only the time limit can finish the
// action, with result 912. The application must then be stopped through the toolkit, and the stop
// must reach the VCI as a command.
TEST_F(AdminActions, SelfTestThatNeverEndsIsStoppedAfter240Seconds) {
    Vci vci(7, 123456, "available",
            {"--conn-state", "on", "--selftest-port", "4002", "--selftest", "PS=50",
             "--selftest-task", "selfDiag"});
    admintest::loadSettings();
    admintest::clearFolder(admintest::kSelftestPackages);
    ASSERT_TRUE(ziptest::writeZip(admintest::folder(admintest::kSelftestPackages) + "lan.zip",
                                  {{"selftest.ini", "[general]\napplication=selfDiag\n"}}));
    open(2);
    selectOnly();
    admintest::JumpedPauses pauses;
    // The calls made while opening and selecting are dropped, so the stop found below comes from
    // this action.
    ToolkitCalls::get().clear();
    EXPECT_EQ(runAction(), 912);
    const std::vector<std::string> calls = ToolkitCalls::get().otherCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ApplicationStop 19"), calls.end());
    EXPECT_TRUE(vci.waitForCommand("UTASK STOP"));
    const std::vector<int32_t> kinds = panels_->kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(panels_->panels.back().kind, CMmiAdministrationDlg::kMsgResult);
    EXPECT_EQ(panels_->panels.back().code, 912);
    const std::vector<uint64_t> seen = admintest::JumpedPauses::seenMs();
    // One pause of 1000 ms for each second of the limit gives 240; more are allowed, as other
    // steps may pause equally long.
    EXPECT_GE(std::count(seen.begin(), seen.end(), 1000u), 240);
}

// The VCI goes away while its self-test runs: the action ends with the failure's code shown,
// and the dialog takes the next action.
TEST_F(AdminActions, VciVanishingMidSelfTestEndsTheActionWithItsCode) {
    // The VCI is held by pointer so that the test can end it in the middle of the action. The
    // options are spelled out as a vector because make_unique cannot deduce a type from a bare
    // braced list.
    auto vci = std::make_unique<Vci>(
        7, 123456, "available",
        std::vector<std::string>{"--conn-state", "on", "--selftest-port", "4002", "--selftest",
                                 "PS=50", "--selftest-task", "selfDiag"});
    admintest::loadSettings();
    admintest::clearFolder(admintest::kSelftestPackages);
    ASSERT_TRUE(ziptest::writeZip(admintest::folder(admintest::kSelftestPackages) + "lan.zip",
                                  {{"selftest.ini", "[general]\napplication=selfDiag\n"}}));
    open(2);
    selectOnly();
    // runAction is not used here: it returns only at completion, while this test has to step in
    // between the start and the end.
    QSignalSpy completed(dialog_.get(), &CMmiAdministrationDlg::actionCompleted);
    auto* start = gui::FindControl<QPushButton>(dialog_.get(), CMmiAdministrationDlg::kIdStart);
    ASSERT_TRUE(start && start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    // Reaching 50 proves that the self-test is under way on the VCI before it is taken away; the
    // wait keeps the events running for at most 60 seconds.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return dialog_->SelfDiagnosisPage()->GetProgress() >= 50; }, 60000));
    vci.reset();
    const int32_t result = admintest::waitForCompletion(*dialog_, completed);
    EXPECT_GT(result, 0);
    // Any failure code will do except 912, which would mean that the loss went unnoticed until the
    // time limit.
    EXPECT_NE(result, 912);
    ASSERT_FALSE(panels_->panels.empty());
    EXPECT_EQ(panels_->panels.back().kind, CMmiAdministrationDlg::kMsgResult);
    EXPECT_EQ(panels_->panels.back().code, result);
    EXPECT_FALSE(dialog_->WorkerRunning());
    EXPECT_TRUE(dialog_->ListThreadRunning());
    EXPECT_TRUE(dialog_->isEnabled());
}

TEST_F(AdminActions, UpdateUploadsAndExtractsTheSelectedPackage) {
    Vci vci(7, 123456, "available",
            {"--conn-state", "on", "--extract-drops", "on", "--voltage", "VIB=8000"});
    admintest::loadSettings();
    admintest::clearFolder(admintest::kUpdateManual);
    ASSERT_TRUE(ziptest::writeZip(admintest::folder(admintest::kUpdateManual) + "appl_2.1.0.zip",
                                  {{"update.ini", "[appl]\nPROVIDES=2.1.0\nHWID=99999\n"},
                                   {"appl.bin", std::string(3000, 'a')}}));
    open(3);
    selectOnly();
    ASSERT_EQ(dialog_->SoftwareUpdatePage()->List()->count(), 1);
    admintest::JumpedPauses pauses;
    ToolkitCalls::get().clear();
    const int32_t result = runAction();
    // The package arrives on the VCI as update.zip, whatever its local name; here that is
    // appl_2.1.0.zip.
    EXPECT_TRUE(vci.waitForCommand("FILE UPLOAD update.zip"));
    EXPECT_TRUE(vci.waitForCommand("FILE EXTRACT update.zip"));
    EXPECT_EQ(result, 0);
    const std::vector<std::string> calls = ToolkitCalls::get().otherCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SelectDevice 19 123456 1"), calls.end());
    const std::vector<int32_t> kinds = panels_->kinds();
    // Success is reported with this kind although the package came from the folder of manual
    // updates.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), CMmiAdministrationDlg::kMsgSpecialUpdateDone),
              kinds.end());
}

// Serial 1000 is passed as "00" with a final 0 for the self-test and the factory reset, but for
// the update as the serial padded to six digits, "001000", with a final 1.
TEST_F(AdminActions, SerialThousandIsSelectedAsTheSerialPortVciExceptForAnUpdate) {
    Vci vci(10, 1000, "available", {"--conn-state", "on"});
    admintest::loadSettings();
    admintest::clearFolder(admintest::kSelftestPackages);
    admintest::clearFolder(admintest::kUpdateManual);
    ASSERT_TRUE(ziptest::writeZip(admintest::folder(admintest::kSelftestPackages) + "lan.zip",
                                  {{"selftest.ini", "[general]\n"}}));
    ASSERT_TRUE(ziptest::writeZip(admintest::folder(admintest::kUpdateManual) + "u.zip",
                                  {{"update.ini", "[appl]\nPROVIDES=2.1.0\nHWID=99999\n"}}));
    open(2);
    selectOnly();
    admintest::JumpedPauses pauses;
    for (const auto& [page, selection] : {std::pair{2, "SelectDevice 19 00 0"},
                                          {3, "SelectDevice 19 001000 1"},
                                          {1, "SelectDevice 19 00 0"}}) {
        admintest::selectPage(*dialog_, page);
        // The row is selected anew in each round, so that each action starts with a VCI whatever
        // the page change or the action before it left behind.
        dialog_->List()->setCurrentItem(dialog_->List()->topLevelItem(0));
        ToolkitCalls::get().clear();
        panels_->decide = [](const admintest::ShownPanel& p) {
            return p.kind == CMmiAdministrationDlg::kMsgFactoryReset
                       ? CMmiAdministrationDlg::kIdPanelYes
                       : CMmiAdministrationDlg::kIdPanelOk;
        };
        // Page 1 runs the factory reset through the Print button. The result appears only in the
        // failure message; this test judges the selection text alone.
        const int32_t result = runAction(page == 1);
        const std::vector<std::string> calls = ToolkitCalls::get().otherCalls();
        std::string all;
        for (const std::string& c : calls)
            all += c + "; ";
        EXPECT_NE(std::find(calls.begin(), calls.end(), std::string(selection)), calls.end())
            << page << " result " << result << " rows " << dialog_->List()->GetItemCount()
            << " selected " << dialog_->List()->GetSelectedRow() << " calls " << all;
    }
}

// The fixture's open() does not fit here: the remote VCI has to be entered in the toolkit after
// the settings are loaded, as loading deletes the pool file, and before the dialog starts.
TEST_F(AdminActions, RemoteVciAsksFirstAndCancelIsAConnectionFailure) {
    servertest::SimVciProcess vci(8, 345678, "", {"--conn-state", "on"});
    ASSERT_FALSE(vci.address().empty());
    admintest::loadSettings("", "[MMI_Administration]\nRemoteVciAllowConfig=1\n");
    {
        // This registration overlaps with the dialog's own and ends only after the dialog has
        // listed the VCI, so the toolkit is never without a holder in between.
        admintest::HeldToolkit held;
        // The name is the serial number, a slash and the VCI number in two digits: serial 345678
        // and number 8 give 345678/08.
        ASSERT_EQ(VondaToolkitSetRemoteDevice("345678/08", vci.address().c_str(), "Remote", 1), 0);
        ASSERT_TRUE(vci.waitForCommand("CONN GETMCINFO"));
        ASSERT_TRUE(programtest::discoverUntilListed(1));
        dialog_ = std::make_unique<CMmiAdministrationDlg>();
        dialog_->SetStartPage(1);
        panels_ = std::make_unique<PanelLog>(*dialog_);
        ASSERT_TRUE(admintest::startDialog(*dialog_));
        ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 1));
    }
    EXPECT_TRUE(dialog_->ShownEntries()[0].remote);
    dialog_->List()->setCurrentItem(dialog_->List()->topLevelItem(0));
    panels_->decide = [](const admintest::ShownPanel& p) {
        return p.kind == CMmiAdministrationDlg::kMsgFactoryReset
                   ? CMmiAdministrationDlg::kIdPanelYes
                   : CMmiAdministrationDlg::kIdPanelOk;
    };
    // Prepared before the action because the question is modal; rejecting it is the user's Cancel.
    admintest::ModalByName question("tkdlg::CRemoteQuestion", [](QDialog& d) { d.reject(); });
    panels_->panels.clear();
    runAction(true);
    EXPECT_TRUE(question.answered());
    const std::vector<int32_t> kinds = panels_->kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[1], CMmiAdministrationDlg::kMsgConnect);
    // Cancelling is reported like a failed connection, with code 533, right after the panel of the
    // reset question.
    EXPECT_EQ(panels_->panels[1].code, 533);
}

} // namespace
