// The administration dialog over the real toolkit library and simvci VCIs: its device list and
// what each page shows of it, the warnings of a refresh, the buttons per page, and the message
// panel.
#include "admin_fixture.h"
#include "dialog_fixture.h"

#include <gtest/gtest.h>

namespace {

using admintest::PanelLog;
using admintest::VciWorld;
using gui::CMmiAdministrationDlg;
using programtest::Vci;

// Holds one dialog and the recorder of its message panels. open() does the usual start; a test
// that has to prepare the toolkit before the dialog exists fills dialog_ and panels_ itself. The
// helpers below use dialog_ without a null check, so they may run only after one of the two has
// happened.
class AdminList : public ::testing::Test {
  protected:
    // A test that ends with its dialog still open, also after a failed ASSERT, has it cancelled
    // here before it is destroyed. A dialog that was already cancelled, or was not created, is
    // passed over.
    void TearDown() override {
        if (dialog_ && dialog_->isVisible()) dialog_->OnCancel();
        dialog_.reset();
    }
    // The order matters: the settings are loaded before the dialog is built, the page is set
    // before the start, and the recorder is attached before the start so that panels raised while
    // starting are counted too.
    void open(const std::string& comServer = "", const std::string& sections = "", int page = 0) {
        dialog_.reset(); // a dialog releases the program's configuration as it goes
        admintest::loadSettings(comServer, sections);
        dialog_ = std::make_unique<CMmiAdministrationDlg>();
        dialog_->SetStartPage(page);
        panels_ = std::make_unique<PanelLog>(*dialog_);
        ASSERT_TRUE(admintest::startDialog(*dialog_));
    }
    // Takes column 0, where the number and connection stand on the first line and the state on the
    // second, as in "01 / Cable\nAvailable".
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int32_t r = 0; r < dialog_->List()->GetItemCount(); ++r)
            out.push_back(dialog_->List()->GetItemText(r, 0).toStdString());
        return out;
    }
    // Changes the current item of the tree, so the selection signals run as they do for a user's
    // choice. Rows count from 0.
    void selectRow(int32_t row) {
        dialog_->List()->setCurrentItem(dialog_->List()->topLevelItem(row));
    }
    // Enabled and not hidden within the dialog; isVisibleTo() does not depend on the dialog itself
    // being on screen. An id without a push button also gives false, so a false result does not
    // prove that the button exists.
    bool buttonOn(int32_t id) const {
        auto* b = gui::FindControl<QPushButton>(dialog_.get(), id);
        return b && b->isEnabled() && b->isVisibleTo(dialog_.get());
    }

    std::unique_ptr<CMmiAdministrationDlg> dialog_;
    std::unique_ptr<PanelLog> panels_;
};

