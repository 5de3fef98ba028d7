// The animated picture on GIFs that ImageMagick writes and on literal bytes: loading, frame
// delays on a virtual clock, disposal, stopping and starting, and damaged data.
#include "guictl/animated_picture.h"
#include "guictl/mapping.h"
#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "qt_printers.h"
#include <string>
#include <vector>

namespace {

using gui::CMmiAnimatedPicture;

// A GIF written by ImageMagick from its arguments.
QByteArray convertGif(const std::vector<std::string>& args) {
    testkit::CTempDir dir("guigif_");
    const std::string file = dir.file("out.gif");
    std::vector<std::string> argv{"/usr/bin/convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("gif:" + file);
    testkit::runForOutput(argv);
    QFile gif(QString::fromStdString(file));
    return gif.open(QIODevice::ReadOnly) ? gif.readAll() : QByteArray();
}

// Frames of solid colours, `size` pixels square at the given place, with their delay and
// disposal, on a screen of 8 x 8.
struct FrameSpec {
    const char* colour;
    int size, x, y;
    int delay;
    const char* dispose;
};

QByteArray solidFrames(const std::vector<FrameSpec>& frames) {
    std::vector<std::string> args;
    for (const FrameSpec& f : frames) {
        const std::string s = std::to_string(f.size);
        args.insert(args.end(), {"-dispose", f.dispose, "-delay", std::to_string(f.delay), "-page",
                                 "8x8+" + std::to_string(f.x) + "+" + std::to_string(f.y), "-size",
                                 s + "x" + s, std::string("xc:") + f.colour});
    }
    args.insert(args.end(), {"-loop", "0"});
    return convertGif(args);
}

// Two 1 x 1 frames without graphic control extension on a 2 x 1 screen, red then blue.
QByteArray literalTwoFrames() {
    static const unsigned char bytes[] = {
        'G',  'I',  'F',  '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,    0xFF, 0,    0,    0,
        0,    0xFF, 0x2C, 0,   0,   0,   0, 1, 0, 1, 0,    0, 2,    2,    0x44, 0x01, 0,
        0x2C, 1,    0,    0,   0,   1,   0, 1, 0, 0, 2,    2, 0x4C, 0x01, 0,    0x3B};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The platform clock under the test's hand; frame waits register their deadlines.
class VirtualClock {
  public:
    VirtualClock() {
        now_ = 1'000'000'000;
        plat::setMonoUsSource([] { return now_.load(); });
    }
    ~VirtualClock() { plat::setMonoUsSource(nullptr); }
    // Waits for the worker's next frame wait; its length in milliseconds, -1 when none came.
    int64_t nextWaitMs() {
        const bool waiting = QTest::qWaitFor(
            [&] {
                return plat::timedWaiters() == 1 &&
                       plat::earliestTimedWaitDeadlineUs() > lastDeadline_;
            },
            5000);
        if (!waiting) return -1;
        lastDeadline_ = plat::earliestTimedWaitDeadlineUs();
        return int64_t(lastDeadline_ - now_.load()) / 1000;
    }
    // Lets the frame's wait run out.
    void endWait() { now_ = lastDeadline_; }
    // From a thread of its own, while the test's thread waits: once there is one timed wait,
    // runs it out; its length in milliseconds, -1 when none came.
    static int64_t runOutTheOnlyWait() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (plat::timedWaiters() != 1 || plat::earliestTimedWaitDeadlineUs() == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::yield();
        }
        const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
        const int64_t ms = int64_t(deadline - now_.load()) / 1000;
        now_ = deadline;
        return ms;
    }
    // The worker stopped: its next wait may end where the last one would have.
    void forgetWait() { lastDeadline_ = 0; }
    uint64_t nowUs() const { return now_.load(); }

  private:
    static inline std::atomic<uint64_t> now_{0};
    uint64_t lastDeadline_ = 0;
};

QRgb pixelAt(QWidget& widget, int x, int y) {
    return widget.grab().toImage().pixel(x, y);
}

QRgb rgb(const QColor& c) {
    return c.rgb();
}

// A host window the picture sits in, with a ground colour of its own.
class Picture : public ::testing::Test {
  protected:
    void SetUp() override {
        QPalette palette = host_.palette();
        palette.setColor(QPalette::Window, QColor(10, 20, 30));
        host_.setPalette(palette);
        host_.resize(40, 40);
        picture_ = new CMmiAnimatedPicture(&host_);
    }
    // Loads, places and shows the picture and draws it (its first paint does that only once).
    void show(const QByteArray& gif, bool parentBackground) {
        picture_->SetParentBackground(parentBackground);
        ASSERT_TRUE(picture_->Load(gif));
        picture_->setGeometry(QRect(QPoint(0, 0), picture_->GetSize()));
        host_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
        ASSERT_TRUE(picture_->Draw());
    }
    QWidget host_;
    CMmiAnimatedPicture* picture_ = nullptr;
};

TEST(FrameWaits, FollowTheDelayRules) {
    struct Row {
        uint32_t delay, fixed, expected;
    };
    for (const Row r : {Row{0, 0, 100}, Row{4, 0, 100}, Row{5, 0, 50}, Row{10, 0, 100},
                        Row{50, 0, 500}, Row{0xFFFFFFFFu, 0, 100}, Row{50, 200, 200},
                        Row{0xFFFFFFFFu, 200, 200}, Row{65535, 0, 655350}})
        EXPECT_EQ(CMmiAnimatedPicture::FrameWaitMs(r.delay, r.fixed), r.expected) << r.delay;
}

TEST_F(Picture, OneFrameIsASinglePictureWithoutThread) {
    show(convertGif({"-size", "6x4", "xc:rgb(0,200,0)"}), false);
    EXPECT_TRUE(picture_->IsGif());
    EXPECT_TRUE(picture_->HasSinglePicture());
    EXPECT_FALSE(picture_->IsAnimated());
    EXPECT_EQ(picture_->GetSize(), QSize(6, 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pixelAt(*picture_, 3, 2) == qRgb(0, 200, 0); }, 5000));
    EXPECT_FALSE(picture_->IsRunning());
    EXPECT_FALSE(picture_->RunAnimation());
    EXPECT_FALSE(picture_->IsRunning());
}

struct DelayRow {
    const char* name;
    std::vector<int> delays; // hundredths per frame
    uint32_t fixed;
    std::vector<int64_t> waits; // milliseconds
};

class FrameDelays : public Picture, public ::testing::WithParamInterface<DelayRow> {};

TEST_P(FrameDelays, WaitOnThePlatformClock) {
    const DelayRow& r = GetParam();
    std::vector<FrameSpec> frames;
    const char* colours[] = {"red", "lime", "blue", "yellow"};
    for (size_t i = 0; i < r.delays.size(); ++i)
        frames.push_back({colours[i % 4], 8, 0, 0, r.delays[i], "None"});
    const QByteArray gif = solidFrames(frames);
    VirtualClock clock;
    picture_->SetFixedDelay(r.fixed);
    show(gif, false);
    ASSERT_EQ(picture_->FrameCount(), int32_t(r.delays.size()));
    // Twice round: the second round starts again at the first frame.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < r.waits.size(); ++i) {
            ASSERT_EQ(clock.nextWaitMs(), r.waits[i]) << r.name << " frame " << i;
            EXPECT_EQ(picture_->CurrentFrame(), int32_t(i));
            EXPECT_EQ(pixelAt(*picture_, 4, 4), QColor(QString::fromLatin1(colours[i])).rgb());
            clock.endWait();
        }
    picture_->Stop();
    EXPECT_FALSE(picture_->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Delays, FrameDelays,
    ::testing::Values(DelayRow{"short", {0, 4, 10, 50}, 0, {100, 100, 100, 500}},
                      DelayRow{"fixed", {0, 4, 10, 50}, 200, {200, 200, 200, 200}},
                      DelayRow{"long", {250, 7}, 0, {2500, 70}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Picture, FramesWithoutControlExtensionWaitAHundredMilliseconds) {
    VirtualClock clock;
    show(literalTwoFrames(), false);
    ASSERT_EQ(picture_->FrameCount(), 2);
    EXPECT_EQ(picture_->Frame(0).delay, 0xFFFFFFFFu);
    EXPECT_EQ(clock.nextWaitMs(), 100);
    EXPECT_EQ(pixelAt(*picture_, 0, 0), qRgb(255, 0, 0));
    clock.endWait();
    EXPECT_EQ(clock.nextWaitMs(), 100);
    EXPECT_EQ(pixelAt(*picture_, 1, 0), qRgb(0, 0, 255));
}

// Disposal 2 gives the frame's place back to the background colour, but not on a picture that
// takes its parent as background.
TEST_F(Picture, DisposalTwoClearsExceptOnTheParentsBackground) {
    for (const bool parentBackground : {false, true}) {
        VirtualClock clock;
        show(solidFrames({{"red", 4, 0, 0, 10, "Background"}, {"blue", 4, 4, 4, 10, "None"}}),
             parentBackground);
        ASSERT_EQ(clock.nextWaitMs(), 100);
        EXPECT_EQ(pixelAt(*picture_, 1, 1), qRgb(255, 0, 0));
        const QRgb ground =
            parentBackground ? qRgb(10, 20, 30) : rgb(gui::SysColor(gui::kColorBtnFace));
        EXPECT_EQ(pixelAt(*picture_, 6, 1), ground); // never painted by a frame
        clock.endWait();
        ASSERT_EQ(clock.nextWaitMs(), 100);
        EXPECT_EQ(pixelAt(*picture_, 5, 5), qRgb(0, 0, 255));
        EXPECT_EQ(pixelAt(*picture_, 1, 1), parentBackground ? qRgb(255, 0, 0) : ground)
            << parentBackground;
        picture_->Unload();
    }
}

TEST_F(Picture, DisposalThreeRestoresWhatWasUnderTheFrame) {
    VirtualClock clock;
    show(solidFrames({{"lime", 8, 0, 0, 10, "None"},
                      {"red", 4, 0, 0, 10, "Previous"},
                      {"blue", 2, 6, 6, 10, "None"}}),
         true);
    ASSERT_EQ(clock.nextWaitMs(), 100);
    clock.endWait();
    ASSERT_EQ(clock.nextWaitMs(), 100);
    EXPECT_EQ(pixelAt(*picture_, 1, 1), qRgb(255, 0, 0));
    clock.endWait();
    ASSERT_EQ(clock.nextWaitMs(), 100);
    EXPECT_EQ(pixelAt(*picture_, 1, 1), qRgb(0, 255, 0)); // the first frame again
    EXPECT_EQ(pixelAt(*picture_, 7, 7), qRgb(0, 0, 255));
}

TEST_F(Picture, DisablingHidesAtOnceAndEnablingRestartsAtTheFirstFrame) {
    VirtualClock clock;
    show(solidFrames({{"red", 8, 0, 0, 50, "None"},
                      {"lime", 8, 0, 0, 50, "None"},
                      {"blue", 8, 0, 0, 50, "None"}}),
         false);
    ASSERT_EQ(clock.nextWaitMs(), 500);
    clock.endWait();
    ASSERT_EQ(clock.nextWaitMs(), 500);
    ASSERT_EQ(picture_->CurrentFrame(), 1);
    const uint64_t before = clock.nowUs();
    picture_->setEnabled(false);
    EXPECT_FALSE(picture_->IsRunning()); // within the frame's delay: the clock has not moved
    EXPECT_EQ(clock.nowUs(), before);
    EXPECT_TRUE(picture_->isHidden());
    EXPECT_EQ(plat::timedWaiters(), 0u);
    clock.forgetWait();
    EXPECT_FALSE(picture_->RunAnimation()); // not while disabled

    // A disabled parent leaves the picture's own state alone.
    host_.setEnabled(false);
    host_.setEnabled(true);
    EXPECT_TRUE(picture_->isHidden());

    picture_->setEnabled(true);
    EXPECT_TRUE(picture_->isVisible());
    ASSERT_EQ(clock.nextWaitMs(), 500);
    EXPECT_EQ(picture_->CurrentFrame(), 0);
    EXPECT_EQ(pixelAt(*picture_, 4, 4), qRgb(255, 0, 0));
    host_.setEnabled(false); // running on under a disabled parent
    EXPECT_TRUE(picture_->IsRunning());
}

// Full-screen frames of one colour each, `side` pixels square, shown for 10 ms each.
QByteArray solidScreens(int side, const std::vector<const char*>& colours) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    std::vector<std::string> args;
    for (const char* c : colours)
        args.insert(args.end(), {"-dispose", "None", "-delay", "1", "-page", size + "+0+0", "-size",
                                 size, std::string("xc:") + c});
    args.insert(args.end(), {"-loop", "0"});
    return convertGif(args);
}

// The worker paints each frame under the canvas lock: a grab while it paints shows a whole
// frame, one colour over the whole picture, never a frame half over the one before.
TEST_F(Picture, GrabsWhileTheWorkerPaintsShowWholeFrames) {
    constexpr int kSide = 256;
    host_.resize(kSide + 10, kSide + 10);
    picture_->SetFixedDelay(1);
    show(solidScreens(kSide, {"red", "blue", "lime"}), false);
    ASSERT_EQ(picture_->GetSize(), QSize(kSide, kSide));
    std::set<QRgb> seen;
    int32_t last = -1;
    for (int grab = 0; grab < 60; ++grab) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return picture_->CurrentFrame() != last; }, 5000));
        last = picture_->CurrentFrame();
        const QImage image = picture_->grab().toImage();
        ASSERT_EQ(image.size(), QSize(kSide, kSide));
        const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
        const QRgb first = pixels.pixel(0, 0);
        int torn = 0;
        for (int y = 0; y < kSide; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            torn += int(std::count_if(line, line + kSide, [&](QRgb p) { return p != first; }));
        }
        ASSERT_EQ(torn, 0) << "grab " << grab;
        seen.insert(first);
    }
    EXPECT_GE(seen.size(), 2u) << "the grabs saw the animation move";
    picture_->Stop();
}

