// The progress window of the automatic update through the toolkit's progress calls: one window
// with its caption and template, the bar that moves on by itself, positions and ranges, the
// link line, changes from a worker thread, closing, and input it has to bear.
#include "dialogs_fixture.h"
#include "tkdialogs/hyperlink.h"
#include "tkdialogs/progress_ctrl.h"
#include "tkdialogs/qt_toolkit_ui.h"

#include "qt_printers.h"

#include <QLabel>
#include <QSignalSpy>

#include <climits>
#include <thread>

namespace {

using dialogstest::DialogsTest;
using dialogstest::tick;
using tkdlg::CProgressCtrl;
using tkdlg::CProgressWindow;

// Each test installs ui_ as the toolkit's interface and drives it through the tk::TkProgress
// calls, then looks at the resulting window with the helpers here. window() is null while no
// progress window is open, and bar() and line() search the window of the moment, so they are asked
// again after a close and a new show.
class ProgressWindow : public DialogsTest {
  protected:
    void SetUp() override {
        DialogsTest::SetUp();
        // A failed attach ends the set-up here, so ui_ is not installed and the test body does not
        // run.
        ASSERT_TRUE(ui_.Attach());
        tk::TkSetToolkitUi(&ui_);
    }
    void TearDown() override {
        // Closes what a test left open, also after a failed assertion. ui_ is a member and
        // outlives the tear-down, so the call still finds a living interface; with the window
        // already closed it does nothing.
        tk::TkProgressShow(false);
        DialogsTest::TearDown();
    }
    static int windowsShown() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<CProgressWindow*>(w) && w->isVisible();
        return n;
    }
    CProgressWindow* window() { return ui_.ProgressWindow(); }
    CProgressCtrl* bar() {
        return gui::FindControl<CProgressCtrl>(window(), CProgressWindow::kIdBar);
    }
    QLabel* line(int32_t id) { return gui::FindControl<QLabel>(window(), id); }
    // Pixels of exactly this colour in the grabbed widget, and the longest run of them in a row.
    struct Colour {
        int pixels = 0;
        int longestRow = 0;
    };
    // Draws the widget off screen and compares pixel by pixel. Only exact matches count, so the
    // blended edges of smoothed letters are left out. The row count is not reset at a gap: hits at
    // x = 2, 3 and 7 of one pixel row make 3, and longestRow keeps the largest such sum.
    static Colour colour(QWidget* widget, const QColor& c) {
        const QImage image = widget->grab().toImage();
        Colour found;
        for (int y = 0; y < image.height(); ++y) {
            int row = 0;
            for (int x = 0; x < image.width(); ++x) {
                const bool hit = QColor(image.pixel(x, y)) == c;
                found.pixels += hit;
                row += hit;
            }
            found.longestRow = std::max(found.longestRow, row);
        }
        return found;
    }
    // The toolkit is given this object's address, so it has to live as long as it is installed.
    tkdlg::CQtToolkitUi ui_;
};

TEST_F(ProgressWindow, OneWindowWithItsCaptionAndTemplateWhoseBarMovesOnEverySecond) {
    tk::TkProgressShow(true);
    // A second show while the window is open has to keep that window and not add another.
    tk::TkProgressShow(true);
    EXPECT_EQ(windowsShown(), 1);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->windowTitle(), text(tk::kUiTextUpdateCaption));
    EXPECT_FALSE(window()->windowTitle().isEmpty());
    EXPECT_EQ(window()->size(), QSize(540, 211));
    struct Control {
        int32_t id;
        QRect rect;
        bool visible;
    } controls[] = {{CProgressWindow::kIdTitle, QRect(15, 16, 510, 65), true},
                    {CProgressWindow::kIdStatus, QRect(15, 89, 510, 65), true},
                    {CProgressWindow::kIdBar, QRect(15, 163, 510, 33), true},
                    {CProgressWindow::kIdLink, QRect(15, 203, 510, 65), false}};
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        QWidget* control = gui::FindControl(window(), c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), c.rect);
        EXPECT_EQ(control->isVisible(), c.visible);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(label->text(), QString());
            EXPECT_EQ(label->font().pixelSize(), 16);
        }
    }
    EXPECT_EQ(window()->Timer().interval(), 1000);
    EXPECT_TRUE(window()->Timer().isActive());
    EXPECT_EQ(bar()->Pos(), 0);
    // One tick is one step: two take the bar from 0 to 2.
    tick(window()->Timer(), 2);
    EXPECT_EQ(bar()->Pos(), 2);
}

