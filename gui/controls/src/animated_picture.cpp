/*
 * Loads a still picture or an animated GIF and shows it in a widget. Draw prepares a canvas, then
 * paints the still picture on it or starts a worker thread. The worker composes the frames on the
 * canvas in Shared, under its lock, and posts repaints; paintEvent copies the canvas to the screen
 * on the GUI thread. Frames may change only while no worker uses them, so loading begins with
 * Unload, which stops the worker first. A worker that does not end in time is left with the old
 * Shared, and the widget goes on with a fresh one.
 */
#include "guictl/animated_picture.h"

#include "guictl/gif_blocks.h"
#include "guictl/resources.h"
#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "tkcommon/tk_trace.h"

#include <QEvent>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace gui {

// Everything the worker touches. The lock guards all of it; the frames do not change while a
// worker runs. A worker that Stop gave up on keeps its share alive until it ends.
struct CMmiAnimatedPicture::Shared {
    mutable std::mutex lock;
    // Serves both directions: Stop wakes the worker out of its frame wait, and the worker wakes
    // Stop when it has ended.
    std::condition_variable wake;
    QImage canvas;
    QImage saved; // the canvas under a frame with disposal 3
    std::vector<MmiGifFrame> frames;
    QColor background{Qt::white};
    bool parentBackground = false;
    uint32_t fixedDelay = 0;
    int32_t current = 0;
    int32_t stoppedAt = -1; // the frame that was current when the animation last stopped
    bool exit = false;
    // Goes false as soon as Stop asks, whereas ended turns true only when the worker has left its
    // loop; Stop waits for the latter.
    bool running = false;
    bool ended = true;
    QWidget* owner = nullptr; // repaints are posted to it only while set
};