namespace {

// Holds the first worker at its start until let go; notes when it has finished.
std::atomic<int> g_workersStarted{0};
std::atomic<bool> g_letFirstGo{false}, g_firstFinished{false};
thread_local bool t_held = false;
void holdTheFirstWorker(bool finished) {
    if (finished) {
        if (t_held) g_firstFinished = true;
        return;
    }
    if (g_workersStarted++ != 0) return;
    t_held = true;
    while (!g_letFirstGo.load())
        std::this_thread::yield();
}

} // namespace

// A worker that does not end within Stop's wait is left to end on its own: Stop returns after
// its wait on the platform clock, the control animates on with a new worker, and it can go
// while the old one still runs, which then ends on its own share without touching it.
TEST_F(Picture, StopGivesUpOnAWorkerThatDoesNotEndAndTheControlStaysSafe) {
    g_workersStarted = 0;
    g_letFirstGo = false;
    g_firstFinished = false;
    CMmiAnimatedPicture::SetWorkerHook(holdTheFirstWorker);
    VirtualClock clock;
    show(solidFrames({{"red", 8, 0, 0, 10, "None"}, {"lime", 8, 0, 0, 10, "None"}}), false);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_workersStarted.load() == 1; }, 5000));
    int64_t waited = -1;
    std::thread runOut([&] { waited = VirtualClock::runOutTheOnlyWait(); });
    picture_->Stop();
    runOut.join();
    EXPECT_EQ(waited, int64_t(CMmiAnimatedPicture::kStopWaitMs));
    EXPECT_FALSE(picture_->IsRunning());
    EXPECT_FALSE(g_firstFinished.load());

    ASSERT_TRUE(picture_->RunAnimation());
    ASSERT_EQ(clock.nextWaitMs(), 100);
    EXPECT_EQ(pixelAt(*picture_, 4, 4), qRgb(255, 0, 0));
    clock.endWait();
    ASSERT_EQ(clock.nextWaitMs(), 100);
    EXPECT_EQ(pixelAt(*picture_, 4, 4), qRgb(0, 255, 0));

    delete picture_;
    picture_ = nullptr;
    g_letFirstGo = true;
    EXPECT_TRUE(QTest::qWaitFor([] { return g_firstFinished.load(); }, 5000));
    QCoreApplication::processEvents(); // nothing was posted to the control that went
    CMmiAnimatedPicture::SetWorkerHook(nullptr);
    EXPECT_EQ(g_workersStarted.load(), 2);
}

