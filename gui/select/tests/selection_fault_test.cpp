// The selection dialog over the toolkit stand-in, for the faults the real toolkit library cannot
// be made to give; each test names the fault it forces. The stand-in's one VCI is number 07,
// serial 123456, available and selected on every channel unless a test says otherwise.
#include "dialog_fixture.h"
#include "standin_world.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <fstream>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace selecttest;
using namespace programtest;
using Calls = std::vector<std::string>;

class SelectionDialogFaults : public ::testing::Test {
  protected:
    SelectionDialogFaults() {
        StandInWorld::get().settings();
        standin_.device("Number", "07");
        standin_.device("Serial", "123456");
        standin_.device("Selected", "0");
    }
    std::unique_ptr<CMmiSelectionDlg> dialog(const std::string& sections = "") {
        StandInWorld::get().settings(sections);
        return std::make_unique<CMmiSelectionDlg>();
    }
    // Every call of the export so far.
    Calls calls(const char* exportName) const { return standin_.calls(exportName); }

    standin::ToolkitStandIn standin_;
};

// Fault: VondaToolkitInitialiseToolkit answers 101.
TEST_F(SelectionDialogFaults, InitialisationFailureShowsPanel1ThenEndsWith0) {
    standin_.force("VondaToolkitInitialiseToolkit", 101);
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), CMmiSelectionDlg::kResultFailed);
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelInitialise}));
    EXPECT_EQ(panels.panels[0].code, 101);
    EXPECT_TRUE(panels.panels[0].result.endsWith("(101)"));
    EXPECT_EQ(panels.panels[0].message, "The toolkit could not be started.");
    d.reset();
    // No registration was made, so none is released; no list was read.
    EXPECT_EQ(calls("VondaToolkitInitialiseToolkit").size(), 1u);
    EXPECT_TRUE(calls("VondaToolkitUnInitialiseToolkit").empty());
    EXPECT_TRUE(calls("VondaToolkitGetDeviceList").empty());
}

// Fault: VondaToolkitGetDeviceList answers a failure, at start-up and on the refresh thread.
TEST_F(SelectionDialogFaults, DeviceListFailureShowsPanel5OnTheGuiThreadAndEmptiesTheList) {
    DrivenClock clock;
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d, &clock));
    ASSERT_EQ(d->List()->GetItemCount(), 1);
    ASSERT_TRUE(panels.panels.empty());

    standin_.force("VondaToolkitGetDeviceList", 804);
    EXPECT_EQ(refreshOnce(*d, clock), 0);
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelDeviceList}));
    EXPECT_EQ(panels.panels[0].code, 804);
    EXPECT_TRUE(panels.panels[0].onGuiThread);
    EXPECT_TRUE(panels.panels[0].result.endsWith("(804)"));
    EXPECT_EQ(panels.panels[0].message, "The settings of the VCI cannot be read.");
    EXPECT_EQ(d->List()->GetItemCount(), 0);
    EXPECT_EQ(buttons(*d), (ButtonState{false, false}));
    EXPECT_TRUE(d->RefreshRunning());

    // The duplicate answers deliver the list: they count as success.
    for (int code : {930, 931, 0}) {
        if (code)
            standin_.force("VondaToolkitGetDeviceList", code);
        else
            standin_.release("VondaToolkitGetDeviceList");
        int32_t shown = refreshOnce(*d, clock);
        EXPECT_EQ(d->List()->GetItemCount(), 1) << code;
        EXPECT_EQ(shown, code == 930 ? 1 : 0) << code;
    }
    EXPECT_EQ(panels.panels.size(), 1u);

    // At start-up the panel comes the same way, before the first list.
    auto again = dialog();
    PanelLog first(*again);
    standin_.force("VondaToolkitGetDeviceList", 599);
    ASSERT_TRUE(startDialog(*again, &clock));
    EXPECT_EQ(first.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelDeviceList}));
    EXPECT_EQ(again->List()->GetItemCount(), 0);
    EXPECT_TRUE(again->isVisible());
}