TEST_F(AdminList, ThreeVcisListedTheSelectedOnePreselected) {
    Vci a(1, 104711), b(2, 208150, "busy_autorun"), c(3, 301337, "reserved");
    admintest::loadSettings();
    // Another registration of this process selects VCI 02 on the automatic-selection channel.
    admintest::HeldToolkit held;
    // The selection below goes by serial number, so it waits until discovery has listed the three
    // VCIs.
    ASSERT_TRUE(programtest::discoverUntilListed(3));
    // Serial number 208150 belongs to VCI 02; 0 is success. The dialog is built after this, so it
    // finds the selection already made.
    ASSERT_EQ(VondaToolkitSelectDevice(1, "208150", 1), 0);
    dialog_ = std::make_unique<CMmiAdministrationDlg>();
    panels_ = std::make_unique<PanelLog>(*dialog_);
    ASSERT_TRUE(admintest::startDialog(*dialog_));
    EXPECT_FALSE(dialog_->InitialisedHere()); // the process had the toolkit already
    EXPECT_FALSE(dialog_->HoldsRunMode());
    ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 3)); // the first list comes with a refresh
    // The simulated states turn into the texts of the list: the default one into "Available",
    // "busy_autorun" into "In use" and "reserved" into "Reserved".
    EXPECT_EQ(rows(), (std::vector<std::string>{"01 / Cable\nAvailable", "02 / Cable\nIn use",
                                                "03 / Cable\nReserved"}));
    // Rows count from 0, so VCI 02 stands in row 1. No selectRow() came before: the dialog took
    // over the selection of the other registration.
    EXPECT_EQ(dialog_->List()->GetSelectedRow(), 1);
    EXPECT_EQ(dialog_->Tabs()->GetTabCount(), 4); // no remote tab by default
    EXPECT_TRUE(dialog_->ListThreadRunning());
    EXPECT_EQ(dialog_->RefreshPeriodMs(), 5000);
    EXPECT_EQ(dialog_->GetUsedNumbers(), (std::vector<int32_t>{1, 2, 3}));
    const gui::MmiRowStyle* style = dialog_->List()->RowStyles().Find(0);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->columnB, 0);
    EXPECT_EQ(style->imageB, 3);
    EXPECT_EQ(panels_->panels.size(), 0u);
    // The tester lines of the information page.
    const std::vector<int32_t> ids = dialog_->InformationPage()->RowIds();
    // The ids and the list items run in the same order, so the position of id 152 among the ids is
    // also the index of its item.
    const auto at = std::find(ids.begin(), ids.end(), 152) - ids.begin();
    EXPECT_EQ(dialog_->InformationPage()->List()->Items().At(int32_t(at)).value,
              QStringLiteral("LAN, WLAN"));
    dialog_->OnCancel();
    EXPECT_FALSE(dialog_->isVisible());
    // The registration in `held` still stands, so the toolkit stays initialised after the dialog
    // has closed.
    EXPECT_EQ(VondaToolkitIsInitialised(), 1); // the dialog released nothing it did not take
}

TEST_F(AdminList, RemoteTabOnlyWhenTheSettingAsksForIt) {
    // A setting is read by a new dialog, so open() replaces the dialog for each value. The remote
    // page exists exactly when the fifth tab does; with four tabs its pointer is null.
    for (const auto& [setting, tabs] : {std::pair{"0", 4}, {"1", 5}, {"2", 5}}) {
        open("", std::string("[MMI_Administration]\nRemoteVciDialog=") + setting + "\n");
        EXPECT_EQ(dialog_->Tabs()->GetTabCount(), tabs) << setting;
        EXPECT_EQ(dialog_->RemoteDevicePage() != nullptr, tabs == 5);
        dialog_->OnCancel();
    }
}

TEST_F(AdminList, RefreshPeriodFromTheSetting) {
    // The setting counts seconds from 2 to 60 and the period is in milliseconds, so "2" gives 2 *
    // 1000 = 2000. The values just outside, 1 and 61, fall back to the default of 5000 and are not
    // clamped to the nearer limit.
    for (const auto& [setting, ms] :
         {std::pair{"1", 5000}, {"61", 5000}, {"2", 2000}, {"60", 60000}}) {
        open("", std::string("[MMI_Administration]\nUpdateInterval=") + setting + "\n");
        EXPECT_EQ(dialog_->RefreshPeriodMs(), ms) << setting;
        dialog_->OnCancel();
    }
}

TEST_F(AdminList, PrintWaitsForTheInformationOfTheSelectedVci) {
    Vci a(1, 104711, "available", {"--conn-state", "on"});
    open();
    ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 1));
    EXPECT_EQ(dialog_->CurrentPage(), 0);
    EXPECT_FALSE(buttonOn(CMmiAdministrationDlg::kIdStart));
    // The VCI is listed but not selected yet, so there is no information to print.
    EXPECT_FALSE(buttonOn(CMmiAdministrationDlg::kIdPrint));
    selectRow(0);
    // The information arrives some time after the selection. qWaitFor() keeps the event loop
    // running meanwhile, for at most 30 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return buttonOn(CMmiAdministrationDlg::kIdPrint); }, 30000));
    EXPECT_FALSE(buttonOn(CMmiAdministrationDlg::kIdStart));
    // The cache is keyed by serial number, not by the VCI's number 1.
    const gui::CMmiDeviceInfo* node = dialog_->InformationCache().Find(104711);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->ItemText(102), QStringLiteral("104711"));
    // The check-in page names the second button otherwise.
    admintest::selectPage(*dialog_, 1);
    // The same control id serves both pages: page 1 changes its text instead of showing another
    // button.
    EXPECT_EQ(gui::ControlText(dialog_->Control(CMmiAdministrationDlg::kIdPrint)),
              QStringLiteral("Set factory settings"));
}