namespace {

using Shared = CMmiAnimatedPicture::Shared;

QRect frameRect(const MmiGifFrame& f) {
    return QRect(f.left, f.top, f.width, f.height);
}

void fillRect(QImage& canvas, const QRect& rect, const QColor& colour) {
    if (canvas.isNull()) return;
    QPainter p(&canvas);
    p.fillRect(rect, colour);
}

// Only the part of the frame that lies on the canvas.
void saveArea(Shared& s, const MmiGifFrame& f) {
    s.saved = s.canvas.isNull() ? QImage() : s.canvas.copy(frameRect(f) & s.canvas.rect());
}

void restoreArea(Shared& s, const MmiGifFrame& f) {
    if (s.saved.isNull() || s.canvas.isNull()) return;
    QPainter p(&s.canvas);
    // Source mode puts the saved pixels back as they were instead of blending them with the frame.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(f.left, f.top), s.saved);
    // Dropped after use, so a second restore does nothing.
    s.saved = QImage();
}

// From the animation thread. By the slot's name: a queued functor is freed by whichever thread
// lets it go last, through Qt's own count, which ThreadSanitizer cannot follow.
void requestRepaint(Shared& s) {
    // Called with the lock held. The owner is also cleared under that lock, so no repaint is
    // posted to a widget that has let go of this share.
    if (QWidget* owner = s.owner) QMetaObject::invokeMethod(owner, "update", Qt::QueuedConnection);
}

// Called by the worker with false before its first frame and with true after its last.
std::atomic<CMmiAnimatedPicture::WorkerHook> g_workerHook{nullptr};

// Waits at most `ms` on the platform clock for `done`; false when the time ran out. On a test's
// virtual clock it looks in short real slices, and its deadline is registered for the test to
// find.
template <class Done>
bool waitOnClock(Shared& s, std::unique_lock<std::mutex>& g, uint32_t ms, Done done) {
    const uint64_t deadline = plat::deadlineAfterMs(ms);
    plat::TimedWaitScope scope(deadline);
    while (!done()) {
        const uint64_t now = plat::monoUs();
        if (now >= deadline) return false;
        uint64_t slice = deadline - now;
        if (plat::monoSourceInstalled() && slice > plat::kVirtualSliceUs)
            slice = plat::kVirtualSliceUs;
        // Gives up the lock while it sleeps. An early or spurious wake does no harm, because the
        // loop looks at the condition and the clock again.
        s.wake.wait_for(g, std::chrono::microseconds(slice));
    }
    return true;
}

// Waits `ms` unless asked to stop; false when asked.
bool waitFrame(Shared& s, std::unique_lock<std::mutex>& g, uint32_t ms) {
    return !waitOnClock(s, g, ms, [&] { return s.exit; });
}

// Holds the lock throughout and gives it up only inside the frame wait, which is when the GUI
// thread can reach the canvas.
void paintFrames(Shared& s) {
    std::unique_lock<std::mutex> g(s.lock);
    const int32_t n = int32_t(s.frames.size());
    // A stop breaks off during a frame's wait, before its disposal, so that frame is still on the
    // canvas. The next run disposes of it here before it draws its own first frame.
    if (!s.parentBackground && s.stoppedAt >= 0 && s.stoppedAt < n) {
        const MmiGifFrame& last = s.frames[size_t(s.stoppedAt)];
        if (last.disposal == 2) fillRect(s.canvas, frameRect(last), s.background);
        if (last.disposal == 3) restoreArea(s, last);
    }
    while (!s.exit && n > 0) {
        const MmiGifFrame& f = s.frames[size_t(s.current)];
        // A frame without a picture is passed without a wait, so a list of nothing else would spin
        // with the lock held; loadGif stores none.
        if (!f.picture.isNull()) {
            if (f.disposal == 3) saveArea(s, f);
            if (s.exit) break;
            if (!s.canvas.isNull()) {
                QPainter p(&s.canvas);
                p.drawImage(QPoint(f.left, f.top), f.picture);
                p.end();
                requestRepaint(s);
            }
            // The frame stays visible for its delay, and only then is its area cleared (disposal
            // 2) or put back (disposal 3). When asked to stop, the loop leaves with current still
            // naming the frame on show.
            if (!waitFrame(s, g, CMmiAnimatedPicture::FrameWaitMs(f.delay, s.fixedDelay))) break;
            if (f.disposal == 2 && !s.parentBackground)
                fillRect(s.canvas, frameRect(f), s.background);
            else if (f.disposal == 3)
                restoreArea(s, f);
        }
        // With three frames, current runs 0, 1, 2 and back to 0. Each new round starts on a
        // cleared canvas, except over the parent's background, which the fill would wipe out.
        if (++s.current >= n) {
            s.current = 0;
            if (!s.parentBackground && !s.canvas.isNull()) s.canvas.fill(s.background);
        }
    }
    s.stoppedAt = s.current;
    s.running = false;
    // Set under the lock and before the notify, so that Stop cannot miss it.
    s.ended = true;
    s.wake.notify_all();
}

// Takes its own shared_ptr, which keeps the share alive after the widget has moved on to another.
// The hook is read once, so both calls reach the same one.
void animate(std::shared_ptr<Shared> shared) {
    const CMmiAnimatedPicture::WorkerHook hook = g_workerHook.load();
    if (hook) hook(false);
    paintFrames(*shared);
    if (hook) hook(true);
}

} // namespace

void CMmiAnimatedPicture::SetWorkerHook(WorkerHook hook) {
    g_workerHook.store(hook);
}