// Fault: VondaToolkitDeviceGetSelected answers these results.
TEST_F(SelectionDialogFaults, SelectedDeviceFailureShowsPanel6AndMarksNothing) {
    standin_.device("Selected", "1");
    struct Case {
        int code;
        std::vector<int32_t> panels;
    };
    const Case cases[] = {{530, {}},
                          {531, {}},
                          {599, {CMmiSelectionDlg::kPanelSelectedDevice}},
                          {702, {CMmiSelectionDlg::kPanelSelectedDevice}}};
    for (const Case& c : cases) {
        standin_.force("VondaToolkitDeviceGetSelected", c.code);
        auto d = dialog();
        PanelLog panels(*d);
        ASSERT_TRUE(startDialog(*d));
        EXPECT_EQ(panels.ids(), c.panels) << c.code;
        if (!c.panels.empty()) {
            EXPECT_EQ(panels.panels[0].code, c.code);
            EXPECT_EQ(panels.panels[0].message, "The VCI cannot be selected.");
        }
        ASSERT_EQ(d->List()->GetItemCount(), 1);
        EXPECT_EQ(d->List()->GetItemImage(0), gui::kMarkNone) << c.code;
    }
    // Without a fault the same VCI is marked.
    standin_.release("VondaToolkitDeviceGetSelected");
    auto d = dialog();
    ASSERT_TRUE(startDialog(*d));
    EXPECT_EQ(d->List()->GetItemImage(0), gui::kMarkSelected);
    // Every record the query handed out was freed: the stand-in hands a new one every time.
    EXPECT_GE(calls("VondaToolkitDeviceGetSelected").size(), 5u);
}

// Fault: the selected VCI carries the automatic-selection flag 0x20000.
TEST_F(SelectionDialogFaults, AutomaticSelectionRefusesEverySelectWithPanel9) {
    standin_.device("Selected", "1");
    standin_.device("Flags", std::to_string(0x20000));
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    ASSERT_EQ(d->List()->GetItemCount(), 1);
    EXPECT_EQ(d->List()->GetItemImage(0), gui::kMarkAutoSelected);
    EXPECT_EQ(d->List()->GetSelectedRow(), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(click(*d, CMmiSelectionDlg::kIdSelect)) << i;
        EXPECT_TRUE(d->isVisible());
    }
    ASSERT_EQ(panels.ids(), std::vector<int32_t>(3, CMmiSelectionDlg::kPanelAutoSelection));
    EXPECT_EQ(panels.panels[0].message, "The VCI was selected automatically.");
    EXPECT_EQ(panels.panels[0].result, "General");
    EXPECT_TRUE(calls("VondaToolkitSelectDevice").empty());
    EXPECT_TRUE(d->RefreshRunning());
}

// The stand-in's VCI on a serial port (part type 0), with colour ranges.
TEST_F(SelectionDialogFaults, SerialPortRowShowsDAndSelectsMinusOneOfType0) {
    standin_.device("PartType", "0");
    standin_.device("Number", "");
    standin_.device("Serial", "000000");
    auto d = dialog("ColorRanges=2\nColorRange1=00,99,1,2,3,4,5,6\n"
                    "ColorRange2=Ni,Pz,10,20,30,200,210,220\n");
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    ASSERT_EQ(d->List()->GetItemCount(), 1);
    EXPECT_EQ(d->List()->GetItemText(0, 1), "D");
    const gui::MmiRowStyle* style = d->List()->RowStyles().Find(0);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->badgeTextColour, gui::Rgb(200, 210, 220));
    EXPECT_EQ(style->badgeBackColour, gui::Rgb(10, 20, 30));
    EXPECT_EQ(style->imageB, 4);
    // No search of a serial-port VCI.
    clickRow(*d->List(), 0);
    EXPECT_EQ(buttons(*d), (ButtonState{true, false}));
    standin_.clearCalls();
    ASSERT_TRUE(click(*d, CMmiSelectionDlg::kIdSelect));
    EXPECT_EQ(d->result(), CMmiSelectionDlg::kResultSelected);
    EXPECT_EQ(calls("VondaToolkitSelectDevice"), (Calls{"VondaToolkitSelectDevice 1 -1 0"}));
    EXPECT_TRUE(panels.panels.empty());
}