TEST_F(AdminList, TwoVcisNumbered05WarnOnceOverManyRefreshes) {
    Vci a(5, 500105), b(5, 500217);
    open();
    ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 2));
    // The duplicate is still there in these three refreshes, so a warning tied to the refresh and
    // not to the finding would bring the count to 4.
    for (int i = 0; i < 3; ++i)
        admintest::refreshOnce(*dialog_);
    std::vector<int32_t> kinds = panels_->kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), CMmiAdministrationDlg::kMsgDuplicateNumber),
              1);
    // kinds() gives the kinds alone; the text and the buttons have to come from the recorded panel
    // itself.
    const auto warning = std::find_if(
        panels_->panels.begin(), panels_->panels.end(), [](const admintest::ShownPanel& p) {
            return p.kind == CMmiAdministrationDlg::kMsgDuplicateNumber;
        });
    ASSERT_NE(warning, panels_->panels.end());
    // The text shows the plain number 5, without the leading zero that the list puts before it.
    EXPECT_EQ(warning->text, QStringLiteral("Two VCIs carry the number 5."));
    EXPECT_EQ(warning->buttons, std::vector<int32_t>{CMmiAdministrationDlg::kIdPanelOk});
}

TEST_F(AdminList, UnchangedListRewritesNoRowAndTheUpdatePageStillSelects) {
    Vci a(1, 104711), b(2, 208150);
    open("", "", 3);
    ASSERT_TRUE(admintest::refreshUntilRows(*dialog_, 2));
    EXPECT_EQ(dialog_->CurrentPage(), 3);
    selectRow(1);
    // The return value is the number of rows written, so 0 means that the refresh found nothing
    // changed.
    EXPECT_EQ(admintest::refreshOnce(*dialog_), 0); // the same VCIs: no row rewritten
    EXPECT_EQ(dialog_->List()->GetSelectedRow(), 1);
    EXPECT_EQ(dialog_->SoftwareUpdatePage()->DeviceButton()->GetNumber(), 208150);
    // The selection handler ran again: the update page got the device anew.
    dialog_->SoftwareUpdatePage()->ClearDevice();
    // ClearDevice() emptied the button while the row stayed selected. The refresh writes no row
    // and must still hand the device over, so the selection handler may not depend on rows being
    // rewritten.
    EXPECT_EQ(admintest::refreshOnce(*dialog_), 0);
    EXPECT_EQ(dialog_->SoftwareUpdatePage()->DeviceButton()->GetNumber(), 208150);
    // A VCI gone: the rows are written anew.
    b.stop();
    // It takes a while until the stopped VCI counts as gone, so the refresh is repeated until one
    // of them writes rows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return admintest::refreshOnce(*dialog_) > 0; }, 60000));
}

