// The question before a connection to a remote device: its template in pixels with the
// language file's texts, the countdown on its timer, the answers, and the question asked from
// a worker thread.
#include "dialogs_fixture.h"
#include "tkdialogs/progress_ctrl.h"
#include "tkdialogs/qt_toolkit_ui.h"

#include "qt_printers.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <thread>

namespace {

using dialogstest::DialogsTest;
using dialogstest::QuestionDriver;
using dialogstest::tick;
using tkdlg::CRemoteQuestion;

// The tests reach the question in two ways. Some ask through tk::TkApiAskRemoteConnect, with a
// QuestionDriver made beforehand that acts on the question once it is open; others build a
// CRemoteQuestion themselves and drive its timer tick by tick.
class RemoteQuestion : public DialogsTest {
  protected:
    void SetUp() override {
        DialogsTest::SetUp();
        ASSERT_TRUE(ui_.Attach());
        tk::TkSetToolkitUi(&ui_);
    }
    // Fixed texts for the questions built directly, in the order caption, first line, second line,
    // OK, Cancel.
    static tk::RemoteQuestionTexts sample() {
        return {"Caption", "First line", "Second line", "OK", "Cancel"};
    }
    tkdlg::CQtToolkitUi ui_;
};

TEST_F(RemoteQuestion, TemplateInPixelsWithTheLanguageTextsAMissingOneEmpty) {
    struct Case {
        const char* name;
        std::vector<std::string> without;
    } cases[] = {{"AllTexts", {}},
                 {"WithoutSecondLineAndCancel", {"Message_DoYouWantToContinue", "Button_Cancel"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The language has to be loaded before the question is asked, as its texts are compared
        // with those loaded here.
        loadLanguage(c.without);
        // The driver copies what it sees into this while the question is open; the checks follow
        // after the call has returned and need no living dialog.
        struct Seen {
            QSize size;
            QString caption;
            std::vector<QRect> rects;
            std::vector<QString> texts;
            std::vector<int> pixels;
        } seen;
        const int32_t ids[] = {CRemoteQuestion::kIdFirstLine, CRemoteQuestion::kIdBar,
                               CRemoteQuestion::kIdSecondLine, CRemoteQuestion::kIdOk,
                               CRemoteQuestion::kIdCancel};
        QuestionDriver driver([&](CRemoteQuestion& q) {
            seen.size = q.size();
            seen.caption = q.windowTitle();
            for (int32_t id : ids) {
                QWidget* control = gui::FindControl(&q, id);
                // A control that is not found leaves an empty rectangle, and a font size of 0
                // below, so the comparison fails instead of the test crashing.
                seen.rects.push_back(control ? control->geometry() : QRect());
                seen.texts.push_back(gui::ControlText(control));
                seen.pixels.push_back(control ? control->font().pixelSize() : 0);
            }
            // The click comes last because it ends the question, and the call below then returns
            // 1.
            QTest::mouseClick(gui::FindControl<QPushButton>(&q, CRemoteQuestion::kIdOk),
                              Qt::LeftButton);
        });
        EXPECT_EQ(tk::TkApiAskRemoteConnect(), 1);
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.thread(), QThread::currentThread());
        EXPECT_EQ(seen.size, QSize(534, 260));
        EXPECT_EQ(seen.rects, (std::vector<QRect>{QRect(15, 16, 510, 65), QRect(15, 89, 510, 33),
                                                  QRect(15, 133, 510, 65), QRect(11, 206, 245, 42),
                                                  QRect(279, 206, 245, 42)}));
        // The lines in the text font, the buttons in the button font, the rest in the
        // template's 8 points.
        EXPECT_EQ(seen.pixels, (std::vector<int>{16, 11, 16, 13, 13}));
        EXPECT_EQ(seen.caption, text(tk::kUiTextWarningCaption));
        EXPECT_EQ(seen.texts[0], text(tk::kUiTextRemoteConnect));
        EXPECT_EQ(seen.texts[2], text(tk::kUiTextDoYouWantToContinue));
        EXPECT_EQ(seen.texts[3], text(tk::kUiTextButtonOk));
        EXPECT_EQ(seen.texts[4], text(tk::kUiTextButtonCancel));
        EXPECT_FALSE(seen.caption.isEmpty());
        EXPECT_FALSE(seen.texts[0].isEmpty());
        // The second case leaves out exactly these two texts, so they are empty there and filled
        // in the first case.
        EXPECT_EQ(seen.texts[2].isEmpty(), !c.without.empty());
        EXPECT_EQ(seen.texts[4].isEmpty(), !c.without.empty());
    }
}

TEST_F(RemoteQuestion, CountsDownEvery200MsAndGoesAheadWhenNobodyAnswers) {
    CRemoteQuestion q(sample());
    q.show();
    auto* bar = gui::FindControl<tkdlg::CProgressCtrl>(&q, CRemoteQuestion::kIdBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(q.Timer().isActive());
    EXPECT_EQ(q.Timer().interval(), 200);
    EXPECT_EQ(bar->Low(), 1);
    EXPECT_EQ(bar->High(), 75);
    EXPECT_EQ(bar->Pos(), 75);

    tick(q.Timer(), 10);
    EXPECT_EQ(q.Countdown(), 65);
    EXPECT_EQ(bar->Pos(), 65);
    // With the 10 ticks before, these make 74: the bar stands at its lowest position, 1, and the
    // question is still open.
    tick(q.Timer(), 64);
    EXPECT_EQ(bar->Pos(), 1);
    EXPECT_TRUE(q.isVisible());
    // The 75th tick: 15 s without an answer.
    tick(q.Timer());
    EXPECT_FALSE(q.isVisible());
    // Running out gives the same result as OK.
    EXPECT_EQ(q.result(), 1);
    EXPECT_FALSE(q.Timer().isActive());
}

TEST_F(RemoteQuestion, OkGoesAheadCancelEscapeAndTheCloseBoxDeclineAndTheCountdownStops) {
    struct Case {
        const char* name;
        std::function<void(CRemoteQuestion&)> answer;
        int result;
    } cases[] = {
        {"Ok",
         [](CRemoteQuestion& q) {
             QTest::mouseClick(gui::FindControl<QPushButton>(&q, CRemoteQuestion::kIdOk),
                               Qt::LeftButton);
         },
         1},
        {"Cancel",
         [](CRemoteQuestion& q) {
             QTest::mouseClick(gui::FindControl<QPushButton>(&q, CRemoteQuestion::kIdCancel),
                               Qt::LeftButton);
         },
         0},
        {"Escape", [](CRemoteQuestion& q) { QTest::keyClick(&q, Qt::Key_Escape); }, 0},
        {"CloseBox", [](CRemoteQuestion& q) { q.close(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRemoteQuestion q(sample());
        // A dialog's result is 0 from the start, the same as declining. Starting from -1 shows
        // that the answer really set it.
        q.setResult(-1);
        q.show();
        tick(q.Timer(), 3);
        c.answer(q);
        EXPECT_EQ(q.result(), c.result);
        EXPECT_FALSE(q.isVisible());
        EXPECT_FALSE(q.Timer().isActive());
        // Three ticks took the countdown from 75 to 72, and the answer has to leave it there.
        EXPECT_EQ(q.Countdown(), 72);
    }
}

TEST_F(RemoteQuestion, AskedFromAWorkerItOpensOnTheGuiThreadAndTheWorkerGetsTheAnswer) {
    for (const int button : {int(CRemoteQuestion::kIdOk), int(CRemoteQuestion::kIdCancel)}) {
        SCOPED_TRACE(button);
        QuestionDriver driver([&](CRemoteQuestion& q) {
            QTest::mouseClick(gui::FindControl<QPushButton>(&q, button), Qt::LeftButton);
        });
        // The worker writes this while the GUI thread reads it. -1 is neither answer, so it means
        // that none has come yet.
        std::atomic<int32_t> answer{-1};
        std::thread worker([&] { answer = tk::TkApiAskRemoteConnect(); });
        // The wait has to run events, because the question opens and is answered on this thread
        // while the worker blocks. Joining straight away would leave both threads waiting for each
        // other.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() != -1; }, dialogstest::kWaitMs));
        // After a timeout the worker may still be waiting for its answer, and the join below would
        // then never return.
        if (answer.load() == -1) ui_.Detach(); // lets the worker go
        worker.join();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.thread(), qApp->thread());
        EXPECT_EQ(answer.load(), button == CRemoteQuestion::kIdOk ? 1 : 0);
    }
}

} // namespace
