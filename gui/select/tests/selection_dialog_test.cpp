// The selection dialog over the real toolkit library and simvci VCIs on loopback: the list and
// its states, Select and Find VCI, the channel of the command line, the settings of the list,
// the duplicate warning, the refresh on the platform clock and a VCI that goes away.
#include "dialog_fixture.h"
#include "guiselect/command_line.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "vci_world.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace selecttest;
using namespace programtest;
using Rows = std::vector<std::vector<std::string>>;

class SelectionDialogRoad : public ::testing::Test {
  protected:
    SelectionDialogRoad() {
        // The toolkit keeps the selections in its pool file: each test starts without the last
        // one's.
        ::unlink(VciWorld::get().file("toolkit_devices.ini").c_str());
        gui::SetCommandLineChannel(0);
    }
    ~SelectionDialogRoad() override { gui::SetCommandLineChannel(0); }

    // A dialog over the toolkit's settings as written now (the VCIs of the test run already).
    static std::unique_ptr<CMmiSelectionDlg> dialog(const std::string& comServer = "",
                                                    const std::string& sections = "") {
        VciWorld::get().settings(comServer, sections);
        return std::make_unique<CMmiSelectionDlg>();
    }
    // What a second toolkit process reads as selected on the channel.
    static std::string selectedBy(int channel) {
        std::string out =
            testkit::runForOutput({VXSELECT_PEER, "selected", std::to_string(channel)}, 60000);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Highlights the row showing `number` and clicks the button.
    static bool clickOn(CMmiSelectionDlg& d, const char* number, int32_t button) {
        const int32_t row = rowOf(*d.List(), QString::fromLatin1(number));
        if (row < 0) return false;
        clickRow(*d.List(), row);
        return click(d, button);
    }
};

// The state texts of the language file (its "DisplayState").
const std::string kAvailable = "Available", kReserved = "Reserved", kInUse = "In use";

TEST_F(SelectionDialogRoad, ListsTheVcisWithTheirStatesAndSelectsOne) {
    Vci a(1, 100001), b(2, 200002, "busy_autorun"), c(3, 300003, "reserved");
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    EXPECT_EQ(d->windowTitle(), "VCI selection");
    EXPECT_EQ(d->Header()->GetCaption(), "VCI selection");
    const Rows rows = rowsOf(*d->List());
    ASSERT_EQ(rows.size(), 3u);
    // Number, state, and the application the VCI names as connected to it (simvci's own).
    EXPECT_EQ(rows, (Rows{{"01", kAvailable, "simvci"},
                          {"02", kInUse, "simvci"},
                          {"03", kReserved, "simvci"}}));
    EXPECT_TRUE(panels.panels.empty());
    // Nothing selected on the channel yet: no mark, no highlight, both buttons off.
    for (int32_t r = 0; r < 3; ++r)
        EXPECT_EQ(d->List()->GetItemImage(r), gui::kMarkNone) << r;
    EXPECT_EQ(buttons(*d), (ButtonState{false, false}));

    ASSERT_TRUE(clickOn(*d, "02", CMmiSelectionDlg::kIdSelect));
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), CMmiSelectionDlg::kResultSelected);
    EXPECT_TRUE(panels.panels.empty());
    d.reset();
    EXPECT_EQ(selectedBy(1), "selected " + b.serialText());

    // The next dialog marks and highlights the VCI selected on its channel.
    auto next = std::make_unique<CMmiSelectionDlg>();
    ASSERT_TRUE(startDialog(*next));
    const int32_t marked = rowOf(*next->List(), "02");
    ASSERT_GE(marked, 0);
    EXPECT_EQ(next->List()->GetItemImage(marked), gui::kMarkSelected);
    EXPECT_EQ(next->List()->GetSelectedRow(), marked);
    EXPECT_EQ(buttons(*next), (ButtonState{true, false}));
}