TEST_F(ProgressWindow, APositionWaits2500MsBeforeTheBarMovesOnAndTheRangeIsSetOnlyWhenItDiffers) {
    tk::TkProgressShow(true);
    // The spy has to be in place before the first position, whose change of range is the first one
    // counted.
    QSignalSpy ranges(bar(), &CProgressCtrl::rangeSet);
    tk::TkProgressSetPosition(5, 0, 10);
    EXPECT_EQ(ranges.count(), 1);
    EXPECT_EQ(bar()->Pos(), 5);
    EXPECT_EQ(window()->Timer().interval(), 2500);
    EXPECT_TRUE(window()->Timer().isActive());
    tick(window()->Timer());
    EXPECT_EQ(bar()->Pos(), 6);
    // The same range again: the count stays at 1, yet the position is applied and takes the bar
    // back from 6 to 5.
    tk::TkProgressSetPosition(5, 0, 10);
    EXPECT_EQ(ranges.count(), 1);
    EXPECT_EQ(bar()->Pos(), 5);
    // A different upper end alone is enough for the range to be set again.
    tk::TkProgressSetPosition(3, 0, 20);
    EXPECT_EQ(ranges.count(), 2);

    // Outside the range the bar stands at its nearer end; it never moves past its top.
    struct Case {
        // Traced: 50 in 0..10 shows 10 and stays there on the tick, while -3 shows 0 and moves on
        // to 1. The last two cases use the whole int32_t range, where a step past the top would
        // overflow.
        int32_t position, low, high, shown;
    } cases[] = {{50, 0, 10, 10},
                 {-3, 0, 10, 0},
                 {5, 10, 3, 10}, // low above high: the low is the only position
                 {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX},
                 {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.low << ".." << c.high);
        tk::TkProgressSetPosition(c.position, c.low, c.high);
        EXPECT_EQ(bar()->Pos(), c.shown);
        tick(window()->Timer());
        // At the top the expected value is taken without adding 1, which for INT32_MAX would
        // itself overflow.
        EXPECT_EQ(bar()->Pos(), c.shown == bar()->maximum() ? c.shown : c.shown + 1);
    }
}

TEST_F(ProgressWindow, ATargetWithoutTextIsABlueUnderlinedLineThatTurnsPurpleWhenClicked) {
    struct Case {
        const char* target;
        const char* opened;
    } cases[] = {{"https://example.invalid/release-notes", "https://example.invalid/release-notes"},
                 {"www.example.invalid/notes", "http://www.example.invalid/notes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Each case opens a window of its own, closed at the end of the loop, because the clicked
        // colour and the added height would otherwise carry over to the next case.
        tk::TkProgressShow(true);
        ASSERT_NE(window(), nullptr);
        tk::TkProgressSetLink("", c.target);
        QLabel* link = line(CProgressWindow::kIdLink);
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->isVisible());
        EXPECT_EQ(link->text(), QString::fromLatin1(c.target));
        EXPECT_EQ(tkdlg::TkHyperlinkTarget(link), QString::fromLatin1(c.target));
        EXPECT_EQ(window()->height(), 211 + 65);
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

        const int advance = QFontMetrics(link->font()).horizontalAdvance(link->text());
        const Colour blue = colour(link, QColor(0, 0, 255));
        EXPECT_GT(blue.pixels, 20);
        // Letters alone leave gaps between their strokes, while an underline fills a pixel row for
        // nearly the text's whole width. Nine tenths leaves room at the ends: an advance of 300
        // asks for 270 pixels.
        EXPECT_GE(blue.longestRow, advance * 9 / 10) << "no underline";
        EXPECT_EQ(colour(link, QColor(224, 0, 224)).pixels, 0);
        EXPECT_EQ(QColor(link->grab().toImage().pixel(link->width() - 1, link->height() - 1)),
                  gui::SysColor(gui::kColorBtnFace));

        // The record of opened addresses lasts for the whole test, so the previous case's entry
        // has to go before the click.
        urls_.opened.clear();
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_EQ(urls_.opened, std::vector<QUrl>{QUrl(QString::fromLatin1(c.opened))});
        EXPECT_EQ(colour(link, QColor(0, 0, 255)).pixels, 0);
        EXPECT_GE(colour(link, QColor(224, 0, 224)).longestRow, advance * 9 / 10);

        // A later text replaces the line; the link and the window's height stay.
        tk::TkProgressSetLink("Release notes", "");
        EXPECT_EQ(link->text(), QStringLiteral("Release notes"));
        EXPECT_EQ(tkdlg::TkHyperlinkTarget(link), QString::fromLatin1(c.target));
        EXPECT_EQ(window()->height(), 211 + 65);
        tk::TkProgressShow(false);
    }
}

