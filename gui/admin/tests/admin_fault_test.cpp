// The administration dialog over the toolkit stand-in, for the faults the real toolkit library
// cannot be made to give; each test names the fault it forces. The stand-in's one VCI is number
// 07, serial 123456, available.
#include "dialog_fixture.h"
#include "standin_world.h"
#include "zip_fixture.h"

#include <sys/stat.h>

#include <QThread>
#include <gtest/gtest.h>

namespace {

using admintest::PanelLog;
using gui::CMmiAdministrationDlg;
using programtest::StandInWorld;

class AdminFaults : public ::testing::Test {
  protected:
    AdminFaults() {
        StandInWorld::get().settings();
        standin_.device("Number", "07");
        standin_.device("Serial", "123456");
        standin_.device("Selected", "0");
    }
    void TearDown() override {
        if (dialog_ && dialog_->isVisible()) dialog_->OnCancel();
        dialog_.reset();
    }
    void open(int32_t page = 0) {
        dialog_ = std::make_unique<CMmiAdministrationDlg>();
        dialog_->SetStartPage(page);
        panels_ = std::make_unique<PanelLog>(*dialog_);
        // Connected without a receiver object, the function runs directly in the thread that emits
        // the signal, so it records where the panel was really shown.
        QObject::connect(dialog_.get(), &CMmiAdministrationDlg::panelShown, [this] {
            onGuiThread_.push_back(QThread::currentThread() == qApp->thread());
        });
        ASSERT_TRUE(admintest::startDialog(*dialog_));
    }
    // Calls the handler directly, so the state of the Start button plays no part here. The spy
    // comes first so that a completion during the call is not lost.
    int32_t runAction() {
        QSignalSpy completed(dialog_.get(), &CMmiAdministrationDlg::actionCompleted);
        dialog_->OnButtonStart();
        return admintest::waitForCompletion(*dialog_, completed);
    }

    standin::ToolkitStandIn standin_;
    std::unique_ptr<CMmiAdministrationDlg> dialog_;
    std::unique_ptr<PanelLog> panels_;
    // One entry for each panel shown since the last clearing, true when it was shown on the GUI
    // thread.
    std::vector<bool> onGuiThread_;
};

// Fault: VondaToolkitInitialiseToolkit answers 101.
TEST_F(AdminFaults, InitialisationFailureShowsKind1ThenTheEnd) {
    // Forced before open(), because the dialog initialises the toolkit while it starts.
    standin_.force("VondaToolkitInitialiseToolkit", 101);
    open();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), 0);
    ASSERT_EQ(panels_->kinds(), std::vector<int32_t>{CMmiAdministrationDlg::kMsgInitialise});
    EXPECT_EQ(panels_->panels[0].code, 101);
    EXPECT_TRUE(panels_->panels[0].title.endsWith(QStringLiteral(" (101)")));
    EXPECT_EQ(panels_->panels[0].text, QStringLiteral("The toolkit could not be started."));
    // A failed initialisation leaves nothing to undo, so there must be no matching uninitialise
    // call, and the start must stop before the admin mode is set.
    EXPECT_TRUE(standin_.calls("VondaToolkitUnInitialiseToolkit").empty());
    EXPECT_TRUE(standin_.calls("VondaToolkitSetAdminMode").empty());
}

// Fault: VondaToolkitGetDeviceList answers 612 on the list thread.
TEST_F(AdminFaults, ListFailureOfTheListThreadIsShownOnTheGuiThread) {
    open();
    standin_.force("VondaToolkitGetDeviceList", 612);
    // Cleared so that the check for exactly one entry covers the refresh alone.
    onGuiThread_.clear();
    admintest::refreshOnce(*dialog_);
    // The failure arises on the list thread and its panel is shown on the GUI thread, so events
    // must be processed until it appears.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panels_->panels.empty(); }, 30000));
    ASSERT_FALSE(panels_->panels.empty());
    EXPECT_EQ(panels_->panels.back().kind, CMmiAdministrationDlg::kMsgDeviceList);
    EXPECT_EQ(panels_->panels.back().code, 612);
    EXPECT_EQ(onGuiThread_, std::vector<bool>{true});
    EXPECT_EQ(dialog_->List()->GetItemCount(), 0); // the pending entries were emptied
}

// Fault: VondaToolkitDeviceGetSelected answers 999.
TEST_F(AdminFaults, SelectedDeviceFailureIsKind6) {
    open();
    // Only the query for the selected VCI fails; the list call still works, which is why one row
    // must remain beside the error panel.
    standin_.force("VondaToolkitDeviceGetSelected", 999);
    admintest::refreshOnce(*dialog_);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panels_->panels.empty(); }, 30000));
    ASSERT_FALSE(panels_->panels.empty());
    EXPECT_EQ(panels_->panels.back().kind, CMmiAdministrationDlg::kMsgSelectedDevice);
    EXPECT_EQ(panels_->panels.back().code, 999);
    EXPECT_EQ(dialog_->List()->GetItemCount(), 1); // the list itself still came
}