// No fault: the row's images and badge follow the record and the StatusSymbol setting.
TEST_F(SelectionDialogFaults, RowStyleFollowsKindStateAndStatusSymbol) {
    struct Case {
        const char* partType;
        const char* boardCode;
        const char* workingState;
        const char* statusSymbol; // [MMI_Selection] StatusSymbol, empty: not set
        int32_t kindImage, stateImage;
        uint32_t selectable;
    };
    const Case cases[] = {
        {"1", "0", "0", "", 3, -2, 1},  {"1", "0", "1", "", 3, 7, 0},
        {"1", "0", "1", "0", 3, -1, 0}, {"1", "0", "0", "0", 3, -2, 1},
        {"1", "0", "5", "", 3, 5, 0},   {"1", "36", "3", "", 9, 7, 1},
        {"3", "0", "0", "", 8, -2, 1},  {"4", "36", "0", "", 10, -2, 1},
        {"2", "0", "7", "1", 3, -2, 0},
    };
    for (const Case& c : cases) {
        standin_.device("PartType", c.partType);
        standin_.device("BoardCode", c.boardCode);
        standin_.device("WorkingState", c.workingState);
        auto d = dialog(*c.statusSymbol
                            ? std::string("[MMI_Selection]\nStatusSymbol=") + c.statusSymbol + "\n"
                            : std::string());
        ASSERT_TRUE(startDialog(*d));
        ASSERT_EQ(d->List()->GetItemCount(), 1) << c.workingState;
        const gui::MmiRowStyle* style = d->List()->RowStyles().Find(0);
        ASSERT_NE(style, nullptr);
        const std::string what = std::string("part ") + c.partType + " code " + c.boardCode +
                                 " state " + c.workingState + " symbol " + c.statusSymbol;
        EXPECT_EQ(style->imageB, c.kindImage) << what;
        EXPECT_EQ(style->imageC, c.stateImage) << what;
        EXPECT_EQ(style->userValue, c.selectable) << what;
        EXPECT_EQ((std::vector<int32_t>{style->columnA, style->columnB, style->columnC}),
                  (std::vector<int32_t>{0, 1, 2}));
        // Without colour ranges the badge is black on white.
        EXPECT_EQ(style->badgeTextColour, gui::Rgb(0, 0, 0));
        EXPECT_EQ(style->badgeBackColour, gui::Rgb(255, 255, 255));
    }
}

// A language file without the dialog's texts: the template's labels stay, the toolkit's own
// built-in texts (marked as such) stand for the titles it has, the dialog's defaults elsewhere.
TEST_F(SelectionDialogFaults, WithoutLanguageTextsTheTemplateLabelsStay) {
    testkit::CTempDir folder("vxsellang_");
    ::mkdir(folder.file("language").c_str(), 0700);
    std::ofstream(folder.file("language/mmien.xml"))
        << "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Translation>\n</Translation>\n";
    StandInWorld::get().settings();
    CMmiSelectionDlg d(nullptr, folder.path());
    PanelLog panels(d);
    ASSERT_TRUE(startDialog(d));
    EXPECT_EQ(button(d, CMmiSelectionDlg::kIdSelect)->text(), "Selektieren");
    EXPECT_EQ(button(d, CMmiSelectionDlg::kIdFindVci)->text(), "VCI suchen");
    EXPECT_EQ(button(d, CMmiSelectionDlg::kIdClose)->text(), "Abbrechen");
    EXPECT_EQ(button(d, CMmiSelectionDlg::kIdPanelOk)->text(), "OK");
    EXPECT_EQ(d.windowTitle(), "tbt:Auswahl");
    EXPECT_EQ(d.Header()->GetTitle(), "tbt:Podlink Toolkit");
    EXPECT_EQ(d.List()->headerItem()->text(1), "Podlink");
    EXPECT_EQ(d.List()->headerItem()->text(2), "Status");
    EXPECT_EQ(d.List()->headerItem()->text(3), "Information");
    // The state text falls back to the enumeration's name and the number.
    ASSERT_EQ(d.List()->GetItemCount(), 1);
    EXPECT_EQ(d.List()->GetItemText(0, 2), "DisplayState=0");
    EXPECT_TRUE(panels.panels.empty());
}