TEST_F(Picture, AnyVersionAfterTheSignatureIsAGif) {
    QByteArray gif = literalTwoFrames();
    gif[3] = '0';
    gif[4] = '0';
    gif[5] = 'x';
    ASSERT_TRUE(gif.startsWith("GIF00"));
    VirtualClock clock;
    show(gif, false);
    EXPECT_EQ(picture_->FrameCount(), 2);
    EXPECT_EQ(clock.nextWaitMs(), 100);
}

TEST_F(Picture, BackgroundFromTheTableOrWhite) {
    ASSERT_TRUE(picture_->Load(literalTwoFrames()));
    EXPECT_EQ(picture_->BackgroundColour(), QColor(255, 0, 0)); // table entry 0
    // Without a global table the colour stays white until a canvas is prepared.
    static const unsigned char local[] = {'G',  'I',  'F', '8', '9', 'a', 1, 0,    1,    0, 0,    0,
                                          0,    0x2C, 0,   0,   0,   0,   1, 0,    1,    0, 0x80, 0,
                                          0xFF, 0,    0,   0,   0,   2,   2, 0x44, 0x01, 0, 0x3B};
    ASSERT_TRUE(picture_->Load(local, sizeof local));
    EXPECT_TRUE(picture_->HasSinglePicture());
    EXPECT_EQ(picture_->BackgroundColour(), QColor(Qt::white));
}

