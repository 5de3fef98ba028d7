/*
 * Checks the remote-connect question and the progress window, both with an interface installed and
 * without one. The calls go through free functions, which pass them to the installed interface or
 * else to a built-in headless one that keeps the state for reading. The interface, the text source
 * and the pause hook are shared by the whole process, so the fixture sets the last two before each
 * test and clears all three afterwards.
 */
#include "platform/timed_wait.h"
#include "tkserver/toolkit_ui.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Filled by the pause hook and reset in SetUp: the number of pauses and their sum in microseconds.
std::atomic<int> pauses{0};
std::atomic<uint64_t> pausedUs{0};

// A language file of its own: each text names its id.
std::string textOf(int32_t id) {
    return "text " + std::to_string(id);
}

// Records every call and answers the question as told.
class RecordingUi : public tk::ToolkitUi {
  public:
    // Keeps the texts of each question in order and returns the prepared answer without any wait.
    int32_t AskRemoteConnect(const tk::RemoteQuestionTexts& texts) override {
        asked.push_back(texts);
        return answer;
    }
    void ProgressShow(bool show, const std::string& caption) override {
        calls.push_back(std::string(show ? "show " : "hide ") + caption);
    }
    void ProgressSetTitle(const std::string& t) override { calls.push_back("title " + t); }
    void ProgressSetStatus(const std::string& t) override { calls.push_back("status " + t); }
    void ProgressSetLink(const std::string& t, const std::string& target) override {
        calls.push_back("link " + t + "|" + target);
    }
    void ProgressSetPosition(int32_t p, int32_t low, int32_t high) override {
        calls.push_back("position " + std::to_string(p) + " " + std::to_string(low) + " " +
                        std::to_string(high));
    }
    int32_t answer = 0;
    std::vector<tk::RemoteQuestionTexts> asked;
    std::vector<std::string> calls;
};

// Replaces the language texts by predictable ones, so a test can tell from "text 272" which id was
// asked for.
class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        pauses = 0;
        pausedUs = 0;
        plat::setPauseHook([](uint64_t us) {
            ++pauses;
            pausedUs += us;
        });
        tk::TkSetUiTextSource(textOf);
    }
    void TearDown() override {
        // The installed interface goes first, so the closing call after it reaches the headless
        // window and leaves it closed for the next test.
        tk::TkSetToolkitUi(nullptr);
        tk::TkProgressShow(false);
        tk::TkSetUiTextSource(nullptr);
        plat::setPauseHook(nullptr);
    }
};

TEST_F(Dialogs, HeadlessQuestionGoesAheadWhenItsCountdownRunsOut) {
    EXPECT_EQ(tk::TkApiAskRemoteConnect(), 1);
    // The countdown is 15 s in steps of 200 ms, which makes 75 pauses; with nobody to answer, the
    // result is 1, go ahead.
    EXPECT_EQ(pauses.load(), 75);
    EXPECT_EQ(pausedUs.load(), 15'000'000u);
}

TEST_F(Dialogs, AnInstalledInterfaceAnswersWithTheLanguageTexts) {
    static RecordingUi ui; // installed until TearDown
    ui.asked.clear();      // a repeated run records its own
    ui.calls.clear();
    ui.answer = 0;
    tk::TkSetToolkitUi(&ui);
    EXPECT_EQ(tk::TkApiAskRemoteConnect(), 0);
    ui.answer = 1;
    EXPECT_EQ(tk::TkApiAskRemoteConnect(), 1);
    ASSERT_EQ(ui.asked.size(), 2u);
    const tk::RemoteQuestionTexts& t = ui.asked[0];
    EXPECT_EQ(t.caption, "text 272");
    EXPECT_EQ(t.firstLine, "text 273");
    EXPECT_EQ(t.secondLine, "text 274");
    EXPECT_EQ(t.ok, "text 257");
    EXPECT_EQ(t.cancel, "text 258");
    // An installed interface answers by itself, so the countdown of the headless question must not
    // run.
    EXPECT_EQ(pauses.load(), 0);

    tk::TkProgressShow(true);
    // A null text reaches the interface as an empty one, hence nothing before the bar in the
    // recorded line.
    tk::TkProgressSetLink(nullptr, "https://example.invalid/notes");
    tk::TkProgressSetPosition(3, 0, 10);
    EXPECT_EQ(ui.calls,
              (std::vector<std::string>{"show text 256", "link |https://example.invalid/notes",
                                        "position 3 0 10"}));
}

TEST_F(Dialogs, HeadlessProgressKeepsItsTexts) {
    // The same object serves every headless call, so its state carries over between calls and is
    // closed again at the end.
    tk::CHeadlessUi& ui = tk::TkHeadlessUi();
    tk::TkProgressSetTitle("before"); // closed: nothing happens
    EXPECT_FALSE(ui.Progress().open);
    EXPECT_EQ(ui.Progress().title, "");

    tk::TkProgressShow(true);
    tk::TkProgressSetTitle("Update of VCI 07");
    tk::TkProgressSetStatus("uploading");
    tk::TkProgressSetPosition(4, 0, 20);
    tk::TkProgressShow(true); // already open: the same window, texts kept
    // A copy of the state at this moment; it has to be fetched again after later calls.
    tk::ProgressState p = ui.Progress();
    EXPECT_TRUE(p.open);
    EXPECT_EQ(p.caption, "text 256");
    EXPECT_EQ(p.title, "Update of VCI 07");
    EXPECT_EQ(p.status, "uploading");
    EXPECT_EQ(p.position, 4);
    EXPECT_EQ(p.high, 20);
    EXPECT_FALSE(p.lineVisible);

    // An empty text shows the target itself; a later text replaces the line, the link stays.
    tk::TkProgressSetLink("", "https://example.invalid/notes");
    p = ui.Progress();
    EXPECT_TRUE(p.lineVisible);
    EXPECT_EQ(p.line, "https://example.invalid/notes");
    // An empty target changes only the visible line and keeps the earlier link.
    tk::TkProgressSetLink("Release notes", "");
    p = ui.Progress();
    EXPECT_EQ(p.line, "Release notes");
    EXPECT_EQ(p.linkTarget, "https://example.invalid/notes");

    tk::TkProgressShow(false);
    EXPECT_FALSE(ui.Progress().open);
    // Closing also drops the texts, so the next window starts empty.
    EXPECT_EQ(ui.Progress().title, "");
}

} // namespace