// The stand-in gives the special update's list (the real toolkit's needs a VCI brand and
// packages compared at the connect).
TEST_F(AdminFaults, SpecialUpdateRunsEveryFileOnChannel18AndReportsAFailedQuery) {
    standin_.device("Selected", "1"); // the stand-in connects only a selected VCI
    standin_.device("BoardCode", "26");
    open(3);
    ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 1));
    dialog_->StopThreadVciList(false); // no refresh may give the page its own entry again
    gui::CMmiDeviceEntry entry = dialog_->ShownEntries()[0];
    entry.field47 = 2; // the VCI wants a special update
    const std::string special = StandInWorld::get().path() + "/special";
    ::mkdir(special.c_str(), 0700);
    standin_.set("toolkit", "Directory7", special + "/");
    ASSERT_TRUE(ziptest::writeZip(special + "/s.zip", {{"update.ini", "HWID=99999"}}));
    // The dialog was opened before the folder was named and filled, so the page has to read its
    // packages again and then be given the changed entry, in that order.
    dialog_->SoftwareUpdatePage()->LoadPackages();
    dialog_->SoftwareUpdatePage()->SetDevice(entry);
    ASSERT_EQ(dialog_->SoftwareUpdatePage()->List()->count(), 1);
    EXPECT_EQ(dialog_->SoftwareUpdatePage()->Progress()->maximum(), 360);

    struct Case {
        std::string files;
        int forced; // the query's forced result, 0 none
        int32_t result;
        std::vector<std::string> updates;
    };
    const Case cases[] = {
        {"a.zip;b.zip",
         0,
         0,
         {"VondaToolkitUpdateFirmware 18 a.zip 1", "VondaToolkitUpdateFirmware 18 b.zip 1"}},
        {"", 0, 662, {}},        // an empty list is a failed update
        {"a.zip", 615, 615, {}}, // a failed query is its code, never a success
    };
    for (const Case& c : cases) {
        standin_.set("update", "SpecialFiles", c.files);
        // A forced result stays in place until it is released, so a case without one releases it
        // and does not depend on the order of the cases.
        if (c.forced)
            standin_.force("VondaToolkitGetSpecialUpdateFiles", c.forced);
        else
            standin_.release("VondaToolkitGetSpecialUpdateFiles");
        standin_.clearCalls();
        panels_->panels.clear();
        // The changed entry is handed over again for each case, so that the action works with
        // field47 at 2 and not with what a refresh may have put there.
        dialog_->SoftwareUpdatePage()->SetDevice(entry);
        EXPECT_EQ(runAction(), c.result) << c.files;
        EXPECT_EQ(standin_.calls("VondaToolkitUpdateFirmware"), c.updates) << c.files;
        const std::vector<std::string> selects = standin_.calls("VondaToolkitSelectDevice");
        ASSERT_FALSE(selects.empty());
        EXPECT_EQ(selects.back(), "VondaToolkitSelectDevice 18 123456 1");
        const std::vector<int32_t> kinds = panels_->kinds();
        // The success panel must appear exactly when the result is 0. With 662 or 615 it must be
        // missing, and the last panel must carry that code.
        const bool success = std::find(kinds.begin(), kinds.end(),
                                       CMmiAdministrationDlg::kMsgSpecialUpdateDone) != kinds.end();
        EXPECT_EQ(success, c.result == 0) << c.files;
        if (c.result != 0) {
            ASSERT_FALSE(panels_->panels.empty());
            EXPECT_EQ(panels_->panels.back().code, c.result);
        }
        // The list runs again after an action, so it is stopped before the next case sets its
        // entry.
        dialog_->StopThreadVciList(false);
    }
}

// The package's hwid equals the VCI's board code, 26, and the page must offer it. The folder is
// filled before open(), so no reloading is needed.
TEST_F(AdminFaults, SelfTestResultsOneToTenButFiveCountAsSuccess) {
    const std::string packages = StandInWorld::get().path() + "/packages";
    ::mkdir(packages.c_str(), 0700);
    standin_.set("toolkit", "Directory4", packages + "/");
    standin_.device("BoardCode", "26");
    standin_.device("Selected", "1");
    ASSERT_TRUE(
        ziptest::writeZip(packages + "/lan.zip", {{"selftest.ini", "[general]\nhwid=26\n"}}));
    open(2);
    ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 1));
    dialog_->StopThreadVciList(false);
    dialog_->List()->setCurrentItem(dialog_->List()->topLevelItem(0));
    ASSERT_EQ(dialog_->SelfDiagnosisPage()->List()->count(), 1);
    // The samples take both ends of the range and its exception: 1, 3 and 10 become 0, while 5 and
    // 11 come back unchanged.
    for (const auto& [code, result] : {std::pair{3, 0}, {1, 0}, {10, 0}, {5, 5}, {11, 11}}) {
        standin_.set("selftest", "Result", std::to_string(code));
        panels_->panels.clear();
        EXPECT_EQ(runAction(), result) << code;
        const std::vector<int32_t> kinds = panels_->kinds();
        // A failure shows exactly one result panel and a success shows none.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), CMmiAdministrationDlg::kMsgResult),
                  result == 0 ? 0 : 1)
            << code;
        // Stops the refresh that the finished action started again, so that the selected row stays
        // as it is for the next code.
        dialog_->StopThreadVciList(false);
    }
}

} // namespace
