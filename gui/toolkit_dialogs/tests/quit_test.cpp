// The application's quit with the toolkit's windows open, in a program of its own: the quit
// ends the application's event loop for good, for every interface bound to it.
#include "dialogs_fixture.h"
#include "tkdialogs/qt_toolkit_ui.h"

#include <atomic>
#include <thread>

namespace {

using dialogstest::DialogsTest;
using dialogstest::QuestionDriver;
using tkdlg::CQtToolkitUi;

void releaseInstalled(tk::ToolkitUi* ui) {
    if (&tk::TkToolkitUi() == ui) tk::TkSetToolkitUi(nullptr);
}

using ApplicationQuit = DialogsTest;

TEST_F(ApplicationQuit, ClosesTheWindowsDeclinesAWaitingQuestionAndLeavesLaterCallsWithout) {
    CQtToolkitUi ui(&releaseInstalled);
    ASSERT_TRUE(ui.Attach());
    tk::TkSetToolkitUi(&ui);
    tk::TkProgressShow(true);
    QPointer<tkdlg::CProgressWindow> progress = ui.ProgressWindow();
    ASSERT_FALSE(progress.isNull());

    // A worker asks; the program quits while the question waits.
    QuestionDriver driver([](tkdlg::CRemoteQuestion&) { QCoreApplication::quit(); });
    std::atomic<int32_t> answer{-1};
    std::thread worker([&] { answer = tk::TkApiAskRemoteConnect(); });
    QTimer never;
    never.setSingleShot(true);
    QObject::connect(&never, &QTimer::timeout, qApp, &QCoreApplication::quit);
    never.start(dialogstest::kWaitMs);
    QCoreApplication::exec();
    EXPECT_TRUE(never.isActive()) << "the question never showed";
    never.stop();
    EXPECT_TRUE(driver.acted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() != -1; }, dialogstest::kWaitMs));
    if (answer.load() == -1) ui.Detach();
    worker.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_TRUE(progress.isNull());
    EXPECT_EQ(&tk::TkToolkitUi(), &tk::TkHeadlessUi()); // it took itself out
    EXPECT_FALSE(ui.IsAttached());
    EXPECT_FALSE(ui.Attach());

    // After the quit nothing opens and nobody waits, on the GUI thread or another.
    const tk::RemoteQuestionTexts texts{"Caption", "First", "Second", "OK", "Cancel"};
    ui.ProgressShow(true, "again");
    ui.ProgressSetTitle("title");
    EXPECT_EQ(ui.ProgressWindow(), nullptr);
    EXPECT_EQ(ui.AskRemoteConnect(texts), 0);
    int32_t fromWorker = -1;
    std::thread([&] {
        ui.ProgressShow(true, "again");
        fromWorker = ui.AskRemoteConnect(texts);
    }).join();
    EXPECT_EQ(fromWorker, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.ProgressWindow(), nullptr);
    EXPECT_EQ(dialogstest::openQuestion(), nullptr);
}

} // namespace
