// Trace lines and the prompt against a real viewer of the window-message stand-in.
#include "legacy_fixture.h"

#include <barrier>
#include <set>
#include <thread>
#include <vector>

namespace legacytest {
namespace {

using Trace = LegacyTest;

// The viewer is opened before the first trace call, so that call sends an empty clear message
// ahead of its text. The clear must be received first, or nextLine would meet it instead of a
// line.
TEST_F(Trace, ViewerOpenedFirstIsClearedOnceThenGetsWholeLinesFromEveryThread) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    TracePrintf("first %d\n", 1);
    auto m = viewer->receive(2000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dwData, kTraceClearTag);
    EXPECT_EQ(m->bytes, "");
    EXPECT_EQ(nextLine(*viewer), "first 1\n");

    // Eight threads trace a round of long lines at once; the viewer drains a round (at most
    // eight datagrams wait, within the stand-in's queue) before the next one starts.
    constexpr int kThreads = 8, kRounds = 6;
    // One more than the thread count, because the test's own thread takes part in both barriers;
    // with only kThreads it would not hold the rounds back.
    std::barrier start(kThreads + 1), drained(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // With its four-character head such as "3:0:" the text is 1204 characters, more than a
            // line holds, so each line arrives cut to exactly kTraceLineMax.
            const std::string body(1200, char('a' + t));
            for (int r = 0; r < kRounds; ++r) {
                start.arrive_and_wait();
                TracePrintf("%d:%d:%s", t, r, body.c_str());
                drained.arrive_and_wait();
            }
        });
    for (int r = 0; r < kRounds; ++r) {
        start.arrive_and_wait();
        std::set<int> seen;
        for (int i = 0; i < kThreads; ++i) {
            const std::string line = nextLine(*viewer);
            EXPECT_EQ(line.size(), kTraceLineMax);
            if (line.empty()) continue; // a failure: still let the threads finish their rounds
            // One digit is enough for the thread number as long as kThreads stays at most 10.
            const int t = line[0] - '0';
            const std::string head = std::to_string(t) + ":" + std::to_string(r) + ":";
            EXPECT_EQ(line.substr(0, head.size()), head);
            // Thread 3 fills its line with 'd' only, so any other character after the head means
            // that two threads' lines were mixed.
            EXPECT_EQ(line.find_first_not_of(char('a' + t), head.size()), std::string::npos);
            seen.insert(t);
        }
        // The set drops duplicates: eight different numbers from eight reads mean that each
        // thread's line came exactly once.
        EXPECT_EQ(seen.size(), size_t(kThreads));
        drained.arrive_and_wait();
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(viewer->receive(0)) << "one clear only, no line twice";
}

// The first trace call runs without a viewer, and one opened later receives neither the clear nor
// text. The prompt is included because it traces too.
TEST_F(Trace, ViewerOpenedAfterTheFirstTraceGetsNothing) {
    TracePrintf("nobody listens\n");
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    TracePrintf("still dropped\n");
    Prompt("a prompt %d", 5);
    EXPECT_FALSE(viewer->receive(100));
}

TEST_F(Trace, ClearWindowLooksAnewAndOnlyClears) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    TraceClearWindow();
    auto m = viewer->receive(2000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dwData, kTraceClearTag);
    EXPECT_FALSE(viewer->receive(0));
}

struct PromptSeen {
    std::string title, text;
    uint32_t style = 0;
    int calls = 0;
};

TEST_F(Trace, PromptHandsTitleStyleAndTextToTheHookAndTracesIt) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    PromptSeen seen;
    // The lambda captures nothing, so it can pass as a plain function pointer; the results reach
    // the test through the context pointer.
    PromptSetHook(
        [](void* context, const char* title, uint32_t style, const char* text) {
            auto* s = static_cast<PromptSeen*>(context);
            s->title = title;
            s->style = style;
            s->text = text;
            ++s->calls;
        },
        &seen);
    Prompt("Bad control code 0x%02x\n", 0x13);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.title, "Vonda-Prompt");
    EXPECT_EQ(seen.style, 0x40031u);
    EXPECT_EQ(seen.text, "Bad control code 0x13\n");
    ASSERT_TRUE(viewer->receive(2000)); // the clear of the first trace call
    // The trace adds its own newline after the prompt's text, hence two here.
    EXPECT_EQ(nextLine(*viewer), "Prompt: Bad control code 0x13\n\n");

    // Longer than kPromptTextMax, so hook and trace both get the cut text, and the trace still
    // ends in its newline.
    const std::string longText(500, 'p');
    Prompt("%s", longText.c_str());
    EXPECT_EQ(seen.text, std::string(kPromptTextMax, 'p'));
    EXPECT_EQ(nextLine(*viewer), "Prompt: " + std::string(kPromptTextMax, 'p') + "\n");
}

} // namespace
} // namespace legacytest