CMmiAnimatedPicture::CMmiAnimatedPicture(QWidget* parent)
    : QWidget(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

CMmiAnimatedPicture::~CMmiAnimatedPicture() {
    Unload();
    std::lock_guard<std::mutex> g(shared_->lock);
    shared_->owner = nullptr;
}

// The delay is in hundredths of a second: 7 gives 70 ms. Delays below 5 and the all-ones value
// give 100 ms, and a fixed delay other than zero overrides them all.
uint32_t CMmiAnimatedPicture::FrameWaitMs(uint32_t delay, uint32_t fixedDelayMs) {
    if (fixedDelayMs != 0) return fixedDelayMs;
    if (delay < 5 || delay == 0xFFFFFFFFu) return 100;
    return delay * 10;
}

bool CMmiAnimatedPicture::LoadResource(int32_t id, const char* type) {
    const QByteArray data = LoadResourceData(type, id);
    // An unknown id fails before Load is reached, so the picture already shown stays.
    if (data.isEmpty()) return false;
    return Load(data);
}

bool CMmiAnimatedPicture::Load(const void* data, size_t size) {
    Unload();
    // By now the old picture is gone, so a refused load leaves the control empty. The size limit
    // is there because QImage::fromData is given an int.
    if (!data || size > size_t(INT_MAX)) return false;
    dataSize_ = size;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < 3 || std::memcmp(bytes, "GIF", 3) != 0) {
        const QImage picture = QImage::fromData(bytes, int(size));
        if (picture.isNull()) {
            Unload();
            return false;
        }
        single_ = picture;
        width_ = picture.width();
        height_ = picture.height();
        return true;
    }
    if (!loadGif(bytes, size)) {
        Unload();
        return false;
    }
    return true;
}

bool CMmiAnimatedPicture::loadGif(const uint8_t* data, size_t size) {
    MmiGifBlocks blocks;
    if (!blocks.Open(data, size)) return false;
    isGif_ = true;
    uint8_t rgb[3];
    // Without a background colour in the file, the white set by Unload stays.
    if (blocks.Background(rgb)) {
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->background = QColor(rgb[0], rgb[1], rgb[2]);
    }
    width_ = blocks.ScreenWidth();
    height_ = blocks.ScreenHeight();
    const int32_t count = blocks.CountFrames();
    if (count == 0) return false;
    // A GIF of one frame is kept as a still picture: the frame list stays empty, IsAnimated says
    // false and Draw needs no thread.
    if (count == 1) {
        // The reader is told the format, so any version after "GIF" is read.
        single_ = QImage::fromData(data, int(size), "GIF");
        return !single_.isNull();
    }
    std::vector<MmiGifFrame> frames;
    GifFrameSpan span;
    while (blocks.NextFrame(span)) {
        std::vector<uint8_t> cut = blocks.CutFrame(span);
        if (blocks.Classify(span.image) != GifBlock::Image) continue; // nothing Qt draws
        // The reader is handed the frame as the whole screen, so it decodes the frame's own
        // pixels alone, as the system's loader did, and never a screen-sized image per frame.
        const size_t descriptor =
            MmiGifBlocks::kScreenEnd + blocks.TableSize() + (span.image - span.start);
        // Bytes 6 to 9 of a GIF hold the screen size. A 20 by 10 frame at (30, 5) becomes a file
        // with a 20 by 10 screen and its frame at (0, 0); the real position is kept from the span
        // below.
        std::memcpy(cut.data() + 6, cut.data() + descriptor + 5, 4); // width and height
        std::memset(cut.data() + descriptor + 1, 0, 4);              // left and top
        const QImage decoded = QImage::fromData(cut.data(), int(cut.size()), "GIF");
        // A frame that does not decode is left out and the others still load; the load fails only
        // when none remains.
        if (decoded.isNull()) continue;
        const QSize size(span.width, span.height);
        const QImage picture =
            decoded.size() == size ? decoded : decoded.copy(QRect(QPoint(), size) & decoded.rect());
        if (picture.isNull()) continue;
        MmiGifFrame frame;
        // Keeps the transparent pixels, through which the canvas under the frame shows when the
        // worker draws it.
        frame.picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        frame.width = span.width;
        frame.height = span.height;
        frame.left = span.left;
        frame.top = span.top;
        frame.delay = span.delay;
        frame.disposal = span.disposal;
        frames.push_back(std::move(frame));
    }
    if (frames.empty()) return false;
    std::lock_guard<std::mutex> g(shared_->lock);
    shared_->frames = std::move(frames);
    return true;
}

bool CMmiAnimatedPicture::IsAnimated() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return isGif_ && shared_->frames.size() > 1;
}