TEST_F(SelectionDialogRoad, ButtonsFollowTheHighlightedRowsState) {
    Vci a(1, 100001), b(2, 200002, "busy_autorun"), c(3, 300003, "reserved"),
        e(4, 400004, "busy_online"), f(5, 500005, "locked");
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    struct Case {
        const char* number;
        std::string state;
        ButtonState buttons;
    };
    const Case cases[] = {{"01", kAvailable, {true, true}},   {"02", kInUse, {true, false}},
                          {"03", kReserved, {false, false}},  {"04", kReserved, {false, false}},
                          {"05", kAvailable, {false, false}}, {"01", kAvailable, {true, true}}};
    for (const Case& c : cases) {
        const int32_t row = rowOf(*d->List(), c.number);
        ASSERT_GE(row, 0) << c.number;
        EXPECT_EQ(rowsOf(*d->List())[size_t(row)][1], c.state) << c.number;
        clickRow(*d->List(), row);
        EXPECT_EQ(d->List()->GetSelectedRow(), row);
        EXPECT_EQ(buttons(*d), c.buttons) << c.number;
    }
    EXPECT_TRUE(panels.panels.empty());
}

TEST_F(SelectionDialogRoad, FindVciMakesTheVciSignalWhileTheHeaderPlays) {
    Vci a(1, 100001, "available", {"--delay", "MACRO KEYFINDER=>1500"});
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    gui::CMmiAnimatedPicture* activity = d->Header()->ActivityPicture();
    ASSERT_NE(activity, nullptr);
    ASSERT_GT(activity->FrameCount(), 1);
    EXPECT_FALSE(activity->IsRunning());

    // The GUI thread goes on serving its timers while the toolkit looks for the VCI.
    std::set<int32_t> frames;
    int ticks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        if (activity->IsRunning()) frames.insert(activity->CurrentFrame());
    });
    watch.start(20);
    ASSERT_TRUE(clickOn(*d, "01", CMmiSelectionDlg::kIdFindVci));
    watch.stop();
    EXPECT_TRUE(a.waitForLine(": MACRO KEYFINDER "));
    EXPECT_GE(ticks, 10);
    EXPECT_GE(frames.size(), 2u);
    EXPECT_FALSE(activity->IsRunning());
    EXPECT_TRUE(panels.panels.empty());
    // The dialog goes on: refresh running, buttons back.
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->RefreshRunning());
    EXPECT_EQ(buttons(*d), (ButtonState{true, true}));
}

TEST_F(SelectionDialogRoad, ChannelOfTheCommandLineNamesTheCaptionAndTakesTheSelection) {
    Vci a(1, 100001), b(2, 200002);
    gui::SetCommandLineChannel(4);
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    EXPECT_EQ(d->Channel(), 4);
    EXPECT_EQ(d->windowTitle(), "VCI selection (4)");
    EXPECT_EQ(d->Header()->GetCaption(), "VCI selection (4)");
    ASSERT_TRUE(clickOn(*d, "01", CMmiSelectionDlg::kIdSelect));
    EXPECT_EQ(d->result(), CMmiSelectionDlg::kResultSelected);
    d.reset();
    EXPECT_EQ(selectedBy(4), "selected " + a.serialText());
}

TEST_F(SelectionDialogRoad, ChannelOfTheSettingsWithoutOneOnTheCommandLine) {
    Vci a(1, 100001);
    struct Case {
        const char* setting;
        int32_t channel;
    };
    const Case cases[] = {{"AutoSelectChannel=3\n", 3},
                          {"AutoSelectChannel=0\n", 1},
                          {"AutoSelectChannel=-4\n", 1},
                          {"", 1}};
    for (const Case& c : cases) {
        auto d = dialog(c.setting);
        EXPECT_EQ(d->Channel(), c.channel) << c.setting;
        // Only a channel of the command line names itself in the caption.
        ASSERT_TRUE(startDialog(*d));
        EXPECT_EQ(d->windowTitle(), "VCI selection") << c.setting;
    }
}

