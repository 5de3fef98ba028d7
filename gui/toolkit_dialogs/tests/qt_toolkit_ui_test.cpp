// The toolkit's window seam in a Qt widget program: the pump of the calling thread's events,
// and the plugin's windows taken only where no interface was installed.
#include "dialogs_fixture.h"
#include "tkdialogs/qt_toolkit_ui.h"
#include "tkserver/outside_library.h"

#include <filesystem>

namespace {

using dialogstest::DialogsTest;

class ToolkitWindows : public DialogsTest {
  protected:
    void TearDown() override {
        tk::TkProgressShow(false);
        tk::TkSetOutsideLibraryFolder(nullptr);
        DialogsTest::TearDown();
    }
    // The visible top-level windows captioned so (the plugin's windows are of its own copy of
    // the classes, so they are told by their caption).
    static int shownWithCaption(const QString& caption) {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->isVisible() && w->windowTitle() == caption;
        return n;
    }
};

TEST_F(ToolkitWindows, ThePumpRunsWhatWaitsForTheGuiThreadAndReturnsAtOnceWhenNothingDoes) {
    tkdlg::CQtToolkitUi ui;
    ASSERT_TRUE(ui.Attach());
    int ran = 0;
    auto post = [&] {
        QMetaObject::invokeMethod(
            qApp, [&] { ++ran; }, Qt::QueuedConnection);
    };

    // Headless: the pump runs nothing.
    post();
    tk::TkPumpMessages();
    EXPECT_EQ(ran, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);

    tk::TkSetToolkitUi(&ui);
    post();
    tk::TkPumpMessages();
    EXPECT_EQ(ran, 2);
    // Nothing waits but a timer a minute away: the pump does not wait for it.
    QTimer later;
    later.setSingleShot(true);
    later.start(60000);
    tk::TkPumpMessages();
    EXPECT_TRUE(later.isActive());
    EXPECT_EQ(ran, 2);
    tk::TkSetToolkitUi(nullptr);
}

TEST_F(ToolkitWindows, ThePluginsWindowsAreTakenOnlyWhereNoInterfaceWasInstalled) {
    const QString caption = text(tk::kUiTextUpdateCaption);
    ASSERT_FALSE(caption.isEmpty());
    tk::TkSetOutsideLibraryFolder(std::filesystem::path(PLUGIN_LIBRARY).parent_path().c_str());

    // A test's own interface wins: the plugin is not asked.
    tkdlg::CQtToolkitUi own;
    ASSERT_TRUE(own.Attach());
    tk::TkSetToolkitUi(&own);
    tk::TkProgressShow(true);
    EXPECT_NE(own.ProgressWindow(), nullptr);
    EXPECT_EQ(shownWithCaption(caption), 1);
    tk::TkProgressShow(false);
    tk::TkSetToolkitUi(nullptr);

    // Nothing installed in a QApplication: the plugin beside the library gives the windows.
    EXPECT_EQ(&tk::TkToolkitUi(), &tk::TkHeadlessUi());
    tk::TkProgressShow(true);
    EXPECT_NE(&tk::TkToolkitUi(), &tk::TkHeadlessUi());
    EXPECT_FALSE(tk::TkHeadlessUi().Progress().open);
    EXPECT_EQ(shownWithCaption(caption), 1);
    tk::TkProgressShow(true);
    EXPECT_EQ(shownWithCaption(caption), 1);
    tk::TkProgressShow(false);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shownWithCaption(caption) == 0; }, dialogstest::kWaitMs));
}

} // namespace