// Faults: VondaToolkitSelectDevice, then VondaToolkitKeyFinder, answer failures.
TEST_F(SelectionDialogFaults, FindVciFailuresShowPanels3And4) {
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    clickRow(*d->List(), 0);

    standin_.force("VondaToolkitSelectDevice", 702);
    ASSERT_TRUE(click(*d, CMmiSelectionDlg::kIdFindVci));
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelSelectForFinding}));
    EXPECT_EQ(panels.panels[0].code, 702);
    EXPECT_EQ(panels.panels[0].message, "The VCI cannot be selected to find it.");
    EXPECT_EQ(calls("VondaToolkitSelectDevice"), (Calls{"VondaToolkitSelectDevice 19 123456 1"}));
    EXPECT_TRUE(calls("VondaToolkitKeyFinder").empty());

    standin_.release("VondaToolkitSelectDevice");
    standin_.force("VondaToolkitKeyFinder", 748);
    ASSERT_TRUE(click(*d, CMmiSelectionDlg::kIdFindVci));
    ASSERT_EQ(panels.panels.size(), 2u);
    EXPECT_EQ(panels.panels[1].id, CMmiSelectionDlg::kPanelKeyFinder);
    EXPECT_EQ(panels.panels[1].code, 748);
    EXPECT_EQ(panels.panels[1].message, "The VCI cannot sound its buzzer.");
    EXPECT_EQ(calls("VondaToolkitKeyFinder"), (Calls{"VondaToolkitKeyFinder 19"}));
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->RefreshRunning());
}

// Fault: VondaToolkitSelectDevice answers 701; the panel is answered from a timer, which the
// panel's wait serves.
TEST_F(SelectionDialogFaults, SelectFailureShowsPanel2AndTheDialogStaysWithItsRefresh) {
    DrivenClock clock;
    auto d = dialog();
    PanelLog panels(*d, false);
    ASSERT_TRUE(startDialog(*d, &clock));
    clickRow(*d->List(), 0);
    standin_.force("VondaToolkitSelectDevice", 701);
    bool runningDuringPanel = true;
    panels.also = [&](const Panel&) {
        runningDuringPanel = d->RefreshRunning();
        QTimer::singleShot(30, d.get(), [&] { panels.clickOk(); });
    };
    ASSERT_TRUE(click(*d, CMmiSelectionDlg::kIdSelect));
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelSelect}));
    EXPECT_EQ(panels.panels[0].code, 701);
    EXPECT_FALSE(runningDuringPanel);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->PanelWaiting());
    EXPECT_TRUE(d->RefreshRunning());
    EXPECT_EQ(buttons(*d), (ButtonState{true, true}));
    // The refresh runs again.
    standin_.clearCalls();
    EXPECT_EQ(refreshOnce(*d, clock), 0);
    EXPECT_EQ(calls("VondaToolkitGetDeviceList"), (Calls{"VondaToolkitGetDeviceList 0"}));
}

// A stop request (the program's SIGTERM) while a panel waits ends the panel and the dialog, and
// releases the registration the dialog made.
TEST_F(SelectionDialogFaults, StopRequestDuringAPanelEndsTheDialog) {
    standin_.device("Selected", "1");
    standin_.device("Flags", std::to_string(0x20000));
    auto d = dialog();
    PanelLog panels(*d, false);
    ASSERT_TRUE(startDialog(*d));
    panels.also = [&](const Panel&) { QTimer::singleShot(0, d.get(), [&] { d->RequestEnd(); }); };
    ASSERT_TRUE(click(*d, CMmiSelectionDlg::kIdSelect));
    EXPECT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelAutoSelection}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d->isVisible(); }, 10000));
    EXPECT_EQ(d->result(), CMmiSelectionDlg::kResultCancel);
    EXPECT_FALSE(d->RefreshRunning());
    // The GUI thread's registration and the refresh thread's.
    EXPECT_EQ(calls("VondaToolkitUnInitialiseToolkit").size(),
              calls("VondaToolkitInitialiseToolkit").size());
}

} // namespace