TEST_F(SelectionDialogRoad, WithoutVcisTheListIsEmptyAndBothButtonsOff) {
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    EXPECT_EQ(d->List()->GetItemCount(), 0);
    EXPECT_EQ(buttons(*d), (ButtonState{false, false}));
    EXPECT_TRUE(panels.panels.empty());
    // A click on the empty list changes nothing.
    QTest::mouseClick(d->List()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(buttons(*d), (ButtonState{false, false}));
}

TEST_F(SelectionDialogRoad, NumberZeroIsListedOnlyWithShowDefaultPodlink) {
    Vci zero(0, 100000), one(1, 100001);
    struct Case {
        const char* sections;
        std::vector<std::string> numbers;
    };
    const Case cases[] = {{"", {"01"}},
                          {"[MMI_Selection]\nShowDefaultPodlink=0\n", {"01"}},
                          {"[MMI_Selection]\nShowDefaultPodlink=1\n", {"00", "01"}},
                          {"[MMI_Selection]\nShowDefaultPodlink=7\n", {"00", "01"}}};
    for (const Case& c : cases) {
        auto d = dialog("", c.sections);
        ASSERT_TRUE(startDialog(*d));
        std::vector<std::string> numbers;
        for (const auto& row : rowsOf(*d->List()))
            numbers.push_back(row[0]);
        EXPECT_EQ(numbers, c.numbers) << c.sections;
    }
}

TEST_F(SelectionDialogRoad, TwoSelectableFivesWarnOnceOverManyRefreshes) {
    Vci a(5, 500005), b(5, 500006);
    DrivenClock clock;
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d, &clock));
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelDuplicateNumber}));
    EXPECT_EQ(panels.panels[0].code, 5);
    EXPECT_EQ(panels.panels[0].message, "Two VCIs carry the number 5.");
    EXPECT_EQ(panels.panels[0].result, "General");
    EXPECT_EQ(d->List()->GetItemCount(), 2);

    // Refreshes of the same list: no new warning, and not one item written.
    QSignalSpy written(d->List(), &QTreeWidget::itemChanged);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(refreshOnce(*d, clock), 0) << i;
    EXPECT_EQ(written.count(), 0);
    EXPECT_EQ(panels.panels.size(), 1u);

    // A new VCI comes up: the list grows, the warning stays shown once.
    Vci c(7, 700007);
    ASSERT_TRUE(discoverUntilListed(3));
    EXPECT_EQ(refreshUntilShown(*d, clock), 3);
    ASSERT_EQ(d->List()->GetItemCount(), 3);
    EXPECT_EQ(rowsOf(*d->List())[2][0], "07");
    EXPECT_GT(written.count(), 0);
    EXPECT_EQ(panels.panels.size(), 1u);
}

// A translation whose duplicate text holds conversions of its own: the number takes the place
// of the first "%d" or "%s", every other '%' shows as written.
TEST_F(SelectionDialogRoad, DuplicateTextWithFormatCharactersIsShownAsWritten) {
    Vci a(5, 500005), b(5, 500006);
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {{"Number %s twice: %n %d %x 100%%", "Number 5 twice: %n %d %x 100%%"},
                 {"%d%d%s %", "5%d%s %"},
                 {"No number %%", "No number %%"}};
    std::ifstream in(GUI_LANGUAGE_FILE);
    const std::string language((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const std::string key = "<Text id=\"Message_DuplicateLogicalName\">";
    const size_t from = language.find(key);
    ASSERT_NE(from, std::string::npos);
    const size_t to = language.find("</Text>", from);
    for (const auto& c : cases) {
        testkit::CTempDir folder("vxsellang_");
        ::mkdir(folder.file("language").c_str(), 0700);
        std::ofstream(folder.file("language/mmien.xml"))
            << language.substr(0, from + key.size()) << c.text << language.substr(to);
        VciWorld::get().settings();
        CMmiSelectionDlg d(nullptr, folder.path());
        PanelLog panels(d);
        ASSERT_TRUE(startDialog(d));
        ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelDuplicateNumber}));
        EXPECT_EQ(panels.panels[0].message.toStdString(), c.shown);
        EXPECT_EQ(d.List()->GetItemCount(), 2);
    }
}