TEST_F(Picture, OtherPicturesLoadWhole) {
    QImage png(5, 3, QImage::Format_RGB32);
    png.fill(qRgb(1, 2, 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    ASSERT_TRUE(picture_->Load(bytes));
    EXPECT_FALSE(picture_->IsGif());
    EXPECT_TRUE(picture_->HasSinglePicture());
    EXPECT_EQ(picture_->GetSize(), QSize(5, 3));
    picture_->setGeometry(0, 0, 5, 3);
    EXPECT_TRUE(picture_->Draw());
    EXPECT_EQ(pixelAt(*picture_, 2, 1), qRgb(1, 2, 3));
}

// Damaged data gives false or the frames found before the damage, never a crash.
TEST_F(Picture, DamagedDataFailsOrKeepsTheFramesBeforeIt) {
    const QByteArray whole = literalTwoFrames();
    for (int n = 0; n <= whole.size(); ++n) {
        const bool loaded = picture_->Load(whole.left(n));
        EXPECT_LE(picture_->FrameCount(), 2);
        if (n < 19) {
            EXPECT_FALSE(loaded) << n; // the header, screen and table
        }
        if (!loaded) {
            EXPECT_EQ(picture_->GetSize(), QSize(0, 0)) << n;
        }
    }
    EXPECT_EQ(picture_->FrameCount(), 2);
    // 13 bytes whose packed byte flags a colour table.
    EXPECT_FALSE(picture_->Load(whole.left(13)));
    EXPECT_FALSE(picture_->Load(QByteArray("GIF89a")));
    EXPECT_FALSE(picture_->Load(QByteArray("not a picture at all")));
    EXPECT_FALSE(picture_->Load(nullptr, 10));
    // An unknown block after the first frame: that frame alone, as a single picture.
    QByteArray unknown = whole;
    unknown[34] = 0x21;
    unknown[35] = 0x02;
    EXPECT_TRUE(picture_->Load(unknown));
    EXPECT_FALSE(picture_->IsAnimated());
    // A screen far too large for a canvas: loaded, but nothing is drawn.
    QByteArray huge = whole;
    huge[6] = huge[7] = huge[8] = huge[9] = char(0xFF);
    if (picture_->Load(huge)) {
        EXPECT_FALSE(picture_->Draw());
    }
}

} // namespace
