// A static picture control that shows a GIF animation, or any single picture Qt's readers know.
// A GIF is walked block by block, each frame is cut out into a GIF of its own and decoded by Qt's
// GIF reader; a worker thread renders the frames in turn into an off-screen canvas, with each
// frame's delay and disposal method, and asks the GUI thread for a repaint after each one. Its
// waits count on the platform's monotonic clock, so a test's virtual clock drives them.
//
// Enabling the control (setEnabled) starts the animation and shows it; disabling stops and hides
// it. Only its own enabled state counts, not a disabled parent's, as for a Windows control.
#pragma once
#include "guictl/mapping.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <thread>

namespace gui {

struct MmiGifFrame {
    QImage picture; // the frame's pixels, width × height
    int32_t width = 0, height = 0, left = 0, top = 0;
    uint32_t delay = 0; // hundredths of a second; 0xFFFFFFFF without a graphic control extension
    int32_t disposal = 0;
};

class CMmiAnimatedPicture : public QWidget {
  public:
    explicit CMmiAnimatedPicture(QWidget* parent = nullptr);
    ~CMmiAnimatedPicture() override;

    // The program's resource of that type and id (":/vdiag/<type>/<id>"); false when missing.
    bool LoadResource(int32_t id, const char* type);
    // Replaces what was loaded; false for data no reader takes (the control stays empty). The
    // caller keeps the data.
    bool Load(const void* data, size_t size);
    bool Load(const QByteArray& data) { return Load(data.constData(), size_t(data.size())); }
    // Prepares the canvas when there is none; starts the animation of an animated GIF, or
    // renders a single picture.
    bool Draw();
    // Stops, then starts again from the first frame; false while disabled or not animated.
    bool RunAnimation();
    void Stop();
    void Unload();

    QSize GetSize() const { return QSize(width_, height_); }
    void SetFixedDelay(uint32_t ms);
    void SetParentBackground(bool on);
    void SetBackground(const QColor& colour);

    bool IsGif() const { return isGif_; }
    bool IsAnimated() const;
    bool HasSinglePicture() const { return !single_.isNull(); }
    int32_t FrameCount() const;
    MmiGifFrame Frame(int32_t index) const; // an empty frame outside the list
    int32_t CurrentFrame() const;
    // A worker thread is rendering frames.
    bool IsRunning() const;
    QColor BackgroundColour() const;
    // How long a frame stays: the fixed delay when set, else 100 ms for a delay below 5
    // hundredths (and for a frame without graphic control extension), else the delay × 10 ms.
    static uint32_t FrameWaitMs(uint32_t delay, uint32_t fixedDelayMs);

    // How long Stop waits for the worker, on the platform clock; a worker still busy then is left
    // to end on its own.
    static constexpr uint32_t kStopWaitMs = 2000;
    // Tests only: each worker calls it on its own thread as it starts (false), before it takes
    // anything, and once it has let go of all but its share (true); nullptr: none.
    using WorkerHook = void (*)(bool finished);
    static void SetWorkerHook(WorkerHook hook);
    // A canvas larger than this is refused (memory stays bounded on a damaged screen size).
    static constexpr int64_t kMaxCanvasBytes = 256ll << 20;

    struct Shared; // what the worker and the control share

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool prepareCanvas(int32_t width, int32_t height);
    bool loadGif(const uint8_t* data, size_t size);
    void detachFromWorker();

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    QImage single_;
    int32_t width_ = 0, height_ = 0;
    size_t dataSize_ = 0;
    bool isGif_ = false;
    bool paintedOnce_ = false;
    bool enabled_ = true; // the control's own enabled state
};

} // namespace gui