int32_t CMmiAnimatedPicture::FrameCount() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return int32_t(shared_->frames.size());
}

MmiGifFrame CMmiAnimatedPicture::Frame(int32_t index) const {
    std::lock_guard<std::mutex> g(shared_->lock);
    // An index out of range gives a default frame; otherwise the caller gets a copy that stays
    // valid after Unload.
    if (index < 0 || size_t(index) >= shared_->frames.size()) return {};
    return shared_->frames[size_t(index)];
}

int32_t CMmiAnimatedPicture::CurrentFrame() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->current;
}

bool CMmiAnimatedPicture::IsRunning() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->running;
}

QColor CMmiAnimatedPicture::BackgroundColour() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->background;
}

void CMmiAnimatedPicture::SetFixedDelay(uint32_t ms) {
    std::lock_guard<std::mutex> g(shared_->lock);
    // A wait already under way keeps its length; the new delay counts from the next frame.
    shared_->fixedDelay = ms;
}

void CMmiAnimatedPicture::SetParentBackground(bool on) {
    std::lock_guard<std::mutex> g(shared_->lock);
    // Does not rebuild an existing canvas: prepareCanvas reads the flag when it next makes one,
    // while a running worker heeds it at once in its next step.
    shared_->parentBackground = on;
}

void CMmiAnimatedPicture::SetBackground(const QColor& colour) {
    std::lock_guard<std::mutex> g(shared_->lock);
    shared_->background = colour;
    // Wipes whatever was drawn and asks for no repaint.
    if (!shared_->canvas.isNull()) shared_->canvas.fill(colour);
}

bool CMmiAnimatedPicture::prepareCanvas(int32_t width, int32_t height) {
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->canvas = QImage();
    }
    // Computed in 64 bits: 40000 by 40000 pixels need 6,400,000,000 bytes, which would overflow an
    // int. The old canvas is already dropped, so a refusal leaves none.
    if (width <= 0 || height <= 0 || int64_t(width) * height * 4 > kMaxCanvasBytes) return false;
    QImage canvas(width, height, QImage::Format_RGB32);
    if (canvas.isNull()) return false;
    // Copied out so that the lock is not held while the parent renders itself.
    bool parentBackground;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        parentBackground = shared_->parentBackground;
    }
    if (parentBackground && parentWidget()) {
        // Gives a defined colour to pixels the parent leaves unpainted.
        canvas.fill(SysColor(kColorBtnFace));
        // The parent alone, without its children (this control among them).
        parentWidget()->render(&canvas, QPoint(0, 0), QRegion(QRect(pos(), canvas.size())),
                               QWidget::DrawWindowBackground);
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->canvas = canvas;
    } else {
        {
            std::lock_guard<std::mutex> g(shared_->lock);
            shared_->canvas = canvas;
        }
        // Takes the lock itself, and the mutex is not recursive, so the block above must have
        // ended. It also replaces the background colour read from the GIF.
        SetBackground(SysColor(kColorBtnFace));
    }
    return true;
}

bool CMmiAnimatedPicture::Draw() {
    bool haveCanvas;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        haveCanvas = !shared_->canvas.isNull();
    }
    if (!haveCanvas && !prepareCanvas(width_, height_)) return false;
    // An animation already running counts as success and is not started again from its first
    // frame.
    if (IsAnimated()) return IsRunning() || RunAnimation();
    if (single_.isNull()) return false;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        QPainter p(&shared_->canvas);
        p.drawImage(QRect(0, 0, width_, height_), single_);
    }
    update();
    return true;
}

bool CMmiAnimatedPicture::RunAnimation() {
    // Must come first: assigning to a std::thread that is still joinable terminates the program.
    Stop();
    if (!enabled_ || !IsAnimated()) return false;
    bool haveCanvas;
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->current = 0;
        shared_->exit = false;
        haveCanvas = !shared_->canvas.isNull();
    }
    if (!haveCanvas) prepareCanvas(width_, height_);
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        // Set before the thread exists, so that a Stop right after the start finds ended false and
        // really waits for the worker.
        shared_->running = true;
        shared_->ended = false;
    }
    try {
        thread_ = std::thread(animate, shared_);
    } catch (const std::system_error&) {
        // No thread could be created, so the flags go back to the idle state and a later Stop has
        // nothing to wait for.
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->running = false;
        shared_->ended = true;
        return false;
    }
    return true;
}