TEST_F(ProgressWindow, ChangesFromAWorkerAreAppliedOnTheGuiThread) {
    // The join blocks the GUI thread, so a call that waited for that thread would hang here. The
    // worker's call has to post its change and return.
    std::thread([] { tk::TkProgressShow(true); }).join();
    EXPECT_EQ(window(), nullptr); // posted, not yet run
    ASSERT_TRUE(QTest::qWaitFor([&] { return window() != nullptr; }, dialogstest::kWaitMs));

    std::thread([] {
        tk::TkProgressSetTitle("Update of VCI 07");
        tk::TkProgressSetStatus("Copying files");
        tk::TkProgressSetPosition(4, 0, 20);
        tk::TkProgressSetLink("Release notes", "https://example.invalid/notes");
    }).join();
    // No events have run on this thread since the worker ended, so the window still shows its old
    // state.
    EXPECT_EQ(line(CProgressWindow::kIdTitle)->text(), QString());
    EXPECT_EQ(bar()->Pos(), 0);
    // The link is the last of the four changes. Waiting for it covers the other three only because
    // they are applied in the order of the calls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line(CProgressWindow::kIdLink)->isVisible(); },
                                dialogstest::kWaitMs));
    EXPECT_EQ(line(CProgressWindow::kIdTitle)->text(), QStringLiteral("Update of VCI 07"));
    EXPECT_EQ(line(CProgressWindow::kIdStatus)->text(), QStringLiteral("Copying files"));
    EXPECT_EQ(bar()->Pos(), 4);
    EXPECT_EQ(line(CProgressWindow::kIdLink)->text(), QStringLiteral("Release notes"));

    std::thread([] { tk::TkProgressShow(false); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window() == nullptr; }, dialogstest::kWaitMs));
    EXPECT_EQ(windowsShown(), 0);
}

TEST_F(ProgressWindow, ClosingStopsTheTimerTheWindowGoesAndLaterCallsDoNothing) {
    tk::TkProgressShow(true);
    // The QPointer turns null when the window is deleted, which tells a hidden window from one
    // that is gone.
    QPointer<CProgressWindow> shown = window();
    ASSERT_NE(shown, nullptr);
    tk::TkProgressShow(false);
    EXPECT_EQ(window(), nullptr);
    // The interface lets go of the window at once, but the object lives until events run. Its
    // visibility and timer can be read only here, before the wait below lets it be deleted.
    ASSERT_FALSE(shown.isNull());
    EXPECT_FALSE(shown->isVisible());
    EXPECT_FALSE(shown->Timer().isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }, dialogstest::kWaitMs));

    // Without a window each call has to return quietly, and none may open a new one.
    tk::TkProgressSetTitle("title");
    tk::TkProgressSetStatus("status");
    tk::TkProgressSetLink("", "https://example.invalid/");
    tk::TkProgressSetPosition(1, 0, 2);
    tk::TkProgressShow(false);
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(windowsShown(), 0);
}

TEST_F(ProgressWindow, NullAndHugeTextsAndTargetsNeitherCrashNorOpenASecondWindow) {
    const std::string huge(10000, 'x');
    const std::string hugeUrl = "https://example.invalid/" + std::string(10000, 'p');
    tk::TkProgressSetLink(nullptr, nullptr); // closed
    tk::TkProgressShow(true);
    tk::TkProgressSetTitle(nullptr);
    tk::TkProgressSetStatus(nullptr);
    tk::TkProgressSetLink(nullptr, nullptr);
    EXPECT_FALSE(line(CProgressWindow::kIdLink)->isVisible()); // nothing to show
    tk::TkProgressSetTitle(huge.c_str());
    tk::TkProgressSetStatus(huge.c_str());
    // First a long text without a target, then a long target without a text, which takes the
    // text's place. The line is shown from the first on, and the second must not add its 65 pixels
    // again.
    tk::TkProgressSetLink(huge.c_str(), nullptr);
    tk::TkProgressSetLink("", huge.c_str());
    tk::TkProgressShow(true);
    EXPECT_EQ(windowsShown(), 1);
    QLabel* link = line(CProgressWindow::kIdLink);
    EXPECT_EQ(link->text().size(), 10000);
    EXPECT_EQ(window()->height(), 211 + 65);
    // Painting the long lines is a check in itself: it has to get through without a crash.
    window()->grab();
    // No address can be made of it: nothing is opened.
    urls_.opened.clear();
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(urls_.opened.size(), 0u);
    // A long address is opened as it stands.
    tk::TkProgressSetLink(nullptr, hugeUrl.c_str());
    EXPECT_EQ(link->text().size(), int(hugeUrl.size()));
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(urls_.opened, std::vector<QUrl>{QUrl(QString::fromStdString(hugeUrl))});
    EXPECT_EQ(window()->height(), 211 + 65);
}

} // namespace