TEST_F(SelectionDialogRoad, TwoShownZerosDoNotWarn) {
    Vci a(0, 100000), b(0, 100008);
    auto d = dialog("", "[MMI_Selection]\nShowDefaultPodlink=1\n");
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    EXPECT_EQ(d->List()->GetItemCount(), 2);
    EXPECT_TRUE(panels.panels.empty());
}

TEST_F(SelectionDialogRoad, UpdateIntervalOutsideTwoToSixtyCountsAsFive) {
    Vci a(1, 100001);
    struct Case {
        const char* value;
        uint32_t periodMs;
    };
    const Case cases[] = {{"1", 5000}, {"61", 5000}, {"2", 2000},   {"60", 60000},
                          {"0", 5000}, {"-3", 5000}, {"17", 17000}, {"", 5000}};
    for (const Case& c : cases) {
        DrivenClock clock;
        auto d = dialog("", std::string("[MMI_Selection]\nUpdateInterval=") + c.value + "\n");
        ASSERT_TRUE(startDialog(*d, &clock)) << c.value;
        EXPECT_EQ(d->RefreshPeriodMs(), c.periodMs) << c.value;
        // The refresh comes when that time has passed on the platform clock.
        EXPECT_EQ(refreshOnce(*d, clock), 0) << c.value;
    }
}

TEST_F(SelectionDialogRoad, SelectOfAVciConnectedMeanwhileShowsItsCodeAndTheDialogStays) {
    Vci a(1, 100001, "available", {"--conn-state", "on"}), b(2, 200002);
    DrivenClock clock;
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d, &clock));
    ASSERT_EQ(rowsOf(*d->List())[0][1], kAvailable);

    // Another application of this tester connects to 01 after the list showed it.
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    ASSERT_EQ(VondaToolkitSelectDevice(18, "100001", 1), 0);
    ASSERT_EQ(VondaToolkitConnect(18, "Workshop"), 0);

    ASSERT_TRUE(clickOn(*d, "01", CMmiSelectionDlg::kIdSelect));
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelSelect}));
    EXPECT_EQ(panels.panels[0].code, 501);
    EXPECT_EQ(panels.panels[0].result, "The VCI is connected (501)");
    EXPECT_EQ(panels.panels[0].message, "The VCI cannot be selected.");
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->RefreshRunning());
    // The refresh shows 01 as this tester's now, and Select turns off for it.
    EXPECT_EQ(refreshUntilShown(*d, clock), 2);
    const Rows rows = rowsOf(*d->List());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"01", "Reserved by this tester", "Workshop"}));
    clickRow(*d->List(), 0);
    EXPECT_EQ(buttons(*d), (ButtonState{false, false}));

    EXPECT_EQ(VondaToolkitDisconnect(18), 0);
    VondaToolkitUnInitialiseToolkit();
}

TEST_F(SelectionDialogRoad, AVciThatStopsMidRunGivesPanelsWithCodesAndNoHang) {
    Vci a(1, 100001), b(2, 200002);
    auto d = dialog();
    PanelLog panels(*d);
    ASSERT_TRUE(startDialog(*d));
    ASSERT_EQ(d->List()->GetItemCount(), 2);
    a.stop();
    // The toolkit still knows it and selects it for the search; its key finder fails.
    ASSERT_TRUE(clickOn(*d, "01", CMmiSelectionDlg::kIdFindVci));
    ASSERT_EQ(panels.ids(), (std::vector<int32_t>{CMmiSelectionDlg::kPanelKeyFinder}));
    EXPECT_EQ(panels.panels[0].code, 748);
    EXPECT_EQ(panels.panels[0].result, "No connection to the VCI (748)");
    EXPECT_EQ(panels.panels[0].message, "The VCI cannot sound its buzzer.");
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->RefreshRunning());
    // Select needs no answer of the VCI: the toolkit still knows 01 and selects it.
    ASSERT_TRUE(clickOn(*d, "01", CMmiSelectionDlg::kIdSelect));
    EXPECT_EQ(d->result(), CMmiSelectionDlg::kResultSelected);
    EXPECT_EQ(panels.panels.size(), 1u);
}

} // namespace