void CMmiAnimatedPicture::Stop() {
    // Nothing was started, or the last worker was already joined or detached.
    if (!thread_.joinable()) return;
    tk::TkTrace(tk::kTraceDebug5, "GIF Stop");
    bool ended;
    {
        std::unique_lock<std::mutex> g(shared_->lock);
        shared_->running = false;
        shared_->exit = true;
        shared_->wake.notify_all();
        Shared& s = *shared_;
        ended = waitOnClock(s, g, kStopWaitMs, [&s] { return s.ended; });
        // Cleared only when the worker has ended. A late one must still find it set, or it would
        // go on playing.
        if (ended) shared_->exit = false;
    }
    if (ended) {
        // Joined outside the lock; after ended is set, only the closing hook call can still take
        // time.
        thread_.join();
    } else {
        // Never killed: it may hold the canvas lock or a heap lock. It ends on its own share.
        tk::TkTrace(tk::kTraceWarning, "GIF Timeout: the animation thread is left to end alone");
        thread_.detach();
        detachFromWorker();
    }
}

// Gives the widget a new share with the same frames and settings. The old share keeps exit set and
// loses its owner, so the late worker ends without posting repaints here.
void CMmiAnimatedPicture::detachFromWorker() {
    auto fresh = std::make_shared<Shared>();
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        // A deep copy, since the late worker may still paint on its own canvas.
        fresh->canvas = shared_->canvas.copy();
        fresh->frames = shared_->frames;
        fresh->background = shared_->background;
        fresh->parentBackground = shared_->parentBackground;
        fresh->fixedDelay = shared_->fixedDelay;
        fresh->current = shared_->current;
        fresh->owner = this;
        shared_->owner = nullptr;
    }
    shared_ = std::move(fresh);
}

void CMmiAnimatedPicture::Unload() {
    // Must precede the clearing below: the worker holds a reference into the frame list even while
    // it waits without the lock.
    Stop();
    single_ = QImage();
    {
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->frames.clear();
        shared_->canvas = QImage();
        shared_->saved = QImage();
        shared_->current = 0;
        shared_->stoppedAt = -1;
        // The fixed delay and the parent background flag are settings of the control and survive
        // the unload.
        shared_->exit = false;
        shared_->background = Qt::white;
    }
    width_ = height_ = 0;
    dataSize_ = 0;
    isGif_ = false;
}

void CMmiAnimatedPicture::paintEvent(QPaintEvent*) {
    if (!paintedOnce_) {
        // Set before the call is queued, so only the first paint triggers Draw and the control
        // starts by itself once shown.
        paintedOnce_ = true;
        // Not inside the paint: preparing the canvas renders the parent.
        QMetaObject::invokeMethod(
            this, [this] { Draw(); }, Qt::QueuedConnection);
    }
    QPainter p(this);
    // Held while drawing, so the worker cannot change the canvas halfway through the copy.
    std::lock_guard<std::mutex> g(shared_->lock);
    if (!shared_->canvas.isNull())
        p.drawImage(QPoint(0, 0), shared_->canvas, QRect(0, 0, width_, height_));
}

void CMmiAnimatedPicture::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // Qt sets this attribute when the widget itself is disabled, not when only its parent is,
        // so disabling the parent neither stops nor hides the control.
        const bool own = !testAttribute(Qt::WA_ForceDisabled);
        if (own != enabled_) {
            enabled_ = own;
            if (own) {
                // Starts again from the first frame; for a still picture it returns false and the
                // control is just shown.
                RunAnimation();
                show();
            } else {
                Stop();
                hide();
            }
        }
    }
    QWidget::changeEvent(event);
}

} // namespace gui