TEST_F(AdminList, MessagePanel) {
    open();
    // The kind and code go in, `answer` is the button the recorder presses, and the rest is what
    // must come out. A null title stands for a title whose beginning is not compared.
    struct Case {
        int32_t kind, code;
        int32_t answer;
        // True for Yes alone; OK, No and Cancel give false.
        bool result;
        // No and Cancel both return false, so a caller can tell them apart only through Answer().
        int32_t answered;
        const char* title;
        const char* text;
        std::vector<int32_t> buttons;
    };
    using D = CMmiAdministrationDlg;
    // The code mostly ends the title in brackets, as in "Check-in (2150)". For a duplicate number
    // the code is the number itself and goes into the text. The questions have code 0 and leave it
    // out.
    const Case cases[] = {
        {D::kMsgResult,
         2150,
         D::kIdPanelOk,
         false,
         D::kAnswerOk,
         "Check-in (2150)",
         "",
         {D::kIdPanelOk}},
        {D::kMsgResult,
         2112,
         D::kIdPanelOk,
         false,
         D::kAnswerOk,
         "Check-in (2112)",
         "The LAN IP address is not valid.",
         {D::kIdPanelOk}},
        {D::kMsgAskAdapter,
         0,
         D::kIdPanelNo,
         false,
         D::kAnswerNo,
         "Self-diagnosis",
         "Is the test adapter plugged in?",
         {D::kIdPanelYes, D::kIdPanelNo, D::kIdPanelCancel}},
        {D::kMsgAskAdapter,
         0,
         D::kIdPanelCancel,
         false,
         D::kAnswerCancel,
         "Self-diagnosis",
         "Is the test adapter plugged in?",
         {D::kIdPanelYes, D::kIdPanelNo, D::kIdPanelCancel}},
        {D::kMsgAskInteraction,
         0,
         D::kIdPanelYes,
         true,
         D::kAnswerYes,
         "Self-diagnosis",
         "Will you answer the questions of the test?",
         {D::kIdPanelYes, D::kIdPanelNo, D::kIdPanelCancel}},
        {D::kMsgFactoryReset,
         0,
         D::kIdPanelNo,
         false,
         D::kAnswerNo,
         "Factory settings",
         "Do you really want to reset the VCI to its factory settings?",
         {D::kIdPanelYes, D::kIdPanelNo}},
        {D::kMsgDuplicateNumber,
         7,
         D::kIdPanelOk,
         false,
         D::kAnswerOk,
         "General",
         "Two VCIs carry the number 7.",
         {D::kIdPanelOk}},
        {D::kMsgConnect,
         533,
         D::kIdPanelOk,
         false,
         D::kAnswerOk,
         "Vonda_eErrorCode=533 (533)",
         "The tester cannot connect to the VCI.",
         {D::kIdPanelOk}},
        {D::kMsgSelectedDevice,
         5,
         D::kIdPanelOk,
         false,
         D::kAnswerOk,
         nullptr,
         "The VCI cannot be selected.",
         {D::kIdPanelOk}},
    };
    for (const Case& c : cases) {
        // The recorder gathers panels over the whole test; without this the count of 1 below would
        // fail from the second case on.
        panels_->panels.clear();
        panels_->answer = c.answer;
        EXPECT_EQ(dialog_->OnToolkitMessage(c.kind, c.code, true), c.result)
            << c.kind << " " << c.code;
        EXPECT_EQ(dialog_->Answer(), c.answered);
        // An ASSERT, because the lines below read panels[0].
        ASSERT_EQ(panels_->panels.size(), 1u);
        if (c.title)
            EXPECT_EQ(panels_->panels[0].title, QLatin1String(c.title)) << c.kind << " " << c.code;
        else // a self-test result's text, then its code
            EXPECT_TRUE(panels_->panels[0].title.endsWith(QStringLiteral(" (5)")));
        EXPECT_EQ(panels_->panels[0].text, QLatin1String(c.text)) << c.kind << " " << c.code;
        EXPECT_EQ(panels_->panels[0].buttons, c.buttons) << c.kind;
        // The call comes back after the panel was answered, so the panel must be gone by now and
        // the list visible again.
        EXPECT_FALSE(dialog_->PanelActive());
        EXPECT_TRUE(dialog_->List()->isVisible()); // restored
    }
    // Code 0 below kind 100: nothing shown, true.
    panels_->panels.clear();
    EXPECT_TRUE(dialog_->OnToolkitMessage(CMmiAdministrationDlg::kMsgResult, 0, true));
    EXPECT_TRUE(panels_->panels.empty());
    // The list thread is stopped while a panel waits, and runs again after it.
    panels_->decide = [this](const admintest::ShownPanel&) {
        // The callback runs while the panel is up, the one moment at which the stopped thread and
        // the hidden list can be seen.
        EXPECT_FALSE(dialog_->ListThreadRunning());
        EXPECT_FALSE(dialog_->List()->isVisible());
        return CMmiAdministrationDlg::kIdPanelOk;
    };
    dialog_->OnToolkitMessage(CMmiAdministrationDlg::kMsgSelect, 701, true);
    EXPECT_TRUE(dialog_->ListThreadRunning());
}

} // namespace
